// The header template of a connection: the IP header (IPv4 or IPv6) and
// the TCP header, filled from the PCB, that replies and probes start from.

#include "netinet/tcp/tcp_var.h"

#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int TEMPLATE_IP_AREA = 40;
constexpr int TEMPLATE_LEN = TEMPLATE_IP_AREA + int(sizeof(tcphdr));

// The pseudo-header sum without the length: addresses and protocol,
// folded but not complemented, so output only adds the length.
uint16_t
pseudo_sum(uint32_t src, uint32_t dst)
{
	uint8_t ph[10] = {};
	memcpy(ph, &src, 4);
	memcpy(ph + 4, &dst, 4);
	ph[9] = IPPROTO_TCP;
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ph, sizeof ph);
	return uint16_t(~in_cksum_finish(&st));
}

} // namespace

void
tcpip_fillheaders(inpcb *inp, void *ip_area, void *tcp_header)
{
	auto *ip = static_cast<uint8_t *>(ip_area);
	if (inp->inp_vflag & INP_IPV6) {
		memset(ip, 0, 40);
		uint32_t flow = (inp->inp_flow & __builtin_bswap32(0x0fffffff)) | __builtin_bswap32(0x60000000);
		memcpy(ip, &flow, 4);
		be16_put(ip + 4, uint16_t(sizeof(tcphdr)));
		ip[6] = IPPROTO_TCP;
		memcpy(ip + 8, &inp->inp_laddr, 16);
		memcpy(ip + 24, &inp->inp_faddr, 16);
	} else {
		memset(ip, 0, 20);
		ip[0] = 0x45;
		ip[1] = inp->inp_ip_tos;
		ip[9] = IPPROTO_TCP;
		memcpy(ip + 12, &inp->inp_laddr.ia4, 4);
		memcpy(ip + 16, &inp->inp_faddr.ia4, 4);
		uint16_t sum = pseudo_sum(inp->inp_laddr.ia4, inp->inp_faddr.ia4);
		memcpy(ip + 10, &sum, 2);
	}
	auto *th = static_cast<tcphdr *>(tcp_header);
	*th = tcphdr{};
	th->th_sport = inp->inp_lport;
	th->th_dport = inp->inp_fport;
	th_set_off(th, 5);
}

mbuf *
tcpip_maketemplate(inpcb *inp)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return nullptr;
	m->len = TEMPLATE_LEN;
	m_pkthdr(m).len = TEMPLATE_LEN;
	uint8_t *p = mtod<uint8_t *>(m);
	tcpip_fillheaders(inp, p, p + TEMPLATE_IP_AREA);
	return m;
}

} // namespace kernel
