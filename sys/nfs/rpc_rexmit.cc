// The retransmit bookkeeping of the NFS and RPC clients (rpc_rexmit.h).

#include "nfs/rpc_rexmit.h"

namespace kernel {

int
rexmit_timeout(int cls, int timeo, const int32_t *srtt, const int32_t *sdrtt, int timeouts,
    const int *backoff)
{
	int t = timeo;
	if (cls > 0 && cls <= REXMIT_TIMER_CLASSES) {
		const int c = cls - 1;
		// The small calls wait half the smoothed time, the large ones the
		// whole of it, each with the deviation on top.
		if (cls <= 2)
			t = (((srtt[c] + 3) >> 2) + sdrtt[c] + 1) >> 1;
		else
			t = ((srtt[c] + 7) >> 3) + sdrtt[c] + 1;
	}
	if (timeouts > 0)
		t *= backoff[timeouts - 1];
	return t;
}

void
rexmit_rtt_sample(int32_t *srtt, int32_t *sdrtt, int cls, int32_t rtt)
{
	if (cls <= 0 || cls > REXMIT_TIMER_CLASSES)
		return;
	// Van Jacobson's estimators: srtt in eighths, sdrtt in quarters.
	const int c = cls - 1;
	int d = rtt + 1 - (srtt[c] >> 3);
	srtt[c] += d;
	if (d < 0)
		d = -d;
	d -= sdrtt[c] >> 2;
	sdrtt[c] += d;
}

void
rexmit_count(const rexmit_view &v)
{
	if (++*v.rexmit > REXMIT_MAXREXMIT)
		*v.rexmit = REXMIT_MAXREXMIT;
}

void
rexmit_release(const rexmit_view &v)
{
	if (*v.flags & v.sent_bit) {
		*v.flags &= ~v.sent_bit;
		*v.sent -= REXMIT_CWNDSCALE;
	}
}

bool
rexmit_timer_sent(const rexmit_view &v)
{
	const bool again = *v.flags & v.sent_bit;
	if (again) {
		*v.flags &= ~v.timing_bit;
		rexmit_count(v);
		*v.cwnd >>= 1;
		if (*v.cwnd < REXMIT_CWNDSCALE)
			*v.cwnd = REXMIT_CWNDSCALE;
	} else {
		*v.flags |= v.sent_bit;
		*v.sent += REXMIT_CWNDSCALE;
	}
	*v.rtt = 0;
	return again;
}

void
rexmit_replied(const rexmit_view &v, int cls)
{
	if (*v.sent >= *v.cwnd) {
		*v.cwnd += (REXMIT_CWNDSCALE * REXMIT_CWNDSCALE + (*v.cwnd >> 1)) / *v.cwnd;
		if (*v.cwnd > REXMIT_MAXCWND)
			*v.cwnd = REXMIT_MAXCWND;
	}
	rexmit_release(v);
	if (*v.flags & v.timing_bit)
		rexmit_rtt_sample(v.srtt, v.sdrtt, cls, *v.rtt);
	*v.timeouts = 0;
}

} // namespace kernel
