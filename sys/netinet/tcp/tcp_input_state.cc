// TCP input for a found connection: the RFC 793 segment-arrival rules
// with the RFC 1122 corrections, window scaling, timestamps and PAWS,
// the RFC 5961 defences against blind resets, SYNs and data, header
// prediction, the ACK and data processing and the state changes.
// Fast retransmit and recovery live in tcp_input_recovery.cc.

#include "netinet/tcp/tcp_input.h"

#include "netinet/tcp/tcp_timer.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int tcp_delack_enabled = 1;
int tcp_do_rfc3042 = 1;
int tcp_insecure_rst;
int tcp_rst_syn_ack = 1;
int tcp_do_rfc1323_paws = 1;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, OID_AUTO, delayed_ack, CTLFLAG_RW, &tcp_delack_enabled, 0,
    "Delay ACK to try and piggyback it onto a data packet");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, rfc3042, CTLFLAG_RW, &tcp_do_rfc3042, 0,
    "Enable RFC 3042 (Limited Transmit)");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, insecure_rst, CTLFLAG_RW, &tcp_insecure_rst, 0,
    "Follow the old (insecure) criteria for accepting RST packets.");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, tcp_rst_syn_ack, CTLFLAG_RW, &tcp_rst_syn_ack, 0,
    "Allow in-window RSTs and SYNs to be ACKed");
SYSCTL_INT(_net_inet_tcp, 18, rfc1323_paws, CTLFLAG_RW, &tcp_do_rfc1323_paws, 0,
    "Enable rfc1323 (high performance TCP) Protection Against Wrapped Sequence Numbers "
    "extension");

