// Token-bucket rate limiter. A second counts as 1048.576 "milliseconds":
// the elapsed time is (seconds * 2^20 + microseconds) / 1000.

#include "vlx/vlx_ratelimit.h"
#include "sys/time.h"

namespace kernel {

int
vlx_ratelimit_throttle_allows_at(vlx_ratelimit_throttle_state *st, uint32_t sec,
    uint32_t usec)
{
	bool first = st->last_sec == 0 && st->last_usec == 0;
	uint64_t now = (uint64_t(sec) << 20) + usec;
	uint64_t last = (uint64_t(st->last_sec) << 20) + st->last_usec;
	uint64_t elapsed = now > last ? (now - last) / 1000 : 0;
	if (st->activity_threshold != 0) {
		st->activity += 1000;
		uint64_t d = elapsed * st->activity_decay;
		st->activity = st->activity > d ? st->activity - d : 0;
	}
	st->last_sec = sec;
	st->last_usec = usec;
	if (!first) {
		st->credit += elapsed * st->refill;
		if (st->credit_cap != 0 && st->credit > st->credit_cap)
			st->credit = st->credit_cap;
		if (st->credit_cap != 0) {
			if (st->credit < 1000)
				return 0;
			st->credit -= 1000;
		}
	}
	if (st->activity_threshold != 0)
		return st->activity > st->activity_threshold ? 1 : 0;
	return 1;
}

int
vlx_ratelimit_throttle_allows(vlx_ratelimit_throttle_state *st)
{
	timeval tv;
	microuptime(&tv);
	// An uptime of exactly zero would read as "never called".
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		tv.tv_usec = 1;
	return vlx_ratelimit_throttle_allows_at(st, uint32_t(tv.tv_sec), uint32_t(tv.tv_usec));
}

} // namespace kernel
