// TCP input: the segment's lengths, checksum and header, the route table
// it arrived in, the connection it belongs to in that table, the router's
// admission checks, and the hand-off to the time-wait record, the SYN
// cache or the state processing. Also the exits every input path ends in.

#include "netinet/tcp/tcp_input.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_var.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/ip/ip_view.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// 1 logs refused segments that carry SYN, 2 logs every refused segment, and other values log
// nothing.
int tcp_log_in_vain;
// 0 answers a segment that finds no connection with a reset, 1 silences the answer to SYNs only,
// and any other value silences it for all segments.
int tcp_blackhole;
int tcp_drop_synfin;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, OID_AUTO, log_in_vain, CTLFLAG_RW, &tcp_log_in_vain, 0,
    "Log all incoming TCP connections");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, blackhole, CTLFLAG_RW, &tcp_blackhole, 0,
    "Do not send RST when dropping refused connections");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, drop_synfin, CTLFLAG_RW, &tcp_drop_synfin, 0,
    "Drop TCP packets with SYN+FIN set");

namespace {

constexpr int TCP_HLEN = 20;
constexpr int IP6_HLEN = 40;

// The route-table key of the arrival: the receiving family's table, or
// the table of the family the resolved next hop belongs to.
uint16_t
arrival_key(mbuf *m, bool isipv6, rtb **arrival)
{
	// The two results can differ: *arrival stays the receiving family's table, which iif_ok
	// searches, while the returned key follows the resolved next hop's family when there is one.
	// Without a receiving table *arrival is null and the key matches any table.
	iff *rf = isipv6 ? ip6_recv_family(m) : ip_recv_family(m);
	rtb *t = rf != nullptr ? (isipv6 ? ip6_recv_table(rf) : ip_recv_table(rf)) : nullptr;
	*arrival = t;
	if (t == nullptr)
		return MATCH_ANY_ROUTE_TABLE;
	rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (nh != nullptr && nh->rnh_iff != nullptr) {
		rtb *nt = rt_table_find(nh->rnh_iff->iff_af, nh->rnh_iff->iff_rtbindex);
		return nt != nullptr ? nt->rtb_index : MATCH_ANY_ROUTE_TABLE;
	}
	return t->rtb_index;
}

bool
in_multicast(uint32_t a_net)
{
	return (be32(a_net) & 0xf0000000u) == 0xe0000000u;
}

uint32_t
addr_at(const uint8_t *p)
{
	uint32_t a;
	// A copy rather than a cast, since the address need not be aligned in the packet. The result
	// stays in network order.
	memcpy(&a, p, 4);
	return a;
}

// The unspecified, multicast and (IPv4) limited-broadcast tests of the
// segment's addresses.
bool
seg_multicast(const tcp_seg &s, const uint8_t *a)
{
	// Limited broadcast is not covered here, so callers that care compare with 0xffffffff
	// themselves.
	return s.isipv6 ? in6_is_multicast(a) : in_multicast(addr_at(a));
}

// The source must route back through the arrival unit, or be a clone
// in the arrival table.
bool
iif_ok(const tcp_seg &s, rtb *arrival)
{
	if (!ip_iif_restrict || arrival == nullptr || !(s.inp->inp_flags & INP_IIF_RESTRICT))
		return true;
	uint32_t ifl = m_pkthdr(s.m).rcv_ifl_index;
	auto match = s.isipv6 ? ip6_rtmatch : ip_rtmatch;
	return match(IP_MATCH_IFROUTE, tcp_seg_src(s), ifl, arrival) != nullptr ||
	    match(IP_MATCH_CLONE, tcp_seg_src(s), ifl, arrival) != nullptr;
}

// Gives up whatever the segment still holds, the PCB before tcbinfo. Clearing the pointers and
// headlocked makes a second call harmless, and a caller whose PCB is already gone or unlocked must
// null s.inp first.
void
release_locks(tcp_seg &s)
{
	if (s.inp != nullptr) {
		INP_UNLOCK(s.inp);
		s.inp = nullptr;
		s.tp = nullptr;
	}
	if (s.headlocked) {
		INP_INFO_UNLOCK(&tcbinfo);
		s.headlocked = false;
	}
}

// close-after-reset: the connection goes (its PCB with it).
void
close_if_asked(tcp_seg &s)
{
	if (s.close_after_reset && s.tp != nullptr) {
		// tcp_close takes the PCB away with the block, so both pointers are cleared; otherwise
		// release_locks would unlock a PCB that no longer exists.
		tcp_close(s.tp);
		s.tp = nullptr;
		s.inp = nullptr;
	}
}

// The header checks up to the TCP length of the data. false: the packet
// is gone (dropped and counted).
bool
tcp_header_checks(tcp_seg &s)
{
	mbuf *m = s.m;
	int need = 0;
	// The sum is checked for overflow before it is used as a length, and the packet must hold the
	// IP header and a minimal TCP header before anything is pulled up.
	if (s.off0 < (s.isipv6 ? IP6_HLEN : IP_HLEN) ||
	    __builtin_add_overflow(s.off0, TCP_HLEN, &need) || m_pkthdr(m).len < need) {
		tcpstat.tcps_rcvshort++;
		m_freem(m);
		return false;
	}
	if (s.isipv6) {
		if (!tcp6_contiguous(&m, need))
			return false;
	} else if (m->len < need && (m = m_pullup(m, need)) == nullptr) {
		tcpstat.tcps_rcvshort++;
		return false;
	}
	s.m = m;
	s.ip = mtod<uint8_t *>(m);
	// The length the IP header gives, never more than the packet holds.
	int iplen = s.isipv6 ? be16_get(s.ip + 4) + IP6_HLEN : ipv4_view(s.ip).len();
	if (iplen > m_pkthdr(m).len)
		iplen = m_pkthdr(m).len;
	// Link padding is left out, because the length comes from the IP header: a 46-byte packet
	// whose header says 40 gives a tlen of 20, a bare TCP header.
	int tlen = iplen - s.off0;
	if (tlen < TCP_HLEN) {
		tcpstat.tcps_rcvshort++;
		m_freem(m);
		return false;
	}
	// Summed over the pseudo-header and all tlen bytes, an intact segment gives 0. This runs while
	// s.off0 and the IP header are still as received, before the options are removed.
	const uint16_t sum = s.isipv6 ? in6_cksum(m, IPPROTO_TCP, uint32_t(s.off0), uint32_t(tlen)) :
	    tcp_cksum4(m, s.off0, tlen);
	if (sum != 0) {
		tcpstat.tcps_rcvbadsum++;
		m_freem(m);
		return false;
	}
	if (s.isipv6 && in6_is_unspecified(s.ip + 8)) {
		tcpstat.tcps_addrdrop++;
		m_freem(m);
		return false;
	}
	if (!s.isipv6 && s.off0 > IP_HLEN) {
		// Options go: the header moves forward over them.
		int optlen = s.off0 - IP_HLEN;
		// With an off0 of 28, optlen is 8: the 20 header bytes move up by 8 and the buffer's start
		// follows, so the TCP header itself stays in place. The first byte becomes 0x45, and the
		// length field shrinks by 8 to match.
		memmove(s.ip + optlen, s.ip, IP_HLEN);
		m->data += optlen;
		m->len -= optlen;
		m_pkthdr(m).len -= optlen;
		s.ip = mtod<uint8_t *>(m);
		s.ip[0] = uint8_t((ipv4_view(s.ip).vhl() & 0xf0) | (IP_HLEN >> 2));
		be16_put(s.ip + 2, uint16_t(iplen - optlen));
		s.off0 = IP_HLEN;
	}
	s.th = reinterpret_cast<tcphdr *>(s.ip + s.off0);
	// The offset counts 32-bit words, so 5 means 20 bytes and the largest value, 15, means 60. A
	// header longer than the segment would make the data length negative.
	int hdrlen = th_off(s.th) << 2;
	if (hdrlen < TCP_HLEN || hdrlen > tlen) {
		tcpstat.tcps_rcvbadoff++;
		m_freem(m);
		return false;
	}
	tlen -= hdrlen;
	if (hdrlen > TCP_HLEN) {
		need = s.off0 + hdrlen;
		if (m->len < need) {
			if (s.isipv6) {
				if (!tcp6_contiguous(&m, need))
					return false;
			} else if ((m = m_pullup(m, need)) == nullptr) {
				tcpstat.tcps_rcvshort++;
				return false;
			}
			// The pullup may have moved the headers to another buffer, so every pointer into the
			// packet is taken again.
			s.m = m;
			s.ip = mtod<uint8_t *>(m);
			s.th = reinterpret_cast<tcphdr *>(s.ip + s.off0);
		}
		s.optp = reinterpret_cast<const uint8_t *>(s.th + 1);
		s.optlen = hdrlen - TCP_HLEN;
	}
	s.tlen = tlen;
	// The bytes in front of the data: 20 of IPv4 and a 32-byte TCP header give 52.
	s.drop_hdrlen = s.off0 + hdrlen;
	return true;
}

void
log_refused(const tcp_seg &s)
{
	if (!(tcp_log_in_vain == 1 && (s.thflags & TH_SYN)) && tcp_log_in_vain != 2)
		return;
	char d[48], src[48];
	tcp_addr_text(d, sizeof d, tcp_seg_dst(s), s.isipv6);
	tcp_addr_text(src, sizeof src, tcp_seg_src(s), s.isipv6);
	kern_log(LOG_INFO, "Connection attempt to TCP %s:%d from %s:%d flags:0x%02x\n", d,
	    be16(s.th->th_dport), src, be16(s.th->th_sport), s.thflags);
}

// A SYN for a listener must come from a unicast peer that is not
// ourselves on the same port.
bool
syn_addresses_ok(const tcp_seg &s)
{
	const uint8_t *src = tcp_seg_src(s), *dst = tcp_seg_dst(s);
	// Such a segment would have the listener answering itself.
	if (s.th->th_sport == s.th->th_dport && memcmp(src, dst, s.isipv6 ? 16 : 4) == 0)
		return false;
	if (s.m->flags & M_LINK_BMCAST)
		return false;
	if (seg_multicast(s, src) || seg_multicast(s, dst))
		return false;
	return s.isipv6 || addr_at(src) != 0xffffffffu;
}

// The listener's share: the SYN cache. Returns drop/dropwithreset/done,
// or relookup meaning "go on with s.tp, the new connection".
tcp_exit
tcp_listen(tcp_seg &s)
{
	in_conninfo inc = {};
	inc.inc_fport = s.th->th_sport;
	inc.inc_lport = s.th->th_dport;
	inc.inc_rtbl_idx = s.tblidx;
	if (s.isipv6) {
		inc.inc_flags = INC_ISIPV6;
		memcpy(inc.inc_faddr.pad, tcp_seg_src(s), 16);
		memcpy(inc.inc_laddr.pad, tcp_seg_dst(s), 16);
	} else {
		inc.inc_faddr.ia4 = addr_at(tcp_seg_src(s));
		inc.inc_laddr.ia4 = addr_at(tcp_seg_dst(s));
	}
	// Every path below is authenticated against its entry before it acts.
	tcp_dooptions(&s.to, s.optp, s.optlen, (s.thflags & TH_SYN) ? 1 : 0, s.tp);
	const int tcp_len = s.tlen + (th_off(s.th) << 2);
	// FIN, PSH and URG are masked out, so an ACK that also carries data or FIN still completes a
	// handshake, while RST with ACK falls through to the reset branch.
	int f = s.thflags & (TH_SYN | TH_ACK | TH_RST);
	if (f == TH_ACK) {
		socket *so = s.so;
		if (syncache_expand(&inc, &s.to, s.th, &so, s.m, tcp_len, s.drop_hdrlen) == 0) {
			tcpstat.tcps_badsyn++;
			return tcp_exit::dropwithreset;
		}
		// The handshake was accepted but left no socket to continue with. The exit is done, so
		// tcp_finish neither frees the mbuf nor sends anything.
		if (so == nullptr) {
			release_locks(s);
			return tcp_exit::done;
		}
		// From here the segment belongs to the new connection: the listener's lock is exchanged
		// for the new PCB's while tcbinfo stays locked, and s.so, s.inp and s.tp all move
		// together.
		INP_UNLOCK(s.inp);
		s.so = so;
		s.inp = sotoinpcb(so);
		INP_LOCK(s.inp);
		s.tp = intotcpcb(s.inp);
		tcpcb *tp = s.tp;
		tp->snd_up = tp->snd_una;
		// The SYN-ACK already sent used up one sequence number, so with an iss of 1000 the next
		// byte to send is 1001.
		tp->snd_max = tp->snd_nxt = tp->iss + 1;
		tp->last_ack_sent = tp->rcv_nxt;
		tp->snd_wnd = s.th->th_win;
		s.tiwin = s.th->th_win;
		return tcp_exit::relookup;
	}
	if (s.thflags & TH_RST) {
		syncache_chkrst(&inc, &s.to, s.th, s.m, tcp_len, s.drop_hdrlen);
		return tcp_exit::drop;
	}
	if (f == (TH_SYN | TH_ACK)) {
		if (syncache_badack(&inc, &s.to, s.th, s.m, tcp_len, s.drop_hdrlen) == 0)
			return tcp_exit::drop;
		tcpstat.tcps_badsyn++;
		return tcp_exit::dropwithreset;
	}
	if (!(s.thflags & TH_SYN))
		return tcp_exit::drop;
	if (!syn_addresses_ok(s)) {
		tcpstat.tcps_addrdrop++;
		return tcp_exit::drop;
	}
	// A queue exactly at its limit still lets the SYN in: with a limit of 5, a length of 5 passes
	// and 6 is dropped.
	if (uint16_t(s.so->so_qlen) > uint16_t(s.so->so_qlimit))
		return tcp_exit::drop;
	socket *so = s.so;
	if (syncache_add(&inc, &s.to, s.th, &so, s.m, tcp_len, s.drop_hdrlen) == 0)
		return tcp_exit::drop;
	release_locks(s);
	return tcp_exit::done;
}

} // namespace

