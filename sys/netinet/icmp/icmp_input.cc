// ICMP input: checks length and checksum, counts every type, hands errors
// to the transports' control input and redirects to the route tables, and
// answers echo, timestamp and mask requests in place through icmp_reflect.
// Whatever is not answered goes on to the raw ICMP sockets.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ICMP_QUOTE_MIN = 36;	// ICMP header, quoted header, 8 bytes

inline bool is_multicast(const uint8_t *a) { return (a[0] & 0xf0) == 0xe0; }
inline bool is_allones(const uint8_t *a) { return be32_get(a) == 0xffffffffu; }

// An IPv4 socket address {8, 2, port 0, address}.
void
sin_of(uint8_t *sa, const uint8_t *addr)
{
	memset(sa, 0, 8);
	sa[0] = 8;
	sa[1] = AF_INET_RT;
	memcpy(sa + 4, addr, 4);
}

// Control command of an error type and code, or -1 for a bad code.
int
error_command(uint8_t type, uint8_t code)
{
	switch (type) {
	case ICMP_UNREACH:
		if (code > 15)
			return -1;
		if (code == 2 || code == 3)
			return PRC_UNREACH_PORT;
		if (code == 4)
			return PRC_MSGSIZE;
		if (code == 9 || code == 10 || code == 13)
			return PRC_UNREACH_ADMIN_PROHIB;
		return PRC_UNREACH_NET + code;
	case ICMP_SOURCEQUENCH:
		return code == 0 ? PRC_QUENCH : -1;
	case ICMP_TIMXCEED:
		return code <= 1 ? PRC_TIMXCEED_INTRANS + code : -1;
	case ICMP_PARAMPROB:
		return code <= 1 ? PRC_PARAMPROB : -1;
	default:
		return -1;
	}
}

// The quoted header of an error and the eight bytes behind it (the
// transport's ports), copied out into q (68 bytes): false when the
// message does not hold them.
bool
quoted_header(mbuf *m, int h, int L, uint8_t *q)
{
	const int at = h + int(sizeof(icmp_wire));
	if (L < ICMP_QUOTE_MIN || m_copydata_nopanic(m, at, IP_HLEN, q) != 0)
		return false;
	int qhl = ipv4_view(q).hlen();
	return qhl >= IP_HLEN && L >= qhl + 16 && m_copydata_nopanic(m, at, qhl + 8, q) == 0;
}

// Hands an error to the control input of the quoted protocol.
void
icmp_notify(mbuf *m, int h, int L, uint8_t type, uint8_t code, rtb *t)
{
	int cmd = error_command(type, code);
	if (cmd < 0) {
		icmpstat.icps_badcode++;
		return;
	}
	uint8_t q[68];
	if (!quoted_header(m, h, L, q)) {
		icmpstat.icps_badlen++;
		return;
	}
	if (is_multicast(ipv4_view(q).dst()) || is_allones(ipv4_view(q).dst())) {
		icmpstat.icps_badcode++;
		return;
	}
	protosw *pr = &inetsw[ip_protox[ipv4_view(q).protocol()]];
	if (pr->pr_ctlinput == nullptr)
		return;
	uint8_t nm[2];
	m_copydata(m, h + int(offsetof(icmp_wire, rest)) + 2, 2, nm);	// the next-hop MTU
	sockaddr sa;
	sin_of(reinterpret_cast<uint8_t *>(&sa), ipv4_view(q).dst());
	icmp_ctlparam p = {q, t, be16_get(nm)};
	pr->pr_ctlinput(cmd, &sa, &p);
}

void
icmp_redirect(mbuf *m, int h, int L, uint8_t code, rtb *t)
{
	const uint8_t *ip = mtod<const uint8_t *>(m);
	uint8_t gw[4], q[68];
	m_copydata(m, h + int(offsetof(icmp_wire, rest)), 4, gw);
	bool quoted = quoted_header(m, h, L, q);
	if (log_redirect) {
		static const uint8_t none[4] = {};
		const uint8_t *qd = quoted ? ipv4_view(q).dst() : none;
		const uint8_t *from = ipv4_view(ip).src();
		printf("icmp redirect from %d.%d.%d.%d: %d.%d.%d.%d => %d.%d.%d.%d\n", from[0],
		    from[1], from[2], from[3], qd[0], qd[1], qd[2], qd[3], gw[0], gw[1], gw[2],
		    gw[3]);
	}
	if (drop_redirect || ipforwarding)
		return;
	if (code > 3) {
		icmpstat.icps_badcode++;
		return;
	}
	if (!quoted) {
		icmpstat.icps_badlen++;
		return;
	}
	if (t == nullptr)
		return;
	uint8_t sgw[8], ssrc[8];
	sin_of(sgw, gw);
	sin_of(ssrc, ipv4_view(ip).src());
	rt_redirect(t, 32, ipv4_view(q).dst(), m_pkthdr(m).rcv_ifl_index, sgw, ssrc);
}

} // namespace

