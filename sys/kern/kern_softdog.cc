// The soft watchdog: statclock counts wdog_countdown down and panics when
// nothing restarted it within its period. Restarts go through dogreset,
// the board's routine, which the platform installs right after it has
// identified the board; until then it is no_dogreset.
//
// The countdown is in statistics ticks. Without a separate statistics
// clock statclock runs from hardclock, so the period is counted at hz.

#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

void (*dogreset)(int period) = no_dogreset;
int lastdogtime = 180;
// What machdep.watchdog shows: the value last written.
static int machdep_watchdog = 180;

namespace {

int
stat_rate()
{
	int rate = stathz != 0 ? stathz : hz;
	return rate > 0 ? rate : 1;
}

// A period the countdown cannot hold would never expire.
bool
period_ok(int period)
{
	return period == -1 || period == -2 || (period >= 0 && period <= 0x7fffffff / stat_rate());
}

int
sysctl_machdep_watchdogreset(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int period = machdep_watchdog;
	int error = sysctl_handle_int(oidp, &period, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (dogreset == nullptr || dogreset == no_dogreset)
		return ENXIO;
	if (!period_ok(period))
		return EINVAL;
	dogreset(period);
	// A re-arm shows the period it re-armed with.
	machdep_watchdog = period == -1 || period == -2 ? lastdogtime : period;
	return 0;
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, watchdog, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_watchdogreset, "I", "Watchdog period in seconds (0 stops it)");

bool
dog_period_ok(int period)
{
	return period_ok(period);
}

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
		lastdogtime = period;
	wdog_countdown = lastdogtime * stat_rate();
}

void
no_dogreset(int period)
{
	printf("dog: ERROR - reset of uninitialized watchdog\n");
	soft_dogreset(period);
}

} // namespace kernel
