// Redirects (RFC 4861 8.2) the forwarding check asks for when a packet
// leaves by the interface it came in on: sent only to a neighbour, from
// our link-local address, announcing the destination as on-link, with as
// much of the packet as fits in 1280 bytes.

#include "netinet6/icmp6.h"

#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int REDIRECT_MAX = 1280;
constexpr int REDIRECT_FIXED = 40 + 40;	// IPv6 header and the redirect's fixed part
constexpr int32_t M_NO_REDIRECTED_HEADER = 0x2000;

} // namespace

void
icmp6_redirect_send(mbuf *copy, rt *route, iff *f)
{
	icmp6_errcount(icmp6stat.icp6s_outerrhist, ND_REDIRECT, 0);
	if (!ip6_forwarding || copy == nullptr || route == nullptr || f == nullptr ||
	    copy->len < 40) {
		if (copy != nullptr)
			m_freem(copy);
		return;
	}
	const uint8_t *ip6 = mtod<const uint8_t *>(copy);
	if (!nd6_is_addr_neighbor(ip6 + 8, f) || in6_is_multicast(ip6 + 24)) {
		m_freem(copy);
		return;
	}
	if (icmp6_overrate()) {
		icmp6stat.icp6s_toofreq++;
		m_freem(copy);
		return;
	}
	const uint8_t *src = in6_get_linklocal(f);
	if (src == nullptr) {
		m_freem(copy);
		return;
	}
	// The offending packet's first buffer, cut to what fits in 1280 bytes
	// and to whole eight-byte units.
	int room = (REDIRECT_MAX - REDIRECT_FIXED) & ~7;
	int inner = 0;
	if (!(copy->flags & M_NO_REDIRECTED_HEADER)) {
		inner = copy->len;
		if (inner > room - 8)
			inner = room - 8;
		inner &= ~7;
	}
	int icmplen = 40 + (inner > 0 ? 8 + inner : 0);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		m_freem(copy);
		return;
	}
	m_clget(m, M_DONTWAIT);
	if (!(m->flags & M_EXT)) {
		m_freem(m);
		m_freem(copy);
		return;
	}
	m->data += 24;	// room for the link header
	m->len = 40 + icmplen;
	m_pkthdr(m).len = m->len;
	uint8_t *h = mtod<uint8_t *>(m);
	memset(h, 0, size_t(m->len));
	h[0] = 0x60;
	h[4] = uint8_t(icmplen >> 8);
	h[5] = uint8_t(icmplen);
	h[6] = 58;
	h[7] = 255;
	memcpy(h + 8, src, 16);
	memcpy(h + 24, ip6 + 8, 16);
	uint8_t *icmp = h + 40;
	icmp[0] = ND_REDIRECT;
	memcpy(icmp + 8, ip6 + 24, 16);		// target: the destination itself
	memcpy(icmp + 24, ip6 + 24, 16);
	if (inner > 0) {
		uint8_t *opt = icmp + 40;
		opt[0] = ND_OPT_REDIRECTED_HEADER;
		opt[1] = uint8_t((inner + 8) / 8);
		memcpy(opt + 8, ip6, size_t(inner));
	}
	m_freem(copy);
	// Sent on the link the packet came in on, a link-local destination
	// reached through that unit.
	m_pkthdr(m).rcv_ifl_index = f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
	m_pkthdr(m).lookup_ifl_index = m_pkthdr(m).rcv_ifl_index;
	icmp6_cksum_set(m, 40);
	icmp6stat.icp6s_outhist[ND_REDIRECT]++;
	(void)icmp6_output_fn(m, nullptr);
}

} // namespace kernel
