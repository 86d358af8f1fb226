// The IPv4 state of each route table: auxiliary record, permanent next
// hops and permanent routes, made on add and checked on delete. Runs in
// the table request's context, serialised by the network stack's lock.

#include "netinet/in_rtb.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "net/net_report.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/itable.h"
#include "sys/syslog.h"

namespace kernel {

namespace {

// The eight permanent next hops in slot order: type, output routine, and
// the table slot that keeps it.
struct perm_nh {
	uint8_t type;
	rnh_output_t output;
	rnh *rtb::*slot;
};
const perm_nh perm_nhs[8] = {
	{RNH_MCAST, in_bmcast_output, &rtb::rtb_nh_mcast},
	{RNH_BCAST, in_bmcast_output, &rtb::rtb_nh_bcast},
	{RNH_RECEIVE, in_recv_output, &rtb::rtb_nh_receive},
	{RNH_DISCARD, discard_output, &rtb::rtb_nh_discard},
	{RNH_MDISCARD, in_mdiscard_output, &rtb::rtb_nh_mdiscard},
	{RNH_REJECT, in_reject_output, &rtb::rtb_nh_reject},
	{RNH_LOCAL, ip_input, &rtb::rtb_nh_local},
	{RNH_PROHIBIT, in_reject_output, &rtb::rtb_nh_type16},
};

bool
valid_table_type(int8_t type)
{
	return type == 0 || type == 4 || type == -2;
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
	return (t->rtb_options & IN_RTB_BMCAST) ? IN_RTB_PERM_ROUTES_BMCAST : IN_RTB_PERM_ROUTES;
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
	uint8_t key[4];
	uint8_t nhtype;
	bool bmcast;	// only on tables with the multicast flag
};
const perm_route perm_routes_of_table[] = {
	{32, {0, 0, 0, 0}, RNH_DISCARD, false},
	{4, {224, 0, 0, 0}, RNH_MDISCARD, true},
	{32, {224, 0, 0, 1}, RNH_MCAST, true},
	{32, {255, 255, 255, 255}, RNH_BCAST, true},
};

// Releases every route of a table whose add failed half-way.
void
drop_tree(rtb *t)
{
	t->rtb_ops->rn_free(t, ip_delete_perm, t);
}

int
table_add(rtb *t, int flags, int deftype)
{
	if (!valid_table_type(t->rtb_keyoff) || (t->rtb_options & ~IN_RTB_FLAGS_VALID))
		return EINVAL;
	ifl *l = iflocal_find(t->rtb_index);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local ifl \n",
		    "ip_rttable_op", t->rtb_index, t->rtb_name);
		return EINVAL;
	}
	iff *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], l->ifl_index));
	if (f == nullptr) {
		kern_log(LOG_ERR, "%s(): adding a route-table %u (%s) without a local family \n",
		    "ip_rttable_op", t->rtb_index, t->rtb_name);
		return EINVAL;
	}
	f->iff_proc = &ipnull_procs;
	if (int error = ip_add_all_perm_nh(t, f); error != 0) {
		rt_table_delete_all_perm_nh(t);
		return error;
	}
	t->rtb_afdata = malloc(sizeof(in_rtb_aux), M_RTABLE, M_NOWAIT | M_ZERO);
	if (t->rtb_afdata == nullptr) {
		rt_table_delete_all_perm_nh(t);
		return ENOMEM;
	}
	rnh *defnh = nullptr;
	if (!valid_default_type(deftype) || ip_getnh(t, deftype, 0, &defnh) != 0 ||
	    defnh == nullptr) {
		free_aux(t);
		rt_table_delete_all_perm_nh(t);
		return EINVAL;
	}
	t->rtb_rtprocs = &ip_route_procs;
	static const uint8_t zero[4] = {};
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
		if (p.bmcast && !(t->rtb_options & IN_RTB_BMCAST))
			continue;
		rnh *nh = nullptr;
		(void)rt_table_getnh(t, p.nhtype, &nh);
		if (nh == nullptr || rt_add(t, p.plen, p.key, 0, RT_PERM, 0, 0, nh, nullptr) ==
		    nullptr) {
			free_aux(t);
			rt_table_delete_all_perm_nh(t);
			drop_tree(t);
			return ENOMEM;
		}
	}
	return 0;
}

int
table_delete(rtb *t)
{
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
			panic("%s() %d routes left in table %s after clone removal; permanent "
			    "routes: %d\n", "ip_rttable_op", int(t->rtb_routes), t->rtb_name, int(p));
	}
	if (t->rtb_refs != 0)
		return EBUSY;
	free_aux(t);
	return 0;
}

} // namespace

int
ip_add_all_perm_nh(rtb *t, iff *f)
{
	for (int s = 0; s < 8; s++) {
		const perm_nh &p = perm_nhs[s];
		if (t->*p.slot != nullptr)
			continue;
		uint32_t index;
		rtb_perm_nh_index_to_use(t, s, &index);
		rnh *nh = rt_table_rnh_perm_alloc(f, p.output, p.type, index);
		if (nh == nullptr)
			return ENOMEM;
		t->*p.slot = nh;
		nh->rnh_table = t->rtb_index;
		if (p.type == RNH_RECEIVE)
			nh->rnh_pfe = 1;
		else if (p.type == RNH_DISCARD)
			nh->rnh_flags |= RNHF_FORWARD;
	}
	return 0;
}

void
ip_delete_perm(void *arg, rt *r)
{
	in_rt_ifstate_detach(static_cast<rtb *>(arg), r);
	rt_free(r);
}

int
ip_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	if (type == RNH_TABLE) {
		ifl *l = iflocal_find(t->rtb_index);
		iff *f = l ? iff_find(l, t->rtb_af) : nullptr;
		*out = rnh_table_alloc(t, f, index);
		return *out ? 0 : ENOMEM;
	}
	return rt_table_getnh(t, type, out);
}

int
ip_rttable_op(rtb *t, int op, int flags, int deftype)
{
	switch (op) {
	case 1: return table_add(t, flags, deftype);
	case 3: return table_delete(t);
	default: return EOPNOTSUPP;
	}
}

const iff_procs ipnull_procs = {.nh_request = in_nhrequest, .ifa_proc = in_ifalrequest};

const rt_procs ip_route_procs = {
	.nh_get = ip_getnh,
	.addr_offset = 4,
	.max_plen = 32,
	.ifmulticast = ip_ifmulticast,
	.mgroup = in_mgroup,
	.prefix = ip_prefix,
};

} // namespace kernel
