// A family's sorted IPv6 address list and the three elections that follow
// every add, delete and change of requested flags: the primary of each
// destination group, the family's primary and the route table's primary.

#include "netinet6/in6_var.h"

#include "net/route.h"
#include "net/route_families.h"
#include "net/rnh.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_rtb.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

using namespace in6;

uint8_t dum_sin6_default_local[28] = {28, AF_INET6_RT};

SYSCTL_DECL(_net_inet6_ip6);
SYSCTL_OPAQUE(_net_inet6_ip6, 49, system_default_address, CTLFLAG_RD,
    dum_sin6_default_local + 8, 16, "S,in6_addr", "IPv6 default address");

namespace {

constexpr unsigned SIN6_ADDR_OFF = 8;
constexpr uint32_t RTF_LINKLOCAL_ROUTE = 0x0400;

bool has_local(const ifa *a) { return a->ifa_local_nh != nullptr; }
bool has_dest(const ifa *a) { return a->ifa_remote_nh != nullptr; }
bool own_mac(const ifa *a) { return a->ifa_flags & IFAF_OWN_MAC; }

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

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

// a against b as unsigned big-endian bit strings of their first bits bits.
int
cmp_bits(const uint8_t *a, const uint8_t *b, unsigned bits)
{
	for (unsigned i = 0; i < 16 && bits > 0; i++) {
		uint8_t m = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
		bits = bits >= 8 ? bits - 8 : 0;
		uint8_t x = a[i] & m, y = b[i] & m;
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

// The list's order: local address, then destination prefix up to n's
// length; an absent part sorts first. Sign of e against n.
int
order(const ifa *e, const ifa *n)
{
	if (has_local(e) != has_local(n))
		return has_local(e) ? 1 : -1;
	if (has_local(n))
		if (int c = cmp_bits(e->ifa_addr, n->ifa_addr, 128))
			return c;
	if (has_dest(e) != has_dest(n))
		return has_dest(e) ? 1 : -1;
	if (has_dest(n))
		return cmp_bits(e->ifa_dest, n->ifa_dest, n->ifa_plen);
	return 0;
}

bool
same_group(const ifa *a, const ifa *n)
{
	return has_dest(n) && a->ifa_remote_nh == n->ifa_remote_nh;
}

// Whether a record may be its family's primary.
bool
candidate(const iff *f, const ifa *a)
{
	return has_local(a) && !own_mac(a) && !in6_is_linklocal(a->ifa_addr) &&
	    !(on_lodev(f) && in6_is_loopback(a->ifa_addr));
}

// The first candidate; with want_req the first one asking to be primary
// when there is one.
ifa *
first_candidate(const iff *f, bool want_req)
{
	ifa *first = nullptr;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (!candidate(f, a))
			continue;
		if (!want_req)
			return a;
		if (a->ifa_flags & IFAF_PRIMARY)
			return a;
		if (first == nullptr)
			first = a;
	}
	return first;
}

void
set_table_primary(rtb *t, ifa *a, bool lo)
{
	t->rtb_ifa = a;
	t->rtb_ifa_on_loopback = a != nullptr && lo;
	uint8_t addr[16] = {};
	if (a != nullptr) {
		a->ifa_flags |= IFAF_CURRENT_DEFAULT;
		memcpy(addr, a->ifa_addr, 16);
	}
	if (auto *aux = static_cast<in6_rtb_aux *>(t->rtb_afdata))
		memcpy(aux->sin6_addr, addr, 16);
	if (t->rtb_index == 0)
		memcpy(dum_sin6_default_local + SIN6_ADDR_OFF, addr, 16);
}

// Records whose marks changed, each told once.
struct changed_set {
	ifa *r[6] = {};
	void add(ifa *a)
	{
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
	void tell(const ifa *except)
	{
		for (ifa *a : r)
			if (a != nullptr && a != except)
				ifa_changed_secondary(a);
	}
};

// The first IPv6 family of a real device in table t, in unit order, that
// has a primary.
ifa *
first_indexed_primary(const rtb *t)
{
	if (iftable[AF_INET6_RT] == nullptr)
		return nullptr;
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(iftable[AF_INET6_RT], after, &i, ITABLE_WALK_ALL)) !=
	    nullptr; after = &i) {
		iff *g = static_cast<iff *>(v);
		if (g->iff_rtbindex != t->rtb_index || !devindexed(g))
			continue;
		if (ifa *p = in6_iff_primary(g))
			return p;
	}
	return nullptr;
}

rtb *
table_of(const iff *f)
{
	return rt_table_find(AF_INET6_RT, f->iff_rtbindex);
}

// The destination group's primary after n joined it (step 3 of adding).
ifa *
elect_destination(ifa *n, ifa *head, bool in_front, changed_set &changed)
{
	if (head == nullptr) {
		n->ifa_leader = n;
		if (has_dest(n) && !own_mac(n)) {
			n->ifa_flags |= IFAF_CURRENT_PREFERRED;
			return n;
		}
		return nullptr;
	}
	ifa *holder = nullptr;
	for (ifa *a = head; a != nullptr; a = a->ifa_next)
		if (same_group(a, n) && a != n && (a->ifa_flags & IFAF_CURRENT_PREFERRED))
			holder = a;
	if (in_front) {
		n->ifa_leader = n;
		for (ifa *a = head; a != nullptr; a = a->ifa_next)
			if (same_group(a, n))
				a->ifa_leader = n;
		bool take = (n->ifa_flags & IFAF_PREFERRED) ||
		    (has_dest(n) && !own_mac(n) &&
			(holder == nullptr || !(holder->ifa_flags & IFAF_PREFERRED)));
		if (!take)
			return holder;
		if (holder != nullptr) {
			holder->ifa_flags &= ~IFAF_CURRENT_PREFERRED;
			changed.add(holder);
		}
		n->ifa_flags |= IFAF_CURRENT_PREFERRED;
		return n;
	}
	n->ifa_leader = head;
	bool head_is_named = has_dest(head) && head->ifa_remote_nh->rnh_ifa == head &&
	    own_mac(head);
	if ((n->ifa_flags & IFAF_PREFERRED) && !(head->ifa_flags & IFAF_PREFERRED)) {
		if (holder != nullptr) {
			holder->ifa_flags &= ~IFAF_CURRENT_PREFERRED;
			changed.add(holder);
			n->ifa_flags |= IFAF_CURRENT_PREFERRED;
			return n;
		}
		if (head_is_named) {
			n->ifa_flags |= IFAF_CURRENT_PREFERRED;
			return n;
		}
	} else if (head_is_named && holder == nullptr) {
		n->ifa_flags |= IFAF_CURRENT_PREFERRED;
		return n;
	}
	return has_dest(head) ? head : nullptr;
}

} // namespace

