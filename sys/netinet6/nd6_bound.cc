// The bounds of the IPv6 neighbour cache. Solicitations, advertisements
// and router messages from forged sources of an on-link subnet each make
// an entry, as traffic to every address of one does: the dynamic entries
// are bounded as ARP's are (net/nbr_bound), the oldest unconfirmed ones
// going first, and so are the packets held on them all together. The
// unresolved entries keep a tighter bound of their own.

#include "netinet6/nd6.h"

#include "netinet6/ip6_var.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"

namespace kernel {

int nd6_max_unresolved = 1024;
uint32_t nd6_dynamic, nd6_unresolved, nd6_unresolved_drops;

namespace {

bool
unresolved(const nd6_nh *n)
{
	return n->base.rnh_type == RNH_HOLD;
}

bool
any(const nd6_nh *)
{
	return true;
}

// A neighbour that answered or is being probed in use: a flood of forged
// sources makes only STALE and unresolved entries, so these go last.
bool
unconfirmed(const nd6_nh *n)
{
	return n->nd_state != ND6_LLINFO_REACHABLE && n->nd_state != ND6_LLINFO_DELAY &&
	    n->nd_state != ND6_LLINFO_PROBE;
}

// The oldest dynamic entry of the kind that only its route holds, neither
// keep (entries are appended: the first found is the oldest), or null.
nd6_nh *
oldest(bool (*kind)(const nd6_nh *), const rnh *keep1, const rnh *keep2)
{
	for (nd6_nh *n = nd6_list_first(ND6_LIST_DYNAMIC); n != nullptr; n = nd6_list_next(n))
		if (kind(n) && n->base.rnh_refcnt <= 1 && &n->base != keep1 && &n->base != keep2)
			return n;
	return nullptr;
}

uint32_t
dynamic_size()
{
	return nd6_dynamic;
}

bool
purge_oldest(const rnh *keep1, const rnh *keep2)
{
	nd6_nh *victim = oldest(unconfirmed, keep1, keep2);
	if (victim == nullptr)
		victim = oldest(any, keep1, keep2);
	if (victim == nullptr)
		return false;
	nd6_drop(victim);
	return true;
}

// The unresolved holders first: their packets wait longest.
bool
oldest_holder(const rnh *except, nbr_holdq *out)
{
	nd6_nh *found = nullptr;
	for (nd6_nh *n = nd6_list_first(ND6_LIST_DYNAMIC); n != nullptr; n = nd6_list_next(n)) {
		if (&n->base == except || n->nd_hold_head == nullptr)
			continue;
		if (unresolved(n)) {
			found = n;
			break;
		}
		if (found == nullptr)
			found = n;
	}
	if (found == nullptr)
		return false;
	*out = nd6_holdq(found);
	return true;
}

int
sysctl_cache_max_size(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return nbr_sysctl_int_from(oidp, req, &nd6_bound.max_size, 1);
}

int
sysctl_holdpkts_total_max(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return nbr_sysctl_int_from(oidp, req, &nd6_bound.holdpkts_total_max, 0);
}

} // namespace

nbr_bound nd6_bound = {4096, 512, 0, 0, 0, 0, dynamic_size, purge_oldest, oldest_holder,
    nd6_drop_held};

void
nd6_drop_held(mbuf *m)
{
	m_freem(m);
	ip6stat.ip6s_odropped++;
}

bool
nd6_unresolved_room(const rnh *keep)
{
	while (nd6_max_unresolved > 0 && nd6_unresolved >= uint32_t(nd6_max_unresolved)) {
		nd6_nh *victim = oldest(unresolved, keep, nullptr);
		if (victim == nullptr)
			return false;
		nd6_unresolved_drops++;
		nd6_drop(victim);
	}
	return true;
}

bool
nd6_room(const rnh *keep)
{
	return nd6_unresolved_room(keep) && nbr_room(&nd6_bound, keep, nullptr);
}

SYSCTL_DECL(_net_inet6_icmp6);
SYSCTL_INT(_net_inet6_icmp6, 26, nd6_max_unresolved, CTLFLAG_RW, &nd6_max_unresolved, 0, "");
SYSCTL_UINT(_net_inet6_icmp6, 27, nd6_unresolved_drops, CTLFLAG_RD, &nd6_unresolved_drops,
    0, "");
SYSCTL_PROC(_net_inet6_icmp6, OID_AUTO, nd6_cache_max_size, CTLTYPE_INT | CTLFLAG_RW, nullptr,
    0, sysctl_cache_max_size, "I", "Most dynamic IPv6 neighbours");
SYSCTL_UINT(_net_inet6_icmp6, OID_AUTO, nd6_cache_size, CTLFLAG_RD, &nd6_dynamic, 0,
    "Dynamic IPv6 neighbours");
SYSCTL_UINT(_net_inet6_icmp6, OID_AUTO, nd6_cache_max_drops, CTLFLAG_RD, &nd6_bound.max_drops,
    0, "IPv6 neighbours dropped to keep nd6_cache_max_size");
SYSCTL_UINT(_net_inet6_icmp6, OID_AUTO, nd6_cache_refused, CTLFLAG_RD, &nd6_bound.refused, 0,
    "IPv6 neighbours not made: no older one could go");
SYSCTL_PROC(_net_inet6_icmp6, OID_AUTO, nd6_holdpkts_total_max, CTLTYPE_INT | CTLFLAG_RW,
    nullptr, 0, sysctl_holdpkts_total_max, "I", "Most packets held on all IPv6 neighbours");
SYSCTL_UINT(_net_inet6_icmp6, OID_AUTO, nd6_holdpkts_total, CTLFLAG_RD,
    &nd6_bound.holdpkts_total, 0, "Packets held on unresolved IPv6 neighbours");
SYSCTL_UINT(_net_inet6_icmp6, OID_AUTO, nd6_holdpkts_total_drops, CTLFLAG_RD,
    &nd6_bound.holdpkts_total_drops, 0, "Held packets dropped to keep nd6_holdpkts_total_max");

} // namespace kernel
