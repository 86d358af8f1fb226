// The persist timer: armed when data waits behind a zero window, with the
// retransmission interval's back-off, kept within 5 and 60 seconds.

#include "netinet/tcp/tcp_output.h"

#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

void
tcp_setpersist(tcpcb *tp)
{
	if (tcp_timer_active(tp->rexmt_timer))
		panic("tcp_setpersist: retransmit pending");
	int t = ((tp->t_srtt >> 2) + tp->t_rttvar) >> 1;
	int shift = tp->t_rxtshift < 0 ? 0 : tp->t_rxtshift > TCP_MAXRXTSHIFT ? TCP_MAXRXTSHIFT :
	    tp->t_rxtshift;
	int interval = TCPT_RANGESET(t * tcp_backoff[shift] + tcp_rexmit_slop,
	    TCPTV_PERSMIN_S * hz, TCPTV_PERSMAX_S * hz);
	callout_reset(tp->persist_timer, interval, tcp_timer_persist, tp);
	if (tp->t_rxtshift < TCP_MAXRXTSHIFT)
		tp->t_rxtshift++;
}

} // namespace kernel
