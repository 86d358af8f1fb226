// Counting interval timers down; the clock tick drives the virtual and
// profiling timers through this.

#include "sys/time.h"

namespace kernel {

int
itimerdecr(itimerval *itp, int usec)
{
	timeval &value = itp->it_value;
	if (value.tv_usec < usec) {
		if (value.tv_sec == 0) {
			// Ran out inside this decrement: the excess is carried
			// into the next interval.
			usec -= value.tv_usec;
			goto expire;
		}
		value.tv_usec += 1000000;
		value.tv_sec--;
	}
	value.tv_usec -= usec;
	usec = 0;
	if (timevalisset(&value))
		return 1;
expire:
	if (timevalisset(&itp->it_interval)) {
		value = itp->it_interval;
		value.tv_usec -= usec;
		if (value.tv_usec < 0) {
			value.tv_usec += 1000000;
			value.tv_sec--;
		}
	} else
		value.tv_usec = 0;	// seconds are 0 already
	return 0;
}

} // namespace kernel