namespace {

// PAWS forgets a timestamp this old (RFC 7323's 24 days).
constexpr uint32_t PAWS_IDLE_DAYS = 24;

inline bool TSTMP_LT(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
inline bool TSTMP_GEQ(uint32_t a, uint32_t b) { return int32_t(a - b) >= 0; }

bool
kvr_secondary_active(const socket *so)
{
	return so != nullptr && so->so_kvr != nullptr &&
	    (so->so_kvr->kvr_flags & KVR_REPLICATED) && (so->so_kvr->kvr_flags & KVR_SECONDARY);
}

void
stop_timer(callout *c, void (*fn)(void *), tcpcb *tp)
{
	tcp_timer_activate(c, 0, fn, tp);
}

// The connection went (closed, dropped or moved to a time-wait record):
// its PCB is gone or unlocked.
void
forget_conn(tcp_seg &s)
{
	s.tp = nullptr;
	s.inp = nullptr;
}

void
unlock_head(tcp_seg &s)
{
	if (s.headlocked) {
		INP_INFO_UNLOCK(&tcbinfo);
		s.headlocked = false;
	}
}

// Timestamp to echo: taken from a segment covering our last ACK.
void
update_ts_recent(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	if (!(s.to.to_flags & TOF_TS))
		return;
	tcp_seq end = s.th->th_seq + tcp_seq(s.tlen) + ((s.thflags & (TH_SYN | TH_FIN)) ? 1 : 0);
	if (SEQ_LEQ(s.th->th_seq, tp->last_ack_sent) && SEQ_LEQ(tp->last_ack_sent, end)) {
		tp->ts_recent_age = uint32_t(ticks);
		tp->ts_recent = s.to.to_tsval;
	}
}

// A timeout retransmission the ACK shows was not needed: undo its
// congestion response.
void
undo_spurious(tcpcb *tp)
{
	if (tp->t_rxtshift == 1 && int32_t(uint32_t(ticks) - tp->t_badrxtwin) < 0) {
		tcpstat.tcps_sndrexmitbad++;
		tp->snd_cwnd = tp->snd_cwnd_prev;
		tp->snd_ssthresh = tp->snd_ssthresh_prev;
		tp->snd_recover = tp->snd_recover_prev;
		if (tp->t_flags & TF_WASFRECOVERY)
			tp->t_flags |= TF_FASTRECOVERY;
		tp->snd_nxt = tp->snd_max;
		tp->t_badrxtwin = 0;
	}
}

void
rtt_sample(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	if ((s.to.to_flags & TOF_TS) && s.to.to_tsecr != 0) {
		uint32_t now = uint32_t(ticks) + tp->ts_delta;
		uint32_t low = now - s.to.to_tsecr;
		if (tp->t_rttlow == 0 || uint32_t(tp->t_rttlow) > low)
			tp->t_rttlow = int32_t(low);
		tcp_xmit_timer(tp, int(low + 1));
	} else if (tp->t_rtttime != 0 && SEQ_GT(s.th->th_ack, tp->t_rtseq)) {
		int rtt = int(uint32_t(ticks) - uint32_t(tp->t_rtttime));
		if (tp->t_rttlow == 0 || tp->t_rttlow > rtt)
			tp->t_rttlow = rtt;
		tcp_xmit_timer(tp, rtt);
	}
}

void
take_scales(tcpcb *tp)
{
	if ((tp->t_flags & (TF_RCVD_SCALE | TF_REQ_SCALE)) == (TF_RCVD_SCALE | TF_REQ_SCALE)) {
		tp->snd_scale = tp->requested_s_scale;
		tp->rcv_scale = tp->request_r_scale;
	}
}

void
go_established(tcpcb *tp)
{
	tp->t_starttime = uint32_t(ticks);
	if (tp->t_flags & TF_NEEDFIN) {
		tp->t_state = TCPS_FIN_WAIT_1;
		tp->t_flags &= ~TF_NEEDFIN;
	} else {
		tp->t_state = TCPS_ESTABLISHED;
		tcp_timer_activate(tp->keep_timer, tcp_keepidle, tcp_timer_keep, tp);
	}
}

void
rexmt_after_ack(tcpcb *tp)
{
	if (tp->snd_una == tp->snd_max)
		stop_timer(tp->rexmt_timer, tcp_timer_rexmt, tp);
	else if (!tcp_timer_active(tp->persist_timer))
		tcp_timer_activate(tp->rexmt_timer, tp->t_rxtcur, tcp_timer_rexmt, tp);
}

// Appends in-order data (headers already dropped) to the receive buffer.
void
append_rcv(socket *so, mbuf *m)
{
	SOCKBUF_LOCK(&so->so_rcv);
	if (so->so_rcv.sb_state & SBS_CANTRCVMORE)
		m_freem(m);
	else
		sbappendstream_locked(&so->so_rcv, m);
	sorwakeup_locked(so);
}

// The challenge ACK of RFC 5961: tell the peer where we are instead of
// acting on a reset off the edge, a SYN or an ACK older than any window;
// the connection's budget allowing. The segment goes either way. true
// when the ACK was sent.
bool
challenge_ack(tcp_seg &s)
{
	if (!tcp_challenge_ack_ok(tcp_challenge_budget_of(s.tp))) {
		m_freem(s.m);
		s.m = nullptr;
		unlock_head(s);
		INP_UNLOCK(s.inp);
		forget_conn(s);
		return false;
	}
	tcp_seg_swap_addrs(s);
	uint16_t p = s.th->th_sport;
	s.th->th_sport = s.th->th_dport;
	s.th->th_dport = p;
	(void)tcp_respond(s.tp, s.ip, s.th, nullptr, s.tp->rcv_nxt, s.tp->snd_nxt, TH_ACK);
	m_freem(s.m);
	s.m = nullptr;
	unlock_head(s);
	INP_UNLOCK(s.inp);
	forget_conn(s);
	return true;
}

// The normal exit: output when needed, then the delayed-ACK timer.
tcp_exit
finish_normal(tcp_seg &s, bool needoutput)
{
	tcpcb *tp = s.tp;
	unlock_head(s);
	if (needoutput || (tp->t_flags & TF_ACKNOW))
		(void)tcp_output(tp);
	if (tp->t_flags & TF_DELACK) {
		tp->t_flags &= ~TF_DELACK;
		tcp_timer_activate(tp->delack_timer, tcp_delacktime, tcp_timer_delack, tp);
	}
	INP_UNLOCK(s.inp);
	forget_conn(s);
	return tcp_exit::done;
}

// Header prediction: the pure ACK and the pure in-order data segment of
// an established connection. true when the segment was handled.
bool
predict(tcp_seg &s, tcp_exit *out)
{
	tcpcb *tp = s.tp;
	socket *so = s.so;
	tcphdr *th = s.th;
	if (tp->t_state != TCPS_ESTABLISHED ||
	    (s.thflags & (TH_SYN | TH_FIN | TH_RST | TH_URG | TH_ACK)) != TH_ACK ||
	    (tp->t_flags & TF_NEEDFIN) ||
	    ((s.to.to_flags & TOF_TS) && !TSTMP_GEQ(s.to.to_tsval, tp->ts_recent)) ||
	    th->th_seq != tp->rcv_nxt || s.tiwin == 0 || s.tiwin != tp->snd_wnd ||
	    tp->snd_nxt != tp->snd_max)
		return false;
	update_ts_recent(s);
	bool sack = tp->sack_enable != 0;
	bool recov = tcp_do_newreno != 0 || sack;
	if (s.tlen == 0) {
		if (!SEQ_GT(th->th_ack, tp->snd_una) || SEQ_GT(th->th_ack, tp->snd_max))
			return false;
		bool cwnd_ok = tp->snd_cwnd >= tp->snd_wnd &&
		    ((!recov && tp->dupacks < 3) ||
			(recov && !(tp->t_flags & TF_FASTRECOVERY) && s.to.to_nsacks == 0 &&
			    tp->snd_holes_first == nullptr));
		if (!kvr_secondary_active(so) && !cwnd_ok)
			return false;
		unlock_head(s);
		tcpstat.tcps_predack++;
		undo_spurious(tp);
		rtt_sample(s);
		tcp_xmit_bandwidth_limit(tp, th->th_ack);
		uint32_t acked = th->th_ack - tp->snd_una;
		tcpstat.tcps_rcvackpack++;
		tcpstat.tcps_rcvackbyte += acked;
		sbdrop(&so->so_snd, int(acked));
		tcp_nud_hint(tp);
		if (SEQ_GT(tp->snd_una, tp->snd_recover) && SEQ_LEQ(th->th_ack, tp->snd_recover))
			tp->snd_recover = th->th_ack - 1;
		tp->snd_una = tp->snd_wl2 = th->th_ack;
		tp->dupacks = 0;
		m_freem(s.m);
		s.m = nullptr;
		rexmt_after_ack(tp);
		sowwakeup(so);
		if (so->so_snd.sb_cc != 0)
			(void)tcp_output(tp);
		*out = finish_normal(s, false);
		return true;
	}
	if (th->th_ack != tp->snd_una || tp->reass_queue != nullptr ||
	    long(s.tlen) > tcp_rcv_space(tp))
		return false;
	unlock_head(s);
	if (tp->sack_enable && tp->rcv_numsacks != 0)
		tcp_clean_sackreport(tp);
	tcpstat.tcps_preddat++;
	tcp_nud_hint(tp);
	tp->rcv_nxt += tcp_seq(s.tlen);
	tp->snd_wl1 = th->th_seq;
	tp->rcv_up = tp->rcv_nxt;
	tcpstat.tcps_rcvpack++;
	tcpstat.tcps_rcvbyte += uint32_t(s.tlen);
	m_adj(s.m, s.drop_hdrlen);
	append_rcv(so, s.m);
	s.m = nullptr;
	if (tcp_delack_ok(tp)) {
		tp->t_flags |= TF_DELACK;
	} else {
		tp->t_flags |= TF_ACKNOW;
		(void)tcp_output(tp);
	}
	*out = finish_normal(s, false);
	return true;
}

void syn_sent_options(tcp_seg &s);

// SYN_SENT: the answer to our SYN. Returns true to go on with the ACK
// (or the window update when ack is false), or false with *out set.
bool
syn_sent(tcp_seg &s, tcp_exit *out)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	if ((s.thflags & TH_ACK) && (SEQ_LEQ(th->th_ack, tp->iss) || SEQ_GT(th->th_ack, tp->snd_max))) {
		*out = tcp_exit::dropwithreset;
		return false;
	}
	if (s.thflags & TH_RST) {
		if (s.thflags & TH_ACK) {
			tcp_drop(tp, ECONNREFUSED);
			forget_conn(s);
		}
		*out = tcp_exit::drop;
		return false;
	}
	if (!(s.thflags & TH_SYN)) {
		*out = tcp_exit::drop;
		return false;
	}
	// Only an answer that passed the checks above sets the options.
	syn_sent_options(s);
	tp->snd_wnd = s.tiwin;
	tp->irs = th->th_seq;
	tp->rcv_nxt = tp->rcv_adv = tp->irs + 1;
	if (s.thflags & TH_ACK) {
		tcpstat.tcps_connects++;
		soisconnected(s.so);
		take_scales(tp);
		tp->rcv_adv += tp->rcv_wnd;
		tp->snd_una++;
		if (s.tlen != 0 && tcp_delack_ok(tp))
			tcp_timer_activate(tp->delack_timer, tcp_delacktime, tcp_timer_delack, tp);
		else
			tp->t_flags |= TF_ACKNOW;
		if (tp->t_flags & TF_NEEDFIN)
			s.thflags &= ~TH_SYN;
		go_established(tp);
	} else {
		// Simultaneous open.
		tp->t_flags |= TF_ACKNOW;
		stop_timer(tp->rexmt_timer, tcp_timer_rexmt, tp);
		tp->t_state = TCPS_SYN_RECEIVED;
	}
	// The SYN takes a sequence number; data beyond the window goes.
	th->th_seq++;
	if (uint32_t(s.tlen) > tp->rcv_wnd) {
		int todrop = s.tlen - int(tp->rcv_wnd);
		m_adj(s.m, -todrop);
		s.tlen = int(tp->rcv_wnd);
		s.thflags &= ~TH_FIN;
		tcpstat.tcps_rcvpackafterwin++;
		tcpstat.tcps_rcvbyteafterwin += uint32_t(todrop);
	}
	tp->snd_wl1 = th->th_seq - 1;
	tp->rcv_up = th->th_seq;
	return true;
}

// A reset in a synchronised state. Only one at the exact edge acts, in
// every state (RFC 5961 3.2): a blind attacker must hit one sequence
// number, not a window. The edge is rcv_nxt when challenge ACKs answer
// the others, else the last ACK sent; insecure_rst takes any reset in
// the window.
tcp_exit
do_rst(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcp_seq seq = s.th->th_seq;
	tcp_seq lack = tp->last_ack_sent;
	bool ok = (SEQ_GEQ(seq, lack) && SEQ_LT(seq, lack + tp->rcv_wnd)) ||
	    (tp->rcv_wnd == 0 && seq == lack);
	if (!ok)
		return tcp_exit::drop;
	if (!tcp_insecure_rst && seq != (tcp_rst_syn_ack ? tp->rcv_nxt : lack)) {
		if (!tcp_rst_syn_ack) {
			tcpstat.tcps_badrst++;
			return tcp_exit::drop;
		}
		if (challenge_ack(s))
			tcpstat.tcps_rstack++;
		return tcp_exit::done;
	}
	int error = 0;
	switch (tp->t_state) {
	case TCPS_SYN_RECEIVED:
		error = ECONNREFUSED;
		break;
	case TCPS_ESTABLISHED:
	case TCPS_CLOSE_WAIT:
	case TCPS_FIN_WAIT_1:
	case TCPS_FIN_WAIT_2:
		error = ECONNRESET;
		break;
	case TCPS_CLOSING:
	case TCPS_LAST_ACK:
		tcp_close(tp);
		forget_conn(s);
		return tcp_exit::drop;
	default:
		return tcp_exit::drop;
	}
	s.so->so_error = u_short(error);
	tp->t_state = TCPS_CLOSED;
	tcpstat.tcps_drops++;
	tcp_close(tp);
	forget_conn(s);
	return tcp_exit::drop;
}

// Trims what lies before rcv_nxt; the SYN first.
void
trim_left(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	int todrop = int(tp->rcv_nxt - th->th_seq);
	if (todrop <= 0)
		return;
	if (s.thflags & TH_SYN) {
		s.thflags &= ~TH_SYN;
		th->th_seq++;
		if (th->th_urp > 1)
			th->th_urp--;
		else
			s.thflags &= ~TH_URG;
		todrop--;
	}
	if (todrop > s.tlen || (todrop == s.tlen && !(s.thflags & TH_FIN))) {
		// Wholly a duplicate: ACK it again.
		s.thflags &= ~TH_FIN;
		tp->t_flags |= TF_ACKNOW;
		todrop = s.tlen;
		tcpstat.tcps_rcvduppack++;
		tcpstat.tcps_rcvdupbyte += uint32_t(todrop);
	} else {
		tcpstat.tcps_rcvpartduppack++;
		tcpstat.tcps_rcvpartdupbyte += uint32_t(todrop);
	}
	s.drop_hdrlen += todrop;
	th->th_seq += tcp_seq(todrop);
	s.tlen -= todrop;
	if (th->th_urp > todrop) {
		th->th_urp = uint16_t(th->th_urp - todrop);
	} else {
		s.thflags &= ~TH_URG;
		th->th_urp = 0;
	}
}

// Trims what lies beyond the window. false with *out set when the
// segment ends here.
bool
trim_right(tcp_seg &s, tcp_exit *out)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	int todrop = int((th->th_seq + tcp_seq(s.tlen)) - (tp->rcv_nxt + tp->rcv_wnd));
	if (todrop <= 0)
		return true;
	tcpstat.tcps_rcvpackafterwin++;
	if (todrop >= s.tlen) {
		tcpstat.tcps_rcvbyteafterwin += uint32_t(s.tlen);
		if ((s.thflags & TH_SYN) && tp->t_state == TCPS_TIME_WAIT &&
		    SEQ_GT(th->th_seq, tp->rcv_nxt)) {
			tcp_close(tp);
			forget_conn(s);
			*out = tcp_exit::relookup;
			return false;
		}
		if (tp->rcv_wnd == 0 && th->th_seq == tp->rcv_nxt) {
			tp->t_flags |= TF_ACKNOW;
			tcpstat.tcps_rcvwinprobe++;
		} else {
			*out = tcp_exit::dropafterack;
			return false;
		}
	} else {
		tcpstat.tcps_rcvbyteafterwin += uint32_t(todrop);
	}
	if (todrop > s.tlen)
		todrop = s.tlen;
	m_adj(s.m, -todrop);
	s.tlen -= todrop;
	s.thflags &= ~(TH_PUSH | TH_FIN);
	return true;
}

