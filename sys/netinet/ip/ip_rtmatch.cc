// IPv4 lookups over a table's prefix tree: a descent that stacks every
// route chain it passes, then the longest stacked candidate that covers
// the key and fits the match type. No recursion, no allocation.

#include "netinet/ip/ip_lookup.h"

#include "net/if_var.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/itable.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

constexpr uint8_t ip_masks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// The chains met on the way down, shortest first: one per tested bit
// below the key length, and the leaf.
template <unsigned Bits>
struct candidates {
	rt *c[Bits + 2];
	unsigned n = 0;
};

template <unsigned Bits>
void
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
bool
covers(const rt *r, const uint8_t *key)
{
	unsigned plen = r->rt_plen, whole = plen / 8;
	if (memcmp(key, r->rt_key, whole) != 0)
		return false;
	unsigned rest = plen % 8;
	return rest == 0 || ((key[whole] ^ r->rt_key[whole]) & ip_masks[rest]) == 0;
}

bool
ifroute_on(const rt *r, uint32_t ifl)
{
	return r->rt_type >= 7 && r->rt_type <= 12 && (ifl == 0 || r->rt_ifindex == ifl);
}

// The route of the chain at one prefix that fits the match type.
rt *
fit(int type, rt *head, uint32_t ifl)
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
			    r->rt_nh->rnh_type <= RNH_MDISCARD && !in_dud_mgroup(r->rt_nh) &&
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
rt *
longest_fit(int type, const uint8_t *key, uint32_t ifl, const rtb *t)
{
	candidates<Bits> s;
	descend(t, key, s);
	while (s.n > 0) {
		rt *c = s.c[--s.n];
		if (c->rt_plen > Bits || !covers(c, key))
			continue;
		if (rt *r = fit(type, c, ifl))
			return r;
	}
	return nullptr;
}

} // namespace

rt *
ip_rtmatch(int type, const uint8_t *addr, uint32_t ifl, rtb *t)
{
	if (t == nullptr || t->rtb_root == nullptr || addr == nullptr || type < 0 || type > 7)
		return nullptr;
	return longest_fit<32>(type, addr, ifl, t);
}

rt *
ip_rtlookup(int type, const uint8_t *ip, uint32_t ifl, int ports, rtb *t)
{
	if (t == nullptr) {
		if (ifl != 0) {
			auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], ifl));
			t = f != nullptr ? rt_table_find(AF_INET_RT, f->iff_rtbindex) : nullptr;
		} else {
			t = lr_get_default_rtb(0, AF_INET_RT);
		}
	}
	if (t == nullptr || t->rtb_root == nullptr || ip == nullptr || type < 0 || type > 5)
		return nullptr;
	// The caller holds the header and, with ports, four bytes after it.
	uint8_t key[16] = {};
	memcpy(key, ipv4_view(ip).dst(), 4);
	memcpy(key + 4, ipv4_view(ip).src(), 4);
	key[8] = ipv4_view(ip).protocol();
	if (ports)
		memcpy(key + 9, ipv4_view(ip).payload(), 4);
	return longest_fit<128>(type, key, ifl, t);
}

rt *
ip_rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2, rtb *t)
{
	if (t == nullptr || t->rtb_root == nullptr || addr == nullptr)
		return nullptr;
	candidates<32> s;
	descend(t, addr, s);
	if (s.n == 0)
		return nullptr;
	rt *head = s.c[s.n - 1];
	if (head->rt_plen != 32 || memcmp(head->rt_key, addr, 4) != 0)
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

int
ip_prefix_extract(uint32_t held, const uint8_t *ip, uint16_t plen, uint8_t *key)
{
	if (plen == 0)
		return 0;
	if (plen > IP_PREFIX_MAX_BITS)
		return E2BIG;
	if (held < 20)
		return EMSGSIZE;
	uint8_t full[13];
	memcpy(full, ipv4_view(ip).dst(), 4);
	memcpy(full + 4, ipv4_view(ip).src(), 4);
	full[8] = ipv4_view(ip).protocol();
	if (plen > 72) {
		uint32_t hlen = uint32_t(ipv4_view(ip).hlen());
		if (hlen < 20 || held < hlen + 4)
			return EMSGSIZE;
		memcpy(full + 9, ip + hlen, 4);
	}
	unsigned bytes = plen / 8, rest = plen % 8;
	memcpy(key, full, bytes);
	if (rest != 0)
		key[bytes] = full[bytes] & ip_masks[rest];
	return 0;
}

} // namespace kernel
