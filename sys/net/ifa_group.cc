// The preferred record of each address group, as every family keeps it.

#include "net/ifa_group.h"

#include "net/if_var.h"

namespace kernel {

namespace {

// Keeps the preferred mark and the owner of each address group right as records start a group,
// leave it or change their requests. Members point at their owner through ifa_leader, and
// IFA_PREFERRED marks the chosen one. Records that gain or lose the mark go into the caller's
// ifa_reports, to be told later. ifa_unlink has to run before ifa_group_deleted, which expects the
// record to be gone from the list.
bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool own_link(const ifa *a) { return a->ifa_flags & IFA_OWN_LINK; }
bool asks(const ifa *a) { return a->ifa_flags & IFA_REQ_PREFERRED; }

} // namespace

ifa *
ifa_group_lead(const ifa_family *fam, ifa *n, ifa *head, ifa_reports *c)
{
	n->ifa_leader = n;
	if (head == nullptr) {
		if (n->ifa_remote_nh == nullptr || own_link(n))
			return nullptr;
		n->ifa_flags |= IFA_PREFERRED;
		return n;
	}
	ifa *p = nullptr;
	for (ifa *a = head; a != nullptr; a = a->ifa_next) {
		if (a == n || !fam->same_group(a, n))
			continue;
		a->ifa_leader = n;
		if (a->ifa_flags & IFA_PREFERRED)
			p = a;
	}
	// A request by n beats everything, its own link address included. Without one, n still
	// displaces a preferred record that does not ask.
	if (!asks(n) && (own_link(n) || (p != nullptr && asks(p))))
		return p;
	if (p != nullptr) {
		p->ifa_flags &= ~IFA_PREFERRED;
		c->add(p);
	}
	n->ifa_flags |= IFA_PREFERRED;
	return n;
}

bool
ifa_unlink(iff *f, ifa *d)
{
	ifa **link = &f->iff_addrs;
	while (*link != nullptr && *link != d)
		link = &(*link)->ifa_next;
	if (*link == nullptr)
		return false;
	// The detach call runs while d is still linked.
	if (ifa_devindexed(f))
		ifa_detaching(d);
	*link = d->ifa_next;
	d->ifa_next = nullptr;
	return true;
}

ifa *
ifa_group_deleted(const ifa_family *fam, iff *f, ifa *d, ifa_reports *c)
{
	const bool was_preferred = d->ifa_flags & IFA_PREFERRED;
	d->ifa_flags &= ~IFA_PREFERRED;
	ifa *first = nullptr, *first_asking = nullptr;
	if (d->ifa_remote_nh != nullptr) {
		const bool owned = d->ifa_leader == d;
		ifa *succ = nullptr;
		for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
			if (!fam->same_group(a, d))
				continue;
			if (owned) {
				// The first remaining member leads itself and those after it: when A leaves A, B,
				// C, both B and C point at B. This happens even if d was not preferred.
				if (succ == nullptr)
					succ = a;
				a->ifa_leader = succ;
			}
			if (!has_local(a))
				continue;
			if (first == nullptr && !own_link(a))
				first = a;
			if (first_asking == nullptr && asks(a) && (!owned || !own_link(a)))
				first_asking = a;
		}
	}
	d->ifa_leader = nullptr;
	if (!was_preferred)
		return nullptr;
	ifa *w = first_asking != nullptr ? first_asking : first;
	if (w != nullptr) {
		w->ifa_flags |= IFA_PREFERRED;
		c->add(w);
	}
	return w;
}

ifa *
ifa_group_changed(const ifa_family *fam, ifa *r, ifa_reports *c)
{
	ifa *owner = r->ifa_leader;
	if (r->ifa_remote_nh == nullptr || owner == nullptr || owner->ifa_leader != owner)
		return nullptr;
	ifa *holder = nullptr, *best = nullptr, *best_asking = nullptr;
	// The owner is the group's first record, so no member is missed by starting there.
	for (ifa *a = owner; a != nullptr; a = a->ifa_next) {
		if (!fam->same_group(a, r))
			continue;
		// The holder is noted before the eligibility test, so one that no longer qualifies can
		// still be replaced.
		if (a->ifa_flags & IFA_PREFERRED)
			holder = a;
		if (!has_local(a) || own_link(a))
			continue;
		if (best == nullptr)
			best = a;
		if (best_asking == nullptr && asks(a))
			best_asking = a;
	}
	if (best_asking != nullptr)
		best = best_asking;
	if (holder == nullptr || best == nullptr || holder == best)
		return nullptr;
	holder->ifa_flags &= ~IFA_PREFERRED;
	best->ifa_flags |= IFA_PREFERRED;
	c->add(holder);
	c->add(best);
	return best;
}

} // namespace kernel
