// The route table's prefix tree. Finds, ordered iteration and walks, the
// longest-match family (rn_match, rn_lookup), insertion and removal with
// the node reshaping that keeps the tree's invariants, and the first-byte
// cache. The cache is derived state: whenever a change touches a link of a
// node testing one of the first eight bits, or a route of at most eight
// bits, its 256 entries are computed again from the tree.

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/libkern.h"
#include "sys/radix_tree.h"
#include "sys/syslog.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

MALLOC_DEFINE(M_RCACHE, "rcache", "route tree first-byte cache");

int rn_walk_yield_time = 1;
uint32_t rn_walk_yielded;
SYSCTL_INT(_net, OID_AUTO, rn_walk_yield_time, CTLFLAG_RW, &rn_walk_yield_time, 0,
    "seconds a route walk runs before it yields");
uint32_t rn_alloc_failed;

namespace {

inline uint16_t rn_rflag(int s) { return s ? RNF_RROUTE : RNF_LROUTE; }
inline uint16_t rn_nflag(int s) { return s ? RNF_RNULL : RNF_LNULL; }
inline void *&rn_link(rnode *n, int s) { return s ? n->rn_right : n->rn_left; }
inline bool rn_is_chain(const rnode *n, int s) { return n->rn_flags & rn_rflag(s); }
inline bool rn_is_null(const rnode *n, int s) { return n->rn_flags & rn_nflag(s); }

// Set while a change runs: whether the cache must be recomputed.
bool rn_top_touched;

void
rn_touch_node(const rnode *n)
{
	if (n->rn_bit < 8)
		rn_top_touched = true;
}

inline uint32_t
rn_be32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return __builtin_bswap32(v);
}

// Leading bits in which a and b agree, at most max: whole 32-bit words
// while the prefix covers them, then bytes through the leading-zero table,
// never reading past the prefix's last byte.
unsigned
rn_common_bits(const uint8_t *a, const uint8_t *b, unsigned max)
{
	unsigned bytes = (max + 7) / 8, i = 0;
	for (; i + 4 <= bytes; i += 4) {
		uint32_t x = rn_be32(a + i) ^ rn_be32(b + i);
		if (x != 0) {
			unsigned m = i * 8 + unsigned(__builtin_clz(x));
			return m < max ? m : max;
		}
	}
	for (; i < bytes; i++) {
		uint8_t x = a[i] ^ b[i];
		if (x != 0) {
			unsigned m = i * 8 + prf_highbit[x];
			return m < max ? m : max;
		}
	}
	return max;
}

// Whether a full-length key lies in the route's prefix: whole words, then
// the last one under the prefix's mask (stored keys are masked). Reads no
// word of the route's key beyond rt_key_words(plen).
inline bool
rn_key_in_prefix(const uint8_t *key, const rt *r)
{
	unsigned plen = r->rt_plen, i = 0;
	for (; plen >= 32; plen -= 32, i += 4) {
		uint32_t a, b;
		memcpy(&a, key + i, 4);
		memcpy(&b, r->rt_key + i, 4);
		if (a != b)
			return false;
	}
	if (plen == 0)
		return true;
	return ((rn_be32(key + i) ^ rn_be32(r->rt_key + i)) >> (32 - plen)) == 0;
}

// Chain order: type, interface index, then no data before data, data kind,
// data subtype.
int
rt_chain_cmp(const rt *a, const rt *b)
{
	if (a->rt_type != b->rt_type)
		return a->rt_type < b->rt_type ? -1 : 1;
	if (a->rt_ifindex != b->rt_ifindex)
		return a->rt_ifindex < b->rt_ifindex ? -1 : 1;
	if ((a->rt_data == nullptr) != (b->rt_data == nullptr))
		return a->rt_data == nullptr ? -1 : 1;
	if (a->rt_data == nullptr)
		return 0;
	if (a->rt_data->rtd_kind != b->rt_data->rtd_kind)
		return a->rt_data->rtd_kind < b->rt_data->rtd_kind ? -1 : 1;
	if (a->rt_data->rtd_subtype != b->rt_data->rtd_subtype)
		return a->rt_data->rtd_subtype < b->rt_data->rtd_subtype ? -1 : 1;
	return 0;
}

const uint8_t rn_zero_key[32] = {};

// A key of some route below n: all of them agree before n->rn_bit.
const uint8_t *
rn_any_key(const rnode *n)
{
	for (;;) {
		if (n->rn_flags & RNF_ROUTES && n->rn_routes != nullptr)
			return n->rn_routes->rt_key;
		if (rn_is_null(n, 0) && rn_is_null(n, 1))
			return rn_zero_key;
		int s = rn_is_null(n, 0) ? 1 : 0;
		if (rn_is_chain(n, s))
			return static_cast<const rt *>(rn_link(const_cast<rnode *>(n), s))->rt_key;
		n = static_cast<const rnode *>(rn_link(const_cast<rnode *>(n), s));
	}
}

// Route nodes come from a zone of their own size (the 32-byte bucket
// would hold them); branch nodes fill the 16-byte bucket exactly.
static malloc_exact_zone rn_route_zone = {"rnode_route", int(RN_ROUTE_SIZE), nullptr};
static_assert(RN_BRANCH_SIZE == KMEM_ZBASE);

rnode *
rn_node_alloc(bool routes)
{
	return static_cast<rnode *>(routes ? malloc_exact(&rn_route_zone, M_RNODE, M_NOWAIT | M_ZERO) :
	    malloc(RN_BRANCH_SIZE, M_RNODE, M_NOWAIT | M_ZERO));
}

void
rn_node_free(rnode *n)
{
	free(n, M_RNODE);
}

void
rn_set_chain_node(rt *head, rnode *n)
{
	for (rt *r = head; r != nullptr; r = r->rt_next)
		r->rt_node = n;
}

// Puts content c (a chain when chain is set, else a node) on side s of p.
void
rn_hang(rnode *p, int s, void *c, bool chain)
{
	rn_touch_node(p);
	p->rn_flags &= ~(rn_rflag(s) | rn_nflag(s));
	rn_link(p, s) = c;
	if (chain) {
		p->rn_flags |= rn_rflag(s);
		rn_set_chain_node(static_cast<rt *>(c), p);
	} else {
		static_cast<rnode *>(c)->rn_parent = p;
	}
}

// Side s of p becomes empty, naming p's own chain.
void
rn_empty_side(rnode *p, int s)
{
	rn_touch_node(p);
	p->rn_flags &= ~rn_rflag(s);
	p->rn_flags |= rn_nflag(s);
	rn_link(p, s) = p->rn_routes;
}

