// Self-test of the machine's sysctls on the real image.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/memsize.h"

namespace kernel {

namespace {

void
machdep_sysctl_selftest(void *)
{
	if (!selftest_enabled("machdep_sysctl"))
		return;
	int v = 0;
	size_t len = sizeof(v);
	int error = kernel_sysctlbyname(nullptr, "hw.512bmem", &v, &len, nullptr, 0, nullptr, 0);
	// Maxmem counts 4096-byte pages, eight 512-byte blocks each, so 1000 pages must read as 8000.
	printf("selftest: hw.512bmem error %d is Maxmem x 8 %d\n", error, v == Maxmem * 8);
	int nv = 1;
	// The read call stores the returned size in len, so it is set again before the call that also
	// passes a new value.
	len = sizeof(v);
	error = kernel_sysctlbyname(nullptr, "hw.512bmem", &v, &len, &nv, sizeof(nv), nullptr, 0);
	printf("selftest: hw.512bmem write error %d\n", error);
}
SYSINIT(machdep_sysctl_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, machdep_sysctl_selftest,
    nullptr);

} // namespace

} // namespace kernel