void
tcp_drop_seg(tcp_seg &s)
{
	// The close needs the locks, so it comes before their release. If it took the PCB,
	// release_locks only has tcbinfo left to unlock.
	close_if_asked(s);
	release_locks(s);
	m_freem(s.m);
	s.m = nullptr;
}

void
tcp_dropwithreset(tcp_seg &s)
{
	const uint8_t *src = tcp_seg_src(s), *dst = tcp_seg_dst(s);
	// A reset is never answered with a reset, or two hosts could keep sending them to each other.
	if (s.thflags & TH_RST) {
		tcp_drop_seg(s);
		return;
	}
	if ((s.m->flags & M_LINK_BMCAST) || seg_multicast(s, src) || seg_multicast(s, dst) ||
	    (!s.isipv6 && (addr_at(src) == 0xffffffffu || addr_at(dst) == 0xffffffffu))) {
		tcpstat.tcps_addrdrop++;
		tcp_drop_seg(s);
		return;
	}
	mbuf *m = s.m;
	// tcp_respond takes over the mbuf, so s.m is cleared to keep a later exit from freeing it
	// again.
	s.m = nullptr;
	if (s.thflags & TH_ACK) {
		(void)tcp_respond(s.tp, s.ip, s.th, m, 0, s.th->th_ack, TH_RST);
	} else {
		// Without an ACK to take a sequence number from, the reset acknowledges the segment
		// instead. A SYN with sequence 1000 and no data is answered with ack 1001, since SYN
		// counts as one.
		tcp_seq ack = s.th->th_seq + tcp_seq(s.tlen) + ((s.thflags & TH_SYN) ? 1 : 0);
		(void)tcp_respond(s.tp, s.ip, s.th, m, ack, 0, TH_RST | TH_ACK);
	}
	// The connection is closed only after the reset has gone out, because tcp_respond still uses
	// s.tp.
	close_if_asked(s);
	release_locks(s);
}