// The handshake's last ACK in SYN_RECEIVED. Its window is in the peer's
// scale, known only now for a simultaneous open; a connection the SYN
// cache made has the peer's shift installed already.
void
complete_handshake(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcpstat.tcps_connects++;
	soisconnected(s.so);
	if (tp->requested_s_scale == 0)
		tp->requested_s_scale = tp->snd_scale;
	take_scales(tp);
	s.tiwin = uint32_t(s.th->th_win) << tp->snd_scale;
	go_established(tp);
	if (s.tlen == 0 && !(s.thflags & TH_FIN))
		(void)tcp_reass(tp, nullptr, nullptr, nullptr);
	tp->snd_wl1 = s.th->th_seq - 1;
}

enum class ack_next { window, done };

// Steps of a new acknowledgement from the byte count on.
ack_next
process_ack(tcp_seg &s, bool *needoutput, tcp_exit *out)
{
	tcpcb *tp = s.tp;
	socket *so = s.so;
	tcphdr *th = s.th;
	bool sack = tp->sack_enable != 0;
	bool recov = tcp_do_newreno != 0 || sack;
	uint32_t acked = th->th_ack - tp->snd_una;
	tcpstat.tcps_rcvackpack++;
	tcpstat.tcps_rcvackbyte += acked;
	undo_spurious(tp);
	rtt_sample(s);
	tcp_xmit_bandwidth_limit(tp, th->th_ack);
	if (th->th_ack == tp->snd_max) {
		stop_timer(tp->rexmt_timer, tcp_timer_rexmt, tp);
		*needoutput = true;
	} else if (!tcp_timer_active(tp->persist_timer)) {
		tcp_timer_activate(tp->rexmt_timer, tp->t_rxtcur, tcp_timer_rexmt, tp);
	}
	if (acked == 0)
		return ack_next::window;
	tcp_nud_hint(tp);
	if (!(recov && (tp->t_flags & TF_FASTRECOVERY))) {
		uint32_t cw = tp->snd_cwnd, incr = tp->t_maxseg;
		if (cw > tp->snd_ssthresh && cw != 0)
			incr = incr * incr / cw;
		uint32_t cap = uint32_t(TCP_MAXWIN) << tp->snd_scale;
		tp->snd_cwnd = cw + incr < cap ? cw + incr : cap;
	}
	bool ourfinisacked;
	SOCKBUF_LOCK(&so->so_snd);
	if (acked > so->so_snd.sb_cc) {
		tp->snd_wnd -= so->so_snd.sb_cc;
		sbdrop_locked(&so->so_snd, int(so->so_snd.sb_cc));
		ourfinisacked = true;
	} else {
		sbdrop_locked(&so->so_snd, int(acked));
		tp->snd_wnd -= acked;
		ourfinisacked = false;
	}
	sowwakeup_locked(so);
	if (recov) {
		if (!(tp->t_flags & TF_FASTRECOVERY)) {
			if (SEQ_GT(tp->snd_una, tp->snd_recover) &&
			    SEQ_LEQ(th->th_ack, tp->snd_recover))
				tp->snd_recover = th->th_ack - 1;
		} else if (SEQ_GEQ(th->th_ack, tp->snd_recover)) {
			tp->t_flags &= ~TF_FASTRECOVERY;
		}
	}
	tp->snd_una = th->th_ack;
	if (sack && SEQ_GT(tp->snd_una, tp->snd_recover))
		tp->snd_recover = tp->snd_una;
	if (SEQ_LT(tp->snd_nxt, tp->snd_una))
		tp->snd_nxt = tp->snd_una;

	switch (tp->t_state) {
	case TCPS_FIN_WAIT_1:
		if (ourfinisacked) {
			if (so->so_rcv.sb_state & SBS_CANTRCVMORE) {
				soisdisconnected(so);
				tcp_timer_activate(tp->msl2_timer, tcp_maxidle, tcp_timer_2msl, tp);
			}
			tp->t_state = TCPS_FIN_WAIT_2;
		}
		break;
	case TCPS_CLOSING:
		if (ourfinisacked) {
			tcp_twstart(tp);
			forget_conn(s);
			unlock_head(s);
			m_freem(s.m);
			s.m = nullptr;
			*out = tcp_exit::done;
			return ack_next::done;
		}
		break;
	case TCPS_LAST_ACK:
		if (ourfinisacked) {
			tcp_close(tp);
			forget_conn(s);
			*out = tcp_exit::drop;
			return ack_next::done;
		}
		break;
	case TCPS_TIME_WAIT:
		tcp_timer_activate(tp->msl2_timer, 2 * tcp_msl, tcp_timer_2msl, tp);
		*out = tcp_exit::dropafterack;
		return ack_next::done;
	default:
		break;
	}
	return ack_next::window;
}

