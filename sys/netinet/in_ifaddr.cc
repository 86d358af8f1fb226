// A family's sorted address list and the three elections that follow
// every add, delete and change of requested flags: the preferred address
// of each subnet, the family's primary and the route table's primary.
// The family's primary is the one record carrying IFAF_CURRENT_PRIMARY.

#include "netinet/in_var.h"

#include "net/if_unnum.h"
#include "net/route.h"
#include "net/rnh.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "sys/syslog.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface addresses");

uint8_t dum_sin_default_local[16] = {16, 2};

namespace {

bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool has_subnet(const ifa *a) { return a->ifa_remote_nh != nullptr; }
uint16_t tie(const ifa *a) { return reinterpret_cast<const in_ifa *>(a)->ia_tiebreak; }

bool
on_lodev(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_devflags & IFD_LOOPBACK);
}

bool
devindexed(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_index != 0;
}

bool
loopnet(const ifa *a)
{
	return has_local(a) && a->ifa_addr[0] == 127;
}

int
cmp4(const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < 4; i++)
		if (a[i] != b[i])
			return a[i] < b[i] ? -1 : 1;
	return 0;
}

// The list's order: local address, subnet, tie-break word.
int
ifa_cmp(const ifa *a, const ifa *b)
{
	if (has_local(a) != has_local(b))
		return has_local(a) ? 1 : -1;
	if (has_local(a))
		if (int c = cmp4(a->ifa_addr, b->ifa_addr))
			return c;
	if (has_subnet(a) != has_subnet(b))
		return has_subnet(a) ? 1 : -1;
	if (has_subnet(a))
		if (int c = cmp4(a->ifa_dest, b->ifa_dest))
			return c;
	if (has_local(a) && has_local(b) && tie(a) != tie(b))
		return tie(a) < tie(b) ? -1 : 1;
	return 0;
}

bool
same_group(const ifa *a, const ifa *b)
{
	return has_subnet(a) && a->ifa_remote_nh == b->ifa_remote_nh && tie(a) == tie(b);
}

// Whether a record may hold an election's bit.
bool
electable(const iff *f, const ifa *a)
{
	return has_local(a) && !(a->ifa_flags & IFAF_OWN_LLADDR) && !(on_lodev(f) && loopnet(a));
}

ifa *family_primary(const iff *f) { return in_iff_primary(f); }

// The first electable record; with want_req the first one carrying the
// primary request when there is one.
ifa *
first_electable(const iff *f, bool want_req)
{
	ifa *first = nullptr;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (!electable(f, a))
			continue;
		if (first == nullptr)
			first = a;
		if (want_req && (a->ifa_flags & IFAF_PRIMARY_REQ))
			return a;
	}
	return first;
}

iff *
local_family(const rtb *t)
{
	ifl *l = ifl_find(&ifd_local, t->rtb_index);
	return l != nullptr ? iff_find(l, AF_INET_RT) : nullptr;
}

void
set_table_primary(rtb *t, ifa *a)
{
	t->rtb_ifa = a;
	t->rtb_ifa_on_loopback = a != nullptr && on_lodev(a->ifa_iff);
	uint8_t addr[4] = {};
	if (a != nullptr) {
		a->ifa_flags |= IFAF_RTB_PRIMARY;
		__builtin_memcpy(addr, a->ifa_addr, 4);
	}
	if (auto *aux = static_cast<in_rtb_aux *>(t->rtb_afdata))
		__builtin_memcpy(aux->sin_addr, addr, 4);
	if (t->rtb_index == 0)
		__builtin_memcpy(dum_sin_default_local + 4, addr, 4);
}

// Records whose election bits changed, each told once.
struct changed_set {
	ifa *r[4] = {};
	void add(ifa *a)
	{
		for (ifa *&s : r) {
			if (s == a)
				return;
			if (s == nullptr) {
				s = a;
				return;
			}
		}
	}
	void tell(const ifa *except)
	{
		for (ifa *a : r)
			if (a != nullptr && a != except)
				ifa_changed_secondary(a);
	}
};

