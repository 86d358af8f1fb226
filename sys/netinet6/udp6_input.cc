// UDP input over IPv6: the datagram's length and its mandatory checksum,
// the route-table key of its arrival, the sockets of that table it is
// for (every matching one for a group, the best one for a unicast), and
// port unreachables for unicasts nobody listens to.

#include "netinet6/udp6_var.h"

#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Takes a datagram from the IPv6 header walk, rejects it on a bad length or checksum, and queues
// it on the socket or sockets it matches. udp6_input works out the arrival table once: its index
// is the key both lookups match blocks against, and the table itself serves iif_refused. A group
// goes to multicast_input, which walks the block list, while a unicast takes one hash lookup. Both
// keep the table lock through delivery and lock a block around deliver. The packet has one owner
// at a time, so each path queues it, frees it or gives it to icmp6_error.
constexpr int UDP_HLEN = 8;
constexpr int IP6_HLEN = 40;
constexpr int IP6_MATCH_IFROUTE = 3;

int
dropped(mbuf *m)
{
	m_freem(m);
	return IP6_INPUT_DROPPED;
}

// The incoming-interface restriction of a block: true when the datagram
// must not reach it.
bool
iif_refused(const inpcb *inp, const uint8_t *src, mbuf *m, rtb *arrival)
{
	// Nothing is refused unless the global switch and the block's own flag are both set and the
	// arrival table is known; then the lookup must find a route for the source on the receiving
	// interface.
	return ip_iif_restrict && arrival != nullptr && (inp->inp_flags & INP_IIF_RESTRICT) &&
	    ip6_rtmatch(IP6_MATCH_IFROUTE, src, m_pkthdr(m).rcv_ifl_index, arrival) == nullptr;
}

// Queues one datagram (its UDP header at off) on the block's socket;
// called with the block locked. Takes m.
void
deliver(inpcb *inp, mbuf *m, int off, const sockaddr_in6 *from)
{
	socket *so = inp->inp_socket;
	mbuf *control = nullptr;
	// The control data is built before the trim below, while the IP header is still at the front
	// of m.
	if ((inp->inp_flags & INP_CONTROLOPTS) || (so->so_options & SO_TIMESTAMP))
		ip6_savecontrol(inp, m, &control);
	// Leaves the payload alone: with no extension headers off is 40, so 48 bytes go.
	m_adj(m, off + UDP_HLEN);
	SOCKBUF_LOCK(&so->so_rcv);
	if (sbappendaddr_locked(&so->so_rcv, reinterpret_cast<const sockaddr *>(from), m,
		control) == 0) {
		// A refused append leaves both chains with the caller, so they are freed here, after the
		// buffer lock is dropped.
		SOCKBUF_UNLOCK(&so->so_rcv);
		m_freem(m);
		m_freem(control);
		udpstat.udps_fullsock++;
		return;
	}
	// The wakeup releases the buffer lock itself, hence no unlock on this path.
	sorwakeup_locked(so);
}

bool
inbound_ok(inpcb *inp, mbuf *m, const uint8_t *ip6, uint16_t key)
{
	return inp->inp_socket != nullptr &&
	    ipsec_is_inbound_pkt_valid(m, inp->inp_socket, ip6 + 8, ip6 + 24,
		m_pkthdr(m).rcv_ifl_index, key) != 0;
}

// Delivery runs one match behind the scan: a block found earlier gets a copy once another match
// turns up, and the last one gets m itself. Three matching sockets cost two copies, a single one
// none.
int
multicast_input(mbuf *m, int off, uint16_t sport, uint16_t dport, uint16_t key, rtb *arrival)
{
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	const uint8_t *src = ip6 + 8, *dst = ip6 + 24;
	sockaddr_in6 from;
	init_sin6(&from, m);
	from.sin6_port = sport;
	mtx_guard table(&udbinfo.ipi_mtx);
	inpcb *last = nullptr;
	for (inpcb *inp = udbinfo.listhead->first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		if (!(inp->inp_vflag & INP_IPV6) || inp->inp_lport != dport)
			continue;
		if (iif_refused(inp, src, m, arrival)) {
			ip6stat.ip6s_srcroutefail++;
			return dropped(m);
		}
		// An unspecified address in the block matches anything. A set foreign address must match
		// together with the port, so a connected socket hears only its peer.
		const uint8_t *la = in6p_laddr(inp), *fa = in6p_faddr(inp);
		if (!in6_is_unspecified(la) && memcmp(la, dst, 16) != 0)
			continue;
		if (!in6_is_unspecified(fa) && (memcmp(fa, src, 16) != 0 || inp->inp_fport != sport))
			continue;
		if (!match_inp_rtbl_index(AF_INET6_RT, inp, key, MATCH_RTB_LR, 0) ||
		    inp->inp_socket == nullptr)
			continue;
		if (last != nullptr) {
			// A failed copy costs only that one socket the datagram; the scan goes on.
			if (mbuf *n = m_copym(m, 0, M_COPYALL, M_DONTWAIT)) {
				mtx_guard g(&last->inp_mtx);
				deliver(last, n, off, &from);
			}
		}
		last = inp;
		// A socket with neither reuse option ends the scan, and blocks further down the list are
		// not looked at.
		if (!(inp->inp_socket->so_options & (SO_REUSEPORT | SO_REUSEADDR)))
			break;
	}
	if (last == nullptr) {
		udpstat.udps_noport++;
		udpstat.udps_noportmcast++;
		return dropped(m);
	}
	mtx_guard g(&last->inp_mtx);
	if (!inbound_ok(last, m, ip6, key))
		return dropped(m);
	deliver(last, m, off, &from);
	return IP6_INPUT_TAKEN;
}

} // namespace

