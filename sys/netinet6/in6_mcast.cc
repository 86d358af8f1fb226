// Joins and leaves of IPv6 multicast groups on logical interfaces: the
// group next hop with its /128 route, the memberships in its member tree
// and the interface multicast records, and the output routine of group
// next hops. Every step of a join that fails is undone before it returns.

#include "netinet6/in6_mcast.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_iff.h"
#include "netinet/in_mcast_tree.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/mld6_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IN6GRENTRY, "in6grentry", "IPv6 multicast memberships");
MALLOC_DEFINE(M_IN6IFMULTI, "in6ifmulti", "IPv6 interface multicast records");

namespace {

int
release(mbuf *m, int error)
{
	m_freem(m);
	return error;
}

iff *
ipv6_family(uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], iflidx))
			   : nullptr;
}

void
drop_delegate(in6_mgroup_rnh *g)
{
	rnh *d = g->i6g_delegate;
	g->i6g_delegate = nullptr;
	rnh_unref(d);
}

bool
mif_rtb(uint32_t iflidx, uint16_t *rtbindex)
{
	in6ifmulti *m = in6_mif_find(iflidx);
	if (m == nullptr)
		return false;
	*rtbindex = m->i6m_rtbindex;
	return true;
}

bool
mcast_usable(const iff *f)
{
	return f->iff_ifl != nullptr && !(f->iff_ifl->ifl_flags & IFF_NOMULTICAST) &&
	    (f->iff_ifl->ifl_ifd == nullptr || !(f->iff_ifl->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

} // namespace

void
in6_mcast_init()
{
	in6_mif_rtb = mif_rtb;
}

in6grentry *
in6gr_lookup(in6grentry *root, uint32_t key)
{
	return mcast_tree::lookup(root, key);
}

in6ifmulti *
in6_mif_find(uint32_t iflidx)
{
	return in6_mtable != nullptr
	    ? static_cast<in6ifmulti *>(itable32_lookup(in6_mtable, iflidx)) : nullptr;
}

rt *
in6_mgroup_route(rtb *t, const uint8_t *g)
{
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	return t->rtb_ops->rn_find(t, 128, g, RT6_MGROUP, 0, IN6_MGROUP_RTD_KIND, 0);
}

in6grentry *
in6_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx)
{
	rt *r = in6_mgroup_route(t, g);
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_MGROUP)
		return nullptr;
	return in6gr_lookup(in6_mgroup_of(r->rt_nh)->i6g_tree, iflidx);
}

