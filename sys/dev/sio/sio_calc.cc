// The serial driver's arithmetic: baud-rate divisors and the size of the
// interrupt-level input buffer.

#include "dev/sio/siovar.h"

namespace kernel {

int
siodivisor(u_long rclk, speed_t speed)
{
	if (speed == 0 || speed > 0x1fffffff)
		return 0;
	u_long divisor = (rclk / (8 * u_long(speed)) + 1) / 2;
	if (divisor == 0 || divisor >= 65536)
		return 0;
	u_long actual_speed = rclk / (16 * divisor);
	// The error in tenths of a percent, rounded.
	long error = ((long(actual_speed) - long(speed)) * 2000 / long(speed) + 1) / 2;
	if (error < -30 || error > 30)
		return 0;
	return int(divisor);
}

int
sio_ibufsize(speed_t speed, int hz)
{
	int cp4ticks = int(speed / 10 / u_int(hz > 0 ? hz : 1) * 4);
	int size = 128;
	while (size < cp4ticks)
		size <<= 1;
	return size;
}

} // namespace kernel
