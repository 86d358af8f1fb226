// The reset a firewall term answers a refused TCP packet with: checked
// as input would check it, never sent to broadcast or multicast
// addresses, and built from the packet itself.

#include "netinet/tcp/tcp_var.h"

#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int TCP_HLEN = 20;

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

} // namespace

void
tcp_sendreset(mbuf *m, int off)
{
	if (m == nullptr)
		return;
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
	auto *th = reinterpret_cast<tcphdr *>(ip + IP_HLEN);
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
	if (thlen > TCP_HLEN && m->len < IP_HLEN + thlen) {
		if ((m = m_pullup(m, IP_HLEN + thlen)) == nullptr) {
			tcpstat.tcps_rcvshort++;
			return;
		}
		ip = mtod<uint8_t *>(m);
		th = reinterpret_cast<tcphdr *>(ip + IP_HLEN);
	}
	uint32_t dlen = uint32_t(tlen - thlen);
	be16_put(ip + 2, uint16_t(dlen));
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

} // namespace kernel
