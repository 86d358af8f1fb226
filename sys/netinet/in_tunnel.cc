// IPv4 under the GRE and IP-IP units: what the units ask of IPv4 (input
// of decapsulated packets with all its checks, raw delivery, identifiers,
// source selection), the protocol-switch inputs of protocols 4, 41 and 47,
// their too-big reports and their path-MTU knobs.

#include "netinet/in_tunnel.h"

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sysctl.h"

namespace kernel {

SYSCTL_DECL(_net_inet);
SYSCTL_NODE(_net_inet, 47, gre, CTLFLAG_RW, nullptr, "GRE");
SYSCTL_NODE(_net_inet, 4, ipip, CTLFLAG_RW, nullptr, "IPIP");
SYSCTL_INT(_net_inet_gre, OID_AUTO, path_mtu_discovery, CTLFLAG_RW, &gre_pmtu_discovery, 0,
    "Enable GRE Path MTU Discovery");
SYSCTL_INT(_net_inet_ipip, OID_AUTO, path_mtu_discovery, CTLFLAG_RW, &ipip_pmtu_discovery, 0,
    "Enable IPIP Path MTU Discovery");

namespace {

uint16_t next_id() { return ip_id++; }
int defttl() { return ip_defttl; }
uint32_t primary(rtb *t, rnh *nh) { return in_primary(t, nh, 0, 0, 0); }
rt *rtmatch(const uint8_t *addr, rtb *t) { return ip_rtmatch(1, addr, 0, t); }
int
prefix_extract(uint32_t held, const uint8_t *ip, uint16_t plen, uint8_t *key)
{
	return ip_prefix_extract(held, ip, plen, key);
}

const if_tunnel_ip4_ops ops = {ip_recv_input, rip_input_proto, next_id, ip_next_mtu, defttl,
    primary, rtmatch, ip_reass, prefix_extract, ingre_decaps_family, ingre_decaps_family_free};

void
ctl(const tun_kind *k, int cmd, sockaddr *sa, void *arg)
{
	const auto *p = static_cast<const icmp_ctlparam *>(arg);
	if (cmd != PRC_MSGSIZE || sa == nullptr || p == nullptr || p->ip == nullptr ||
	    sa->sa_family != AF_INET_RT || sa->sa_len < 8)
		return;
	// The ICMP layer quotes the offending header and 8 bytes more.
	const uint32_t qlen = uint32_t(p->ip[0] & 0xf) * 4 + 8;
	tun_too_big(k, p->table, reinterpret_cast<const uint8_t *>(sa->sa_data) + 2, p->ip, qlen,
	    p->mtu);
}

} // namespace

void gre_ctlinput(int cmd, sockaddr *sa, void *arg) { ctl(&gre_kind, cmd, sa, arg); }
void ipip_ctlinput(int cmd, sockaddr *sa, void *arg) { ctl(&ipip_kind, cmd, sa, arg); }

const if_tunnel_ip4_ops *
in_tunnel_ops()
{
	return &ops;
}

void
in_tunnel_attach()
{
	if_tunnel_ip4 = &ops;
}

} // namespace kernel