int
udp6_input(mbuf **mp, int *offp, int)
{
	int off = *offp;
	if (ip6_exthdr_check(mp, off, UDP_HLEN) != 0)
		return IP6_INPUT_DROPPED;
	// Read only after the check, which was given mp itself. From here m owns the packet and the
	// caller's pointer is cleared.
	mbuf *m = *mp;
	*mp = nullptr;
	udpstat.udps_ipackets++;
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	const uint8_t *uh = ip6 + off;
	const int plen = be16_get(ip6 + 4);
	const int ulen = be16_get(uh + 4);
	// The UDP length must fill the IPv6 payload exactly. With a payload length of 108 and off 40
	// it must be 108; behind an 8-byte extension header off is 48 and it must be 100.
	if (ulen != plen + IP6_HLEN - off || ulen < UDP_HLEN ||
	    m_pkthdr(m).len < off + ulen) {
		udpstat.udps_badlen++;
		return dropped(m);
	}
	if (be16_get(uh + 6) == 0) {
		udpstat.udps_nosum++;
		return dropped(m);
	}
	if (in6_cksum(m, IPPROTO_UDP, uint32_t(off), uint32_t(ulen)) != 0) {
		udpstat.udps_badsum++;
		return dropped(m);
	}
	uint16_t sport, dport;
	memcpy(&sport, uh, 2);
	memcpy(&dport, uh + 2, 2);
	iff *rf = ip6_recv_family(m);
	rtb *arrival = rf != nullptr ? ip6_recv_table(rf) : nullptr;
	const uint16_t key = arrival != nullptr ? arrival->rtb_index : MATCH_ANY_ROUTE_TABLE;
	if (in6_is_multicast(ip6 + 24))
		return multicast_input(m, off, sport, dport, key, arrival);

	mtx_lock(&udbinfo.ipi_mtx);
	inpcb *inp = in6_pcblookup_hash(&udbinfo, ip6 + 8, sport, ip6 + 24, dport, key, 1);
	if (inp == nullptr) {
		// No block matched, so the table lock is dropped before logging and before the ICMP error
		// is sent.
		mtx_unlock(&udbinfo.ipi_mtx);
		if (log_in_vain) {
			char d[48], s[48];
			strlcpy(d, ip6_sprintf(ip6 + 24), sizeof d);
			strlcpy(s, ip6_sprintf(ip6 + 8), sizeof s);
			kern_log(LOG_INFO, "Connection attempt to UDP [%s]:%d from [%s]:%d\n", d,
			    be16(dport), s, be16(sport));
		}
		udpstat.udps_noport++;
		// No ICMP error answers a unicast that came in a link-level broadcast or multicast frame,
		// since every host that received the frame might reply.
		if (m->flags & M_LINK_BMCAST) {
			printf("UDP6: M_BMCAST is set in a unicast packet.\n");
			udpstat.udps_noportmcast++;
			return dropped(m);
		}
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, 0);
		return IP6_INPUT_DROPPED;
	}
	mtx_lock(&inp->inp_mtx);
	int result = IP6_INPUT_DROPPED;
	if (!inbound_ok(inp, m, ip6, key)) {
		m_freem(m);
	} else if (iif_refused(inp, ip6 + 8, m, arrival)) {
		ip6stat.ip6s_srcroutefail++;
		m_freem(m);
	} else {
		sockaddr_in6 from;
		init_sin6(&from, m);
		from.sin6_port = sport;
		deliver(inp, m, off, &from);
		result = IP6_INPUT_TAKEN;
	}
	mtx_unlock(&inp->inp_mtx);
	mtx_unlock(&udbinfo.ipi_mtx);
	return result;
}

} // namespace kernel
