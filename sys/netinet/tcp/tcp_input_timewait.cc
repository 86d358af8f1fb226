// Segments for a connection in TIME_WAIT, answered from its time-wait
// record: a new SYN may take the address pair over, a retransmitted FIN
// restarts the wait, anything else but an exact bare ACK is ACKed again.
// A signed connection's record acts only on segments signed as its own
// were.

#include "netinet/tcp/tcp_input.h"

#include "netinet/tcp/tcp_timer.h"
#include "netkey/key.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

// The segment passes the record's association. The header lies in the
// packet's first buffer behind the network header, as input left it.
bool
tw_auth_ok(const tcptw *tw, const tcpopt *to, const tcphdr *th, mbuf *m, int tlen)
{
	const uint32_t expected = key_sa_kind(tw->tw_sav) == SADB_SAKIND_KEYCHAIN ?
	    TF_AUTH_OPTION : TF_SIGNATURE;
	const auto *ip = mtod<const uint8_t *>(m);
	const int hlen = th_off(th) << 2;
	const int data_off = int(reinterpret_cast<const uint8_t *>(th) - ip) + hlen;
	return tcp_auth_ok(m, ip, th, to, tlen + hlen, data_off, expected, to->to_flags,
	    tw->tw_sav) == 1;
}

} // namespace

int
tcp_timewait(tcptw *tw, tcpopt *to, tcphdr *th, mbuf *m, int tlen)
{
	int thflags = th->th_flags;
	if (tw->tw_sav != nullptr && !tw_auth_ok(tw, to, th, m, tlen)) {
		tcpstat.tcps_authfail++;
		goto drop;
	}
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
