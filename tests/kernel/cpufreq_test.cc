// Self-test of CPU frequency control: a relative frequency driver joins
// CPU 0, the levels come from the measured clock, a level is requested
// through dev.cpu.0.freq, and the framework's device goes with the driver.

#include "selftest.h"
#include "sys/bus.h"
#include "sys/bus_if.h"
#include "sys/cpufreq.h"
#include "sys/device_if.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "machine/md_var.h"

namespace kernel {

namespace {

int half_applied;

int
cft_probe(device_t)
{
	return 0;
}

int
cft_attach(device_t dev)
{
	return cpufreq_register(dev);
}

int
cft_detach(device_t dev)
{
	return cpufreq_unregister(dev);
}

int
cft_settings(device_t dev, cf_setting *sets, int *count)
{
	static const int pct[] = {10000, 5000, 2500};
	if (*count < 3)
		return E2BIG;
	for (int i = 0; i < 3; i++) {
		sets[i] = {};
		sets[i].freq = pct[i];
		sets[i].volts = sets[i].power = sets[i].lat = CPUFREQ_VAL_UNKNOWN;
		sets[i].dev = dev;
	}
	*count = 3;
	return 0;
}

int
cft_set(device_t, const cf_setting *set)
{
	if (set->freq == 5000)
		half_applied++;
	return 0;
}

int
cft_type(device_t, int *type)
{
	*type = CPUFREQ_TYPE_RELATIVE;
	return 0;
}

kobj_method cft_methods[] = {
	KOBJMETHOD(device_probe, cft_probe),
	KOBJMETHOD(device_attach, cft_attach),
	KOBJMETHOD(device_detach, cft_detach),
	KOBJMETHOD(cpufreq_drv_settings, cft_settings),
	KOBJMETHOD(cpufreq_drv_set, cft_set),
	KOBJMETHOD(cpufreq_drv_type, cft_type),
	KOBJMETHOD_END,
};

constinit driver_t cft_driver = {"cpufreq_test", cft_methods, 0, nullptr, 0, nullptr};

int
read_string(const char *name, char *buf, size_t len)
{
	size_t got = 0;
	int error = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, &got, 0);
	if (error == 0 && got == 0)
		buf[0] = '\0';
	return error;
}

// The full, half and quarter frequencies of "full/-1 half/-1 quarter/-1".
int
read_levels(int *f0, int *f1, int *f2)
{
	char buf[128] = {};
	int error = read_string("dev.cpu.0.freq_levels", buf, sizeof(buf));
	const char *p = buf;
	int *fs[] = {f0, f1, f2};
	for (int *f : fs) {
		*f = 0;
		while (*p == ' ')
			p++;
		while (*p >= '0' && *p <= '9')
			*f = *f * 10 + (*p++ - '0');
		while (*p != '\0' && *p != ' ')
			p++;
	}
	return error;
}

void
cpufreq_selftest(void *)
{
	if (!selftest_enabled("cpufreq"))
		return;
	devclass_t cpudc = devclass_find("cpu");
	device_t cpu0 = cpudc != nullptr ? devclass_get_device(cpudc, 0) : nullptr;
	if (cpu0 == nullptr) {
		printf("selftest: cpufreq no cpu0\n");
		return;
	}
	int error = devclass_add_driver(cpudc, &cft_driver);
	device_t drv = error == 0 ? BUS_ADD_CHILD(cpu0, 0, "cpufreq_test", -1) : nullptr;
	if (drv == nullptr || device_probe_and_attach(drv) != 0) {
		printf("selftest: cpufreq driver did not attach (%d)\n", error);
		return;
	}
	printf("selftest: cpufreq device %s\n",
	    device_find_child(cpu0, "cpufreq", -1) != nullptr ? "present" : "missing");

	char buf[128];
	error = read_string("dev.cpufreq_test.0.freq_settings", buf, sizeof(buf));
	printf("selftest: cpufreq settings %d \"%s\"\n", error, buf);

	uint64_t rate = 0;
	int est = cpu_est_clockrate(0, &rate);
	int mhz = int(rate / 1000000);
	int f0, f1, f2;
	error = read_levels(&f0, &f1, &f2);
	// Each estimate is a fresh one-millisecond measurement, which an
	// emulator under load stretches freely: only its presence is checked.
	printf("selftest: cpufreq levels %d, estimate %d, full speed %s, half %s, quarter %s\n",
	    error, est, f0 > 0 && mhz > 0 ? "measured" : "wrong",
	    f1 == f0 / 2 ? "yes" : "no", f2 == f0 / 4 ? "yes" : "no");
	printf("selftest: cpufreq null rate %d\n", cpu_est_clockrate(0, nullptr));

	// The request names the half level as last measured, and the framework
	// matches it against a fresh measurement: when a stretched one moves the
	// levels away (EINVAL), the request is made again from a new reading,
	// as often as a machine shared with other emulators may need.
	for (int attempt = 0; attempt < 100; attempt++) {
		int want = f1;
		error = kernel_sysctlbyname(nullptr, "dev.cpu.0.freq", nullptr, nullptr, &want,
		    sizeof(want), nullptr, 0);
		if (error != EINVAL || read_levels(&f0, &f1, &f2) != 0)
			break;
	}
	bool tsc = strcmp(timecounter->tc_name, "TSC") == 0;
	printf("selftest: cpufreq timecounter %s\n", timecounter->tc_name);
	printf("selftest: cpufreq set half: %s\n",
	    tsc ? (error == EBUSY && half_applied == 0 ? "refused under TSC" : "wrong under TSC")
		: (error == 0 && half_applied == 1 ? "applied" : "not applied"));
	if (!tsc && !(error == 0 && half_applied == 1))
		printf("selftest: cpufreq last error %d, applied %d\n", error, half_applied);
	int none = 7;
	error = kernel_sysctlbyname(nullptr, "dev.cpu.0.freq", nullptr, nullptr, &none,
	    sizeof(none), nullptr, 0);
	printf("selftest: cpufreq set 7 MHz %d\n", error);

	error = device_delete_child(cpu0, drv);
	printf("selftest: cpufreq removed %d, device %s\n", error,
	    device_find_child(cpu0, "cpufreq", -1) == nullptr ? "gone" : "left");
	(void)devclass_delete_driver(cpudc, &cft_driver);
}

} // namespace

SYSINIT(cpufreq_selftest, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, cpufreq_selftest, nullptr);

} // namespace kernel
