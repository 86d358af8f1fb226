// The two lists of time-wait records, each in order of expiry and closed
// by a sentinel: list 0 for waits up to one MSL, list 1 for longer ones.
// Every record of a list gets the same class of timeout, so appending
// keeps the order, and the sweep stops at the first record not yet due.

#include "netinet/tcp/tcp_timer.h"

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/mutex.h"

namespace kernel {

tcptw twl_2msl[2];

namespace {

void
twl_unlink(tcptw *tw)
{
	*tw->tw_prev = tw->tw_next;
	tw->tw_next->tw_prev = tw->tw_prev;
	tw->tw_next = nullptr;
	tw->tw_prev = nullptr;
}

void
twl_append(tcptw *sentinel, tcptw *tw)
{
	tw->tw_next = sentinel;
	tw->tw_prev = sentinel->tw_prev;
	*sentinel->tw_prev = tw;
	sentinel->tw_prev = &tw->tw_next;
}

} // namespace

void
tcp_timer_init()
{
	for (tcptw &s : twl_2msl) {
		s = tcptw{};
		s.tw_next = &s;
		s.tw_prev = &s.tw_next;
	}
}

void
tcp_timer_2msl_reset(tcptw *tw, int interval)
{
	if (tw->tw_time != 0)
		twl_unlink(tw);
	// The clock wraps: tick sums and differences are taken modulo 2^32.
	tw->tw_time = int32_t(uint32_t(ticks) + uint32_t(interval));
	if (tw->tw_time == 0)
		tw->tw_time = 1;	// 0 means "on no list"
	twl_append(&twl_2msl[interval > tcp_msl ? 1 : 0], tw);
}

void
tcp_timer_2msl_stop(tcptw *tw)
{
	if (tw->tw_time != 0) {
		twl_unlink(tw);
		tw->tw_time = 0;
	}
}

tcptw *
tcp_timer_2msl_tw(int reuse)
{
	for (tcptw &s : twl_2msl) {
		for (tcptw *tw = s.tw_next; tw != &s; tw = s.tw_next) {
			if (!reuse && int32_t(uint32_t(ticks) - uint32_t(tw->tw_time)) < 0)
				break;
			INP_LOCK(tw->tw_inpcb);
			if (tcptw *r = tcp_twclose(tw, reuse))
				return r;
		}
	}
	return nullptr;
}

} // namespace kernel