void
donor_notice(int op, iff *f, ifa *a)
{
	if (int e = in_unnum_donor_ifa_op(op, f, a))
		kern_log(LOG_ERR, "%s(): error from iff_unnum_donor_ifa_op, op %u: %d\n",
		    "in_unnum_donor_ifa_op", unsigned(op), e);
}

// The first IPv4 family in unit order with a primary on an indexed
// device that uses table t.
ifa *
first_indexed_primary(const rtb *t)
{
	if (iftable[AF_INET_RT] == nullptr)
		return nullptr;
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(iftable[AF_INET_RT], after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i) {
		iff *g = static_cast<iff *>(v);
		if (g->iff_rtbindex != t->rtb_index || !devindexed(g))
			continue;
		if (ifa *p = family_primary(g))
			return p;
	}
	return nullptr;
}

} // namespace

ifa *
in_iff_primary(const iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & IFAF_CURRENT_PRIMARY)
			return a;
	return nullptr;
}

rtb *
in_iff_rtb(const iff *f)
{
	return rt_table_find(AF_INET_RT, f->iff_rtbindex);
}

in_ifa *
in_ifa_alloc(iff *f)
{
	auto *a = static_cast<in_ifa *>(malloc(sizeof(in_ifa), M_IFADDR, M_NOWAIT | M_ZERO));
	if (a != nullptr)
		a->ia.ifa_iff = f;
	return a;
}

void
in_ifa_free(ifa *a)
{
	free(a, M_IFADDR);
}

int
in_unnum_donor_ifa_op(int op, iff *f, ifa *a)
{
	if (!(f->iff_unnum_flags & IFF_UNNUM_DONOR))
		return 0;
	return iff_unnum_donor_ifa_op(op, f, a);
}

ifa *
in_ifaadd(iff *f, ifa *n)
{
	rtb *t = in_iff_rtb(f);
	bool lo = on_lodev(f);
	changed_set changed;

	// Place and the first record of n's subnet.
	ifa **link = &f->iff_addrs;
	ifa *m = nullptr;
	bool before_m = false;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		int c = ifa_cmp(a, n);
		if (c == 0)
			panic("in_ifaadd duplicate");
		if (m == nullptr && same_group(a, n)) {
			m = a;
			before_m = c > 0;
		}
		if (c < 0)
			link = &a->ifa_next;
	}

	ifa *result = nullptr;
	if (m == nullptr) {
		n->ifa_leader = n;
		if (has_subnet(n) && !(n->ifa_flags & IFAF_OWN_LLADDR)) {
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		}
	} else if (before_m) {
		n->ifa_leader = n;
		ifa *p = nullptr;
		for (ifa *a = m; a != nullptr; a = a->ifa_next)
			if (same_group(a, n)) {
				a->ifa_leader = n;
				if (a->ifa_flags & IFAF_PREFERRED)
					p = a;
			}
		bool take = (n->ifa_flags & IFAF_PREFERRED_REQ) ||
		    (!(n->ifa_flags & IFAF_OWN_LLADDR) &&
			(p == nullptr || !(p->ifa_flags & IFAF_PREFERRED_REQ)));
		if (take) {
			if (p != nullptr) {
				p->ifa_flags &= ~IFAF_PREFERRED;
				changed.add(p);
			}
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		} else {
			result = p;
		}
	} else {
		n->ifa_leader = m;
		ifa *holder = nullptr;
		for (ifa *a = m; a != nullptr; a = a->ifa_next)
			if (same_group(a, n) && (a->ifa_flags & IFAF_PREFERRED))
				holder = a;
		bool qualifies = (n->ifa_flags & IFAF_PREFERRED_REQ) &&
		    !(m->ifa_flags & IFAF_PREFERRED_REQ);
		if (qualifies && holder != nullptr) {
			holder->ifa_flags &= ~IFAF_PREFERRED;
			changed.add(holder);
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		} else if (m->ifa_remote_nh->rnh_ifa == m && (m->ifa_flags & IFAF_OWN_LLADDR) &&
		    !(n->ifa_flags & IFAF_OWN_LLADDR)) {
			n->ifa_flags |= IFAF_PREFERRED;
			result = n;
		} else {
			// The subnet next hop keeps naming the group's preferred record.
			result = holder != nullptr ? holder : m;
		}
	}
	n->ifa_iff = f;
	n->ifa_next = *link;
	*link = n;
	if (result != nullptr && (result->ifa_flags & IFAF_OWN_LLADDR))
		result = nullptr;

	// The family's primary.
	bool became_primary = false;
	if (electable(f, n)) {
		ifa *c = family_primary(f);
		bool wins;
		if (c == nullptr)
			wins = true;
		else {
			int lc = cmp4(n->ifa_addr, c->ifa_addr);
			bool lower = lc < 0 ||
			    (lc == 0 && has_subnet(c) &&
				(!has_subnet(n) || cmp4(n->ifa_dest, c->ifa_dest) < 0));
			if (c->ifa_flags & IFAF_PRIMARY_REQ)
				wins = (n->ifa_flags & IFAF_PRIMARY_REQ) && lower;
			else
				wins = (n->ifa_flags & IFAF_PRIMARY_REQ) || lower;
		}
		if (wins) {
			if (c != nullptr) {
				c->ifa_flags &= ~IFAF_CURRENT_PRIMARY;
				changed.add(c);
			}
			n->ifa_flags |= IFAF_CURRENT_PRIMARY;
			became_primary = true;
		}
	}

	// The table's primary: lodev first, then the table's local family,
	// then the lowest unit index.
	if (became_primary && t != nullptr) {
		ifa *v = t->rtb_ifa;
		iff *lf = local_family(t);
		bool keep = v != nullptr && !lo && v->ifa_iff != f &&
		    (t->rtb_ifa_on_loopback || v->ifa_iff == lf ||
			(f != lf && f->iff_ifl != nullptr && v->ifa_iff->iff_ifl != nullptr &&
			    f->iff_ifl->ifl_index > v->ifa_iff->iff_ifl->ifl_index));
		if (!keep) {
			if (v != nullptr) {
				v->ifa_flags &= ~IFAF_RTB_PRIMARY;
				changed.add(v);
			}
			set_table_primary(t, n);
		}
	}

	donor_notice(1, f, n);
	changed.tell(n);
	if (devindexed(f))
		ifa_attached(n);
	return result;
}

