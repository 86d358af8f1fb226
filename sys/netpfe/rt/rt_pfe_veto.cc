// The routing-socket write veto: new routes and next hops are refused
// while pages, ifstate memory or next-hop memory are short, while the
// ifstate queue is being dumped, or while too many next-hop releases wait
// for the peers to pass the changes that left them. The writer retries.

#include "ifjournal/ifs_rtsock_report.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/peer/pfe_proxy.h"
#include "net/rnh/rnh.h"
#include "ifjournal/ifs_rt_records.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/vmmeter.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint32_t rt_pfe_veto_max_routes;
uint32_t rt_nh_max_delayed_unrefs = 10000;
SYSCTL_UINT(_net, OID_AUTO, rt_nh_max_delayed_unrefs, CTLFLAG_RW, &rt_nh_max_delayed_unrefs, 0,
    "Maximum pending nexthop unrefs");

namespace {

bool
op_is_read(uint8_t op)
{
	return op == 4 || op == 5 || op == 6;
}

uint32_t
route_records()
{
	return rts_ifs_stats.per_type_owned != nullptr ?
	    rts_ifs_stats.per_type_owned[IFS_TYPE_RT] : 0;
}

uint32_t
pending_releases()
{
	const rts_ifs_unref_stats_t &s = rts_ifs_unref_stats;
	return (s.queued[0] - s.completed[0]) + (s.queued[1] - s.completed[1]);
}

// Releases are counted against the limit only where this engine alone
// decides when they happen: the master of a single chassis.
bool
release_bound()
{
	if (rt_nh_max_delayed_unrefs == 0 || !pfe_re_is_master || vlx_cap_p->is_state_replica)
		return false;
	return pending_releases() >= rt_nh_max_delayed_unrefs;
}

} // namespace

int
rt_pfe_veto(const rts_msghdr *hdr)
{
	const uint8_t type = hdr->rtm_type, op = hdr->rtm_op;
	if (cnt.v_free_count + cnt.v_cache_count < cnt.v_free_severe)
		return ENOBUFS;
	if (!op_is_read(op)) {
		if (malloc_type_mem_severe(M_IFSTATE) &&
		    rts_ifs_stats.queued_orphan > rts_ifs_stats.queued_owned / 8)
			return ENOBUFS;
		if (rts_ifs_dump_in_progress) {
			rts_ifsds_stats.vetoed++;
			return ENOBUFS;
		}
	}
	if (!malloc_gc_enabled && (op == 1 || op == 8) && type == RTM_TYPE_RT &&
	    route_records() > rt_pfe_veto_max_routes)
		return ENOMEM;
	if ((op == 1 || op == 2 || op == 8 || op == 9) &&
	    (type == RTM_TYPE_RT || type == RTM_TYPE_RNH)) {
		if (release_bound()) {
			rts_global_stats.spare++;
			return ENOBUFS;
		}
		if (!malloc_gc_enabled && malloc_type_mem_severe(M_RTNEXTHOP))
			return ENOMEM;
	}
	return 0;
}

void
rt_pfe_veto_init()
{
	// What one route really costs the allocator: its record, key, route
	// ifstate record and deletion identity, each rounded to its bucket.
	u_int per_route = u_int(malloc_size_in_bucket(20) + malloc_size_in_bucket(56) +
	    malloc_size_in_bucket(64) + malloc_size_in_bucket(28));
	rt_pfe_veto_max_routes = per_route == 0 ? 0 :
	    (vm_kmem_size - vm_kmem_size / 8) / per_route;
}

} // namespace kernel