// Makes r the head of n's own chain, also in the empty-side links.
void
rn_set_own_head(rnode *n, rt *head)
{
	if (n->rn_bit <= 8)
		rn_top_touched = true;
	n->rn_routes = head;
	for (int s = 0; s < 2; s++)
		if (rn_is_null(n, s))
			rn_link(n, s) = head;
}

int
rn_side_of(const rnode *p, const void *c)
{
	return p->rn_right == c ? 1 : 0;
}

// Where a route's chain hangs: own chain of its node (side -1) or side s.
int
rn_chain_side(const rt *r)
{
	const rnode *n = r->rt_node;
	if (n->rn_flags & RNF_ROUTES && r->rt_plen == n->rn_bit)
		return -1;
	return rn_keybit(r->rt_key, n->rn_bit);
}

rt *
rn_chain_head(const rt *r)
{
	rnode *n = r->rt_node;
	int s = rn_chain_side(r);
	if (s < 0)
		return n->rn_routes;
	return rn_is_chain(n, s) ? static_cast<rt *>(rn_link(n, s)) : nullptr;
}

void
rn_replace_head(rt *old_head, rt *new_head)
{
	rnode *n = old_head->rt_node;
	int s = rn_chain_side(old_head);
	if (old_head->rt_plen <= 8)
		rn_top_touched = true;
	if (s < 0)
		rn_set_own_head(n, new_head);
	else
		rn_link(n, s) = new_head;
}

// The deepest chain on key's path for a search bounded by plen.
struct rn_pos {
	rnode *node;	// last node visited
	rt *chain;	// leaf chain or own chain reached, or null
	int side;	// side of node holding the leaf chain; -1 own or none
	bool empty;	// stopped at an empty side (chain is node's own)
};

rnode *
rn_start(rtb *t, const uint8_t *key, unsigned plen, unsigned min_for_cache)
{
	if (t->rtb_cache != nullptr && plen >= min_for_cache)
		return t->rtb_cache[key[0]].rc_node;
	return t->rtb_root;
}

rn_pos
rn_descend(rnode *n, const uint8_t *key, unsigned plen)
{
	rn_pos p{n, nullptr, -1, false};
	while (n->rn_bit < plen) {
		int s = rn_keybit(key, n->rn_bit);
		p.node = n;
		if (rn_is_chain(n, s)) {
			p.chain = static_cast<rt *>(rn_link(n, s));
			p.side = s;
			return p;
		}
		if (rn_is_null(n, s)) {
			p.chain = n->rn_routes;
			p.empty = true;
			return p;
		}
		n = static_cast<rnode *>(rn_link(n, s));
	}
	p.node = n;
	if (n->rn_flags & RNF_ROUTES && n->rn_bit == plen)
		p.chain = n->rn_routes;
	return p;
}

// The exact chain of (plen, key), or null. The descent of rn_lookup's
// form: one flag word per node, and an empty side ends the search, since
// the node's own chain there is shorter than plen.
rt *
rn_exact_chain(rtb *t, uint16_t plen, const uint8_t *key)
{
	const rnode *n = rn_start(t, key, plen, 9);
	if (n == nullptr)
		return nullptr;
	rt *c;
	for (;;) {
		if (n->rn_bit >= plen) {
			if (n->rn_bit != plen || !(n->rn_flags & RNF_ROUTES))
				return nullptr;
			c = n->rn_routes;
			break;
		}
		unsigned s = unsigned(rn_keybit(key, n->rn_bit));
		uint16_t f = uint16_t(n->rn_flags >> (2 * s));
		void *link = s ? n->rn_right : n->rn_left;
		if (f & RNF_LROUTE) {
			c = static_cast<rt *>(link);
			break;
		}
		if (f & RNF_LNULL)
			return nullptr;
		n = static_cast<const rnode *>(link);
	}
	if (c == nullptr || c->rt_plen != plen || rn_common_bits(key, c->rt_key, plen) < plen)
		return nullptr;
	return c;
}

bool
rn_data_matches(const rt *r, uint16_t dtype, uint16_t dsub)
{
	if (r->rt_data == nullptr)
		return dtype == 0 && dsub == 0;
	return r->rt_data->rtd_kind == dtype && r->rt_data->rtd_subtype == dsub;
}

// Pre-order positions: (node, part) with part -1 own chain, 0 left, 1 right.
rt *rn_next_from(rnode *n, int part);

rt *
rn_first_in(rnode *n)
{
	if (n->rn_flags & RNF_ROUTES && n->rn_routes != nullptr)
		return n->rn_routes;
	return rn_next_from(n, -1);
}

rt *
rn_first_of_side(rnode *n, int s)
{
	if (rn_is_null(n, s))
		return nullptr;
	if (rn_is_chain(n, s))
		return static_cast<rt *>(rn_link(n, s));
	return rn_first_in(static_cast<rnode *>(rn_link(n, s)));
}

// The first chain after position (n, part) in pre-order.
rt *
rn_next_from(rnode *n, int part)
{
	for (;;) {
		for (int s = part + 1; s < 2; s++)
			if (rt *r = rn_first_of_side(n, s))
				return r;
		rnode *p = n->rn_parent;
		if (p == nullptr)
			return nullptr;
		part = rn_side_of(p, n);
		n = p;
	}
}

// As rn_next_from, for a walk that keeps its place: (*n, *part) is the
// position to start after, and becomes the returned chain's.
static rt *
rn_next_at(rnode **np, int *partp)
{
	rnode *n = *np;
	int s = *partp + 1;
	for (;;) {
		for (; s < 2; s++) {
			if (rn_is_null(n, s))
				continue;
			if (rn_is_chain(n, s)) {
				*np = n;
				*partp = s;
				return static_cast<rt *>(rn_link(n, s));
			}
			// Down into the subtree, its own chain first.
			n = static_cast<rnode *>(rn_link(n, s));
			if (n->rn_flags & RNF_ROUTES && n->rn_routes != nullptr) {
				*np = n;
				*partp = -1;
				return n->rn_routes;
			}
			s = -1;
		}
		rnode *p = n->rn_parent;
		if (p == nullptr)
			return nullptr;
		s = rn_side_of(p, n) + 1;
		n = p;
	}
}

// Bumped by every change of a tree's shape or chains: a walk's saved
// position of its next route holds while it is unchanged.
static uint32_t rn_generation;

rt *
rn_next_chain(const rt *r)
{
	return rn_next_from(r->rt_node, rn_chain_side(r));
}

