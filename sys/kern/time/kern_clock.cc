// The clock interrupts: hardclock advances ticks, winds the timecounters
// and runs the callouts; statclock charges the tick and counts down the
// soft watchdog; profclock samples profiled code.

#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/gmon.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "machine/frame.h"

namespace kernel {

int stathz, profhz, psratio;
int profprocs;
u_int cp_time[CPUSTATES];
volatile int wdog_countdown;
void (*rtl_cpu_usage_ptr)(trapframe *);

namespace {

bool
clkfrm_usermode(const trapframe *frame)
{
	return frame != nullptr && ((frame->tf_cs & 3) == 3 || (frame->tf_eflags & 0x20000));
}

int
sysctl_kern_clockrate(sysctl_oid *, void *, int, sysctl_req *req)
{
	clockinfo clkinfo = {hz, tick, 0, stathz ? stathz : hz, profhz};
	return SYSCTL_OUT(req, &clkinfo, sizeof(clkinfo));
}

int
sysctl_kern_cp_time(sysctl_oid *, void *, int, sysctl_req *req)
{
	return SYSCTL_OUT(req, cp_time, sizeof(cp_time));
}

} // namespace

SYSCTL_PROC(_kern, 12, clockrate, CTLTYPE_STRUCT | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_clockrate, "S,clockinfo", "Rate and period of various kernel clocks");
SYSCTL_PROC(_kern, OID_AUTO, cp_time, CTLTYPE_LONG | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_cp_time, "LU", "CPU time statistics");

void
initclocks(void *)
{
	cpu_initclocks();
	int i = stathz ? stathz : hz;
	if (profhz == 0)
		profhz = i;
	psratio = profhz / i;
}
SYSINIT(clocks, SI_SUB_CLOCKS, SI_ORDER_FIRST, initclocks, nullptr);

// The virtual timer counts user time only, the profiling timer all time;
// an expiry is acted on at the next return to user mode. A threaded
// process's thread library keeps its own timers.
void
hardclock_process(trapframe *frame)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	mtx_spin_guard g(&sched_lock);
	if (p == nullptr || (p->p_flag & P_SA) || p->p_stats == nullptr)
		return;
	itimerval *timers = p->p_stats->p_timer;
	if (clkfrm_usermode(frame) && timevalisset(&timers[ITIMER_VIRTUAL].it_value) &&
	    itimerdecr(&timers[ITIMER_VIRTUAL], tick) == 0) {
		p->p_sflag |= PS_ALRMPEND;
		td->td_flags |= TDF_ASTPENDING;
	}
	if (timevalisset(&timers[ITIMER_PROF].it_value) &&
	    itimerdecr(&timers[ITIMER_PROF], tick) == 0) {
		p->p_sflag |= PS_PROFPEND;
		td->td_flags |= TDF_ASTPENDING;
	}
}

// The console's break watcher while no interrupt-driven serial driver
// exists (set by the polled console).
void (*hardclock_console_poll)();

void
hardclock(trapframe *frame)
{
	hardclock_process(frame);
	if (hardclock_console_poll != nullptr)
		hardclock_console_poll();
	tc_ticktock();
	if (stathz == 0) {
		profclock(frame);
		statclock(frame);
	}
	callout_tick();
}

void
statclock(trapframe *frame)
{
	if (rtl_cpu_usage_ptr != nullptr)
		rtl_cpu_usage_ptr(frame);
	thread *td = curthread;
	proc *p = td->td_proc;
	mtx_spin_guard g(&sched_lock);
	if (p != nullptr && (p->p_flag & P_SA))
		thread_statclock(clkfrm_usermode(frame));
	if (clkfrm_usermode(frame)) {
		cp_time[p != nullptr && p->p_nice > 0 ? CP_NICE : CP_USER]++;
	} else if ((td->td_pflags & TDP_ITHREAD) || td->td_intr_nesting_level >= 2) {
		cp_time[CP_INTR]++;
	} else {
		cp_time[td == PCPU_GET(idlethread) ? CP_IDLE : CP_SYS]++;
	}
	if (wdog_countdown != 0) {
		wdog_countdown = wdog_countdown - 1;
		if (wdog_countdown == 0)
			panic("Loss of soft watchdog");
	}
	sched_clock(td);
}

// A user-mode tick goes to a profiled process's sample buffer (at its
// next AST); a kernel-mode tick to the kernel's histogram.
void
profclock(trapframe *frame)
{
	if (frame == nullptr)
		return;
	if (clkfrm_usermode(frame)) {
		thread *td = curthread;
		proc *p = td->td_proc;
		if (p != nullptr && (p->p_flag & P_PROFIL) && !(p->p_rflag & PR_NOPROF))
			addupc_intr(td, uint32_t(frame->tf_eip), 1);
	} else {
		kprof_tick(uint32_t(frame->tf_eip));
	}
}

int
tvtohz(const timeval *tv)
{
	long sec = tv->tv_sec;
	long usec = tv->tv_usec;
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	unsigned long ticks_;
	if (sec < 0)
		return 1;
	if (sec <= 2147) {
		ticks_ = (static_cast<unsigned long>(sec) * 1000000 + static_cast<unsigned long>(usec) +
		    static_cast<unsigned long>(tick) - 1) / static_cast<unsigned long>(tick) + 1;
	} else if (sec <= 2147483647L / hz) {
		ticks_ = static_cast<unsigned long>(sec) * static_cast<unsigned long>(hz) +
		    (static_cast<unsigned long>(usec) + static_cast<unsigned long>(tick) - 1) /
		    static_cast<unsigned long>(tick) + 1;
	} else
		ticks_ = 2147483647;
	if (ticks_ > 2147483647)
		ticks_ = 2147483647;
	return int(ticks_);
}

// Called with the process locked.
void
startprofclock(proc *p)
{
	if (p->p_flag & (P_STOPPROF | P_PROFIL))
		return;
	mtx_spin_guard g(&sched_lock);
	p->p_flag |= P_PROFIL;
	if (++profprocs == 1)
		cpu_startprofclock();
}

// Called with the process locked; waits for the threads still adding a
// tick to the sample buffer.
void
stopprofclock(proc *p)
{
	if ((p->p_flag & P_PROFIL) && p->p_profthreads != 0) {
		p->p_flag |= P_STOPPROF;
		while (p->p_profthreads != 0)
			(void)msleep(&p->p_profthreads, &p->p_mtx, 104, "stopprof", 0);
		p->p_flag &= ~P_STOPPROF;
	}
	if ((p->p_flag & P_PROFIL) == 0)
		return;
	mtx_spin_guard g(&sched_lock);
	p->p_flag &= ~P_PROFIL;
	if (--profprocs == 0)
		cpu_stopprofclock();
}

} // namespace kernel
