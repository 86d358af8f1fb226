// The IPv6 state of each route table: auxiliary record, permanent next
// hops and permanent routes, made on add and checked on delete. Runs in
// the table request's context, serialised by the network stack's lock.

#include "netinet6/in6_rtb.h"

#include "net/route_families.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_special.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/mld6_var.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The permanent next hops in creation order: type, output routine, the
// slot number whose reserved index they take, and the table slot.
struct perm_nh {
	uint8_t type;
	rnh_output_t output;
	int slotno;
	rnh *rtb::*slot;
};
const perm_nh perm_nhs[7] = {
	{RNH_MCAST, in6_mcast_output, 0, &rtb::rtb_nh_mcast},
	{RNH_RECEIVE, in6_recv_output, 2, &rtb::rtb_nh_receive},
	{RNH_DISCARD, discard_output, 3, &rtb::rtb_nh_discard},
	{RNH_MDISCARD, in6_mdiscard_output, 4, &rtb::rtb_nh_mdiscard},
	{RNH_REJECT, in6_reject_output, 5, &rtb::rtb_nh_reject},
	{RNH_LOCAL, ip6_input, 6, &rtb::rtb_nh_local},
	{RNH_PROHIBIT, in6_reject_output, 7, &rtb::rtb_nh_type16},
};

// Table types: 0, 0x10 and 0xfe.
bool
valid_table_type(int8_t type)
{
	return type == 0 || type == 0x10 || type == -2;
}

bool
valid_default_type(int type)
{
	return type == RNH_DISCARD || type == RNH_REJECT || type == RNH_RECEIVE ||
	    type == RNH_PROHIBIT;
}

uint32_t
perm_routes(const rtb *t)
{
	return (t->rtb_options & IN6_RTB_MCAST) ? IN6_RTB_PERM_ROUTES_MCAST : IN6_RTB_PERM_ROUTES;
}

void
free_aux(rtb *t)
{
	free(t->rtb_afdata, M_RTABLE);
	t->rtb_afdata = nullptr;
	t->rtb_ifa = nullptr;
}

struct perm_route {
	uint16_t plen;
	uint8_t key[16];
	uint8_t nhtype;
	bool mcast;	// only on multicast tables
};
const perm_route perm_routes_of_table[] = {
	{128, {}, RNH_DISCARD, false},
	{128, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, RNH_MCAST, true},
	{8, {0xff}, RNH_MDISCARD, true},
};

int
table_add(rtb *t, int flags, int deftype)
{
	if (!valid_table_type(t->rtb_keyoff) || (t->rtb_options & ~IN6_RTB_FLAGS_VALID))
		return EINVAL;
	ifl *l = iflocal_find(t->rtb_index);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local ifl \n",
		    "ip6_rttable_op", t->rtb_index, t->rtb_name);
		return EINVAL;
	}
	iff *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], l->ifl_index));
	if (f == nullptr) {
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local family \n",
		    "ip6_rttable_op", t->rtb_index, t->rtb_name);
		return EINVAL;
	}
	f->iff_proc = &ip6null_procs;
	if (int error = ip6_add_all_perm_nh(t, f); error != 0) {
		rt_table_delete_all_perm_nh(t);
		return error;
	}
	t->rtb_afdata = malloc(sizeof(in6_rtb_aux), M_RTABLE, M_NOWAIT | M_ZERO);
	if (t->rtb_afdata == nullptr) {
		rt_table_delete_all_perm_nh(t);
		return ENOMEM;
	}
	rnh *defnh = nullptr;
	if (!valid_default_type(deftype) || ip6_getnh(t, deftype, 0, 0, &defnh) != 0 ||
	    defnh == nullptr) {
		free_aux(t);
		rt_table_delete_all_perm_nh(t);
		return EINVAL;
	}
	t->rtb_rtprocs = &ip6_route_procs;
	static const uint8_t zero[16] = {};
	rt *def = rt_alloc(0, zero, RT_PERM, 0, uint16_t(flags & RTF_STATS), defnh, nullptr);
	if (def == nullptr) {
		free_aux(t);
		rt_table_delete_all_perm_nh(t);
		return ENOMEM;
	}
	if (int error = rn_init(t, t->rtb_index == 0 ? RN_OPT_CACHE : 0, def); error != 0) {
		rt_free(def);
		free_aux(t);
		rt_table_delete_all_perm_nh(t);
		return error;
	}
	in_rt_ifstate_attach(t, def);
	for (const perm_route &p : perm_routes_of_table) {
		if (p.mcast && !(t->rtb_options & IN6_RTB_MCAST))
			continue;
		rnh *nh = nullptr;
		(void)rt_table_getnh(t, p.nhtype, &nh);
		if (nh == nullptr ||
		    rt_add(t, p.plen, p.key, 0, RT_PERM, 0, 0, nh, nullptr) == nullptr) {
			free_aux(t);
			rt_table_delete_all_perm_nh(t);
			t->rtb_ops->rn_free(t, ip6_delete_perm, t);
			return ENOMEM;
		}
	}
	return 0;
}

