#pragma once
// The machine-independent clocks: hardclock at hz, statclock and
// profclock (run by hardclock itself when no separate statistics clock
// exists), and the soft watchdog they count down.

#include "sys/types.h"

namespace kernel {

struct trapframe;
struct proc;

extern int stathz, profhz, psratio;
extern int profprocs;
enum : int { CP_USER = 0, CP_NICE = 1, CP_SYS = 2, CP_INTR = 3, CP_IDLE = 4, CPUSTATES = 5 };
extern u_int cp_time[CPUSTATES];

// Remaining statistics ticks of the soft watchdog; 0 means off.
extern volatile int wdog_countdown;
// The board's watchdog restart: 0 stops, -1 and -2 re-arm with the period
// last set, other values set and arm a period (seconds).
extern void (*dogreset)(int period);
void no_dogreset(int period);
void soft_dogreset(int period);
// The period last set, in seconds.
extern int lastdogtime;
// Whether period (seconds, or -1/-2 for the period in use) can be counted.
bool dog_period_ok(int period);

// Real-time layer hook, called with the frame at the start of statclock.
extern void (*rtl_cpu_usage_ptr)(trapframe *);

// The clock rate record of kern.clockrate.
struct clockinfo {
	int hz;
	int tick;
	int spare;
	int stathz;
	int profhz;
};
static_assert(sizeof(clockinfo) == 20);

void initclocks(void *);
void hardclock(trapframe *frame);
void hardclock_process(trapframe *frame);
void statclock(trapframe *frame);
void profclock(trapframe *frame);
void startprofclock(proc *p);
void stopprofclock(proc *p);

// Machine parts.
void cpu_initclocks();
void cpu_startprofclock();
void cpu_stopprofclock();

} // namespace kernel