in6_ifa *
in6_ifa_alloc()
{
	return static_cast<in6_ifa *>(malloc(sizeof(in6_ifa), M_IFADDR, M_NOWAIT | M_ZERO));
}

void
in6_ifa_free(ifa *a)
{
	free(a, M_IFADDR);
}

ifa *
in6_iff_primary(const iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & IFAF_CURRENT_PRIMARY)
			return a;
	return nullptr;
}

int
in6_ifaadd_check(const iff *f, const ifa *n)
{
	for (const ifa *e = f->iff_addrs; e != nullptr; e = e->ifa_next)
		if (order(e, n) == 0)
			return EEXIST;
	return 0;
}

ifa *
in6_ifaadd(iff *f, ifa *n)
{
	changed_set changed;

	// Place, and the head of n's destination group.
	ifa **link = &f->iff_addrs;
	ifa *head = nullptr;
	for (ifa *e = f->iff_addrs; e != nullptr; e = e->ifa_next) {
		int c = order(e, n);
		if (c == 0) {
			// The address request refuses duplicates before; one that
			// reaches here is left out of the list, not a stop.
			kern_log(LOG_ERR, "in6_ifaadd duplicate\n");
			return nullptr;
		}
		if (head == nullptr && same_group(e, n))
			head = e;
		if (c > 0)
			break;
		link = &e->ifa_next;
	}
	bool in_front = head != nullptr && *link == head;
	n->ifa_next = *link;
	*link = n;
	n->ifa_iff = f;

	ifa *result = elect_destination(n, head, in_front, changed);
	if (result != nullptr && own_mac(result))
		result = nullptr;

	if (has_local(n) && has_dest(n) && in6_is_linklocal(n->ifa_addr) &&
	    in6_is_linklocal(n->ifa_dest) && n->ifa_plen >= 10)
		if (auto *r = static_cast<rt *>(n->ifa_remote_nh->rnh_link))
			r->rt_flags |= RTF_LINKLOCAL_ROUTE;

	// The family's primary.
	bool became_primary = false;
	if (candidate(f, n)) {
		ifa *p = in6_iff_primary(f);
		bool wins = p == nullptr;
		if (p != nullptr) {
			int lc = cmp_bits(n->ifa_addr, p->ifa_addr, 128);
			bool lower = lc < 0 || (lc == 0 && has_dest(p) &&
			    (!has_dest(n) || cmp_bits(n->ifa_dest, p->ifa_dest, 128) < 0));
			if (p->ifa_flags & IFAF_PRIMARY)
				wins = (n->ifa_flags & IFAF_PRIMARY) && lower;
			else
				wins = (n->ifa_flags & IFAF_PRIMARY) || lower;
		}
		if (wins) {
			if (p != nullptr) {
				p->ifa_flags &= ~IFAF_CURRENT_PRIMARY;
				changed.add(p);
			}
			n->ifa_flags |= IFAF_CURRENT_PRIMARY;
			became_primary = true;
		}
	}

	// The table's primary.
	rtb *t = table_of(f);
	if (became_primary && t != nullptr) {
		ifa *p = t->rtb_ifa;
		bool lo = on_lodev(f);
		bool take;
		if (p == nullptr || p->ifa_iff == f || lo)
			take = true;
		else if (t->rtb_ifa_on_loopback || p->ifa_iff == t->rtb_primary_iff)
			take = false;
		else if (f == t->rtb_primary_iff)
			take = true;
		else
			take = unit_index(f) <= unit_index(p->ifa_iff);
		if (take) {
			if (p != nullptr && p != n) {
				p->ifa_flags &= ~IFAF_CURRENT_DEFAULT;
				changed.add(p);
			}
			set_table_primary(t, n, lo);
		}
	}

	changed.tell(n);
	if (devindexed(f))
		ifa_attached(n);
	return result;
}

