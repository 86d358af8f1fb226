// The console break's three outcomes, from the serial driver's break
// action to the 8259 entries: dropped in FIPS mode, held while the
// real-time layer's hook says so (the interrupts leave it pending), and
// taken into the debugger by the first interrupt after the hook lets go.
// The system test continues the debugger when it appears.

#include "selftest.h"
#include "dev/sio/siovar.h"
#include "sys/kernel.h"
#include "sys/ptrace.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/clock.h"

namespace kernel {

namespace {

volatile int hold_breaks;

int
test_hook()
{
	return hold_breaks;
}

// Waits up to ticks clock ticks for breakpending to become want.
bool
wait_pending(int want, int ticks)
{
	for (int i = 0; i < ticks && breakpending != want; i++)
		(void)tsleep(const_cast<int *>(&hold_breaks), 0, "siobrk", 1);
	return breakpending == want;
}

void
sio_break_selftest(void *)
{
	if (!selftest_enabled("siobreak"))
		return;
	bool ok = true;

	// The debugger port's speed as a read-write sysctl.
	u_int speed = 0, nspeed = 19200;
	size_t len = sizeof(speed);
	int error = kernel_sysctlbyname(nullptr, "machdep.gdbspeed", &speed, &len, &nspeed,
	    sizeof(nspeed), nullptr, 0);
	printf("selftest: siobreak gdbspeed error %d was %u now %u\n", error, speed,
	    gdbdefaultrate);
	ok &= error == 0 && speed == 9600 && gdbdefaultrate == 19200;
	gdbdefaultrate = speed;

	// No timestamp unit: the timestamp report reads, and is empty.
	char stamps[64] = "x";
	len = sizeof(stamps);
	error = kernel_sysctlbyname(nullptr, "machdep.siots", stamps, &len, nullptr, 0,
	    nullptr, 0);
	printf("selftest: siobreak siots error %d unit %d length %u\n", error, siotsunit,
	    u_int(strlen(stamps)));
	ok &= error == 0 && siotsunit == -1 && stamps[0] == '\0';

	fips_level = 1;
	sio_console_break("Line break on console");
	printf("selftest: siobreak fips pending %d\n", breakpending);
	ok &= breakpending == 0;
	fips_level = 0;

	hold_breaks = 1;
	rtl_intercept_break = test_hook;
	sio_console_break("Line break on console");
	printf("selftest: siobreak held pending %d\n", breakpending);
	ok &= breakpending == 1;
	// Interrupts keep coming; while the hook holds, the break stays pending.
	(void)wait_pending(0, hz / 5 + 1);
	printf("selftest: siobreak after interrupts pending %d\n", breakpending);
	ok &= breakpending == 1;

	printf("selftest: siobreak releasing\n");
	hold_breaks = 0;
	bool taken = wait_pending(0, 60 * hz);
	rtl_intercept_break = nullptr;
	printf("selftest: siobreak released pending %d\n", breakpending);
	ok &= taken;
	printf("selftest: siobreak %s\n", ok ? "ok" : "FAILED");
	if (!ok)
		selftest_exit(false);
}
SYSINIT(sio_break_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, sio_break_selftest, nullptr);

} // namespace

} // namespace kernel