void
window_update(tcp_seg &s, bool *needoutput)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	if (!(s.thflags & TH_ACK))
		return;
	if (SEQ_LT(tp->snd_wl1, th->th_seq) ||
	    (tp->snd_wl1 == th->th_seq &&
		(SEQ_LT(tp->snd_wl2, th->th_ack) ||
		    (tp->snd_wl2 == th->th_ack && s.tiwin > tp->snd_wnd)))) {
		if (s.tlen == 0 && tp->snd_wl2 == th->th_ack && s.tiwin > tp->snd_wnd)
			tcpstat.tcps_rcvwinupd++;
		tp->snd_wnd = s.tiwin;
		tp->snd_wl1 = th->th_seq;
		tp->snd_wl2 = th->th_ack;
		if (tp->snd_wnd > tp->max_sndwnd)
			tp->max_sndwnd = tp->snd_wnd;
		*needoutput = true;
	}
}

void
urgent(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	socket *so = s.so;
	tcphdr *th = s.th;
	if ((s.thflags & TH_URG) && th->th_urp != 0 && !TCPS_HAVERCVDFIN(tp->t_state)) {
		SOCKBUF_LOCK(&so->so_rcv);
		if (u_long(th->th_urp) + so->so_rcv.sb_cc > sb_max) {
			th->th_urp = 0;
			s.thflags &= ~TH_URG;
			SOCKBUF_UNLOCK(&so->so_rcv);
			return;
		}
		bool signal = false;
		if (SEQ_GT(th->th_seq + th->th_urp, tp->rcv_up)) {
			tp->rcv_up = th->th_seq + th->th_urp;
			so->so_oobmark = so->so_rcv.sb_cc + (tp->rcv_up - tp->rcv_nxt) - 1;
			if (so->so_oobmark == 0)
				so->so_rcv.sb_state |= SBS_RCVATMARK;
			tp->t_oobflags &= uint8_t(~(TCPOOB_HAVEDATA | TCPOOB_HADDATA));
			signal = true;
		}
		SOCKBUF_UNLOCK(&so->so_rcv);
		if (signal)
			sohasoutofband(so);
		if (th->th_urp <= uint32_t(s.tlen) && !(so->so_options & SO_OOBINLINE))
			tcp_pulloutofband(so, th, s.m, s.drop_hdrlen);
	} else if (SEQ_GT(tp->rcv_nxt, tp->rcv_up)) {
		tp->rcv_up = tp->rcv_nxt;
	}
}

