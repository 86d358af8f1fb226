// The CPU clock rate, measured with the time-stamp counter over one
// millisecond (the calibrated rate while the system is still cold).

#include "sys/errno.h"
#include "sys/pcpu.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

int
cpu_est_clockrate(int cpu_id, uint64_t *rate)
{
	if (rate == nullptr || cpu_id < 0 || pcpu_find(u_int(cpu_id)) == nullptr)
		return EINVAL;
	if (!tsc_present)
		return EOPNOTSUPP;
	if (cold) {
		*rate = tsc_freq;
		return 0;
	}
	register_t flags = intr_disable();
	uint64_t start = rdtsc();
	DELAY(1000);
	uint64_t diff = rdtsc() - start;
	intr_restore(flags);
	// Less 0.5% for the delay loop's own overhead.
	*rate = diff * 1000 - diff * 1000 / 200;
	return 0;
}

} // namespace kernel
