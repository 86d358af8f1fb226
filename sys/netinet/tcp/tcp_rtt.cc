// The round-trip estimator: a smoothed RTT and its mean deviation, kept
// scaled (t_srtt in 1/32 tick, t_rttvar in 1/16 tick), from which the
// retransmit timeout is set.

#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"

#include "sys/kernel.h"

namespace kernel {

namespace {

// The error terms work in quarter ticks so small samples still move the
// scaled estimates.
constexpr int TCP_DELTA_SHIFT = 2;

// The longest sample taken (over two minutes at 1000 Hz, past the
// longest retransmit timeout): the estimates it leads to, times the
// largest back-off or its total, stay within an int. A time-stamp echo is
// the peer's word: one from long ago, or past half the clock's range,
// counts as this long.
constexpr int TCP_RTT_SAMPLE_MAX = 1 << 17;

} // namespace

void
tcp_xmit_timer(tcpcb *tp, int rtt)
{
	tcpstat.tcps_rttupdated++;
	tp->t_rttupdated++;
	if (rtt < 0 || rtt > TCP_RTT_SAMPLE_MAX)
		rtt = TCP_RTT_SAMPLE_MAX;
	if (tp->t_srtt != 0) {
		int delta = ((rtt - 1) << TCP_DELTA_SHIFT) -
		    (tp->t_srtt >> (TCP_RTT_SHIFT - TCP_DELTA_SHIFT));
		if ((tp->t_srtt += delta) <= 0)
			tp->t_srtt = 1;
		if (delta < 0)
			delta = -delta;
		delta -= tp->t_rttvar >> (TCP_RTTVAR_SHIFT - TCP_DELTA_SHIFT);
		if ((tp->t_rttvar += delta) <= 0)
			tp->t_rttvar = 1;
		const uint32_t sum = uint32_t(tp->t_srtt + tp->t_rttvar);
		if (tp->t_rttbest > sum)
			tp->t_rttbest = sum;
	} else {
		tp->t_srtt = rtt << TCP_RTT_SHIFT;
		tp->t_rttvar = rtt << (TCP_RTTVAR_SHIFT - 1);
		tp->t_rttbest = uint32_t(tp->t_srtt + tp->t_rttvar);
	}
	tp->t_rtttime = 0;
	tp->t_rxtshift = 0;

	int rexmt = ((tp->t_srtt >> (TCP_RTT_SHIFT - TCP_DELTA_SHIFT)) + tp->t_rttvar) >>
	    TCP_DELTA_SHIFT;
	if (rexmt < int(tp->t_rttmin))
		rexmt = int(tp->t_rttmin);
	rexmt += tcp_rexmit_slop;
	const int lo = rtt + 2 > int(tp->t_rttmin) ? rtt + 2 : int(tp->t_rttmin);
	tp->t_rxtcur = TCPT_RANGESET(rexmt, lo, TCPTV_REXMTMAX_S * hz);
	tp->t_softerror = 0;
}

} // namespace kernel
