// Destination options and routing headers on the header walk. A type-0
// routing header is dropped while net.inet6.ip6.rthdr0_allowed is 0
// (RFC 5095); with it allowed, its addresses are checked and the next one
// swapped in, and the walk re-resolves the packet.

#include "netinet6/ip6_exthdr.h"

#include "net/route/route_families.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint8_t { IP6OPT_PAD1 = 0, IP6OPT_PADN = 1 };

// The two-byte start, then the whole header, contiguous: its length, or
// -1 with the packet released.
int
header_up(mbuf **mp, int off)
{
	if (ip6_exthdr_check(mp, off, 2) != 0)
		return -1;
	int len = (mtod<const uint8_t *>(*mp)[off + 1] + 1) * 8;
	if (ip6_exthdr_check(mp, off, len) != 0)
		return -1;
	return len;
}

// Addresses a type-0 routing header may not name.
bool
bad_rthdr_address(const uint8_t *a)
{
	static const uint8_t zero[12] = {};
	// Unspecified, loopback and IPv4-compatible share the zero /96.
	return in6_is_multicast(a) || memcmp(a, zero, 12) == 0 || in6_is_v4mapped(a);
}

// Segments left of a type-0 header at off: the next address swapped with
// the destination, until one is not local.
int
ip6_rthdr0(mbuf *m, int off, int len)
{
	uint8_t *ip = mtod<uint8_t *>(m);
	uint8_t *rh = ip + off;
	for (;;) {
		int segleft = rh[3];
		if (segleft == 0)
			return 0;
		if (rh[1] & 1) {
			ip6stat.ip6s_badoptions++;
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 1);
			return -1;
		}
		int addrs = rh[1] / 2;
		if (segleft > addrs) {
			ip6stat.ip6s_badoptions++;
			icmp6_error(m, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 3);
			return -1;
		}
		int idx = addrs - segleft;
		if (8 + (idx + 1) * 16 > len) {
			ip6stat.ip6s_toosmall++;
			m_freem(m);
			return -1;
		}
		rh[3] = uint8_t(segleft - 1);
		uint8_t *next = rh + 8 + idx * 16;
		uint8_t *dst = ip + offsetof(ip6_wire, dst);
		if (bad_rthdr_address(next) || bad_rthdr_address(dst)) {
			ip6stat.ip6s_badoptions++;
			m_freem(m);
			return -1;
		}
		uint8_t tmp[16];
		memcpy(tmp, next, 16);
		memcpy(next, dst, 16);
		memcpy(dst, tmp, 16);
		iff *f = ip6_recv_family(m);
		rtb *t = f != nullptr ? ip6_recv_table(f) : lr_get_default_rtb(0, AF_INET6_RT);
		ip6_flow_key key;
		ip6_build_flow_key(&key, f, m);
		rt *r = nullptr;
		rnh *nh = rtb_rt_lookup(t, reinterpret_cast<const uint8_t *>(&key), &r);
		if (nh == nullptr) {
			icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOROUTE, off + 1);
			return -1;
		}
		// A next hop that is not this router's takes the packet on, once
		// the forwarding check allows it; the walk re-resolves it.
		if (nh->rnh_type != RNH_LOCAL)
			return ip6_forward_check(nh, m, 0, next) ? 0 : -1;
	}
}

} // namespace

int
dest6_input(mbuf **mp, int *offp, int)
{
	int off = *offp;
	int len = header_up(mp, off);
	if (len < 0)
		return IP6_INPUT_DROPPED;
	const uint8_t *h = mtod<const uint8_t *>(*mp) + off;
	int nxt = h[0];
	for (int pos = 2; pos < len;) {
		const uint8_t *opt = h + pos;
		if (opt[0] == IP6OPT_PAD1) {
			pos++;
			continue;
		}
		if (len - pos < 2 || opt[1] + 2 > len - pos) {
			ip6stat.ip6s_toosmall++;
			m_freem(*mp);
			*mp = nullptr;
			return IP6_INPUT_DROPPED;
		}
		if (opt[0] == IP6OPT_PADN) {
			pos += opt[1] + 2;
			continue;
		}
		int optlen = ip6_unknown_opt(opt, *mp, off + pos);
		if (optlen == -1) {
			*mp = nullptr;
			return IP6_INPUT_DROPPED;
		}
		pos += optlen;
	}
	*offp = off + len;
	return nxt;
}

int
route6_input(mbuf **mp, int *offp, int)
{
	int off = *offp;
	if (ip6_exthdr_check(mp, off, 4) != 0)
		return IP6_INPUT_DROPPED;
	const uint8_t *rh = mtod<const uint8_t *>(*mp) + off;
	int nxt = rh[0];
	if (rh[2] != 0) {
		if (rh[3] == 0) {
			int len = (rh[1] + 1) * 8;
			if (m_pkthdr(*mp).len < off + len) {
				ip6stat.ip6s_tooshort++;
				m_freem(*mp);
				*mp = nullptr;
				return IP6_INPUT_DROPPED;
			}
			*offp = off + len;
			return nxt;
		}
		ip6stat.ip6s_badoptions++;
		icmp6_error(*mp, ICMP6_PARAM_PROB, ICMP6_PARAMPROB_HEADER, off + 2);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	if (ip6_rthdr0_allowed == 0) {
		m_freem(*mp);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	int len = header_up(mp, off);
	if (len < 0)
		return IP6_INPUT_DROPPED;
	if (ip6_rthdr0(*mp, off, len) != 0) {
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	*offp = off + len;
	return nxt;
}

} // namespace kernel
