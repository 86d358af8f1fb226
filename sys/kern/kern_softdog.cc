// The soft watchdog: statclock counts wdog_countdown down and panics when
// nothing restarted it within its period. Restarts go through dogreset,
// the board's routine; the soft one is installed once the clocks run.
//
// The countdown is in statistics ticks. Without a separate statistics
// clock statclock runs from hardclock, so the period is counted at hz.

#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

void (*dogreset)(int period) = no_dogreset;
int wdog_period = 180;

namespace {

int
stat_rate()
{
	return stathz != 0 ? stathz : hz;
}

// A period the countdown cannot hold would never expire.
bool
period_ok(int period)
{
	return period == -1 || period == -2 || (period >= 0 && period <= 0x7fffffff / stat_rate());
}

void
install_soft_watchdog(void *)
{
	dogreset = soft_dogreset;
}
SYSINIT(softdog, SI_SUB_CLOCKS, SI_ORDER_MIDDLE, install_soft_watchdog, nullptr);

int
sysctl_machdep_watchdogreset(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (dogreset == nullptr || dogreset == no_dogreset)
		return ENXIO;
	int period = wdog_period;
	int error = sysctl_handle_int(oidp, &period, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (!period_ok(period))
		return EINVAL;
	dogreset(period);
	return 0;
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, watchdog, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_watchdogreset, "I", "Soft watchdog period in seconds (0 stops it)");

void
soft_dogreset(int period)
{
	if (period == 0) {
		wdog_countdown = 0;
		return;
	}
	// -1 and -2 keep the last period; so does one that cannot be
	// counted.
	if (period != -1 && period != -2 && period_ok(period))
		wdog_period = period;
	wdog_countdown = wdog_period * stat_rate();
}

void
no_dogreset(int period)
{
	printf("dog: ERROR - reset of uninitialized watchdog\n");
	soft_dogreset(period);
}

} // namespace kernel
