#pragma once
// Application policies: a program set hung on an executable file through
// the "rtsock" file-association hook restricts what every routing socket
// its processes open may see and do.

#include "netrtsock/rtsock_filter.h"
#include "sys/types.h"

namespace kernel {

struct rtcb;
struct thread;

// The policy installed on a file (M_PCB).
struct rts_policy_block {
	uint32_t rpb_inuse;	// open routing sockets using it
	rts_filter_msgset rpb_set;
	uint64_t rpb_mask;	// report bits that have a program
	rts_filter_prog *rpb_prog[RTS_FILTER_BITS];	// aliases of rpb_set's programs
	uint8_t rpb_spare[8];
};
static_assert(sizeof(rts_policy_block) == 560);

// A socket's attachment (rtcb_policy): the usage counters programs read
// as rts_policy_t, then the block.
struct rts_policy_attachment {
	rts_policy_t rpa_usage;
	rts_policy_block *rpa_block;
};
static_assert(sizeof(rts_policy_attachment) == 16);
static_assert(__builtin_offsetof(rts_policy_attachment, rpa_block) == 12);

// The message type whose policy program judges each report bit; 0: none.
extern const uint8_t obj2msg_table[RTS_FILTER_BITS];

extern int rts_fileassoc_handle;
extern int rts_dev_id_handle;

int rts_policy_register();
[[nodiscard]] int rts_policy_attach(rtcb *cb, thread *td);
void rts_policy_detach(rtcb *cb);
int rts_app_policy_add_cb(void **data, size_t *length, int level, void **old);
int rts_app_policy_cleanup_cb(void *data, size_t length, int level);
rts_policy_block *rts_policy_filter_set(rts_filter_msgset *set);

// The policy's program for a report bit, or null; has_policy says whether
// the socket has a policy at all.
rts_filter_prog *rts_policy_prog(rtcb *cb, int bit, bool *has_policy);

} // namespace kernel
