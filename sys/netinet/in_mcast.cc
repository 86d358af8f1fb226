// Joins and leaves of multicast groups on logical interfaces: the group
// next hop with its /32 route, the group entries in its member tree and
// the interface multicast records, the output routine of group next hops
// and the family's all-groups mode. Every step of a join that fails is
// undone before it returns.

#include "netinet/in_mcast.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/igmp/igmp_var.h"
#include "netinet/in_iff.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_INGRENTRY, "ingrentry", "IPv4 multicast group entries");
MALLOC_DEFINE(M_INIFMULTI, "inifmulti", "IPv4 interface multicast records");

const uint8_t classd_prefix[4] = {224, 0, 0, 0};

namespace {

constexpr uint8_t allhosts[4] = {224, 0, 0, 1};

int
release(mbuf *m, int error)
{
	m_freem(m);
	return error;
}

iff *
ipv4_family(uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], iflidx))
			   : nullptr;
}

void
drop_delegate(in_mgroup_rnh *g)
{
	rnh *d = g->img_delegate;
	g->img_delegate = nullptr;
	rnh_unref(d);
}

bool
mif_rtb(uint32_t iflidx, uint16_t *rtbindex)
{
	inifmulti *m = in_mif_find(iflidx);
	if (m == nullptr)
		return false;
	*rtbindex = m->inm_rtbindex;
	return true;
}

} // namespace

void
in_mcast_init()
{
	in_mif_rtb = mif_rtb;
}

inifmulti *
in_mif_find(uint32_t iflidx)
{
	return in_mtable != nullptr ? static_cast<inifmulti *>(itable32_lookup(in_mtable, iflidx))
				    : nullptr;
}

rt *
in_mgroup_route(rtb *t, const uint8_t *g)
{
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	return t->rtb_ops->rn_find(t, 32, g, RT_MGROUP, 0, IN_MGROUP_RTD_KIND, 0);
}

ingrentry *
in_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx)
{
	rt *r = in_mgroup_route(t, g);
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_MGROUP)
		return nullptr;
	return ingr_lookup(in_mgroup_of(r->rt_nh)->img_tree, iflidx);
}

