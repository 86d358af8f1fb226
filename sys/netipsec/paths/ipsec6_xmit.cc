// IPv6 output through an SA: transport protection after the headers that
// stay in clear, the tunnel wrapper with its outer IPv6 header, and the
// test for a tunnelled IPv6 packet.

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/paths/ah_output.h"
#include "netipsec/paths/esp_output.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t AF_INET6_SA = 28, IPV6_IN_IPV6 = 41;
constexpr uint8_t NXT_HOPOPTS = 0, NXT_ROUTING = 43, NXT_DSTOPTS = 60;
constexpr int IP6_HLEN = 40, SA6_ADDR = 8, IPV6_MAXPACKET = 65535;

uint8_t *
bytes(mbuf *m)
{
	return reinterpret_cast<uint8_t *>(m->data);
}

// Link-local unicast, or multicast of link-local scope: addresses whose
// bytes 2 and 3 may carry the scope inside the system.
bool
scoped(const uint8_t *a)
{
	return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0x0f) == 2);
}

// The transform of the SA over the payload at md, the protocol byte
// before it at nexthdrp; then the payload length. On error the packet is
// gone and *mp cleared.
int
protect(mbuf **mp, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa)
{
	mbuf *m = *mp;
	*mp = nullptr;
	int e;
	if (sa->sadbe_proto == SADB_PROTO_ESP) {
		e = esp6_output(m, nexthdrp, md, sa);
	} else if (sa->sadbe_proto == SADB_PROTO_AH) {
		e = ah6_output(m, nexthdrp, md, sa);
	} else {
		ipseclog(LOG_ERR, "Ipsec6 Output: unknown ipsec protocol %d\n", sa->sadbe_proto);
		ipsec6stat.out_invalid++;
		m_freem(m);
		return EINVAL;
	}
	if (e != 0)
		return e;
	const int plen = m_pkthdr(m).len - IP6_HLEN;
	if (plen > IPV6_MAXPACKET) {
		ipseclog(LOG_ERR, "Ipsec6 Output: IPsec with IPv6 jumbogram is not supported\n");
		ipsec6stat.out_invalid++;
		m_freem(m);
		return EINVAL;
	}
	be16_put(bytes(m) + 4, uint16_t(plen));
	*mp = m;
	return 0;
}

// The SA of an output call, whose packet must be there.
ipsec_sadb_entry *
checked_sa(mbuf **mp, void *sav)
{
	if (mp == nullptr)
		panic("Ipsec6 Output: state == NULL");
	if (*mp == nullptr)
		panic("Ipsec6 Output: state->m == NULL");
	if (sav == nullptr)
		panic("Ipsec6 Output: sa == NULL");
	return static_cast<ipsec_sadb_entry *>(sav);
}

} // namespace

mbuf *
ipsec6_splithdr(mbuf *m)
{
	if (m->len < IP6_HLEN)
		panic("ipsec6_splithdr: first mbuf too short");
	return ipsec_splithdr(m, IP6_HLEN);
}

int
ipsec6_encapsulate(mbuf *m, const ipsec_sadb_entry *sa)
{
	if (ipsec_blob_family(sa->sadbe_src, sa->src_len) != AF_INET6_SA ||
	    ipsec_blob_family(sa->sadbe_dst, sa->dst_len) != AF_INET6_SA ||
	    sa->src_len < SA6_ADDR + 16 || sa->dst_len < SA6_ADDR + 16) {
		m_freem(m);
		return EINVAL;
	}
	if (m->len != IP6_HLEN)
		panic("ipsec6_encapsulate: assumption failed (first mbuf length)");
	const int plen = m_pkthdr(m).len;
	uint8_t *inner = ipsec_inner_header_room(m, IP6_HLEN);
	if (inner == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	uint8_t *ip6 = bytes(m);
	memcpy(inner, ip6, IP6_HLEN);
	static constexpr int addrs[] = {8, 24};
	for (int at : addrs)
		if (scoped(inner + at))
			inner[at + 2] = inner[at + 3] = 0;

	// The outer header: version, class and flow label kept.
	if (plen < IPV6_MAXPACKET - IP6_HLEN)
		be16_put(ip6 + 4, uint16_t(plen));
	ip6[6] = IPV6_IN_IPV6;
	ip6[7] = 64;
	memcpy(ip6 + 8, sa->sadbe_src + SA6_ADDR, 16);
	memcpy(ip6 + 24, sa->sadbe_dst + SA6_ADDR, 16);
	m_pkthdr(m).len += IP6_HLEN;
	return 0;
}

int
ipsec6_protect_trans(mbuf **mp, void *sav, bool *tunnel)
{
	auto *sa = checked_sa(mp, sav);
	if (tunnel == nullptr)
		panic("Ipsec6 Output: tun == NULL");
	*tunnel = false;
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		*tunnel = true;
		return 0;
	}
	// ESP or AH follows the headers the path needs in clear: hop-by-hop, the
	// destination options before a routing header, the routing header.
	// IPv6 output gave each its own buffer.
	mbuf *mprev = *mp;
	uint8_t *nexthdrp = bytes(mprev) + 6;
	while (mprev->next != nullptr && mprev->next->len >= 2) {
		const uint8_t nxt = *nexthdrp, *h = bytes(mprev->next);
		if (!(nxt == NXT_HOPOPTS || nxt == NXT_ROUTING ||
			(nxt == NXT_DSTOPTS && h[0] == NXT_ROUTING)))
			break;
		mprev = mprev->next;
		nexthdrp = bytes(mprev);
	}
	return protect(mp, nexthdrp, mprev->next, sa);
}

int
ipsec6_protect_tunnel(mbuf **mp, rt *, void *sav)
{
	auto *sa = checked_sa(mp, sav);
	mbuf *m = *mp;
	*mp = nullptr;
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		if (ipsec_blob_family(sa->sadbe_src, sa->src_len) != AF_INET6_SA) {
			ipseclog(LOG_ERR,
			    "Ipsec6 Output: family mismatched between inner and outer, spi=%u\n",
			    unsigned(be32_get(&sa->sadbe_spi)));
			ipsec6stat.out_invalid++;
			m_freem(m);
			return EAFNOSUPPORT;
		}
		if ((m = ipsec6_splithdr(m)) == nullptr) {
			ipsec6stat.out_no_memory++;
			return ENOMEM;
		}
		if (int e = ipsec6_encapsulate(m, sa); e != 0)
			return e;
	}
	if ((m = ipsec6_splithdr(m)) == nullptr) {
		ipsec6stat.out_no_memory++;
		return ENOMEM;
	}
	*mp = m;
	return protect(mp, bytes(m) + 6, m->next, sa);
}

int
ipsec6_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa)
{
	if (nxt != IPV6_IN_IPV6 || m_pkthdr(m).len < off + IP6_HLEN ||
	    sa->sadbe_mode == SADB_MODE_TRANSPORT || m->len < IP6_HLEN)
		return 0;
	if (ipsec_blob_family(sa->sadbe_dst, sa->dst_len) != AF_INET6_SA || sa->dst_len < SA6_ADDR + 16)
		return 0;
	return memcmp(bytes(m) + 24, sa->sadbe_dst + SA6_ADDR, 16) == 0 ? 1 : 0;
}

} // namespace kernel
