#pragma once
// VPLS flooding: the members of every instance (its VE endpoints and CE
// families) and the flood next hops and routes derived from them, rebuilt
// on every join and leave. While net.vpls.vpls_user_flood_nh_on is set
// the daemons make the floods themselves and none of this keeps records.
// Runs under the network stack's lock.

#include "sys/types.h"

namespace kernel {

struct iff;
struct rnh;
struct rt;
struct rtb;
struct vpls_rtb_aux;

// A pseudowire endpoint of an instance (M_IFFAMILY); holds one reference
// on its next hop.
struct vpls_ve_rec {
	vpls_ve_rec *vve_next;
	vpls_ve_rec **vve_prevp;
	uint32_t vve_ifl_index;
	rnh *vve_nh;
	uint16_t vve_route_flags;	// of the MPLS route that announced it; 0 core-facing
};

// A customer-edge family of an instance (M_IFFAMILY); holds one reference
// on its unicast next hop. Its flood next hop belongs to its route.
struct vpls_ce_rec {
	vpls_ce_rec *vce_next;
	vpls_ce_rec **vce_prevp;
	uint32_t vce_ifl_index;
	rnh *vce_nh;
	rnh *vce_flood_nh;
	rt *vce_flood_rt;
};
static_assert(sizeof(vpls_ce_rec) == 24);

extern int vpls_user_flood_nh_on;

// op 1 add, 2 query, 3 remove. Without a VPLS family on the unit the VE is
// looked for in every table.
[[nodiscard]] int vpls_VE_nexthop_record(uint32_t ifl_index, rnh *nh, int op,
    uint16_t route_flags);
[[nodiscard]] int vpls_CE_nexthop_record(iff *f, int op);
[[nodiscard]] int vpls_bridge_core_nexthop_record(iff *f, int op);

// The VE record of the unit in the table (table 0: in any table, in table
// key order) and the aux it is in.
vpls_ve_rec *get_vpls_VE_interface(uint16_t table_index, uint32_t ifl_index,
    vpls_rtb_aux **aux);

// kind: 1 new, 2 change. op 3 of a flood never published: ENOENT.
[[nodiscard]] int vpls_get_flooding_op(int op, rnh *flood_nh, int *kind);
[[nodiscard]] int vpls_alloc_flood_nh(rtb *t, iff *f, rnh **out);
// increment 1 takes, 0 drops one reference on each member.
void vpls_flood_component_walk(const uint32_t *indexes, uint16_t count, int increment);
[[nodiscard]] int vpls_pfe_send_flood_NH(rnh *flood_nh, int op);

[[nodiscard]] int vpls_update_flooding_at_VE_event(vpls_rtb_aux *aux, vpls_ve_rec *ve, int op);
[[nodiscard]] int vpls_update_flooding_at_CE_event(vpls_rtb_aux *aux, vpls_ce_rec *ce, int op);
[[nodiscard]] int update_re_flood_nh(vpls_rtb_aux *aux, uint32_t ifl_index, int op);
void update_altroot_flood_rt(vpls_rtb_aux *aux);

// The table aux goes: every VE and CE record leaves with its floods.
void vpls_flood_table_delete(vpls_rtb_aux *aux);

void vpls_flood_init();

} // namespace kernel
