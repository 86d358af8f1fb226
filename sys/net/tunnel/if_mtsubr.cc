// Multicast tunnels: the software device "mtun" and the units, GRE
// tunnels whose far end is a group. A unit's decapsulation next hop is
// what the routing daemon's routes for the tunnel's arriving packets
// reach; it takes them apart as GRE input does. Their IPv4 family is the
// tunnel family (netinet/in_tunnel.h) with its own procedures.

#include "net/tunnel/if_mt.h"

#include "net/tunnel/if_gre.h"
#include "net/if_pointchange.h"
#include "net/tunnel/if_tunnel_addr.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

ifd *mt_dev;

namespace {

int mt_pmtu_discovery = 1;

int
parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	(void)defttl;
	// An unset TTL to a group is the multicast default: one hop.
	return mt_encap_parse(ll, held, on_pic, 1, out);
}

// The decapsulation next hop, made once with the unit.
int
decaps_add(tun_unit *u)
{
	if (u->decap_nh != nullptr)
		return 0;
	return (u->decap_nh = tun_rnh_new(u, mt_nhinput)) != nullptr ? 0 : ENOMEM;
}

void
decaps_delete(tun_unit *u)
{
	// Nothing may lead to the next hop once it is gone.
	tun_route_remove_all(&u->routes);
	if (rnh *nh = u->decap_nh) {
		u->decap_nh = nullptr;
		reinterpret_cast<tun_rnh *>(nh)->unit = nullptr;
		tun_rnh_release(u, nh);
	}
}

} // namespace

const tun_kind mt_kind = {"mt", 47, IFT_LINK_GRE, IFT_ENCAPS_GRE, MT_MTU_MIN, &mt_pmtu_discovery,
    decaps_add, decaps_delete, parse, true};

uint32_t
mt_set_mtu(ifl *l, iff *skip, uint32_t mtu)
{
	tun_unit *u = tun_unit_of(l, &mt_kind);
	if (u == nullptr)
		return 0;
	const uint32_t bits = tun_set_mtu(u, mtu);
	if (bits == 0)
		return 0;
	// The family that asked learns it from its own request.
	if (skip != nullptr)
		ifl_change(l, bits);
	tun_report_families(u, skip);
	return bits;
}

uint32_t
mt_update_mtu(uint32_t family_mtu, ifl *l, iff *f)
{
	tun_unit *u = tun_unit_of(l, &mt_kind);
	if (u == nullptr)
		return family_mtu;
	if (family_mtu != 0)
		(void)mt_set_mtu(l, f, tun_unit_mtu_for(u, family_mtu));
	const uint32_t mtu = tun_family_mtu(u);
	if (f != nullptr)
		f->iff_mtu = mtu;
	return mtu;
}

void
mt_remove_rt(ifl *l)
{
	if (tun_unit *u = tun_unit_of(l, &mt_kind))
		tun_route_remove_all(&u->routes);
}

int
mt_nhinput(rnh *nh, mbuf *m, int)
{
	tun_unit *u = reinterpret_cast<tun_rnh *>(nh)->unit;
	if (u == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return mt_l2input(&u->t.base, m);
}

int
mt_l2input(ifl *l, mbuf *m)
{
	tun_unit *u = tun_unit_of(l, &mt_kind);
	if (u == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	if (int e = tun_reass(u, &m); e != 0 || m == nullptr)
		return e;
	// A group's tunnel carries no key.
	return tun_gre_input(u, m, GRE_R | GRE_K | GRE_SSR);
}

int
mt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return tun_iflconfig(&mt_kind, d, l, op, rq, out);
}

int
mt_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	return tun_iffconfig_inet(l, f, op, rq, out, extra);
}

int
mt_ifoutput(ifl *l, mbuf *m, uint16_t proto, int recursion, uint8_t tos)
{
	tun_unit *u = tun_unit_of(l, &mt_kind);
	if (u != nullptr && (l->ifl_flags & TUN_IFL_RX_ONLY)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	return gre_kind_output(&mt_kind, l, m, proto, recursion, tos);
}

namespace {

ifd mt_software;

void
mt_initialize(void *)
{
	if ((mt_dev = tun_soft_attach(&mt_software, "mtun", 0, mt_iflconfig, mt_iffconfig)) ==
	    nullptr)
		panic("mt_initialize can't attach");
}

} // namespace

int
if_mt_modevent(module_t, int event, void *)
{
	return tun_modevent("if_mt", event, mt_initialize);
}

namespace {

moduledata_t if_mt_mod = {"if_mt", if_mt_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_mt, if_mt_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