void
data(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	// After the peer's FIN its data and FINs are ignored (RFC 9293 3.10.7.4).
	if ((s.tlen == 0 && !(s.thflags & TH_FIN)) || TCPS_HAVERCVDFIN(tp->t_state)) {
		m_freem(s.m);
		s.m = nullptr;
		s.thflags &= ~TH_FIN;
		return;
	}
	tcp_seq start = th->th_seq;
	int len = s.tlen;
	m_adj(s.m, s.drop_hdrlen);
	mbuf *m = s.m;
	s.m = nullptr;
	if (th->th_seq == tp->rcv_nxt && tp->reass_queue == nullptr &&
	    TCPS_HAVEESTABLISHED(tp->t_state)) {
		if (tcp_delack_ok(tp))
			tp->t_flags |= TF_DELACK;
		else
			tp->t_flags |= TF_ACKNOW;
		tp->rcv_nxt += tcp_seq(s.tlen);
		tcp_nud_hint(tp);
		s.thflags &= TH_FIN;
		tcpstat.tcps_rcvpack++;
		tcpstat.tcps_rcvbyte += uint32_t(s.tlen);
		append_rcv(s.so, m);
	} else {
		s.thflags = tcp_reass(tp, th, &s.tlen, m) ? TH_FIN : 0;
		tp->t_flags |= TF_ACKNOW;
	}
	if (s.tlen > 0 && tp->sack_enable)
		tcp_update_sack_list(tp, start, start + tcp_seq(len));
}

