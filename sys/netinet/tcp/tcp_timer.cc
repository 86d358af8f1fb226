// The five connection timers: delayed ACK, 2MSL (FIN_WAIT_2 idle limit),
// keepalive (also the connection-establishment limit), persist and
// retransmission. A socket in a secondary replication role is driven by
// its primary, so its timers never act; a primary tells the backup before
// a timer drops a replicated connection.

#include "netinet/tcp/tcp_timer.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

extern const int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512,
    512, 512};
extern const int tcp_syn_backoff[TCP_MAXRXTSHIFT + 1] = {1, 1, 1, 1, 1, 2, 4, 8, 16, 32, 64, 64,
    64};
extern const int tcp_totbackoff = 2559;

int tcp_keepinit, tcp_keepidle, tcp_keepintvl, tcp_delacktime, tcp_msl;
int tcp_rexmit_min, tcp_rexmit_slop;
int always_keepalive = 1;
int tcp_keepcnt = 8;
int tcp_maxidle, tcp_maxpersistidle;

namespace {

constexpr int TEMPLATE_IP_AREA = 40;

bool
secondary(const socket *so)
{
	return so != nullptr && so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_SECONDARY);
}

// The common prologue: tcbinfo's lock, then the block's. False when the
// timer must not act (both locks released): the connection is gone, a
// secondary holds it, or the callout was rescheduled or stopped meanwhile.
// The SACK scoreboard goes only when the timer acts: one that lost its
// race must not wipe a recovery in progress.
bool
timer_enter(tcpcb *tp, callout *c, bool free_sack)
{
	INP_INFO_LOCK(&tcbinfo);
	inpcb *inp = tp->t_inpcb;
	if (inp == nullptr) {
		INP_INFO_UNLOCK(&tcbinfo);
		return false;
	}
	INP_LOCK(inp);
	if (secondary(inp->inp_socket) || callout_pending(c) || !callout_active(c)) {
		INP_UNLOCK(inp);
		INP_INFO_UNLOCK(&tcbinfo);
		return false;
	}
	callout_deactivate(c);
	if (free_sack)
		tcp_free_sackholes(tp);
	return true;
}

// Releases what timer_enter took; tp null: the block is gone with its lock.
void
timer_leave(tcpcb *tp, inpcb *inp)
{
	if (tp != nullptr)
		INP_UNLOCK(inp);
	INP_INFO_UNLOCK(&tcbinfo);
}

// Drops the connection, the backup told first when this is the primary.
tcpcb *
timer_drop(tcpcb *tp, int error)
{
	socket *so = tp->t_inpcb->inp_socket;
	if (so != nullptr && so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_REPLICATED) &&
	    (so->so_kvr->kvr_flags & KVR_PRIMARY))
		kvr_psrm_send_async_close_msg(so, error);
	return tcp_drop(tp, error);
}

uint32_t
idle_time(const tcpcb *tp)
{
	return uint32_t(ticks) - tp->t_rcvtime;
}

// The timeout of the current estimate before back-off, in ticks.
int
rexmt_base(const tcpcb *tp)
{
	int v = ((tp->t_srtt >> 3) + tp->t_rttvar) >> 2;
	return v > int(tp->t_rttmin) ? v : int(tp->t_rttmin);
}

} // namespace

void
tcp_timer_activate(callout *c, int delta, void (*fn)(void *), tcpcb *tp)
{
	if (delta == 0)
		(void)callout_stop(c);
	else
		(void)callout_reset(c, delta, fn, tp);
}

void
tcp_timer_delack(void *arg)
{
	auto *tp = static_cast<tcpcb *>(arg);
	if (!timer_enter(tp, tp->delack_timer, false))
		return;
	inpcb *inp = tp->t_inpcb;
	INP_INFO_UNLOCK(&tcbinfo);	// an ACK never closes the connection
	tp->t_flags |= TF_ACKNOW;
	tcpstat.tcps_delack++;
	(void)tcp_output(tp);
	INP_UNLOCK(inp);
}

void
tcp_timer_2msl(void *arg)
{
	auto *tp = static_cast<tcpcb *>(arg);
	if (!timer_enter(tp, tp->msl2_timer, true))
		return;
	inpcb *inp = tp->t_inpcb;
	if (tp->t_state != TCPS_TIME_WAIT && idle_time(tp) <= uint32_t(tcp_maxidle))
		tcp_timer_activate(tp->msl2_timer, tcp_keepintvl, tcp_timer_2msl, tp);
	else
		tp = tcp_close(tp);
	timer_leave(tp, inp);
}

