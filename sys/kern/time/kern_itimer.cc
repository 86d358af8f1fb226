// Interval timers and the timeval helpers: the real timer runs on a
// callout in absolute uptime; the virtual and profiling timers are
// counted down by the clock tick (itimerdecr). Also the rate limiters.

#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/time.h"
#include "sys/time_calls.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

void
timevalfix(timeval *t)
{
	if (t->tv_usec < 0) {
		t->tv_sec--;
		t->tv_usec += 1000000;
	}
	if (t->tv_usec >= 1000000) {
		t->tv_sec++;
		t->tv_usec -= 1000000;
	}
}

// An absolute expiry back to the time that remains (zero once passed).
void
real_remaining(itimerval *aitv)
{
	if (!timevalisset(&aitv->it_value))
		return;
	timeval ctv;
	getmicrouptime(&ctv);
	if (timeval_lt(&aitv->it_value, &ctv) ||
	    (aitv->it_value.tv_sec == ctv.tv_sec && aitv->it_value.tv_usec == ctv.tv_usec))
		aitv->it_value = {0, 0};
	else
		timevalsub(&aitv->it_value, &ctv);
}

} // namespace

void
timevaladd(timeval *t1, const timeval *t2)
{
	t1->tv_sec += t2->tv_sec;
	t1->tv_usec += t2->tv_usec;
	timevalfix(t1);
}

void
timevalsub(timeval *t1, const timeval *t2)
{
	t1->tv_sec -= t2->tv_sec;
	t1->tv_usec -= t2->tv_usec;
	timevalfix(t1);
}

int
itimerfix(timeval *tv)
{
	if (u_int(tv->tv_sec) > 100000000u || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
		return EINVAL;
	if (tv->tv_sec == 0 && tv->tv_usec != 0 && tv->tv_usec < tick)
		tv->tv_usec = tick;
	return 0;
}

int
itimerdecr(itimerval *itp, int usec)
{
	timeval &value = itp->it_value;
	if (value.tv_usec < usec) {
		if (value.tv_sec == 0) {
			// Ran out inside this decrement: the excess is carried
			// into the next interval.
			usec -= value.tv_usec;
			goto expire;
		}
		value.tv_usec += 1000000;
		value.tv_sec--;
	}
	value.tv_usec -= usec;
	usec = 0;
	if (timevalisset(&value))
		return 1;
expire:
	if (timevalisset(&itp->it_interval)) {
		value = itp->it_interval;
		value.tv_usec -= usec;
		if (value.tv_usec < 0) {
			value.tv_usec += 1000000;
			value.tv_sec--;
		}
	} else
		value.tv_usec = 0;	// seconds are 0 already
	return 0;
}

int
ratecheck(timeval *lasttime, const timeval *mininterval)
{
	timeval tv;
	getmicrouptime(&tv);
	timeval delta = tv;
	timevalsub(&delta, lasttime);
	// The first call, or the interval has passed.
	if (!timeval_lt(&delta, mininterval) || (lasttime->tv_sec == 0 && lasttime->tv_usec == 0)) {
		*lasttime = tv;
		return 1;
	}
	return 0;
}

// The window's start tick is kept in tv_sec and tv_usec marks it open, so
// that a window opened while ticks reads 0 is still one window. The first
// event of a window is its first of maxpps.
int
ppsratecheck(timeval *lasttime, int *curpps, int maxpps)
{
	int now = ticks;
	bool open = lasttime->tv_sec != 0 || lasttime->tv_usec != 0;
	if (!open || u_int(now) - u_int(lasttime->tv_sec) >= u_int(hz)) {
		lasttime->tv_sec = now;
		lasttime->tv_usec = 1;
		*curpps = 1;
		return maxpps != 0;
	}
	(*curpps)++;
	return maxpps < 0 || *curpps <= maxpps;
}

int
kern_getitimer(thread *td, u_int which, itimerval *aitv)
{
	if (which > ITIMER_PROF)
		return EINVAL;
	proc *p = td->td_proc;
	if (which == ITIMER_REAL) {
		mtx_lock(&p->p_mtx);
		*aitv = p->p_realtimer;
		mtx_unlock(&p->p_mtx);
		real_remaining(aitv);
	} else {
		mtx_lock_spin(&sched_lock);
		*aitv = p->p_stats->p_timer[which];
		mtx_unlock_spin(&sched_lock);
	}
	return 0;
}

int
kern_setitimer(thread *td, u_int which, itimerval *aitv, itimerval *oitv)
{
	if (aitv == nullptr)
		return kern_getitimer(td, which, oitv);
	if (which > ITIMER_PROF)
		return EINVAL;
	if (itimerfix(&aitv->it_value) != 0)
		return EINVAL;
	if (!timevalisset(&aitv->it_value))
		aitv->it_interval = {0, 0};
	else if (itimerfix(&aitv->it_interval) != 0)
		return EINVAL;
	proc *p = td->td_proc;
	if (which == ITIMER_REAL) {
		mtx_lock(&p->p_mtx);
		if (timevalisset(&p->p_realtimer.it_value))
			callout_stop(&p->p_itcallout);
		timeval ctv;
		getmicrouptime(&ctv);
		if (timevalisset(&aitv->it_value)) {
			callout_reset(&p->p_itcallout, tvtohz(&aitv->it_value), realitexpire, p);
			timevaladd(&aitv->it_value, &ctv);
		}
		*oitv = p->p_realtimer;
		p->p_realtimer = *aitv;
		mtx_unlock(&p->p_mtx);
		real_remaining(oitv);
	} else {
		mtx_lock_spin(&sched_lock);
		*oitv = p->p_stats->p_timer[which];
		p->p_stats->p_timer[which] = *aitv;
		mtx_unlock_spin(&sched_lock);
	}
	return 0;
}

void
realitexpire(void *arg)
{
	auto *p = static_cast<proc *>(arg);
	mtx_lock(&p->p_mtx);
	psignal(p, SIGNO_ALRM);
	if (!timevalisset(&p->p_realtimer.it_interval)) {
		p->p_realtimer.it_value = {0, 0};
		if (p->p_flag & P_WEXIT)
			wakeup(&p->p_itcallout);
		mtx_unlock(&p->p_mtx);
		return;
	}
	timeval ctv;
	for (;;) {
		timevaladd(&p->p_realtimer.it_value, &p->p_realtimer.it_interval);
		getmicrouptime(&ctv);
		if (timeval_lt(&ctv, &p->p_realtimer.it_value)) {
			timeval ntv = p->p_realtimer.it_value;
			timevalsub(&ntv, &ctv);
			callout_reset(&p->p_itcallout, tvtohz(&ntv) - 1, realitexpire, p);
			break;
		}
	}
	mtx_unlock(&p->p_mtx);
}

int
getitimer(thread *td, getitimer_args *uap)
{
	itimerval aitv;
	if (int error = kern_getitimer(td, uap->which, &aitv))
		return error;
	return copyout(&aitv, uap->itv, sizeof(aitv));
}

int
setitimer(thread *td, setitimer_args *uap)
{
	if (uap->itv == nullptr) {
		getitimer_args ga = {uap->which, uap->oitv};
		return getitimer(td, &ga);
	}
	itimerval aitv, oitv;
	if (int error = copyin(uap->itv, &aitv, sizeof(aitv)))
		return error;
	if (int error = kern_setitimer(td, uap->which, &aitv, &oitv))
		return error;
	if (uap->oitv == nullptr)
		return 0;
	return copyout(&oitv, uap->oitv, sizeof(oitv));
}

} // namespace kernel
