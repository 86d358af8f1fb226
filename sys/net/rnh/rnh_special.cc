// The outputs of the special next hops every family shares.

#include "net/rnh/rnh_special.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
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

// A received packet for an address or group the arrival unit does not
// hold.
int
not_ours(const rnh_special_family *fam, mbuf *m)
{
	if (fam->not_member != nullptr)
		fam->not_member();
	return release(m, EHOSTUNREACH);
}

iff *
unit_family(const rnh_special_family *fam, uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[fam->af], iflidx))
			   : nullptr;
}

int
deliver(const rnh_special_family *fam, rnh *nh, mbuf *m, bool mark)
{
	rnh *own = sibling_check(nh, m);
	if (own == nullptr)
		return not_ours(fam, m);
	if (mark)
		m->flags |= fam->link_flag;
	return fam->input(own, m, 1);
}

bool
passes_multicast(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && !(l->ifl_flags & IFF_NOMULTICAST) &&
	    !(l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

// The family a sent broadcast or multicast leaves through: the next
// hop's own on a real device, else the unit its route or the sender
// names, else the local family of the default table. Null with *error
// set when none may carry it.
iff *
sending_family(const rnh_special_family *fam, rnh *nh, const mbuf *m, int *error)
{
	*error = EHOSTUNREACH;
	uint32_t w = m->M_dat.mh.hdr.lookup_ifl_index;
	iff *f = nh->rnh_iff;
	if (f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    f->iff_ifl->ifl_ifd->ifd_index != 0)
		return w != 0 && w != f->iff_ifl->ifl_index ? nullptr : f;
	auto *r = static_cast<rt *>(nh->rnh_link);
	if (r != nullptr && r->rt_ifindex != 0) {
		if (w != 0 && w != r->rt_ifindex)
			return nullptr;
		f = unit_family(fam, r->rt_ifindex);
	} else if (w != 0) {
		f = unit_family(fam, w);
	} else {
		rtb *t = lr_get_default_rtb(0, fam->af);
		f = t != nullptr ? iff_find(iflocal_find(t->rtb_index), fam->af) : nullptr;
	}
	if (f == nullptr)
		*error = EDESTADDRREQ;
	return f;
}

} // namespace

int
rnh_special_recv(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags)
{
	if (fam->recv_exact ? flags != 1 : !(flags & 1))
		return release(m, EADDRNOTAVAIL);
	return deliver(fam, nh, m, fam->recv_marks_link);
}

int
rnh_special_bmcast(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags)
{
	if (flags & 1)
		return deliver(fam, nh, m, true);
	int error = 0;
	iff *f = sending_family(fam, nh, m, &error);
	if (f == nullptr)
		return release(m, error);
	if (f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
		return release(m, EHOSTUNREACH);
	int need = m_pkthdr(m).len < fam->mcast_pullup ? m_pkthdr(m).len : fam->mcast_pullup;
	if (m->len < need && (m = m_pullup(m, need)) == nullptr)
		return ENOBUFS;
	return f->iff_proc->moutput(f, m, nh);
}

int
rnh_special_mdiscard(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags)
{
	// Received for a group no unit of ours joined.
	if (flags & 1)
		return not_ours(fam, m);
	// The router's own multicast leaves only through a unit the sender
	// named.
	iff *f = unit_family(fam, m_pkthdr(m).lookup_ifl_index);
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr ||
	    !passes_multicast(f))
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
rnh_special_reject(const rnh_special_family *fam, rnh *nh, mbuf *m, int flags)
{
	// No error for the router's own packets or for link broadcasts.
	if (!(flags & 1) || (m->flags & fam->link_flag) || m->len < fam->hdrlen)
		return release(m, EHOSTUNREACH);
	if (mtod<const uint8_t *>(m)[fam->hoplimit_off] <= 1)
		fam->refuse(m, rnh_refusal::EXPIRED);
	else
		fam->refuse(m, nh->rnh_type == RNH_PROHIBIT ? rnh_refusal::PROHIBITED :
							      rnh_refusal::UNREACHABLE);
	return EHOSTUNREACH;
}

} // namespace kernel