in6_mgroup_rnh *
in6_mgroup_alloc(rtb *t, iff *local, const uint8_t *g, uint32_t index)
{
	bool priv = local->iff_ifl != nullptr && (local->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(sizeof(in6_mgroup_rnh), index, priv);
	if (nh == nullptr)
		return nullptr;
	in6_mgroup_rnh *n = in6_mgroup_of(nh);
	nh->rnh_output = in6_mgroup_output;
	nh->rnh_freefn = in6_mgroup_free;
	nh->rnh_iff = local;
	nh->rnh_type = RNH_MGROUP;
	nh->rnh_table = t->rtb_index;
	nh->rnh_flags = 0;
	nh->rnh_kflags |= RNHKF_TABLE_REF;
	n->i6g_rtd.rtd_change = in6_mgroup_change;
	n->i6g_rtd.rtd_kind = IN6_MGROUP_RTD_KIND;
	n->i6g_sin6[0] = 28;
	n->i6g_sin6[1] = AF_INET6_RT;
	memcpy(&n->i6g_sin6[8], g, 16);
	nh->rnh_addr = n->i6g_sin6;
	t->rtb_refs++;
	rnh_attach(nh);
	return n;
}

rt *
in6_mgroup_route_add(rtb *t, in6_mgroup_rnh *n)
{
	rt *r = rt_add(t, 128, in6_mgroup_addr(n), 0, RT6_MGROUP, 0, 0, &n->base,
	    reinterpret_cast<rtdata *>(&n->i6g_rtd));
	if (r == nullptr)
		return nullptr;
	n->i6g_rtd.rtd_route = r;
	n->base.rnh_link = r;
	return r;
}

void
in6_mgroup_unlink(in6_mgroup_rnh *n)
{
	// The group goes whole: no member is left for the release to keep.
	n->i6g_members = 0;
	n->i6g_tree = nullptr;
	if (rt *r = static_cast<rt *>(n->base.rnh_link)) {
		in_mgrreport(3, AF_INET6_RT, r);
		rtb *t = rt_table_find(AF_INET6_RT, r->rt_tableid);
		if (t != nullptr) {
			if (r->rt_type == RT6_MGROUP)
				(void)rt_clone_change(t, r, nullptr);
			rt_delete(t, r);
		}
	}
	drop_delegate(n);
	rnh_detach(&n->base);
}

int
in6_addgroup(const uint8_t *g, uint32_t iflidx, in6grentry **out)
{
	*out = nullptr;
	if (!in6_is_multicast(g))
		return EADDRNOTAVAIL;
	iff *f = ipv6_family(iflidx);
	if (f == nullptr)
		return EDESTADDRREQ;
	rtb *t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	if (t == nullptr)
		return ENOENT;
	iff *local = iff_find(iflocal_find(t->rtb_index), AF_INET6_RT);
	if (local == nullptr)
		return ENOENT;

	rt *r = in6_mgroup_route(t, g);
	in6_mgroup_rnh *n = r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP
	    ? in6_mgroup_of(r->rt_nh) : nullptr;
	if (n != nullptr)
		if (in6grentry *e = in6gr_lookup(n->i6g_tree, iflidx)) {
			if (e->ige_refcnt == 0xffff)
				return ENOBUFS;
			e->ige_refcnt++;
			*out = e;
			return 0;
		}
	in6ifmulti *m = in6_mif_find(iflidx);
	bool new_n = false, new_m = false, registered = false;
	rt *new_r = nullptr;
	in6grentry *e = nullptr;
	int error = ENOBUFS;
	if (n == nullptr) {
		// A member's group takes a new index, in the range of the
		// member's unit.
		n = in6_mgroup_alloc(t, f, g, 0);
		if (n == nullptr)
			return ENOBUFS;
		n->base.rnh_iff = local;
		new_n = true;
	}
	if (m == nullptr) {
		m = static_cast<in6ifmulti *>(malloc(sizeof(*m), M_IN6IFMULTI, M_NOWAIT | M_ZERO));
		if (m == nullptr)
			goto undo;
		m->i6m_ifl = iflidx;
		m->i6m_rtbindex = f->iff_rtbindex;
		new_m = true;
	}
	e = static_cast<in6grentry *>(malloc(sizeof(*e), M_IN6GRENTRY, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		goto undo;
	e->ige_ifl = iflidx;
	e->ige_refcnt = 1;
	e->ige_group = n;
	if (new_m) {
		if (itable32_reference_dep(iftable_refs, iflidx) != 0)
			goto undo;
		if (itable32_insert(in6_mtable, m, iflidx) != 0) {
			(void)itable32_dereference_dep(iftable_refs, iflidx);
			goto undo;
		}
		mld6_mif_add_inactive(m);
		registered = true;
	}
	if (r == nullptr) {
		new_r = in6_mgroup_route_add(t, n);
		if (new_r == nullptr)
			goto undo;
		r = new_r;
	}
	if (f->iff_proc != nullptr && f->iff_proc->mfilter != nullptr) {
		error = f->iff_proc->mfilter(f, 1, 128, g);
		if (error != 0)
			goto undo;
	}
	if (!mcast_tree::insert(&n->i6g_tree, e))
		panic("in6_addgroup: membership present");
	n->i6g_members++;
	*out = e;
	mld6_start_listening(m, e);
	if (new_r != nullptr)
		in_mgrreport(1, AF_INET6_RT, new_r);
	return 0;

undo:
	if (new_r != nullptr) {
		rt_delete(t, new_r);
		n->base.rnh_link = nullptr;
		n->i6g_rtd.rtd_route = nullptr;
		drop_delegate(n);
	}
	if (e != nullptr)
		free(e, M_IN6GRENTRY);
	if (registered) {
		mld6_mif_unlink(m);
		itable32_remove(in6_mtable, iflidx);
		(void)itable32_dereference_dep(iftable_refs, iflidx);
	}
	if (new_m)
		free(m, M_IN6IFMULTI);
	if (new_n)
		rnh_free(&n->base);
	return error != 0 ? error : ENOBUFS;
}

void
in6_remgroup(in6grentry *e)
{
	if (e->ige_refcnt >= 2) {
		e->ige_refcnt--;
		return;
	}
	uint32_t iflidx = e->ige_ifl;
	in6ifmulti *m = in6_mif_find(iflidx);
	if (m == nullptr)
		panic("in6_remgroup no m6if");
	in6_mgroup_rnh *n = e->ige_group;
	mld6_stop_listening(m, e);
	iff *f = ipv6_family(iflidx);
	if (f != nullptr && f->iff_proc != nullptr && f->iff_proc->mfilter != nullptr)
		(void)f->iff_proc->mfilter(f, 3, 128, in6_mgroup_addr(n));
	if (n->i6g_members > 1) {
		n->i6g_members--;
		mcast_tree::remove(&n->i6g_tree, e, "in6_remgroup no entry");
	} else {
		in6_mgroup_unlink(n);
	}
	free(e, M_IN6GRENTRY);
	if (m->i6m_timers == nullptr && m->i6m_idles == nullptr) {
		mld6_mif_unlink(m);
		itable32_remove(in6_mtable, iflidx);
		(void)itable32_dereference_dep(iftable_refs, iflidx);
		free(m, M_IN6IFMULTI);
	}
}

int
in6_mgroup_output(rnh *nh, mbuf *m, int flags)
{
	in6_mgroup_rnh *n = in6_mgroup_of(nh);
	if (rnh *d = n->i6g_delegate)
		return d->rnh_output(d, m, flags);
	if (flags & 1) {
		if (in6gr_lookup(n->i6g_tree, m_pkthdr(m).rcv_ifl_index) == nullptr) {
			ip6stat.ip6s_notmember++;
			return release(m, EHOSTUNREACH);
		}
		m->flags |= M_MCAST6;
		return ip6_input(nh, m, flags);
	}
	iff *f = ipv6_family(m_pkthdr(m).lookup_ifl_index);
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr ||
	    !mcast_usable(f))
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
in6_mgroup_change(rtb *, int, rt *r, rnh *x)
{
	in6_mgroup_rnh *n = in6_mgroup_of(r->rt_nh);
	if (x == n->i6g_delegate)
		return 1;
	drop_delegate(n);
	if (x != nullptr && x->rnh_type != RNH_MDISCARD) {
		rnh_ref(x);
		n->i6g_delegate = x;
	}
	rnh_change(&n->base);
	return 1;
}

void
in6_mgroup_free(rnh *nh)
{
	in6_mgroup_rnh *n = in6_mgroup_of(nh);
	if (n->i6g_members != 0)
		return;
	drop_delegate(n);
	rnh_free(nh);
}

bool
in6_dud_mgroup(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_MGROUP)
		return false;
	rnh *d = in6_mgroup_of(nh)->i6g_delegate;
	return d != nullptr && d->rnh_type == RNH_RESOLVE;
}

} // namespace kernel
