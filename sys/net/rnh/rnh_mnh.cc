// Multicast route next hops: the shared next hop of an interface list,
// its child next hops for the engines' spreading over aggregate links, and
// the make-before-break replacement with its two acknowledgement steps.

#include "net/rnh/rnh_mnh.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps one multicast next hop per interface list and swaps it for a fresh one when a member
// interface changes. mnh_mnhrequest finds or creates it through the table of its family. On a
// master, mnh_change pairs it with a standby replacement; once the engines have acknowledged that,
// mnh_change_ack points the indirect next hop at it, and mnh_indirect_ack, called on the second
// acknowledgement or when the old one is freed, ends the pair. A change arriving meanwhile sets a
// flag that starts another round. A replicated engine starts no round itself: it builds the
// replacement on the master's add and activates it in mnh_set_active.
mnh_stats_t mnh_stats;
ift ip_nhmulti_table;
ift ip_nhmulti_l2_table;
ift ip6_nhmulti_table;
int platform_has_mcast_ext;
int (*mnh_ifl_member_links)(uint32_t);
int (*mnh_pfe_peers_hook)();
int mnh_pfe_max_ifls;
static bool mnh_tables_ready;

static mnh *
M(rnh *nh)
{
	return reinterpret_cast<mnh *>(nh);
}

static bool
mnh_backup()
{
	return vlx_cap_p->is_state_replica;
}

// The multi-route outputs the families registered; a family that gave
// none has its packets dropped.
static rnh_output_t mnh_ip_output, mnh_ip6_output;

void
mnh_set_family_output(int af, rnh_output_t output)
{
	if (af == 2)
		mnh_ip_output = output;
	else if (af == 28)
		mnh_ip6_output = output;
}

rnh_output_t
mnh_family_output(int af)
{
	rnh_output_t out = af == 2 ? mnh_ip_output : af == 28 ? mnh_ip6_output : nullptr;
	return out != nullptr ? out : ifoutput_discard;
}

static rnh *ip_getmnh(uint16_t i) { return mnh_getmnh(i, 2); }
static rnh *ip6_getmnh(uint16_t i) { return mnh_getmnh(i, 28); }

// The first call sets up all three tables and installs the lookup hooks; until something asks for
// a table, the hooks are not set from here.
static ift *
mnh_table(int kind)
{
	if (!mnh_tables_ready) {
		ift_init(&ip_nhmulti_table, 0, 0);
		ift_init(&ip_nhmulti_l2_table, 0, 0);
		ift_init(&ip6_nhmulti_table, 0, 0);
		ip_getmnh_hook = ip_getmnh;
		ip6_getmnh_hook = ip6_getmnh;
		mnh_tables_ready = true;
	}
	switch (kind) {
	case MNH_TABLE_IPV4: return &ip_nhmulti_table;
	case MNH_TABLE_IPV4_L2: return &ip_nhmulti_l2_table;
	default: return &ip6_nhmulti_table;
	}
}

static int
iflt_kind_of(int af)
{
	return af == 28 ? IFLT_IPV6_MCAST : IFLT_IPV4_MCAST;
}

int
mnh_pfe_peers_interested_in_nexthops()
{
	return mnh_pfe_peers_hook != nullptr ? mnh_pfe_peers_hook() : 0;
}

// Children: one per member link of the list's widest aggregate.
static uint32_t
mnh_child_count(const iflist *l, uint32_t least)
{
	uint32_t widest = 0;
	for (uint16_t i = 0; i < l->ifle_count && mnh_ifl_member_links != nullptr; i++) {
		int n = mnh_ifl_member_links(l->ifle_members[i]);
		if (n > 0 && uint32_t(n) > widest)
			widest = uint32_t(n);
	}
	// On an extended platform a widest aggregate of 4 links gives 8 children, none gives 2, and 20
	// links give 40, cut to 32. During a replacement least is the old next hop's count, so the new
	// one never gets fewer children.
	uint32_t n = widest;
	if (platform_has_mcast_ext)
		n = widest != 0 ? 2 * widest : 2;
	if (n < least)
		n = least;
	return n > MAX_MNH_CHILDREN ? MAX_MNH_CHILDREN : n;
}

static void
mnh_children_free(mnh *m)
{
	for (uint32_t i = 0; i < m->mnh_nchildren; i++) {
		rnh_free(m->mnh_children[i]);
		m->mnh_children[i] = nullptr;
	}
	m->mnh_nchildren = 0;
}

