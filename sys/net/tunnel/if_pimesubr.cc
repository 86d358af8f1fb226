// PIM encapsulation units: the software device "pime" and the output of
// finished Register messages. The Register header and its checksum are
// fixed by the unit's address (the checksum covers the header alone), so
// each packet only takes its TOS.

#include "net/tunnel/if_pime.h"

#include "net/tunnel/if_tunnel_ip.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

ifd *pime_dev;

namespace {

int pime_pmtu_discovery = 1;

int
parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	return pim_encap_parse(ll, held, on_pic, defttl, out);
}

// The unit's route follows its template while decapsulation is on.
int
decaps_add(tun_unit *u)
{
	if (!u->decaps)
		return 0;
	uint8_t tmpl[20 + PIM_REGISTER_LEN];
	memcpy(tmpl, u->enc.ip, 20);
	memcpy(tmpl + 20, u->enc.gre, PIM_REGISTER_LEN);
	return pime_decaps_add(&u->t.base, tmpl, u->enc.decap_bits);
}

void
decaps_delete(tun_unit *u)
{
	pime_decaps_delete(&u->t.base);
}

} // namespace

const tun_kind pime_kind = {"pime", 103, IFT_LINK_PIME, IFT_ENCAPS_PIME, PIME_MTU_MIN,
    &pime_pmtu_discovery, decaps_add, decaps_delete, parse};

int
pime_decaps_add(ifl *l, const uint8_t *tmpl, uint16_t bits)
{
	tun_unit *u = tun_unit_of(l, &pime_kind);
	if (u == nullptr || tmpl == nullptr)
		return EINVAL;
	if (u->tunnel_table == nullptr)
		return ENOENT;
	if (if_tunnel_ip4 == nullptr || if_tunnel_ip4->prefix_extract == nullptr)
		return EAFNOSUPPORT;
	// A Register from the far end comes from the template's destination
	// to its source.
	uint8_t img[20 + PIM_REGISTER_LEN];
	memcpy(img, tmpl, sizeof img);
	memcpy(img + 12, tmpl + 16, 4);
	memcpy(img + 16, tmpl + 12, 4);
	uint8_t key[13] = {};
	if (int e = if_tunnel_ip4->prefix_extract(sizeof img, img, bits, key))
		return e;
	return tun_decaps_route_key(u, bits, key, 0, pime_nhinput);
}

void
pime_decaps_delete(ifl *l)
{
	if (tun_unit *u = tun_unit_of(l, &pime_kind))
		tun_route_delete(u, &u->decap[0], true);
}

int
pime_nhinput(rnh *nh, mbuf *m, int)
{
	tun_unit *u = reinterpret_cast<tun_rnh *>(nh)->unit;
	if (int e = tun_reass(u, &m); e != 0 || m == nullptr)
		return e;
	const uint32_t hlen = uint32_t(mtod<const uint8_t *>(m)[0] & 0xf) * 4;
	tun_count_in(u, m);
	const uint32_t total = uint32_t(m_pkthdr(m).len);
	const uint32_t claimed = be16_get(mtod<const uint8_t *>(m) + 2);
	if (iff_find(&u->t.base, AF_INET_RT) == nullptr) {
		u->st.in_noproto++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	// The inner packet lies behind both headers and within what arrived.
	if (hlen < 20 || claimed > total || claimed <= hlen + PIM_REGISTER_LEN) {
		u->st.in_short++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	if (claimed < total)
		m_adj(m, -int(total - claimed));
	m_adj(m, int(hlen + PIM_REGISTER_LEN));
	return tun_deliver(u, m, AF_INET_RT);
}

namespace {

void
finish(tun_unit *, mbuf *, uint8_t *ip, void *arg)
{
	ip[1] = *static_cast<const uint8_t *>(arg);
}

} // namespace

int
pime_ifoutput(ifl *l, mbuf *m, uint8_t tos)
{
	return tun_ifoutput(&pime_kind, l, m, finish, &tos);
}

int
pime_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return tun_iflconfig(&pime_kind, d, l, op, rq, out);
}

int
pime_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	return tun_iffconfig_inet(l, f, op, rq, out, extra);
}

namespace {

ifd pime_software;

void
pime_initialize(void *)
{
	if ((pime_dev = tun_soft_attach(&pime_software, "pime", 0, pime_iflconfig,
	    pime_iffconfig)) == nullptr)
		panic("pime_initialize can't attach");
}

} // namespace

int
if_pime_modevent(module_t, int event, void *)
{
	return tun_modevent("if_pime", event, pime_initialize);
}

namespace {

moduledata_t if_pime_mod = {"if_pime", if_pime_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_pime, if_pime_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
