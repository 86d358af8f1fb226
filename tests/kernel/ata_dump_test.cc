// "atadump": a user program makes the ATA disk ad0 the dump device, and a
// panic then writes a minidump onto it through the polled ATA path; the
// system test reads it back from the disk image.

#include "selftest.h"
#include "devfs_root.h"
#include "uprog.h"
#include "geom/geom.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
atadump_selftest(void *)
{
	if (!selftest_enabled("atadump"))
		return;
	g_waitidle();
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: atadump no root or no program\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/udump", data, size);
	const char *const argv[] = {"udump", "setdump", "/ad0", nullptr};
	int status = uprog_run("atadump", "/sbin/udump", argv);
	printf("selftest: atadump program status %#x\n", status);
	if (status != 0 || dumper.dumper == nullptr)
		selftest_exit(false);
	printf("selftest: atadump area %jd bytes at %jd\n", intmax_t(dumper.mediasize),
	    intmax_t(dumper.mediaoffset));
	panic("selftest ata dump");
}
SYSINIT(atadump_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, atadump_selftest, nullptr);

} // namespace

} // namespace kernel
