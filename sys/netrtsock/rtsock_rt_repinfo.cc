// The object array a route message carries to the backup routing engine:
// the indexes of the objects behind the route, so the backup builds the
// same next hops and lists under the same indexes as this engine.

#include "idl/envelope_idl.h"
#include "net/if_list.h"
#include "net/rnh.h"
#include "net/rnh_kinds.h"
#include "net/rnh_mnh.h"
#include "net/route.h"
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

void
rts_rt_rnh_rep_info_idl(rt *r, iftlv_type_id_idx_idl *e)
{
	static_assert(RTS_RT_OBJ_MCAST_MEMBERS + MAX_MNH_CHILDREN <= RTS_RT_OBJ_DATA_NH);
	for (uint32_t i = 0; i < RTS_RT_OBJSLOTS; i++)
		e[i] = {0, i, 0};
	rnh *nh = r->rt_nh;
	if (nh != nullptr) {
		e[RTS_RT_OBJ_NH].tii_idx = nh->rnh_index;
		rnh *fin = rt_get_final_nexthop(r, 1);
		e[RTS_RT_OBJ_FINAL_NH].tii_idx = fin != nullptr ? fin->rnh_index : 0;
	}
	if (const mnh *m = rts_rnh_mcast_of(nh)) {
		e[RTS_RT_OBJ_MCAST_LIST].tii_idx = m->mnh_iflist ? m->mnh_iflist->ifle_index : 0;
		for (uint32_t i = 0; i < m->mnh_nchildren && i < MAX_MNH_CHILDREN; i++)
			if (m->mnh_children[i] != nullptr)
				e[RTS_RT_OBJ_MCAST_MEMBERS + i].tii_idx = m->mnh_children[i]->rnh_index;
	}
	if (const rnh *rpf = r->rt_rpfnh) {
		e[RTS_RT_OBJ_RPF_NH].tii_idx = rpf->rnh_index;
		if (rpf->rnh_type == RNH_IFLIST) {
			const iflist *l = reinterpret_cast<const iflt_nh *>(rpf)->iflnh_list;
			e[RTS_RT_OBJ_RPF_LIST].tii_idx = l != nullptr ? l->ifle_index : 0;
		}
	}
}

} // namespace kernel