void
tcp_dropafterack(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	// During the handshake an ACK outside snd_una to snd_max gets a reset, since answering with
	// another ACK could go on without end. With 1000 and 1001 as the bounds, an ack of 1005 is
	// reset.
	if (tp->t_state == TCPS_SYN_RECEIVED && (s.thflags & TH_ACK) &&
	    (SEQ_GT(tp->snd_una, s.th->th_ack) || SEQ_GT(s.th->th_ack, tp->snd_max))) {
		tcp_dropwithreset(s);
		return;
	}
	// Output needs only the connection's own lock, so the shared one is released first and other
	// connections need not wait.
	if (s.headlocked) {
		INP_INFO_UNLOCK(&tcbinfo);
		s.headlocked = false;
	}
	tp->t_flags |= TF_ACKNOW;
	(void)tcp_output(tp);
	release_locks(s);
	m_freem(s.m);
	s.m = nullptr;
}

void
tcp_finish(tcp_seg &s, tcp_exit how)
{
	switch (how) {
	// Here the segment and its locks have been dealt with already, so nothing may be touched.
	case tcp_exit::done:
		break;
	case tcp_exit::drop:
		tcp_drop_seg(s);
		break;
	case tcp_exit::dropwithreset:
		tcp_dropwithreset(s);
		break;
	case tcp_exit::dropafterack:
		tcp_dropafterack(s);
		break;
	case tcp_exit::relookup:
		break;
	}
}