// Pre-order of prefixes: a prefix before its extensions, 0 before 1.
// Whether prefix (al, a) comes strictly after (bl, b).
bool
rn_prefix_after(unsigned al, const uint8_t *a, unsigned bl, const uint8_t *b)
{
	unsigned m = rn_common_bits(a, b, al < bl ? al : bl);
	if (m < al && m < bl)
		return rn_keybit(a, m) > rn_keybit(b, m);
	return al > bl;
}

// The first chain in content (node or chain) strictly after (xl, x).
rt *
rn_first_after_content(void *c, bool chain, unsigned xl, const uint8_t *x)
{
	if (chain) {
		rt *r = static_cast<rt *>(c);
		return rn_prefix_after(r->rt_plen, r->rt_key, xl, x) ? r : nullptr;
	}
	rnode *n = static_cast<rnode *>(c);
	unsigned nb = n->rn_bit;
	const uint8_t *s = rn_any_key(n);
	unsigned lim = xl < nb ? xl : nb;
	unsigned m = rn_common_bits(x, s, lim);
	if (m < lim)
		return rn_keybit(x, m) ? nullptr : rn_first_in(n);
	if (xl < nb)
		return rn_first_in(n);
	if (xl == nb) {
		// x is the node's own prefix: everything below comes after it
		if (rt *r = rn_first_of_side(n, 0))
			return r;
		return rn_first_of_side(n, 1);
	}
	int b = rn_keybit(x, nb);
	if (b == 0 && !rn_is_null(n, 0)) {
		if (rt *r = rn_first_after_content(rn_link(n, 0), rn_is_chain(n, 0), xl, x))
			return r;
		return rn_first_of_side(n, 1);
	}
	if (b == 0)
		return rn_first_of_side(n, 1);
	if (rn_is_null(n, 1))
		return nullptr;
	return rn_first_after_content(rn_link(n, 1), rn_is_chain(n, 1), xl, x);
}

// The first chain strictly after prefix (xl, x) in the whole tree.
rt *
rn_chain_after(rtb *t, unsigned xl, const uint8_t *x)
{
	return rn_first_after_content(t->rtb_root, false, xl, x);
}

// ----- first-byte cache

void
rn_cache_entry(rtb *t, unsigned b, rcache *e)
{
	uint8_t key[1] = {static_cast<uint8_t>(b)};
	e->rc_node = nullptr;
	e->rc_route = nullptr;
	rnode *n = t->rtb_root;
	auto consider = [&](rt *c) {
		if (c != nullptr && c->rt_plen <= 8 && rt_type_eligible(c->rt_type) &&
		    rn_common_bits(key, c->rt_key, c->rt_plen) >= c->rt_plen)
			e->rc_route = c;
	};
	for (;;) {
		if (n->rn_flags & RNF_ROUTES && n->rn_bit <= 8)
			consider(n->rn_routes);
		if (n->rn_bit >= 8) {
			e->rc_node = n;
			return;
		}
		int s = rn_keybit(key, n->rn_bit);
		if (rn_is_null(n, s))
			return;
		if (rn_is_chain(n, s)) {
			rt *c = static_cast<rt *>(rn_link(n, s));
			if (c->rt_plen > 8)
				e->rc_node = n;
			else
				consider(c);
			return;
		}
		n = static_cast<rnode *>(rn_link(n, s));
	}
}

void
rn_cache_rebuild(rtb *t)
{
	if (t->rtb_cache == nullptr)
		return;
	for (unsigned b = 0; b < 256; b++)
		rn_cache_entry(t, b, &t->rtb_cache[b]);
}

void
rn_cache_after_change(rtb *t)
{
	if (rn_top_touched)
		rn_cache_rebuild(t);
	rn_top_touched = false;
}

// ----- clones

rt *rn_match_impl(rtb *t, int kind, uint16_t plen, const uint8_t *key, uint32_t ifindex);

rnh *
rn_perm_reject(rtb *t)
{
	rnh *nh = nullptr;
	if (t->rtb_rtprocs != nullptr && t->rtb_rtprocs->nh_get != nullptr)
		(void)t->rtb_rtprocs->nh_get(t, RNH_REJECT, 0, &nh);
	if (nh == nullptr)
		nh = t->rtb_nh_reject;
	return nh;
}

// A clone's parent follows from the tree: for type 13 the longest covering
// chain headed by a clone parent, for type 14 the first interface route of
// its interface (any interface for index 0).
rt *
rn_clone_parent_of(rtb *t, rt *clone)
{
	rt *p = clone->rt_type == RT_CLONE
	    ? rn_match_impl(t, 2, clone->rt_plen, clone->rt_key, 0)
	    : rn_match_impl(t, 3, clone->rt_plen, clone->rt_key, clone->rt_ifindex);
	return p == clone ? nullptr : p;
}

void
rn_clone_pass_nh(rtb *t, rt *clone, rnh *nh)
{
	if (clone->rt_nh == nullptr || clone->rt_nh != nh ||
	    (clone->rt_data != nullptr && clone->rt_data->rtd_change != nullptr))
		(void)rt_clone_change(t, clone, nh);
}

void
rn_clone_wire(rtb *t, rt *clone)
{
	rt *p = rn_clone_parent_of(t, clone);
	if (p != nullptr) {
		p->rt_clonerefs++;
		clone->rt_clonerefs = 1;
		rn_clone_pass_nh(t, clone, p->rt_nh);
	} else {
		clone->rt_clonerefs = 0;
		rn_clone_pass_nh(t, clone, rn_perm_reject(t));
	}
}

void
rn_clone_unwire(rtb *t, rt *clone)
{
	if (clone->rt_clonerefs == 0)
		return;
	rt *p = rn_clone_parent_of(t, clone);
	if (p == nullptr)
		panic(clone->rt_type == RT_CLONE ? "rn_clone_unwire no clone parent"
		    : "rn_clone_unwire no ifclone parent");
	if (p->rt_clonerefs == 0)
		panic("rn_clone_unwire parent unreferenced");
	p->rt_clonerefs--;
	clone->rt_clonerefs = 0;
}

rt *rn_chain_after(rtb *t, unsigned xl, const uint8_t *x);

// The parents clones at or below a prefix have, where nothing more
// specific below it gives them one: for type 13 one for all, for type 14
// one per interface (the changed route's, and interface 0's).
struct rn_parents {
	rt *clone;
	rt *ifclone;
	rt *ifclone_any;
};

