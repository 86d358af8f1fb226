// IPv6 lookups through the shared prefix-tree walk, and the packet prefix.

#include "netinet6/ip6_lookup.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_rtwalk.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/mbuf.h"

namespace kernel {

using namespace rtwalk;

namespace {

// IPv6 multicast group next hops are kept by the group layer; until it
// lands none is empty.
bool
dud_mgroup6(const rnh *)
{
	return false;
}

} // namespace

rt *
ip6_rtmatch(int type, const uint8_t *addr, uint32_t ifl, rtb *t)
{
	// Match types 7 and above accept nothing in IPv6.
	if (t == nullptr || t->rtb_root == nullptr || addr == nullptr || type < 0 || type > 6)
		return nullptr;
	return longest_fit<128>(type, addr, ifl, t, dud_mgroup6);
}

rt *
ip6_rtlookup(int type, const uint8_t *ip6, uint32_t ifl, rtb *t)
{
	if (t == nullptr) {
		if (ifl != 0) {
			// A unit without an IPv6 family leaves t null and the lookup fails below; it does not
			// fall back to the default table.
			auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], ifl));
			t = f != nullptr ? rt_table_find(AF_INET6_RT, f->iff_rtbindex) : nullptr;
		} else {
			t = lr_get_default_rtb(0, AF_INET6_RT);
		}
	}
	if (t == nullptr || t->rtb_root == nullptr || ip6 == nullptr || type < 0 || type > 5)
		return nullptr;
	// Destination first, then source: a prefix longer than 128 bits goes on into the source
	// address.
	uint8_t key[32];
	memcpy(key, ip6_view(ip6).dst(), 16);
	memcpy(key + 16, ip6_view(ip6).src(), 16);
	return longest_fit<256>(type, key, ifl, t, dud_mgroup6);
}

rt *
ip6_rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2, rtb *t)
{
	return rtfind<128>(addr, types, ifl, w1, w2, t);
}

int
in6_prf_highbit(const uint8_t *addr)
{
	// __builtin_clz counts over 32 bits, hence the 24 taken off: leading bytes 00 20 give 8 + 26 -
	// 24 = bit 10.
	for (int i = 0; i < 16; i++)
		if (addr[i] != 0)
			return i * 8 + __builtin_clz(uint32_t(addr[i])) - 24;
	return 128;
}

int
ip6_prefix(rtb *, mbuf *m, uint16_t plen, uint8_t *key)
{
	if (plen > 256)
		return E2BIG;
	// A negative buffer length counts as 0; converted to unsigned as it stands, it would pass for
	// a huge one.
	if (m == nullptr || plen > 8 * uint32_t(m->len < 0 ? 0 : m->len) || m->len < IP6_HDRLEN)
		return EMSGSIZE;
	uint8_t full[32];
	const uint8_t *ip = mtod<const uint8_t *>(m);
	memcpy(full, ip6_view(ip).dst(), 16);
	memcpy(full + 16, ip6_view(ip).src(), 16);
	unsigned bytes = plen / 8, rest = plen % 8;
	memcpy(key, full, bytes);
	// For plen 61, seven whole bytes are copied and key[7] takes full[7] under ip_masks[5]. At 256
	// the rest is 0, and this test keeps full[32], past the array, from being read.
	if (rest != 0)
		key[bytes] = full[bytes] & ip_masks[rest];
	return 0;
}

} // namespace kernel
