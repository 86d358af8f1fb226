// Host stand-ins for the floating-point context and the real-time clock
// that the signal and time calls reach: host threads own no FPU of the
// kernel's, and there is no clock chip to write.

#include "sys/proc.h"
#include "machine/clock.h"
#include "machine/npx.h"
#include "machine/ucontext.h"
#include "sys/timetc.h"

namespace kernel {

int
npxformat()
{
	return MC_FPFMT_NODEV;
}

int
npxgetregs(thread *, void *)
{
	return MC_FPOWNED_NONE;
}

void
npxsetregs(thread *, const void *)
{
}

// No exception is ever kept for a host thread.
int
npxtrap()
{
	return -1;
}

void
resettodr()
{
}

// With no clock chip to read, the time base is all there is.
void
inittodr(int32_t base)
{
	if (base != 0) {
		timespec ts = {base, 0};
		tc_setclock(&ts);
	}
}

} // namespace kernel
