// IP-IP units (RFC 2003 for IPv4 inside, RFC 4213's protocol 41 for IPv6
// inside): the software device "ipip" and the per-family decapsulation
// routes, keyed by the outer source, destination and protocol.

#include "net/tunnel/if_ipip.h"

#include "net/if_gen.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

// Carries IPv4 and IPv6 packets directly inside an outer IPv4 header, on top of the shared
// tunnel-unit code. A unit has one decapsulation route per inner family, in u->decap: slot 0 for
// protocol 4, slot 1 for protocol 41. Arriving packets enter at ipip_input; those that meet a
// unit's route reach ipip_nhinput, which strips the outer header and delivers the rest to the
// family the protocol byte names. Leaving packets go through ipip_ifoutput, with finish filling in
// the outer header bytes that vary.
int ipip_pmtu_discovery = 1;
uint32_t ipip_no_tunnel;
ifd *ipip_dev;

namespace {

// The families' routes follow new addresses.
int
rekey(tun_unit *u)
{
	// Indexed by slot, so the order must agree with slot_of and with the protocol chosen in
	// ipip_decaps_add.
	static const uint8_t proto[2] = {4, 41};
	// An empty slot is skipped, so new addresses create no route for a family that had none. A
	// result of -1 (the route stands already) lets the loop go on; only a positive error ends it,
	// and one from slot 1 comes after slot 0 was handled.
	for (int s = 0; s < 2; s++)
		if (u->decap[s] != nullptr)
			if (int e = tun_decaps_route(u, proto[s], s, ipip_nhinput); e > 0)
				return e;
	return 0;
}

void
drop_routes(tun_unit *u)
{
	tun_route_delete(u, &u->decap[0], true);
	tun_route_delete(u, &u->decap[1], true);
}

int
ipip_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	return tunnel_encap_parse(ll, held, 4, on_pic, defttl, out);
}

} // namespace

const tun_kind ipip_kind = {"ipip", 4, IFT_LINK_IPIP, IFT_ENCAPS_IPIP, IPIP_MTU_MIN,
    &ipip_pmtu_discovery, rekey, drop_routes, ipip_parse, false, ipip_set_mtu};

uint32_t
ipip_set_mtu(ifl *l, const iff *f, uint32_t mtu)
{
	return tun_set_mtu_asked(&ipip_kind, l, f, mtu);
}

namespace {

int
slot_of(int af)
{
	return af == AF_INET_RT ? 0 : af == AF_INET6_RT ? 1 : -1;
}

struct out_arg {
	uint8_t proto;
	uint8_t tos;
};

// A unit can carry both families, so the protocol byte comes from the caller's argument and not
// from the unit.
void
finish(tun_unit *, mbuf *, uint8_t *ip, void *arg)
{
	const auto *a = static_cast<const out_arg *>(arg);
	ip[1] = a->tos;
	ip[9] = a->proto;
}

} // namespace

int
ipip_decaps_add(ifl *l, int af)
{
	tun_unit *u = tun_unit_of(l, &ipip_kind);
	const int s = slot_of(af);
	if (u == nullptr || s < 0)
		return EPROTONOSUPPORT;
	return tun_decaps_route(u, af == AF_INET_RT ? 4 : 41, s, ipip_nhinput);
}

void
ipip_decaps_delete(ifl *l, int af)
{
	tun_unit *u = tun_unit_of(l, &ipip_kind);
	const int s = slot_of(af);
	if (u != nullptr && s >= 0)
		tun_route_delete(u, &u->decap[s], true);
}

int
ipip_nhinput(rnh *nh, mbuf *m, int)
{
	tun_unit *u = reinterpret_cast<tun_rnh *>(nh)->unit;
	tun_count_in(u, m);
	// m_pullup frees the chain when it fails, so this path only counts the packet.
	if (m->len < 20 && (m = m_pullup(m, 20)) == nullptr) {
		u->st.in_short++;
		return 0;
	}
	const uint8_t *ip = mtod<const uint8_t *>(m);
	// The low four bits count 32-bit words: 0x45 gives 20 bytes and 0x46 gives 24, options
	// included; 0x44 gives 16 and is refused below.
	const int hlen = (ip[0] & 0xf) * 4;
	// Copied out before m_adj strips the header that ip points into.
	const uint8_t proto = ip[9];
	if (hlen < 20 || m_pkthdr(m).len < hlen) {
		u->st.in_short++;
		m_freem(m);
		return EMSGSIZE;
	}
	m_adj(m, hlen);
	if (proto != 4 && proto != 41) {
		u->st.in_noproto++;
		m_freem(m);
		return EAFNOSUPPORT;
	}
	return tun_deliver(u, m, proto == 4 ? AF_INET_RT : AF_INET6_RT);
}

void
ipip_input(mbuf *m, int hlen)
{
	tun_input(m, hlen, &ipip_no_tunnel);
}

int
ipip_ifoutput(ifl *l, mbuf *m, uint8_t proto, uint8_t tos)
{
	// Lives on this stack frame, so finish may use it only until tun_ifoutput returns.
	out_arg a = {proto, tos};
	return tun_ifoutput(&ipip_kind, l, m, finish, &a);
}

int
ipip_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return tun_iflconfig(&ipip_kind, d, l, op, rq, out);
}

int
ipip_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	return tun_iffconfig(l, f, op, rq, out, extra, false);
}

int
ipip_iffinfo(int op, iff *f, void *buf, int)
{
	tun_unit *u = f != nullptr ? tun_unit_of(f->iff_ifl, &ipip_kind) : nullptr;
	const int s = f != nullptr ? slot_of(f->iff_af) : -1;
	if (op == 3 || u == nullptr || s < 0 || u->decap[s] == nullptr || u->decap[s]->rt_nh == nullptr)
		return 0;
	// The family's decapsulation next hop, for a replica to take its index.
	const if_obj_entry e = {5, 0, u->decap[s]->rt_nh->rnh_index};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, 1, &e, 0));
}

namespace {

ifd ipip_software;

void
ipip_initialize(void *)
{
	if ((ipip_dev = tun_soft_attach(&ipip_software, "ipip", 11, ipip_iflconfig,
	    ipip_iffconfig)) == nullptr)
		panic("ipip_initialize can't attach");
	// Must follow the attach, which supplies the device; the panic keeps a null ipip_dev from
	// reaching this line.
	ipip_dev->ifd_m.iffinfo = ipip_iffinfo;
}

} // namespace

int
if_ipip_modevent(module_t, int event, void *)
{
	return tun_modevent("if_ipip", event, ipip_initialize);
}

namespace {

moduledata_t if_ipip_mod = {"if_ipip", if_ipip_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_ipip, if_ipip_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
