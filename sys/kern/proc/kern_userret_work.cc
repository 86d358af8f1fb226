// The platform work of the return to user mode: the mastership requests
// the platform's timers leave, and the reboot asked for after a disk
// failure.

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

void
userret_platform_work_due(thread *)
{
	if (vlx_timo_master_refresh || vlx_timo_master_relinquish) {
		mtx_lock(&Giant);
		// Refresh first when both are due.
		if (vlx_timo_master_refresh)
			mastership_refresh_work(0);
		if (vlx_timo_master_relinquish)
			mastership_relinquish_work(0);
		mtx_unlock(&Giant);
	}
	if (vlx_reboot_on_disk_failure) {
		boot(RB_NOSYNC);
		vlx_reboot_on_disk_failure = 0;
	}
}

} // namespace kernel
