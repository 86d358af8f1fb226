#pragma once
// The statistics of an aggregate unit: every engine holding the unit
// answers "Ae get info" (IF-management subtype 89) with the bundle's
// counters and one record per member unit; the replies of one request are
// summed into the accumulation block, which the completed request
// publishes. A clear copies the published block to the baseline, which
// readers subtract. Members are found by their unit's interface index, so
// a record naming a unit no longer in the bundle adds nothing. Runs under
// Giant (requesting thread and the engines' listener).

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ipc_msg_hdr;
struct if_stats_desc;
struct pfestat_req;

inline constexpr uint16_t IF_MSG_AGG_GET_INFO = 89;
inline constexpr uint32_t IF_MSG_AGG_GET_INFO_LEN = 8;
inline constexpr uint32_t IF_MSG_AGG_GET_INFO_REPLY_LEN = 1092;
inline constexpr uint32_t AGG_STAT_SLOTS = 16;

// The counters the engines report, host order: words 0 and 4 of the
// bundle record are the last reply's, the rest are summed.
struct agg_counters {
	uint64_t in_packets, in_bytes, third;
	uint64_t out_packets, out_bytes, sixth;
	uint32_t seventh, eighth;
};
static_assert(sizeof(agg_counters) == 56);

struct agg_bundle_stat {
	uint32_t word_a;		// the reply's word at 4
	uint32_t word_b;		// the reply's word at 0
	agg_counters c;
	uint8_t zero[84];
};
static_assert(sizeof(agg_bundle_stat) == 148 && offsetof(agg_bundle_stat, c) == 8);

// A member slot's record; from 64 what aggregated Ethernet adds of the
// member's port (all zero for other aggregates).
struct agg_member_stat {
	uint32_t valid;			// nonzero once a reply described the member
	uint32_t ifl_index;
	agg_counters c;
	uint32_t lacp_pkts[8];		// the port's LACP packet counters
	uint32_t lacp_events[4];	// in-sync, partner in-sync, unselect, mismatch
	uint8_t lacp_mode;
	uint8_t pad;
	uint16_t sys_prio;
	uint8_t sys[6];
	uint16_t actor_port, actor_port_prio, actor_key;
	uint16_t partner_sys_prio;
	uint8_t partner_sys[6];
	uint16_t partner_port, partner_port_prio, partner_key;
	uint8_t actor_state, partner_state, rcv_state, periodic_state, mux_state;
	uint8_t zero;
};
static_assert(sizeof(agg_member_stat) == 148 && offsetof(agg_member_stat, lacp_pkts) == 64 &&
    offsetof(agg_member_stat, lacp_mode) == 112 && offsetof(agg_member_stat, sys_prio) == 114 &&
    offsetof(agg_member_stat, actor_port) == 122 &&
    offsetof(agg_member_stat, partner_sys) == 130 &&
    offsetof(agg_member_stat, partner_key) == 140 &&
    offsetof(agg_member_stat, actor_state) == 142 && offsetof(agg_member_stat, mux_state) == 146);

struct agg_statblk {
	agg_bundle_stat bundle;
	agg_member_stat member[AGG_STAT_SLOTS];
};
static_assert(sizeof(agg_statblk) == 2516);

// What the routing engine itself sent through the bundle and each
// member slot (host-bound output), added as a request completes.
struct agg_out_count {
	uint64_t packets, bytes;
};

// The unit's statistics area (M_IFLOGICAL): the three blocks, then the
// local output counters.
struct agg_stat_area {
	agg_statblk published, baseline, accum;
	agg_out_count local_out;
	agg_out_count slot_out[AGG_STAT_SLOTS];
};
static_assert(offsetof(agg_stat_area, local_out) == 7548);

// The member-table slot of the member unit with that interface index in
// this bundle unit, or -1.
using agg_slot_of_fn = int (*)(void *arg, uint32_t ifl_index);

// Adds one reply's payload (network order, len bytes) into acc: 22 when
// it is shorter than the reply; member records beyond the first nslots or
// naming no member of the bundle add nothing.
[[nodiscard]] int agg_stat_accumulate(agg_statblk *acc, const uint8_t *payload, uint32_t len,
    uint32_t nslots, agg_slot_of_fn slot_of, void *arg);
// The request's identifier as the reply carries it.
uint16_t agg_stat_reply_id(const uint8_t *payload);
// Writes the request payload for the bundle unit.
void agg_stat_request(uint8_t out[IF_MSG_AGG_GET_INFO_LEN], uint32_t ifl_index, uint16_t id);

// A slot's member left: its records in the published and baseline blocks
// and its local output counters are cleared.
void agg_stat_clear_slot(agg_stat_area *a, uint32_t slot);
// Operation 6 of the stat method.
void agg_stat_clear(agg_stat_area *a);

