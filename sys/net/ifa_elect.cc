// The family and table primaries every family's address records share.

#include "net/ifa_elect.h"

#include "net/ifa_group.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Moves two marks between address records: the family primary and the route table's primary. An
// added, deleted or changed record comes in through ifa_joined, ifa_delete or ifa_change; the
// election flips the flag bits, updates rtb_ifa and collects the touched records, then the
// family's notice runs, and last the collected records are told. The family primary is settled
// before the table's, because the table takes its primary from a family's. A deleted record must
// be off the list before a successor is sought.
bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool has_dest(const ifa *a) { return a->ifa_remote_nh != nullptr; }

rtb *
table_of(const ifa_family *fam, const iff *f)
{
	return rt_table_find(fam->af, f->iff_rtbindex);
}

// Marks the new holder but does not unmark the old one, so callers clear IFA_TABLE_PRIMARY there
// first. With a null, the zeroed buffer is what gets published.
void
set_table_primary(const ifa_family *fam, rtb *t, ifa *a, bool lo)
{
	t->rtb_ifa = a;
	t->rtb_ifa_on_loopback = a != nullptr && lo;
	uint8_t addr[sizeof a->ifa_addr] = {};
	if (a != nullptr) {
		a->ifa_flags |= IFA_TABLE_PRIMARY;
		memcpy(addr, a->ifa_addr, fam->addrlen);
	}
	fam->publish(t, addr);
}

// The first family of the table's af in unit order, on a device with an
// index, that uses table t and has a primary.
ifa *
first_indexed_primary(const ifa_family *fam, const rtb *t)
{
	if (iftable[fam->af] == nullptr)
		return nullptr;
	uint32_t i;
	const uint32_t *after = nullptr;
	// after is null for the first step and then points at the last index returned, so a skipped
	// unit still moves the walk on.
	for (void *v; (v = itable32_getnext(iftable[fam->af], after, &i, ITABLE_WALK_ALL)) !=
	    nullptr; after = &i) {
		iff *g = static_cast<iff *>(v);
		if (g->iff_rtbindex != t->rtb_index || !ifa_devindexed(g))
			continue;
		if (ifa *p = ifa_family_primary(g))
			return p;
	}
	return nullptr;
}

// n sorts before p: lower local address; with equal ones, n without a
// destination or with the lower one (p without one keeps its place).
bool
sorts_before(const ifa_family *fam, const ifa *n, const ifa *p)
{
	const int lc = memcmp(n->ifa_addr, p->ifa_addr, fam->addrlen);
	return lc < 0 || (lc == 0 && has_dest(p) &&
	    (!has_dest(n) || memcmp(n->ifa_dest, p->ifa_dest, fam->addrlen) < 0));
}

// Whether the table primary passes to n of f, whose family won.
bool
takes_table(const rtb *t, const iff *f, const ifa *v, const iff *designated)
{
	// The tests run from the strongest claim to the weakest, so a loopback f wins even over the
	// designated family. With neither side loopback or designated, a holder on unit 5 yields to a
	// newcomer on unit 3, while a holder on unit 2 stays.
	if (v == nullptr || v->ifa_iff == f || ifa_on_lodev(f))
		return true;
	if (t->rtb_ifa_on_loopback || v->ifa_iff == designated)
		return false;
	if (f == designated)
		return true;
	const ifl *mine = f->iff_ifl, *theirs = v->ifa_iff->iff_ifl;
	return mine == nullptr || theirs == nullptr || mine->ifl_index <= theirs->ifl_index;
}

} // namespace

void
ifa_reports::add(ifa *a)
{
	// Null is accepted so that a caller can pass on a successor it did not find. Slots fill from
	// the front, so the first empty one ends the search for a duplicate.
	if (a == nullptr)
		return;
	for (ifa *&s : r) {
		if (s == a)
			return;
		if (s == nullptr) {
			s = a;
			return;
		}
	}
}

void
ifa_reports::tell(const ifa *except) const
{
	for (ifa *a : r)
		if (a != nullptr && a != except)
			ifa_changed_secondary(a);
}

ifa *
ifa_family_primary(const iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & IFA_FAMILY_PRIMARY)
			return a;
	return nullptr;
}

bool
ifa_on_lodev(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_devflags & IFD_LOOPBACK);
}

bool
ifa_devindexed(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_index != 0;
}

bool
ifa_candidate(const ifa_family *fam, const iff *f, const ifa *a)
{
	return has_local(a) && !(a->ifa_flags & IFA_OWN_LINK) && !fam->reserved(f, a);
}

ifa *
ifa_first_candidate(const ifa_family *fam, const iff *f, bool want_req)
{
	ifa *first = nullptr;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (!ifa_candidate(fam, f, a))
			continue;
		if (!want_req || (a->ifa_flags & IFA_REQ_PRIMARY))
			return a;
		if (first == nullptr)
			first = a;
	}
	return first;
}

