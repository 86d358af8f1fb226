// Boot self-test of the USB stack, run from a user program as it is used.
// "usbdevs": the listing program works the bus's control device
// ("/usb0" unless "usbdevs.args" names the node and the device counts to
// wait for, separated by commas).

#include "selftest.h"
#include "devfs_root.h"
#include "uprog.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int USBDEVS_MAX_ARGS = 8;
char usbdevs_args[128] = "/usb0";

void
usbdevs_selftest(void *)
{
	if (!selftest_enabled("usbdevs"))
		return;
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: usbdevs no root or no program\n");
		selftest_exit(false);
	}
	(void)getenv_string("usbdevs.args", usbdevs_args, sizeof(usbdevs_args));
	const char *argv[USBDEVS_MAX_ARGS + 2] = {"uusbdevs"};
	int n = 1;
	for (char *cp = usbdevs_args; *cp != '\0' && n <= USBDEVS_MAX_ARGS;) {
		argv[n++] = cp;
		while (*cp != '\0' && *cp != ',')
			cp++;
		if (*cp == ',')
			*cp++ = '\0';
	}
	argv[n] = nullptr;
	uprog_image("/sbin/uusbdevs", data, size);
	int status = uprog_run("usbdevs", "/sbin/uusbdevs", argv);
	printf("selftest: usbdevs program status %#x\n", status);
	bool ok = status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(usbdevs_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, usbdevs_selftest, nullptr);

} // namespace

} // namespace kernel
