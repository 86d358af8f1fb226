// Segments for a connection in TIME_WAIT, answered from its time-wait
// record: a new SYN may take the address pair over, a retransmitted FIN
// restarts the wait, anything else but an exact bare ACK is ACKed again.

#include "netinet/tcp_input.h"

#include "netinet/tcp_timer.h"
#include "sys/mbuf.h"

namespace kernel {

int
tcp_timewait(tcptw *tw, tcpopt *, tcphdr *th, mbuf *m, int tlen)
{
	int thflags = th->th_flags;
	if (thflags & TH_RST)
		goto drop;
	if ((thflags & TH_SYN) && SEQ_GT(th->th_seq, tw->rcv_nxt)) {
		// The record and its PCB go; the caller looks again.
		(void)tcp_twclose(tw, 0);
		return 1;
	}
	if (!(thflags & TH_ACK))
		goto drop;
	if ((thflags & TH_FIN) &&
	    th->th_seq + tcp_seq(tlen) + ((thflags & TH_SYN) ? 1 : 0) + 1 == tw->rcv_nxt)
		tcp_timer_2msl_reset(tw, 2 * tcp_msl);
	if (tlen != 0 || th->th_seq != tw->rcv_nxt || th->th_ack != tw->snd_nxt ||
	    (thflags & (TH_SYN | TH_FIN)) != 0)
		(void)tcp_twrespond(tw, TH_ACK);
drop:
	INP_UNLOCK(tw->tw_inpcb);
	m_freem(m);
	return 0;
}

} // namespace kernel
