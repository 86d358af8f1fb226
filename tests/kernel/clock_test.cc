// Self-test of the clocks on the real image: the tick rate against the
// RTC, DELAY against the RTC, the time of day read from and written to the
// RTC, and callouts that fire, re-arm, stop and drain.

#include "selftest.h"
#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr int RTC_SEC = 0x00, RTC_MIN = 0x02, RTC_HRS = 0x04, RTC_DAY = 0x07,
	RTC_MONTH = 0x08, RTC_YEAR = 0x09, RTC_STATUSA = 0x0a;

int
rtc_second()
{
	while (rtcin(RTC_STATUSA) & 0x80)
		;
	return rtcin(RTC_SEC);
}

// Sleeps in ticks until the RTC's seconds change.
void
wait_rtc_boundary()
{
	int s = rtc_second();
	while (rtc_second() == s)
		(void)tsleep(&s, PWAIT, "strtc", 1);
}

void
print_tod(const char *what, int64_t secs)
{
	rtc_time t;
	seconds_to_rtc(secs, &t);
	printf("selftest: clock %s %04d-%02d-%02d %02d:%02d\n", what, t.year, t.mon, t.day,
	    t.hour, t.min);
}

int fired, rearms;
int fired_tick;
callout c_fire, c_rearm, c_stop, c_drain;
volatile int drain_finished;

void
on_fire(void *)
{
	fired++;
	fired_tick = ticks;
	wakeup(&fired);
}

void
on_rearm(void *)
{
	if (++rearms < 3)
		(void)callout_reset(&c_rearm, 5, on_rearm, nullptr);
	wakeup(&rearms);
}

void
on_stop(void *)
{
	fired += 100;
}

mtx drain_mtx;
constexpr int DRAINER_PRI = PI_SOFT + 4;	// above the "clock" thread
volatile int drain_go, draining, drain_returned, drain_result = -1, finished_at_return;
volatile int drain_waited = -1, drain_done;

void
on_drain(void *)
{
	drain_finished = 1;
}

// More urgent than the clock's software interrupt: runs as soon as it is
// woken, and drains while softclock has the callout out.
void
drainer(void *)
{
	while (!drain_go)
		(void)tsleep(const_cast<int *>(&drain_go), DRAINER_PRI, "stdgo", 0);
	draining = 1;
	drain_result = callout_drain(&c_drain);
	finished_at_return = drain_finished;
	drain_returned = 1;
	drain_done = 1;
	wakeup(const_cast<int *>(&drain_done));
	kthread_exit(0);
}

// Holds the callout's mutex so that softclock, having taken the callout
// off the wheel, waits for it. Stays runnable (never sleeps) while
// holding it; nothing here depends on a time-out, since softclock is
// what runs time-outs.
void
holder(void *)
{
	mtx_lock(&drain_mtx);
	(void)callout_reset(&c_drain, 1, on_drain, nullptr);
	while (!(drain_mtx.mtx_lock & MTX_CONTESTED))
		selftest_yield();
	drain_go = 1;
	wakeup(const_cast<int *>(&drain_go));
	while (!draining)
		selftest_yield();
	drain_waited = !drain_returned && !drain_finished;
	mtx_unlock(&drain_mtx);
	kthread_exit(0);
}

void
start_thread(void (*fn)(void *), const char *name, int pri)
{
	proc *p;
	if (kthread_create(fn, nullptr, &p, RFSTOPPED, 0, "%s", name))
		panic("selftest: kthread_create");
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(td, u_char(pri));
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
}

