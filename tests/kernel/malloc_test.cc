// Self-test of kernel malloc on the real image: every size bucket and
// large sizes are allocated, written, checked and freed, then the
// kern.malloc report is read through the sysctl interface and printed.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_SELFTEST, "selftest", "malloc self-test blocks");

static bool
fill_and_check(unsigned long size)
{
	auto *p = static_cast<unsigned char *>(malloc(size, M_SELFTEST, M_WAITOK | M_ZERO));
	bool ok = p != nullptr;
	for (unsigned long i = 0; ok && i < size; i++)
		ok = p[i] == 0;
	for (unsigned long i = 0; ok && i < size; i++)
		p[i] = static_cast<unsigned char>(i);
	for (unsigned long i = 0; ok && i < size; i++)
		ok = p[i] == static_cast<unsigned char>(i);
	free(p, M_SELFTEST);
	return ok;
}

static void
malloc_selftest(void *)
{
	if (!selftest_enabled("malloc"))
		return;
	bool ok = true;
	for (int i = 0; i < KMEM_NZONES; i++) {
		unsigned long size = unsigned(kmemzones[i].kz_size);
		bool b = fill_and_check(size) && fill_and_check(size - 1);
		printf("selftest: malloc bucket %lu %s\n", size, b ? "ok" : "FAILED");
		ok = ok && b;
	}
	static const unsigned long large[] = {4097, 65536, 300000};
	for (unsigned long size : large) {
		bool b = fill_and_check(size);
		printf("selftest: malloc large %lu %s\n", size, b ? "ok" : "FAILED");
		ok = ok && b;
	}
	// Three live 100-byte blocks show in the report.
	void *keep[3];
	for (auto &p : keep)
		p = malloc(100, M_SELFTEST, M_WAITOK);
	ok = ok && malloc(0xfffff001ul, M_SELFTEST, M_NOWAIT) == nullptr;

	static char report[16384];
	size_t len = sizeof(report), got = 0;
	int error = kernel_sysctlbyname(nullptr, "kern.malloc", report, &len, nullptr, 0, &got, 0);
	printf("selftest: kern.malloc error %d\n", error);
	printf("%s", report);
	for (auto p : keep)
		free(p, M_SELFTEST);
	ok = ok && error == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(malloc_selftest, SI_SUB_KLD, SI_ORDER_ANY, malloc_selftest, nullptr);

} // namespace kernel
