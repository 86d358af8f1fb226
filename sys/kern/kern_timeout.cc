// Callouts, least form: one list kept in tick order, run from
// callout_tick(). The clock interrupt (or a host test's clock) calls it
// once per tick with interrupts disabled.

#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

// Keeps pending callouts in one list sorted by due tick, so the tick handler needs to look only at
// its head. callout_reset links a callout in, _callout_stop_safe takes it out, and callout_tick
// advances ticks and runs what is due with the lock dropped. callout_init comes first and must not
// be used on a pending callout, whose links it would wipe.
volatile int ticks;

namespace {

tailq_head<callout, &callout::c_links> callwheel = {nullptr, &callwheel.tqh_first};
callout *curr_callout;	// the one running now
mtx callout_lock;
bool callout_lock_ready;

void
callout_lock_init()
{
	if (!callout_lock_ready) {
		mtx_init(&callout_lock, "callout", nullptr, MTX_SPIN | MTX_RECURSE);
		callout_lock_ready = true;
	}
}

} // namespace

void
callout_init(callout *c, int mpsafe)
{
	bzero(c, sizeof(*c));
	if (mpsafe)
		c->c_flags |= CALLOUT_MPSAFE;
}

void
callout_reset(callout *c, int to_ticks, void (*func)(void *), void *arg)
{
	callout_lock_init();
	mtx_spin_guard g(&callout_lock);
	if (c->c_flags & CALLOUT_PENDING)
		callwheel.remove(c);
	// A handler that rearms itself thus lands on a later tick, and the loop in callout_tick can
	// end.
	if (to_ticks <= 0)
		to_ticks = 1;
	c->c_func = func;
	c->c_arg = arg;
	c->c_time = ticks + to_ticks;
	c->c_flags |= CALLOUT_ACTIVE | CALLOUT_PENDING;
	callout *after = callwheel.first();
	// Equal times keep their arming order: with ticks at 100, a delay of 5 gives 105 and goes
	// behind an existing 105 but before a 106.
	while (after != nullptr && after->c_time - c->c_time <= 0)
		after = callwheel.next(after);
	if (after != nullptr)
		decltype(callwheel)::insert_before(after, c);
	else
		callwheel.insert_tail(c);
}

int
_callout_stop_safe(callout *c, int)
{
	callout_lock_init();
	mtx_spin_guard g(&callout_lock);
	if (!(c->c_flags & CALLOUT_PENDING)) {
		c->c_flags &= ~CALLOUT_ACTIVE;
		return 0;
	}
	callwheel.remove(c);
	c->c_flags &= ~(CALLOUT_ACTIVE | CALLOUT_PENDING);
	return 1;
}

void
callout_tick()
{
	callout_lock_init();
	mtx_lock_spin(&callout_lock);
	ticks = ticks + 1;
	callout *c;
	while ((c = callwheel.first()) != nullptr && c->c_time - ticks <= 0) {
		callwheel.remove(c);
		c->c_flags &= ~CALLOUT_PENDING;
		// Copied under the lock, because the callout may be rearmed with another function once it
		// is dropped; c is not read again after the call.
		auto func = c->c_func;
		void *arg = c->c_arg;
		curr_callout = c;
		mtx_unlock_spin(&callout_lock);
		func(arg);
		mtx_lock_spin(&callout_lock);
		curr_callout = nullptr;
	}
	mtx_unlock_spin(&callout_lock);
}

int
callout_pending_count()
{
	int n = 0;
	for (callout *c = callwheel.first(); c != nullptr; c = callwheel.next(c))
		n++;
	return n;
}

} // namespace kernel
