// Least form of TCP over IPv6's reset answer, which the filter's reject
// uses until TCP's IPv6 paths land: a received segment that is not itself
// a reset, to a unicast address, gets one reset (RFC 793: the sequence
// number from its acknowledgment, else an acknowledgment of what it
// carried) from the address it was sent to. Anything else is dropped.

#include "netinet6/in6_dfw.h"

#include "net/if_var.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t TH_FIN = 0x01, TH_SYN = 0x02, TH_RST = 0x04, TH_ACK = 0x10;
constexpr int TCP_HLEN = 20;

} // namespace

void
tcp6_sendreset(mbuf *m, int off)
{
	uint8_t in[40 + TCP_HLEN];
	iff *f = iff_by_index(m_pkthdr(m).rcv_ifl_index, AF_INET6_RT);
	rtb *t = f != nullptr ? rt_table_find(AF_INET6_RT, f->iff_rtbindex) : nullptr;
	const int plen = m_pkthdr(m).len;
	if (off != 40 || t == nullptr || plen < off + TCP_HLEN ||
	    m_copydata_nopanic(m, 0, int(sizeof in), in) != 0) {
		m_freem(m);
		return;
	}
	const uint8_t *th = in + 40;
	const uint8_t flags = th[13];
	const int thlen = (th[12] >> 4) * 4;
	if ((flags & TH_RST) || in[24] == 0xff || thlen < TCP_HLEN || plen < off + thlen) {
		m_freem(m);
		return;
	}
	m_freem(m);
	mbuf *r = m_gethdr(M_DONTWAIT, MT_DATA);
	if (r == nullptr)
		return;
	r->data += 32;
	r->len = 40 + TCP_HLEN;
	m_pkthdr(r).len = r->len;
	uint8_t *h = mtod<uint8_t *>(r);
	memset(h, 0, size_t(r->len));
	h[0] = 0x60;
	h[5] = TCP_HLEN;
	h[6] = 6;
	h[7] = uint8_t(ip6_defhlim);
	memcpy(h + 8, in + 24, 16);
	memcpy(h + 24, in + 8, 16);
	uint8_t *rt = h + 40;
	memcpy(rt, th + 2, 2);
	memcpy(rt + 2, th, 2);
	rt[12] = 5 << 4;
	if (flags & TH_ACK) {
		memcpy(rt + 4, th + 8, 4);
		rt[13] = TH_RST;
	} else {
		uint32_t seglen = uint32_t(plen - off - thlen) + ((flags & TH_SYN) ? 1 : 0) +
		    ((flags & TH_FIN) ? 1 : 0);
		be32_put(rt + 8, be32_get(th + 4) + seglen);
		rt[13] = TH_RST | TH_ACK;
	}
	be16_put(rt + 16, 0);
	uint16_t sum = in6_cksum(r, 6, 40, TCP_HLEN);
	be16_put(rt + 16, sum);
	(void)ip6_output(r, nullptr, t, nullptr, 0, nullptr);
}

} // namespace kernel
