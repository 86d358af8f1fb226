// TCP output: whether the connection has something to send now (data, a
// control flag, a window update or an acknowledgement), one segment at a
// time with its options and checksum, handed to IPv4 output in the
// connection's route table (IPv4 or IPv6 output as the PCB's family
// is); again while more is allowed. Called with the
// PCB lock held; the send buffer is locked from the length decision to
// the copy of the data.

#include "netinet/tcp/tcp_output.h"
#include "netinet/ip/ip_view.h"

#include "netinet/in_pending.h"
#include "netinet/in_rmx.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_output.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Each pass of tcp_output picks a sequence range, either a SACK hole or the bytes at snd_nxt,
// trims it by windows and segment size, and then decides whether it is worth sending. What
// survives becomes one mbuf chain that output4 or output6 finishes and passes down. Sequence
// numbers and timers move before that call, so a failed send has to wind the data range back.
// Passes share nothing but the control block and the send buffer, and sendalot asks for another
// one.
constexpr int TCP_HLEN = 20;
constexpr int IP6_HLEN = 40;
constexpr uint16_t IP_DF = 0x4000;
constexpr int TCLASS_PRIORITY = 0xc0;

bool
is_v6(const inpcb *inp)
{
	return (inp->inp_vflag & INP_IPV6) != 0;
}

long lmin(long a, long b) { return a < b ? a : b; }

// A replicated socket sends only from its primary side on the master.
bool
replica_silent(const socket *so)
{
	// Without replication state the socket always sends. With it, the secondary flag is tested
	// first, and a missing vlx_cap_p counts as being master.
	if (so->so_kvr == nullptr)
		return false;
	if (so->so_kvr->kvr_flags & KVR_SECONDARY)
		return true;
	return vlx_cap_p != nullptr && !vlx_cap_p->is_master;
}

// The connection's route table.
rtb *
conn_table(const tcpcb *tp)
{
	in_pcb_rtb pr = in_pcb_rtb_of(tp->t_inpcb);
	return in_rtb_lookup(is_v6(tp->t_inpcb) ? AF_INET6_RT : AF_INET_RT, &pr, null_ifl_idx, 0,
	    tcp_conn_ifl(tp));
}

// The PCB's IPv4 option record {u16 length, u16 source-route offset,
// bytes}: its length, 0 when it has none or it is malformed.
int
pcb_optlen(const inpcb *inp, int *srr)
{
	*srr = 0;
	mbuf *rec = inp->inp_options;
	if (rec == nullptr || rec->len < 4)
		return 0;
	// Both fields are copied out because the record is only bytes. The length must be a multiple
	// of 4, as the IP header counts words, and a source-route offset needs 4 bytes after it for
	// the address swap in tcp_output. With l = 8, o = 4 passes (4 + 4 <= 8) and o = 5 is refused.
	uint16_t l, o;
	memcpy(&l, rec->data, 2);
	memcpy(&o, rec->data + 2, 2);
	if (l > 40 || (l & 3) != 0 || int(l) + 4 > rec->len || (o != 0 && int(o) + 4 > l))
		return 0;
	*srr = o;
	return l;
}

// Nothing could be built or the link is out of buffers: the timer
// recovers the segment, the window restarts at one segment.
int
enobufs(tcpcb *tp)
{
	// A timer is started only if neither is running: retransmit and persist exclude each other,
	// and tcp_setpersist panics when a retransmit is pending. The 0 returned means the caller sees
	// no error for a segment that was merely postponed.
	if (!tcp_timer_active(tp->rexmt_timer) && !tcp_timer_active(tp->persist_timer))
		tcp_rexmt_start(tp, tp->t_rxtcur);
	tp->snd_cwnd = tp->t_maxseg;
	return 0;
}

// The key-chain element in force for the connection's association, or
// null (position 93 counted).
keychain_elem *
auth_element(tcpcb *tp, int *maclen)
{
	// A missing association, one of another kind, an empty chain name and a chain with no current
	// element all end in the same null. tcp_output turns that into EAUTH, so the segment is not
	// sent without its option.
	secasvar *sav = tp->sav;
	keychain_elem *elem = nullptr;
	keychain *chain = nullptr;
	int nlen = 0;
	const char *name = sav != nullptr && key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN ?
	    key_sa_chain(sav, &nlen) : nullptr;
	// The element is looked up by the current time for every segment, so a key change takes effect
	// in the middle of a connection.
	if (name != nullptr && nlen > 0)
		(void)keychain_elem_get_bytime(name, nlen, uint32_t(time_second), &elem, &chain);
	if (elem == nullptr) {
		tcpstat.tcps_nokey++;
		return nullptr;
	}
	*maclen = key_digestlen(key_sa_alg(sav));
	// tcp_addoptions writes maclen bytes into a fixed option area without checking again, so the
	// bound has to hold here.
	if (*maclen <= 0 || *maclen > TCPOLEN_AUTH_MAX - TCPOLEN_AUTH_MIN) {
		tcpstat.tcps_nokey++;
		return nullptr;
	}
	return elem;
}

