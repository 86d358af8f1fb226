// Board services for a board without boot-device selection and without a
// hardware watchdog that raises NMIs.

#include "vlx/vlx_board.h"

namespace kernel {

void
vlhost_nextboot_current()
{
}

int
panic_on_watchdog_timeout()
{
	return 0;
}

void
write_cmos_reboot_reason(int)
{
}

} // namespace kernel
