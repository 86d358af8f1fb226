#pragma once
// Flood next hops: the next hops a VPLS or MPLS flood reaches, single
// ones or, for a group of entries, a unicast list. The forwarding engines
// replicate; the routing engine only drops. Made, changed and deleted by
// the routing daemon's next-hop requests; four subtypes decide which
// member types are allowed. No locks of their own.

#include "net/rnh/rnh.h"

namespace kernel {

constexpr int RNH_FLOOD_ENTRY_LEN = 112;
constexpr int RNH_FLOOD_NPOLICERS = 8;
constexpr uint8_t RNH_FLOOD_MAX_SUBTYPE = 3;
constexpr int RNH_FLOOD_LISTKIND = 6;
constexpr uint32_t RNH_FLOOD_SUBTYPE1_GROUPS = 16;

struct rnh_flood_policer {
	uint32_t rfp_id;
	uint8_t rfp_kind;
	uint8_t rfp_flags;
};

struct rnh_flood {
	rnh base;
	uint16_t rf_count;
	uint32_t *rf_members;	// next-hop indexes, one reference each (M_RTNEXTHOP)
	uint8_t rf_subtype;
	rnh_flood_policer rf_policers[RNH_FLOOD_NPOLICERS];
	uint16_t rf_opaque_type;
	uint16_t rf_opaque_len;
	uint8_t *rf_opaque;	// M_RTNEXTHOP
	rtb *rf_table;		// one reference (rtb_refs)
};

// The option TLV types that carry flood opaque data; at most one is given.
extern const uint16_t rnhr_flood_opaque_tlvs[2];

[[nodiscard]] int rnh_flood_request(int op, int af, uint32_t index, const void *list,
    int listkind, int listlen, uint8_t owner, rnh *nh, rnh **result, uint16_t table,
    uint8_t subtype, uint16_t token, const uint8_t *tag, const uint8_t *opts, uint16_t optlen);
[[nodiscard]] int rnh_flood_get_nhs(int af, const void *list, int listkind, int listlen,
    uint8_t subtype, uint32_t **members, uint16_t *count, rtb *t, uint32_t group_limit);
bool rnh_flood_is_valid_floodinfo(uint8_t subtype, const uint8_t *entry);
[[nodiscard]] int rnh_flood_add(size_t size, int af, uint32_t index, const void *list,
    int listkind, int listlen, uint8_t owner, rnh **result, uint16_t table, uint8_t subtype,
    uint32_t group_limit, uint16_t token, const uint8_t *tag, const uint8_t *opts,
    uint16_t optlen);
[[nodiscard]] int rnh_flood_change(int af, const void *list, int listkind, int listlen,
    rnh *nh, rnh **result, uint16_t table, uint8_t subtype, uint32_t group_limit,
    const uint8_t *tag, const uint8_t *opts, uint16_t optlen);
[[nodiscard]] int rnh_flood_delete(rnh *nh);
void rnh_flood_free(rnh *nh);
void rnh_flood_nh_free(rnh *nh);
int rnh_flood_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *));
bool rnh_flood_is_equal(rnh *nh, uint16_t count, const uint32_t *members);
bool rnh_policer_is_equal(const uint8_t *tag, rnh *nh);
bool rnh_flood_may_loop(rnh *nh, uint16_t count, const uint32_t *members);
[[nodiscard]] int rnh_flood_get_opaque_tlv_type(const uint8_t *opts, uint16_t optlen,
    uint16_t *type);
// Drops the old members' references once every ifstate client has passed
// the flood next hop's change; op_done does it and releases the array.
void rnh_flood_delay_unref(rnh *nh, uint32_t *old, uint16_t count);
void rnh_flood_delay_unref_op_done(uint32_t *old, uint16_t count);

} // namespace kernel