namespace {

void
elect_added(const ifa_family *fam, iff *f, ifa *n, ifa_reports *c)
{
	if (!ifa_candidate(fam, f, n))
		return;
	ifa *p = ifa_family_primary(f);
	if (p != nullptr) {
		const bool lower = sorts_before(fam, n, p);
		const bool wins = (p->ifa_flags & IFA_REQ_PRIMARY) ?
		    (n->ifa_flags & IFA_REQ_PRIMARY) && lower :
		    (n->ifa_flags & IFA_REQ_PRIMARY) || lower;
		if (!wins)
			return;
		p->ifa_flags &= ~IFA_FAMILY_PRIMARY;
		c->add(p);
	}
	n->ifa_flags |= IFA_FAMILY_PRIMARY;

	rtb *t = table_of(fam, f);
	if (t == nullptr)
		return;
	ifa *v = t->rtb_ifa;
	if (!takes_table(t, f, v, fam->designated(t)))
		return;
	// v can be p, the primary just displaced in this family; add then keeps one entry for it.
	if (v != nullptr && v != n) {
		v->ifa_flags &= ~IFA_TABLE_PRIMARY;
		c->add(v);
	}
	set_table_primary(fam, t, n, ifa_on_lodev(f));
}

void
elect_deleted(const ifa_family *fam, iff *f, ifa *d, ifa_reports *c)
{
	ifa *newprim = nullptr;
	if (d->ifa_flags & IFA_FAMILY_PRIMARY) {
		d->ifa_flags &= ~IFA_FAMILY_PRIMARY;
		// d is already unlinked, so the search cannot return it.
		newprim = ifa_first_candidate(fam, f, d->ifa_flags & IFA_REQ_PRIMARY);
		if (newprim != nullptr) {
			newprim->ifa_flags |= IFA_FAMILY_PRIMARY;
			c->add(newprim);
		}
	}
	rtb *t = table_of(fam, f);
	// A table whose primary is another record keeps it, even when f has just elected a new family
	// primary.
	if (t == nullptr || t->rtb_ifa != d)
		return;
	d->ifa_flags &= ~IFA_TABLE_PRIMARY;
	ifa *s = newprim;
	if (s == nullptr)
		if (iff *g = fam->designated(t); g != nullptr && g != f)
			s = ifa_family_primary(g);
	if (s == nullptr)
		s = first_indexed_primary(fam, t);
	// f's own new primary brings its loopback state along; a record from another family does so
	// only where the family data allows it.
	const bool lo = s != nullptr && (s == newprim || fam->standin_loopback) &&
	    ifa_on_lodev(s->ifa_iff);
	set_table_primary(fam, t, s, lo);
	c->add(s);
}

void
elect_changed(const ifa_family *fam, iff *f, ifa *r, ifa_reports *c)
{
	const bool is_primary = r->ifa_flags & IFA_FAMILY_PRIMARY;
	const bool wants = r->ifa_flags & IFA_REQ_PRIMARY;
	// Nothing to do when the record already stands as it asks. Otherwise the whole list is
	// searched again, so a new request does not win by itself: an earlier requesting record that
	// is already primary stays.
	if (is_primary == wants || fam->reserved(f, r))
		return;
	ifa *old = ifa_family_primary(f);
	ifa *chosen = ifa_first_candidate(fam, f, true);
	if (chosen == nullptr || chosen == old)
		return;
	if (old != nullptr) {
		// Both bits go at once; if old also held the table, set_table_primary gives the table bit
		// to chosen.
		old->ifa_flags &= ~(IFA_FAMILY_PRIMARY | IFA_TABLE_PRIMARY);
		c->add(old);
		// The table keeps where its primary lives: the same family's.
		if (rtb *t = table_of(fam, f); t != nullptr && t->rtb_ifa == old)
			set_table_primary(fam, t, chosen, t->rtb_ifa_on_loopback);
	}
	chosen->ifa_flags |= IFA_FAMILY_PRIMARY;
	c->add(chosen);
}

} // namespace

void
ifa_joined(const ifa_family *fam, iff *f, ifa *n, ifa_reports *c)
{
	elect_added(fam, f, n, c);
	if (fam->notice != nullptr)
		fam->notice(1, f, n);
	// c comes from the caller, so changes it already collected are told here too. n itself is left
	// out.
	c->tell(n);
	if (ifa_devindexed(f))
		ifa_attached(n);
}

ifa *
ifa_delete(const ifa_family *fam, iff *f, ifa *d)
{
	// Unlinking comes first because both successor searches below walk f's list. d's flags and
	// next hops are still read after that.
	if (!ifa_unlink(f, d))
		return nullptr;
	ifa_reports c;
	ifa *preferred = ifa_group_deleted(fam, f, d, &c);
	elect_deleted(fam, f, d, &c);
	if (fam->notice != nullptr)
		fam->notice(3, f, d);
	c.tell(d);
	return preferred;
}

ifa *
ifa_change(const ifa_family *fam, iff *f, ifa *r)
{
	if (r->ifa_local_nh == nullptr)
		return nullptr;
	ifa_reports c;
	ifa *preferred = ifa_group_changed(fam, r, &c);
	elect_changed(fam, f, r, &c);
	if (fam->notice != nullptr)
		fam->notice(2, f, r);
	c.tell(r);
	return preferred;
}

} // namespace kernel
