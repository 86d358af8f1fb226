// Fast retransmit and recovery on input: duplicate acknowledgements
// (RFC 2581 with RFC 3042 limited transmit), the SACK-based and the
// RFC 3782 recovery, and the partial acknowledgements of the latter.

#include "netinet/tcp/tcp_input.h"

#include "netinet/tcp/tcp_timer.h"

namespace kernel {

namespace {

bool
in_recovery(const tcpcb *tp)
{
	return (tp->t_flags & TF_FASTRECOVERY) != 0;
}

void
stop_rexmt(tcpcb *tp)
{
	tcp_timer_activate(tp->rexmt_timer, 0, tcp_timer_rexmt, tp);
}

} // namespace

bool
tcp_dupack(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	bool sack = tp->sack_enable != 0;
	bool recov = tcp_do_newreno != 0 || sack;
	// Data or a changed window means the segment is no pure duplicate, so the count starts over.
	if (s.tlen != 0 || s.tiwin != tp->snd_wnd) {
		tp->dupacks = 0;
		return false;
	}
	tcpstat.tcps_rcvdupack++;
	if (!tcp_timer_active(tp->rexmt_timer) || th->th_ack != tp->snd_una) {
		tp->dupacks = 0;
		return false;
	}
	++tp->dupacks;
	uint32_t maxseg = tp->t_maxseg;
	if (tp->dupacks > 3 || (in_recovery(tp) && recov)) {
		if (sack && in_recovery(tp)) {
			// Estimates the bytes in flight: those sent past the highest SACKed point plus those
			// retransmitted. With 4000 + 1000 against a threshold of 8000, the window may grow by
			// a segment.
			int32_t awnd = int32_t(tp->snd_nxt - tp->snd_fack) + tp->sack_bytes_rexmit;
			if (awnd < int32_t(tp->snd_ssthresh)) {
				tp->snd_cwnd += maxseg;
				if (tp->snd_cwnd > tp->snd_ssthresh)
					tp->snd_cwnd = tp->snd_ssthresh;
			}
		} else {
			tp->snd_cwnd += maxseg;
		}
		(void)tcp_output(tp);
		return true;
	}
	if (tp->dupacks == 3) {
		if (sack && in_recovery(tp)) {
			tp->dupacks = 0;
			return false;
		}
		// Duplicates at or below snd_recover can stem from the previous recovery's own
		// retransmissions; acting on them would halve the window twice.
		if (!sack && tcp_do_newreno && SEQ_LEQ(th->th_ack, tp->snd_recover)) {
			tp->dupacks = 0;
			return false;
		}
		uint32_t win = tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd : tp->snd_cwnd;
		// Half the window in whole segments, at least two: 10000 with maxseg 1460 gives 3, a
		// threshold of 4380.
		win = maxseg != 0 ? win / 2 / maxseg : 0;
		if (win < 2)
			win = 2;
		tp->snd_ssthresh = win * maxseg;
		tp->t_flags |= TF_FASTRECOVERY;
		tp->snd_recover = tp->snd_max;
		stop_rexmt(tp);
		// Ends the running RTT measurement, since an ACK after a retransmission can't tell which
		// copy it answers.
		tp->t_rtttime = 0;
		if (sack) {
			tcpstat.tcps_sack_recovery_episode++;
			tp->sack_newdata = tp->snd_nxt;
			tp->snd_cwnd = maxseg;
			(void)tcp_output(tp);
			return true;
		}
		tcp_seq onxt = tp->snd_nxt;
		// Pulling snd_nxt back with a one-segment window makes the output resend just the missing
		// segment.
		tp->snd_nxt = th->th_ack;
		tp->snd_cwnd = maxseg;
		(void)tcp_output(tp);
		// Segments sent by limited transmit are already in flight, so they don't inflate the
		// window: 3 duplicates less 2 sent adds one segment.
		tp->snd_cwnd = tp->snd_ssthresh + maxseg * uint32_t(tp->dupacks - tp->snd_limited);
		if (SEQ_GT(onxt, tp->snd_nxt))
			tp->snd_nxt = onxt;
		return true;
	}
	if (!tcp_do_rfc3042)
		return false;
	// Limited transmit: a new segment per duplicate, inside the
	// receiver's window.
	if (tp->dupacks == 1)
		tp->snd_limited = 0;
	uint32_t oldcwnd = tp->snd_cwnd;
	tcp_seq oldmax = tp->snd_max;
	tp->snd_cwnd = (tp->snd_nxt - tp->snd_una) + uint32_t(tp->dupacks - tp->snd_limited) * maxseg;
	(void)tcp_output(tp);
	// Measured on snd_max, so only new data counts towards snd_limited.
	uint32_t sent = tp->snd_max - oldmax;
	if (sent > maxseg)
		tp->snd_limited = 2;
	else if (sent > 0)
		tp->snd_limited++;
	tp->snd_cwnd = oldcwnd;
	return true;
}

// Must run before process_ack, which advances snd_una and clears TF_FASTRECOVERY.
void
tcp_newack_recovery(tcp_seg &s)
{
	tcpcb *tp = s.tp;
	tcphdr *th = s.th;
	bool sack = tp->sack_enable != 0;
	if ((tcp_do_newreno || sack) && in_recovery(tp)) {
		if (SEQ_LT(th->th_ack, tp->snd_recover)) {
			if (sack)
				tcp_sack_partialack(tp, th);
			else
				tcp_newreno_partial_ack(tp, th);
		} else if (SEQ_GT(th->th_ack + tp->snd_ssthresh, tp->snd_max)) {
			// Less than the threshold is outstanding; opening to the full threshold would release
			// a burst.
			tp->snd_cwnd = tp->snd_max - th->th_ack + tp->t_maxseg;
		} else {
			tp->snd_cwnd = tp->snd_ssthresh;
		}
	} else if (!tcp_do_newreno && !sack && tp->dupacks >= 3 &&
	    tp->snd_cwnd > tp->snd_ssthresh) {
		tp->snd_cwnd = tp->snd_ssthresh;
	}
	tp->dupacks = 0;
}

void
tcp_newreno_partial_ack(tcpcb *tp, tcphdr *th)
{
	tcp_seq onxt = tp->snd_nxt;
	uint32_t ocwnd = tp->snd_cwnd;
	uint32_t acked = th->th_ack - tp->snd_una;
	stop_rexmt(tp);
	tp->t_rtttime = 0;
	tp->snd_nxt = th->th_ack;
	// One segment beyond what this ACK took: the next hole.
	tp->snd_cwnd = tp->t_maxseg + acked;
	tp->t_flags |= TF_ACKNOW;
	(void)tcp_output(tp);
	tp->snd_cwnd = ocwnd;
	if (SEQ_GT(onxt, tp->snd_nxt))
		tp->snd_nxt = onxt;
	// Deflates by what left the network, stopping at zero to avoid unsigned wrap, then adds a
	// segment: 8760 - 2920 + 1460 = 7300.
	tp->snd_cwnd = tp->snd_cwnd > acked ? tp->snd_cwnd - acked : 0;
	tp->snd_cwnd += tp->t_maxseg;
}

} // namespace kernel
