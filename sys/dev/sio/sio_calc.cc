// The serial driver's arithmetic: baud-rate divisors, the size of the
// interrupt-level input buffer and the timestamp report.

#include "dev/sio/siovar.h"
#include "sys/systm.h"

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

size_t
sio_format_timestamps(const timespec *ts, int n, char *buf, size_t len)
{
	size_t used = 0;
	if (len == 0)
		return 0;
	buf[0] = '\0';
	for (int i = 1; i < n; i++) {
		long long delta = (long long)(ts[i].tv_sec - ts[i - 1].tv_sec) * 1000000000LL +
		    (ts[i].tv_nsec - ts[i - 1].tv_nsec);
		char line[64];
		int w = snprintf(line, sizeof(line), "%lld\n", delta);
		if (delta > 109999)
			w += snprintf(line + w, sizeof(line) - size_t(w), ": *** %ld.%09ld\n",
			    long(ts[i].tv_sec), long(ts[i].tv_nsec));
		if (used + size_t(w) >= len)
			break;	// whole lines only
		memcpy(buf + used, line, size_t(w));
		used += size_t(w);
		buf[used] = '\0';
	}
	if (used > 0 && buf[used - 1] == '\n')
		buf[--used] = '\0';
	return used;
}

} // namespace kernel
