// IPv6 on GRE units (protocol type 0x86DD) and on IP-IP units (RFC 4213's
// protocol 41): the family, its one next hop, the addresses of a link
// with one neighbour, and the output through the IPv4 tunnel layer that
// the IPv4 family uses too. Decapsulated packets reach IPv6 receive from
// the tunnel layer, with all its checks. Under the network lock.

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/in_tunnel.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "netinet6/media/in6_tunnel.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	if (tun_family_mtu_refused(rq->mtu))
		return EINVAL;
	const uint64_t flags = in_iff_config_flags(rq->flags, f != nullptr ? f->iff_flags : 0);
	*mtu = in_tunnel_config_mtu(l, rq->mtu, flags, f, AF_INET6_RT);
	return 0;
}

// Each IPv6 family of an IP-IP unit holds the unit's protocol-41 route.
int
added(ifl *l, iff *, const iff_config_req *)
{
	if (tun_unit_of(l, &ipip_kind) == nullptr)
		return 0;
	const int e = ipip_decaps_add(l, AF_INET6_RT);
	return e > 0 ? e : 0;
}

void
removing(ifl *l, iff *)
{
	if (tun_unit_of(l, &ipip_kind) != nullptr)
		ipip_decaps_delete(l, AF_INET6_RT);
}

const in6_media_member tunnel_member = {&in6_gre_iffprocs, sizeof(in6_iff), family_mtu, nullptr,
    added, nullptr, false, false, removing};

int
ipv6_fragment(mbuf *m, int, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	const int e = ip6_fragment(m, mtu, hdrlen, hdr, chain);
	m_freem(m);
	return e;
}

int
send(iff *f, rnh *nh, mbuf *m, int flags)
{
	if (int e = in_tunnel_down(f, m))
		return e;
	if (int e = 0; !in6_media_out_ready(f, nh, m, flags, &e))
		return e;
	return in_tunnel_send(f, m, AF_INET6_RT, 0, ipv6_fragment);
}

rnh *
shared_nh(const void *, iff *f, uint32_t index)
{
	rnh *nh = in6_media_nhalloc(sizeof(rnh), f, RNH_UNICAST, nullptr, 0, index,
	    in6_tunnel_output);
	if (nh != nullptr) {
		nh->rnh_flags |= 0x8;
		rnh_attach(nh);
	}
	return nh;
}

rnh *
dest_nhalloc(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	return in6_media_nhalloc(sizeof(in6_media_nh), f, RNH_UNICAST, dst, plen, index,
	    in6_tunnel_output);
}

} // namespace

int
in6_tunnel_output(rnh *nh, mbuf *m, int flags)
{
	return send(nh->rnh_iff, nh, m, flags);
}

int
in6_tunnel_moutput(iff *f, mbuf *m, rnh *)
{
	return send(f, nullptr, m, 0);
}

int
in6_tunnel_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	return in6_media_with_twin(in6_media_shared_nh(f, op, type, index, shared_nh, out), f, tag,
	    out);
}

int
in6_tunnel_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_p2p_ops ops = {dest_nhalloc};
	const int e = in6_p2p_ifarequest(&ops, f, op, rq, out);
	if (e == 0 && op == 1)
		in_tunnel_dest_types(f);
	return e;
}

int
in6_tunnel_getrewrite(rnh *nh, int path, void *out)
{
	return in_tunnel_getrewrite(nh, AF_INET6_RT, path, out);
}

extern const iff_procs in6_gre_iffprocs = {in6_media_labelled_resolve, in6_tunnel_nhrequest,
    nullptr, in6_tunnel_moutput, in6_tunnel_ifarequest, in6_media_nhfree, in6_tunnel_getrewrite,
    nullptr, in_tunnel_ifchange, nullptr};

int
in6_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq != nullptr && rq->af != AF_INET6_RT)
		return EPROTONOSUPPORT;
	// Registers of IPv6 leave behind an IPv6 header: not from these units.
	if (tun_unit_of(l, &gre_kind) == nullptr && tun_unit_of(l, &ipip_kind) == nullptr)
		return EPROTONOSUPPORT;
	const uint64_t was = f != nullptr ? f->iff_flags : 0;
	const uint32_t unit_mtu = tun_of(l)->cfg_mtu;
	const int e = in6_media_iffconfig(&tunnel_member, l, f, op, rq, out, filter);
	// A refused family leaves the unit's MTU as it was.
	if (e != 0 && op == 1)
		in_tunnel_restore_mtu(l, unit_mtu);
	if (e == 0 && op == 2 && ((was ^ f->iff_flags) & TUN_IFFF_DEST_DOWN))
		in_tunnel_dest_types(f);
	return e;
}

namespace {

void
in6_tunnel_register(void *)
{
	iff_binding_register_boot(IFF_LINK_TUNNEL, AF_INET6_RT, in6_tunnel_iffconfig, "in6_tunnel");
}

} // namespace

SYSINIT(in6_tunnel_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_tunnel_register, nullptr);

} // namespace kernel
