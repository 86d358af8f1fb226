// Encapsulation addresses of GRE and IP-IP units and their outer header
// templates, checked before anything is copied into a unit.

#include "net/if_tunnel_addr.h"

#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

int
tunnel_encap_parse(const uint8_t *ll, uint32_t held, uint8_t proto, bool on_pic,
    uint8_t defttl, tunnel_encap *out)
{
	memset(out, 0, sizeof *out);
	if (ll == nullptr || held < TUNNEL_LL_MIN || ll[0] < TUNNEL_LL_MIN || ll[0] > held)
		return EINVAL;
	const uint32_t len = ll[0], n = ll[9], s = ll[11];
	const bool gre = proto == 47;
	// The selector always holds the two table indexes; only GRE's holds
	// a header in front of them.
	if (ll[1] != TUNNEL_LL_FAMILY || ll[8] != TUNNEL_LL_TYPE || ll[10] != TUNNEL_LL_ADDR ||
	    s < 4 || s % 4 != 0 || s > (gre ? 12u : 4u) || len < n + TUNNEL_LL_ADDR + s + TUNNEL_LL_HEAD)
		return EINVAL;
	const uint8_t *h = ll + TUNNEL_LL_HEAD + n;
	memcpy(out->ip, h, 20);
	uint8_t *ip = out->ip;
	if (ip[9] == 0)
		ip[9] = proto;
	if (ip[9] != proto)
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
	if (ip[16] > 223)
		return EINVAL;
	const uint8_t *sel = h + 20;
	memcpy(&out->src_table, sel + s - 4, 2);
	memcpy(&out->tunnel_table, sel + s - 2, 2);
	if (!gre)
		return 0;
	uint8_t g[GRE_HDR_MAX] = {};
	memcpy(g, sel, s - 4);
	g[0] &= uint8_t(~(GRE_R | GRE_SSR));
	if (on_pic && (g[0] & (GRE_C | GRE_S)))
		return ENOPROTOOPT;
	g[1] = g[2] = g[3] = 0;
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

} // namespace kernel
