#pragma once
// Route-class statistics (type 29, plain form): a daemon reads or clears
// the counters a logical interface's family keeps per source class (name
// table 1), per destination class (name table 2) or in total. The
// counters belong to the forwarding engines and are asked for through
// the filter relay's slots.

#include <cstddef>

#include "net/if_var.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"

namespace kernel {

constexpr uint8_t RTS_RTCS_TYPE = 29, RTS_RTCS_VERSION = 90;

struct rts_rtcsm {
	rts_msghdr hdr;
	uint32_t ifl_index;	// request: 0 to name the interface
	uint16_t class_index;	// request: 0 to name the class or ask for all
	uint16_t spare0;
	uint32_t unit;		// request: with the interface name; reply: the unit
	uint8_t family;
	uint8_t class_len;	// with the NUL, 0 without
	uint8_t ifname_len;	// with the NUL, 0 without
	uint8_t kind;		// request: RTCS_CLASS_*; reply: RTCS_STATS_*
	uint16_t stats_len;
	uint16_t counter_mask;
	uint16_t rq_flags;
	uint16_t spare1;
};
static_assert(sizeof(rts_rtcsm) == 48);
static_assert(offsetof(rts_rtcsm, ifl_index) == 24 && offsetof(rts_rtcsm, class_index) == 28 &&
    offsetof(rts_rtcsm, unit) == 32 && offsetof(rts_rtcsm, family) == 36 &&
    offsetof(rts_rtcsm, class_len) == 37 && offsetof(rts_rtcsm, ifname_len) == 38 &&
    offsetof(rts_rtcsm, kind) == 39 && offsetof(rts_rtcsm, stats_len) == 40 &&
    offsetof(rts_rtcsm, counter_mask) == 42 && offsetof(rts_rtcsm, rq_flags) == 44);

// Class kinds of a request, statistics kinds of a reply.
enum : int { RTCS_CLASS_SOURCE = 1, RTCS_CLASS_DEST = 2, RTCS_CLASS_TOTAL = 3 };
enum : uint8_t { RTCS_STATS_SOURCE = 4, RTCS_STATS_SOURCE_ALL = 5, RTCS_STATS_DEST = 6,
	RTCS_STATS_DEST_ALL = 7, RTCS_STATS_TOTAL = 8 };
// The forwarding engines' statistics kinds.
enum : int { RTCS_PFE_SOURCE = 9, RTCS_PFE_DEST = 10, RTCS_PFE_TOTAL = 11 };

constexpr uint32_t RTCS_CLASS_NAME_MAX = 64;	// with the NUL
constexpr uint32_t RTCS_COUNTERS_LEN = 24;

// One record of the engines' answer: the class it counts and its
// counters (the rest is the engines' own).
struct rtcs_pfe_rec {
	uint16_t rpr_class;
	uint16_t rpr_spare;
	uint32_t rpr_flags;
	uint8_t rpr_counters[RTCS_COUNTERS_LEN];
	uint8_t rpr_rest[136];
};
static_assert(sizeof(rtcs_pfe_rec) == 168);
static_assert(offsetof(rtcs_pfe_rec, rpr_counters) == 8);

// A class record of an every-class reply: 32 plus the name rounded up.
struct rtcs_class_rec {
	uint8_t rcr_len;
	uint8_t rcr_zero;
	uint16_t rcr_class;
	uint8_t rcr_counters[RTCS_COUNTERS_LEN];
	// the class name and its NUL follow
};
static_assert(sizeof(rtcs_class_rec) == 28);

// Ops 4 and 6 (else 45). A class named by index or name must exist in the
// kind's name table; the interface is named by index, or by device name
// and unit (22 without either, 2 when missing or hidden); its family must
// count the kind (2). The engines' records come back in *stats (the
// caller frees them); 35 when they answer later.
[[nodiscard]] int rtcs_request(int op, int kind, int family, uint16_t *class_index,
    uint32_t class_len, const char *class_name, uint32_t ifl_index, uint32_t ifname_len,
    const char *ifname, uint32_t unit, uint16_t flags, uint32_t *out_ifl, mbuf **stats);

// The reply to a get, appended to *reply: -1, or an error (22 for a short
// record or a bad kind, 2 for a gone interface, 55 without mbufs).
int rts_rtcsmbuild(int op, int kind, uint32_t seq, uint16_t class_index, uint32_t ifl_index,
    int family, mbuf **reply, mbuf *stats);
// The every-class records of table tableid, one per engine record whose
// class the table still has, written by w (null: only sized); their length.
class rts_plain_writer;
uint32_t rtcs_build_rtclass_stats_block(mbuf *stats, rts_plain_writer *w, int tableid);

// The class entry's ifstate record for engine kinds 9 and 10, null for
// others: the engines to ask must know it as well as the family.
rts_ifstate *rtcs_get_ifs_for_stats_request(int kind, uint16_t class_index);

int rts_rtcsmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
