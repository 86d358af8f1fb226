// The in-flight limiter: the window the measured bandwidth and RTT can
// carry, plus a little to let the measure grow, so a fast sender does not
// queue more than the path holds.

#include "netinet/tcp/tcp_var.h"

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int inflight_last_print;	// tick of the last debug line

} // namespace

void
tcp_xmit_bandwidth_limit(tcpcb *tp, tcp_seq ack)
{
	if (!tcp_inflight_enable || tp->t_rttlow < tcp_inflight_rttthresh) {
		tp->snd_bwnd = uint32_t(TCP_MAXWIN) << TCP_MAX_WINSHIFT;
		tp->snd_bandwidth = 0;
		return;
	}
	int now = ticks;
	if (tp->t_bw_rtttime == now)
		return;
	int64_t bw = int64_t(int32_t(ack - tp->t_bw_rtseq)) * hz / int64_t(now - tp->t_bw_rtttime);
	tp->t_bw_rtttime = now;
	tp->t_bw_rtseq = ack;
	if (now == 0 || bw < 0)
		return;
	tp->snd_bandwidth = uint32_t((int64_t(tp->snd_bandwidth) * 15 + bw) >> 4);

	int64_t bwnd = int64_t(tp->snd_bandwidth) * ((tp->t_srtt + int64_t(tp->t_rttbest)) / 2) /
	    (32 * int64_t(hz));
	bwnd += int64_t(tp->t_maxseg) * tcp_inflight_stab / 10;
	if (tcp_inflight_debug > 0 && now - inflight_last_print >= hz / tcp_inflight_debug) {
		inflight_last_print = now;
		printf("%p bw %ld rttbest %d srtt %d bwnd %ld\n", static_cast<void *>(tp),
		    long(tp->snd_bandwidth), int(tp->t_rttbest), tp->t_srtt, long(bwnd));
	}
	if (bwnd < tcp_inflight_min)
		bwnd = tcp_inflight_min;
	if (bwnd > tcp_inflight_max)
		bwnd = tcp_inflight_max;
	if (bwnd < 2 * int64_t(tp->t_maxseg))
		bwnd = 2 * int64_t(tp->t_maxseg);
	tp->snd_bwnd = uint32_t(bwnd);
}

} // namespace kernel
