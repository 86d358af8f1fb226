// Busy-waits of the host machine: device code's settle delays cost
// nothing against the fake devices of the tests, so they are counted, not
// spent.

#include "machine/clock.h"

namespace kernel {

long host_delay_total_us;

void
DELAY(int usec)
{
	if (usec > 0)
		host_delay_total_us += usec;
}

} // namespace kernel
