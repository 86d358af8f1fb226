#pragma once
// The retransmit bookkeeping the NFS and RPC clients share: the timeout
// a call waits before it goes again, the server's round-trip estimators,
// and the congestion window its calls are sent under. Each client keeps
// these in its own record and flag bits; a rexmit_view names them, so one
// piece of code serves both. Callers hold the lock that guards the
// records (the request queue's).

#include "sys/types.h"

namespace kernel {

inline constexpr int REXMIT_CWNDSCALE = 256;
inline constexpr int REXMIT_MAXCWND = REXMIT_CWNDSCALE * 32;
inline constexpr int REXMIT_MAXREXMIT = 100;
inline constexpr int REXMIT_TIMER_CLASSES = 4;

// One call and the server it goes to.
struct rexmit_view {
	uint32_t *flags;		// the call's flag word
	uint32_t sent_bit;		// set while the call counts in the window
	uint32_t timing_bit;		// set while its round trip may be measured
	int32_t *rexmit;		// times the call went again
	int32_t *rtt;			// timer intervals since the last send; -1 not timed
	int32_t *srtt, *sdrtt;		// the server's estimators, per timer class
	int32_t *sent, *cwnd;		// the server's window, in REXMIT_CWNDSCALE units
	int32_t *timeouts;		// the server's timeouts in a row
};

// The timer intervals a call of timer class cls (1 to 4; 0 or beyond: not
// estimated) waits, from the estimators or the fixed timeo, backed off by
// the server's run of timeouts (backoff[timeouts - 1]).
int rexmit_timeout(int cls, int timeo, const int32_t *srtt, const int32_t *sdrtt,
    int timeouts, const int *backoff);

// A round trip of rtt timer intervals measured for a call of timer class
// cls (1 to 4; else none) folded into the server's estimators.
void rexmit_rtt_sample(int32_t *srtt, int32_t *sdrtt, int cls, int32_t rtt);

// One more go of the call, counted up to REXMIT_MAXREXMIT.
void rexmit_count(const rexmit_view &v);

// The call leaves the window (given up, cancelled or answered).
void rexmit_release(const rexmit_view &v);

// The timer sent the call: a first send joins the window; a resend counts
// against the call, is no longer timed and halves the window. The call's
// clock restarts. True for a resend.
bool rexmit_timer_sent(const rexmit_view &v);

// The call's reply came: the window opens by about one call a window,
// the call leaves it, a timed call of class cls feeds the estimators,
// and the server's run of timeouts ends.
void rexmit_replied(const rexmit_view &v, int cls);

} // namespace kernel
