// Joins and leaves of multicast groups on logical interfaces, for every
// family: the group next hop with its host route, the group entries in its
// member tree and the interface multicast records, and the group next
// hop's routines. Every step of a join that fails is undone before it
// returns.

#include "net/mcast/mcast_group.h"

#include "net/if_var.h"
#include "net/mcast/mcast_tree.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A group route is a host route, so its prefix covers the whole address: 4 bytes give 32, 16 bytes
// give 128.
uint16_t
host_plen(const mcast_family *fam)
{
	return uint16_t(fam->addr.len * 8);
}

iff *
family_of(const mcast_family *fam, uint32_t iflidx)
{
	return iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[fam->addr.af], iflidx))
			   : nullptr;
}

// The pointer is cleared before the reference is given up, because packet paths read it without
// locks and must not pick up a next hop that is being released.
void
drop_delegate(mcast_group *g)
{
	rnh *d = g->mg_delegate;
	g->mg_delegate = nullptr;
	rnh_unref(d);
}

// The type test has to come before the cast, as a route may lead to a next hop that is not an
// mcast_group.
mcast_group *
group_of_route(rt *r)
{
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP
	    ? mcast_group_of(r->rt_nh) : nullptr;
}

// Undoes the registration made in mcast_join: listener lists, index table, then the dependency on
// the interface index. Freeing the record is left to the caller.
void
mif_drop(const mcast_family *fam, void *m, uint32_t iflidx)
{
	fam->fn.listener->mif_unlink(m);
	itable32_remove(*fam->store.mtable, iflidx);
	(void)itable32_dereference_dep(iftable_refs, iflidx);
}

auto
mfilter_of(iff *f)
{
	return f != nullptr && f->iff_proc != nullptr ? f->iff_proc->mfilter : nullptr;
}

} // namespace

bool
mcast_is_group(const mcast_family *fam, const uint8_t *g)
{
	// With a prefix length of 4, 0xff00 >> 4 is 0xff0, cut to the mask 0xf0; a first byte of 0xe5
	// then matches the prefix byte 0xe0. One byte is compared, which is why the length may be 8 at
	// most.
	uint8_t mask = uint8_t(0xff00u >> fam->space.plen);
	return (g[0] & mask) == fam->space.prefix[0];
}

void *
mcast_mif_find(const mcast_family *fam, uint32_t iflidx)
{
	return *fam->store.mtable != nullptr ? itable32_lookup(*fam->store.mtable, iflidx) : nullptr;
}

bool
mcast_mif_rtb(const mcast_family *fam, uint32_t iflidx, uint16_t *rtbindex)
{
	auto *m = static_cast<mcast_mif *>(mcast_mif_find(fam, iflidx));
	if (m == nullptr)
		return false;
	*rtbindex = m->mif_rtbindex;
	return true;
}

rt *
mcast_group_route(const mcast_family *fam, rtb *t, const uint8_t *g)
{
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	return t->rtb_ops->rn_find(t, host_plen(fam), g, RT_MGROUP, 0, MGROUP_RTD_KIND, 0);
}

mcast_entry *
mcast_group_entry(const mcast_family *fam, rtb *t, const uint8_t *g, uint32_t iflidx)
{
	mcast_group *n = group_of_route(mcast_group_route(fam, t, g));
	return n != nullptr ? mcast_tree::lookup(n->mg_tree, iflidx) : nullptr;
}

bool
mcast_iff_usable(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr && !(f->iff_ifl->ifl_flags & IFF_NOMULTICAST) &&
	    (f->iff_ifl->ifl_ifd == nullptr || !(f->iff_ifl->ifl_ifd->ifd_ifflags & IFF_NOMULTICAST));
}

