// Callouts on a hashed timing wheel, the timeout() pool, and softclock.
//
// Lock order: a callout's own mutex is never taken while callout_lock is
// held; callout_wait_lock only with callout_lock released.

#include "sys/callout.h"
#include "sys/condvar.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

// Runs functions after a given number of clock ticks. callout_reset hangs a record in the wheel
// bucket chosen by its due tick; callout_tick advances the clock and, when the new tick's bucket
// holds anything, gets softclock to run what is due. timeout and untimeout put the same machinery
// over a fixed pool of records. callout_lock guards the wheel, the free list and the curr_ state
// through which stop and reset reach a call that softclock has already taken out. Called functions
// run with callout_lock released.
volatile int ticks;
// The last tick dealt with; it trails ticks while softclock has work outstanding.
int softticks;
// The size is a power of two, so a mask can replace a division: size 256 has 8 bits and mask 255.
int callwheelsize, callwheelbits, callwheelmask;
callout_list *callwheel;
callout *callout_pool;
int ncallout_pool;
// Running averages per softclock run, scaled by 1000.
int avg_depth, avg_gcalls, avg_mtxcalls, avg_mpcalls;

namespace {

constexpr int MAX_SOFTCLOCK_STEPS = 100;

callout *callfree;	// singly linked through c_links.tqe_next
mtx callout_lock;
callout *nextsoftcheck;	// next record softclock looks at
callout *curr_callout;	// non-pool record being called, or null
// Set by a stop or reset that calls off curr_callout, and by softclock itself once it holds the
// callout's mutex. Either way, 1 means a later cancel has nothing left to claim.
int curr_cancelled;
int wakeup_needed;
// The next drain ticket; handed out under callout_lock.
int wakeup_ctr;
int wakeup_done_ctr;	// under callout_wait_lock
mtx callout_wait_lock;
cv callout_wait;
int npending;
bool wheel_ready;

// Until start-up carves the wheel (early boot, host tests) it comes from
// malloc on first use.
void
wheel_ensure()
{
	if (wheel_ready)
		return;
	int n = ncallout > 0 ? ncallout : 256;
	int saved = ncallout;
	// kern_timeout_callwheel_alloc sizes everything from ncallout, so a count that was not
	// positive is raised to 256 for the call and put back afterwards.
	ncallout = n;
	size_t bytes = size_t(n) * sizeof(callout) +
	    size_t(callwheel_size_for(n)) * sizeof(callout_list);
	void *mem = malloc(bytes, M_TEMP, M_WAITOK | M_ZERO);
	(void)kern_timeout_callwheel_alloc(mem);
	kern_timeout_callwheel_init();
	if (saved <= 0)
		ncallout = saved;
}

callout_list &
bucket(int time)
{
	// Ticks that differ by a multiple of the wheel size share a bucket: with mask 255, 1000 and
	// 1256 both land in 232. A wrapped, negative time still gives a valid index.
	return callwheel[time & callwheelmask];
}

void
wheel_remove(callout *c)
{
	// The bucket is found again from c_time, so a record must be removed before its c_time is
	// rewritten.
	bucket(c->c_time).remove(c);
	npending--;
}

void
free_push(callout *c)
{
	c->c_links.tqe_next = callfree;
	callfree = c;
}

} // namespace

int
callwheel_size_for(int n)
{
	// Rounds up to a power of two: 300 gives 512, 256 stays 256, and zero or less gives 1.
	int size = 1;
	while (size < n)
		size <<= 1;
	return size;
}

void *
kern_timeout_callwheel_alloc(void *addr)
{
	ncallout_pool = ncallout;
	callwheelsize = callwheel_size_for(ncallout);
	callwheelbits = 0;
	while ((1 << callwheelbits) < callwheelsize)
		callwheelbits++;
	callwheelmask = callwheelsize - 1;
	// The pool lies first and the bucket heads directly behind it; the address returned is the
	// first one past both.
	callout_pool = static_cast<callout *>(addr);
	callwheel = reinterpret_cast<callout_list *>(callout_pool + ncallout_pool);
	return callwheel + callwheelsize;
}

void
kern_timeout_callwheel_init()
{
	callfree = nullptr;
	for (int i = 0; i < ncallout_pool; i++) {
		callout *c = &callout_pool[i];
		callout_init(c, 0);
		// Set after callout_init, which zeroes the record. That call also gave it Giant, so
		// functions scheduled through timeout run with Giant held.
		c->c_flags = CALLOUT_LOCAL_ALLOC;
		free_push(c);
	}
	for (int i = 0; i < callwheelsize; i++)
		callwheel[i].init();
	// Recursion is needed because timeout and untimeout hold this lock while callout_reset and
	// callout_stop take it again.
	mtx_init(&callout_lock, "callout", nullptr, MTX_SPIN | MTX_RECURSE);
	mtx_init(&callout_wait_lock, "callout_wait_lock", nullptr, MTX_DEF);
	cv_init(&callout_wait, "callout_wait");
	wheel_ready = true;
}