// Our peer's FIN. false with *out set when the connection moved to its
// time-wait record.
bool
fin(tcp_seg &s, tcp_exit *out)
{
	tcpcb *tp = s.tp;
	if (!(s.thflags & TH_FIN))
		return true;
	if (!TCPS_HAVERCVDFIN(tp->t_state)) {
		socantrcvmore(s.so);
		tp->t_flags |= TF_ACKNOW;
		tp->rcv_nxt++;
	}
	switch (tp->t_state) {
	case TCPS_SYN_RECEIVED:
		tp->t_starttime = uint32_t(ticks);
		tp->t_state = TCPS_CLOSE_WAIT;
		break;
	case TCPS_ESTABLISHED:
		tp->t_state = TCPS_CLOSE_WAIT;
		break;
	case TCPS_FIN_WAIT_1:
		tp->t_state = TCPS_CLOSING;
		break;
	case TCPS_FIN_WAIT_2:
		tcp_twstart(tp);
		forget_conn(s);
		unlock_head(s);
		*out = tcp_exit::done;
		return false;
	case TCPS_TIME_WAIT:
		tcp_timer_activate(tp->msl2_timer, 2 * tcp_msl, tcp_timer_2msl, tp);
		break;
	default:
		break;
	}
	return true;
}

// The minimum-segment-size guard: a flood of tiny segments drops the
// connection. false when it did.
bool
minmss_ok(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	if (tcp_minmss == 0 || tcp_minmssoverload == 0 || tp->t_state != TCPS_ESTABLISHED ||
	    s.tlen == 0)
		return true;
	uint32_t bytes = uint32_t(s.tlen + (th_off(s.th) << 2));
	if (tp->rcv_second - uint32_t(ticks) < uint32_t(hz)) {
		tp->rcv_pps++;
		tp->rcv_byps += bytes;
		if (tp->rcv_pps > uint32_t(tcp_minmssoverload) &&
		    tp->rcv_byps / tp->rcv_pps < uint32_t(tcp_minmss)) {
			char buf[48];
			tcp_addr_text(buf, sizeof buf, s.isipv6 ? s.inp->inp_faddr.pad :
			    reinterpret_cast<const uint8_t *>(&s.inp->inp_faddr.ia4), s.isipv6);
			printf("too many small tcp packets from %s:%u, av. %lubyte/packet, "
			       "dropping connection\n",
			    buf, unsigned(__builtin_bswap16(s.inp->inp_fport)),
			    u_long(tp->rcv_byps / tp->rcv_pps));
			tcp_drop(tp, ECONNRESET);
			forget_conn(s);
			tcpstat.tcps_minmssdrops++;
			return false;
		}
	} else {
		tp->rcv_second = uint32_t(ticks) + uint32_t(hz);
		tp->rcv_pps = 1;
		tp->rcv_byps = bytes;
	}
	return true;
}

