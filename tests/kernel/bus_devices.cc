// Self-test of the device tree on the real image: the base buses under
// the root bus, their sysctl nodes, the exported device list and the
// events queued while they attached.

#include "selftest.h"
#include "sys/bus_private.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/uio.h"

namespace kernel {

namespace {

void
print_tree(device_t dev, int depth)
{
	printf("selftest: devices %*s%s state %d%s\n", depth * 2, "",
	    dev->nameunit != nullptr ? dev->nameunit : "(none)", dev->state,
	    device_is_quiet(dev) ? " quiet" : "");
	for (device_t c = dev->children.first(); c != nullptr; c = device_list_t::next(c))
		print_tree(c, depth + 1);
}

void
print_sysctl(const char *name)
{
	char buf[64];
	size_t len = sizeof(buf), got = 0;
	int error = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, &got, 0);
	printf("selftest: devices %s error %d \"%s\"\n", name, error, error == 0 ? buf : "");
}

// Reads the queued events through the "devctl" node, as the daemon would.
void
print_events()
{
	cdevsw *sw = devctl_dev != nullptr ? devctl_dev->si_devsw : nullptr;
	if (sw == nullptr || sw->d_open(devctl_dev, 0, 0, curthread) != 0) {
		printf("selftest: devices devctl cannot open\n");
		return;
	}
	printf("selftest: devices node %s mode %o second open %d\n", devctl_dev->si_name,
	    devctl_dev->si_mode, sw->d_open(devctl_dev, 0, 0, curthread));
	int on = 1;
	(void)sw->d_ioctl(devctl_dev, 0x8004667e, reinterpret_cast<caddr_t>(&on), 0, curthread);
	for (;;) {
		char line[128];
		iovec iov = {line, sizeof(line) - 1};
		uio u = {&iov, 1, 0, sizeof(line) - 1, UIO_SYSSPACE, UIO_READ, nullptr};
		int error = sw->d_read(devctl_dev, &u, 0);
		if (error != 0) {
			printf("selftest: devices end of events %d\n", error);
			break;
		}
		line[sizeof(line) - 1 - u.uio_resid] = '\0';
		printf("selftest: devices event %s", line);
	}
	(void)sw->d_close(devctl_dev, 0, 0, curthread);
}

void
bus_devices_selftest(void *)
{
	if (!selftest_enabled("devices"))
		return;
	print_tree(root_bus, 0);
	print_sysctl("dev.cpu.0.%parent");
	print_sysctl("dev.legacy.0.%desc");
	print_sysctl("dev.legacy.0.%driver");
	print_sysctl("dev.cpu.%parent");
	int32_t info[2] = {0, 0};
	size_t len = sizeof(info);
	int error = kernel_sysctlbyname(nullptr, "hw.bus.info", info, &len, nullptr, 0, nullptr,
	    0);
	printf("selftest: devices hw.bus.info error %d version %d current %s\n", error, info[0],
	    bus_data_generation_check(static_cast<u_int>(info[1])) ? "no" : "yes");
	print_events();
}

} // namespace

SYSINIT(bus_devices_selftest, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, bus_devices_selftest, nullptr);

} // namespace kernel