void
tcp_timer_keep(void *arg)
{
	auto *tp = static_cast<tcpcb *>(arg);
	if (!timer_enter(tp, tp->keep_timer, false))
		return;
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	tcpstat.tcps_keeptimeo++;
	if (tp->t_state < TCPS_ESTABLISHED)
		goto dropit;
	if ((always_keepalive || (so != nullptr && (so->so_options & SO_KEEPALIVE))) &&
	    tp->t_state <= TCPS_CLOSING) {
		if (idle_time(tp) >= uint32_t(tcp_keepidle + tcp_maxidle))
			goto dropit;
		tcpstat.tcps_keepprobe++;
		// An unacceptable segment (one below snd_una) makes the peer answer
		// with an ACK; a missing template only skips this probe.
		if (mbuf *t = tcpip_maketemplate(inp)) {
			uint8_t *p = mtod<uint8_t *>(t);
			(void)tcp_respond(tp, p, reinterpret_cast<tcphdr *>(p + TEMPLATE_IP_AREA),
			    nullptr, tp->rcv_nxt, tp->snd_una - 1, 0);
			m_freem(t);
		}
		tcp_timer_activate(tp->keep_timer, tcp_keepintvl, tcp_timer_keep, tp);
	} else {
		tcp_timer_activate(tp->keep_timer, tcp_keepidle, tcp_timer_keep, tp);
	}
	timer_leave(tp, inp);
	return;
dropit:
	tcpstat.tcps_keepdrops++;
	tp = timer_drop(tp, ETIMEDOUT);
	timer_leave(tp, inp);
}

void
tcp_timer_persist(void *arg)
{
	auto *tp = static_cast<tcpcb *>(arg);
	if (!timer_enter(tp, tp->persist_timer, false))
		return;
	inpcb *inp = tp->t_inpcb;
	tcpstat.tcps_persisttimeo++;
	// A peer that keeps its window shut is waited for forever while it
	// answers; one silent through a whole back-off is given up.
	if (tp->t_rxtshift == TCP_MAXRXTSHIFT &&
	    (idle_time(tp) >= uint32_t(tcp_maxpersistidle) ||
	    idle_time(tp) >= uint32_t(rexmt_base(tp) * tcp_totbackoff))) {
		tcpstat.tcps_persistdrop++;
		tp = timer_drop(tp, ETIMEDOUT);
	} else {
		tcp_setpersist(tp);
		tp->t_flags |= TF_FORCEDATA;
		(void)tcp_output(tp);
		tp->t_flags &= ~TF_FORCEDATA;
	}
	timer_leave(tp, inp);
}

void
tcp_timer_rexmt(void *arg)
{
	auto *tp = static_cast<tcpcb *>(arg);
	if (!timer_enter(tp, tp->rexmt_timer, true))
		return;
	inpcb *inp = tp->t_inpcb;
	if (++tp->t_rxtshift > TCP_MAXRXTSHIFT) {
		tp->t_rxtshift = TCP_MAXRXTSHIFT;
		tcpstat.tcps_timeoutdrop++;
		int error = tp->t_softerror != 0 ? tp->t_softerror : ETIMEDOUT;
		tp = timer_drop(tp, error);
		timer_leave(tp, inp);
		return;
	}
	INP_INFO_UNLOCK(&tcbinfo);
	if (tp->t_rxtshift == 1) {
		// Kept so that input can undo a retransmission found needless.
		tp->snd_cwnd_prev = tp->snd_cwnd;
		tp->snd_ssthresh_prev = tp->snd_ssthresh;
		tp->snd_recover_prev = tp->snd_recover;
		if (tp->t_flags & TF_FASTRECOVERY)
			tp->t_flags |= TF_WASFRECOVERY;
		else
			tp->t_flags &= ~TF_WASFRECOVERY;
		tp->t_badrxtwin = uint32_t(ticks) + uint32_t(tp->t_srtt >> 6);
	}
	tcpstat.tcps_rexmttimeo++;
	const int *table = tp->t_state == TCPS_SYN_SENT ? tcp_syn_backoff : tcp_backoff;
	int rexmt = rexmt_base(tp) * table[tp->t_rxtshift];
	tp->t_rxtcur = TCPT_RANGESET(rexmt + tcp_rexmit_slop, int(tp->t_rttmin),
	    TCPTV_REXMTMAX_S * hz);
	// A peer that drops SYNs with options gets them without from now on.
	if (tp->t_state == TCPS_SYN_SENT && tp->t_rxtshift == 3)
		tp->t_flags &= ~(TF_REQ_SCALE | TF_REQ_TSTMP);
	if (tp->t_rxtshift >= 4) {
		// The estimate is likely wrong: widen it and let the next sample
		// start afresh.
		tp->t_rttvar += tp->t_srtt >> TCP_RTT_SHIFT;
		tp->t_srtt = 0;
	}
	tp->snd_nxt = tp->snd_una;
	tp->snd_recover = tp->snd_max;
	tp->t_flags |= TF_ACKNOW | TF_REXMT_TIMEDOUT;
	tp->t_rtttime = 0;	// Karn: no sample from a retransmission
	uint32_t seg = tp->t_maxseg != 0 ? tp->t_maxseg : 1;
	uint32_t win = min(tp->snd_wnd, tp->snd_cwnd) / 2 / seg;
	if (win < 2)
		win = 2;
	tp->snd_ssthresh = win * seg;
	tp->snd_cwnd = seg;
	tp->dupacks = 0;
	tp->t_flags &= ~TF_FASTRECOVERY;
	(void)tcp_output(tp);
	INP_UNLOCK(inp);
}

void
tcp_slowtimo()
{
	tcp_maxidle = tcp_keepcnt * tcp_keepintvl;
	INP_INFO_LOCK(&tcbinfo);
	(void)tcp_timer_2msl_tw(0);
	INP_INFO_UNLOCK(&tcbinfo);
}

} // namespace kernel
