// The local next hops of a table's local addresses: one per address and
// table, shared through a use count by every configuration of the address,
// each with its /32 route and its own address record in the table's local
// family. Made and released inside address requests, under Giant.

#include "netinet/in_special.h"

#include "net/rnh/rnh_addi.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "nettnp/tnp_var.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_request.h"
#include "netinet/in_var.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Finds or builds the next hop for an address through a patricia tree kept in the route table's
// own bytes, which is why the root must be exactly that size. A hit raises the use count. A miss
// picks an index, then makes the next hop, address record and /32 route together, undoing them if
// a step fails. in_nhfree lowers the count and, for the last user, takes the same pieces apart.
// The tree node sits inside the next hop, so a lookup needs no allocation of its own.
static_assert(sizeof(patroot) == sizeof(rtb::rtb_afroot));

namespace {

constexpr uint8_t RT_IFROUTE_TYPE = 7;
constexpr uint8_t RTS_MSG_IFA = 8;

in_nhlocal_rnh *
local_of(rnh *nh)
{
	return reinterpret_cast<in_nhlocal_rnh *>(nh);
}

in_nhlocal_rnh *
local_of_node(patnode *n)
{
	return reinterpret_cast<in_nhlocal_rnh *>(reinterpret_cast<char *>(n) -
	    offsetof(in_nhlocal_rnh, inl_node));
}

// A null current thread counts as not in an interrupt.
bool
in_interrupt()
{
	thread *td = curthread;
	return td != nullptr && (td->td_intr_nesting_level > 0 || (td->td_pflags & TDP_ITHREAD));
}

} // namespace

patroot *
in_rtb_localtree(rtb *t)
{
	// A key_bytes of 0 marks a root not set up yet, so the first caller initialises it and a new
	// table needs no earlier step.
	auto *root = reinterpret_cast<patroot *>(t->rtb_afroot);
	if (root->key_bytes == 0)
		patricia_root_init(root, false, 4, 4);
	return root;
}

// Leaves 0 in *out when no particular index is called for, which still counts as success; the
// caller hands that 0 on to rnh_alloc2.
int
in_nhlocal_getnhidx(const net_request *req, const uint8_t *addr, iff *f, uint32_t *out, rtb *t)
{
	*out = 0;
	uint8_t type = 0;
	const uint32_t *entries = nullptr;
	if (!in_interrupt() && in_is_state_replica() && in_request_addi(req, &type, &entries)) {
		// Only an address request brings the master's index; any other
		// request reaching here is refused, not a panic.
		if (entries == nullptr || type != RTS_MSG_IFA) {
			kern_log(LOG_ERR, "%s(): request of type %u brings no address indexes\n",
			    "in_nhlocal_getnhidx", type);
			return EINVAL;
		}
		// The second next-hop entry of the address request.
		rnh_addi_get_nhindex(out, req, RTS_MSG_IFA, 1);
	}
	// An index the request brought wins; the fixed numbers below are for table 1 on an internal
	// link of the master only.
	if (*out != 0 || !in_is_lcc_master_mc() || t->rtb_index != 1 || f->iff_ifl == nullptr ||
	    f->iff_ifl->ifl_ifd == nullptr || !is_internal_link(f->iff_ifl->ifl_ifd))
		return 0;
	// The chassis number is cut to one byte: chassis 5 gives 10.5.0.1.
	const uint8_t internal[4] = {10, uint8_t(tnp_chassis_id), 0, 1};
	if (memcmp(addr, internal, 4) != 0)
		return 0;
	uint32_t base = 27 * rt_table_max_af_with_reserved_nexthops;
	// Devices 2 and 7 share one number and 3 and 8 the next. If the family maximum were 40, base
	// would be 1080 and device 7 would get 1087; other devices keep 0.
	switch (f->iff_ifl->ifl_ifd->ifd_index) {
	case 2: case 7: *out = base + 7; break;
	case 3: case 8: *out = base + 8; break;
	default: break;
	}
	return 0;
}

