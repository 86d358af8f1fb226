#pragma once
// SONET APS groups: a working and a protect channelised SONET/SDH root
// controller (QCOC12, QCOC3, QCSTM1) paired under a group name. The
// groups decide which of the two is the active circuit as controllers
// are configured, change state or go away, tell the engines, move the
// channels' multilink bundles in bulk on a switchover, enable the newly
// active controller's streams and keep switchover statistics.

#include "sys/patricia.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_tlv;

constexpr uint32_t IF_PFE_SONET_APS_GROUPS = 128;	// ids 1-127; 0 is "none"
constexpr uint32_t APSG_NAME_LEN = 33;			// 32 characters and NUL
constexpr uint16_t SONET_TLV_APS_GROUP = 170;

// IF-management subtypes of the group's messages.
enum : uint16_t {
	IF_MSG_IFD_APS_GROUP_UPDATE = 162,
	IF_MSG_BULK_ENABLE_IFD_STREAMS = 167,
};

// Group state bits.
enum : uint16_t {
	APSG_WORKING_CONF = 0x1,
	APSG_WORKING_ACTIVE = 0x2,
	APSG_PROTECT_CONF = 0x10,
	APSG_PROTECT_ACTIVE = 0x20,
};

// Switchover statistics (statistics TLV 178, host order).
struct apsg_stats {
	uint32_t as_count;
	uint32_t as_start_sec, as_start_usec;
	uint32_t as_last_ms, as_min_ms, as_max_ms, as_total_ms;
	char as_from[APSG_NAME_LEN];
	char as_to[APSG_NAME_LEN];
	uint8_t as_reserved[2];
};
static_assert(sizeof(apsg_stats) == 96);
static_assert(offsetof(apsg_stats, as_from) == 28 && offsetof(apsg_stats, as_to) == 61);

// The group TLV's value (host order); a controller keeps one copy while
// the group is configured on it.
struct apsg_conf {
	char ac_name[APSG_NAME_LEN];
	uint8_t ac_working;	// 1 working, 0 protect
	uint8_t ac_preserve;
	uint8_t ac_conf;	// 1 while configured on this controller
	uint16_t ac_id;		// 0 asks for one
};
static_assert(sizeof(apsg_conf) == 38);
static_assert(offsetof(apsg_conf, ac_id) == 36);

struct apsg_info {
	patnode ag_node;		// sonet_apsg_tree, key ag_name
	char ag_name[APSG_NAME_LEN];
	char ag_working[APSG_NAME_LEN];	// empty when none
	char ag_protect[APSG_NAME_LEN];
	uint16_t ag_id;
	uint16_t ag_state;
	apsg_stats ag_stats;
};

// Once; again a no-op.
void if_pfe_sonet_apsg_init();
apsg_info *if_pfe_sonet_apsg_lookup(const char *name);
// The group whose working or protect controller is the device's root
// (*is_working 1 or 0; the pointer may be null), or null.
apsg_info *if_pfe_sonet_apsg_lookup_by_ifd(ifd *d, int *is_working);
// Whether a device takes part: a root controller of port type 46, 66 or 47.
bool if_pfe_sonet_apsg_capable(const ifd *d);

// The group TLV of a controller into its stored configuration (*slot,
// owned): Conf set adds once, Conf clear deletes. 0; ENOMEM; or the
// add's error (EINVAL for an id out of range or taken, ENOSPC without a
// free id), with nothing stored.
[[nodiscard]] int if_pfe_sonet_apsg_ifdconfig_tlv(ifd *d, apsg_conf **slot, const if_tlv *tlv);

enum : int { APSG_OP_ADD = 1, APSG_OP_CHANGE = 2, APSG_OP_DELETE = 3 };
// A controller's add, change or delete; the step's error.
int if_pfe_sonet_apsg_process_event(ifd *d, apsg_conf *conf, int op);

// The steps.
[[nodiscard]] int if_pfe_sonet_apsg_process_add(ifd *d, apsg_conf *conf);
[[nodiscard]] int if_pfe_sonet_apsg_process_change(ifd *d, apsg_info *g, int is_working,
    int *switched);
[[nodiscard]] int if_pfe_sonet_apsg_process_delete(ifd *d, apsg_info *g, int is_working,
    int *switched);
void if_pfe_sonet_apsg_working_ifd(ifd *d, apsg_info *g, int *switched);
void if_pfe_sonet_apsg_protect_ifd(ifd *d, apsg_info *g, int *switched);
void if_pfe_sonet_apsg_delete(ifd *d, const char *name);
bool if_pfe_sonet_apsg_is_link_switchover_done(const ifd *d, const apsg_info *g);
void if_pfe_sonet_apsg_switchover_update(ifd *d, apsg_info *g, int is_working,
    const timeval *start, const timeval *end);

// The messages to the engines of the device's FPC slot.
void if_pfe_sonet_apsg_update_pfe(ifd *d, uint16_t flags, uint16_t id);
void if_pfe_sonet_apsg_ifd_stream_bulk_enable(ifd *d, apsg_info *g, int is_working);
void if_pfe_sonet_apsg_insert_sonet_error(ifd *d, int op);

// The bulk switchover's walk: every unit of the device to the multilink
// layer.
void if_pfe_sonet_apsg_active_down_ifd(void *arg, ifd *d);

} // namespace kernel