int
table_delete(rtb *t)
{
	tcpmss_rtb_aux_delete(t);
	uint32_t p = perm_routes(t);
	uint32_t c = t->rtb_clones + t->rtb_ifclones;
	if (t->rtb_routes - c != p)
		return EBUSY;
	if (t->rtb_flags & RTBF_DONT_FREE)
		return EBUSY;
	if (c != 0) {
		t->rtb_flags |= RTBF_DONT_FREE;
		t->rtb_ops->rn_walk(t, nullptr, 4, 0, nullptr, 0, in_remove_clone, t);
		t->rtb_flags &= ~RTBF_DONT_FREE;
		if (t->rtb_clones + t->rtb_ifclones == 0 && t->rtb_routes != p)
			panic("ip6_rttable_op: %d routes left in table %s after clone removal; "
			    "permanent routes: %d\n", int(t->rtb_routes), t->rtb_name, int(p));
	}
	if (t->rtb_refs != 0)
		return EBUSY;
	free_aux(t);
	return 0;
}

// The route-table layer asks a table for its own table next hop.
int
ip6_table_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	return ip6_getnh(t, type, index, t != nullptr ? t->rtb_index : 0, out);
}

} // namespace

int
ip6_add_all_perm_nh(rtb *t, iff *f)
{
	for (const perm_nh &p : perm_nhs) {
		if (t->*p.slot != nullptr)
			continue;
		uint32_t index;
		rtb_perm_nh_index_to_use(t, p.slotno, &index);
		rnh *nh = rt_table_rnh_perm_alloc(f, p.output, p.type, index);
		if (nh == nullptr)
			return ENOMEM;
		t->*p.slot = nh;
		nh->rnh_table = t->rtb_index;
		if (p.type == RNH_DISCARD)
			nh->rnh_flags |= RNHF_DISCARD;
	}
	return 0;
}

void
ip6_delete_perm(void *arg, rt *r)
{
	in_rt_ifstate_detach(static_cast<rtb *>(arg), r);
	rt_free(r);
}

int
ip6_rttable_op(rtb *t, int op, int flags, int deftype)
{
	switch (op) {
	case 1: return table_add(t, flags, deftype);
	case 3: return table_delete(t);
	default: return EOPNOTSUPP;
	}
}

const iff_procs ip6null_procs = {.nh_request = in6_nhrequest, .ifa_proc = in6_ifalrequest,
    .nh_free = ip6_nhfree};

const rt_procs ip6_route_procs = {
	.nh_get = ip6_table_getnh,
	.addr_offset = 8,
	.max_plen = 128,
	.ifmulticast = ip6_ifmulticast,
	.mgroup = in6_mgroup,
	.prefix = ip6_prefix,
};

} // namespace kernel
