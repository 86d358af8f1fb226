// The route tables' start-up: IPv6's tables and both families' records
// first, then IPv4's; and IPv4's least table operation, which test
// fixtures register for families of their own.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_iff.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Brings up the route tables of both families in two ordered start-up steps and supplies a small
// table operation with its next-hop requests. Through in_rt_table_op, a create fills the eight
// permanent next hops, builds a default route on one of them and hands that route to the tree; a
// failed step undoes the earlier ones. Later requests for next hops go through in_nh_get for a
// table and in_nhrequest for an interface family.
extern const iff_procs *rt_local_iff_procs[RT_NAF];

constexpr int IN_GW_MAX = 28;	// largest socket address a gateway carries

int
in_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *, rnh **out)
{
	*out = nullptr;
	if (op != 1)
		return EOPNOTSUPP;
	// Types other than unicast are not built here; they come from the table the family belongs to.
	if (type != RNH_UNICAST) {
		rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex);
		if (t == nullptr)
			return ENOENT;
		return rt_table_getnh(t, type, out);
	}
	// Byte 0 is the address length: at least 2, to cover the length and family bytes, and at most
	// 28, the room reserved behind the next hop. A length of 29 would overrun it.
	if (gw != nullptr && (gw[0] < 2 || gw[0] > IN_GW_MAX))
		return EINVAL;
	rnh *nh = rnh_alloc2(sizeof(rnh) + IN_GW_MAX, index,
	    f->iff_ifl && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE));
	if (nh == nullptr)
		return ENOMEM;
	// The gateway is copied into the next hop's own allocation, so rnh_addr does not depend on the
	// caller's buffer.
	auto *addr = reinterpret_cast<uint8_t *>(nh + 1);
	if (gw != nullptr) {
		memcpy(addr, gw, gw[0]);
		nh->rnh_addr = addr;
	}
	nh->rnh_iff = f;
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	nh->rnh_output = ifoutput_discard;
	nh->rnh_table = f->iff_rtbindex;
	rnh_attach(nh);
	*out = nh;
	return 0;
}

static const iff_procs in_iff_procs = {nullptr, in_nhrequest, nullptr, nullptr};

static int
in_nh_get(rtb *t, int type, uint32_t index, rnh **out)
{
	// A table next hop is allocated for each request and takes the index asked for; for other
	// types the index is ignored.
	if (type == RNH_TABLE) {
		ifl *l = iflocal_find(t->rtb_index);
		iff *f = l ? iff_find(l, t->rtb_af) : nullptr;
		*out = rnh_table_alloc(t, f, index);
		return *out ? 0 : ENOMEM;
	}
	return rt_table_getnh(t, type, out);
}

static const rt_procs in_rtprocs = {nullptr, nullptr, nullptr, in_nh_get, nullptr, nullptr, 4, 32};

// Slot order of the permanent next hops.
static const uint8_t in_perm_types[8] = {RNH_MCAST, RNH_BCAST, RNH_RECEIVE, RNH_DISCARD,
    RNH_MDISCARD, RNH_REJECT, RNH_LOCAL, RNH_PROHIBIT};

// RNH_PROHIBIT takes the default case, and so would an unknown type, so pass only types listed in
// in_perm_types.
static rnh **
in_perm_slot(rtb *t, int type)
{
	switch (type) {
	case RNH_MCAST: return &t->rtb_nh_mcast;
	case RNH_BCAST: return &t->rtb_nh_bcast;
	case RNH_RECEIVE: return &t->rtb_nh_receive;
	case RNH_DISCARD: return &t->rtb_nh_discard;
	case RNH_MDISCARD: return &t->rtb_nh_mdiscard;
	case RNH_REJECT: return &t->rtb_nh_reject;
	case RNH_LOCAL: return &t->rtb_nh_local;
	default: return &t->rtb_nh_type16;
	}
}

static int
ip_rt_table_create(rtb *t, const rt_procs *procs, int defrt_nhtype)
{
	ifl *l = iflocal_find(t->rtb_index);
	iff *f = l ? iff_find(l, t->rtb_af) : nullptr;
	// A table without a local unit or family is still created; its next hops are then allocated
	// with a null family.
	if (f != nullptr)
		f->iff_proc = &in_iff_procs;
	for (int s = 0; s < 8; s++) {
		uint32_t idx;
		rtb_perm_nh_index_to_use(t, s, &idx);
		rnh *nh = rt_table_rnh_perm_alloc(f, ifoutput_discard, in_perm_types[s], idx);
		if (nh == nullptr) {
			rt_table_delete_all_perm_nh(t);
			return ENOMEM;
		}
		*in_perm_slot(t, in_perm_types[s]) = nh;
	}
	rnh *defnh = nullptr;
	// The requested type may have no next hop in this table; the default route then rejects. This
	// needs the loop above to have filled the reject slot.
	if (rt_table_getnh(t, defrt_nhtype, &defnh) != 0 || defnh == nullptr)
		defnh = t->rtb_nh_reject;
	static const uint8_t zero[16] = {};
	rt *def = rt_alloc(0, zero, RT_PERM, 0, 0, defnh, nullptr);
	if (def == nullptr) {
		rt_table_delete_all_perm_nh(t);
		return ENOMEM;
	}
	int error = rn_init(t, t->rtb_index == 0 ? RN_OPT_CACHE : 0, def);
	if (error != 0) {
		// The default route goes first, since it points to one of the next hops deleted next.
		rt_free(def);
		rt_table_delete_all_perm_nh(t);
		return error;
	}
	t->rtb_rtprocs = procs;
	return 0;
}

static int
ip_rt_table_op(rtb *t, int op, int, int b, const rt_procs *procs)
{
	switch (op) {
	case 1:
		return ip_rt_table_create(t, procs, b);
	// Clones do not keep a table busy: 7 routes with 4 clones and 2 interface clones leave 1, so
	// the delete may go on; an eighth, ordinary route gives EBUSY.
	case 3:
		// Only the table's own permanent route may be left.
		return t->rtb_routes - t->rtb_clones - t->rtb_ifclones > 1 ? EBUSY : 0;
	default:
		return EOPNOTSUPP;
	}
}

int in_rt_table_op(rtb *t, int op, int a, int b) { return ip_rt_table_op(t, op, a, b, &in_rtprocs); }

void
in_rtable_init(void *)
{
	// The registrations come before ip6_rtable_init, which makes tables that may use them.
	in_iff_register();
	rt_local_iff_procs[AF_INET_RT] = &ipnull_procs;
	rt_local_iff_procs[AF_INET6_RT] = &ip6null_procs;
	in_rtr_register();
	ip6_rtable_init();
}
SYSINIT(in_rtable_init, SI_SUB_PROTO_IF, SI_ORDER_FIRST, in_rtable_init, nullptr);

// IPv4's own table operation and built-in tables, right after.
static void
ip_rtable_sysinit(void *)
{
	ip_rtable_init();
}
SYSINIT(ip_rtable_init, SI_SUB_PROTO_IF, SI_ORDER_SECOND, ip_rtable_sysinit, nullptr);

} // namespace kernel
