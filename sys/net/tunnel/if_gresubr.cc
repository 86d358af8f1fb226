// GRE units (RFC 2784, with the key and sequence words of RFC 2890): the
// software device "gre", the decapsulation route every unit's packets must
// meet (keyed by the outer source, destination and protocol 47, so that a
// packet whose outer addresses are not the tunnel's finds none), the GRE
// header checks of arriving packets and the header of leaving ones.

#include "net/tunnel/if_gre.h"

#include "net/tunnel/if_tunnel_ip.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

int gre_pmtu_discovery = 1;
gre_stats_t gre_stats;
ifd *gre_dev;

namespace {

int gre_decaps_add(tun_unit *u);
void gre_decaps_delete(tun_unit *u);

} // namespace

namespace {

int
gre_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	return tunnel_encap_parse(ll, held, 47, on_pic, defttl, out);
}

} // namespace

const tun_kind gre_kind = {"gre", 47, IFT_LINK_GRE, IFT_ENCAPS_GRE, GRE_MTU_MIN,
    &gre_pmtu_discovery, gre_decaps_add, gre_decaps_delete, gre_parse, false, gre_set_mtu};

uint32_t
gre_set_mtu(ifl *l, const iff *f, uint32_t mtu)
{
	return tun_set_mtu_asked(&gre_kind, l, f, mtu);
}

namespace {

constexpr uint8_t RT_IFHOST = 9;
constexpr uint32_t KEYED_ATTR = 0x7FC00;

// The next hops of a keyed or reassembling unit share a copy of the
// local unit's IPv4 family whose rewrite gives the engines the unit's
// cookies (IPv4 makes it; without IPv4 or a local family they keep the
// local family as a plain unit's do). False without memory.
bool
decaps_family_new(tun_unit *u, rnh *whole, rnh *frag)
{
	iff *local = whole->rnh_iff;
	if (local == nullptr || if_tunnel_ip4 == nullptr || if_tunnel_ip4->decaps_family == nullptr)
		return true;
	iff *copy = if_tunnel_ip4->decaps_family(local);
	if (copy == nullptr)
		return false;
	u->decap_family = whole->rnh_iff = frag->rnh_iff = copy;
	return true;
}

// Given back once the next hops are detached: a next hop still held then
// has become a discard that names no family.
void
decaps_family_free(tun_unit *u)
{
	if (u->decap_family == nullptr)
		return;
	if (if_tunnel_ip4 != nullptr && if_tunnel_ip4->decaps_family_free != nullptr)
		if_tunnel_ip4->decaps_family_free(u->decap_family);
	u->decap_family = nullptr;
}

// Keyed or reassembling units: fragments to one next hop (the 144-bit
// route), whole packets with and without DF to another.
int
keyed_decaps_add(tun_unit *u)
{
	rtb *t = u->tunnel_table;
	rt **slot = u->decap;
	rt *old0 = slot[NON_FRAGMENTED_NH_IDX];
	if (old0 != nullptr && memcmp(old0->rt_key, u->enc.ip + 12, 8) == 0)
		return -1;
	if (old0 != nullptr && slot[FRAGMENTED_NH_IDX] == nullptr)
		panic("%s", "greif->greif_rtlocal[NON_FRAGMENTED_NH_IDX] != NULL");
	rnh *whole = old0 != nullptr ? old0->rt_nh : nullptr;
	rnh *frag = old0 != nullptr ? slot[FRAGMENTED_NH_IDX]->rt_nh : nullptr;
	const bool fresh = whole == nullptr;
	if (fresh) {
		whole = tun_rnh_new(u, gre_nhinput);
		frag = whole != nullptr ? tun_rnh_new(u, gre_nhinput) : nullptr;
		if (frag == nullptr || !decaps_family_new(u, whole, frag)) {
			if (frag != nullptr)
				tun_rnh_release(u, frag);
			if (whole != nullptr)
				tun_rnh_release(u, whole);
			return ENOMEM;
		}
		frag->rnh_flags = 0x18;
	}
	uint8_t key[20] = {};
	memcpy(key, u->enc.ip + 12, 8);
	key[8] = 47;
	struct {
		uint16_t bits;
		uint8_t flags;
		rnh *nh;
		int slot;
	} want[3] = {{144, 0, frag, FRAGMENTED_NH_IDX},
	    {160, 0, whole, NON_FRAGMENTED_NH_IDX},
	    {160, 0x40, whole, FRAGMENTED_DF_BIT_NH_IDX}};
	rt *made[3] = {};
	for (int i = 0; i < 3; i++) {
		key[18] = want[i].flags;
		made[i] = rt_add(t, want[i].bits, key, KEYED_ATTR, RT_IFHOST, u->t.base.ifl_index, 0,
		    want[i].nh, nullptr);
		if (made[i] == nullptr) {
			for (int j = 0; j < i; j++)
				rt_delete(t, made[j]);
			if (fresh) {
				tun_rnh_release(u, whole);
				tun_rnh_release(u, frag);
				decaps_family_free(u);
			}
			return ENOMEM;
		}
	}
	for (int i = 0; i < 3; i++) {
		if (rt *o = slot[want[i].slot])
			rt_delete(t, o);
		slot[want[i].slot] = made[i];
	}
	return 0;
}

int
gre_decaps_add(tun_unit *u)
{
	if (u->enc.key_present || (u->t.base.ifl_flags & 0xF0000000u))
		return keyed_decaps_add(u);
	return tun_decaps_route(u, 47, NON_FRAGMENTED_NH_IDX, gre_nhinput);
}

void
gre_decaps_delete(tun_unit *u)
{
	if (u->decap[FRAGMENTED_NH_IDX] != nullptr) {
		if (u->decap[FRAGMENTED_DF_BIT_NH_IDX] == nullptr)
			panic("%s", "greif->greif_rtlocal[FRAGMENTED_DF_BIT_NH_IDX] != NULL");
		tun_route_delete(u, &u->decap[FRAGMENTED_NH_IDX], true);
		tun_route_delete(u, &u->decap[FRAGMENTED_DF_BIT_NH_IDX], false);
	}
	tun_route_delete(u, &u->decap[NON_FRAGMENTED_NH_IDX], true);
	decaps_family_free(u);
}

struct out_arg {
	uint16_t proto;
	uint8_t recursion;
	uint8_t tos;
};

void
finish(tun_unit *u, mbuf *m, uint8_t *ip, void *arg)
{
	const auto *a = static_cast<const out_arg *>(arg);
	if (u->copy_tos != 0)
		ip[1] = a->tos;
	uint8_t *g = ip + 20;
	if ((a->recursion & 7) < (u->enc.gre[0] & 7))
		g[0] = uint8_t((u->enc.gre[0] & 0xF8) | (a->recursion & 7));
	be16_put(g + 2, a->proto);
	uint32_t at = 4;
	if (g[0] & GRE_C) {
		memset(g + at, 0, 4);
		at += 4;
	}
	if (g[0] & GRE_K) {
		be32_put(g + at, u->enc.key);
		at += 4;
	}
	if (g[0] & GRE_S)
		be32_put(g + at, u->enc.seq++);
	if (g[0] & GRE_C) {
		be16_put(g + 4, 0);
		const uint16_t sum = m_cksum(m, 20, m_pkthdr(m).len - 20);
		memcpy(g + 4, &sum, 2);
	}
}

} // namespace