void
clock_selftest(void *)
{
	if (!selftest_enabled("clock"))
		return;

	// hz against the RTC over three seconds.
	wait_rtc_boundary();
	int t0 = ticks;
	for (int i = 0; i < 3; i++)
		wait_rtc_boundary();
	int n = ticks - t0;
	printf("selftest: clock ticks in 3 RTC seconds %d\n", n);
	int want = 3 * hz;
	bool rate_ok = n >= want - want / 100 && n <= want + want / 100;
	printf("selftest: clock rate %s\n", rate_ok ? "ok" : "off");

	// DELAY(2.5 s) spans two or three RTC second boundaries.
	wait_rtc_boundary();
	int s0 = rtc_second();
	DELAY(2500000);
	int s1 = rtc_second();
	int elapsed = (bcd2bin(u_int(s1)) - bcd2bin(u_int(s0)) + 60) % 60;
	printf("selftest: clock delay 2.5s spans %s\n",
	    elapsed == 2 || elapsed == 3 ? "2-3 seconds" : "a wrong time");

	// The time of day came from the RTC at start-up.
	print_tod("tod", time_second);
	// Written back: the RTC holds the new time.
	kernel::timespec ts = {1907222950, 0};	// 2030-06-09 08:09:10
	tc_setclock(&ts);
	resettodr();
	printf("selftest: clock rtc %02x-%02x-%02x %02x:%02x\n", rtcin(RTC_YEAR),
	    rtcin(RTC_MONTH), rtcin(RTC_DAY), rtcin(RTC_HRS), rtcin(RTC_MIN));
	inittodr(0);
	print_tod("reread", time_second);

	// Callouts.
	callout_init(&c_fire, CALLOUT_MPSAFE);
	int start = ticks;
	(void)callout_reset(&c_fire, 10, on_fire, nullptr);
	while (fired == 0)
		(void)tsleep(&fired, PWAIT, "stfire", 0);
	printf("selftest: clock callout fired %d after %s\n", fired,
	    fired_tick - start >= 10 && fired_tick - start <= 12 ? "10 ticks" : "a wrong time");

	callout_init(&c_rearm, CALLOUT_MPSAFE);
	(void)callout_reset(&c_rearm, 5, on_rearm, nullptr);
	while (rearms < 3)
		(void)tsleep(&rearms, PWAIT, "strearm", 0);
	(void)tsleep(&rearms, PWAIT, "strearm", 20);
	printf("selftest: clock callout rearmed %d pending %d\n", rearms,
	    int(callout_pending(&c_rearm)));

	callout_init(&c_stop, 0);
	(void)callout_reset(&c_stop, 5, on_stop, nullptr);
	int stopped = callout_stop(&c_stop);
	(void)tsleep(&c_stop, PWAIT, "ststop", 20);
	printf("selftest: clock callout stop %d ran %d\n", stopped, fired >= 100);

	// softclock has the callout out and waits for its mutex: a drain
	// must wait until the call is over.
	mtx_init(&drain_mtx, "stdrain", nullptr, MTX_DEF);
	callout_init_mtx(&c_drain, &drain_mtx, 0);
	start_thread(drainer, "stdrainer", DRAINER_PRI);
	start_thread(holder, "stholder", PWAIT);
	while (!drain_done)
		(void)tsleep(const_cast<int *>(&drain_done), PWAIT, "stdrain", 0);
	printf("selftest: clock callout drain %d waited %d finished first %d\n", drain_result,
	    int(drain_waited), int(finished_at_return));
	printf("selftest: clock softclock thread %s\n",
	    softclock_ih != nullptr ? "started" : "missing");
}
SYSINIT(clock_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, clock_selftest, nullptr);

// The soft watchdog fires when nothing restarts it.
void
softdog_selftest(void *)
{
	if (!selftest_enabled("softdog"))
		return;
	// Read the countdown before a clock tick can take one off it.
	register_t ef = intr_disable();
	dogreset(1);
	int countdown = int(wdog_countdown);
	intr_restore(ef);
	printf("selftest: softdog countdown %d stathz %d\n", countdown, stathz);
	int pats = 0;
	for (int i = 0; i < 8; i++) {
		(void)tsleep(&pats, PWAIT, "stpat", hz / 4);
		dogreset(-1);
		pats++;
	}
	printf("selftest: softdog patted %d\n", pats);
	for (;;)
		(void)tsleep(&pats, PWAIT, "stwait", hz);
}
SYSINIT(softdog_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, softdog_selftest, nullptr);

} // namespace

} // namespace kernel
