// Interface-list next hops: one per list of the reverse-path table, kept
// under the list's index in iflt_nh_table. They forward nothing; routes
// name them for the reverse-path check of their arrival interface.

#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

static_assert(sizeof(iflt_nh) == 112 && offsetof(iflt_nh, iflnh_list) == 108);

// The IPv4 family of the local unit of the router's default IPv4 table.
static iff *
iflt_nh_iff(uint8_t lrid)
{
	rtb *t = lr_get_default_rtb(lrid, AF_INET);
	if (t == nullptr)
		return nullptr;
	ifl *l = iflocal_find(t->rtb_index);
	return l != nullptr ? iff_find(l, AF_INET) : nullptr;
}

static rtb *
iflt_nh_table_of(const rnh *nh)
{
	if (nh->rnh_iff == nullptr)
		return nullptr;
	return rt_table_find(nh->rnh_iff->iff_af, nh->rnh_iff->iff_rtbindex);
}

static void
iflt_nh_release(rnh *nh)
{
	iflt_nhfree(nh);
}

int
iflt_nhrequest(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid)
{
	*out = nullptr;
	if (op == 0) {
		if (index == 0)
			return EINVAL;
		rnh *nh = nhid_lookup_idx(index);
		if (nh == nullptr || nh->rnh_type != RNH_IFLIST ||
		    nh->rnh_output != ifoutput_discard)
			return EDESTADDRREQ;
		*out = nh;
		return 0;
	}
	if (op != 1 || list == nullptr)
		return EINVAL;
	if (rnh *nh = iflt_getnh(list->ifle_index)) {
		*out = nh;
		return 0;
	}
	rnh *nh = rnh_alloc2(sizeof(iflt_nh), index, 0);
	if (nh == nullptr)
		return ENOMEM;
	if (int error = ift_insert(&iflt_nh_table, nh, list->ifle_index)) {
		rnh_free(nh);
		return error;
	}
	nh->rnh_type = nh->rnh_rtype = RNH_IFLIST;
	nh->rnh_output = ifoutput_discard;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_freefn = iflt_nh_release;
	nh->rnh_iff = iflt_nh_iff(lrid);
	reinterpret_cast<iflt_nh *>(nh)->iflnh_list = list;
	if (rtb *t = iflt_nh_table_of(nh))
		t->rtb_refs++;
	list->ifle_refcnt++;
	rnh_attach(nh);
	*out = nh;
	return 0;
}

void
iflt_nhfree(rnh *nh)
{
	rtb *t = iflt_nh_table_of(nh);
	iflist *list = reinterpret_cast<iflt_nh *>(nh)->iflnh_list;
	rnh_free(nh);
	if (list != nullptr) {
		// Out of the next-hop table first, so that the list's own index
		// is given back when this was the list's last holder.
		ift_remove(&iflt_nh_table, list->ifle_index);
		iflt_free(list, IFLT_NH);
	}
	if (t != nullptr) {
		if (t->rtb_refs > 0)
			t->rtb_refs--;
		if (t->rtb_refs == 0 && (t->rtb_flags & RTBF_DELETED) &&
		    !(t->rtb_flags & RTBF_DONT_FREE))
			(void)rt_table_unref(t);
	}
}

} // namespace kernel
