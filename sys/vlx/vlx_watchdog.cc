// The watchdog framework: installing the board's variant, the debug node
// that stops patting on purpose, and the NMI check the trap handler asks.

#include "vlx/vlx_watchdog.h"
#include "vlx/vlx_board.h"
#include "vlx/vlx_re.h"
#include "machine/cpufunc.h"
#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/reboot.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int induce_watchdog_timeout;

uint32_t
dog_delay_code(const dog_delay *table, int period)
{
	const dog_delay *row = table;
	for (; row->limit != 0; row++) {
		if (period >= 0 && uint32_t(period) < row->limit)
			return row->code;
	}
	return row != table ? row[-1].code : 0;
}

void
vlx_dog_drvinit()
{
	if (this_re != nullptr)
		this_re->dog_drvinit();
	dogreset((boothowto & RB_SINGLE) != 0 ? 0 : -1);
}

namespace {

// Stops patting for good: the watchdog is armed with a short period and
// nothing runs any more that could pat it.
int
sysctl_debug_watchdog_timeout(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int value = induce_watchdog_timeout;
	int error = sysctl_handle_int(oidp, &value, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	induce_watchdog_timeout = value;
	if (value == 0)
		return 0;
	printf("dog: inducing a watchdog timeout\n");
	dogreset(15);
	disable_intr();
	for (;;)
		ia32_pause();
}

} // namespace

SYSCTL_PROC(_debug, OID_AUTO, induce_watchdog_timeout, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_debug_watchdog_timeout, "I", "Simulate a kernel hang for generating h/w watchdog timeout");

int
panic_on_watchdog_timeout()
{
	if (this_re == nullptr)
		return 0;
	int fired = 0;
	int r = this_re->panic_on_wdog_timeout(&fired);
	if (r != 0)
		return r;
	if (!fired)
		return 0;
	if (induce_watchdog_timeout != 0) {
		printf("\nwdog NMI\n");
		if (induce_watchdog_timeout == 2) {
			for (;;)
				ia32_pause();
		}
		if (induce_watchdog_timeout == 1)
			enable_intr();
	}
	panic("Hardware watchdog timeout NMI");
}

} // namespace kernel