void
tcp_input(mbuf *m, int off0)
{
	tcpstat.tcps_rcvtotal++;
	tcp_seg s = {};
	s.m = m;
	s.off0 = off0;
	rtb *arrival = nullptr;
	// The version nibble is read only if the first buffer holds a byte; an empty one is treated as
	// IPv4 and fails the length checks.
	s.isipv6 = m->len > 0 && (mtod<const uint8_t *>(m)[0] >> 4) == 6;
	s.tblidx = arrival_key(m, s.isipv6, &arrival);
	if (!tcp_header_checks(s))
		return;
	tcphdr *th = s.th;
	s.thflags = th->th_flags;
	if (tcp_drop_synfin && (s.thflags & (TH_SYN | TH_FIN)) == (TH_SYN | TH_FIN)) {
		m_freem(s.m);
		return;
	}
	// These four fields are in host order from here on, which the reset and window code relies on.
	// The ports stay in network order, as the PCB lookups expect.
	th->th_seq = be32(th->th_seq);
	th->th_ack = be32(th->th_ack);
	th->th_win = be16(th->th_win);
	th->th_urp = be16(th->th_urp);

	// Taken once, outside the loop. Any path that comes round for another lookup must therefore
	// still hold it.
	INP_INFO_LOCK(&tcbinfo);
	s.headlocked = true;
	for (;;) {
		s.inp = s.isipv6 ?
		    in6_pcblookup_hash(&tcbinfo, tcp_seg_src(s), th->th_sport, tcp_seg_dst(s),
			th->th_dport, s.tblidx, 1) :
		    in_pcblookup_hash(&tcbinfo, addr_at(tcp_seg_src(s)), th->th_sport,
			addr_at(tcp_seg_dst(s)), th->th_dport, s.tblidx, 1);
		if (s.inp == nullptr) {
			log_refused(s);
			if (tcp_blackhole == 1 && (s.thflags & TH_SYN)) {
				tcp_drop_seg(s);
				return;
			}
			if (tcp_blackhole != 0 && tcp_blackhole != 1) {
				tcp_drop_seg(s);
				return;
			}
			tcp_dropwithreset(s);
			return;
		}
		INP_LOCK(s.inp);
		if (s.inp->inp_socket != nullptr &&
		    ipsec_is_inbound_pkt_valid(s.m, s.inp->inp_socket, tcp_seg_src(s),
			tcp_seg_dst(s), m_pkthdr(s.m).rcv_ifl_index, s.tblidx) == 0) {
			tcp_drop_seg(s);
			return;
		}
		if (!iif_ok(s, arrival)) {
			if (s.isipv6)
				ip6stat.ip6s_srcroutefail++;
			else
				ipstat.ips_nosrcroute++;
			tcp_drop_seg(s);
			return;
		}
		// With a minimum of 255, only a segment that no router has forwarded passes; 0 turns the
		// test off.
		if (!s.isipv6 && s.inp->inp_ip_minttl != 0 &&
		    ipv4_view(s.ip).ttl() < s.inp->inp_ip_minttl) {
			tcp_drop_seg(s);
			return;
		}
		// This must come before intotcpcb, because such a PCB carries a time-wait record instead
		// of a control block.
		if (s.inp->inp_vflag & INP_TIMEWAIT) {
			tcp_dooptions(&s.to, s.optp, s.optlen, (s.thflags & TH_SYN) ? 1 : 0, nullptr);
			mbuf *held = s.m;
			// A result of 1 means the old connection was closed and the segment may open a new
			// one, so the mbuf is kept and looked up again. Otherwise the mbuf and the PCB are
			// finished with, and only tcbinfo is left to unlock.
			if (tcp_timewait(intotw(s.inp), &s.to, th, held, s.tlen) == 1) {
				s.inp = nullptr;	// closed with its record
				continue;
			}
			s.inp = nullptr;
			s.m = nullptr;
			release_locks(s);
			return;
		}
		s.tp = intotcpcb(s.inp);
		if (s.tp == nullptr) {
			INP_UNLOCK(s.inp);
			s.inp = nullptr;
			tcp_dropwithreset(s);
			return;
		}
		if (s.tp->t_state == TCPS_CLOSED) {
			tcp_drop_seg(s);
			return;
		}
		s.so = s.inp->inp_socket;
		if (s.so == nullptr) {
			// A block whose socket went without closing it: nothing
			// can take the segment.
			tcp_drop_seg(s);
			return;
		}
		// The window in a SYN is never scaled. Otherwise the cast makes room for the shift: 512
		// with a scale of 7 is 65536, more than 16 bits hold.
		s.tiwin = (s.thflags & TH_SYN) ? th->th_win : uint32_t(th->th_win) << s.tp->snd_scale;
		if (s.so->so_options & SO_ACCEPTCONN) {
			// From tcp_listen, relookup means the handshake is complete and the same segment goes
			// on into tcp_do_segment. From tcp_do_segment it means a fresh lookup.
			tcp_exit r = tcp_listen(s);
			if (r != tcp_exit::relookup) {
				tcp_finish(s, r);
				return;
			}
		}
		tcp_exit r = tcp_do_segment(s);
		if (r != tcp_exit::relookup) {
			tcp_finish(s, r);
			return;
		}
		// The TIME_WAIT connection went; its successor may be listening.
		s.inp = nullptr;
		s.tp = nullptr;
		s.so = nullptr;
		// The request belonged to the connection that went; carried over, it would make
		// tcp_drop_seg close the successor.
		s.close_after_reset = false;
	}
}

