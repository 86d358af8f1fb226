// The test image's stand-in for the management software, which on a
// routing engine pats the watchdog through its system calls: the image's
// programs do not, so a callout pats every few seconds while the watchdog
// is armed. A test that stops patting on purpose arms a period shorter
// than the callout's.

#include "sys/callout.h"
#include "sys/clock.h"
#include "sys/kernel.h"

namespace kernel {

namespace {

constexpr int PAT_SECONDS = 5;
callout pat_callout;

void
pat(void *)
{
	if (wdog_countdown != 0 && lastdogtime > PAT_SECONDS)
		dogreset(-1);
	callout_reset(&pat_callout, PAT_SECONDS * hz, pat, nullptr);
}

void
start_patting(void *)
{
	callout_init(&pat_callout, CALLOUT_MPSAFE);
	callout_reset(&pat_callout, PAT_SECONDS * hz, pat, nullptr);
}
SYSINIT(watchdog_pat, SI_SUB_CLOCKS, SI_ORDER_ANY, start_patting, nullptr);

} // namespace

} // namespace kernel
