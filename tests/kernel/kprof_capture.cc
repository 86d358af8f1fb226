/*
 * Drives the kernel profiler through its state sysctl: start turns counting on; dump turns it off
 * so the counters hold still, prints the nonzero ones and only then drops the tables.
 */
#include "kprof_capture.h"

#include "sys/gmon.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
prof_state(int state)
{
	int mib[3] = {CTL_KERN, 16, GPROF_STATE};	// kern.prof.state
	return kernel_sysctl(curthread, mib, 3, nullptr, nullptr, &state, sizeof(state),
	    nullptr, 0);
}

} // namespace

bool
kprof_capture_start()
{
	int error = prof_state(GMON_PROF_ON);
	printf("ukprof: on %d\n", error);
	return error == 0;
}

void
kprof_capture_dump()
{
	if (prof_state(GMON_PROF_OFF) != 0)
		return;
	const gmonparam &g = _gmonparam;
	auto *counts = reinterpret_cast<const uint16_t *>(uintptr_t(g.kcount));
	unsigned n = g.kcountsize / 2, total = 0;
	// Text bytes covered by one 16-bit counter: 4096 bytes over 1024 counters gives 4, so counter
	// 3 prints as lowpc + 12.
	unsigned step = n > 0 ? g.textsize / n : 0;
	for (unsigned i = 0; i < n; i++) {
		if (counts[i] != 0) {
			printf("ukprof: pc %x %u\n", g.lowpc + i * step, unsigned(counts[i]));
			total += counts[i];
		}
	}
	printf("ukprof: total %u rate %d\n", total, g.profrate);
	(void)prof_state(GMON_PROF_UNINIT);
}

} // namespace kernel
