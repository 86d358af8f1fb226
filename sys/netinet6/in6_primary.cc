// The source of packets a route's next hop sends (normally the route
// table's primary address), the interface raw and UDP senders leave by,
// and the in-place socket-address conversions of v4-mapped sockets.

#include "netinet6/in6_src.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/systm.h"


namespace kernel {

namespace {

// Chooses source addresses by trying candidates from the most specific to the table's own primary
// address. The helpers return null for a candidate that does not suit, which lets in6_primary fall
// through to the next one. The address returned is a pointer into the interface address or table
// data, not a copy. The socket-address conversions at the end work on M_SONAME storage.
constexpr uint8_t AF_MPLS_RT = 37;

const uint8_t *
table_primary(const rtb *t)
{
	auto *aux = static_cast<const in6_rtb_aux *>(t->rtb_afdata);
	return aux != nullptr ? aux->sin6_addr : nullptr;
}

rtb *
family_table(const iff *f)
{
	return rt_table_find(AF_INET6_RT, f->iff_rtbindex);
}

// A family's primary address, when its scope reaches the destination's
// and it is usable.
const uint8_t *
acceptable(const ifa *a, int dscope)
{
	// The scope must be at least the destination's, so a link-local address is not offered for a
	// global destination.
	if (a == nullptr || a->ifa_local_nh == nullptr || !in6_ifa_ready(a) ||
	    in6_addrscope(a->ifa_addr) < dscope)
		return nullptr;
	return a->ifa_addr;
}

const uint8_t *
unit_primary(uint32_t index, int dscope)
{
	iff *f = iff_by_index(index, AF_INET6_RT);
	return f != nullptr ? acceptable(in6_iff_primary(f), dscope) : nullptr;
}

// A resolve next hop of a multicast subnet.
bool
multicast_subnet(const rnh *nh)
{
	const ifa *a = nh->rnh_ifa;
	return nh->rnh_type == RNH_RESOLVE && a != nullptr && a->ifa_remote_nh == nh &&
	    in6_is_multicast(a->ifa_dest);
}

} // namespace

const uint8_t *
in6_primary(rtb *t, rnh *nh, uint32_t a, uint32_t b, int flag, const uint8_t *dst)
{
	// The ordinary case ends here with the table's primary address, without a scope test and
	// possibly null. Local to discard types, indirect or multipath next hops and multicast subnets
	// go through the search below.
	if (t != nullptr && nh != nullptr && flag == 0 && in_local_address_sel &&
	    !(nh->rnh_type >= RNH_LOCAL && nh->rnh_type <= RNH_MDISCARD) &&
	    !rnh_is_indr_multirt(nh) && !multicast_subnet(nh))
		return table_primary(t);
	// Without a destination the scope is 0, the least demanding.
	const int dscope = dst != nullptr ? in6_addrscope(dst) : 0;
	if (a != 0)
		if (const uint8_t *p = unit_primary(a, dscope))
			return p;
	// The next hop's interface is considered only if it belongs to table t, or if no table was
	// given.
	if (nh != nullptr && nh->rnh_iff != nullptr && (t == nullptr ||
	    family_table(nh->rnh_iff) == t)) {
		iff *g = nh->rnh_iff;
		if (const uint8_t *p = acceptable(nh->rnh_ifa, dscope))
			return p;
		ifl *l = g->iff_ifl;
		if (l != nullptr && l->ifl_ifd != &ifd_local) {
			if (g->iff_af == AF_INET6_RT)
				if (const uint8_t *p = acceptable(in6_iff_primary(g), dscope))
					return p;
			// An MPLS next hop has no IPv6 address of its own, so the IPv6 family on the same unit
			// supplies one.
			if (g->iff_af == AF_MPLS_RT)
				if (iff *h = iff_find(l, AF_INET6_RT))
					if (const uint8_t *p = acceptable(in6_iff_primary(h), dscope))
						return p;
		}
	}
	if (b != 0)
		if (const uint8_t *p = unit_primary(b, dscope))
			return p;
	// The last resort is not tested for scope or readiness.
	return t != nullptr ? table_primary(t) : nullptr;
}

uint32_t
in6_get_dstif(const ip6_pktopts *opt, const uint8_t *dst, inpcb *pcb)
{
	if (opt != nullptr && opt->ip6po_pktinfo != nullptr && opt->ip6po_pktinfo->ipi6_ifindex != 0)
		return opt->ip6po_pktinfo->ipi6_ifindex;
	if (pcb == nullptr)
		return 0;
	// The interface found for a multicast destination is stored in the block, so later calls
	// return it as well, for unicast destinations too. Zero means that none is set.
	if (dst != nullptr && in6_is_multicast(dst) && pcb->inp_ifl_idx == 0) {
		in_pcb_rtb key = in_pcb_rtb_of(pcb);
		rtb *t = in_rtb_lookup(AF_INET6_RT, &key, null_ifl_idx, 0, null_ifl_idx);
		if (t == nullptr)
			t = lr_get_default_rtb(0, AF_INET6_RT);
		iff *d = t != nullptr ? t->rtb_primary_iff : nullptr;
		if (d != nullptr && d->iff_ifl != nullptr)
			pcb->inp_ifl_idx = d->iff_ifl->ifl_index;
	}
	return pcb->inp_ifl_idx;
}

void
in6_sin6_2_sin_in_sock(uint8_t *nam)
{
	uint8_t sin6[28];
	// The result is written over nam, so the input is copied out first; nam must hold all 28
	// bytes.
	memcpy(sin6, nam, sizeof sin6);
	in6_sin6_2_sin(nam, sin6);
}

void
in6_sin_2_v4mapsin6_in_sock(uint8_t **nam)
{
	// The IPv6 form is larger than the IPv4 one and needs new storage. The old one is freed only
	// after it has been read, and the allocation may sleep.
	auto *sin6 = static_cast<uint8_t *>(malloc(28, M_SONAME, M_WAITOK));
	in6_sin_2_v4mapsin6(*nam, sin6);
	free(*nam, M_SONAME);
	*nam = sin6;
}

} // namespace kernel
