// The throttle on challenge ACKs (RFC 5961 section 7): a flood of forged
// resets, SYNs or stale acknowledgements draws at most a few ACKs per
// interval from any one connection. The budget is the sender's own; one
// shared by all connections would let a peer count, through its own
// challenge ACKs, those another connection was drawing.

#include "netinet/tcp/tcp_var.h"

#include "sys/kernel.h"
#include "sys/sysctl.h"

namespace kernel {

int tcp_challenge_ack_limit = 10;
int tcp_challenge_ack_interval = 5;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, OID_AUTO, challenge_ack_limit, CTLFLAG_RW, &tcp_challenge_ack_limit,
    0, "Challenge ACKs one connection may send in an interval");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, challenge_ack_interval, CTLFLAG_RW,
    &tcp_challenge_ack_interval, 0, "Length of a challenge ACK interval in seconds");

namespace {

// The interval in ticks: at least one, and never so long that the tick
// difference cannot tell it.
uint32_t
interval_ticks()
{
	constexpr int longest = 0x3fffffff;
	int secs = tcp_challenge_ack_interval > 0 ? tcp_challenge_ack_interval : 1;
	int t;
	if (__builtin_mul_overflow(secs, hz, &t) || t > longest)
		t = longest;
	return uint32_t(t > 0 ? t : 1);
}

} // namespace

bool
tcp_challenge_ack_ok(tcp_challenge_budget *b)
{
	const uint32_t now = uint32_t(ticks);
	if (b->tcb_sent == 0 || now - b->tcb_start >= interval_ticks()) {
		b->tcb_start = now;
		b->tcb_sent = 0;
	}
	const uint32_t limit = tcp_challenge_ack_limit > 0 ? uint32_t(tcp_challenge_ack_limit) : 0;
	if (b->tcb_sent >= limit)
		return false;
	b->tcb_sent++;
	return true;
}

} // namespace kernel