// Builds the packet: headers in a header mbuf (with link-header room in
// front when it fits), the data copied behind them or shared with the
// send buffer. Null when a buffer could not be had.
mbuf *
build_packet(socket *so, int hdrlen, int off, long len)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return nullptr;
	// Segments with data leave max_linkhdr free in front for the link header. Without data the
	// headers go to the end of the mbuf, rounded down to a multiple of 4 to stay aligned, which
	// leaves the space in front for lower layers.
	if (len > 0 && max_linkhdr + hdrlen <= MHLEN)
		m->data += max_linkhdr;
	else if (len > 0 && hdrlen + len <= MHLEN)
		m->data += (MHLEN - hdrlen - len) & ~3;
	else
		m->data += (MHLEN - hdrlen) & ~3;
	m->len = hdrlen;
	if (len > 0) {
		if (len <= m_trailingspace(m) - hdrlen) {
			m_copydata(so->so_snd.sb_mb, off, int(len), m->data + hdrlen);
			m->len += int(len);
		} else {
			m->next = m_copym(so->so_snd.sb_mb, off, int(len), M_DONTWAIT);
			if (m->next == nullptr) {
				// The header mbuf has not been handed to anyone yet, so it is released here, and
				// the caller needs only the null.
				m_freem(m);
				return nullptr;
			}
		}
	}
	m_pkthdr(m).len = hdrlen + int(len);
	return m;
}

int output4(tcpcb *tp, mbuf *m, int iphlen, bool ipopts, bool srcrouted);
int output6(tcpcb *tp, mbuf *m);

} // namespace

