// IPv4 lookups over a table's prefix tree, through the walk both families
// share (netinet/ip/ip_rtwalk.h).

#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_rtwalk.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/itable.h"
#include "sys/libkern.h"

namespace kernel {

using namespace rtwalk;

namespace {

// Adapts in_dud_mgroup, which takes a non-const next hop, to the walk's dud_mgroup_fn; only match
// type 5 calls it.
bool
dud_mgroup(const rnh *nh)
{
	return in_dud_mgroup(const_cast<rnh *>(nh));
}

} // namespace

rt *
ip_rtmatch(int type, const uint8_t *addr, uint32_t ifl, rtb *t)
{
	if (t == nullptr || t->rtb_root == nullptr || addr == nullptr || type < 0 || type > 7)
		return nullptr;
	return longest_fit<32>(type, addr, ifl, t, dud_mgroup);
}

// Matches on several fields at once: destination, source, protocol and, with ports set, the four
// bytes after the header. A null t is replaced by the table of unit ifl's family, or by the
// default table when ifl is 0. Types 6 and 7, which ip_rtmatch takes, give null here.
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
	return longest_fit<128>(type, key, ifl, t, dud_mgroup);
}

rt *
ip_rtfind(const uint8_t *addr, int types, uint32_t ifl, uint16_t w1, uint16_t w2, rtb *t)
{
	return rtfind<32>(addr, types, ifl, w1, w2, t);
}

// Writes only the bytes of key that plen reaches, so plen 0 succeeds and leaves key untouched.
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
	// Bits past 72 (4 + 4 + 1 bytes) lie behind the header, options included: a 24-byte header
	// needs 28 bytes held.
	if (plen > 72) {
		uint32_t hlen = uint32_t(ipv4_view(ip).hlen());
		if (hlen < 20 || held < hlen + 4)
			return EMSGSIZE;
		memcpy(full + 9, ip + hlen, 4);
	}
	// With plen 77, nine bytes are copied whole and the tenth keeps its top five bits (mask 0xF8).
	unsigned bytes = plen / 8, rest = plen % 8;
	memcpy(key, full, bytes);
	if (rest != 0)
		key[bytes] = full[bytes] & ip_masks[rest];
	return 0;
}

} // namespace kernel
