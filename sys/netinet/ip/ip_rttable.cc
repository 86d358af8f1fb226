// The IPv4 state of each route table (net/route/rttable_family.h): the
// family's permanent next hops and routes, its limits and procedures.

#include "netinet/in_rtb.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rttable_family.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "net/net_report.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// The two multicast and broadcast host routes are longer than 224/4, so a longest match finds them
// first and other class-D addresses fall to the discard entry. The entry count is written out in
// ip_rttable below and must change with this array.
const rttable_perm_route perm_routes[] = {
	{32, {0, 0, 0, 0}, RNH_DISCARD, false},
	{4, {224, 0, 0, 0}, RNH_MDISCARD, true},
	{32, {224, 0, 0, 1}, RNH_MCAST, true},
	{32, {255, 255, 255, 255}, RNH_BCAST, true},
};

// Table types 0, 4 and 0xfe; the multicast flag adds the class-D and
// broadcast routes.
const rttable_family ip_rttable = {
	.limits = {AF_INET_RT, {0, 4, -2}, IN_RTB_FLAGS_VALID, IN_RTB_BMCAST,
	    {IN_RTB_PERM_ROUTES, IN_RTB_PERM_ROUTES_BMCAST}},
	.perm = {{in_bmcast_output, in_bmcast_output, in_recv_output, discard_output,
	    in_mdiscard_output, in_reject_output, ip_input, in_reject_output}, 1, perm_routes, 4,
	    sizeof(in_rtb_aux)},
	.fn = {&ipnull_procs, &ip_route_procs, in_rt_ifstate_attach, ip_delete_perm,
	    in_remove_clone, tcpmss_rtb_aux_delete},
	.op_name = "ip_rttable_op",
	.leftover_panic = "ip_rttable_op() %d routes left in table %s after clone removal; "
	    "permanent routes: %d\n",
};

} // namespace

int
ip_add_all_perm_nh(rtb *t, iff *f)
{
	return rttable_add_perm_nhs(&ip_rttable, t, f);
}

// Installed in ip_rttable's procedures, hence the untyped table argument. The detach is given the
// route, so it has to come before rt_free.
void
ip_delete_perm(void *arg, rt *r)
{
	in_rt_ifstate_detach(static_cast<rtb *>(arg), r);
	rt_free(r);
}

// A table next hop is allocated on each call and is the only type that uses index; the other types
// come from rt_table_getnh.
int
ip_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	if (type == RNH_TABLE) {
		// A table without a local unit, or a unit without this family, passes a null family on to
		// the allocation.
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
	return rttable_op(&ip_rttable, t, op, flags, deftype);
}

const iff_procs ipnull_procs = {.nh_request = in_nhrequest, .ifa_proc = in_ifalrequest};

// ip_getnh is reached through this record, and max_plen equals the key length ip_rtmatch walks.
const rt_procs ip_route_procs = {
	.nh_get = ip_getnh,
	.addr_offset = 4,
	.max_plen = 32,
	.ifmulticast = ip_ifmulticast,
	.mgroup = in_mgroup,
	.prefix = ip_prefix,
};

} // namespace kernel