rn_parents
rn_parents_at(rtb *t, const rt *at)
{
	rn_parents p{nullptr, nullptr, nullptr};
	if (t->rtb_clones != 0)
		p.clone = rn_match_impl(t, 2, at->rt_plen, at->rt_key, 0);
	if (t->rtb_ifclones != 0) {
		p.ifclone = rn_match_impl(t, 3, at->rt_plen, at->rt_key, at->rt_ifindex);
		p.ifclone_any = at->rt_ifindex == 0 ? p.ifclone
		    : rn_match_impl(t, 3, at->rt_plen, at->rt_key, 0);
	}
	return p;
}

// The first chain after everything at and below chain c.
rt *
rn_next_after_subtree(const rt *c)
{
	rnode *n = c->rt_node;
	int s = rn_chain_side(c);
	if (s >= 0)
		return rn_next_from(n, s);	// a leaf chain has nothing below it
	rnode *p = n->rn_parent;
	return p != nullptr ? rn_next_from(p, rn_side_of(p, n)) : nullptr;
}

// Moves one clone's reference from old to nw and gives it nw's next hop
// (the table's reject next hop without a parent).
void
rn_clone_move(rtb *t, rt *clone, rt *old, rt *nw)
{
	if (clone->rt_clonerefs != 0 && old != nullptr) {
		if (old->rt_clonerefs == 0)
			panic("rn_clone_unwire parent unreferenced");
		old->rt_clonerefs--;
	}
	if (nw != nullptr) {
		nw->rt_clonerefs++;
		clone->rt_clonerefs = 1;
		rn_clone_pass_nh(t, clone, nw->rt_nh);
	} else {
		clone->rt_clonerefs = 0;
		rn_clone_pass_nh(t, clone, rn_perm_reject(t));
	}
}

// The clones whose effective parent went from old to nw sit at or below
// the deeper of the two. Walks that region in pre-order, skipping each
// subtree that has a parent of its own (own_parent of its chain), and
// moves the clones sel picks.
template <class Sel, class Own>
void
rn_rewire_region(rtb *t, rt *old, rt *nw, Sel sel, Own own_parent)
{
	const rt *at = old == nullptr || (nw != nullptr && nw->rt_plen > old->rt_plen) ? nw : old;
	if (at == nullptr)
		return;
	unsigned plen = at->rt_plen;
	const uint8_t *key = at->rt_key;
	rt *c = rn_exact_chain(t, uint16_t(plen), key);
	if (c == nullptr)
		c = rn_chain_after(t, plen, key);
	while (c != nullptr && c->rt_plen >= plen &&
	    rn_common_bits(c->rt_key, key, plen) >= plen) {
		if (c->rt_plen > plen && own_parent(c)) {
			c = rn_next_after_subtree(c);
			continue;
		}
		rt *nx = rn_next_chain(c);
		for (rt *r = c; r != nullptr; r = r->rt_next)
			if (sel(r))
				rn_clone_move(t, r, old, nw);
		c = nx;
	}
}

// Type-13 clones: a chain headed by a clone parent is a parent of its own.
void
rn_clone_rewire(rtb *t, rt *old, rt *nw)
{
	rn_rewire_region(t, old, nw, [](const rt *r) { return r->rt_type == RT_CLONE; },
	    [](const rt *c) { return rt_type_clone_parent(c->rt_type); });
}

// Type-14 clones of one interface (0: those that take any interface's
// route): a chain with an interface route of it is a parent of its own.
void
rn_dclone_rewire(rtb *t, rt *old, rt *nw, uint32_t ifindex)
{
	rn_rewire_region(t, old, nw,
	    [ifindex](const rt *r) { return r->rt_type == RT_IFCLONE && r->rt_ifindex == ifindex; },
	    [ifindex](const rt *c) {
		    for (const rt *r = c; r != nullptr; r = r->rt_next)
			    if (rt_type_ifroute(r->rt_type) && (ifindex == 0 || r->rt_ifindex == ifindex))
				    return true;
		    return false;
	    });
}

// After a change at route at's prefix, the clones whose parent changed
// move to their new one.
void
rn_rewire_after(rtb *t, const rt *at, const rn_parents &before)
{
	rn_parents now = rn_parents_at(t, at);
	if (now.clone != before.clone)
		rn_clone_rewire(t, before.clone, now.clone);
	if (now.ifclone != before.ifclone)
		rn_dclone_rewire(t, before.ifclone, now.ifclone, at->rt_ifindex);
	if (at->rt_ifindex != 0 && now.ifclone_any != before.ifclone_any)
		rn_dclone_rewire(t, before.ifclone_any, now.ifclone_any, 0);
}

bool
rn_is_clone(const rt *r)
{
	return r->rt_type == RT_CLONE || r->rt_type == RT_IFCLONE;
}

// ----- insertion

void
rn_chain_insert(rt *route, rt *head, rnode *n, int side)
{
	route->rt_node = n;
	if (rt_chain_cmp(route, head) <= 0) {
		route->rt_next = head;
		if (side < 0)
			rn_set_own_head(n, route);
		else
			rn_link(n, side) = route;
		if (route->rt_plen <= 8)
			rn_top_touched = true;
		return;
	}
	rt *p = head;
	while (p->rt_next != nullptr && rt_chain_cmp(route, p->rt_next) > 0)
		p = p->rt_next;
	route->rt_next = p->rt_next;
	p->rt_next = route;
}

