// Output routines of the IPv4 next hops that end inside the router or
// refuse a packet, and the clone removal of a table delete. They keep no
// state and take no lock; each consumes its packet.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_special.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/systm.h"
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

bool
is_own_address_type(const rnh *nh)
{
	return nh != nullptr && (nh->rnh_type == RNH_RECEIVE || nh->rnh_type == RNH_BCAST ||
	    nh->rnh_type == RNH_MCAST);
}

// A broadcast or network address that several units of a table share is
// accepted only on a unit that owns it: the next hop to use, or null.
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
ipv4_family(uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], iflidx))
			   : nullptr;
}

int
deliver_received(rnh *nh, mbuf *m)
{
	rnh *own = sibling_check(nh, m);
	if (own == nullptr)
		return release(m, EHOSTUNREACH);
	m->flags |= M_LINK_BMCAST;
	return ip_input(own, m, 1);
}

} // namespace

int
in_recv_output(rnh *nh, mbuf *m, int flags)
{
	if (!(flags & 1))
		return release(m, EADDRNOTAVAIL);
	return deliver_received(nh, m);
}

int
in_bmcast_output(rnh *nh, mbuf *m, int flags)
{
	if (flags & 1)
		return deliver_received(nh, m);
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
			f = ipv4_family(r->rt_ifindex);
		} else if (w != 0) {
			f = ipv4_family(w);
		} else {
			rtb *t = lr_get_default_rtb(0, AF_INET_RT);
			f = t != nullptr ? iff_find(iflocal_find(t->rtb_index), AF_INET_RT) : nullptr;
		}
	}
	if (f == nullptr)
		return release(m, EDESTADDRREQ);
	if (f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
in_mdiscard_output(rnh *nh, mbuf *m, int flags)
{
	if (flags & 1)
		return release(m, EHOSTUNREACH);
	// The router's own multicast leaves only through a unit the sender
	// named.
	iff *f = ipv4_family(m_pkthdr(m).lookup_ifl_index);
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr ||
	    f->iff_ifl == nullptr || (f->iff_ifl->ifl_flags & IFF_NOMULTICAST) ||
	    (f->iff_ifl->ifl_ifd != nullptr &&
		(f->iff_ifl->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST)))
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
in_reject_output(rnh *nh, mbuf *m, int flags)
{
	// No error for the router's own packets or for link broadcasts.
	if (!(flags & 1) || (m->flags & M_LINK_BMCAST) || m->len < 20)
		return release(m, EHOSTUNREACH);
	uint8_t ttl = mtod<const uint8_t *>(m)[8];
	if (ttl <= 1)
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, 0);
	else
		icmp_error(m, ICMP_UNREACH,
		    nh->rnh_type == RNH_PROHIBIT ? ICMP_UNREACH_FILTER : ICMP_UNREACH_HOST, 0, 0);
	return EHOSTUNREACH;
}

int
in_remove_clone(void *table, rt *r)
{
	auto *t = static_cast<rtb *>(table);
	if (r->rt_type <= 12)
		return 0;
	if (r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP) {
		if (in_is_state_replica() && r->rt_nh->rnh_refcnt == 0)
			rnh_free(r->rt_nh);
		return 0;
	}
	if (rt_clone_change(t, r, nullptr) != ENOENT)
		rt_delete(t, r);
	return 0;
}

} // namespace kernel
