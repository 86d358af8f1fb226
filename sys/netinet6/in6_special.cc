// Output routines of the IPv6 permanent next hops that end inside the
// router or refuse a packet. They keep no state and take no lock; each
// consumes its packet.

#include "netinet6/in6_rtb.h"

#include "net/route_families.h"
#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

int
release(mbuf *m, int error)
{
	m_freem(m);
	return error;
}

// A received packet for an address or group the arrival unit does not
// hold.
int
not_ours(mbuf *m)
{
	ip6stat.ip6s_notmember++;
	return release(m, EHOSTUNREACH);
}

bool
is_own_address_type(const rnh *nh)
{
	return nh != nullptr && (nh->rnh_type == RNH_RECEIVE || nh->rnh_type == RNH_BCAST ||
	    nh->rnh_type == RNH_MCAST);
}

// An address that several units of a table share is accepted only on a
// unit that owns it: the next hop to use, or null.
rnh *
sibling_check(rnh *nh, const mbuf *m)
{
	auto *r = static_cast<rt *>(nh->rnh_link);
	uint32_t rcv = m->M_dat.mh.hdr.rcv_ifl_index;
	if (r == nullptr || r->rt_ifindex == 0 || r->rt_ifindex == rcv)
		return nh;
	for (rt *s = r->rt_next; s != nullptr; s = s->rt_next)
		if (s->rt_ifindex == rcv && is_own_address_type(s->rt_nh))
			return s->rt_nh;
	return nullptr;
}

iff *
ipv6_family(uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], iflidx))
			   : nullptr;
}

bool
passes_multicast(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && !(l->ifl_flags & IFF_NOMULTICAST) &&
	    !(l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

constexpr int IN6_MCAST_PULLUP = 48;

} // namespace

int
in6_recv_output(rnh *nh, mbuf *m, int flags)
{
	if (flags != 1)
		return release(m, EADDRNOTAVAIL);
	rnh *own = sibling_check(nh, m);
	if (own == nullptr)
		return not_ours(m);
	return ip6_input(own, m, 1);
}

int
in6_mcast_output(rnh *nh, mbuf *m, int flags)
{
	if (flags & 1) {
		rnh *own = sibling_check(nh, m);
		if (own == nullptr)
			return not_ours(m);
		m->flags |= M_LINK_BMCAST;
		return ip6_input(own, m, 1);
	}
	uint32_t w = m_pkthdr(m).lookup_ifl_index;
	iff *f = nh->rnh_iff;
	if (f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    f->iff_ifl->ifl_ifd->ifd_index != 0) {
		if (w != 0 && w != f->iff_ifl->ifl_index)
			return release(m, EHOSTUNREACH);
	} else {
		auto *r = static_cast<rt *>(nh->rnh_link);
		if (r != nullptr && r->rt_ifindex != 0) {
			if (w != 0 && w != r->rt_ifindex)
				return release(m, EHOSTUNREACH);
			f = ipv6_family(r->rt_ifindex);
		} else if (w != 0) {
			f = ipv6_family(w);
		} else {
			rtb *t = lr_get_default_rtb(0, AF_INET6_RT);
			f = t != nullptr ? iff_find(iflocal_find(t->rtb_index), AF_INET6_RT) : nullptr;
		}
	}
	if (f == nullptr)
		return release(m, EDESTADDRREQ);
	if (f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
		return release(m, EHOSTUNREACH);
	int need = m_pkthdr(m).len < IN6_MCAST_PULLUP ? m_pkthdr(m).len : IN6_MCAST_PULLUP;
	if (m->len < need && (m = m_pullup(m, need)) == nullptr)
		return ENOBUFS;
	return f->iff_proc->moutput(f, m, nh);
}

int
in6_mdiscard_output(rnh *nh, mbuf *m, int flags)
{
	// Received for a group no unit of ours joined.
	if (flags & 1)
		return not_ours(m);
	// The router's own multicast leaves only through a unit the sender
	// named.
	iff *f = ipv6_family(m_pkthdr(m).lookup_ifl_index);
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr ||
	    !passes_multicast(f))
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
in6_reject_output(rnh *nh, mbuf *m, int flags)
{
	// No error for the router's own packets or for link multicasts.
	if (!(flags & 1) || (m->flags & M_LINK_BMCAST) || m->len < IP6_HDRLEN)
		return release(m, EHOSTUNREACH);
	if (ip6_view(mtod<const uint8_t *>(m)).hlim() <= 1)
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
	else
		icmp6_error(m, ICMP6_DST_UNREACH, nh->rnh_type == RNH_PROHIBIT ?
		    ICMP6_DST_UNREACH_ADMIN : ICMP6_DST_UNREACH_ADDR, 0);
	return EHOSTUNREACH;
}

} // namespace kernel
