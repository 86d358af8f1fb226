// The object array a route or next-hop message carries to the backup
// routing engine: the indexes of the objects behind it, so the backup
// builds the same next hops and lists under the same indexes as this
// engine.

#include "idl/envelope_idl.h"
#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"

namespace kernel {

const mnh *
rts_rnh_mcast_of(const rnh *nh)
{
	if (nh != nullptr && nh->rnh_type == RNH_INDIRECT && rnh_is_indr_multirt(nh))
		nh = reinterpret_cast<const rnhindr *>(nh)->ind_fwd;
	return nh != nullptr && nh->rnh_type == RNH_MULTIRT ? reinterpret_cast<const mnh *>(nh)
							       : nullptr;
}

namespace {

// Every slot named, none holding an object yet.
void
objarray_clear(iftlv_type_id_idx_idl *e)
{
	for (uint32_t i = 0; i < RTS_RT_OBJSLOTS; i++)
		e[i] = {0, i, 0};
}

// What a next hop names, whoever carries it: itself, its final next hop,
// and for a multicast next hop (or an indirect one over it) its interface
// list and members.
void
rnh_objects(const rnh *nh, const rnh *final, iftlv_type_id_idx_idl *e)
{
	static_assert(RTS_RT_OBJ_MCAST_MEMBERS + MAX_MNH_CHILDREN <= RTS_RT_OBJ_DATA_NH);
	if (nh == nullptr)
		return;
	e[RTS_RT_OBJ_NH].tii_idx = nh->rnh_index;
	e[RTS_RT_OBJ_FINAL_NH].tii_idx = final != nullptr ? final->rnh_index : 0;
	if (const mnh *m = rts_rnh_mcast_of(nh)) {
		e[RTS_RT_OBJ_MCAST_LIST].tii_idx = m->mnh_iflist ? m->mnh_iflist->ifle_index : 0;
		for (uint32_t i = 0; i < m->mnh_nchildren && i < MAX_MNH_CHILDREN; i++)
			if (m->mnh_children[i] != nullptr)
				e[RTS_RT_OBJ_MCAST_MEMBERS + i].tii_idx = m->mnh_children[i]->rnh_index;
	}
}

// A next hop alone has no key to choose a list member with: only
// indirect next hops are followed to the one they forward through.
const rnh *
rnh_final_alone(const rnh *nh)
{
	for (int depth = 0; nh != nullptr && nh->rnh_type == RNH_INDIRECT && depth < 4; depth++)
		nh = reinterpret_cast<const rnhindr *>(nh)->ind_fwd;
	return nh;
}

} // namespace

void
rts_rt_rnh_rep_info_idl(rt *r, iftlv_type_id_idx_idl *e)
{
	objarray_clear(e);
	if (r->rt_nh != nullptr)
		rnh_objects(r->rt_nh, rt_get_final_nexthop(r, 1), e);
	if (const rnh *rpf = r->rt_rpfnh) {
		e[RTS_RT_OBJ_RPF_NH].tii_idx = rpf->rnh_index;
		if (rpf->rnh_type == RNH_IFLIST) {
			const iflist *l = reinterpret_cast<const iflt_nh *>(rpf)->iflnh_list;
			e[RTS_RT_OBJ_RPF_LIST].tii_idx = l != nullptr ? l->ifle_index : 0;
		}
	}
	// The backup's copy of the route data must name the same next hop.
	if (r->rt_data != nullptr && r->rt_data->rtd_kind == RTD_KIND_NH)
		if (const rnh *dnh = reinterpret_cast<const rtdata_nh *>(r->rt_data)->rtd_nh)
			e[RTS_RT_OBJ_DATA_NH].tii_idx = dnh->rnh_index;
}

void
rts_rnh_rep_info_idl(const rnh *nh, iftlv_type_id_idx_idl *e)
{
	objarray_clear(e);
	rnh_objects(nh, rnh_final_alone(nh), e);
	// The backup reads a bridging list's mark from here when it makes
	// the list (see rts_rnhmproc_iflist_idl).
	const mnh *m = rts_rnh_mcast_of(nh);
	if (m != nullptr && (m->mnh_flags & MNH_FLAGS_L2))
		e[RTS_RNH_OBJ_FLAGS].tii_idx = RTS_RNH_OBJ_FLAG_BRIDGING;
}

} // namespace kernel
