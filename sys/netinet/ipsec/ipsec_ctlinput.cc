// A message-too-big that names an IPsec tunnel lowers the path MTU of
// the tracker of the tunnel's peer, and with it the MTU of the units
// whose tunnels go there. The quoted packet must be one of the tunnel's
// own: the SPI after the quoted header, the peer and the protocol must
// be those of the unit's outbound SA, so that a forged error cannot
// shrink an unrelated tunnel.

#include "netinet/ipsec/in_ipsec.h"

#include "netinet/icmp/icmp_var.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t PROTO_ESP = 50, PROTO_AH = 51;

// The SPI quoted after the inner header (the error quotes at least 8
// bytes of what follows it), as it lies in memory.
uint32_t
quoted_spi(const uint8_t *ip)
{
	const uint32_t hl = uint32_t(ip[0] & 0xf) * 4;
	uint32_t spi = 0;
	if (ip[9] == PROTO_ESP)
		memcpy(&spi, ip + hl, 4);
	else if (ip[9] == PROTO_AH)
		memcpy(&spi, ip + hl + 4, 4);
	return spi;
}

// The outbound SA of the first IPsec services unit attached to the
// tracker, or null.
ipsec_sadb_entry *
tunnel_sa(if_tunnel *x, const char **unit)
{
	for (tunnel_cookie *c = x->it_cookies; c != nullptr; c = c->tc_next) {
		if (!ipsec_ifl_is(c->tc_owner))
			continue;
		ifl *l = c->tc_owner;
		*unit = l->ifl_ifd->ifd_name;
		iff *f = iff_find(l, AF_INET_RT);
		uint16_t enc = IPSEC_NO_COOKIE, dec;
		if (f != nullptr)
			ipsec_get_sa_index_from_iff(f, &enc, &dec);
		if (enc == IPSEC_NO_COOKIE) {
			kern_log(LOG_DEBUG, "CRYPTO: %s: No SA configured\n", *unit);
			return nullptr;
		}
		return ipsec_get_sadb_entry_from_iff(f, enc, 1);
	}
	return nullptr;
}

} // namespace

void
es_ipsec_ctlinput(int cmd, sockaddr *dst, void *arg)
{
	const auto *p = static_cast<const icmp_ctlparam *>(arg);
	if (cmd != PRC_MSGSIZE || dst == nullptr || p == nullptr || p->ip == nullptr ||
	    dst->sa_family != AF_INET_RT || dst->sa_len < 8)
		return;
	const auto *peer = reinterpret_cast<const uint8_t *>(dst->sa_data) + 2;
	if_tunnel *x = if_tunnel_find(p->table, peer, 32);
	if (x == nullptr || x->it_route == nullptr || x->it_route->rt_nh == nullptr ||
	    x->it_route->rt_nh->rnh_type == RNH_LOCAL)
		return;
	const char *unit = "?";
	ipsec_sadb_entry *sa = tunnel_sa(x, &unit);
	if (sa == nullptr || sa->sadbe_dir == SADB_DIR_IN)
		return;
	uint8_t want[8] = {};
	memcpy(want, dst, 8);
	if (quoted_spi(p->ip) != sa->sadbe_spi || p->ip[9] != sa->sadbe_proto || sa->dst_len < 8 ||
	    sa->sadbe_dst[1] != AF_INET_RT || memcmp(sa->sadbe_dst + 4, want + 4, 4) != 0)
		return;
	uint32_t mtu = p->mtu;
	if (mtu == 0)
		mtu = uint32_t(ip_next_mtu(int(x->it_pmtu), 1));
	if (mtu == 0)
		return;
	char addr[16];
	snprintf(addr, sizeof addr, "%u.%u.%u.%u", peer[0], peer[1], peer[2], peer[3]);
	kern_log(LOG_NOTICE, "MTU for %s reduced to %d\n", addr, int(mtu));
	if_tunnel_pmtu(x->it_route, mtu);
}

} // namespace kernel