int
tcp6_input(mbuf **mp, int *offp, int)
{
	mbuf *m = *mp;
	int need = 0;
	if (*offp < 0 || __builtin_add_overflow(*offp, TCP_HLEN, &need)) {
		m_freem(m);
		return TCP6_INPUT_DROPPED;
	}
	if (!tcp6_contiguous(&m, need))
		return TCP6_INPUT_DROPPED;
	*mp = m;
	// tcp_input consumes the mbuf, so after TCP6_INPUT_DONE the caller must not use *mp.
	tcp_input(m, *offp);
	return TCP6_INPUT_DONE;
}

// Makes the first need bytes contiguous. On false the chain is already freed and counted, and *mp
// is stale, so callers just return. On true *mp may point to a different mbuf, and pointers into
// the old one must be taken again.
bool
tcp6_contiguous(mbuf **mp, int need)
{
	mbuf *m = *mp;
	if (m->len >= need)
		return true;
	// With no further buffer, the packet is simply too short. A chain is joined only when
	// M_SKIP_FIREWALL is set, and otherwise it is dropped.
	if (m->next == nullptr) {
		ip6stat.ip6s_tooshort++;
		m_freem(m);
		return false;
	}
	if (m->flags & M_SKIP_FIREWALL) {
		// A looped-back packet may be spread over its buffers.
		if ((m = m_pullup(m, need)) == nullptr) {
			ip6stat.ip6s_exthdrtoolong++;
			return false;
		}
		*mp = m;
		return true;
	}
	ip6stat.ip6s_exthdrtoolong++;
	m_freem(m);
	return false;
}

void
tcp_seg_swap_addrs(tcp_seg &s)
{
	// The source starts at byte 8 in IPv6 and 12 in IPv4, with the destination right behind it at
	// 24 or 16.
	const int off = s.isipv6 ? 8 : 12, len = s.isipv6 ? 16 : 4;
	uint8_t a[16];
	memcpy(a, s.ip + off, size_t(len));
	memcpy(s.ip + off, s.ip + off + len, size_t(len));
	memcpy(s.ip + off + len, a, size_t(len));
}

void
tcp_addr_text(char *buf, size_t len, const uint8_t *a, bool isipv6)
{
	if (isipv6)
		snprintf(buf, len, "[%s]", ip6_sprintf(a));
	else
		snprintf(buf, len, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

} // namespace kernel
