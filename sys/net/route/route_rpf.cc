// Reverse-path information: a route whose interface family checks the
// arrival interface carries, as rt_rpfnh, the interface-list next hop of a
// one-member list holding the route's own interface.

#include "net/if_list.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Object-index arrays carry three words per slot, the index in the third.
static uint32_t
rpf_addi_slot(const void *addi, int slot)
{
	// Slot 4 is word 3 * 4 + 2 = 14, and slot 5 is word 17.
	return static_cast<const uint32_t *>(addi)[3 * slot + 2];
}

// Both results are zeroed first, so an early return reads as no index given. Otherwise a replica
// takes the two indexes from neighbouring slots of the request being served: the interface list
// from slot first, the next hop from the one after. Request type 7 starts at slot 3, types 2 and 8
// at slot 4.
void
rt_rpf_get_ifle_nhlist_index(rt *, uint16_t *listindex, uint32_t *nhindex)
{
	*listindex = 0;
	*nhindex = 0;
	const net_request *req = net_serving;
	if (!vlx_cap_p->is_state_replica || !net_req_has_addi(req))
		return;
	const void *addi = net_req_addi(req);
	int first;
	switch (net_req_type(req)) {
	case 2:
		KASSERT(addi != nullptr, ("addi && current_rtcb->rtcb_type == 2"));
		first = 4;
		break;
	case 8:
		KASSERT(addi != nullptr, ("addi && current_rtcb->rtcb_type == 8"));
		first = 4;
		break;
	case 7:
		KASSERT(addi != nullptr, ("addi && current_rtcb->rtcb_type == 7"));
		first = 3;
		break;
	default:
		kern_log(LOG_DEBUG, "%s: Came in %d context, returning iflist, nhlist as 0\n",
		    "rt_rpf_get_ifle_nhlist_index", net_req_type(req));
		return;
	}
	*listindex = uint16_t(rpf_addi_slot(addi, first));
	*nhindex = rpf_addi_slot(addi, first + 1);
}

namespace {

struct rpf_walk_arg {
	int op;
	void *ctx;
};

} // namespace

int
rt_rpf_info_update_if_rt(void *arg, rt *r)
{
	auto *a = static_cast<rpf_walk_arg *>(arg);
	iff *f = r->rt_nh != nullptr ? r->rt_nh->rnh_iff : nullptr;
	rt_rpf_info_update_work(a->op, r, f, 1, a->ctx);
	return 0;
}

// Finds the one-member list for the route's interface, then a next hop on it, and stores that in
// rt_rpfnh. On failure rt_rpfnh is left as it was.
static int
rt_rpf_make(rt *r, rtb *t)
{
	uint16_t listindex;
	uint32_t nhindex;
	rt_rpf_get_ifle_nhlist_index(r, &listindex, &nhindex);
	iflist *list = nullptr;
	uint32_t member = r->rt_ifindex;
	int error = iflt_find_idl(&member, 1, IFLT_NH, &list, listindex);
	if (error != 0) {
		kern_log(LOG_ERR, "%s:iflt_find failed for ifindex=%d, ifle_index=%d err = %d\n",
		    "rt_rpf_info_update_work", int(member), int(listindex), error);
		return error;
	}
	rnh *nh = nullptr;
	error = iflt_nhrequest(nhindex, 1, list, &nh, t->rtb_lrid);
	// The log reads list, so it has to come before iflt_free. nh may be null here, as error is
	// checked further down.
	if (vlx_cap_p->is_state_replica && (listindex == 0 || nhindex == 0))
		kern_log(LOG_DEBUG,
		    "%s: Replicate got iflist %d nhlist %d  allocated iflist %d nhlist %d caller 0x%x\n",
		    "rt_rpf_info_update_work", int(listindex), int(nhindex), int(list->ifle_index),
		    nh != nullptr ? int(nh->rnh_index) : 0,
		    unsigned(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
	// The find's reference: the next hop holds its own.
	iflt_free(list, IFLT_NH);
	if (error != 0) {
		kern_log(LOG_ERR,
		    "%s:iflt_nhrequest failed for ifindex=%d, ifle_index=%d, nhlist_index=%d err=%d\n",
		    "rt_rpf_info_update_work", int(member), int(listindex), int(nhindex), error);
		return error;
	}
	// This reference belongs to the route; op 3 in rt_rpf_info_update_work drops it.
	rnh_ref(nh);
	r->rt_rpfnh = nh;
	return 0;
}

void
rt_rpf_info_update_work(int op, rt *r, iff *f, int walk, void *ctx)
{
	// Without f the family comes from the route's next hop; with neither it is 0, which
	// rt_table_find refuses, so nothing happens.
	rtb *t = rt_table_find(f != nullptr ? f->iff_af : r->rt_nh ? r->rt_nh->rnh_af : 0,
	    r->rt_tableid);
	if (t == nullptr)
		return;
	if (op == 3) {
		// rt_rpfnh is cleared before the reference goes, so a second op 3 finds nothing to drop.
		if (rnh *nh = r->rt_rpfnh) {
			r->rt_rpfnh = nullptr;
			rnh_delay_ifs_unref(static_cast<rts_ifstate *>(ctx), nh);
			rnh_unref(nh);
		}
	} else if (r->rt_rpfnh == nullptr) {
		// A next hop already present is kept. If making one fails, the walk and the report are
		// skipped too.
		if (rt_rpf_make(r, t) != 0)
			return;
	}
	if (walk && f != nullptr) {
		rpf_walk_arg a = {op, ctx};
		t->rtb_ops->rn_walk(t, r, 3, r->rt_ifindex, nullptr, 0, rt_rpf_info_update_if_rt,
		    &a);
		rt_report(t, 2, r, r);
	}
}

void
rt_rpf_info_update(int op, rt *r, iff *f, int walk)
{
	void *ctx = nullptr;
	if (op == 3 && f != nullptr)
		ctx = f->iff_ifstate;
	rt_rpf_info_update_work(op, r, f, walk, ctx);
}

} // namespace kernel
