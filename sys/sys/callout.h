#pragma once
// Callouts: functions run once after a number of clock ticks.
//
// Pending callouts sit on a hashed timing wheel indexed by their expiry
// tick. The clock tick (callout_tick, from hardclock) advances `ticks` and
// asks for the "clock" software interrupt when the new tick's bucket holds
// anything; softclock then runs the expired callouts in thread context,
// each under the mutex its owner chose (Giant unless MP-safe). A callout
// record belongs to its owner; pool records serve timeout()/untimeout().

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct mtx;

struct callout {
	// Free list: tqe_next is the next free record. Wheel: a tail queue.
	tailq_entry<callout> c_links;
	int c_time;		// tick at which it expires
	void *c_arg;
	void (*c_func)(void *);
	mtx *c_mtx;		// taken around the call, or null
	int c_flags;
};
static_assert(sizeof(callout) == 28);

enum : int {
	CALLOUT_LOCAL_ALLOC = 0x1,	// a pool record
	CALLOUT_ACTIVE = 0x2,
	CALLOUT_PENDING = 0x4,
	CALLOUT_MPSAFE = 0x8,		// callout_init argument
	CALLOUT_RETURNUNLOCKED = 0x10,	// the function releases c_mtx itself
};

// A timeout() handle: the pool record it took.
struct callout_handle {
	callout *record;
};

using callout_list = tailq_head<callout, &callout::c_links>;

extern volatile int ticks;
extern int softticks;
extern int callwheelsize, callwheelbits, callwheelmask;
extern callout_list *callwheel;
extern callout *callout_pool;	// the ncallout pool records
extern int ncallout_pool;
extern int avg_depth, avg_gcalls, avg_mtxcalls, avg_mpcalls;

// The wheel for n pool records: the smallest power of two not below n.
int callwheel_size_for(int n);
// Start-up carving: pool records then wheel at addr; returns the end.
void *kern_timeout_callwheel_alloc(void *addr);
void kern_timeout_callwheel_init();

void callout_init(callout *c, int mpsafe);
void callout_init_mtx(callout *c, mtx *m, int flags);
// 1 when it cancelled an earlier schedule, else 0.
int callout_reset(callout *c, int to_ticks, void (*func)(void *), void *arg);
// 1 when it prevented a call, else 0. safe = 1 waits for a running call.
int _callout_stop_safe(callout *c, int safe);
#define callout_stop(c) ::kernel::_callout_stop_safe((c), 0)
#define callout_drain(c) ::kernel::_callout_stop_safe((c), 1)
inline bool callout_pending(const callout *c) { return c->c_flags & CALLOUT_PENDING; }
inline bool callout_active(const callout *c) { return c->c_flags & CALLOUT_ACTIVE; }
inline void callout_deactivate(callout *c) { c->c_flags &= ~CALLOUT_ACTIVE; }

callout_handle timeout(void (*func)(void *), void *arg, int to_ticks);
void untimeout(void (*func)(void *), void *arg, callout_handle handle);
void callout_handle_init(callout_handle *handle);

void softclock(void *);
// The tick half of hardclock: ticks += 1 and, when the new tick's bucket
// is not empty, softclock (as the "clock" software interrupt once that
// exists, else at once).
void callout_tick();
// Number of callouts waiting to run (the host idle loop asks).
int callout_pending_count();

} // namespace kernel