ifa *
in6_ifadelete(iff *f, ifa *d)
{
	ifa **link = &f->iff_addrs;
	while (*link != nullptr && *link != d)
		link = &(*link)->ifa_next;
	if (*link == nullptr)
		return nullptr;
	if (devindexed(f))
		ifa_detaching(d);
	*link = d->ifa_next;
	d->ifa_next = nullptr;

	// The destination group: a new head and, when d held it, a new primary.
	ifa *dest_primary = nullptr;
	bool was_preferred = d->ifa_flags & IFAF_CURRENT_PREFERRED;
	d->ifa_flags &= ~IFAF_CURRENT_PREFERRED;
	if (has_dest(d)) {
		bool was_head = d->ifa_leader == d;
		ifa *succ = nullptr, *first = nullptr, *first_pref = nullptr;
		for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
			if (!same_group(a, d))
				continue;
			if (was_head) {
				if (succ == nullptr)
					succ = a;
				a->ifa_leader = succ;
			}
			if (!has_local(a))
				continue;
			if (first == nullptr && !own_mac(a))
				first = a;
			if (first_pref == nullptr && (a->ifa_flags & IFAF_PREFERRED) &&
			    (!was_head || !own_mac(a)))
				first_pref = a;
		}
		if (was_preferred) {
			dest_primary = first_pref != nullptr ? first_pref : first;
			if (dest_primary != nullptr)
				dest_primary->ifa_flags |= IFAF_CURRENT_PREFERRED;
		}
	}
	d->ifa_leader = nullptr;

	// The family's primary.
	ifa *fam_primary = nullptr;
	if (d->ifa_flags & IFAF_CURRENT_PRIMARY) {
		d->ifa_flags &= ~IFAF_CURRENT_PRIMARY;
		fam_primary = first_candidate(f, d->ifa_flags & IFAF_PRIMARY);
		if (fam_primary != nullptr)
			fam_primary->ifa_flags |= IFAF_CURRENT_PRIMARY;
	}

	// The table's primary.
	ifa *tab_primary = nullptr;
	rtb *t = table_of(f);
	if (t != nullptr && t->rtb_ifa == d) {
		d->ifa_flags &= ~IFAF_CURRENT_DEFAULT;
		bool lo = false;
		tab_primary = fam_primary;
		if (tab_primary != nullptr)
			lo = on_lodev(f);
		else if (t->rtb_primary_iff != nullptr && t->rtb_primary_iff != f)
			tab_primary = in6_iff_primary(t->rtb_primary_iff);
		if (tab_primary == nullptr)
			tab_primary = first_indexed_primary(t);
		set_table_primary(t, tab_primary, lo);
	}

	changed_set changed;
	changed.add(dest_primary);
	changed.add(fam_primary);
	changed.add(tab_primary);
	changed.tell(d);
	return dest_primary;
}

