// Encapsulation addresses of GRE, IP-IP, PIM encapsulation and
// multicast-tunnel units and their outer header templates, checked
// before anything is copied into a unit.

#include "net/tunnel/if_tunnel_addr.h"

#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The outer header of an address at h: its protocol proto (0 becomes it;
// alt, when not 0, is taken too), a zero TTL the default, version and
// length 0x45, no fragment bits but DF (forced on a tunnel PIC), a far end
// that is no group, or with group one that is a group (or not yet given).
int
outer_of(const uint8_t *h, uint8_t proto, uint8_t alt, bool on_pic, uint8_t defttl, uint8_t *ip,
    bool group = false)
{
	memcpy(ip, h, 20);
	if (ip[9] == 0)
		ip[9] = proto;
	if (ip[9] != proto && (alt == 0 || ip[9] != alt))
		return EINVAL;
	if (ip[8] == 0)
		ip[8] = defttl;
	if (ip[0] == 0)
		ip[0] = 0x45;
	if (ip[0] != 0x45)
		return EINVAL;
	if ((ip[6] & ~0x40) != 0 || ip[7] != 0)
		return EINVAL;
	if (on_pic)
		ip[6] = 0x40;
	memset(ip + 2, 0, 4);	// total length, identification
	ip[10] = ip[11] = 0;
	if (group)
		return (ip[16] | ip[17] | ip[18] | ip[19]) == 0 || (ip[16] >= 224 && ip[16] <= 239) ?
		    0 : EINVAL;
	return ip[16] > 223 ? EINVAL : 0;
}

bool
head_ok(const uint8_t *ll, uint32_t held)
{
	return ll != nullptr && held >= TUNNEL_LL_MIN && ll[0] >= TUNNEL_LL_MIN && ll[0] <= held &&
	    ll[1] == TUNNEL_LL_FAMILY && ll[8] == TUNNEL_LL_TYPE && ll[10] == TUNNEL_LL_ADDR;
}

// GRE and IP-IP addresses, and with group those of multicast tunnels:
// a far end that is a group, and of the GRE header's flags only the
// checksum, sequence and recursion bits (no key).
int
encap_parse(const uint8_t *ll, uint32_t held, uint8_t proto, bool on_pic, uint8_t defttl,
    bool group, tunnel_encap *out)
{
	memset(out, 0, sizeof *out);
	if (!head_ok(ll, held))
		return EINVAL;
	const uint32_t len = ll[0], n = ll[9], s = ll[11];
	const bool gre = proto == 47;
	// The selector always holds the two table indexes; only GRE's holds
	// a header in front of them.
	if (s < 4 || s % 4 != 0 || s > (gre ? 12u : 4u) || len < n + TUNNEL_LL_ADDR + s + TUNNEL_LL_HEAD)
		return EINVAL;
	const uint8_t *h = ll + TUNNEL_LL_HEAD + n;
	if (int e = outer_of(h, proto, 0, on_pic, defttl, out->ip, group))
		return e;
	const uint8_t *sel = h + 20;
	memcpy(&out->src_table, sel + s - 4, 2);
	memcpy(&out->tunnel_table, sel + s - 2, 2);
	if (!gre)
		return 0;
	uint8_t g[GRE_HDR_MAX] = {};
	memcpy(g, sel, s - 4);
	g[0] &= uint8_t(group ? GRE_C | GRE_S | GRE_RECUR : ~(GRE_R | GRE_SSR));
	if (on_pic && (g[0] & (GRE_C | GRE_S)))
		return ENOPROTOOPT;
	g[1] = g[2] = g[3] = 0;
	// Checksum, key and sequence together make a 16-byte header, more
	// than a unit's template holds.
	if (gre_hdr_len(g[0]) > GRE_HDR_MAX)
		return EINVAL;
	uint32_t at = 4;
	if (g[0] & GRE_C) {
		memset(g + at, 0, 4);
		at += 4;
	}
	out->key_present = (g[0] & GRE_K) != 0;
	if (out->key_present) {
		out->key = be32_get(g + at);
		at += 4;
	}
	if (g[0] & GRE_S) {
		out->seq = be32_get(g + at);
		memset(g + at, 0, 4);
	}
	out->gre_len = uint8_t(gre_hdr_len(g[0]));
	out->gre_flags = uint8_t(g[0] & (GRE_C | GRE_K | GRE_S));
	memcpy(out->gre, g, sizeof g);
	return 0;
}

} // namespace

int
tunnel_encap_parse(const uint8_t *ll, uint32_t held, uint8_t proto, bool on_pic,
    uint8_t defttl, tunnel_encap *out)
{
	return encap_parse(ll, held, proto, on_pic, defttl, false, out);
}

int
mt_encap_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	return encap_parse(ll, held, 47, on_pic, defttl, true, out);
}

void
pim_register_header(uint8_t proto, uint8_t byte4, uint8_t *h)
{
	memset(h, 0, PIM_REGISTER_LEN);
	if (proto == 2) {
		h[0] = 0x14;
		h[1] = 1;
		h[4] = 0x10;
	} else {
		h[0] = 0x21;
		h[4] = byte4;
	}
	uint32_t sum = uint32_t(h[0] << 8 | h[1]) + uint32_t(h[4] << 8 | h[5]) +
	    uint32_t(h[6] << 8 | h[7]);
	sum = (sum >> 16) + (sum & 0xffff);
	sum += sum >> 16;
	be16_put(h + 2, uint16_t(~sum));
}

int
pim_encap_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	memset(out, 0, sizeof *out);
	if (!head_ok(ll, held))
		return EINVAL;
	const uint32_t len = ll[0], n = ll[9], s = ll[11];
	uint32_t bits;
	memcpy(&bits, ll + 4, 4);
	// Everything is checked before anything is copied: the selector (the
	// Register header image) and the table index behind it must lie
	// within the address, and the decapsulation key within the key.
	if (s > PIM_REGISTER_LEN || bits > PIM_KEY_BITS_MAX ||
	    len < n + TUNNEL_LL_ADDR + s + TUNNEL_LL_HEAD + 2)
		return EINVAL;
	const uint8_t *h = ll + TUNNEL_LL_HEAD + n;
	if (int e = outer_of(h, 103, 2, on_pic, defttl, out->ip))
		return e;
	const uint8_t *sel = h + 20;
	const uint8_t byte4 = s > 4 ? uint8_t(sel[4] & 0xc0) : 0;
	pim_register_header(out->ip[9], byte4, out->gre);
	out->gre_len = PIM_REGISTER_LEN;
	memcpy(&out->src_table, sel + s, 2);
	out->tunnel_table = out->src_table;
	const uint32_t least = out->ip[9] == 2 ? 88 : 80;
	out->decap_bits = uint8_t(bits < least ? least : bits);
	return 0;
}

} // namespace kernel