int
rn_add_impl(rtb *t, rt *route)
{
	route->rt_clonerefs = 0;
	route->rt_next = nullptr;
	const uint8_t *key = route->rt_key;
	unsigned L = route->rt_plen;
	rn_pos p = rn_descend(t->rtb_root, key, L);
	rnode *n = p.node;
	const uint8_t *refkey;
	unsigned refplen;
	if (p.chain != nullptr && (p.side >= 0 || p.empty)) {
		refkey = p.chain->rt_key;
		refplen = p.chain->rt_plen;
	} else if (p.chain != nullptr) {
		refkey = p.chain->rt_key;
		refplen = n->rn_bit;
	} else {
		refkey = rn_any_key(n);
		refplen = n->rn_bit;
	}
	unsigned lim = L < refplen ? L : refplen;
	unsigned diff = rn_common_bits(key, refkey, lim);

	if (diff < lim) {
		// The keys part inside both prefixes: a branch at bit diff.
		rnode *b = rn_node_alloc(false);
		if (b == nullptr)
			return ENOMEM;
		rnode *x = (p.side >= 0 || p.empty) ? n : n->rn_parent;
		if (x == nullptr)
			x = n;
		while (x->rn_bit >= diff) {
			if (x->rn_bit == diff)
				panic("rn_add dup rnode");
			x = x->rn_parent;
		}
		int xs = rn_keybit(key, x->rn_bit);
		void *c = rn_link(x, xs);
		bool cchain = rn_is_chain(x, xs);
		b->rn_bit = static_cast<uint16_t>(diff);
		int ns = rn_keybit(key, diff);
		rn_hang(b, ns, route, true);
		rn_hang(b, !ns, c, cchain);
		rn_hang(x, xs, b, false);
		t->rtb_prefixes++;
		t->rtb_branches++;
	} else if (L == refplen && p.chain != nullptr) {
		int side = p.side;
		rn_chain_insert(route, p.chain, n, side);
	} else if (refplen < L) {
		// An existing shorter prefix covers the new one.
		if (p.empty) {
			int s = rn_keybit(key, n->rn_bit);
			rn_hang(n, s, route, true);
		} else {
			rnode *rn = rn_node_alloc(true);
			if (rn == nullptr)
				return ENOMEM;
			rt *c = p.chain;
			rn->rn_bit = static_cast<uint16_t>(refplen);
			rn->rn_flags = RNF_ROUTES;
			rn->rn_routes = c;
			rn_set_chain_node(c, rn);
			int s = rn_keybit(key, refplen);
			rn_hang(rn, s, route, true);
			rn_empty_side(rn, !s);
			rn_hang(n, p.side, rn, false);
			t->rtb_rtnodes++;
		}
		t->rtb_prefixes++;
	} else {
		// The new prefix is shorter and covers what is there.
		rnode *rn = rn_node_alloc(true);
		if (rn == nullptr)
			return ENOMEM;
		rn->rn_bit = static_cast<uint16_t>(L);
		rn->rn_routes = route;
		route->rt_node = rn;
		if (p.chain == nullptr && p.side < 0 && !p.empty && n->rn_bit == L) {
			// A branch node tests this bit already: replace it.
			rn->rn_flags = n->rn_flags | RNF_ROUTES;
			rnode *par = n->rn_parent;
			for (int s = 0; s < 2; s++)
				rn_hang(rn, s, rn_link(n, s), rn_is_chain(n, s));
			if (par != nullptr)
				rn_hang(par, rn_side_of(par, n), rn, false);
			rn_node_free(n);
			t->rtb_branches--;
		} else {
			rnode *x = (p.side >= 0) ? n : n->rn_parent;
			int xs = rn_keybit(key, x->rn_bit);
			void *c = rn_link(x, xs);
			bool cchain = rn_is_chain(x, xs);
			rn->rn_flags = RNF_ROUTES;
			int s = rn_keybit(refkey, L);
			rn_hang(rn, s, c, cchain);
			rn_empty_side(rn, !s);
			rn_hang(x, xs, rn, false);
		}
		if (L <= 8 || rn->rn_parent == nullptr || rn->rn_parent->rn_bit < 8)
			rn_top_touched = true;
		t->rtb_rtnodes++;
		t->rtb_prefixes++;
	}
	if (L <= 8)
		rn_top_touched = true;
	t->rtb_routes++;
	if (route->rt_type == RT_CLONE)
		t->rtb_clones++;
	else if (route->rt_type == RT_IFCLONE)
		t->rtb_ifclones++;
	route->rt_tableid = t->rtb_index;
	route->rt_lrid = t->rtb_lrid;
	return 0;
}

// ----- removal

// Takes the route out of its chain, which hangs on side `side` of its node
// (-1: the node's own chain); whether the chain is empty now.
static bool
rn_unlink_at(rt *route, int side)
{
	rnode *n = route->rt_node;
	rt *head = side < 0 ? n->rn_routes
	    : rn_is_chain(n, side) ? static_cast<rt *>(rn_link(n, side)) : nullptr;
	if (head == nullptr)
		panic("rn_delete not on node");
	if (head == route) {
		if (route->rt_plen <= 8)
			rn_top_touched = true;
		if (side < 0)
			rn_set_own_head(n, route->rt_next);
		else
			rn_link(n, side) = route->rt_next;
		return route->rt_next == nullptr;
	}
	rt *p = head;
	while (p != nullptr && p->rt_next != route)
		p = p->rt_next;
	if (p == nullptr)
		panic("rn_delete not in list");
	p->rt_next = route->rt_next;
	return false;
}

void
rn_unlink_route(rtb *, rt *route)
{
	(void)rn_unlink_at(route, rn_chain_side(route));
}

// Puts the content of side s of n into n's place under its parent.
void
rn_lift(rtb *t, rnode *n, void *c, bool chain)
{
	rnode *par = n->rn_parent;
	int ps = rn_side_of(par, n);
	rn_hang(par, ps, c, chain);
	if (n->rn_flags & RNF_ROUTES)
		t->rtb_rtnodes--;
	else
		t->rtb_branches--;
	rn_touch_node(par);
	rn_node_free(n);
}

void
rn_delete_impl(rtb *t, rt *route)
{
	rnode *n = route->rt_node;
	int side = rn_chain_side(route);
	bool last = rn_unlink_at(route, side);
	if (route->rt_plen <= 8)
		rn_top_touched = true;
	if (last) {
		t->rtb_prefixes--;
		if (side < 0) {
			if (n->rn_parent == nullptr) {
				rn_set_own_head(n, nullptr);
			} else if (rn_is_null(n, 0) || rn_is_null(n, 1)) {
				int keep = rn_is_null(n, 0) ? 1 : 0;
				rn_lift(t, n, rn_link(n, keep), rn_is_chain(n, keep));
			} else {
				n->rn_flags &= ~RNF_ROUTES;
				n->rn_routes = nullptr;
				t->rtb_branches++;
				t->rtb_rtnodes--;
				rn_touch_node(n);
			}
		} else if (n->rn_parent == nullptr ||
		    (n->rn_flags & RNF_ROUTES && !rn_is_null(n, !side))) {
			rn_empty_side(n, side);
		} else if (n->rn_flags & RNF_ROUTES) {
			rn_lift(t, n, n->rn_routes, true);
		} else {
			rn_lift(t, n, rn_link(n, !side), rn_is_chain(n, !side));
		}
	}
	t->rtb_routes--;
	if (route->rt_type == RT_CLONE)
		t->rtb_clones--;
	else if (route->rt_type == RT_IFCLONE)
		t->rtb_ifclones--;
	route->rt_node = nullptr;
	route->rt_next = nullptr;
}

