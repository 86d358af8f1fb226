// The IPv6 state of each route table (net/route/rttable_family.h): the
// family's permanent next hops and routes, its limits and procedures.

#include "netinet6/in6_rtb.h"

#include "net/route/route_families.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rttable_family.h"
#include "netinet/in_special.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/mld6_var.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"

namespace kernel {

namespace {

const rttable_perm_route perm_routes[] = {
	{128, {}, RNH_DISCARD, false},
	{128, {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, RNH_MCAST, true},
	{8, {0xff}, RNH_MDISCARD, true},
};

// The route-table layer asks a table for its own table next hop.
int
ip6_table_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	return ip6_getnh(t, type, index, t != nullptr ? t->rtb_index : 0, out);
}

// Table types 0, 0x10 and 0xfe; a multicast table adds the all-nodes and
// ff00::/8 routes.
const rttable_family ip6_rttable = {
	.limits = {AF_INET6_RT, {0, 0x10, -2}, IN6_RTB_FLAGS_VALID, IN6_RTB_MCAST,
	    {IN6_RTB_PERM_ROUTES, IN6_RTB_PERM_ROUTES_MCAST}},
	// No broadcast.
	.perm = {{in6_mcast_output, nullptr, in6_recv_output, discard_output, in6_mdiscard_output,
	    in6_reject_output, ip6_input, in6_reject_output}, 0, perm_routes, 3, sizeof(in6_rtb_aux)},
	.fn = {&ip6null_procs, &ip6_route_procs, in_rt_ifstate_attach, ip6_delete_perm,
	    in_remove_clone, tcpmss_rtb_aux_delete},
	.op_name = "ip6_rttable_op",
	.leftover_panic = "ip6_rttable_op: %d routes left in table %s after clone removal; "
	    "permanent routes: %d\n",
};

} // namespace

int
ip6_add_all_perm_nh(rtb *t, iff *f)
{
	return rttable_add_perm_nhs(&ip6_rttable, t, f);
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
	return rttable_op(&ip6_rttable, t, op, flags, deftype);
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