// The options of a SYN answering ours.
void
syn_sent_options(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	const tcpopt &to = s.to;
	if (to.to_flags & TOF_SCALE) {
		tp->t_flags |= TF_RCVD_SCALE;
		tp->requested_s_scale =
		    to.to_wscale < TCP_MAX_WINSHIFT ? to.to_wscale : uint8_t(TCP_MAX_WINSHIFT);
	}
	if (to.to_flags & TOF_TS) {
		tp->t_flags |= TF_RCVD_TSTMP;
		tp->ts_recent = to.to_tsval;
		tp->ts_recent_age = uint32_t(ticks);
	}
	if (to.to_flags & TOF_MSS)
		tcp_mss(tp, to.to_mss);
	else if (tp->mss_config != 0 && tp->mss_config != 0xffff)
		tcp_mss(tp, 0);
	if (tp->sack_enable) {
		if (to.to_flags & TOF_SACK)
			tp->t_flags |= TF_SACK_PERMIT;
		else
			tp->sack_enable = 0;
	}
}

} // namespace

long
tcp_rcv_space(const tcpcb *tp)
{
	socket *so = tp->t_inpcb->inp_socket;
	// A replicated primary takes no more than its twin on the backup can.
	long space = kvr_tcp_window_bound(so, sbspace(&so->so_rcv));
	return space < 0 ? 0 : space;
}

bool
tcp_delack_ok(const tcpcb *tp)
{
	return !tcp_timer_active(tp->delack_timer) && !(tp->t_flags & TF_RXWIN0SENT) &&
	    tcp_delack_enabled != 0;
}

