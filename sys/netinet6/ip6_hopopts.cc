// Hop-by-hop options (RFC 2460 section 4.2, RFC 2711 router alert,
// RFC 2675 jumbo payload) and the rule for options the router does not
// know. Error pointers are offsets from the start of the IPv6 header.

#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"

#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

enum : uint8_t {
	IP6OPT_PAD1 = 0,
	IP6OPT_PADN = 1,
	IP6OPT_ROUTER_ALERT = 5,
	IP6OPT_JUMBO = 194,
};

} // namespace

int
ip6_unknown_opt(const uint8_t *optp, mbuf *m, int erroff)
{
	switch (optp[0] & 0xc0) {
	case 0x00:
		return optp[1] + 2;
	case 0x40:
		m_freem(m);
		return -1;
	case 0x80:
		ip6stat.ip6s_badoptions++;
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, erroff);
		return -1;
	default:
		ip6stat.ip6s_badoptions++;
		if (ip6_view(mtod<const uint8_t *>(m)).dst()[0] == 0xff ||
		    (m->flags & M_LINK_BMCAST)) {
			m_freem(m);
			return -1;
		}
		icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_OPTION, erroff);
		return -1;
	}
}

// The option area lies in the first buffer (the caller made the whole
// header contiguous); each option's length is checked against what is
// left before it is read.
int
ip6_process_hopopts(mbuf *m, const uint8_t *opthead, int hbhlen, uint32_t *rtalertp,
    uint32_t *plenp)
{
	const uint8_t *opt = opthead;
	const int base = IP6_HDRLEN + 2;
	bool jumbo_seen = false;
	for (int left = hbhlen; left > 0;) {
		int pos = int(opt - opthead);
		int optlen;
		switch (opt[0]) {
		case IP6OPT_PAD1:
			optlen = 1;
			break;
		case IP6OPT_PADN:
			if (left < 2)
				goto too_small;
			optlen = opt[1] + 2;
			break;
		case IP6OPT_ROUTER_ALERT:
			if (left < 4)
				goto too_small;
			if (opt[1] != 2) {
				ip6stat.ip6s_badoptions++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, base + pos + 1);
				return -1;
			}
			optlen = 4;
			*rtalertp = be16_get(opt + 2);
			break;
		case IP6OPT_JUMBO: {
			if (left < 6)
				goto too_small;
			if (opt[1] != 4) {
				ip6stat.ip6s_badoptions++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, base + pos + 1);
				return -1;
			}
			optlen = 6;
			if (ip6_view(mtod<const uint8_t *>(m)).plen() != 0) {
				ip6stat.ip6s_badoptions++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, base + pos);
				return -1;
			}
			uint32_t jumbo = be32_get(opt + 2);
			if (jumbo_seen || jumbo <= IPV6_MAXPACKET) {
				ip6stat.ip6s_badoptions++;
				icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, base + pos + 2);
				return -1;
			}
			jumbo_seen = true;
			*plenp = jumbo;
			break;
		}
		default:
			if (left < 2)
				goto too_small;
			optlen = ip6_unknown_opt(opt, m, base + pos);
			if (optlen == -1)
				return -1;
			break;
		}
		if (optlen > left)
			goto too_small;
		opt += optlen;
		left -= optlen;
	}
	return 0;
too_small:
	ip6stat.ip6s_toosmall++;
	m_freem(m);
	return -1;
}

int
ip6_hopopts_input(uint32_t *plenp, uint32_t *rtalertp, mbuf **mp, int *offp)
{
	int off = *offp;
	if (ip6_exthdr_check(mp, off, 2) != 0)
		return -1;
	int hbhlen = (mtod<const uint8_t *>(*mp)[off + 1] + 1) * 8;
	if (ip6_exthdr_check(mp, off, hbhlen) != 0)
		return -1;
	const uint8_t *hbh = mtod<const uint8_t *>(*mp) + off;
	if (ip6_process_hopopts(*mp, hbh + 2, hbhlen - 2, rtalertp, plenp) != 0) {
		*mp = nullptr;
		return -1;
	}
	*offp = off + hbhlen;
	return 0;
}

} // namespace kernel