// ----- matching

// Calls fn on every covering chain of (plen, key), longest first, until it
// returns a route.
template <class F>
rt *
rn_covering(rtb *t, uint16_t plen, const uint8_t *key, F fn)
{
	rnode *start = rn_start(t, key, plen, 8);
	if (start == nullptr)
		start = t->rtb_root;
	rn_pos p = rn_descend(start, key, plen);
	rnode *n = p.node;
	unsigned m;
	// The chain found may be shorter than plen: its key holds only its own
	// prefix's words, so the comparison stops there.
	if (p.chain != nullptr)
		m = rn_common_bits(key, p.chain->rt_key,
		    p.chain->rt_plen < plen ? p.chain->rt_plen : plen);
	else
		m = rn_common_bits(key, rn_any_key(n), n->rn_bit < plen ? n->rn_bit : plen);
	if (p.side >= 0) {
		if (p.chain->rt_plen <= plen && p.chain->rt_plen <= m)
			if (rt *r = fn(p.chain))
				return r;
	}
	for (rnode *a = n; a != nullptr; a = a->rn_parent)
		if (a->rn_flags & RNF_ROUTES && a->rn_routes != nullptr && a->rn_bit <= m &&
		    a->rn_bit <= plen)
			if (rt *r = fn(a->rn_routes))
				return r;
	return nullptr;
}

rt *
rn_match_impl(rtb *t, int kind, uint16_t plen, const uint8_t *key, uint32_t ifindex)
{
	auto ifmatch = [&](const rt *r) { return ifindex == 0 || r->rt_ifindex == ifindex; };
	switch (kind) {
	case 0: case 4:
		return rn_covering(t, plen, key, [](rt *c) { return c; });
	case 1:
		return rn_covering(t, plen, key,
		    [](rt *c) { return rt_type_eligible(c->rt_type) ? c : nullptr; });
	case 2:
		return rn_covering(t, plen, key,
		    [](rt *c) { return rt_type_clone_parent(c->rt_type) ? c : nullptr; });
	case 3: case 5:
		return rn_covering(t, plen, key, [&](rt *c) -> rt * {
			for (rt *r = c; r != nullptr; r = r->rt_next) {
				if (rt_type_ifroute(r->rt_type) && ifmatch(r))
					return r;
				if (kind == 5 && r->rt_nh != nullptr && r->rt_nh->rnh_type >= 11 &&
				    r->rt_nh->rnh_type <= 14 && (r->rt_ifindex == 0 || ifmatch(r)))
					return r;
			}
			return nullptr;
		});
	case 7:
		return rn_covering(t, plen, key,
		    [](rt *c) { return c->rt_type <= 2 ? c : nullptr; });
	default:
		return nullptr;
	}
}

rt *
rn_find(rtb *t, uint16_t plen, const uint8_t *key, uint8_t sel, uint32_t ifindex,
    uint16_t dtype, uint16_t dsub)
{
	rt *c = rn_exact_chain(t, plen, key);
	if (c == nullptr || sel == 0)
		return c;
	int maxt = rt_sel_max(sel);
	for (rt *r = c; r != nullptr; r = r->rt_next) {
		if (r->rt_type > maxt)
			return nullptr;
		if (!rt_sel_picks(sel, r->rt_type))
			continue;
		if (r->rt_ifindex == ifindex && rn_data_matches(r, dtype, dsub))
			return r;
		if (rt_sel_single(sel) && r->rt_ifindex > ifindex)
			return nullptr;
	}
	return nullptr;
}

bool
rn_after_position(const rt *r, uint8_t type, uint32_t ifindex, uint16_t dtype, uint16_t dsub)
{
	if (r->rt_type != type)
		return r->rt_type > type;
	if (r->rt_ifindex != ifindex)
		return r->rt_ifindex > ifindex;
	uint16_t rk = r->rt_data ? r->rt_data->rtd_kind : 0;
	uint16_t rs = r->rt_data ? r->rt_data->rtd_subtype : 0;
	if (rk != dtype)
		return rk > dtype;
	return dsub != 0 && rs > dsub;
}

rt *
rn_findnext(rtb *t, uint16_t plen, const uint8_t *key, uint8_t sel, uint32_t ifindex,
    uint16_t dtype, uint16_t dsub)
{
	if (sel < 14)
		if (rt *c = rn_exact_chain(t, plen, key))
			for (rt *r = c; r != nullptr; r = r->rt_next)
				if (rn_after_position(r, sel, ifindex, dtype, dsub))
					return r;
	return rn_chain_after(t, plen, key);
}

rt *
rn_getnext(rtb *t, rt *route, int whole)
{
	if (route == nullptr)
		return rn_first_in(t->rtb_root);
	if (!whole && route->rt_next != nullptr)
		return route->rt_next;
	return rn_next_chain(route);
}

bool
rn_below(const rt *r, const rt *start)
{
	return r->rt_plen > start->rt_plen &&
	    rn_common_bits(r->rt_key, start->rt_key, start->rt_plen) >= start->rt_plen;
}

bool
rn_walk_selects(int kind, const rt *r, bool head, uint32_t ifindex, const void *nhkey)
{
	auto ifm = [&] { return ifindex == 0 || r->rt_ifindex == ifindex; };
	auto keym = [&] { return nhkey == nullptr || (r->rt_nh && r->rt_nh->rnh_addr == nhkey); };
	switch (kind) {
	case 0: return head;
	case 1: return head && rt_type_eligible(r->rt_type);
	case 2: return head && rt_type_clone_parent(r->rt_type);
	case 3: return rt_type_ifroute(r->rt_type) && ifm() && keym();
	case 4: return true;
	case 5:
		if (rt_type_ifroute(r->rt_type) && ifm() && keym())
			return true;
		return r->rt_nh && (r->rt_nh->rnh_type == 11 || r->rt_nh->rnh_type == 12) &&
		    (r->rt_ifindex == 0 || ifm());
	case 6:
		return r->rt_type == RT_CLONE || (r->rt_type == RT_IFCLONE && ifm());
	default: return false;
	}
}

// A walk's saved place while it gives the processor away: the table by
// family and index, the next route's key and the key of the subtree it is
// bounded to. Owned by the walk ("rtable").
struct rn_walk_place {
	char name[RTB_NAMELEN];
	uint16_t index;
	uint8_t af;
	uint16_t plen;
	uint8_t *key;
	uint16_t start_plen;
	uint8_t *start_key;	// null: the whole table
};

