#pragma once
// What the output files share: the flags each state sends, the option
// area of one segment, and the timer shorthands output arms through the
// callout interface.

#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/callout.h"

namespace kernel {

// Flags sent per state, indexed by t_state.
inline constexpr uint8_t tcp_outflags[TCP_NSTATES] = {
	TH_RST | TH_ACK,	// CLOSED
	0,			// LISTEN
	TH_SYN,			// SYN_SENT
	TH_SYN | TH_ACK,	// SYN_RECEIVED
	TH_ACK,			// ESTABLISHED
	TH_ACK,			// CLOSE_WAIT
	TH_FIN | TH_ACK,	// FIN_WAIT_1
	TH_FIN | TH_ACK,	// CLOSING
	TH_FIN | TH_ACK,	// LAST_ACK
	TH_ACK,			// FIN_WAIT_2
	TH_ACK,			// TIME_WAIT
};

// Settings of output (net.inet.tcp.*).
extern int tcp_bump_retrans;

// What the option area needs beyond the control block: the segment's
// flags, the timestamp value, the MSS to offer, and for the key-chain
// option the key id and MAC length.
struct tcp_optin {
	int flags;
	uint32_t tsval;
	uint16_t mss;
	uint8_t keyid;
	int maclen;
};

// The option area filled in order (at most 40 bytes); returns its length.
// *digest is the offset of the digest bytes of an authentication option,
// -1 when none.
int tcp_addoptions(const tcpcb *tp, const tcp_optin &in, uint8_t *opt, int *digest);

// The segment's timestamp value: the tick clock plus the connection's
// offset.
inline uint32_t tcp_ts_now(const tcpcb *tp) { return uint32_t(ticks) + tp->ts_delta; }

// Timers of the block's zone item.
inline void
tcp_rexmt_start(tcpcb *tp, int t)
{
	callout_reset(tp->rexmt_timer, t, tcp_timer_rexmt, tp);
}
inline void
tcp_persist_stop(tcpcb *tp)
{
	callout_stop(tp->persist_timer);
}

} // namespace kernel