int
in_nhlocal_generic(const net_request *req, const uint8_t *addr, iff *f, rnh **out,
    uint32_t route_ifl, rnh_output_t output, uint8_t flags)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr || addr == nullptr)
		return ENOENT;
	rtb *t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	if (t == nullptr)
		return ENOENT;
	patroot *tree = in_rtb_localtree(t);
	if (patnode *n = patricia_get(tree, 4, addr)) {
		in_nhlocal_rnh *l = local_of_node(n);
		// A shared next hop keeps the output, flags and route unit of whoever made it; this
		// caller's values are ignored.
		l->inl_usecount++;
		*out = &l->base;
		return 0;
	}
	uint32_t index = 0;
	if (int error = in_nhlocal_getnhidx(req, addr, f, &index, t); error != 0)
		return error;
	// The next hop and its record belong to the table's local family, not to f, which only
	// supplies the table, the private flag and the device for the index.
	iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET_RT);
	if (local == nullptr) {
		kern_log(LOG_ERR, "%s(): local iff not found for route table %u\n",
		    "in_nhlocal_generic", t->rtb_index);
		return ENOENT;
	}
	auto *a = static_cast<ifa *>(malloc(sizeof(ifa), M_IFADDR, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOMEM;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(sizeof(in_nhlocal_rnh), index, priv);
	if (nh == nullptr) {
		free(a, M_IFADDR);
		return ENOMEM;
	}
	in_nhlocal_rnh *l = local_of(nh);
	nh->rnh_output = output;
	nh->rnh_iff = local;
	nh->rnh_ifa = a;
	nh->rnh_table = t->rtb_index;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_flags = flags;
	l->inl_usecount = 1;
	l->inl_sin[0] = 16;
	l->inl_sin[1] = AF_INET_RT;
	memcpy(&l->inl_sin[4], addr, 4);
	// Points into the next hop's own storage, so the address lives exactly as long as the next
	// hop.
	nh->rnh_addr = l->inl_sin;
	patricia_node_init_length(&l->inl_node, 4);
	a->ifa_iff = local;
	// in_nhfree relies on this back pointer to recognise a next hop made here.
	a->ifa_local_nh = nh;
	a->ifa_rtbindex = t->rtb_index;
	a->ifa_plen = 32;
	memcpy(a->ifa_addr, addr, 4);
	rt *r = rt_add(t, 32, addr, 0, RT_IFROUTE_TYPE, route_ifl, 0, nh, nullptr);
	// A non-null r inside this branch means the tree refused the node, so the route must go before
	// the next hop it leads to is freed.
	if (r == nullptr || patricia_add(tree, &l->inl_node) == 0) {
		if (r != nullptr)
			rt_delete(t, r);
		rnh_free(nh);
		free(a, M_IFADDR);
		return ENOMEM;
	}
	// Kept so that in_nhfree can find the route to delete.
	nh->rnh_link = r;
	rnh_attach(nh);
	(void)in_ifaadd(local, a);
	ifal_attached(a);
	*out = nh;
	return 0;
}

int
in_nhlocal(const net_request *req, const uint8_t *addr, iff *f, rnh **out)
{
	return in_nhlocal_generic(req, addr, f, out, 0, ip_input, 0);
}

int
in_nhfree(rnh *nh, iff *)
{
	// Only next hops this file made carry the tail; a table's permanent
	// local next hop has no address record.
	ifa *a = nh != nullptr ? nh->rnh_ifa : nullptr;
	if (nh == nullptr || nh->rnh_type != RNH_LOCAL || a == nullptr || a->ifa_local_nh != nh) {
		kern_log(LOG_ERR, "%s()- ifa/rnh mismatch?\n", "in_nhfree");
		return EINVAL;
	}
	in_nhlocal_rnh *l = local_of(nh);
	// With three users the first two releases take the count from 3 to 1 and return; the third
	// finds 1 and goes on to the teardown.
	if (l->inl_usecount > 1) {
		l->inl_usecount--;
		return 0;
	}
	rtb *t = rt_table_find(AF_INET_RT, nh->rnh_table);
	// Checked before anything is announced or unlinked, so this failure leaves the next hop whole.
	if (t == nullptr || !patricia_node_in_tree(&l->inl_node)) {
		kern_log(LOG_ERR, "%s not in tree\n", "in_nhfree");
		return ENOENT;
	}
	ifal_detaching(a);
	if (patricia_delete(in_rtb_localtree(t), &l->inl_node) == 0) {
		kern_log(LOG_ERR, "%s not in tree\n", "in_nhfree");
		return ENOENT;
	}
	(void)in_ifadelete(nh->rnh_iff, a);
	if (auto *r = static_cast<rt *>(nh->rnh_link))
		rt_delete(t, r);
	free(a, M_IFADDR);
	// The record is already freed, so the pointer is cleared before the detach calls can follow
	// it.
	nh->rnh_ifa = nullptr;
	rnh_derived_detach(nh->rnh_index);
	rnh_detach(nh);
	return 0;
}

} // namespace kernel
