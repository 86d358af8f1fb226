// The reset a firewall term answers a refused TCP packet with (IPv4 or
// IPv6, as the packet's version is): checked as input would check it,
// never sent to broadcast, multicast or unspecified addresses, and built
// from the packet itself.

#include "netinet/tcp/tcp_var.h"

#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "netinet6/in6_addr.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int TCP_HLEN = 20;
constexpr int IP6_HLEN = 40;

bool
is_classd(const uint8_t *a)
{
	return (a[0] & 0xf0) == 0xe0;
}

bool
is_allones(const uint8_t *a)
{
	return a[0] == 0xff && a[1] == 0xff && a[2] == 0xff && a[3] == 0xff;
}

bool
zero_prefix(const uint8_t *a, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != 0)
			return false;
	return true;
}

// An IPv4-compatible address (::a.b.c.d, neither :: nor ::1): its
// embedded address, else null; likewise for an IPv4-mapped one.
const uint8_t *
v4compat(const uint8_t *a)
{
	if (!zero_prefix(a, 12))
		return nullptr;
	return zero_prefix(a + 12, 3) && a[15] <= 1 ? nullptr : a + 12;
}

const uint8_t *
v4mapped(const uint8_t *a)
{
	return zero_prefix(a, 10) && a[10] == 0xff && a[11] == 0xff ? a + 12 : nullptr;
}

// An IPv6 address no reset may come from or go to.
bool
v6_unanswerable(const uint8_t *a, bool dst)
{
	if (in6_is_multicast(a) || in6_is_unspecified(a))
		return true;
	const uint8_t *c = v4compat(a), *p = v4mapped(a);
	return (c != nullptr && (is_classd(c) || (dst && is_allones(c)))) ||
	    (p != nullptr && is_classd(p));
}

// The IPv6 packet's segment, its extension headers removed: the data
// length (TCP header included) or -1 with the packet gone.
int
strip6(mbuf **mp, int off)
{
	mbuf *m = *mp;
	if (off < IP6_HLEN || m_pkthdr(m).len < off + TCP_HLEN ||
	    (m->len < off + TCP_HLEN && (m = m_pullup(m, off + TCP_HLEN)) == nullptr)) {
		tcpstat.tcps_rcvshort++;
		if (m != nullptr)
			m_freem(m);
		return -1;
	}
	uint8_t *ip6 = mtod<uint8_t *>(m);
	int tlen = be16_get(ip6 + 4) + IP6_HLEN - off;
	if (be16_get(ip6 + 4) + IP6_HLEN > m_pkthdr(m).len || tlen < TCP_HLEN) {
		tcpstat.tcps_rcvshort++;
		m_freem(m);
		return -1;
	}
	if (off > IP6_HLEN) {
		memmove(ip6 + off - IP6_HLEN, ip6, IP6_HLEN);
		m_adj(m, off - IP6_HLEN);
		ip6 = mtod<uint8_t *>(m);
		ip6[6] = IPPROTO_TCP;
		be16_put(ip6 + 4, uint16_t(tlen));
	}
	*mp = m;
	return tlen;
}

// Answers the segment at hlen (tlen bytes with its header) with a reset.
void tcp_reset_segment(mbuf *m, int hlen, int tlen);

} // namespace

void
tcp_sendreset(mbuf *m, int off)
{
	if (m == nullptr)
		return;
	if (m->len > 0 && (mtod<const uint8_t *>(m)[0] >> 4) == 6) {
		tcp6_sendreset(m, off);
		return;
	}
	if (off < IP_HLEN || m_pkthdr(m).len < off + TCP_HLEN ||
	    (m->len < off + TCP_HLEN && (m = m_pullup(m, off + TCP_HLEN)) == nullptr)) {
		tcpstat.tcps_rcvshort++;
		m_freem(m);
		return;
	}
	uint8_t *ip = mtod<uint8_t *>(m);
	int total = ipv4_view(ip).len();
	int tlen = total - off;
	if (total > m_pkthdr(m).len || tlen < TCP_HLEN) {
		tcpstat.tcps_rcvshort++;
		m_freem(m);
		return;
	}
	if (tcp_cksum4(m, off, tlen) != 0) {
		tcpstat.tcps_rcvbadsum++;
		m_freem(m);
		return;
	}
	if (off > IP_HLEN) {
		// The reply carries no IP options.
		memmove(ip + off - IP_HLEN, ip, IP_HLEN);
		m_adj(m, off - IP_HLEN);
		ip = mtod<uint8_t *>(m);
		ip[0] = 0x45;
	}
	const ipv4_view v(ip);
	if ((m->flags & M_LINK_BMCAST) || is_classd(v.dst()) || is_classd(v.src()) ||
	    is_allones(v.dst())) {
		m_freem(m);
		return;
	}
	tcp_reset_segment(m, IP_HLEN, tlen);
}

void
tcp6_sendreset(mbuf *m, int off)
{
	int tlen = strip6(&m, off);
	if (tlen < 0)
		return;
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	if ((m->flags & M_LINK_BMCAST) || v6_unanswerable(ip6 + 8, false) ||
	    v6_unanswerable(ip6 + 24, true)) {
		m_freem(m);
		return;
	}
	tcp_reset_segment(m, IP6_HLEN, tlen);
}

namespace {

void
tcp_reset_segment(mbuf *m, int hlen, int tlen)
{
	uint8_t *ip = mtod<uint8_t *>(m);
	auto *th = reinterpret_cast<tcphdr *>(ip + hlen);
	// A reset is never answered (RFC 793).
	if (th->th_flags & TH_RST) {
		m_freem(m);
		return;
	}
	int thlen = th_off(th) * 4;
	if (thlen < TCP_HLEN || thlen > tlen) {
		tcpstat.tcps_rcvbadoff++;
		m_freem(m);
		return;
	}
	if (thlen > TCP_HLEN && m->len < hlen + thlen) {
		if ((m = m_pullup(m, hlen + thlen)) == nullptr) {
			tcpstat.tcps_rcvshort++;
			return;
		}
		ip = mtod<uint8_t *>(m);
		th = reinterpret_cast<tcphdr *>(ip + hlen);
	}
	uint32_t dlen = uint32_t(tlen - thlen);
	tcp_seq seq = be32(th->th_seq), ack = be32(th->th_ack);
	th->th_seq = seq;
	th->th_ack = ack;
	th->th_win = be16(th->th_win);
	th->th_urp = be16(th->th_urp);
	if ((th->th_flags & TH_SYN) && !(th->th_flags & TH_ACK))
		dlen++;
	if (th->th_flags & TH_ACK)
		(void)tcp_respond(nullptr, ip, th, m, 0, ack, TH_RST);
	else
		(void)tcp_respond(nullptr, ip, th, m, seq + dlen, 0, TH_RST | TH_ACK);
}

} // namespace

} // namespace kernel
