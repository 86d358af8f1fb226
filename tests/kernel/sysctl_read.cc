// Self-test of the sysctl tree on the real image: names resolve to numbers
// and back, and leaves read through kernel requests.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

static void
sysctl_selftest(void *)
{
	if (!selftest_enabled("sysctl"))
		return;
	int q[2] = {0, 3}, oid[CTL_MAXNAME];
	size_t len = sizeof(oid), got = 0;
	const char *name = "kern.secureconsole";
	int error = kernel_sysctl(nullptr, q, 2, oid, &len, name, strlen(name), &got, 0);
	printf("selftest: sysctl name2oid %s error %d:", name, error);
	for (size_t i = 0; i < got / sizeof(int); i++)
		printf(" %d", oid[i]);
	printf("\n");

	int v = 0;
	len = sizeof(v);
	error = kernel_sysctl(nullptr, oid, got / sizeof(int), &v, &len, nullptr, 0, nullptr, 0);
	printf("selftest: sysctl kern.secureconsole error %d value %d\n", error, v);

	static char buf[32768];
	len = sizeof(buf);
	error = kernel_sysctlbyname(nullptr, "kern.msgbuf", buf, &len, nullptr, 0, &got, 0);
	bool banner = false;
	for (size_t i = 0; i + 7 < got; i++)
		if (strncmp(buf + i, "Quilmar", 7) == 0)
			banner = true;
	printf("selftest: sysctl kern.msgbuf error %d banner %s\n", error, banner ? "yes" : "no");
}
SYSINIT(sysctl_selftest, SI_SUB_KLD, SI_ORDER_ANY, sysctl_selftest, nullptr);

} // namespace kernel
