// Process run time reported as user and system time.

#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Splits a process's run time into user, system and interrupt microseconds in the ratio of the
// clock ticks counted for each, and reports the first two. For p_rux it works on a copy taken
// under sched_lock, topped up with the time of threads now running; p_crux is passed in directly.
// The shares reported are kept, since the next call uses them as a floor.
void
calcru(proc *p, timeval *up, timeval *sp)
{
	mtx_lock_spin(&sched_lock);
	rusage_ext rux = p->p_rux;
	// A thread on a processor has run since its last switch too.
	bool have_now = false;
	struct bintime now;
	for (thread *td = p->p_threads.first(); td; td = p->p_threads.next(td)) {
		if (!TD_IS_RUNNING(td))
			continue;
		if (!have_now) {
			binuptime(&now);
			have_now = true;
		}
		struct bintime delta = now;
		bintime_sub(&delta, PCPU_PTR(switchtime));
		bintime_add(&rux.rux_runtime, &delta);
	}
	// Only the shares go back to p_rux. The added run time stays in the copy, so a second call
	// does not count it twice.
	calcru1(p, &rux, up, sp);
	p->p_rux.rux_uu = rux.rux_uu;
	p->p_rux.rux_su = rux.rux_su;
	p->p_rux.rux_iu = rux.rux_iu;
	mtx_unlock_spin(&sched_lock);
}

void
calccru(proc *p, timeval *up, timeval *sp)
{
	calcru1(p, &p->p_crux, up, sp);
}

static void
usec_to_timeval(uint64_t us, timeval *tv)
{
	tv->tv_sec = int32_t(us / 1000000);
	tv->tv_usec = int32_t(us % 1000000);
}

void
calcru1(proc *p, rusage_ext *ruxp, timeval *up, timeval *sp)
{
	uint64_t ut = ruxp->rux_uticks, st = ruxp->rux_sticks, it = ruxp->rux_iticks;
	uint64_t tt = ut + st + it;
	if (tt == 0) {
		st = 1;
		tt = 1;
	}
	uint64_t tu = uint64_t(ruxp->rux_runtime.sec) * 1000000 +
	    ((1000000 * (ruxp->rux_runtime.frac >> 32)) >> 32);
	uint64_t ptu = ruxp->rux_uu + ruxp->rux_su + ruxp->rux_iu;
	if (tu < ptu) {
		printf("calcru: runtime went backwards from %ju usec to %ju usec for pid %d (%s)\n",
		    uintmax_t(ptu), uintmax_t(tu), p->p_pid, p->p_comm);
		tu = ptu;
	}
	if (int64_t(tu) < 0) {
		printf("calcru: negative runtime of %jd usec for pid %d (%s)\n", intmax_t(tu),
		    p->p_pid, p->p_comm);
		tu = ptu;
	}
	// Scaling quotient and remainder apart keeps tu * ut from overflowing. With tu 10 and ticks 3,
	// 3, 1: q 1, r 3, uu 4, su 4, and iu takes the remaining 2.
	uint64_t q = tu / tt, r = tu % tt;
	uint64_t uu = q * ut + (r * ut) / tt;
	uint64_t su = q * st + (r * st) / tt;
	uint64_t iu = tu - uu - su;

	// What was reported once is never taken back.
	if (uu < ruxp->rux_uu || su < ruxp->rux_su || iu < ruxp->rux_iu) {
		// If 60 and 40 were reported and tu is now 110 with equal user and system ticks, 55 and 55
		// become 60 and 50.
		if (uu < ruxp->rux_uu)
			uu = ruxp->rux_uu;
		else if (uu + ruxp->rux_su + ruxp->rux_iu > tu)
			uu = tu - ruxp->rux_su - ruxp->rux_iu;
		// Without system ticks st + it may be zero, so the division below must not run.
		if (st == 0) {
			su = ruxp->rux_su;
		} else {
			su = ((tu - uu) * st) / (st + it);
			if (su < ruxp->rux_su)
				su = ruxp->rux_su;
			else if (uu + su + ruxp->rux_iu > tu)
				su = tu - uu - ruxp->rux_iu;
		}
		iu = tu - uu - su;
	}
	ruxp->rux_uu = uu;
	ruxp->rux_su = su;
	ruxp->rux_iu = iu;
	usec_to_timeval(uu, up);
	usec_to_timeval(su, sp);
}

} // namespace kernel