tcp_exit
tcp_do_segment(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	bool needoutput = false;
	tcp_exit out = tcp_exit::drop;

	s.to = {};
	tcp_dooptions(&s.to, s.optp, s.optlen, (s.thflags & TH_SYN) ? 1 : 0, tp);
	// A segment that fails authentication changes nothing, not even the
	// idle time or the small-segment count.
	if (tp->t_state != TCPS_LISTEN &&
	    !tcp_auth_ok(s.m, s.ip, th, &s.to, s.tlen + (th_off(th) << 2), s.drop_hdrlen,
		tp->t_flags, s.to.to_flags, tp->sav)) {
		tcpstat.tcps_authfail++;
		return tcp_exit::drop;
	}
	if (!minmss_ok(s))
		return tcp_exit::drop;
	tp->t_rcvtime = uint32_t(ticks);
	if (TCPS_HAVEESTABLISHED(tp->t_state))
		tcp_timer_activate(tp->keep_timer, tcp_keepidle, tcp_timer_keep, tp);
	if (predict(s, &out))
		return out;

	{
		long space = tcp_rcv_space(tp);
		long adv = long(int32_t(tp->rcv_adv - tp->rcv_nxt));
		tp->rcv_wnd = uint32_t(space > adv ? space : adv);
	}

	if (tp->t_state == TCPS_SYN_RECEIVED && (s.thflags & TH_ACK) &&
	    (SEQ_LEQ(th->th_ack, tp->snd_una) || SEQ_GT(th->th_ack, tp->snd_max)))
		return tcp_exit::dropwithreset;
	if (tp->t_state == TCPS_SYN_SENT) {
		if (!syn_sent(s, &out))
			return out;
		if (s.thflags & TH_ACK)
			goto new_ack;
		goto step_window;
	}

	if (s.thflags & TH_RST)
		return do_rst(s);

	if (tcp_do_rfc1323 && tcp_do_rfc1323_paws && (s.to.to_flags & TOF_TS) &&
	    tp->ts_recent != 0 && TSTMP_LT(s.to.to_tsval, tp->ts_recent)) {
		uint32_t idle = PAWS_IDLE_DAYS * 24 * 60 * 60 * uint32_t(hz);
		if (uint32_t(ticks) - tp->ts_recent_age > idle) {
			tp->ts_recent = 0;
		} else {
			tcpstat.tcps_rcvduppack++;
			tcpstat.tcps_rcvdupbyte += uint32_t(s.tlen);
			tcpstat.tcps_pawsdrop++;
			return s.tlen != 0 ? tcp_exit::dropafterack : tcp_exit::drop;
		}
	}

	if (tp->t_state == TCPS_SYN_RECEIVED && SEQ_LT(th->th_seq, tp->irs))
		return tcp_exit::dropwithreset;

	// A SYN on an established connection, wherever its sequence lies,
	// draws a challenge ACK and nothing else (RFC 5961 4.2). SYN_RECEIVED
	// answers a repeated SYN with its SYN-ACK; TIME_WAIT may take a new one.
	if ((s.thflags & TH_SYN) && tcp_rst_syn_ack && TCPS_HAVEESTABLISHED(tp->t_state) &&
	    tp->t_state != TCPS_TIME_WAIT) {
		if (challenge_ack(s))
			tcpstat.tcps_synack++;
		return tcp_exit::done;
	}

	trim_left(s);

	if (s.so != nullptr && (s.so->so_state & SS_NOFDREF) && tp->t_state > TCPS_CLOSE_WAIT &&
	    s.tlen != 0) {
		s.close_after_reset = true;
		tcpstat.tcps_rcvafterclose++;
		return tcp_exit::dropwithreset;
	}

	if (!trim_right(s, &out))
		return out;

	update_ts_recent(s);

	if (s.thflags & TH_SYN) {
		if (tcp_rst_syn_ack) {
			if (challenge_ack(s))
				tcpstat.tcps_synack++;
			return tcp_exit::done;
		}
		tcp_drop(tp, ECONNRESET);
		forget_conn(s);
		return tcp_exit::drop;
	}

	if (!(s.thflags & TH_ACK)) {
		if (tp->t_state == TCPS_SYN_RECEIVED)
			goto step_window;
		return tcp_exit::drop;
	}

	if (tp->t_state == TCPS_SYN_RECEIVED)
		complete_handshake(s);

	if (SEQ_GT(th->th_ack, tp->snd_max)) {
		tcpstat.tcps_rcvacktoomuch++;
		return tcp_exit::dropafterack;
	}
	// An ACK older than the largest window the peer ever offered is no
	// peer's: the segment goes, its data with it (RFC 5961 5.2).
	if (SEQ_LT(th->th_ack, tp->snd_una - tp->max_sndwnd)) {
		(void)challenge_ack(s);
		return tcp_exit::done;
	}
	if (tp->sack_enable && (s.to.to_nsacks > 0 || tp->snd_holes_first != nullptr))
		tcp_sack_doack(tp, &s.to, th->th_ack);
	if (SEQ_LEQ(th->th_ack, tp->snd_una)) {
		if (tcp_dupack(s))
			return tcp_exit::drop;
		goto step_window;
	}
	tcp_newack_recovery(s);

new_ack:
	if (process_ack(s, &needoutput, &out) == ack_next::done)
		return out;

step_window:
	window_update(s, &needoutput);
	urgent(s);
	data(s);
	if (!fin(s, &out))
		return out;
	return finish_normal(s, needoutput);
}

} // namespace kernel