static uint8_t *
rn_walk_save_key(uint16_t plen, const uint8_t *key)
{
	size_t n = (plen + 7u) / 8u;
	auto *k = static_cast<uint8_t *>(malloc(n ? n : 1, M_RTABLE, M_NOWAIT));
	if (k != nullptr && n != 0)
		memcpy(k, key, n);
	return k;
}

// Yields; then finds the table and the saved next route again. False when
// the walk must end (no memory, or the table or the route went away).
static bool
rn_walk_yield(rtb **tp, rt **next, rt **start)
{
	rtb *t = *tp;
	rn_walk_place w{};
	memcpy(w.name, t->rtb_name, sizeof(w.name));
	w.index = t->rtb_index;
	w.af = t->rtb_af;
	w.plen = (*next)->rt_plen;
	w.key = rn_walk_save_key(w.plen, (*next)->rt_key);
	if (*start != nullptr) {
		w.start_plen = (*start)->rt_plen;
		w.start_key = rn_walk_save_key(w.start_plen, (*start)->rt_key);
	}
	bool ok = w.key != nullptr && (*start == nullptr || w.start_key != nullptr);
	if (ok) {
		uio_yield();
		rn_walk_yielded++;
		t = rt_table_find(w.af, w.index);
		if (t == nullptr) {
			kern_log(LOG_ERR, "Route Walk aborted, routing table %s id=%d family=%d has "
			    "been deleted\n", w.name, w.index, w.af);
			ok = false;
		}
	}
	if (ok) {
		rt *r = rn_find(t, w.plen, w.key, 0, 0, 0, 0);
		if (r == nullptr)
			r = rn_findnext(t, w.plen, w.key, 14, 0, 0, 0);
		// The subtree's own route may have gone while the walk slept.
		rt *s = w.start_key != nullptr ? rn_find(t, w.start_plen, w.start_key, 0, 0, 0, 0)
		    : nullptr;
		if (r == nullptr || (w.start_key != nullptr && s == nullptr)) {
			kern_log(LOG_ERR, "Route Walk aborted, saved route has been deletedPrefix "
			    "len %d\n", w.plen);
			rn_prefix_dump(w.key, (w.plen + 7) / 8);
			ok = false;
		} else {
			*tp = t;
			*next = r;
			*start = s;
		}
	}
	free(w.key, M_RTABLE);
	free(w.start_key, M_RTABLE);
	return ok;
}

void
rn_walk(rtb *t, rt *start, int kind, uint32_t ifindex, const void *nhkey, int yield,
    rn_walk_fn fn, void *arg)
{
	bool heads = kind <= 2;
	int32_t since = time_uptime;
	rt *r;
	if (start != nullptr) {
		r = rn_next_chain(start);
		if (r != nullptr && !rn_below(r, start))
			r = nullptr;
	} else {
		r = rn_first_in(t->rtb_root);
	}
	// Where r's chain hangs, kept from step to step while the tree does
	// not change: the successor is found without placing every route again.
	rnode *n = r != nullptr ? r->rt_node : nullptr;
	int part = r != nullptr ? rn_chain_side(r) : 0;
	while (r != nullptr) {
		bool head = heads && (part < 0 ? n->rn_routes : rn_link(n, part)) == r;
		rnode *nn = n;
		int np = part;
		rt *nx = !heads && r->rt_next != nullptr ? r->rt_next : rn_next_at(&nn, &np);
		if (start != nullptr && nx != nullptr && !rn_below(nx, start))
			nx = nullptr;
		uint32_t gen = rn_generation;
		if (rn_walk_selects(kind, r, head, ifindex, nhkey))
			fn(arg, r);
		r = nx;
		if (r != nullptr && gen != rn_generation) {
			nn = r->rt_node;
			np = rn_chain_side(r);
		}
		n = nn;
		part = np;
		if (yield && r != nullptr && time_uptime - since >= rn_walk_yield_time) {
			if (!rn_walk_yield(&t, &r, &start))
				return;
			since = time_uptime;
			if (start != nullptr && !rn_below(r, start))
				return;
			n = r->rt_node;
			part = rn_chain_side(r);
		}
	}
}

rt *
rn_match(rtb *t, int kind, uint16_t plen, const uint8_t *key, uint32_t ifindex)
{
	return rn_match_impl(t, kind, plen, key, ifindex);
}

int
rn_add(rtb *t, rt *route)
{
	rn_generation++;
	bool rewire = !rn_is_clone(route) && (t->rtb_clones | t->rtb_ifclones) != 0;
	rn_parents before{};
	if (rewire)
		before = rn_parents_at(t, route);
	rn_top_touched = false;
	int error = rn_add_impl(t, route);
	rn_cache_after_change(t);
	if (error != 0)
		return error;
	if (rn_is_clone(route))
		rn_clone_wire(t, route);
	else if (rewire)
		rn_rewire_after(t, route, before);
	return 0;
}

void
rn_delete(rtb *t, rt *route)
{
	rn_generation++;
	bool rewire = !rn_is_clone(route) && (t->rtb_clones | t->rtb_ifclones) != 0;
	rn_parents before{};
	if (rn_is_clone(route))
		rn_clone_unwire(t, route);
	else if (rewire)
		before = rn_parents_at(t, route);
	rn_top_touched = false;
	rn_delete_impl(t, route);
	rn_cache_after_change(t);
	if (rewire)
		rn_rewire_after(t, route, before);
	route->rt_clonerefs = 0;
}

int
rn_change(rtb *t, rt *old_route, rt *new_route)
{
	rn_generation++;
	if (old_route->rt_type < 4 && new_route->rt_type < 4) {
		if (rn_chain_head(old_route) != old_route)
			panic(rn_chain_side(old_route) < 0 ? "rn_change not first"
			    : "rn_change not found");
		rn_parents before = rn_parents_at(t, old_route);
		rn_top_touched = false;
		new_route->rt_next = old_route->rt_next;
		new_route->rt_node = old_route->rt_node;
		new_route->rt_clonerefs = 0;
		rn_replace_head(old_route, new_route);
		new_route->rt_tableid = t->rtb_index;
		new_route->rt_lrid = t->rtb_lrid;
		old_route->rt_next = nullptr;
		old_route->rt_node = nullptr;
		rn_cache_after_change(t);
		// Neither is an interface route: at the old one's prefix and
		// interface only the type-13 parent can have changed.
		rn_rewire_after(t, old_route, before);
		old_route->rt_clonerefs = 0;
		return 0;
	}
	int error = rn_add(t, new_route);
	if (error != 0)
		return error;
	rn_delete(t, old_route);
	return 0;
}

