// The PC clock hardware: 8254 counter 0 as the tick source and a
// timecounter, counter 2 for the speaker, the RTC's time of day, and the
// TSC as a second timecounter.
//
// clock_lock guards every access to the 8254 (0x40-0x43) and the RTC
// (0x70-0x71), except the counter 2 mode writes and the speaker gate,
// which the timer2 state guards.

#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/power.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/timetc.h"
#include "machine/clock.h"
#include "machine/cpufeature.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/intr_machdep.h"
#include "machine/md_var.h"

namespace kernel {

u_int timer_freq = 1193182;
u_int timer0_real_max_count;
u_int timer0_max_count;
mtx clock_lock;
u_char rtc_statusa = 0x29;
u_char rtc_statusb = 0x02;
int using_lapic_timer;
int statclock_disable;
int disable_rtc_set;
int wall_cmos_clock;
int adjkerntz;
int tsc_present;
int beeping;
void (*do_delay_ptr)(int) = DO_DELAY;

SYSCTL_INT(_machdep, OID_AUTO, disable_rtc_set, CTLFLAG_RW, &disable_rtc_set, 0, "");
SYSCTL_INT(_machdep, OID_AUTO, wall_cmos_clock, CTLFLAG_RW, &wall_cmos_clock, 0, "");

namespace {

constexpr u_int TIMER_CNTR0 = 0x40, TIMER_CNTR2 = 0x42, TIMER_MODE = 0x43;
constexpr u_int TIMER_SEL0_RATEGEN_16BIT = 0x34, TIMER_LATCH0 = 0x00;
constexpr u_int TIMER_SEL2 = 0x80, TIMER_SQWAVE_16BIT_2 = 0xb6;
// Mode bits for acquire_timer2, and the latch command's access field.
constexpr int TIMER_RATEGEN_16BIT = 0x34;
constexpr u_int TIMER_LATCH = 0x00;
constexpr u_int IO_PPI = 0x61;
constexpr u_int PPI_GATE2 = 0x01, PPI_SPKR = 0x02;
constexpr u_int IO_RTC = 0x70;
constexpr u_int DELAY_PORT = 0x84;
enum : int { RTC_SEC = 0x00, RTC_MIN = 0x02, RTC_HRS = 0x04, RTC_WDAY = 0x06, RTC_DAY = 0x07,
	RTC_MONTH = 0x08, RTC_YEAR = 0x09, RTC_STATUSA = 0x0a, RTC_STATUSB = 0x0b,
	RTC_INTR = 0x0c, RTC_STATUSD = 0x0d };
constexpr u_int RTCSA_TUP = 0x80, RTCSB_HALT = 0x80, RTCSB_24HR = 0x02, RTCSD_PWR = 0x80;
constexpr u_int RTCSA_NOPROF = 0x29, RTCSA_PROF = 0x26;
enum : int { RELEASED = 0, ACQUIRED = 2 };

int timer2_state = RELEASED;
int pscnt = 1, psdiv = 1;
u_int i8254_lastcount, i8254_offset;
int i8254_ticked;
intsrc *i8254_intsrc;
int (*i8254_pending)(intsrc *);

u_int i8254_get_timecount(struct timecounter *tc);
u_int i8254_simple_get_timecount(struct timecounter *tc);
u_int tsc_get_timecount(struct timecounter *tc);

struct timecounter i8254_timecounter = {
	i8254_get_timecount, nullptr, 0xffffffffu, 0, "i8254", 0, nullptr, nullptr, {},
};
struct timecounter tsc_timecounter = {
	tsc_get_timecount, nullptr, 0xffffffffu, 0, "TSC", 800, nullptr, nullptr, {},
};

// Counter 0's current value; clock_lock held.
u_int
getit()
{
	outb(TIMER_MODE, TIMER_LATCH0);
	u_int low = inb(TIMER_CNTR0);
	u_int high = inb(TIMER_CNTR0);
	return (high << 8) | low;
}

void
set_timer_freq(u_int freq, int intr_freq)
{
	i8254_timecounter.tc_frequency = freq;
	mtx_spin_guard g(&clock_lock);
	timer_freq = freq;
	u_int new_count = using_lapic_timer ? 0x10000 :
	    (timer_freq + u_int(intr_freq) / 2) / u_int(intr_freq);
	if (new_count == timer0_real_max_count)
		return;
	timer0_real_max_count = new_count;
	timer0_max_count = new_count == 0x10000 ? 0xffff : new_count;
	outb(TIMER_MODE, TIMER_SEL0_RATEGEN_16BIT);
	outb(TIMER_CNTR0, timer0_real_max_count & 0xff);
	outb(TIMER_CNTR0, (timer0_real_max_count >> 8) & 0xff);
}

// Status A's update-in-progress bit guards the time registers.
u_int
rtc_seconds_stable()
{
	return u_int(rtcin(RTC_SEC));
}

u_int
calibrate_clocks()
{
	if (bootverbose)
		printf("Calibrating clock(s) ... ");
	u_int tot_count = 0;
	int timeout = 100000000;
	auto fail = [&]() {
		printf("failed, using default i8254 clock of %u Hz\n", timer_freq);
		return timer_freq;
	};
	if (!(rtcin(RTC_STATUSD) & RTCSD_PWR))
		return fail();
	u_int sec;
	// A seconds value read while no update runs, then the next boundary.
	for (;;) {
		if (!(rtcin(RTC_STATUSA) & RTCSA_TUP)) {
			sec = rtc_seconds_stable();
			break;
		}
		if (--timeout == 0)
			return fail();
	}
	for (;;) {
		if (!(rtcin(RTC_STATUSA) & RTCSA_TUP)) {
			u_int s = rtc_seconds_stable();
			if (s != sec) {
				sec = s;
				break;
			}
		}
		if (--timeout == 0)
			return fail();
	}
	u_int prev_count;
	{
		mtx_spin_guard g(&clock_lock);
		prev_count = getit();
	}
	if (prev_count == 0 || prev_count > timer0_max_count)
		return fail();
	for (;;) {
		if (!(rtcin(RTC_STATUSA) & RTCSA_TUP) && rtc_seconds_stable() != sec)
			break;
		if (--timeout == 0)
			return fail();
		u_int count;
		{
			mtx_spin_guard g(&clock_lock);
			count = getit();
		}
		if (count == 0 || count > timer0_max_count)
			return fail();
		if (count > prev_count)
			tot_count += prev_count - (count - timer0_max_count);
		else
			tot_count += prev_count - count;
		prev_count = count;
	}
	if (bootverbose)
		printf("i8254 clock: %u Hz\n", tot_count);
	return tot_count;
}

void
clkintr(void *arg)
{
	auto *frame = static_cast<trapframe *>(arg);
	if (timecounter->tc_get_timecount == i8254_get_timecount) {
		mtx_spin_guard g(&clock_lock);
		if (i8254_ticked)
			i8254_ticked = 0;
		else {
			i8254_offset += timer0_max_count;
			i8254_lastcount = 0;
		}
		clkintr_pending = 0;
	}
	if (!using_lapic_timer)
		hardclock(frame);
}

u_int
i8254_get_timecount(struct timecounter *)
{
	register_t ef = read_eflags();
	mtx_spin_guard g(&clock_lock);
	u_int count = timer0_max_count - getit();
	if (count < i8254_lastcount ||
	    (!i8254_ticked &&
	     (clkintr_pending ||
	      ((count < 20 || (!(ef & PSL_I) && count < timer0_max_count / 2u)) &&
	       i8254_pending != nullptr && i8254_pending(i8254_intsrc))))) {
		i8254_ticked = 1;
		i8254_offset += timer0_max_count;
	}
	i8254_lastcount = count;
	return count + i8254_offset;
}

u_int
i8254_simple_get_timecount(struct timecounter *)
{
	mtx_spin_guard g(&clock_lock);
	return timer0_max_count - getit();
}

u_int
tsc_get_timecount(struct timecounter *)
{
	return u_int(rdtsc());
}

void
sysbeepstop(void *)
{
	outb(IO_PPI, inb(IO_PPI) & ~3u);
	(void)release_timer2();
	beeping = 0;
}

int
sysctl_machdep_i8254_freq(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	u_int freq = timer_freq;
	int error = sysctl_handle_int(oidp, &freq, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (freq == 0)
		return EINVAL;
	set_timer_freq(freq, hz);
	return 0;
}

int
sysctl_machdep_tsc_freq(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (tsc_timecounter.tc_frequency == 0)
		return EOPNOTSUPP;
	u_int freq = u_int(tsc_freq);
	int error = sysctl_handle_int(oidp, &freq, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	tsc_freq = (tsc_freq & 0xffffffff00000000ull) | freq;
	tsc_timecounter.tc_frequency = tsc_freq;
	return 0;
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, i8254_freq, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_i8254_freq, "IU", "");
SYSCTL_PROC(_machdep, OID_AUTO, tsc_freq, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_tsc_freq, "IU", "");

int
rtcin(int reg)
{
	mtx_spin_guard g(&clock_lock);
	outb(IO_RTC, u_int(reg));
	inb(DELAY_PORT);
	u_int val = inb(IO_RTC + 1);
	inb(DELAY_PORT);
	return int(val);
}

void
writertc(int reg, u_char val)
{
	mtx_spin_guard g(&clock_lock);
	inb(DELAY_PORT);
	outb(IO_RTC, u_int(reg));
	inb(DELAY_PORT);
	outb(IO_RTC + 1, val);
	inb(DELAY_PORT);
}

void
DO_DELAY(int n)
{
	if (timer0_max_count == 0)
		set_timer_freq(timer_freq, hz);
	int prev_tick;
	if (kdb_active)
		prev_tick = 1;
	else {
		mtx_spin_guard g(&clock_lock);
		prev_tick = int(getit());
	}
	int ticks_left = delay_counts(n, timer_freq);
	while (ticks_left > 0) {
		int tick_now;
		if (kdb_active) {
			inb(DELAY_PORT);
			tick_now = prev_tick - 1;
			if (tick_now <= 0)
				tick_now = int(timer0_max_count);
		} else {
			mtx_spin_guard g(&clock_lock);
			tick_now = int(getit());
		}
		int delta = prev_tick - tick_now;
		prev_tick = tick_now;
		if (delta < 0) {
			delta += int(timer0_max_count);
			if (delta < 0)
				delta = 0;
		}
		ticks_left -= delta;
	}
}

void
DELAY(int usec)
{
	do_delay_ptr(usec);
}

int
acquire_timer2(int mode)
{
	if (timer2_state != RELEASED)
		return -1;
	timer2_state = ACQUIRED;
	outb(TIMER_MODE, TIMER_SEL2 | (u_int(mode) & 0x3f));
	return 0;
}

int
release_timer2()
{
	if (timer2_state != ACQUIRED)
		return -1;
	timer2_state = RELEASED;
	outb(TIMER_MODE, TIMER_SQWAVE_16BIT_2);
	return 0;
}

int
sysbeep(int pitch, int period)
{
	if (acquire_timer2(TIMER_SQWAVE_16BIT_2) && !beeping)
		return -1;
	{
		mtx_spin_guard g(&clock_lock);
		outb(TIMER_CNTR2, u_int(pitch) & 0xff);
		outb(TIMER_CNTR2, (u_int(pitch) >> 8) & 0xff);
	}
	if (!beeping) {
		outb(IO_PPI, inb(IO_PPI) | 3);
		beeping = period;
		(void)timeout(sysbeepstop, nullptr, period);
	}
	return 0;
}

// Whether the start-up measurements run their full length: always on a
// real board and in a verbose boot, not in a quiet boot under a hypervisor.
static bool
measure_clocks_fully()
{
	return bootverbose || !cpu_under_hypervisor();
}

void
startrtclock()
{
	mtx_init(&clock_lock, "clk", nullptr, MTX_SPIN | MTX_NOWITNESS);
	writertc(RTC_STATUSA, rtc_statusa);
	writertc(RTC_STATUSB, RTCSB_24HR);
	set_timer_freq(timer_freq, hz);
	// The measured rate is only reported. Under a hypervisor the 8254 and
	// the RTC both follow the host's one clock, so a quiet boot leaves out
	// the second or two it takes; a verbose boot measures as on the board.
	u_int freq = measure_clocks_fully() ? calibrate_clocks() : timer_freq;
	u_int diff = freq > timer_freq ? freq - timer_freq : timer_freq - freq;
	if (diff < timer_freq / 100) {
		if (bootverbose)
			printf("CLK_USE_I8254_CALIBRATION not specified - using default frequency\n");
	} else
		printf("%d Hz differs from default of %d Hz by more than 1%%\n", int(freq),
		    int(timer_freq));
	// Counter 0 again: calibration may have left it mid-period.
	timer0_real_max_count = 0;
	set_timer_freq(timer_freq, hz);
	tc_init(&i8254_timecounter);
	init_TSC();
}

// One sample of counter 2 between two TSC reads.
static tsc_sample
read_timer2(void *)
{
	tsc_sample s;
	mtx_spin_guard g(&clock_lock);
	s.before = rdtsc();
	outb(TIMER_MODE, TIMER_SEL2 | TIMER_LATCH);
	u_int low = inb(TIMER_CNTR2);
	u_int high = inb(TIMER_CNTR2);
	s.after = rdtsc();
	s.count = (high << 8) | low;
	return s;
}

// The TSC's cycles in one second. Counter 0 wraps every tick, so a poll
// held off longer than that (a virtual CPU on a busy host) would lose a
// wrap and stretch the second; counter 2, gated on with the speaker off,
// runs free over 65536 counts instead, and the samples are taken so that
// a stall anywhere cannot skew them (tsc_measure_rate). A counter 2 that
// does not count leaves the plain second of DELAY.
static uint64_t
tsc_cycles_per_second()
{
	uint64_t hz = 0;
	if (acquire_timer2(TIMER_RATEGEN_16BIT) == 0) {
		u_int ppi = inb(IO_PPI);
		outb(IO_PPI, ppi & ~(PPI_SPKR | PPI_GATE2));
		{
			mtx_spin_guard g(&clock_lock);
			outb(TIMER_CNTR2, 0);	// 65536
			outb(TIMER_CNTR2, 0);
		}
		outb(IO_PPI, (ppi & ~PPI_SPKR) | PPI_GATE2);
		hz = tsc_measure_rate(read_timer2, nullptr, timer_freq,
		    tsc_calibration_span(timer_freq, measure_clocks_fully()));
		outb(IO_PPI, ppi);
		(void)release_timer2();
	}
	if (hz == 0) {
		uint64_t start = rdtsc();
		DELAY(1000000);
		hz = rdtsc() - start;
	}
	return hz;
}

void
init_TSC()
{
	tsc_present = (cpu_feature & 0x10) != 0;
	if (!tsc_present)
		return;
	if (bootverbose)
		printf("Calibrating TSC clock ... ");
	tsc_freq = tsc_cycles_per_second();
	if (bootverbose)
		printf("TSC clock: %ju Hz\n", uintmax_t(tsc_freq));
}

void
init_TSC_tc()
{
	// Under APM the CPU clock may change behind the counter's back.
	if (power_pm_get_type() == POWER_PM_TYPE_APM) {
		tsc_timecounter.tc_quality = -1000;
		if (bootverbose)
			printf("TSC timecounter disabled: APM enabled.\n");
	}
	if (tsc_present && tsc_freq != 0 && !tsc_is_broken) {
		tsc_timecounter.tc_frequency = tsc_freq;
		tc_init(&tsc_timecounter);
	}
}

void
cpu_initclocks()
{
	statclock_disable = 1;
	using_lapic_timer = lapic_setup_clock();
	if (using_lapic_timer) {
		i8254_timecounter.tc_get_timecount = i8254_simple_get_timecount;
		i8254_timecounter.tc_counter_mask = 0xffff;
		set_timer_freq(timer_freq, hz);
	} else {
		int error = intr_add_handler("clk", 0, clkintr, nullptr,
		    INTR_TYPE_CLK | INTR_FAST, nullptr);
		if (error)
			panic("cpu_initclocks: clock interrupt: error %d", error);
		i8254_intsrc = intr_lookup_source(0);
		if (i8254_intsrc != nullptr)
			i8254_pending = i8254_intsrc->is_pic->pic_source_pending;
	}
	writertc(RTC_STATUSA, rtc_statusa);
	writertc(RTC_STATUSB, RTCSB_24HR);
	init_TSC_tc();
}

void
cpu_startprofclock()
{
	if (using_lapic_timer)
		return;
	rtc_statusa = RTCSA_PROF;
	writertc(RTC_STATUSA, rtc_statusa);
	psdiv = pscnt = psratio;
}

void
cpu_stopprofclock()
{
	if (using_lapic_timer)
		return;
	rtc_statusa = RTCSA_NOPROF;
	writertc(RTC_STATUSA, rtc_statusa);
	psdiv = pscnt = 1;
}

void
timer_restore()
{
	{
		mtx_spin_guard g(&clock_lock);
		outb(TIMER_MODE, TIMER_SEL0_RATEGEN_16BIT);
		outb(TIMER_CNTR0, timer0_real_max_count & 0xff);
		outb(TIMER_CNTR0, (timer0_real_max_count >> 8) & 0xff);
	}
	writertc(RTC_STATUSB, RTCSB_24HR);
	writertc(RTC_STATUSA, rtc_statusa);
	writertc(RTC_STATUSB, rtc_statusb);
	(void)rtcin(RTC_INTR);
}

void
inittodr(int32_t base)
{
	if (base) {
		timespec ts = {base, 0};
		tc_setclock(&ts);
	}
	auto invalid = []() {
		printf("Invalid time in real time clock.\n");
		printf("Check and reset the date immediately!\n");
	};
	if (!(rtcin(RTC_STATUSD) & RTCSD_PWR)) {
		invalid();
		return;
	}
	while (rtcin(RTC_STATUSA) & RTCSA_TUP)
		;
	rtc_time t;
	int yy = bcd2bin(u_int(rtcin(RTC_YEAR)));
	t.year = yy < 0 ? -1 : rtc_full_year(yy);
	t.mon = bcd2bin(u_int(rtcin(RTC_MONTH)));
	t.day = bcd2bin(u_int(rtcin(RTC_DAY)));
	t.hour = bcd2bin(u_int(rtcin(RTC_HRS)));
	t.min = bcd2bin(u_int(rtcin(RTC_MIN)));
	t.sec = bcd2bin(u_int(rtcin(RTC_SEC)));
	t.wday = 0;
	int64_t sec = rtc_to_seconds(t);
	if (sec < 0) {
		invalid();
		return;
	}
	sec += int64_t(tz_minuteswest) * 60;
	if (wall_cmos_clock)
		sec += adjkerntz;
	int64_t diff = int64_t(time_second) - sec;
	if (diff >= 2 || diff <= -2) {
		timespec ts = {int32_t(sec), 0};
		tc_setclock(&ts);
	}
}

void
resettodr()
{
	if (disable_rtc_set)
		return;
	int64_t tm = time_second;
	tm -= int64_t(tz_minuteswest) * 60;
	if (wall_cmos_clock)
		tm -= adjkerntz;
	if (tm < 0)
		tm = 0;
	rtc_time t;
	seconds_to_rtc(tm, &t);
	writertc(RTC_STATUSB, RTCSB_HALT | RTCSB_24HR);
	writertc(RTC_SEC, bin2bcd(u_int(t.sec)));
	writertc(RTC_MIN, bin2bcd(u_int(t.min)));
	writertc(RTC_HRS, bin2bcd(u_int(t.hour)));
	writertc(RTC_WDAY, u_char(t.wday));
	writertc(RTC_YEAR, bin2bcd(u_int(t.year % 100)));
	writertc(RTC_MONTH, bin2bcd(u_int(t.mon)));
	writertc(RTC_DAY, bin2bcd(u_int(t.day)));
	writertc(RTC_STATUSB, rtc_statusb);
	(void)rtcin(RTC_INTR);
}

// Until the root file system's mount reads it, the time of day comes from
// the RTC once the clocks run.
static void
clock_todr(void *)
{
	inittodr(0);
}
SYSINIT(clock_todr, SI_SUB_CLOCKS, SI_ORDER_ANY, clock_todr, nullptr);

// The RTC statistics clock's handler. It is never installed: the
// statistics clock stays switched off (statclock_disable), and with the
// local APIC timer running the APIC divides its rate into the clocks.
void
rtcintr(void *arg)
{
	constexpr u_int RTCIR_PERIOD = 0x40;
	auto *frame = static_cast<trapframe *>(arg);
	while (rtcin(RTC_INTR) & RTCIR_PERIOD) {
		if (profprocs != 0) {
			if (--pscnt == 0)
				pscnt = psdiv;
			profclock(frame);
		}
		if (pscnt == psdiv)
			statclock(frame);
	}
}
} // namespace kernel
