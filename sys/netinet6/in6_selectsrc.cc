// The source address of a block's packets and their unicast hop limit.
// Every IPv6 sender of the transports chooses its source here.

#include "netinet6/in6_pcb.h"

#include "net/ether/if_ether.h"
#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_special.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"

namespace kernel {

namespace {

constexpr int IP6_MATCH_ELIGIBLE = 1, IP6_MATCH_IFROUTE_MCAST = 5;
constexpr uint16_t IFD_NO_ND_HLIM = 0x20;

// The table's own address for the table-address option.
const uint8_t *
table_own_address(const rtb *t)
{
	return t != nullptr && t->rtb_ifa != nullptr ? t->rtb_ifa->ifa_addr : nullptr;
}

bool
local_in(const inpcb *inp, const uint8_t *addr)
{
	rtb *t = in6_pcb_table(inp);
	rt *r = t != nullptr ? ip6_rtmatch(IP6_MATCH_ELIGIBLE, addr, inp->inp_ifl_idx, t) : nullptr;
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL;
}

// The loopback device's IPv6 family (its unit 0), or null.
iff *
loopback_family()
{
	ifl *l = lodev != nullptr ? ifl_find(lodev, 0) : nullptr;
	return l != nullptr ? iff_find(l, AF_INET6_RT) : nullptr;
}

const uint8_t *
fail(int *error, int e)
{
	*error = e;
	return nullptr;
}

} // namespace

const uint8_t *
in6_selectsrc(const sockaddr_in6 *dstsock, inpcb *inp, const ip6_pktopts *opts, int *error)
{
	*error = 0;
	if (inp == nullptr)
		return nullptr;
	const uint8_t *dst = dstsock->sin6_addr;
	if (!in6_is_unspecified(in6p_laddr(inp)))
		return in6p_laddr(inp);
	if (opts == nullptr)
		opts = static_cast<const ip6_pktopts *>(inp->in6p_outputopts);
	const uint8_t *src = nullptr;
	if (const in6_pktinfo *pi = opts != nullptr ? opts->ip6po_pktinfo : nullptr) {
		if (!in6_is_unspecified(pi->ipi6_addr) && local_in(inp, pi->ipi6_addr) &&
		    scope6_in6_cmp_scope(pi->ipi6_addr, dst) >= 0) {
			src = pi->ipi6_addr;
		} else if (pi->ipi6_ifindex != 0) {
			iff *f = iff_by_index(pi->ipi6_ifindex, AF_INET6_RT);
			src = f != nullptr ? in6_getsrc(f, dst) : nullptr;
			if (src == nullptr)
				return fail(error, EADDRNOTAVAIL);
		}
	}
	if (src == nullptr && (in6_is_linklocal(dst) || in6_is_multicast(dst))) {
		if (inp->inp_ifl_idx != 0) {
			iff *f = iff_by_index(inp->inp_ifl_idx, AF_INET6_RT);
			if (f == nullptr)
				return fail(error, ENXIO);
			src = in6_getsrc(f, dst);
			if (src == nullptr)
				return fail(error, EADDRNOTAVAIL);
		} else if (in6_is_multicast(dst) && in6_addrscope(dst) == IPV6_ADDR_SCOPE_INTFACELOCAL) {
			if (iff *lo = loopback_family()) {
				src = in6_getsrc(lo, dst);
				if (src == nullptr)
					return fail(error, EADDRNOTAVAIL);
			}
		}
	}
	if (src == nullptr) {
		rtb *t = in6_pcb_table(inp);
		rtb *desig_of = t != nullptr ? t : lr_get_default_rtb(0, AF_INET6_RT);
		iff *desig = desig_of != nullptr ? desig_of->rtb_primary_iff : nullptr;
		socket *so = inp->inp_socket;
		int dontroute = so != nullptr ? (so->so_options & SO_DONTROUTE) : 0;
		rt *route = nullptr;
		if (!in6_is_multicast(dst)) {
			route = inp->inp_rt;
			if (route == nullptr && t != nullptr)
				route = ip6_rtmatch(dontroute || in6_is_linklocal(dst)
					? IP6_MATCH_IFROUTE_MCAST : IP6_MATCH_ELIGIBLE,
				    dst, inp->inp_ifl_idx, t);
			if (so != nullptr && (so->so_options & SO_SRCADDR_RTB)) {
				src = table_own_address(t);
				if (src == nullptr)
					return fail(error, EADDRNOTAVAIL);
			}
		} else if (inp->inp_ifl_idx == 0 && desig != nullptr && desig->iff_ifl != nullptr) {
			// Multicast leaves through the table's designated unit.
			inp->inp_ifl_idx = desig->iff_ifl->ifl_index;
		}
		if (src == nullptr) {
			rnh *nh = route != nullptr ? rt_get_final_nexthop(route, 0) : nullptr;
			src = in6_primary(t, nh, inp->inp_ifl_idx, null_ifl_idx, dontroute, dst);
			if (src == nullptr)
				return fail(error, EADDRNOTAVAIL);
		}
	}
	if (in6_is_unspecified(src) ||
	    (in6_is_linklocal(src) && scope6_in6_cmp_scope(src, dst) < 0))
		return fail(error, EHOSTUNREACH);
	return src;
}

int
in6_selecthlim(const inpcb *inp, uint32_t ifl_idx)
{
	if (inp != nullptr && inp->in6p_hops >= 0)
		return inp->in6p_hops;
	if (ifl_idx != 0) {
		iff *f = iff_by_index(ifl_idx, AF_INET6_RT);
		ifl *l = f != nullptr ? f->iff_ifl : nullptr;
		ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
		if (d != nullptr && d->ifd_media[0] == IFM_ETHER && !(d->ifd_devflags & IFD_NO_ND_HLIM) &&
		    f->iff_proc != nullptr && nd6_is_ether(f))
			return ND_IFF(f)->nd_chlim;
	}
	return ip6_defhlim;
}

} // namespace kernel