void
callout_init(callout *c, int mpsafe)
{
	bzero(c, sizeof(*c));
	if (mpsafe) {
		c->c_mtx = nullptr;
		c->c_flags = CALLOUT_RETURNUNLOCKED;
	} else {
		c->c_mtx = &Giant;
		c->c_flags = 0;
	}
}

void
callout_init_mtx(callout *c, mtx *m, int flags)
{
	bzero(c, sizeof(*c));
	c->c_mtx = m;
	// Other flag bits are dropped, so a caller cannot mark its record pending or as belonging to
	// the pool.
	c->c_flags = flags & CALLOUT_RETURNUNLOCKED;
}

int
callout_reset(callout *c, int to_ticks, void (*func)(void *), void *arg)
{
	wheel_ensure();
	mtx_spin_guard g(&callout_lock);
	int cancelled = 0;
	if (c == curr_callout) {
		// softclock has it out and waits for its mutex: that call is
		// off. A drainer waiting for it wins over the new schedule.
		if (c->c_mtx != nullptr && !curr_cancelled)
			cancelled = curr_cancelled = 1;
		if (wakeup_needed)
			return cancelled;
	}
	if (c->c_flags & CALLOUT_PENDING) {
		// softclock may have dropped the lock with this record as its next; moving the cursor on
		// keeps it from following a record that has left the bucket.
		if (nextsoftcheck == c)
			nextsoftcheck = callout_list::next(c);
		wheel_remove(c);
		cancelled = 1;
	}
	// The current tick's bucket may already have been scanned, and a record due then would not
	// match again until the tick count wrapped.
	if (to_ticks <= 0)
		to_ticks = 1;
	c->c_arg = arg;
	c->c_func = func;
	c->c_flags |= CALLOUT_ACTIVE | CALLOUT_PENDING;
	// The clock wraps: tick sums are taken modulo 2^32.
	c->c_time = int(uint32_t(ticks) + uint32_t(to_ticks));
	bucket(c->c_time).insert_tail(c);
	npending++;
	return cancelled;
}

int
_callout_stop_safe(callout *c, int safe)
{
	wheel_ensure();
	// Holding the callout's own mutex keeps softclock from getting past its mtx_lock, so a call
	// already taken out can still be called off.
	bool use_mtx = !safe && c->c_mtx != nullptr && mtx_owned(c->c_mtx);
	mtx_lock_spin(&callout_lock);
	if (c->c_flags & CALLOUT_PENDING) {
		c->c_flags &= ~(CALLOUT_ACTIVE | CALLOUT_PENDING);
		if (nextsoftcheck == c)
			nextsoftcheck = callout_list::next(c);
		wheel_remove(c);
		// Clearing c_func keeps an old handle from matching the freed record in untimeout.
		if (c->c_flags & CALLOUT_LOCAL_ALLOC) {
			c->c_func = nullptr;
			free_push(c);
		}
		mtx_unlock_spin(&callout_lock);
		return 1;
	}
	c->c_flags &= ~CALLOUT_ACTIVE;
	if (c != curr_callout) {
		mtx_unlock_spin(&callout_lock);
		return 0;
	}
	if (safe) {
		// Wait until softclock publishes a done count past our ticket.
		wakeup_needed = 1;
		// With wakeup_ctr at 5 the ticket is 5 and the counter 6; softclock later publishes 6, and
		// 5 - 6 ends the wait. Draining from the callout's own function, or while holding its
		// mutex, would wait forever.
		int ticket = wakeup_ctr++;
		mtx_unlock_spin(&callout_lock);
		mtx_lock(&callout_wait_lock);
		while (ticket - wakeup_done_ctr >= 0)
			cv_wait(&callout_wait, &callout_wait_lock);
		mtx_unlock(&callout_wait_lock);
		return 0;
	}
	if (use_mtx && !curr_cancelled) {
		// softclock sees this once it gets the mutex and skips the call.
		curr_cancelled = 1;
		mtx_unlock_spin(&callout_lock);
		return 1;
	}
	mtx_unlock_spin(&callout_lock);
	return 0;
}

callout_handle
timeout(void (*func)(void *), void *arg, int to_ticks)
{
	wheel_ensure();
	mtx_spin_guard g(&callout_lock);
	callout *c = callfree;
	if (c == nullptr)
		panic("timeout table full");
	callfree = c->c_links.tqe_next;
	(void)callout_reset(c, to_ticks, func, arg);
	return callout_handle{c};
}

void
untimeout(void (*func)(void *), void *arg, callout_handle handle)
{
	if (handle.record == nullptr)
		return;
	wheel_ensure();
	mtx_spin_guard g(&callout_lock);
	// The record may already serve another timeout.
	if (handle.record->c_func == func && handle.record->c_arg == arg)
		(void)callout_stop(handle.record);
}