ifa *
in_ifadelete(iff *f, ifa *n)
{
	ifa **link = &f->iff_addrs;
	while (*link != nullptr && *link != n)
		link = &(*link)->ifa_next;
	if (*link == nullptr)
		return nullptr;
	if (devindexed(f))
		ifa_detaching(n);
	*link = n->ifa_next;
	n->ifa_next = nullptr;
	changed_set changed;

	// The subnet's preferred record.
	ifa *result = nullptr;
	bool had_pref = n->ifa_flags & IFAF_PREFERRED;
	n->ifa_flags &= ~IFAF_PREFERRED;
	if (has_subnet(n)) {
		ifa *first = nullptr, *first_req = nullptr;
		ifa *owner = n->ifa_leader == n ? nullptr : n->ifa_leader;
		ifa *succ = nullptr;
		for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
			if (!same_group(a, n))
				continue;
			if (owner == nullptr) {
				// n owned the group: its successor owns it now.
				if (succ == nullptr)
					succ = a;
				a->ifa_leader = succ;
			}
			if (!has_local(a))
				continue;
			if (first == nullptr && !(a->ifa_flags & IFAF_OWN_LLADDR))
				first = a;
			if (first_req == nullptr && (a->ifa_flags & IFAF_PREFERRED_REQ) &&
			    (owner != nullptr || !(a->ifa_flags & IFAF_OWN_LLADDR)))
				first_req = a;
		}
		if (had_pref) {
			ifa *w = first_req != nullptr ? first_req : first;
			if (w != nullptr) {
				w->ifa_flags |= IFAF_PREFERRED;
				changed.add(w);
				result = w;
			}
		}
	}
	n->ifa_leader = nullptr;

	// The family's primary.
	ifa *newprim = nullptr;
	if (n->ifa_flags & IFAF_CURRENT_PRIMARY) {
		n->ifa_flags &= ~IFAF_CURRENT_PRIMARY;
		newprim = first_electable(f, n->ifa_flags & IFAF_PRIMARY_REQ);
		if (newprim != nullptr) {
			newprim->ifa_flags |= IFAF_CURRENT_PRIMARY;
			changed.add(newprim);
		}
	}

	// The table's primary.
	rtb *t = in_iff_rtb(f);
	if (t != nullptr && t->rtb_ifa == n) {
		n->ifa_flags &= ~IFAF_RTB_PRIMARY;
		ifa *c = newprim;
		if (c == nullptr)
			if (iff *lf = local_family(t))
				c = family_primary(lf);
		if (c == nullptr)
			c = first_indexed_primary(t);
		set_table_primary(t, c);
		if (c != nullptr)
			changed.add(c);
	}

	donor_notice(3, f, n);
	changed.tell(n);
	return result;
}

