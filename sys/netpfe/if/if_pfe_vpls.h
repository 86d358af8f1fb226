#pragma once
// What the VPLS layer, which sits above the engine peers, adds to the
// engines' family and route-table messages and takes from family point
// changes. The VPLS layer sets if_pfe_vpls at its start-up; while it is
// null the VPLS words of those messages stay 0 and VPLS family TLVs of a
// point change are handed to the generic handling like any other.

#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct iftlv_hdr;
struct rtb;

// The VPLS words of a route-table message, host order; the builder puts
// them in network order. Only VPLS tables have nonzero ones.
struct rt_pfe_vpls_table_words {
	uint32_t attr;		// the u32 attribute word (the table's MAC limit)
	uint16_t flags;		// the u16 attribute word (its flush count)
	uint32_t params[4];	// the table's parameter words
	uint16_t tags[4];	// the table's VLAN tag words
};

struct if_pfe_vpls_procs {
	// The three attribute words of a family message, host order.
	void (*iff_msg_attr_add)(const iff *f, uint32_t *max, uint16_t *flush, uint16_t *stp);
	// Writes the family's token, host order, into its word of a family
	// message payload.
	void (*msg_token_add)(void *ipc, const iff *f);
	bool (*is_iff_tlv)(uint16_t type);
	// Applies one family TLV of a point change; *changed when it changed
	// the family.
	int (*iff_pointchange_tlv)(iff *f, const iftlv_hdr *tlv, bool *changed);
	void (*rtb_msg_words)(const rtb *t, rt_pfe_vpls_table_words *w);
	// The instance token allocator and flood cookie of the switching
	// platforms.
	int (*brevik_token_alloc)(void *instance, ifl *l);
	int (*brevik_bmcast_cookie)(void *instance, ifl *l, int cookie_id, uint8_t *dst,
	    uint32_t *len_out);
};
extern const if_pfe_vpls_procs *if_pfe_vpls;

} // namespace kernel
