#pragma once
// Per-device transfer statistics, exported unchanged through the sysctl
// kern.devstat.all and by mapping the pages of the node "devstat".
//
// Starts and ends of transactions take no lock: sequence1 is bumped when
// an update starts and sequence0 when it ends, so a reader that sees them
// differ caught the record mid-update.

#include "sys/pcpu.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct bio;

constexpr int DEVSTAT_VERSION = 6;
constexpr int DEVSTAT_NAME_LEN = 16;

enum devstat_trans_flags : int { DEVSTAT_NO_DATA = 0, DEVSTAT_READ = 1,
	DEVSTAT_WRITE = 2, DEVSTAT_FREE = 3, DEVSTAT_N_TRANS_FLAGS = 4 };
enum devstat_tag_type : int { DEVSTAT_TAG_SIMPLE = 0, DEVSTAT_TAG_HEAD = 1,
	DEVSTAT_TAG_ORDERED = 2, DEVSTAT_TAG_NONE = 3 };
enum devstat_support_flags : u_int { DEVSTAT_ALL_SUPPORTED = 0, DEVSTAT_NO_BLOCKSIZE = 0x1,
	DEVSTAT_NO_ORDERED_TAGS = 0x2, DEVSTAT_BS_UNAVAILABLE = 0x4 };

// Device types and the queue priority of statistics entries.
enum : u_int { DEVSTAT_TYPE_DIRECT = 0x000 };
enum : u_int { DEVSTAT_PRIORITY_DISK = 0x110, DEVSTAT_PRIORITY_MAX = 0xfff };

struct devstat {
	u_int sequence0;
	int allocated;
	u_int start_count;
	u_int end_count;
	struct bintime busy_from;
	stailq_entry<devstat> dev_links;
	uint32_t device_number;
	char device_name[DEVSTAT_NAME_LEN];
	int unit_number;
	uint64_t bytes[DEVSTAT_N_TRANS_FLAGS];
	uint64_t operations[DEVSTAT_N_TRANS_FLAGS];
	struct bintime duration[DEVSTAT_N_TRANS_FLAGS];
	struct bintime busy_time;
	struct bintime creation_time;
	uint32_t block_size;
	uint64_t tag_types[3];
	u_int flags;
	u_int device_type;
	u_int priority;
	const void *id;
	u_int sequence1;
};
static_assert(offsetof(devstat, busy_from) == 16);
static_assert(offsetof(devstat, dev_links) == 28);
static_assert(offsetof(devstat, device_number) == 32);
static_assert(offsetof(devstat, device_name) == 36);
static_assert(offsetof(devstat, unit_number) == 52);
static_assert(offsetof(devstat, bytes) == 56);
static_assert(offsetof(devstat, operations) == 88);
static_assert(offsetof(devstat, duration) == 120);
static_assert(offsetof(devstat, busy_time) == 168);
static_assert(offsetof(devstat, creation_time) == 180);
static_assert(offsetof(devstat, block_size) == 192);
static_assert(offsetof(devstat, tag_types) == 196);
static_assert(offsetof(devstat, flags) == 220);
static_assert(offsetof(devstat, device_type) == 224);
static_assert(offsetof(devstat, priority) == 228);
static_assert(offsetof(devstat, id) == 232);
static_assert(offsetof(devstat, sequence1) == 236);
static_assert(sizeof(devstat) == 240);

devstat *devstat_new_entry(const void *dev_name, int unit_number, uint32_t block_size,
    u_int flags, u_int device_type, u_int priority);
void devstat_remove_entry(devstat *ds);
void devstat_start_transaction(devstat *ds, struct bintime *now);
void devstat_start_transaction_bio(devstat *ds, bio *bp);
void devstat_end_transaction(devstat *ds, uint32_t bytes, int tag_type, int flags,
    struct bintime *now, struct bintime *then);
void devstat_end_transaction_bio(devstat *ds, bio *bp);

extern int devstat_num_devs;
extern long devstat_generation;

} // namespace kernel