// local becomes the next hop's interface family, while priv only decides whether the index comes
// from the private range. The group has no route and no members yet; mcast_group_route_add and the
// join supply them.
mcast_group *
mcast_group_alloc(const mcast_family *fam, rtb *t, iff *local, iff *priv, const uint8_t *g,
    uint32_t index)
{
	bool p = priv->iff_ifl != nullptr && (priv->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(mcast_group_size(fam), index, p);
	if (nh == nullptr)
		return nullptr;
	mcast_group *n = mcast_group_of(nh);
	nh->rnh_output = fam->fn.output;
	nh->rnh_freefn = mcast_group_free;
	nh->rnh_iff = local;
	nh->rnh_type = RNH_MGROUP;
	nh->rnh_table = t->rtb_index;
	nh->rnh_flags = 0;
	// Marks that the next hop holds the table reference counted below.
	nh->rnh_kflags |= RNHKF_TABLE_REF;
	n->mg_rtd.rtd_change = mcast_group_change;
	n->mg_rtd.rtd_kind = MGROUP_RTD_KIND;
	uint8_t *sa = mcast_group_sa(n);
	sa[0] = fam->addr.sa_len;
	sa[1] = fam->addr.af;
	// The socket address lies directly behind the mcast_group, in the sa_len extra bytes that
	// mcast_group_size adds.
	memcpy(sa + fam->addr.sa_off, g, fam->addr.len);
	if (fam->addr.in_afword0)
		memcpy(&nh->rnh_afword0, g, sizeof(nh->rnh_afword0));
	nh->rnh_addr = sa;
	t->rtb_refs++;
	rnh_attach(nh);
	return n;
}

// The embedded mg_rtd is handed over as the route's rtdata, which works because the two layouts
// match. On failure the group's links to the route remain unset.
rt *
mcast_group_route_add(const mcast_family *fam, rtb *t, mcast_group *n)
{
	rt *r = rt_add(t, host_plen(fam), mcast_group_addr(fam, n), 0, RT_MGROUP, 0, 0, &n->base,
	    reinterpret_cast<rtdata *>(&n->mg_rtd));
	if (r == nullptr)
		return nullptr;
	n->mg_rtd.rtd_route = r;
	n->base.rnh_link = r;
	return r;
}

// Takes the route, the delegate and the next hop itself down. The member entries are not freed
// here; mcast_leave frees its own after this returns.
void
mcast_group_unlink(const mcast_family *fam, mcast_group *n)
{
	// The group goes whole: no member is left for the release to keep.
	n->mg_members = 0;
	n->mg_tree = nullptr;
	if (rt *r = static_cast<rt *>(n->base.rnh_link)) {
		// Reported before the deletion, while the route can still be read.
		fam->fn.report(3, fam->addr.af, r);
		rtb *t = rt_table_find(fam->addr.af, r->rt_tableid);
		if (t != nullptr) {
			if (r->rt_type == RT_MGROUP)
				(void)rt_clone_change(t, r, nullptr);
			rt_delete(t, r);
		}
	}
	drop_delegate(n);
	rnh_detach(&n->base);
}

// Looks up or creates three things, the group, the interface record and the entry, then links them
// together. Group and record are independent: an interface may already have a record from another
// group, and a group may already have other members.
int
mcast_join(const mcast_family *fam, const uint8_t *g, uint32_t iflidx, mcast_entry **out)
{
	*out = nullptr;
	if (!mcast_is_group(fam, g))
		return EADDRNOTAVAIL;
	if (fam->space.all_members != nullptr && memcmp(g, fam->space.all_members, fam->addr.len) == 0)
		return EADDRINUSE;
	iff *f = family_of(fam, iflidx);
	if (f == nullptr)
		return EDESTADDRREQ;
	rtb *t = rt_table_find(fam->addr.af, f->iff_rtbindex);
	iff *local = t != nullptr ? iff_find(iflocal_find(t->rtb_index), fam->addr.af) : nullptr;
	if (local == nullptr)
		return ENOENT;

	rt *r = mcast_group_route(fam, t, g);
	mcast_group *n = group_of_route(r);
	if (n != nullptr)
		if (mcast_entry *e = mcast_tree::lookup(n->mg_tree, iflidx)) {
			// The count has 16 bits; one more join would wrap it to 0 and the next leave would
			// free an entry still in use.
			if (e->ige_refcnt == 0xffff)
				return ENOBUFS;
			e->ige_refcnt++;
			*out = e;
			return 0;
		}
	void *m = mcast_mif_find(fam, iflidx);
	bool new_n = false, new_m = false, registered = false;
	rt *new_r = nullptr;
	mcast_entry *e = nullptr;
	auto mfilter = mfilter_of(f);
	int error = ENOBUFS;
	if (n == nullptr) {
		// With member_private the index range follows the joining interface, otherwise the table's
		// local one.
		n = mcast_group_alloc(fam, t, local, fam->member_private ? f : local, g, 0);
		if (n == nullptr)
			return ENOBUFS;
		new_n = true;
	}
	if (m == nullptr) {
		m = malloc(fam->store.mif_size, fam->store.mif_type, M_NOWAIT | M_ZERO);
		if (m == nullptr)
			goto undo;
		static_cast<mcast_mif *>(m)->mif_ifl = iflidx;
		static_cast<mcast_mif *>(m)->mif_rtbindex = f->iff_rtbindex;
		new_m = true;
	}
	e = static_cast<mcast_entry *>(malloc(sizeof(*e), fam->store.entry_type, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		goto undo;
	e->ige_ifl = iflidx;
	e->ige_refcnt = 1;
	e->ige_group = n;
	if (new_m) {
		// The dependency on the interface index is taken before the record becomes visible in the
		// table. If the insert fails it is given back on the spot, since the undo path only does
		// so once registered is set.
		if (itable32_reference_dep(iftable_refs, iflidx) != 0)
			goto undo;
		if (itable32_insert(*fam->store.mtable, m, iflidx) != 0) {
			(void)itable32_dereference_dep(iftable_refs, iflidx);
			goto undo;
		}
		fam->fn.listener->mif_add(m);
		registered = true;
	}
	if (r == nullptr) {
		new_r = mcast_group_route_add(fam, t, n);
		if (new_r == nullptr)
			goto undo;
	}
	if (mfilter != nullptr) {
		// The filter is the last step that can fail, so the undo path never has to withdraw a
		// filter already installed.
		error = mfilter(f, 1, host_plen(fam), g);
		if (error != 0)
			goto undo;
	}
	if (!mcast_tree::insert(&n->mg_tree, e))
		panic("%s", fam->msg.join_present);
	n->mg_members++;
	*out = e;
	fam->fn.listener->join(m, e);
	// Listeners hear of the new route only when nothing can be undone any more.
	if (new_r != nullptr)
		fam->fn.report(1, fam->addr.af, new_r);
	return 0;

// Undoes only what this call made, as told by new_r, e, registered, new_m and new_n; a group or
// record that existed before is left alone.
undo:
	if (new_r != nullptr) {
		// The route goes before the group is freed, because it refers to the group's next hop and
		// to its embedded route data.
		rt_delete(t, new_r);
		n->base.rnh_link = nullptr;
		n->mg_rtd.rtd_route = nullptr;
		drop_delegate(n);
	}
	if (e != nullptr)
		free(e, fam->store.entry_type);
	if (registered)
		mif_drop(fam, m, iflidx);
	if (new_m)
		free(m, fam->store.mif_type);
	if (new_n)
		rnh_free(&n->base);
	return error != 0 ? error : ENOBUFS;
}

void
mcast_leave(const mcast_family *fam, mcast_entry *e)
{
	// Repeated joins of one interface share an entry: after three joins the first two leaves only
	// count down and the third one does the work below.
	if (e->ige_refcnt >= 2) {
		e->ige_refcnt--;
		return;
	}
	uint32_t iflidx = e->ige_ifl;
	void *m = mcast_mif_find(fam, iflidx);
	if (m == nullptr)
		panic("%s", fam->msg.leave_no_mif);
	mcast_group *n = e->ige_group;
	// The listener goes first, while entry, group and record are all still whole.
	fam->fn.listener->leave(m, e);
	iff *f = family_of(fam, iflidx);
	if (auto mfilter = mfilter_of(f))
		(void)mfilter(f, 3, host_plen(fam), mcast_group_addr(fam, n));
	// If interfaces 5 and 7 are members, the leave of 5 only removes its entry; the later leave of
	// 7 finds a count of 1 and takes the whole group down.
	if (n->mg_members > 1) {
		n->mg_members--;
		mcast_tree::remove(&n->mg_tree, e, fam->msg.leave_no_entry);
	} else {
		mcast_group_unlink(fam, n);
	}
	free(e, fam->store.entry_type);
	// Asked only after the listener has let go of the entry; the record stays while its lists
	// still hold entries of other groups.
	if (fam->fn.listener->mif_unused(m)) {
		mif_drop(fam, m, iflidx);
		free(m, fam->store.mif_type);
	}
}

// A delegate takes over everything, before any membership test. Otherwise bit 0 of flags separates
// received packets, checked by receiving interface, from sent ones, which leave by the interface
// in the packet header. Each path hands the packet on or frees it, so the caller must not touch it
// afterwards.
int
mcast_group_output(const mcast_family *fam, rnh *nh, mbuf *m, int flags)
{
	mcast_group *n = mcast_group_of(nh);
	if (rnh *d = n->mg_delegate)
		return d->rnh_output(d, m, flags);
	if (flags & 1) {
		if (mcast_tree::lookup(n->mg_tree, m_pkthdr(m).rcv_ifl_index) == nullptr) {
			if (fam->fn.not_member != nullptr)
				(*fam->fn.not_member)++;
			m_freem(m);
			return EHOSTUNREACH;
		}
		m->flags |= fam->fn.rx_flag;
		return fam->fn.input(nh, m, flags);
	}
	iff *f = family_of(fam, m_pkthdr(m).lookup_ifl_index);
	if (f != nullptr && f->iff_proc != nullptr && f->iff_proc->moutput != nullptr &&
	    mcast_iff_usable(f))
		return f->iff_proc->moutput(f, m, nh);
	m_freem(m);
	return EHOSTUNREACH;
}

int
mcast_group_change(rtb *, int, rt *r, rnh *x)
{
	mcast_group *n = mcast_group_of(r->rt_nh);
	// An unchanged delegate needs no new reference and no announcement.
	if (x == n->mg_delegate)
		return 1;
	drop_delegate(n);
	// A null or discard next hop means no delegate, so the group returns to normal delivery to its
	// members. The reference is taken before the pointer is stored, as packet paths may follow it
	// at once.
	if (x != nullptr && x->rnh_type != RNH_MDISCARD) {
		rnh_ref(x);
		n->mg_delegate = x;
	}
	rnh_change(&n->base);
	return 1;
}

void
mcast_group_free(rnh *nh)
{
	mcast_group *n = mcast_group_of(nh);
	// A group with members outlives the release of its next hop. mcast_group_unlink sets the count
	// to 0 first so that this test lets the memory go.
	if (n->mg_members != 0)
		return;
	drop_delegate(n);
	rnh_free(nh);
}

bool
mcast_group_dud(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_MGROUP)
		return false;
	rnh *d = mcast_group_of(nh)->mg_delegate;
	return d != nullptr && d->rnh_type == RNH_RESOLVE;
}

} // namespace kernel