ifa *
in_ifachangef(iff *f, ifa *n)
{
	if (!has_local(n))
		return nullptr;
	changed_set changed;

	ifa *result = nullptr;
	ifa *owner = n->ifa_leader;
	if (has_subnet(n) && owner != nullptr && owner->ifa_leader == owner) {
		ifa *w = nullptr, *wreq = nullptr, *s = nullptr;
		for (ifa *a = owner; a != nullptr; a = a->ifa_next) {
			if (!same_group(a, n))
				continue;
			if (a->ifa_flags & IFAF_PREFERRED)
				s = a;
			if (!has_local(a) || (a->ifa_flags & IFAF_OWN_LLADDR))
				continue;
			if (w == nullptr)
				w = a;
			if (wreq == nullptr && (a->ifa_flags & IFAF_PREFERRED_REQ))
				wreq = a;
		}
		if (wreq != nullptr)
			w = wreq;
		if (s != nullptr && w != nullptr && s != w) {
			s->ifa_flags &= ~IFAF_PREFERRED;
			w->ifa_flags |= IFAF_PREFERRED;
			changed.add(s);
			changed.add(w);
			result = w;
		}
	}

	bool is_primary = n->ifa_flags & IFAF_CURRENT_PRIMARY;
	bool wants = n->ifa_flags & IFAF_PRIMARY_REQ;
	if (is_primary != wants && !(on_lodev(f) && loopnet(n))) {
		ifa *c = family_primary(f);
		ifa *cand = first_electable(f, true);
		if (cand != nullptr && cand != c) {
			rtb *t = in_iff_rtb(f);
			if (c != nullptr) {
				c->ifa_flags &= ~(IFAF_CURRENT_PRIMARY | IFAF_RTB_PRIMARY);
				changed.add(c);
			}
			if (t != nullptr && c != nullptr && t->rtb_ifa == c)
				set_table_primary(t, cand);
			cand->ifa_flags |= IFAF_CURRENT_PRIMARY;
			changed.add(cand);
		}
	}

	donor_notice(2, f, n);
	changed.tell(n);
	return result;
}

ifa *
in_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen, int,
    int)
{
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		bool lok = has_local(a) ? llen != 0 && cmp4(a->ifa_addr, local) == 0 : llen == 0;
		bool dok = has_subnet(a) ? dlen != 0 && cmp4(a->ifa_dest, dst) == 0 : dlen == 0;
		if (lok && dok)
			return a;
	}
	return nullptr;
}

ifa *
in_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen,
    int, int)
{
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	if (dlen == 0 && llen == 0)
		return f->iff_addrs;
	in_ifa key = {};
	uint8_t dummy;
	// Only presence matters for the order: a non-null next hop marks it.
	if (llen != 0) {
		key.ia.ifa_local_nh = reinterpret_cast<rnh *>(&dummy);
		__builtin_memcpy(key.ia.ifa_addr, local, 4);
	}
	if (dlen != 0) {
		key.ia.ifa_remote_nh = reinterpret_cast<rnh *>(&dummy);
		__builtin_memcpy(key.ia.ifa_dest, dst, 4);
	}
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		in_ifa rec = *in_ifa_of(a);
		rec.ia_tiebreak = 0;
		if (ifa_cmp(&rec.ia, &key.ia) >= 0)
			return a->ifa_next;
	}
	return nullptr;
}

} // namespace kernel