ifa *
in6_ifachangef(iff *f, ifa *r)
{
	if (!has_local(r))
		return nullptr;
	changed_set changed;

	// The destination primary: the current holder C against the best B.
	ifa *result = nullptr;
	if (has_dest(r) && r->ifa_leader != nullptr) {
		ifa *c = nullptr, *b = nullptr;
		for (ifa *a = r->ifa_leader; a != nullptr; a = a->ifa_next) {
			if (!same_group(a, r))
				continue;
			if (a->ifa_flags & IFAF_CURRENT_PREFERRED)
				c = a;
			if (!has_local(a) || own_mac(a))
				continue;
			if (b == nullptr || (!(b->ifa_flags & IFAF_PREFERRED) &&
			    (a->ifa_flags & IFAF_PREFERRED)))
				b = a;
		}
		if (c != nullptr && b != nullptr && c != b) {
			c->ifa_flags &= ~IFAF_CURRENT_PREFERRED;
			b->ifa_flags |= IFAF_CURRENT_PREFERRED;
			changed.add(c);
			changed.add(b);
			result = b;
		}
	}

	// The family primary, when r's request and its mark disagree.
	bool is_primary = r->ifa_flags & IFAF_CURRENT_PRIMARY;
	bool wants = r->ifa_flags & IFAF_PRIMARY;
	if (is_primary != wants && !in6_is_linklocal(r->ifa_addr) &&
	    !(on_lodev(f) && in6_is_loopback(r->ifa_addr))) {
		ifa *old = in6_iff_primary(f);
		ifa *chosen = first_candidate(f, true);
		if (chosen != nullptr && chosen != old) {
			rtb *t = table_of(f);
			if (old != nullptr) {
				old->ifa_flags &= ~(IFAF_CURRENT_PRIMARY | IFAF_CURRENT_DEFAULT);
				if (t != nullptr && t->rtb_ifa == old)
					set_table_primary(t, chosen, t->rtb_ifa_on_loopback);
				changed.add(old);
			}
			chosen->ifa_flags |= IFAF_CURRENT_PRIMARY;
			changed.add(chosen);
		}
	}

	changed.tell(r);
	return result;
}

ifa *
in6_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen)
{
	if (f == nullptr)
		return nullptr;
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	dlen = dlen > 128 ? 128 : dlen;
	llen = llen > 128 ? 128 : llen;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		bool lok = llen == 0 ? !has_local(a) :
		    has_local(a) && in6_same_prefix(local, a->ifa_addr, llen);
		bool dok = dlen == 0 || (has_dest(a) && in6_same_prefix(dst, a->ifa_dest, dlen));
		if (lok && dok)
			return a;
	}
	return nullptr;
}

ifa *
in6_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen)
{
	if (f == nullptr)
		return nullptr;
	if (dst == nullptr)
		dlen = 0;
	if (local == nullptr)
		llen = 0;
	if (dlen == 0 && llen == 0)
		return f->iff_addrs;
	// The key as a record: a non-null next hop marks a present part.
	in6_ifa key = {};
	rnh marker = {};
	if (llen != 0) {
		key.ia.ifa_local_nh = &marker;
		memcpy(key.ia.ifa_addr, local, 16);
	}
	if (dlen != 0) {
		key.ia.ifa_remote_nh = &marker;
		memcpy(key.ia.ifa_dest, dst, 16);
		key.ia.ifa_plen = uint8_t(dlen > 128 ? 128 : dlen);
	}
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (order(a, &key.ia) >= 0)
			return a->ifa_next;
	return nullptr;
}

int
in6_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	auto len = [&](int i) { return rq->a[i].addr != nullptr ? uint16_t(rq->a[i].len) : uint16_t(0); };
	if (len(2) != 0 || len(3) != 0)
		return EINVAL;
	const uint8_t *local = rq->a[0].addr, *dst = rq->a[1].addr;
	switch (op) {
	case 4:
	case 5: {
		ifa *a = (op == 4 ? in6_ifaget : in6_ifagetnext)(f, dst, len(1), local, len(0));
		if (a == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = a;
		return 0;
	}
	}
	return EOPNOTSUPP;
}

} // namespace kernel