static int
mnh_child_alloc(mnh *m, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		if (mnh_backup()) {
			// A replicated engine takes the master's child indexes; this
			// one carries none.
			kern_log(LOG_ERR, "%s: rnh_ext_index %d\n", "mnh_child_alloc", 0);
			mnh_children_free(m);
			return EINVAL;
		}
		rnh *c = rnh_alloc2(sizeof(rnh), 0, 0);
		if (c == nullptr) {
			mnh_children_free(m);
			return ENOMEM;
		}
		c->rnh_type = RNH_MCHILD;
		// Copied from the parent, so mnh_nhalloc has to fill in output, table and interface before
		// it asks for children.
		c->rnh_output = m->base.rnh_output;
		c->rnh_table = m->base.rnh_table;
		c->rnh_iff = m->base.rnh_iff;
		c->rnh_flags = 0;
		m->mnh_children[m->mnh_nchildren++] = c;
	}
	return 0;
}

// The result is not yet attached and has no flags or family; the caller adds those. With insert
// false the table keeps naming the next hop being replaced until mnh_change_ack or mnh_set_active
// inserts the new one.
mnh *
mnh_nhalloc(uint32_t index, bool insert, uint8_t lrid, iflist *list, int table,
    rnh_output_t output, int af, uint32_t least)
{
	auto *m = static_cast<mnh *>(malloc(sizeof(mnh), M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (m == nullptr)
		return nullptr;
	if (rnh_index_alloc(&m->base, index, NHID_REGULAR) != 0) {
		free(m, M_RTNEXTHOP);
		return nullptr;
	}
	rnh *nh = &m->base;
	nh->rnh_type = RNH_MULTIRT;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = output;
	nh->rnh_freefn = mnh_mnhfree;
	rtb *t = rt_table_find(af, 0);
	nh->rnh_table = 0;
	nh->rnh_iff = iff_find(iflocal_find(0), af);
	m->mnh_lrid = lrid;
	m->mnh_table_kind = uint8_t(table);
	if (mnh_child_alloc(m, mnh_child_count(list, least)) != 0) {
		rnh_free(nh);
		return nullptr;
	}
	for (uint32_t i = 0; i < m->mnh_nchildren; i++)
		rnh_attach(m->mnh_children[i]);
	m->mnh_iflist = list;
	list->ifle_refcnt++;
	if (t != nullptr) {
		t->rtb_refs++;
		m->mnh_rtbindex = t->rtb_index;
		m->mnh_table_ref = true;
	}
	if (insert && ift_insert(mnh_table(table), m, list->ifle_index) != 0) {
		m->mnh_iflist = nullptr;
		list->ifle_refcnt--;
		if (t != nullptr)
			t->rtb_refs--;
		mnh_children_free(m);
		rnh_free(nh);
		return nullptr;
	}
	return m;
}

// When adding, m takes the place of other; when removing, both are dropped. A replacement is built
// over the same list as the old next hop, so walking m's list reaches the interfaces of both.
void
mnh_inform(mnh *m, mnh *other, bool remove)
{
	iflist *list = m->mnh_iflist;
	if (list == nullptr)
		return;
	for (uint16_t i = 0; i < list->ifle_count; i++) {
		ifl *l = ifl_by_index(list->ifle_members[i]);
		ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
		if (d == nullptr || d->ifd_m.ifd_mnh_attach == nullptr)
			continue;
		if (!remove) {
			d->ifd_m.ifd_mnh_attach(l, &m->base, other != nullptr ? &other->base : nullptr);
			continue;
		}
		d->ifd_m.ifd_mnh_attach(l, nullptr, &m->base);
		if (other != nullptr)
			d->ifd_m.ifd_mnh_attach(l, nullptr, &other->base);
	}
}

static void
mnh_pair(mnh *old, mnh *nw)
{
	if (old->mnh_partner != nullptr && old->mnh_partner != nw) {
		// A previous replacement of old is superseded: it waits for old's
		// next completion.
		mnh *prev = old->mnh_partner;
		// mnh_garbage_in files prev on its partner's list, so prev must point at old first. From
		// here old no longer points back at prev, which mnh_mnhfree allows for.
		prev->mnh_partner = old;
		mnh_garbage_in(prev);
	}
	old->mnh_partner = nw;
	nw->mnh_partner = old;
}

static mnh *
mnh_replacement(mnh *old, uint32_t index, uint8_t extra_flags)
{
	mnh *nw = mnh_nhalloc(index, false, old->mnh_lrid, old->mnh_iflist, old->mnh_table_kind,
	    old->base.rnh_output, old->base.rnh_af, old->mnh_nchildren);
	if (nw == nullptr)
		return nullptr;
	nw->base.rnh_kflags = RNHKF_MCAST_STANDBY;
	nw->mnh_flags = uint8_t(MNH_FLAGS_STANDBY | (old->mnh_flags & MNH_FLAGS_L2) | extra_flags);
	mnh_pair(old, nw);
	nw->base.rnh_pfe = 1;
	rnh_attach(&nw->base);
	nw->base.rnh_af = old->base.rnh_af;
	return nw;
}

// Kind 0 looks up an existing next hop by index and insists on the same output; kind 1 finds or
// creates the one for list. No reference is taken here for the caller.
int
mnh_mnhrequest(uint32_t index, int kind, iflist *list, rnh **result, uint8_t lrid,
    rnh_output_t output, int af)
{
	*result = nullptr;
	if (af != 2 && af != 28)
		panic("%s: family %d", "mnh_mnhrequest", af);
	if (list != nullptr && mnh_pfe_max_ifls != 0 && list->ifle_count > mnh_pfe_max_ifls)
		return E2BIG;
	// A bridging list's next hop lives in the IPv4 layer-2 table.
	bool l2 = af == 2 && iflist_flag_test(list, IFLT_IPV4_MCAST);
	int table = af == 28 ? MNH_TABLE_IPV6 : l2 ? MNH_TABLE_IPV4_L2 : MNH_TABLE_IPV4;
	switch (kind) {
	case 0: {
		if (index == 0)
			return EINVAL;
		rnh *nh = rnh_lookup(index);
		if (nh == nullptr || nh->rnh_type != RNH_MULTIRT || nh->rnh_output != output)
			return EDESTADDRREQ;
		*result = nh;
		return 0;
	}
	case 1: {
		if (list == nullptr)
			return EINVAL;
		auto *m = static_cast<mnh *>(ift_lookup(mnh_table(table), list->ifle_index));
		if (m == nullptr) {
			m = mnh_nhalloc(index, true, lrid, list, table, output, af, 0);
			if (m == nullptr)
				return ENOMEM;
			m->mnh_flags = uint8_t(MNH_FLAGS_ACTIVE | (l2 ? MNH_FLAGS_L2 : 0));
			rnh_attach(&m->base);
			m->base.rnh_af = uint8_t(af);
			mnh_inform(m, nullptr, false);
			*result = &m->base;
			return 0;
		}
		// On a replicated engine a known list under an unknown index means a replacement, so a
		// standby one is built under the index the request gives.
		if (mnh_backup()) {
			if (rnh *same = rnh_lookup(index)) {
				*result = same;
				return 0;
			}
			mnh *nw = mnh_replacement(m, index, 0);
			if (nw == nullptr)
				return ENOMEM;
			*result = &nw->base;
			return 0;
		}
		*result = &m->base;	// shared
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
mnh_backup_add(const rnh_req *rq, rnh **result)
{
	*result = nullptr;
	if (!mnh_backup())
		return EOPNOTSUPP;
	rtb *t = rt_table_find(rq->af, rq->table);
	if (t == nullptr)
		return ENOENT;
	if ((rq->af != 2 && rq->af != 28) || rq->ifl_list == nullptr)
		return EINVAL;
	return mnh_mnhrequest(rq->index, 1, rq->ifl_list, result, t->rtb_lrid,
	    mnh_family_output(rq->af), rq->af);
}

int
mnh_request_by_idl(int af, const void *list, uint16_t len, rnh **out)
{
	*out = nullptr;
	if (list == nullptr || len == 0 || len % 4 != 0 || (af != 2 && af != 28))
		return EINVAL;
	int kind = iflt_kind_of(af);
	iflist *l = nullptr;
	int error = iflt_find_idl(static_cast<const uint32_t *>(list), len / 4, kind, &l, 0);
	if (error != 0)
		return error;
	error = mnh_mnhrequest(0, 1, l, out, 0, mnh_family_output(af), af);
	iflt_free(l, kind);	// the request's reference; the next hop holds its own
	return error;
}

// Starts a replacement round, or notes that another is needed. However many changes arrive during
// a round, CHANGE_AGAIN folds them into one more.
void
mnh_change(uint32_t index)
{
	rnh *nh = rnh_lookup(index);
	if (nh == nullptr || nh->rnh_type != RNH_MULTIRT || mnh_backup())
		return;
	mnh *m = M(nh);
	if (m->mnh_flags & MNH_FLAGS_CHANGE_AGAIN)
		return;
	// One waiting for its switch to be taken counts as changing: a new
	// replacement would tear its pair apart.
	if (m->mnh_flags & (MNH_FLAGS_CHANGING | MNH_FLAGS_INDIRECT_PENDING)) {
		m->mnh_flags |= MNH_FLAGS_CHANGE_AGAIN;
		mnh_stats.change_again++;
		return;
	}
	// m may be the old half of a pair whose switch is still awaited. The mark then goes on the
	// replacement, and mnh_indirect_ack starts the new round from there.
	if (mnh *p = m->mnh_partner) {
		if (p->mnh_flags & MNH_FLAGS_CHANGE_AGAIN)
			return;
		if (p->mnh_flags & MNH_FLAGS_INDIRECT_PENDING) {
			p->mnh_flags |= MNH_FLAGS_CHANGE_AGAIN;
			mnh_stats.change_again++;
			return;
		}
	}
	m->mnh_flags |= MNH_FLAGS_CHANGING;
	mnh *nw = mnh_replacement(m, 0, MNH_FLAGS_AWAIT_ACKS);
	if (nw == nullptr) {
		// Left set, this flag would make each later change wait for a round that is not running.
		m->mnh_flags &= uint8_t(~MNH_FLAGS_CHANGING);
		return;
	}
	nw->mnh_acks = 0;
	mnh_stats.changes++;
}

void
mnh_release_if_unused(mnh *m)
{
	if (m != nullptr && m->base.rnh_refcnt == 0) {
		// Raising the count to one and dropping it again sends the next hop through the ordinary
		// release in rnh_unref.
		rnh_ref(&m->base);
		rnh_unref(&m->base);
	}
}

void
mnh_change_ack(mnh *nw)
{
	mnh *old = nw->mnh_partner;
	if (old == nullptr || !(nw->mnh_flags & (MNH_FLAGS_ACTIVE | MNH_FLAGS_STANDBY)))
		panic("%s: next hop %u neither active nor standby", "mnh_change_ack",
		    nw->base.rnh_index);
	mnh_stats.acks++;
	mnh_garbage_collect(old);
	// Another change came in while the engines were taking nw, so nw is passed over before the
	// indirect next hop uses it. Both flags must go first, since mnh_change returns early on
	// either.
	if (old->mnh_flags & MNH_FLAGS_CHANGE_AGAIN) {
		old->mnh_flags &= uint8_t(~(MNH_FLAGS_CHANGE_AGAIN | MNH_FLAGS_CHANGING |
		    MNH_FLAGS_AWAIT_ACKS));
		// The next replacement pairs with old and files nw as garbage.
		mnh_change(old->base.rnh_index);
		return;
	}
	old->mnh_flags = uint8_t(MNH_FLAGS_STANDBY | (old->mnh_flags & MNH_FLAGS_L2));
	rnh *ind = old->mnh_indirect;
	rnh *was = nullptr;
	if (ind != nullptr) {
		was = rnhindr_set_fwdnh(ind, &nw->base);
		old->mnh_indirect = nullptr;
	}
	(void)ift_insert(mnh_table(nw->mnh_table_kind), nw, nw->mnh_iflist->ifle_index);
	old->base.rnh_kflags |= RNHKF_MCAST_STANDBY;
	nw->base.rnh_kflags &= uint16_t(~RNHKF_MCAST_STANDBY);
	// The second round starts here: nw is neither standby nor active until the switch itself is
	// acknowledged.
	nw->mnh_flags = uint8_t((nw->mnh_flags & ~MNH_FLAGS_STANDBY) |
	    MNH_FLAGS_INDIRECT_PENDING | MNH_FLAGS_AWAIT_ACKS);
	nw->mnh_acks = 0;
	// The reference on the previous next hop is given up only after the change is announced.
	// Without an indirect next hop, old goes at once if nobody holds it, and mnh_mnhfree then
	// finishes the pair through mnh_indirect_ack.
	if (ind != nullptr) {
		rnh_change(ind);
		rnh_delay_unref(ind, was);
	} else {
		mnh_release_if_unused(old);
	}
}

void
mnh_indirect_ack(mnh *nw)
{
	// Both the last acknowledgement and the freeing of the old next hop lead here; whichever comes
	// second does nothing.
	if (nw->mnh_flags & MNH_FLAGS_ACTIVE)
		return;
	nw->mnh_flags = uint8_t((nw->mnh_flags | MNH_FLAGS_ACTIVE) &
	    ~(MNH_FLAGS_INDIRECT_PENDING | MNH_FLAGS_AWAIT_ACKS));
	mnh *old = nw->mnh_partner;
	mnh_inform(nw, old, false);
	if (old != nullptr && old->mnh_partner == nw)
		old->mnh_partner = nullptr;
	nw->mnh_partner = nullptr;
	// The pair has to be undone by now: otherwise mnh_pair would file old as garbage when nw gets
	// its own replacement.
	if (nw->mnh_flags & MNH_FLAGS_CHANGE_AGAIN) {
		nw->mnh_flags &= uint8_t(~MNH_FLAGS_CHANGE_AGAIN);
		mnh_change(nw->base.rnh_index);
	}
}

static void
mnh_simulated_ack(mnh *nw, void (*done)(mnh *))
{
	if (!(nw->mnh_flags & MNH_FLAGS_AWAIT_ACKS))
		return;
	// With three interested engines the first two calls return and the third runs done; with none,
	// the first call does.
	if (++nw->mnh_acks < uint32_t(mnh_pfe_peers_interested_in_nexthops()))
		return;
	// Cleared before done, because mnh_change_ack sets it again for the second round.
	nw->mnh_flags &= uint8_t(~MNH_FLAGS_AWAIT_ACKS);
	done(nw);
}

void mnh_simulated_change_ack(mnh *nw) { mnh_simulated_ack(nw, mnh_change_ack); }
void mnh_simulated_indirect_ack(mnh *nw) { mnh_simulated_ack(nw, mnh_indirect_ack); }

void
mnh_garbage_in(mnh *m)
{
	mnh *p = m->mnh_partner;
	if (p == nullptr)
		panic("%s: no partner", "mnh_garbage_in");
	mnh **at = &p->mnh_garbage;
	while (*at != nullptr)
		at = &(*at)->mnh_garbage_next;
	*at = m;
	m->mnh_garbage_next = nullptr;
	mnh_stats.garbage++;
}

void
mnh_remove_from_garbage(mnh *m)
{
	mnh *p = m->mnh_partner;
	if (p == nullptr)
		return;
	for (mnh **at = &p->mnh_garbage; *at != nullptr; at = &(*at)->mnh_garbage_next)
		if (*at == m) {
			*at = m->mnh_garbage_next;
			m->mnh_garbage_next = nullptr;
			return;
		}
}

void
mnh_garbage_collect(mnh *m)
{
	while (mnh *g = m->mnh_garbage) {
		m->mnh_garbage = g->mnh_garbage_next;
		g->mnh_garbage_next = nullptr;
		g->mnh_partner = nullptr;	// already off the list
		mnh_stats.garbage++;
		mnh_mnhfree(&g->base);
	}
}

// Records which indirect next hop forwards through nh; on a master that is all. On a replicated
// engine it stands in for both acknowledgement steps: a standby next hop becomes active, takes the
// table entry and parts from its partner, which is not freed here.
void
mnh_set_active(rnh *nh, rnh *indirect)
{
	if (nh == nullptr || nh->rnh_type != RNH_MULTIRT)
		return;
	mnh *m = M(nh);
	m->mnh_indirect = indirect;
	if (!mnh_backup() || !(m->mnh_flags & MNH_FLAGS_STANDBY))
		return;
	// The master switched to this replacement: it takes its partner's place.
	mnh *old = m->mnh_partner;
	m->mnh_flags = MNH_FLAGS_ACTIVE;
	m->base.rnh_kflags &= uint16_t(~RNHKF_MCAST_STANDBY);
	if (old != nullptr) {
		old->mnh_flags = MNH_FLAGS_STANDBY;
		old->base.rnh_kflags |= RNHKF_MCAST_STANDBY;
		if (old->mnh_indirect == indirect)
			old->mnh_indirect = nullptr;
		old->mnh_partner = nullptr;
	}
	(void)ift_insert(mnh_table(m->mnh_table_kind), m, m->mnh_iflist->ifle_index);
	mnh_inform(m, old, false);
	m->mnh_partner = nullptr;
}

void
mnh_clear_indirect(rnh *nh, rnh *indirect)
{
	if (nh != nullptr && nh->rnh_type == RNH_MULTIRT && M(nh)->mnh_indirect == indirect)
		M(nh)->mnh_indirect = nullptr;
}

void
mnh_mnhfree(rnh *nh)
{
	if ((nh->rnh_af != 2 && nh->rnh_af != 28) || nh->rnh_type != RNH_MULTIRT)
		panic("%s: next hop %u is no multicast next hop", "mnh_mnhfree", nh->rnh_index);
	mnh *m = M(nh);
	mnh *p = m->mnh_partner;
	bool standby = m->mnh_flags & MNH_FLAGS_STANDBY;
	// The old half going away completes a pending switch. mnh_indirect_ack tells the interfaces
	// about the exchange itself, and p is read again because that call clears the partner link.
	if (standby && p != nullptr && (p->mnh_flags & MNH_FLAGS_INDIRECT_PENDING)) {
		mnh_indirect_ack(p);
		p = m->mnh_partner;
	} else {
		mnh_inform(m, nullptr, true);
	}
	if (p != nullptr) {
		// A standby next hop may be filed as garbage while p is already paired with a newer one,
		// so p's link is cut only if it points back. Otherwise the partner is released too if
		// nobody holds it, with its link cut first so that its own free does not reach back to m.
		if (standby) {
			mnh_remove_from_garbage(m);
			if (p->mnh_partner == m)
				p->mnh_partner = nullptr;
		} else {
			p->mnh_partner = nullptr;
			mnh_release_if_unused(p);
		}
		m->mnh_partner = nullptr;
	}
	if (nh->rnh_ifstate == nullptr && rnh_reports != nullptr &&
	    rnh_reports->ifstate_attach != nullptr)
		panic("%s: next hop %u without its record", "mnh_mnhfree", nh->rnh_index);
	// The deletion is queued while the members and the list are still
	// there: the record's identity keeps their indexes.
	rnh_delete(nh);
	mnh_garbage_collect(m);
	mnh_children_free(m);
	if (m->mnh_iflist != nullptr) {
		ift *t = mnh_table(m->mnh_table_kind);
		// A replacement may have taken this slot already, so only m's own entry is removed.
		if (ift_lookup(t, m->mnh_iflist->ifle_index) == m)
			ift_remove(t, m->mnh_iflist->ifle_index);
		iflt_free(m->mnh_iflist, iflt_kind_of(nh->rnh_af));
		m->mnh_iflist = nullptr;
	}
	if (m->mnh_table_ref) {
		rtb *t = rt_table_find(nh->rnh_af, m->mnh_rtbindex);
		m->mnh_table_ref = false;
		// Dropping the last reference on a route table already marked deleted lets the table go
		// too, unless it is flagged to stay.
		if (t != nullptr && t->rtb_refs > 0 && --t->rtb_refs == 0 &&
		    (t->rtb_flags & RTBF_DELETED) && !(t->rtb_flags & RTBF_DONT_FREE))
			(void)rt_table_unref(t);
	}
	rnh_free(nh);
}

// Returns 0 when there is no list or none of its interfaces carries the next hop's family.
uint32_t
mnh_minmtu(rnh *nh)
{
	iflist *list = mnh_iflist(nh);
	if (list == nullptr)
		return 0;
	uint32_t best = 0;
	bool found = false;
	for (uint16_t i = 0; i < list->ifle_count; i++) {
		ifl *l = ifl_by_index(list->ifle_members[i]);
		iff *f = l != nullptr ? iff_find(l, nh->rnh_af) : nullptr;
		if (f == nullptr)
			continue;
		if (!found || f->iff_mtu < best)
			best = f->iff_mtu;
		found = true;
	}
	return best;
}

rnh *
mnh_getmnh(uint16_t listindex, int af)
{
	if (af != 2 && af != 28)
		return nullptr;
	if (af == 28)
		return static_cast<rnh *>(ift_lookup(mnh_table(MNH_TABLE_IPV6), listindex));
	// IPv4 list indexes are one space: a bridging list's next hop is in
	// the layer-2 table under its index.
	void *m = ift_lookup(mnh_table(MNH_TABLE_IPV4), listindex);
	return static_cast<rnh *>(m != nullptr ? m : ift_lookup(mnh_table(MNH_TABLE_IPV4_L2),
	    listindex));
}

rnh *
mnh_getinh(uint16_t listindex, int af)
{
	rnh *m = mnh_getmnh(listindex, af);
	return m != nullptr ? M(m)->mnh_indirect : nullptr;
}

// The list is lent without a reference, so a caller may use it only while nh still holds it.
iflist *
mnh_iflist(rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_MULTIRT ? M(nh)->mnh_iflist : nullptr;
}

} // namespace kernel