// Returns 0 also when nothing was due or when a timer will retry; an error means that this call
// gave up on the segment.
int
tcp_output(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	if (replica_silent(so))
		return 0;

	// Idle means nothing is unacknowledged. After an idle time of at least t_rxtcur the congestion
	// window falls back to its slow-start size. TF_LASTIDLE carries the idle state over a call
	// made with more data to come, so that the later call can still send a short segment at once.
	bool idle = (tp->t_flags & TF_LASTIDLE) || tp->snd_max == tp->snd_una;
	if (idle && int(uint32_t(ticks) - tp->t_rcvtime) >= tp->t_rxtcur)
		tp->snd_cwnd = tp->t_maxseg * uint32_t(tcp_peer_on_link(tp) ?
		    tcp_local_slowstart_flightsize : tcp_slowstart_flightsize);
	tp->t_flags &= ~TF_LASTIDLE;
	if (idle && (tp->t_flags & TF_MORETOCOME)) {
		tp->t_flags |= TF_LASTIDLE;
		idle = false;
	}

again:
	if (tp->sack_enable && SEQ_LT(tp->snd_nxt, tp->snd_max))
		tcp_sack_adjust(tp);
	bool sendalot = false;
	// Offset into the send buffer of the next byte; unsigned subtraction keeps it right when
	// sequence numbers wrap.
	long off = long(tp->snd_nxt - tp->snd_una);
	long sendwin = lmin(lmin(tp->snd_wnd, tp->snd_cwnd), tp->snd_bwnd);
	int flags = tcp_outflags[tp->t_state];
	long len = 0;
	bool sack_rxmit = false;
	int sack_bytes_rxmt = 0;
	sackhole *p = nullptr;

	if (tp->sack_enable && (tp->t_flags & TF_FASTRECOVERY) &&
	    (p = tcp_sack_output(tp, &sack_bytes_rxmt)) != nullptr) {
		// Bytes already retransmitted in this recovery use up the window. With snd_wnd 20000,
		// snd_cwnd 8000 and 3000 retransmitted, 5000 remain, so a hole of 4000 gives len 4000, cut
		// to t_maxseg further down.
		long cwin = lmin(tp->snd_wnd, tp->snd_cwnd) - sack_bytes_rxmt;
		if (cwin < 0)
			cwin = 0;
		if (SEQ_GT(p->end, tp->snd_recover)) {
			// Beyond the recovery point: left for a later recovery.
			if (SEQ_GEQ(p->rxmit, tp->snd_recover))
				p = nullptr;
			else
				len = lmin(cwin, long(tp->snd_recover - p->rxmit));
		} else {
			len = lmin(cwin, long(p->end - p->rxmit));
		}
		if (p != nullptr && len > 0) {
			off = long(p->rxmit - tp->snd_una);
			sack_rxmit = true;
			sendalot = true;
			tcpstat.tcps_sack_rexmits++;
			tcpstat.tcps_sack_rexmit_bytes += uint32_t(lmin(len, tp->t_maxseg));
		} else {
			len = 0;
		}
	}

	if (tp->t_flags & TF_NEEDFIN)
		flags |= TH_FIN;
	SOCKBUF_LOCK(&so->so_snd);
	const long sbcc = so->so_snd.sb_cc;

	if (tp->t_flags & TF_FORCEDATA) {
		// A forced send into a closed window pretends the window is one byte wide. The FIN is held
		// back while unsent data remains, since it must follow the last byte. With an open window,
		// probing is over and the persist timer stops.
		if (sendwin == 0) {
			if (off < sbcc)
				flags &= ~TH_FIN;
			sendwin = 1;
		} else {
			tcp_persist_stop(tp);
			tp->t_rxtshift = 0;
		}
	}

	if (!sack_rxmit) {
		if (sack_bytes_rxmt == 0) {
			// Goes negative when the window has shrunk below what was already sent, or when off
			// counts a FIN that has no byte in the buffer.
			len = lmin(sbcc, sendwin) - off;
		} else {
			len = lmin(sbcc, tp->snd_wnd) - off;
			if (len > 0) {
				// During recovery new data gets what the congestion window has left after new
				// bytes and retransmissions. With snd_cwnd 10000, 3000 new bytes since
				// sack_newdata and 4000 retransmitted, 3000 remain.
				long cwin = long(tp->snd_cwnd) - long(tp->snd_nxt - tp->sack_newdata) -
				    sack_bytes_rxmt;
				len = lmin(len, cwin < 0 ? 0 : cwin);
			}
		}
	}

	// A SYN takes a sequence number but no buffer byte. Once it has been sent, off is one too
	// high: with an empty buffer and snd_nxt = snd_una + 1, off 1 and len -1 become 0 and 0.
	if ((flags & TH_SYN) && SEQ_GT(tp->snd_nxt, tp->snd_una)) {
		flags &= ~TH_SYN;
		off--;
		len++;
	}
	if ((flags & TH_SYN) && (tp->t_flags & TF_NOOPT)) {
		len = 0;
		flags &= ~TH_FIN;
	}

	if (len < 0) {
		len = 0;
		// The peer closed its window over data in flight. The retransmit timer must stop before
		// tcp_setpersist, which panics otherwise, and snd_nxt returns to snd_una so that probes
		// start with the oldest byte.
		if (sendwin == 0) {
			callout_stop(tp->rexmt_timer);
			tp->t_rxtshift = 0;
			tp->snd_nxt = tp->snd_una;
			if (!tcp_timer_active(tp->persist_timer))
				tcp_setpersist(tp);
		}
	}

	if (len > long(tp->t_maxseg)) {
		// The rest goes in another pass; the test on len keeps a zero t_maxseg from looping
		// forever.
		len = tp->t_maxseg;
		sendalot = len > 0;
	}
	// A FIN may go only with a segment that reaches the end of the buffer.
	if (sack_rxmit) {
		if (SEQ_LT(p->rxmit + uint32_t(len), tp->snd_una + uint32_t(sbcc)))
			flags &= ~TH_FIN;
	} else if (SEQ_LT(tp->snd_nxt + uint32_t(len), tp->snd_una + uint32_t(sbcc))) {
		flags &= ~TH_FIN;
	}

	// A replicated primary offers no more than its twin on the backup can
	// take.
	long recwin = kvr_tcp_window_bound(so, sbspace(&so->so_rcv));

	bool send = false;
	// Avoids small segments: a short one waits unless it empties the buffer on an idle or
	// TF_NODELAY connection, is forced, fills half the largest window the peer has offered (4096
	// of 8192), or is a retransmission.
	if (len > 0) {
		if (len == long(tp->t_maxseg))
			send = true;
		else if (!(tp->t_flags & TF_MORETOCOME) && (idle || (tp->t_flags & TF_NODELAY)) &&
		    len + off >= sbcc && !(tp->t_flags & TF_NOPUSH))
			send = true;
		else if (tp->t_flags & TF_FORCEDATA)
			send = true;
		else if (tp->max_sndwnd > 0 && len >= long(tp->max_sndwnd / 2))
			send = true;
		else if (SEQ_LT(tp->snd_nxt, tp->snd_max) || sack_rxmit)
			send = true;
	}
	if (!send && recwin > 0) {
		// adv is how far the right edge would move beyond what was last advertised. An update goes
		// out for two segments (2920 bytes at a t_maxseg of 1460) or half the receive buffer, not
		// for every small read.
		long adv = lmin(recwin, long(TCP_MAXWIN) << tp->rcv_scale) -
		    long(int32_t(tp->rcv_adv - tp->rcv_nxt));
		if (adv >= 2 * long(tp->t_maxseg) || 2 * adv >= long(so->so_rcv.sb_hiwat))
			send = true;
	}
	if (!send && ((tp->t_flags & TF_ACKNOW) || (flags & (TH_RST | TH_SYN)) ||
	    SEQ_GT(tp->snd_up, tp->snd_una) ||
	    ((flags & TH_FIN) && (!(tp->t_flags & TF_SENTFIN) || tp->snd_nxt == tp->snd_una))))
		send = true;
	if (!send) {
		// Leaving with data outstanding or waiting and no timer would stall the connection if the
		// peer's window update were lost, so one of the two is started.
		bool rexmt = tcp_timer_active(tp->rexmt_timer);
		bool persist = tcp_timer_active(tp->persist_timer);
		if (tp->sack_enable && SEQ_GT(tp->snd_max, tp->snd_una) && !rexmt && !persist) {
			tcp_rexmt_start(tp, tp->t_rxtcur);
		} else if (sbcc > 0 && !rexmt && !persist) {
			tp->t_rxtshift = 0;
			tcp_setpersist(tp);
		}
		SOCKBUF_UNLOCK(&so->so_snd);
		return 0;
	}

	// Options.
	if (flags & TH_SYN)
		tp->snd_nxt = tp->iss;
	tcp_optin oin = {};
	oin.flags = flags;
	oin.tsval = tcp_ts_now(tp);
	if (flags & TH_SYN)
		oin.mss = tp->mss_config != 0 && tp->mss_config != 0xffff ? tp->mss_config :
		    uint16_t(tcp_mssopt(tp));
	keychain_elem *elem = nullptr;
	// TF_SIGNATURE wins when both flags are set, the same precedence tcp_addoptions uses.
	if ((tp->t_flags & TF_AUTH_OPTION) && !(tp->t_flags & TF_SIGNATURE)) {
		elem = auth_element(tp, &oin.maclen);
		if (elem == nullptr) {
			SOCKBUF_UNLOCK(&so->so_snd);
			return EAUTH;
		}
		oin.keyid = elem->kce_keyid;
	}
	uint8_t opt[TCP_MAXOLEN];
	int digest = -1;
	const int optlen = tcp_addoptions(tp, oin, opt, &digest);

	const bool v6 = is_v6(inp);
	int srr = 0;
	const int ipopt = v6 ? 0 : pcb_optlen(inp, &srr);
	const int ipoptlen = (v6 ? ip6_optlen(inp) : ipopt) + ipsec_hdrsiz_tcp(tp);
	// t_maxopd limits data and options together: 1460 with 12 option bytes leaves 1448. The FIN is
	// dropped because data stays behind for the next pass.
	if (len + optlen + ipoptlen > long(tp->t_maxopd)) {
		flags &= ~TH_FIN;
		len = long(tp->t_maxopd) - optlen - ipoptlen;
		// Options alone filling the segment must not loop.
		if (len < 0)
			len = 0;
		sendalot = len > 0;
	}

	// Counters by kind.
	if (len > 0) {
		if ((tp->t_flags & TF_FORCEDATA) && len == 1) {
			tcpstat.tcps_sndprobe++;
		} else if (SEQ_LT(tp->snd_nxt, tp->snd_max)) {
			tcpstat.tcps_sndrexmitpack++;
			tcpstat.tcps_sndrexmitbyte += uint32_t(len);
		} else {
			tcpstat.tcps_sndpack++;
			tcpstat.tcps_sndbyte += uint32_t(len);
		}
		if (off + len == sbcc)
			flags |= TH_PUSH;
	} else if (tp->t_flags & TF_ACKNOW) {
		tcpstat.tcps_sndacks++;
	} else if (flags & (TH_SYN | TH_FIN | TH_RST)) {
		tcpstat.tcps_sndctrl++;
		if (flags & TH_RST)
			tcpstat.tcps_sndrst++;
	} else if (SEQ_GT(tp->snd_up, tp->snd_una)) {
		tcpstat.tcps_sndurg++;
	} else {
		tcpstat.tcps_sndwinup++;
	}

	const int iphlen = v6 ? IP6_HLEN : IP_HLEN + ipopt;
	const int hdrlen = iphlen + TCP_HLEN + optlen;
	mbuf *m = build_packet(so, hdrlen, int(off), len);
	SOCKBUF_UNLOCK(&so->so_snd);
	if (m == nullptr)
		return enobufs(tp);

	uint8_t *ip = mtod<uint8_t *>(m);
	auto *th = reinterpret_cast<tcphdr *>(ip + iphlen);
	tcpip_fillheaders(inp, ip, th);
	bool srcrouted = false;
	if (ipopt > 0) {
		memcpy(ip + IP_HLEN, inp->inp_options->data + 4, size_t(ipopt));
		if (srr != 0) {
			// Addressed to the first hop; the option carries the peer.
			uint8_t tmp[4];
			memcpy(tmp, ip + IP_HLEN + srr, 4);
			memcpy(ip + IP_HLEN + srr, ip + 16, 4);
			memcpy(ip + 16, tmp, 4);
			srcrouted = true;
		}
	}

	// A FIN sent again must reuse its number. If it took 5000, snd_nxt is 5001 and steps back to
	// 5000; the increment below restores 5001.
	if ((flags & TH_FIN) && (tp->t_flags & TF_SENTFIN) && tp->snd_nxt == tp->snd_max)
		tp->snd_nxt--;
	tcp_seq seq;
	if (sack_rxmit) {
		seq = p->rxmit;
		// Advanced before output so that the next pass continues behind these bytes; undone if
		// output fails.
		p->rxmit += uint32_t(len);
		tp->sack_bytes_rexmit += int(len);
	} else if (len > 0 || (flags & (TH_SYN | TH_FIN)) ||
	    tcp_timer_active(tp->persist_timer)) {
		seq = tp->snd_nxt;
	} else {
		// A bare acknowledgement uses snd_max, because snd_nxt may have been pulled back and an
		// old number could look unacceptable to the peer.
		seq = tp->snd_max;
	}
	th->th_seq = be32(seq);
	th->th_ack = be32(tp->rcv_nxt);
	th_set_off(th, (TCP_HLEN + optlen) >> 2);

	// Silly-window avoidance on the receive side; the right edge never
	// moves back.
	if (recwin < long(so->so_rcv.sb_hiwat / 4) && recwin < long(tp->t_maxseg))
		recwin = 0;
	if (recwin < long(int32_t(tp->rcv_adv - tp->rcv_nxt)))
		recwin = long(int32_t(tp->rcv_adv - tp->rcv_nxt));
	if (recwin > long(TCP_MAXWIN) << tp->rcv_scale)
		recwin = long(TCP_MAXWIN) << tp->rcv_scale;
	// The shift drops low bits: 100003 with a scale of 2 is sent as 25000, meaning 100000.
	th->th_win = be16(uint16_t(recwin >> tp->rcv_scale));
	if (th->th_win == 0)
		tp->t_flags |= TF_RXWIN0SENT;
	else
		tp->t_flags &= ~TF_RXWIN0SENT;
	if (SEQ_GT(tp->snd_up, tp->snd_nxt)) {
		uint32_t urp = tp->snd_up - tp->snd_nxt;
		th->th_urp = be16(uint16_t(urp > 0xffff ? 0xffff : urp));
		flags |= TH_URG;
	} else {
		// With nothing urgent, snd_up follows the left edge; left behind, it would appear to lie
		// ahead once sequence numbers wrap.
		tp->snd_up = tp->snd_una;
	}
	th->th_flags = uint8_t(flags);
	memcpy(th + 1, opt, size_t(optlen));

	const int tlen = TCP_HLEN + optlen + int(len);
	// The digest has to be in place before the checksum, which covers the option bytes too.
	if (digest >= 0) {
		uint8_t *out = reinterpret_cast<uint8_t *>(th + 1) + digest;
		if (tcp_compute_digest(m, ip, th, tlen, hdrlen, out, tp->sav, elem) < 0) {
			// No key for the signature: nothing leaves unsigned.
			m_freem(m);
			return EAUTH;
		}
	}
	th->th_sum = 0;
	// IPv6 carries the payload length, IPv4 the total including its own header: 1000 data and 12
	// option bytes give 1032 and, without IP options, 1052.
	if (v6) {
		be16_put(ip + 4, uint16_t(tlen));
		const uint16_t sum = in6_cksum(m, IPPROTO_TCP, uint32_t(iphlen), uint32_t(tlen));
		be16_put(&th->th_sum, sum);
	} else {
		be16_put(ip + 2, uint16_t(hdrlen + len));
		th->th_sum = tcp_cksum4(m, iphlen, tlen);
	}

	// Sequence space and timers.
	const bool forced_probe = (tp->t_flags & TF_FORCEDATA) &&
	    tcp_timer_active(tp->persist_timer);
	// A window probe leaves snd_nxt alone so that the same byte is offered again; only snd_max
	// records that it went out.
	if (!forced_probe) {
		tcp_seq startseq = tp->snd_nxt;
		if (flags & TH_SYN)
			tp->snd_nxt++;
		if (flags & TH_FIN) {
			tp->snd_nxt++;
			tp->t_flags |= TF_SENTFIN;
		}
		if (!sack_rxmit) {
			tp->snd_nxt += uint32_t(len);
			if (SEQ_GT(tp->snd_nxt, tp->snd_max)) {
				tp->snd_max = tp->snd_nxt;
				// One segment is timed at a time, and only one that advances snd_max, since the
				// acknowledgement of a retransmission would be ambiguous.
				if (tp->t_rtttime == 0) {
					tp->t_rtttime = ticks;
					tp->t_rtseq = startseq;
					tcpstat.tcps_segstimed++;
				}
			}
		}
		if (!tcp_timer_active(tp->rexmt_timer) &&
		    ((sack_rxmit && tp->snd_nxt != tp->snd_max) || tp->snd_nxt != tp->snd_una)) {
			if (tcp_timer_active(tp->persist_timer)) {
				tcp_persist_stop(tp);
				tp->t_rxtshift = 0;
			}
			tcp_rexmt_start(tp, tp->t_rxtcur);
		}
	} else {
		uint32_t xlen = uint32_t(len);
		if (flags & TH_SYN)
			xlen++;
		if (flags & TH_FIN) {
			xlen++;
			tp->t_flags |= TF_SENTFIN;
		}
		if (SEQ_GT(tp->snd_nxt + xlen, tp->snd_max))
			tp->snd_max = tp->snd_nxt + xlen;
	}

	if (!v6 && ipsec_set_so_in_mbuf(m, so) == 0) {
		m_freem(m);
		return ENOMEM;
	}
	int error = v6 ? output6(tp, m) : output4(tp, m, iphlen, ipopt > 0, srcrouted);

	if (error != 0) {
		// Gives the data range back so that it is sent again. A probe never moved snd_nxt, and a
		// SYN is left to its timer.
		if (!forced_probe && !(flags & TH_SYN)) {
			if (sack_rxmit) {
				p->rxmit -= uint32_t(len);
				tp->sack_bytes_rexmit -= int(len);
			} else {
				tp->snd_nxt -= uint32_t(len);
			}
		}
		if (error == ENOBUFS)
			return enobufs(tp);
		if (error == EMSGSIZE) {
			(void)tcp_mtudisc(inp, 0);
			return 0;
		}
		// Once the peer's SYN has arrived, an unreachable route may be temporary: the error is
		// only remembered and retransmission goes on.
		if ((error == EHOSTUNREACH || error == ENETDOWN) && TCPS_HAVERCVDSYN(tp->t_state)) {
			tp->t_softerror = error;
			return 0;
		}
		return error;
	}
	tcpstat.tcps_sndtotal++;
	// The advertised edge moves only forward, and only after output accepted the segment.
	if (recwin > 0 && SEQ_GT(tp->rcv_nxt + uint32_t(recwin), tp->rcv_adv))
		tp->rcv_adv = tp->rcv_nxt + uint32_t(recwin);
	tp->last_ack_sent = tp->rcv_nxt;
	// Every segment carries rcv_nxt, so this one also settles any delayed acknowledgement.
	tp->t_flags &= ~(TF_ACKNOW | TF_DELACK);
	if (tcp_timer_active(tp->delack_timer))
		callout_stop(tp->delack_timer);
	if (sendalot)
		goto again;
	return 0;
}