void
callout_handle_init(callout_handle *handle)
{
	handle->record = nullptr;
}

void
softclock(void *)
{
	wheel_ensure();
	int depth = 0, mpcalls = 0, mtxcalls = 0, gcalls = 0, steps = 0;
	mtx_lock_spin(&callout_lock);
	while (softticks != ticks) {
		softticks = int(uint32_t(softticks) + 1);
		int curticks = softticks;
		callout_list &bucketq = bucket(curticks);
		callout *c = bucketq.first();
		while (c != nullptr) {
			depth++;
			// The record belongs to a later turn of the wheel.
			if (c->c_time != curticks) {
				c = callout_list::next(c);
				if (++steps >= MAX_SOFTCLOCK_STEPS) {
					// Let interrupts in; a stop or reset meanwhile
					// moves nextsoftcheck.
					nextsoftcheck = c;
					mtx_unlock_spin(&callout_lock);
					mtx_lock_spin(&callout_lock);
					c = nextsoftcheck;
					steps = 0;
				}
				continue;
			}
			nextsoftcheck = callout_list::next(c);
			wheel_remove(c);
			// Copied while the lock is held: once it is dropped, the record may be rescheduled, or
			// freed by its own function.
			auto func = c->c_func;
			void *arg = c->c_arg;
			mtx *m = c->c_mtx;
			int flags = c->c_flags;
			if (c->c_flags & CALLOUT_LOCAL_ALLOC) {
				c->c_func = nullptr;
				c->c_flags = CALLOUT_LOCAL_ALLOC;
				// Freed before the call, so the function can call timeout and be given this very
				// record.
				free_push(c);
				curr_callout = nullptr;
			} else {
				c->c_flags &= ~CALLOUT_PENDING;
				curr_callout = c;
			}
			curr_cancelled = 0;
			mtx_unlock_spin(&callout_lock);
			bool skip = false;
			if (m != nullptr) {
				mtx_lock(m);
				// Waiting for the mutex leaves time for its holder to cancel, so the flag is
				// looked at only after the mutex is held.
				if (curr_cancelled) {
					mtx_unlock(m);
					skip = true;
				} else {
					curr_cancelled = 1;
					if (m == &Giant)
						gcalls++;
					else
						mtxcalls++;
				}
			} else
				mpcalls++;
			if (!skip) {
				thread *td = curthread;
				// Marks the thread as not allowed to sleep while the function runs, since the
				// other due callouts wait behind it.
				td->td_pflags |= TDP_NOSLEEPING;
				func(arg);
				td->td_pflags &= ~TDP_NOSLEEPING;
				if (m != nullptr && !(flags & CALLOUT_RETURNUNLOCKED))
					mtx_unlock(m);
			}
			mtx_lock_spin(&callout_lock);
			curr_callout = nullptr;
			if (wakeup_needed) {
				// Read under callout_lock, so it covers the tickets handed out so far; publishing
				// it releases those drainers together.
				int w = wakeup_ctr;
				mtx_unlock_spin(&callout_lock);
				mtx_lock(&callout_wait_lock);
				cv_broadcast(&callout_wait);
				wakeup_done_ctr = w;
				mtx_unlock(&callout_wait_lock);
				mtx_lock_spin(&callout_lock);
				wakeup_needed = 0;
			}
			steps = 0;
			// Continues from the shared cursor, because stops and resets may have changed the
			// bucket while the lock was down.
			c = nextsoftcheck;
		}
	}
	// Moves 1/256 of the way to the new sample: from 0, a depth of 2 adds 2000 >> 8 = 7.
	avg_depth += (depth * 1000 - avg_depth) >> 8;
	avg_mpcalls += (mpcalls * 1000 - avg_mpcalls) >> 8;
	avg_mtxcalls += (mtxcalls * 1000 - avg_mtxcalls) >> 8;
	avg_gcalls += (gcalls * 1000 - avg_gcalls) >> 8;
	nextsoftcheck = nullptr;
	mtx_unlock_spin(&callout_lock);
}

void
callout_tick()
{
	wheel_ensure();
	bool need_softclock = false;
	mtx_lock_spin(&callout_lock);
	ticks = int(uint32_t(ticks) + 1);
	// With an empty bucket and softclock caught up, softticks simply follows. If softclock is
	// behind, softticks stays put so that the ticks in between still get scanned.
	if (!bucket(ticks).empty())
		need_softclock = true;
	else if (int(uint32_t(softticks) + 1) == ticks)
		softticks = ticks;
	mtx_unlock_spin(&callout_lock);
	if (!need_softclock)
		return;
	// Before the software interrupt is set up, the callouts run directly from here.
	if (softclock_ih != nullptr)
		swi_sched(softclock_ih, 0);
	else
		softclock(nullptr);
}

int
callout_pending_count()
{
	return npending;
}

} // namespace kernel