bool
in_iff_mcast_usable(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr && !(f->iff_ifl->ifl_flags & IFF_NOMULTICAST) &&
	    (f->iff_ifl->ifl_ifd == nullptr || !(f->iff_ifl->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

in_mgroup_rnh *
in_mgroup_alloc(rtb *t, iff *local, const uint8_t *g, uint32_t index)
{
	bool priv = local->iff_ifl != nullptr && (local->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(sizeof(in_mgroup_rnh), index, priv);
	if (nh == nullptr)
		return nullptr;
	in_mgroup_rnh *n = in_mgroup_of(nh);
	nh->rnh_output = in_mgroup_output;
	nh->rnh_freefn = in_mgroup_free;
	nh->rnh_iff = local;
	nh->rnh_type = RNH_MGROUP;
	nh->rnh_table = t->rtb_index;
	nh->rnh_flags = 0;
	nh->rnh_kflags |= RNHKF_TABLE_REF;
	n->img_rtd.rtd_change = in_mgroup_change;
	n->img_rtd.rtd_kind = IN_MGROUP_RTD_KIND;
	n->img_sin[0] = 16;
	n->img_sin[1] = AF_INET_RT;
	memcpy(&n->img_sin[4], g, 4);
	memcpy(&nh->rnh_afword0, g, 4);
	nh->rnh_addr = n->img_sin;
	t->rtb_refs++;
	rnh_attach(nh);
	return n;
}

rt *
in_mgroup_route_add(rtb *t, in_mgroup_rnh *n)
{
	rt *r = rt_add(t, 32, in_mgroup_addr(n), 0, RT_MGROUP, 0, 0, &n->base,
	    reinterpret_cast<rtdata *>(&n->img_rtd));
	if (r == nullptr)
		return nullptr;
	n->img_rtd.rtd_route = r;
	n->base.rnh_link = r;
	return r;
}

void
in_mgroup_unlink(in_mgroup_rnh *n)
{
	// The group goes whole: no member is left for the release to keep.
	n->img_members = 0;
	n->img_tree = nullptr;
	if (rt *r = static_cast<rt *>(n->base.rnh_link)) {
		in_mgrreport(3, AF_INET_RT, r);
		rtb *t = rt_table_find(AF_INET_RT, r->rt_tableid);
		if (t != nullptr) {
			if (r->rt_type == RT_MGROUP)
				(void)rt_clone_change(t, r, nullptr);
			rt_delete(t, r);
		}
	}
	drop_delegate(n);
	rnh_detach(&n->base);
}

int
in_addgroup(const uint8_t *g, uint32_t iflidx, ingrentry **out)
{
	*out = nullptr;
	if (!in_classd(g))
		return EADDRNOTAVAIL;
	if (memcmp(g, allhosts, 4) == 0)
		return EADDRINUSE;
	iff *f = ipv4_family(iflidx);
	if (f == nullptr)
		return EDESTADDRREQ;
	rtb *t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
	iff *local = t != nullptr ? iff_find(iflocal_find(t->rtb_index), AF_INET_RT) : nullptr;
	if (local == nullptr)
		return ENOENT;

	rt *r = in_mgroup_route(t, g);
	in_mgroup_rnh *n = r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP
	    ? in_mgroup_of(r->rt_nh) : nullptr;
	if (n != nullptr)
		if (ingrentry *e = ingr_lookup(n->img_tree, iflidx)) {
			e->ige_refcnt++;
			*out = e;
			return 0;
		}
	inifmulti *m = in_mif_find(iflidx);
	bool new_n = false, new_m = false, registered = false;
	rt *new_r = nullptr;
	ingrentry *e = nullptr;
	int error = ENOBUFS;
	if (n == nullptr) {
		n = in_mgroup_alloc(t, local, g, 0);
		if (n == nullptr)
			return ENOBUFS;
		new_n = true;
	}
	if (m == nullptr) {
		m = static_cast<inifmulti *>(malloc(sizeof(*m), M_INIFMULTI, M_NOWAIT | M_ZERO));
		if (m == nullptr)
			goto undo;
		m->inm_ifl = iflidx;
		m->inm_rtbindex = f->iff_rtbindex;
		new_m = true;
	}
	e = static_cast<ingrentry *>(malloc(sizeof(*e), M_INGRENTRY, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		goto undo;
	e->ige_ifl = iflidx;
	e->ige_refcnt = 1;
	e->ige_group = n;
	if (new_m) {
		if (itable32_reference_dep(iftable_refs, iflidx) != 0)
			goto undo;
		if (itable32_insert(in_mtable, m, iflidx) != 0) {
			(void)itable32_dereference_dep(iftable_refs, iflidx);
			goto undo;
		}
		igmp_mif_add_inactive(m);
		registered = true;
	}
	if (r == nullptr) {
		new_r = in_mgroup_route_add(t, n);
		if (new_r == nullptr)
			goto undo;
		r = new_r;
	}
	if (f->iff_proc != nullptr && f->iff_proc->mfilter != nullptr) {
		error = f->iff_proc->mfilter(f, 1, 32, g);
		if (error != 0)
			goto undo;
	}
	if (!ingr_insert(&n->img_tree, e))
		panic("in_addgroup: entry present");
	n->img_members++;
	*out = e;
	igmp_joingroup(m, e);
	if (new_r != nullptr)
		in_mgrreport(1, AF_INET_RT, new_r);
	return 0;

undo:
	if (new_r != nullptr) {
		rt_delete(t, new_r);
		n->base.rnh_link = nullptr;
		n->img_rtd.rtd_route = nullptr;
		drop_delegate(n);
	}
	if (e != nullptr)
		free(e, M_INGRENTRY);
	if (registered) {
		igmp_mif_unlink(m);
		itable32_remove(in_mtable, iflidx);
		(void)itable32_dereference_dep(iftable_refs, iflidx);
	}
	if (new_m)
		free(m, M_INIFMULTI);
	if (new_n)
		rnh_free(&n->base);
	return error != 0 ? error : ENOBUFS;
}

void
in_remgroup(ingrentry *e)
{
	if (e->ige_refcnt >= 2) {
		e->ige_refcnt--;
		return;
	}
	uint32_t iflidx = e->ige_ifl;
	inifmulti *m = in_mif_find(iflidx);
	if (m == nullptr)
		panic("in_remgroup no mif");
	in_mgroup_rnh *n = e->ige_group;
	igmp_leavegroup(m, e);
	iff *f = ipv4_family(iflidx);
	if (f != nullptr && f->iff_proc != nullptr && f->iff_proc->mfilter != nullptr)
		(void)f->iff_proc->mfilter(f, 3, 32, in_mgroup_addr(n));
	if (n->img_members > 1) {
		n->img_members--;
		ingr_remove(&n->img_tree, e);
	} else {
		in_mgroup_unlink(n);
	}
	free(e, M_INGRENTRY);
	if (m->inm_timers == nullptr && m->inm_idles == nullptr) {
		igmp_mif_unlink(m);
		itable32_remove(in_mtable, iflidx);
		(void)itable32_dereference_dep(iftable_refs, iflidx);
		free(m, M_INIFMULTI);
	}
}

int
in_mgroup_output(rnh *nh, mbuf *m, int flags)
{
	in_mgroup_rnh *n = in_mgroup_of(nh);
	if (rnh *d = n->img_delegate)
		return d->rnh_output(d, m, flags);
	if (flags & 1) {
		if (ingr_lookup(n->img_tree, m_pkthdr(m).rcv_ifl_index) == nullptr)
			return release(m, EHOSTUNREACH);
		m->flags |= M_LINK_BMCAST;
		return ip_input(nh, m, flags);
	}
	iff *f = ipv4_family(m_pkthdr(m).lookup_ifl_index);
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr ||
	    !in_iff_mcast_usable(f))
		return release(m, EHOSTUNREACH);
	return f->iff_proc->moutput(f, m, nh);
}

int
in_mgroup_change(rtb *, int, rt *r, rnh *x)
{
	in_mgroup_rnh *n = in_mgroup_of(r->rt_nh);
	if (x == n->img_delegate)
		return 1;
	drop_delegate(n);
	if (x != nullptr && x->rnh_type != RNH_MDISCARD) {
		rnh_ref(x);
		n->img_delegate = x;
	}
	rnh_change(&n->base);
	return 1;
}

void
in_mgroup_free(rnh *nh)
{
	in_mgroup_rnh *n = in_mgroup_of(nh);
	if (n->img_members != 0)
		return;
	drop_delegate(n);
	rnh_free(nh);
}

bool
in_dud_mgroup(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_MGROUP)
		return false;
	rnh *d = in_mgroup_of(nh)->img_delegate;
	return d != nullptr && d->rnh_type == RNH_RESOLVE;
}

int
ip_ifmulticast(rtb *, iff *f, int op)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	ifl *l = f->iff_ifl;
	auto mfilter = f->iff_proc != nullptr ? f->iff_proc->mfilter : nullptr;
	if (op == 3) {
		// A delete nobody added is refused, not a panic: the request
		// comes from outside.
		if (l->ifl_allgroups_refs == 0) {
			kern_log(LOG_ERR, "ip_ifmulticast no references\n");
			return ENOENT;
		}
		if (l->ifl_allgroups_refs > 1 || mfilter == nullptr) {
			l->ifl_allgroups_refs--;
			return 0;
		}
	} else if (l->ifl_allgroups_refs != 0 || mfilter == nullptr) {
		if (l->ifl_allgroups_refs == 0xffff)
			return ENOBUFS;
		l->ifl_allgroups_refs++;
		return 0;
	}
	const uint8_t all[1] = {0xe0};
	if (int error = mfilter(f, op, 4, all); error != 0)
		return error;
	l->ifl_allgroups_refs = op == 3 ? 0 : 1;
	igmp_ifchange(f);
	return 0;
}

} // namespace kernel