int
gre_nhinput(rnh *nh, mbuf *m, int)
{
	tun_unit *u = reinterpret_cast<tun_rnh *>(nh)->unit;
	(void)gre_l2input(&u->t.base, m);
	return 0;
}

int
gre_l2input(ifl *l, mbuf *m)
{
	tun_unit *u = tun_unit_of(l, &gre_kind);
	if (u == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	return tun_gre_input(u, m, GRE_R | GRE_SSR);
}

int
tun_gre_input(tun_unit *u, mbuf *m, uint8_t refused)
{
	tun_count_in(u, m);
	const int total = m_pkthdr(m).len;
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr) {
		u->st.in_short++;
		return EMSGSIZE;
	}
	const int hlen = (mtod<const uint8_t *>(m)[0] & 0xf) * 4;
	if (hlen < 20 || total < hlen + 4) {
		u->st.in_short++;
		m_freem(m);
		return EMSGSIZE;
	}
	if (m->len < hlen + 4 && (m = m_pullup(m, hlen + 4)) == nullptr) {
		u->st.in_short++;
		return EMSGSIZE;
	}
	const uint8_t *g = mtod<const uint8_t *>(m) + hlen;
	const uint8_t flags = g[0];
	const uint16_t proto = be16_get(g + 2);
	if ((g[1] & 7) != 0 || (flags & refused)) {
		u->st.in_bad++;
		m_freem(m);
		return EOPNOTSUPP;
	}
	const int ghl = int(gre_hdr_len(flags));
	if (total <= hlen + ghl) {
		u->st.in_short++;
		m_freem(m);
		return EMSGSIZE;
	}
	if ((flags & GRE_C) && m_cksum(m, hlen, total - hlen) != 0) {
		u->st.in_cksum++;
		m_freem(m);
		return EINVAL;
	}
	m_adj(m, hlen + ghl);
	switch (proto) {
	case GRE_PROTO_IP:
		return tun_deliver(u, m, AF_INET_RT);
	case GRE_PROTO_IPV6:
		return tun_deliver(u, m, AF_INET6_RT);
	case GRE_PROTO_CLNP:
		return tun_deliver(u, m, AF_ISO_RT);
	default:
		u->st.in_noproto++;
		m_freem(m);
		return EAFNOSUPPORT;
	}
}

void
gre_input(mbuf *m, int hlen)
{
	tun_input(m, hlen, &gre_stats.no_tunnel);
}

int
gre_ifoutput(ifl *l, mbuf *m, uint16_t proto, int recursion, uint8_t tos)
{
	return gre_kind_output(&gre_kind, l, m, proto, recursion, tos);
}

int
gre_kind_output(const tun_kind *k, ifl *l, mbuf *m, uint16_t proto, int recursion, uint8_t tos)
{
	out_arg a = {proto, uint8_t(recursion), tos};
	return tun_ifoutput(k, l, m, finish, &a);
}

int
gre_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return tun_iflconfig(&gre_kind, d, l, op, rq, out);
}

int
gre_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	return tun_iffconfig(l, f, op, rq, out, extra, true);
}

namespace {

ifd gre_software;

void
gre_initialize(void *)
{
	if ((gre_dev = tun_soft_attach(&gre_software, "gre", 10, gre_iflconfig,
	    gre_iffconfig)) == nullptr)
		panic("gre_initialize can't attach");
}

} // namespace

int
if_gre_modevent(module_t, int event, void *)
{
	return tun_modevent("if_gre", event, gre_initialize);
}

namespace {

moduledata_t if_gre_mod = {"if_gre", if_gre_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_gre, if_gre_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
