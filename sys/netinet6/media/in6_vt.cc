// IPv6 on virtual-tunnel units: as the IPv4 family there, a record with
// one next hop and no addresses or output of its own; the VPN tunnel
// service on the engines takes the packets. Under the network lock.

#include "net/if_fambind.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_vt.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_vt.h"
#include "sys/errno.h"
#include "sys/kernel.h"

namespace kernel {

namespace {

constexpr auto in6_vt_nhfree = in6_media_nhfree;

const iff_procs in6_vt_iffprocs = {nullptr, in6_vt_nhrequest, nullptr, nullptr, nullptr,
    in6_vt_nhfree, vpn_tun_getrewrite, nullptr, nullptr, nullptr};

// The device's MTU at add; a change leaves the family's.
int
family_mtu(ifl *l, const iff *f, const iff_config_req *, uint32_t *mtu)
{
	if (f != nullptr) {
		*mtu = f->iff_mtu;
		return 0;
	}
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
	*mtu = dev != 0 ? dev : IF_TUNNEL_NO_MTU;
	return 0;
}

int
added(ifl *, iff *f, const iff_config_req *)
{
	vpn_tun_family_nh(f, "in6_vt_iffconfig");
	return 0;
}

const in6_media_member vt_member = {&in6_vt_iffprocs, sizeof(in6_iff), family_mtu, nullptr,
    added, nullptr, false, true, nullptr, true};

} // namespace

int
in6_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq != nullptr && rq->af != AF_INET6_RT)
		return EPROTONOSUPPORT;
	return in6_media_iffconfig(&vt_member, l, f, op, rq, out, filter);
}

namespace {

void
in6_vt_register(void *)
{
	iff_binding_register_boot(IFF_LINK_VT, AF_INET6_RT, in6_vt_iffconfig, "in6_vt");
}

} // namespace

SYSINIT(in6_vt_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_vt_register, nullptr);

} // namespace kernel