namespace {

int
output4(tcpcb *tp, mbuf *m, int iphlen, bool ipopts, bool srcrouted)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	uint8_t *ip = mtod<uint8_t *>(m);
	// Version 4 and the header length in words: 20 bytes give 0x45, 28 give 0x47.
	ip[0] = uint8_t(0x40 | (iphlen >> 2));
	ip[1] = inp->inp_ip_tos;
	const in_rmx_metrics *mx = in_rt_metrics(inp->inp_rt);
	// Fragmentation is forbidden only with path MTU discovery on, no IP options, and a cached
	// route whose MTU is not locked.
	be16_put(ip + 6, (tp->t_flags & TF_PMTUD) && !ipopts && inp->inp_rt != nullptr &&
	    (mx == nullptr || !(mx->rmx_locks & RTV_MTU)) ? IP_DF : 0);
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = tp->use_rcv_ifl && tp->rcv_ifl != 0 ? tp->rcv_ifl :
	    inp->inp_ifl_idx;
	// An IPv4-mapped connection of an IPv6 socket keeps IPv6's hop limit.
	ip[8] = (inp->inp_vflag & INP_IPV6PROTO) ?
	    uint8_t(in6_selecthlim(inp, m_pkthdr(m).lookup_ifl_index)) : inp->inp_ip_ttl;
	ip[10] = ip[11] = 0;
	if (tcp_bump_retrans && (tp->t_flags & TF_REXMT_TIMEDOUT) && inp->inp_ip_tos >= 0xc0)
		m->flags |= M_NETCONTROL;
	// Cleared after the test, so the priority mark covers one segment per timeout.
	tp->t_flags &= ~TF_REXMT_TIMEDOUT;
	const bool dontroute = (so->so_options & SO_DONTROUTE) != 0;
	rtb *table;
	rt *route = nullptr;
	if (dontroute) {
		in_pcb_rtb pr = in_pcb_rtb_of(inp);
		table = in_rtb_lookup(AF_INET_RT, &pr, inp->inp_ifl_idx, 0, null_ifl_idx);
	} else {
		table = conn_table(tp);
		// The cached route leads to the peer, not to the first hop now in the destination field,
		// so a source-routed packet is looked up afresh.
		if (!srcrouted)
			route = inp->inp_rt;
	}
	if (tcp_platform_dependent != nullptr)
		tcp_platform_dependent(tp, m);
	return ip_output(m, table, route, dontroute ? uint32_t(IP_ROUTETOIF) : 0u, inp);
}

