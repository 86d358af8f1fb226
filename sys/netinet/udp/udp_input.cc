// UDP input: the datagram's lengths and checksum, the route-table key of
// its arrival, the one socket of that table it is for, and the router
// alerts taken here (LSP ping only). Port unreachables answer unicast
// datagrams nobody listens for.

#include "netinet/udp/udp_var.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int UDP_HLEN = 8;

// A socket address of family AF_INET: port and address in network order.
sockaddr
sin_of(uint16_t port, uint32_t addr)
{
	sockaddr sa = {};
	sa.sa_len = sizeof sa;
	sa.sa_family = AF_INET;
	memcpy(sa.sa_data, &port, 2);
	memcpy(sa.sa_data + 2, &addr, 4);
	return sa;
}

// The route-table key of the packet's arrival: the receiving family's
// table, or the table of the family the resolved next hop belongs to.
uint16_t
arrival_key(mbuf *m, rtb **arrival)
{
	iff *rf = ip_recv_family(m);
	rtb *t = rf != nullptr ? ip_recv_table(rf) : nullptr;
	*arrival = t;
	if (t == nullptr)
		return MATCH_ANY_ROUTE_TABLE;
	rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_af == AF_INET_RT) {
		rtb *nt = rt_table_find(AF_INET_RT, nh->rnh_iff->iff_rtbindex);
		return nt != nullptr ? nt->rtb_index : MATCH_ANY_ROUTE_TABLE;
	}
	return t->rtb_index;
}

void
dotted(char *buf, size_t len, uint32_t a)
{
	const auto *b = reinterpret_cast<const uint8_t *>(&a);
	snprintf(buf, len, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void
drop(mbuf *m, mbuf *labels)
{
	m_freem(m);
	m_freem(labels);
}

} // namespace

void
udp_input(mbuf *m, int iphlen)
{
	udp_input(m, iphlen, nullptr);
}

void
udp_input(mbuf *m, int iphlen, mbuf *labels)
{
	udpstat.udps_ipackets++;
	int need = 0;
	if (iphlen < 20 || __builtin_add_overflow(iphlen, UDP_HLEN, &need) ||
	    m_pkthdr(m).len < need) {
		udpstat.udps_hdrops++;
		drop(m, labels);
		return;
	}
	if (m->len < need && (m = m_pullup(m, need)) == nullptr) {
		udpstat.udps_hdrops++;
		m_freem(labels);
		return;
	}
	const uint8_t *ip = mtod<const uint8_t *>(m);
	const uint8_t *uh = ip + iphlen;
	// The ports stay in network order, as the control blocks keep them.
	uint16_t sport_n = be16(udp_view(uh).sport()), dport_n = be16(udp_view(uh).dport());
	int ulen = udp_view(uh).len();
	if (dport_n == 0) {
		drop(m, labels);
		return;
	}
	// The payload is what the IP header says, and never more than the
	// packet holds.
	int payload = int(ipv4_view(ip).len()) - iphlen;
	if (payload > m_pkthdr(m).len - iphlen)
		payload = m_pkthdr(m).len - iphlen;
	if (ulen < UDP_HLEN || ulen > payload) {
		udpstat.udps_badlen++;
		drop(m, labels);
		return;
	}
	if (ulen < m_pkthdr(m).len - iphlen) {
		m_adj(m, ulen - (m_pkthdr(m).len - iphlen));
		ip = mtod<const uint8_t *>(m);
		uh = ip + iphlen;
	}
	uint32_t src, dst;
	memcpy(&src, ipv4_view(ip).src(), 4);
	memcpy(&dst, ipv4_view(ip).dst(), 4);
	if (udp_view(uh).sum() != 0 && udp_cksum(m, iphlen, ulen, src, dst) != 0) {
		udpstat.udps_badsum++;
		drop(m, labels);
		return;
	}

	rtb *arrival = nullptr;
	uint16_t key = arrival_key(m, &arrival);
	mtx_lock(&udbinfo.ipi_mtx);
	inpcb *inp = in_pcblookup_hash(&udbinfo, src, sport_n, dst, dport_n, key, 1);
	if (inp == nullptr) {
		mtx_unlock(&udbinfo.ipi_mtx);
		if (log_in_vain) {
			char d[16], s[16];
			dotted(d, sizeof d, dst);
			dotted(s, sizeof s, src);
			kern_log(LOG_INFO, "Connection attempt to UDP %s:%d from %s:%d\n", d,
			    be16(dport_n), s, be16(sport_n));
		}
		udpstat.udps_noport++;
		m_freem(labels);
		if (m->flags & M_LINK_BMCAST) {
			udpstat.udps_noportbcast++;
			m_freem(m);
			return;
		}
		if (blackhole) {
			m_freem(m);
			return;
		}
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, 0);
		return;
	}
	mtx_lock(&inp->inp_mtx);
	bool ok = inp->inp_socket != nullptr &&
	    ipsec_is_inbound_pkt_valid(m, inp->inp_socket, ipv4_view(ip).src(), ipv4_view(ip).dst(),
		m_pkthdr(m).rcv_ifl_index, key) != 0;
	if (ok && ip_iif_restrict && arrival != nullptr && (inp->inp_flags & INP_IIF_RESTRICT) &&
	    ip_rtmatch(IP_MATCH_IFROUTE, ipv4_view(ip).src(), m_pkthdr(m).rcv_ifl_index,
		arrival) == nullptr) {
		ipstat.ips_nosrcroute++;
		ok = false;
	}
	if (ok && inp->inp_ip_minttl != 0 && ipv4_view(ip).ttl() < inp->inp_ip_minttl)
		ok = false;
	if (ok) {
		sockaddr from = sin_of(sport_n, src);
		udp_append(inp, ip, m, iphlen, &from, labels);
	} else {
		drop(m, labels);
	}
	mtx_unlock(&inp->inp_mtx);
	mtx_unlock(&udbinfo.ipi_mtx);
}

int
udp_recv_ra_pkt(mbuf **mp, int iphlen)
{
	mbuf *m = *mp;
	int need = 0;
	if (iphlen < 20 || __builtin_add_overflow(iphlen, UDP_HLEN, &need) ||
	    m_pkthdr(m).len < need) {
		udpstat.udps_hdrops++;
		m_freem(m);
		*mp = nullptr;
		return 0;
	}
	if (m->len < need && (m = m_pullup(m, need)) == nullptr) {
		udpstat.udps_hdrops++;
		*mp = nullptr;
		return 0;
	}
	*mp = m;
	return be16_get(mtod<const uint8_t *>(m) + iphlen + 2) == UDP_LSPPING_PORT ? 1 : 0;
}

} // namespace kernel
