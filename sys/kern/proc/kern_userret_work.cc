// The platform work of the return to user mode. This board has no second routing engine, so
// the mastership work only answers and clears the requests.

#include "sys/clock.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/userret_work.h"

namespace kernel {

volatile int vlx_timo_master_refresh;
volatile int vlx_timo_master_relinquish;
volatile int vlx_timo_master_relinquish_reason;
volatile int vlx_reboot_on_disk_failure;

// The local engine's slot in a two-engine chassis; a single engine is 0.
static int mastership_re_slot;

void
mastership_refresh_work(int)
{
	vlx_timo_master_refresh = 0;
}

const char *
mastership_relinquish_reason_text(int reason)
{
	switch (reason) {
	case 1:
		return "keepalive timer expired";
	case 2:
		return "RE component failure";
	case 3:
		return "Shutdown";
	default:
		return "unknown reason";
	}
}

void
mastership_relinquish_work(int reason)
{
	vlx_timo_master_relinquish = 0;
	vlx_timo_master_relinquish_reason = 0;
	kern_log(LOG_WARNING, "mastership: routing engine %d relinquishing as master: %s\n",
	    mastership_re_slot, mastership_relinquish_reason_text(reason));
}

void
userret_platform_work_due(thread *)
{
	if (vlx_timo_master_refresh || vlx_timo_master_relinquish) {
		mtx_lock(&Giant);
		// Refresh first when both are due.
		if (vlx_timo_master_refresh)
			mastership_refresh_work(0);
		if (vlx_timo_master_relinquish)
			mastership_relinquish_work(vlx_timo_master_relinquish_reason);
		mtx_unlock(&Giant);
	}
	if (vlx_reboot_on_disk_failure) {
		boot(RB_NOSYNC);
		vlx_reboot_on_disk_failure = 0;
	}
}

} // namespace kernel