// The unit's area (in its forwarding extension), or null.
agg_stat_area *agg_stat_area_of(const ifl *l);
// A zeroed area (M_IFLOGICAL), or null without memory; made before the
// unit so that a unit never lacks it.
agg_stat_area *agg_stat_area_alloc();
void agg_stat_area_free(agg_stat_area *a);
// Hangs the area on a unit that has its forwarding extension and none
// yet: 0, else 22 (the caller keeps it). The extension's release frees it.
[[nodiscard]] int agg_stat_area_attach(ifl *l, agg_stat_area *a);

// An engine's reply to the unit's request (the driver's unit-statistics
// hook; header in host order): other subtypes are ignored (0); 22 without
// the unit's area, for a reply too short or another unit's request; a
// reply no waiting request expects from that engine is counted and
// dropped (0). A relayed request's reply is passed on, not summed. trace
// names the reply in the device's trace.
[[nodiscard]] int agg_iflstat_reply(ifd *d, ifl *l, ipc_msg_hdr *msg, uint32_t listener_index,
    uint32_t nslots, agg_slot_of_fn slot_of, void *arg, const char *trace);

// One packet of len bytes the routing engine sent through the slot's
// member.
void agg_stat_count_output(agg_stat_area *a, uint32_t slot, uint32_t len);
// A request done: the local output is added to the bundle record and to
// the valid member records of the first nslots, and the accumulation
// block published.
void agg_stat_publish(agg_stat_area *a, uint32_t nslots);

// Asks every engine that has seen the unit (subtype 89) under the request
// and records the replies expected; nothing when the device is not in
// the engines. 12 when the message cannot be made. trace names the
// question in the device's trace.
[[nodiscard]] int if_msg_agg_get_info(ifl *l, pfestat_req *req, const char *trace);

// The unit get of an aggregate kind: -1 without the unit's area; a reader
// joins the pending request, else a new one asks the aggregate question,
// what ask adds (may be null) and the engines' own unit statistics, and
// post (run as the request completes) publishes. 2 and 35 from the wait
// are returned, a time-out logs timeout_msg and is returned. Then
// operation 6 clears; 4 and 5 answer with TLV 67 (published) and 68
// (baseline) in the unit's statistics buffer (12 without memory).
inline constexpr uint16_t AGG_STAT_TLV_PUBLISHED = 67, AGG_STAT_TLV_BASELINE = 68;
inline constexpr uint32_t AGG_STAT_TLV_LEN = 4 + sizeof(agg_statblk);
using agg_stat_post_fn = void (*)(pfestat_req *req, ifl *l);
using agg_stat_ask_fn = int (*)(ifl *l, pfestat_req *req);
[[nodiscard]] int agg_iflstat(ifd *d, int op, ifl *l, if_stats_desc *reply,
    agg_stat_post_fn post, agg_stat_ask_fn ask, const char *trace, const char *timeout_msg);

// ----- bundle devices (if_pfe_agg_stat_ifd.cc)

// Statistics buffers of the bundle devices' forwarding contexts.
inline constexpr uint32_t AGG_SA_STAT_BUF_LEN = 10172, AGG_AE_STAT_BUF_LEN = 17388;

// What a bundle device's statistics differ in by kind: the name its
// buffer is checked under, the time-out trace, and the STP index whose
// traffic TLVs end the block (0: none).
struct agg_ifdstat_kind {
	const char *name;
	const char *timeout_trace;
	uint16_t stp_index;
};

// A bundle device's statistics: -1 without its forwarding context and
// buffer. Counters older than a refresh allows (taken at *stamp) are
// asked for first (chip, device and line-card-chassis questions): 2 and
// 35 from the wait and a question's error are returned, a time-out goes
// on with the last counters. Then operations up to 3 answer 0; 6 copies
// the current block to the baseline; 4 and 5 write TLVs 6 and 7 (the
// blocks), 110 and 111 (egress queues), 171 and 172 (ingress queues), 154
// and 155 (the extra records), each pair when present, and the STP
// traffic TLVs into the buffer and point the reply at them; -1 (logged)
// when the two blocks disagree on their queue counts or the buffer is
// too small.
[[nodiscard]] int agg_ifdstat(ifd *d, int op, if_stats_desc *reply, uint32_t *stamp,
    const agg_ifdstat_kind &kind);

// The stat method of bundle devices: kinds (low byte) 0 and 2 the unit's
// statistics (iflstat) when a unit is given, else the device's (ifdstat);
// 3 the device's traffic statistics; other kinds -1.
using agg_iflstat_fn = int (*)(ifd *d, int op, ifl *l, if_stats_desc *reply);
using agg_ifdstat_fn = int (*)(ifd *d, int op, int kind, if_stats_desc *reply);
[[nodiscard]] int agg_stat_method(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply,
    agg_iflstat_fn iflstat, agg_ifdstat_fn ifdstat);

} // namespace kernel