uint32_t
iptime()
{
	timeval now;
	microtime(&now);
	uint32_t ms = uint32_t(now.tv_sec % 86400) * 1000 + uint32_t(now.tv_usec / 1000);
	uint32_t n;
	be32_put(&n, ms);
	return n;
}

void
icmp_input(mbuf *m, int h)
{
	uint8_t hdr[IP_HLEN];
	if (h < IP_HLEN || m_copydata_nopanic(m, 0, IP_HLEN, hdr) != 0) {
		icmpstat.icps_tooshort++;
		m_freem(m);
		return;
	}
	int T = ipv4_view(hdr).len();
	int L = T - h;
	if (m_pkthdr(m).len < T || L < 8) {
		icmpstat.icps_tooshort++;
		m_freem(m);
		return;
	}
	int pull = T < h + ICMP_QUOTE_MIN ? T : h + ICMP_QUOTE_MIN;
	if (m->len < pull && (m = m_pullup(m, pull)) == nullptr) {
		icmpstat.icps_tooshort++;
		return;
	}
	uint8_t *ip = mtod<uint8_t *>(m);
	rtb *t = ip_recv_table(ip_recv_family(m));
	if (icmp_bad_source(m, ipv4_view(ip).src(), t)) {
		icmpstat.icps_badaddr++;
		m_freem(m);
		return;
	}
	if (m_cksum(m, h, L) != 0) {
		icmpstat.icps_checksum++;
		m_freem(m);
		return;
	}
	uint8_t *icp = ip + h;
	uint8_t type = icmp_view(icp).type(), code = icmp_view(icp).code();
	if (type <= ICMP_MAXTYPE) {
		icmpstat.icps_inhist[type]++;
		bool bmcast = (m->flags & M_LINK_BMCAST) != 0 || is_multicast(ipv4_view(ip).dst());
		switch (type) {
		case ICMP_UNREACH: case ICMP_SOURCEQUENCH: case ICMP_TIMXCEED: case ICMP_PARAMPROB:
			icmp_notify(m, h, L, type, code, t);
			break;
		case ICMP_REDIRECT:
			icmp_redirect(m, h, L, code, t);
			break;
		case ICMP_ECHO: {
			if (!icmpbmcastecho && bmcast) {
				icmpstat.icps_bmcastecho++;
				break;
			}
			// RFC 1624: the type is the checksum word's high byte.
			icp[0] = ICMP_ECHOREPLY;
			uint32_t c = uint32_t(be16_get(icp + 2)) + 0x0800;
			c = (c & 0xffff) + (c >> 16);
			be16_put(icp + 2, uint16_t(c));
			icmpstat.icps_reflect++;
			icmpstat.icps_outhist[ICMP_ECHOREPLY]++;
			icmp_reflect(m, nullptr);
			return;
		}
		case ICMP_TSTAMP: {
			if (!icmpbmcastecho && bmcast) {
				icmpstat.icps_bmcasttstamp++;
				break;
			}
			if (L < 20) {
				icmpstat.icps_badlen++;
				break;
			}
			// The pull-up above holds the 20 bytes (h + 36 > h + 20).
			icp[0] = ICMP_TSTAMPREPLY;
			uint32_t now = iptime();
			memcpy(icp + 12, &now, 4);
			memcpy(icp + 16, &now, 4);
			icp[2] = icp[3] = 0;
			uint16_t s = m_cksum(m, h, L);
			memcpy(icp + 2, &s, 2);
			icmpstat.icps_reflect++;
			icmpstat.icps_outhist[ICMP_TSTAMPREPLY]++;
			icmp_reflect(m, nullptr);
			return;
		}
		case ICMP_MASKREQ: {
			if (!icmpmaskrepl || L < 12 || t == nullptr)
				break;
			rt *r = in_src_rtlookup(3, ipv4_view(ip).src(), m_pkthdr(m).rcv_ifl_index, t,
			    1);
			ifa *a = r != nullptr && r->rt_nh != nullptr ? r->rt_nh->rnh_ifa : nullptr;
			if (a == nullptr || a->ifa_plen == 0 || a->ifa_plen > 32)
				break;
			icp[0] = ICMP_MASKREPLY;
			be32_put(icp + 8, in_mask(a->ifa_plen));
			icp[2] = icp[3] = 0;
			uint16_t s = m_cksum(m, h, L);
			memcpy(icp + 2, &s, 2);
			icmpstat.icps_reflect++;
			icmpstat.icps_outhist[ICMP_MASKREPLY]++;
			icmp_reflect(m, r);
			return;
		}
		default:
			break;
		}
	}
	rip_input(m, h, 0);
}

} // namespace kernel
