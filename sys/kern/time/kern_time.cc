// The process-visible clocks: reading, setting and resolving them, the
// time of day and zone, and sleeping for a requested time.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/time_calls.h"
#include "sys/timetc.h"
#include "sys/uaccess.h"
#include "vm/vm.h"
#include "vm/vm_extern.h"
#include "sys/ucred.h"
#include "machine/clock.h"

namespace kernel {

namespace {

// Reads, sets and resolves the process-visible clocks and sleeps for a requested time. The system
// calls at the end copy arguments in and results out around kern_ routines that work on kernel
// memory. Both ways of setting the time check privilege and the fraction's range, then meet in
// settime, which applies the securelevel limits and changes the clock under Giant. Sleeping
// measures against uptime, so setting the time of day does not move a sleeper's deadline.
void
no_lease_updatetime(int)
{
}

int nanowait;	// the sleepers' private channel

} // namespace

// settime calls through this pointer without a null check, so it starts at a function that does
// nothing and must never be set to null.
void (*lease_updatetime)(int deltat) = no_lease_updatetime;

int
settime(thread *td, timeval *tv)
{
	// Both persist between calls: maxtime is the latest clock reading noted on a backward request,
	// laststep the last time set by a forward one.
	static timeval maxtime, laststep;
	timeval tv1;
	microtime(&tv1);
	timeval delta = *tv;
	timevalsub(&delta, &tv1);
	// At a raised security level the clock may only step forward by a
	// second at a time, once a second, and never back behind the latest
	// time seen by more than a second.
	if (securelevel_gt(td->td_ucred, 1) != 0) {
		// timevalsub keeps the microseconds non-negative, so half a second back is {-1, 500000}
		// and shows in tv_sec.
		if (delta.tv_sec < 0 || delta.tv_usec < 0) {
			if (tv1.tv_sec > maxtime.tv_sec)
				maxtime = tv1;
			timeval tv2 = *tv;
			timevalsub(&tv2, &maxtime);
			// With maxtime at 1000.0, a request for 999.0 gives {-1, 0} and passes; 998.9 gives
			// {-2, 900000} and becomes 999.9, since the microseconds are kept.
			if (tv2.tv_sec < -1) {
				tv->tv_sec = maxtime.tv_sec - 1;
				printf("Time adjustment clamped to -1 second\n");
			}
		} else {
			// A forward step is refused while the clock still reads the second that the last one
			// set.
			if (tv1.tv_sec == laststep.tv_sec)
				return EPERM;
			if (delta.tv_sec > 1) {
				tv->tv_sec = tv1.tv_sec + 1;
				printf("Time adjustment clamped to +1 second\n");
			}
			laststep = *tv;
		}
	}
	timespec ts;
	timeval2timespec(tv, &ts);
	mtx_lock(&Giant);
	tc_setclock(&ts);
	lease_updatetime(delta.tv_sec);
	resettodr();
	mtx_unlock(&Giant);
	return 0;
}

int
kern_clock_gettime(thread *td, int clock_id, timespec *ats)
{
	proc *p = td->td_proc;
	timeval user, sys;
	switch (clock_id) {
	case CLOCKID_REALTIME:
		nanotime(ats);
		return 0;
	case CLOCKID_VIRTUAL:
		mtx_lock(&p->p_mtx);
		calcru(p, &user, &sys);
		mtx_unlock(&p->p_mtx);
		timeval2timespec(&user, ats);
		return 0;
	case CLOCKID_PROF:
		mtx_lock(&p->p_mtx);
		calcru(p, &user, &sys);
		mtx_unlock(&p->p_mtx);
		timevaladd(&user, &sys);
		timeval2timespec(&user, ats);
		return 0;
	case CLOCKID_MONOTONIC:
		nanouptime(ats);
		return 0;
	default:
		return EINVAL;
	}
}

int
kern_clock_settime(thread *td, int clock_id, const timespec *ats)
{
	if (int error = suser(td))
		return error;
	// The unsigned cast turns a negative tv_nsec into a huge value, so one comparison rejects both
	// ends of the range.
	if (clock_id != CLOCKID_REALTIME || u_int(ats->tv_nsec) >= 1000000000u)
		return EINVAL;
	timeval atv = {ats->tv_sec, ats->tv_nsec / 1000};
	return settime(td, &atv);
}

int
kern_clock_getres(thread *, int clock_id, timespec *ts)
{
	ts->tv_sec = 0;
	switch (clock_id) {
	case CLOCKID_REALTIME:
	case CLOCKID_MONOTONIC: {
		uint64_t freq = tc_getfrequency();
		// The period is rounded down and one added, so it is never reported as 0: 1193182 Hz gives
		// 838 + 1 = 839 ns.
		ts->tv_nsec = freq != 0 ? int32_t(1000000000ull / freq + 1) : 1;
		return 0;
	}
	case CLOCKID_VIRTUAL:
	case CLOCKID_PROF:
		// Process times resolve to one hz tick, rounded up: hz 100 gives 10000000 ns, hz 1024
		// gives 976563.
		ts->tv_nsec = (1000000000 + hz - 1) / hz;
		return 0;
	default:
		return EINVAL;
	}
}

int
kern_settimeofday(thread *td, timeval *tv, const timezone *tzp)
{
	if (int error = suser(td))
		return error;
	int error = 0;
	if (tv != nullptr) {
		if (u_int(tv->tv_usec) >= 1000000u)
			return EINVAL;
		error = settime(td, tv);
	}
	// The zone changes only if no time was given or settime accepted it, so a refused clock change
	// leaves the zone alone too.
	if (tzp != nullptr && error == 0) {
		tz_minuteswest = tzp->tz_minuteswest;
		tz_dsttime = tzp->tz_dsttime;
	}
	return error;
}

int
kern_nanosleep(thread *, const timespec *rqt, timespec *rmt)
{
	if (rqt->tv_nsec < 0 || rqt->tv_nsec >= 1000000000)
		return EINVAL;
	if (rqt->tv_sec < 0 || (rqt->tv_sec == 0 && rqt->tv_nsec == 0))
		return 0;
	timespec ts, ts2;
	getnanouptime(&ts);
	// ts becomes the absolute deadline in uptime; later rounds measure against it, so early
	// wakeups do not add up to a longer sleep.
	timespecadd(&ts, rqt);
	timeval tv;
	timespec2timeval(rqt, &tv);
	for (;;) {
		int error = tsleep(&nanowait, PWAIT | PCATCH, "nanslp", tvtohz(&tv));
		getnanouptime(&ts2);
		if (error != EWOULDBLOCK) {
			// ERESTART would have the call run again with the full interval; EINTR lets the caller
			// go on with the remainder instead.
			if (error == ERESTART)
				error = EINTR;
			if (rmt != nullptr) {
				timespec left = ts;
				timespecsub(&left, &ts2);
				if (left.tv_sec < 0)
					left = {0, 0};
				*rmt = left;
			}
			return error;
		}
		// The timer can fire before the deadline. With the deadline at 105.000 and the uptime at
		// 104.996, the loop sleeps again for the remaining 4 ms.
		if (!timespec_lt(&ts2, &ts))
			return 0;
		timespec t3 = ts;
		timespecsub(&t3, &ts2);
		timespec2timeval(&t3, &tv);
	}
}

int
gettimeofday(thread *, gettimeofday_args *uap)
{
	int error = 0;
	if (uap->tp != nullptr) {
		timeval atv;
		microtime(&atv);
		error = copyout(&atv, uap->tp, sizeof(atv));
	}
	if (error == 0 && uap->tzp != nullptr) {
		timezone rtz = {tz_minuteswest, tz_dsttime};
		error = copyout(&rtz, uap->tzp, sizeof(rtz));
	}
	return error;
}

int
settimeofday(thread *td, settimeofday_args *uap)
{
	// Both arguments are copied in before either is applied, so a fault on the zone leaves the
	// clock untouched.
	timeval atv;
	timezone atz;
	if (uap->tv != nullptr) {
		if (int error = copyin(uap->tv, &atv, sizeof(atv)))
			return error;
	}
	if (uap->tzp != nullptr) {
		if (int error = copyin(uap->tzp, &atz, sizeof(atz)))
			return error;
	}
	return kern_settimeofday(td, uap->tv != nullptr ? &atv : nullptr,
	    uap->tzp != nullptr ? &atz : nullptr);
}

int
clock_gettime(thread *td, clock_gettime_args *uap)
{
	timespec ats;
	if (int error = kern_clock_gettime(td, uap->clock_id, &ats))
		return error;
	return copyout(&ats, uap->tp, sizeof(ats));
}

int
clock_settime(thread *td, clock_settime_args *uap)
{
	timespec ats;
	if (int error = copyin(uap->tp, &ats, sizeof(ats)))
		return error;
	return kern_clock_settime(td, uap->clock_id, &ats);
}

int
clock_getres(thread *td, clock_getres_args *uap)
{
	// A null result pointer succeeds at once, before clock_id is examined.
	if (uap->tp == nullptr)
		return 0;
	timespec ts;
	if (int error = kern_clock_getres(td, uap->clock_id, &ts))
		return error;
	return copyout(&ts, uap->tp, sizeof(ts));
}

int
nanosleep(thread *td, nanosleep_args *uap)
{
	timespec rqt, rmt;
	if (int error = copyin(uap->rqtp, &rqt, sizeof(rqt)))
		return error;
	// A remainder the caller cannot take is refused before sleeping.
	if (uap->rmtp != nullptr && !useracc(uap->rmtp.raw(), sizeof(rmt), VM_PROT_WRITE))
		return EFAULT;
	int error = kern_nanosleep(td, &rqt, uap->rmtp != nullptr ? &rmt : nullptr);
	if (error != 0 && uap->rmtp != nullptr) {
		if (int error2 = copyout(&rmt, uap->rmtp, sizeof(rmt)))
			error = error2;
	}
	return error;
}

} // namespace kernel