int
output6(tcpcb *tp, mbuf *m)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	uint8_t *ip6 = mtod<uint8_t *>(m);
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	m_pkthdr(m).lookup_ifl_index = tp->use_rcv_ifl && tp->rcv_ifl != 0 ? tp->rcv_ifl :
	    inp->inp_ifl_idx;
	ip6[7] = uint8_t(in6_selecthlim(inp, m_pkthdr(m).lookup_ifl_index));
	// The traffic class is bits 20 to 27 of the flow word in host order: 0x0c000000 gives 0xc0,
	// and the mask drops the version bits.
	const int tclass = int(__builtin_bswap32(inp->inp_flow) >> 20 & 0xff);
	if (tcp_bump_retrans && (tp->t_flags & TF_REXMT_TIMEDOUT) && tclass >= TCLASS_PRIORITY)
		m->flags |= M_NETCONTROL;
	tp->t_flags &= ~TF_REXMT_TIMEDOUT;
	// Without a cached route the connection's own table is searched.
	rtb *table = inp->inp_rt == nullptr ? conn_table(tp) : nullptr;
	const bool dontroute = (so->so_options & SO_DONTROUTE) != 0;
	return ip6_output(m, static_cast<ip6_pktopts *>(inp->in6p_outputopts), table, inp->inp_rt,
	    dontroute ? IPV6_DONTROUTE : 0u, nullptr);
}

} // namespace

} // namespace kernel
