// The forwarding route of a prefix in the ifstate queue. Routing sockets
// hear every route; the engines hear only the one route per prefix that
// carries RTF_PFE, and when that flag moves between the routes of a
// prefix the engines see a change of the prefix, never a delete of one
// route followed by an add of another.

#include "netrtsock/rtsock_rt_pfe.h"
#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
engine_client(const rts_ifstate_client *c)
{
	return (RTS_IFS_CL_PFE >> c->rts_ifcl_type) & 1;
}

void
clear_engine_ops(rts_ifstate *record)
{
	if (record == nullptr)
		return;
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next) {
		if (!engine_client(c))
			continue;
		rts_ifstate_clear_client_ops(record, c);
		rts_ifstate_clear_client_ack_mask(record, c);
	}
}

// The engines learn a forwarding route's next hops before the route: a
// next hop not yet marked for them is marked with everything below it.
int
mark_pfe(rnh *nh, void *)
{
	rnh_set_pfe(nh, 1);
	return 0;
}

void
mark_nh_pfe(rt *r)
{
	if (r->rt_nh != nullptr && r->rt_nh->rnh_pfe == 0)
		(void)rnh_traverse(r->rt_nh, nullptr, mark_pfe);
}

void
queue_for_engines(rts_ifstate *record, int operation)
{
	rts_ifstate_dequeue(record);
	rts_ifstate_selective_enqueue(record, operation, RTS_IFS_CL_PFE, IFS_TYPE_RT,
	    IFS_MODE_TAIL, nullptr);
}

} // namespace

void
rts_rt_pfe_clear_ops(rt *r)
{
	clear_engine_ops(r->rt_ifstate);
}

void
rts_rt_selective_update(rt *nw, rt *old)
{
	if (nw != nullptr && old != nullptr) {
		old->rt_flags &= ~RTF_PFE;
		nw->rt_flags |= RTF_PFE;
		rts_ifstate *from = old->rt_ifstate, *to = nw->rt_ifstate;
		if (from != nullptr && from != to) {
			// What the engines had not yet read of the old route, they
			// read of the new one.
			rts_ifstate_copy_ifstate_ops(from, to, IFS_OP_ADD, RTS_IFS_CL_PFE);
			rts_ifstate_copy_ifstate_ops(from, to, IFS_OP_CHG, RTS_IFS_CL_PFE);
			clear_engine_ops(from);
		}
		mark_nh_pfe(nw);
		queue_for_engines(to, IFS_ENQ_CHG);
	} else if (nw != nullptr) {
		nw->rt_flags |= RTF_PFE;
		for (rt *r = rt_first(nw); r != nullptr; r = r->rt_next)
			clear_engine_ops(r->rt_ifstate);
		mark_nh_pfe(nw);
		queue_for_engines(nw->rt_ifstate, IFS_ENQ_ADD);
	} else if (old != nullptr) {
		if (!(old->rt_flags & RTF_PFE))
			panic("pfe_del_rt->rt_flags & RTF_PFE");
		old->rt_flags &= ~RTF_PFE;
		if (old->rt_ifstate != nullptr && !(old->rt_ifstate->ifs_ident.flags &
		    RTS_IFS_FLAG_DELETED))
			queue_for_engines(old->rt_ifstate, IFS_ENQ_DEL);
	}
}

bool
rts_rt_pfe_choose(int op, int family, rt *r, rt *replaced)
{
	rt *nw = nullptr, *old = nullptr;
	if (peer_route_hooks != nullptr)
		peer_route_hooks->prefix_proc_compute(op, family, r, replaced, &nw, &old);
	bool own_delete = op == IFS_OP_DEL && old == r && nw == nullptr;
	if (own_delete) {
		// The detach queues the engines' delete with the sockets' one.
		r->rt_flags &= ~RTF_PFE;
		return true;
	}
	if (op == IFS_OP_DEL && old != r)
		clear_engine_ops(r->rt_ifstate);
	rts_rt_selective_update(nw, old);
	return false;
}

} // namespace kernel