void
rn_retype(rtb *t, rt *route, uint8_t type)
{
	rn_generation++;
	if (!rt_type_ifroute(route->rt_type) || !rt_type_ifroute(type))
		panic("rn_retype inappropriate type(s)");
	rt *head = rn_chain_head(route);
	bool found = false;
	for (rt *r = head; r != nullptr; r = r->rt_next)
		found |= r == route;
	if (!found)
		panic("rn_retype route not found");
	rn_parents before = rn_parents_at(t, route);
	rn_top_touched = false;
	rnode *n = route->rt_node;
	int side = rn_chain_side(route);
	rn_unlink_route(t, route);
	route->rt_type = type;
	route->rt_next = nullptr;
	rt *h = side < 0 ? n->rn_routes : static_cast<rt *>(rn_link(n, side));
	if (h == nullptr) {
		route->rt_node = n;
		if (side < 0)
			rn_set_own_head(n, route);
		else
			rn_link(n, side) = route;
	} else {
		rn_chain_insert(route, h, n, side);
	}
	rn_cache_after_change(t);
	rn_rewire_after(t, route, before);
}

void
rn_free_sub(rtb *t, rnode *n, rn_free_fn fn, void *arg)
{
	auto chain = [&](rt *r) {
		while (r != nullptr) {
			rt *nx = r->rt_next;
			r->rt_node = nullptr;
			r->rt_next = nullptr;
			if (fn)
				fn(arg, r);
			r = nx;
		}
	};
	if (n->rn_flags & RNF_ROUTES)
		chain(n->rn_routes);
	for (int s = 0; s < 2; s++)
		if (rn_is_chain(n, s))
			chain(static_cast<rt *>(rn_link(n, s)));
	for (int s = 0; s < 2; s++)
		if (!rn_is_chain(n, s) && !rn_is_null(n, s))
			rn_free_sub(t, static_cast<rnode *>(rn_link(n, s)), fn, arg);
	rn_node_free(n);
}

void
rn_free(rtb *t, rn_free_fn fn, void *arg)
{
	rn_generation++;
	rcache *c = t->rtb_cache;
	rnode *root = t->rtb_root;
	t->rtb_cache = nullptr;
	t->rtb_root = nullptr;
	if (c != nullptr)
		free(c, M_RCACHE);
	if (root != nullptr)
		rn_free_sub(t, root, fn, arg);
}

// The forwarding lookup: descend by key bits to a chain, then climb.
rt *
rn_lookup(rtb *t, const uint8_t *key)
{
	rnode *n;
	if (t->rtb_cache != nullptr) {
		const rcache &e = t->rtb_cache[key[0]];
		if (e.rc_node == nullptr)
			return e.rc_route;
		n = e.rc_node;
	} else {
		n = t->rtb_root;
	}
	rt *c;
	rnode *climb;
	// The side's route and empty flags sit two bits apart per side.
	for (;;) {
		unsigned s = unsigned(rn_keybit(key, n->rn_bit));
		uint16_t f = uint16_t(n->rn_flags >> (2 * s));
		void *link = s ? n->rn_right : n->rn_left;
		if (f & RNF_LROUTE) {
			c = static_cast<rt *>(link);
			climb = n;
			break;
		}
		if (f & RNF_LNULL) {
			c = n->rn_routes;
			climb = n->rn_parent;
			break;
		}
		n = static_cast<rnode *>(link);
	}
	unsigned m = 0;
	if (c != nullptr) {
		// The common case first: the address lies in the chain reached.
		if (rt_type_eligible(c->rt_type) && rn_key_in_prefix(key, c))
			return c;
		m = rn_common_bits(key, c->rt_key, c->rt_plen);
	}
	for (rnode *a = climb; a != nullptr; a = a->rn_parent) {
		if (!(a->rn_flags & RNF_ROUTES) || a->rn_bit > m)
			continue;
		rt *h = a->rn_routes;
		if (h != nullptr && rt_type_eligible(h->rt_type))
			return h;
	}
	return nullptr;
}

} // namespace

const rn_table_ops rn_table_ops_default = {
    rn_find, rn_findnext, rn_getnext, rn_walk, rn_match, rn_add, rn_delete,
    rn_change, rn_retype, rn_free, rn_lookup,
};

int
rn_init(rtb *t, int options, rt *def)
{
	rnode *root = rn_node_alloc(true);
	if (root == nullptr)
		return ENOMEM;
	rcache *cache = nullptr;
	if (options & RN_OPT_CACHE) {
		cache = static_cast<rcache *>(malloc(256 * sizeof(rcache), M_RCACHE,
		    M_NOWAIT | M_ZERO));
		if (cache == nullptr) {
			rn_node_free(root);
			return ENOMEM;
		}
	}
	root->rn_flags = RNF_ROUTES | RNF_LNULL | RNF_RNULL;
	root->rn_routes = def;
	root->rn_left = root->rn_right = def;
	def->rt_node = root;
	def->rt_next = nullptr;
	def->rt_clonerefs = 0;
	def->rt_tableid = t->rtb_index;
	def->rt_lrid = t->rtb_lrid;
	t->rtb_root = root;
	t->rtb_cache = cache;
	t->rtb_ops = &rn_table_ops_default;
	t->rtb_prefixes = 1;
	t->rtb_routes = 1;
	t->rtb_clones = 0;
	t->rtb_ifclones = 0;
	t->rtb_branches = 0;
	t->rtb_rtnodes = 1;
	rn_cache_rebuild(t);
	return 0;
}

rt *
rt_first(rt *route)
{
	if (route == nullptr || route->rt_node == nullptr)
		return nullptr;
	return rn_chain_head(route);
}

uint8_t
rtb_get_def_rt_nh_type(rtb *t)
{
	if (t == nullptr || t->rtb_root == nullptr)
		return RNH_REJECT;
	for (rt *r = t->rtb_root->rn_routes; r != nullptr; r = r->rt_next)
		if (r->rt_type == RT_PERM)
			return r->rt_nh != nullptr && r->rt_plen == 0 ? r->rt_nh->rnh_type
			    : uint8_t(RNH_REJECT);
	return RNH_REJECT;
}

void
rn_prefix_dump(const uint8_t *key, int bytes)
{
	kern_log(LOG_ERR, "Prefix: ");
	for (int i = 0; i < bytes; i++)
		kern_log(LOG_ERR, "%d.", key[i]);
	kern_log(LOG_ERR, "\n");
}

} // namespace kernel
