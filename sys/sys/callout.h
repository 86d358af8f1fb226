#pragma once
// Callouts: functions run once after a number of clock ticks.
//
// Least form for the sleep time-outs: a tick-ordered list driven by
// callout_tick() from the clock interrupt (or a host test's clock).

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct callout {
	tailq_entry<callout> c_links;
	int c_time;		// tick at which it runs
	void *c_arg;
	void (*c_func)(void *);
	int c_flags;
};

enum : int {
	CALLOUT_LOCAL_ALLOC = 0x1,
	CALLOUT_ACTIVE = 0x2,
	CALLOUT_PENDING = 0x4,
	CALLOUT_MPSAFE = 0x8,
};

extern volatile int ticks;

void callout_init(callout *c, int mpsafe);
void callout_reset(callout *c, int to_ticks, void (*func)(void *), void *arg);
// 1 when the callout was pending and is now stopped, 0 when it was not
// pending (it ran, is running, or was never set).
int _callout_stop_safe(callout *c, int safe);
#define callout_stop(c) ::kernel::_callout_stop_safe((c), 0)
#define callout_drain(c) ::kernel::_callout_stop_safe((c), 1)
inline bool callout_pending(const callout *c) { return c->c_flags & CALLOUT_PENDING; }
inline bool callout_active(const callout *c) { return c->c_flags & CALLOUT_ACTIVE; }

// One clock tick: advances ticks and runs every callout now due.
void callout_tick();
// Number of callouts waiting to run (the host idle loop asks).
int callout_pending_count();

} // namespace kernel
