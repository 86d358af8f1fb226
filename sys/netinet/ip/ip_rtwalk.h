#pragma once
// The longest-match walk both IP families run over a table's prefix tree:
// a descent that stacks every route chain it passes, then the longest
// stacked candidate that covers the key and fits the match type; and the
// exact host-route lookup. No recursion, no allocation. Bits is the key
// length the walk tests (32 or 128 for one address, more for keys of
// several fields).

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel::rtwalk {

inline constexpr uint8_t ip_masks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// A multicast group next hop without members, which match type 5 passes
// over; each family names its own test.
using dud_mgroup_fn = bool (*)(const rnh *nh);

// The chains met on the way down, shortest first: one per tested bit
// below the key length, and the leaf.
template <unsigned Bits>
struct candidates {
	rt *c[Bits + 2];
	unsigned n = 0;
};

template <unsigned Bits>
inline void
descend(const rtb *t, const uint8_t *key, candidates<Bits> &s)
{
	const rnode *n = t->rtb_root;
	while (n != nullptr) {
		if ((n->rn_flags & RNF_ROUTES) && n->rn_routes != nullptr && s.n < Bits + 2)
			s.c[s.n++] = n->rn_routes;
		if (n->rn_bit >= Bits)
			return;
		int side = rn_keybit(key, n->rn_bit);
		uint16_t f = uint16_t(n->rn_flags >> (2 * side));
		void *link = side ? n->rn_right : n->rn_left;
		if (f & RNF_LROUTE) {
			if (link != nullptr && s.n < Bits + 2)
				s.c[s.n++] = static_cast<rt *>(link);
			return;
		}
		if (f & RNF_LNULL)
			return;
		n = static_cast<const rnode *>(link);
	}
}

// Whether key lies in the route's prefix.
inline bool
covers(const rt *r, const uint8_t *key)
{
	unsigned plen = r->rt_plen, whole = plen / 8;
	if (memcmp(key, r->rt_key, whole) != 0)
		return false;
	unsigned rest = plen % 8;
	return rest == 0 || ((key[whole] ^ r->rt_key[whole]) & ip_masks[rest]) == 0;
}

inline bool
ifroute_on(const rt *r, uint32_t ifl)
{
	return r->rt_type >= 7 && r->rt_type <= 12 && (ifl == 0 || r->rt_ifindex == ifl);
}

// The route of the chain at one prefix that fits the match type.
inline rt *
fit(int type, rt *head, uint32_t ifl, dud_mgroup_fn dud)
{
	switch (type) {
	case 0: case 4:
		return head;
	case 1:
		return (head->rt_type & 1) ? head : nullptr;
	case 2:
		return head->rt_type <= 9 && head->rt_type != 2 ? head : nullptr;
	case 3: case 5:
		for (rt *r = head; r != nullptr; r = r->rt_next) {
			if (ifroute_on(r, ifl))
				return r;
			if (type == 5 && r->rt_nh != nullptr && r->rt_nh->rnh_type >= RNH_BCAST &&
			    r->rt_nh->rnh_type <= RNH_MDISCARD && !dud(r->rt_nh) &&
			    (ifl == 0 || r->rt_ifindex == 0 || r->rt_ifindex == ifl))
				return r;
		}
		return nullptr;
	case 6:
		return head->rt_type > 12 ? head : nullptr;
	case 7:
		return head->rt_type <= 2 ? head : nullptr;
	default:
		return nullptr;
	}
}

template <unsigned Bits>
inline rt *
longest_fit(int type, const uint8_t *key, uint32_t ifl, const rtb *t, dud_mgroup_fn dud)
{
	candidates<Bits> s;
	descend(t, key, s);
	while (s.n > 0) {
		rt *c = s.c[--s.n];
		if (c->rt_plen > Bits || !covers(c, key))
			continue;
		if (rt *r = fit(type, c, ifl, dud))
			return r;
	}
	return nullptr;
}


// The host route of addr (Bits/8 bytes) of the selected types on unit
// ifl with route data values w1 and w2, by the chain's order.
template <unsigned Bits>
inline rt *
rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2, rtb *t)
{
	if (t == nullptr || t->rtb_root == nullptr || addr == nullptr)
		return nullptr;
	candidates<Bits> s;
	descend(t, addr, s);
	if (s.n == 0)
		return nullptr;
	rt *head = s.c[s.n - 1];
	if (head->rt_plen != Bits || memcmp(head->rt_key, addr, Bits / 8) != 0)
		return nullptr;
	if (types == 0)
		return head;
	int top = rt_sel_max(types);
	for (rt *r = head; r != nullptr; r = r->rt_next) {
		if (!rt_sel_picks(types, r->rt_type)) {
			if (r->rt_type < top)
				continue;
			return nullptr;
		}
		if (r->rt_ifindex < ifl)
			continue;
		if (r->rt_ifindex > ifl)
			return nullptr;
		if (r->rt_data == nullptr) {
			if (w1 == 0 && w2 == 0)
				return r;
			continue;
		}
		if (w1 == 0)
			return r;
		uint32_t have = uint32_t(r->rt_data->rtd_kind) << 16 | r->rt_data->rtd_subtype;
		uint32_t want = uint32_t(w1) << 16 | w2;
		if (have == want)
			return r;
		if (have > want)
			return nullptr;
	}
	return nullptr;
}

} // namespace kernel::rtwalk
