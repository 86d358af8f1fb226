// Process run time reported as user and system time.

#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Splits a process's measured run time into user, system and interrupt shares in proportion to its
// clock ticks. calcru adds the unfinished run of running threads to a local copy under sched_lock
// and lets calcru1 do the split. Only the reported shares are written back, because adding the
// unfinished run to p_rux would count it again on the next call. calccru applies the same split to
// p_crux, and ruadd sums two such records.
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
	// With no ticks at all the whole run time counts as system time: 700 usec gives uu 0 and su
	// 700.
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
	// Dividing first avoids the large product tu * ut. For 10 usec and ticks 2, 1, 0, q is 3 and r
	// is 1, so uu is 6, su is 3 and the odd 1 lands in iu; the three still sum to tu.
	uint64_t q = tu / tt, r = tu % tt;
	uint64_t uu = q * ut + (r * ut) / tt;
	uint64_t su = q * st + (r * st) / tt;
	uint64_t iu = tu - uu - su;

	// What was reported once is never taken back.
	if (uu < ruxp->rux_uu || su < ruxp->rux_su || iu < ruxp->rux_iu) {
		// Say 60, 30 and 0 were reported before and tu is now 100 with equal user and system
		// ticks. The even split gives uu 50, which is raised to 60, and su takes the remaining 40.
		if (uu < ruxp->rux_uu)
			uu = ruxp->rux_uu;
		else if (uu + ruxp->rux_su + ruxp->rux_iu > tu)
			uu = tu - ruxp->rux_su - ruxp->rux_iu;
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

namespace kernel {

void
ruadd(rusage *ru, rusage_ext *rux, const rusage *ru2, const rusage_ext *rux2)
{
	bintime_add(&rux->rux_runtime, &rux2->rux_runtime);
	rux->rux_uticks += rux2->rux_uticks;
	rux->rux_sticks += rux2->rux_sticks;
	rux->rux_iticks += rux2->rux_iticks;
	rux->rux_uu += rux2->rux_uu;
	rux->rux_su += rux2->rux_su;
	rux->rux_iu += rux2->rux_iu;
	if (ru->ru_maxrss < ru2->ru_maxrss)
		ru->ru_maxrss = ru2->ru_maxrss;
	// The 13 counters after the largest resident set, one by one.
	int32_t *ip = &ru->ru_ixrss;
	const int32_t *ip2 = &ru2->ru_ixrss;
	// Needs 13 adjacent int32_t fields from ru_ixrss on; a change to that part of the struct must
	// be matched here.
	for (int i = 0; i < 13; i++)
		ip[i] += ip2[i];
}

} // namespace kernel
