// The CPU-frequency framework over a pretend CPU bus: frequency drivers
// register below it, the "cpufreq" device builds and applies levels, and
// the power back end and profile.

#include "bus_fixture.h"

#include <cstring>
#include <vector>

#include "sys/cpufreq.h"
#include "sys/power.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/timetc.h"

namespace kernel {
extern uint64_t host_cpu_clockrate;
}

using namespace kernel;

namespace {

// A CPU bus whose children are on CPU 0.
int
tcpu_read_ivar(device_t, device_t, int index, uintptr_t *result)
{
	// Only index 1 is answered, and the answer is the same for every child, so the children need
	// no ivars.
	if (index != 1)
		return ENOENT;
	*result = reinterpret_cast<uintptr_t>(pcpu_find(0));
	return 0;
}

device_t
tcpu_add_child(device_t bus, int order, const char *name, int unit)
{
	return device_add_child_ordered(bus, order, name, unit);
}

kobj_method tcpu_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(bus_add_child, tcpu_add_child),
	KOBJMETHOD(bus_read_ivar, tcpu_read_ivar),
	KOBJMETHOD_END,
};

// A frequency driver whose type and settings a test chooses; it records
// what the framework applies.
struct FreqDriver {
	// Has to stay the first member: of() casts the driver pointer, which is the address of cls,
	// back to the whole struct.
	kobj_class cls;
	int type;
	std::vector<cf_setting> sets;
	// Unknown until the first successful fd_set. Until then fd_get answers ENXIO and the framework
	// has to estimate the frequency.
	int cur = CPUFREQ_VAL_UNKNOWN;
	int set_error = 0;
	// Every frequency set, in order, so a test can tell a skipped request from a repeated one.
	std::vector<int> applied;

	static FreqDriver *of(device_t dev)
	{
		return reinterpret_cast<FreqDriver *>(device_get_driver(dev));
	}
};

int
fd_attach(device_t dev)
{
	// Registration is the whole attach, so its error becomes the attach error; fd_detach mirrors
	// it.
	return cpufreq_register(dev);
}

int
fd_detach(device_t dev)
{
	return cpufreq_unregister(dev);
}

int
fd_set(device_t dev, const cf_setting *set)
{
	FreqDriver *d = FreqDriver::of(dev);
	// A chosen error returns before anything is recorded, so applied and cur describe successful
	// calls only.
	if (d->set_error != 0)
		return d->set_error;
	d->applied.push_back(set->freq);
	d->cur = set->freq;
	return 0;
}

int
fd_get(device_t dev, cf_setting *set)
{
	FreqDriver *d = FreqDriver::of(dev);
	if (d->cur == CPUFREQ_VAL_UNKNOWN)
		return ENXIO;
	*set = {};
	set->freq = d->cur;
	set->dev = dev;
	return 0;
}

int
fd_settings(device_t dev, cf_setting *sets, int *count)
{
	FreqDriver *d = FreqDriver::of(dev);
	int n = int(d->sets.size());
	// count carries the room in the array on entry and the number filled in on return. Too little
	// room fails before anything is written.
	if (n > *count)
		return E2BIG;
	for (int i = 0; i < n; i++) {
		sets[i] = d->sets[size_t(i)];
		// Each setting names the device it came from, as the one fd_get returns does.
		sets[i].dev = dev;
	}
	*count = n;
	return 0;
}

int
fd_type(device_t dev, int *type)
{
	*type = FreqDriver::of(dev)->type;
	return 0;
}

kobj_method fd_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, fd_attach),
	KOBJMETHOD(device_detach, fd_detach),
	KOBJMETHOD(cpufreq_drv_set, fd_set),
	KOBJMETHOD(cpufreq_drv_get, fd_get),
	KOBJMETHOD(cpufreq_drv_settings, fd_settings),
	KOBJMETHOD(cpufreq_drv_type, fd_type),
	KOBJMETHOD_END,
};

// For an absolute driver freq is in MHz; for a relative one it is in hundredths of a percent, so
// 5000 means 50% and turns 600 MHz into 300.
cf_setting
setting(int freq, int power = CPUFREQ_VAL_UNKNOWN, int lat = CPUFREQ_VAL_UNKNOWN)
{
	cf_setting s{};
	s.freq = freq;
	s.volts = CPUFREQ_VAL_UNKNOWN;
	s.power = power;
	s.lat = lat;
	return s;
}

int cpu_counter;

void
events_init()
{
	bus_world_init();
	// May be called by every test, so the event handler lists are set up only if nothing has done
	// it yet.
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
}

class CpuFreq : public ::testing::Test {
protected:
	std::string cpuname;
	kobj_class *cpucls = nullptr;
	device_t cpu = nullptr;
	std::vector<FreqDriver *> drivers;

	void SetUp() override
	{
		events_init();
		host_reset_panic();
		// These are globals of the framework and the host, so each test starts by putting them
		// back. The clock rate is in Hz and gives the 1000 MHz the tests expect as the estimate.
		cf_lowest_freq = 0;
		host_cpu_clockrate = 1000000000;
		cpuname = "tcpu" + std::to_string(cpu_counter++);
		// Neither the class nor its name is freed, because the root devclass goes on pointing at
		// them after the test.
		cpucls = new kobj_class{strdup(cpuname.c_str()), tcpu_methods, 0, nullptr, 0,
		    nullptr};
		ASSERT_EQ(devclass_add_driver(root_devclass, cpucls), 0);
		cpu = device_add_child(root_bus, cpuname.c_str(), -1);
		ASSERT_NE(cpu, nullptr);
		ASSERT_EQ(device_probe_and_attach(cpu), 0);
		// Must come before any frequency driver registers: the cpufreq device appears below the
		// CPU and finds its driver in the CPU's devclass. The class is looked up afterwards, when
		// it is sure to exist.
		ASSERT_EQ(devclass_add_driver(devclass_find(cpuname.c_str()), &cpufreq_driver), 0);
		cpufreq_dc = devclass_find("cpufreq");
		host_console_clear();
	}
	void TearDown() override
	{
		// Deleting the CPU detaches its children first, so each frequency driver still attached
		// unregisters through fd_detach.
		if (cpu != nullptr)
			EXPECT_EQ(device_delete_child(root_bus, cpu), 0);
		cf_verbose = 0;
		cf_lowest_freq = 0;
	}
	// Attaches a driver of the given type and settings below the CPU.
	device_t add_driver(const char *suffix, int type, std::vector<cf_setting> sets)
	{
		// Left allocated for good, since the CPU's devclass keeps a pointer to cls.
		auto *d = new FreqDriver{
		    {strdup((cpuname + suffix).c_str()), fd_methods, 0, nullptr, 0, nullptr},
		    type, std::move(sets)};
		drivers.push_back(d);
		EXPECT_EQ(devclass_add_driver(devclass_find(cpuname.c_str()), &d->cls), 0);
		// The child is named after the driver, so only this driver can claim it. A suffix must
		// therefore not be used twice in one test.
		device_t dev = device_add_child(cpu, d->cls.name, -1);
		EXPECT_NE(dev, nullptr);
		EXPECT_EQ(device_probe_and_attach(dev), 0);
		return dev;
	}
	// Null while no frequency driver is registered; the helpers below need it to exist.
	device_t cf() { return device_find_child(cpu, "cpufreq", -1); }
	// Returns the frequencies in the framework's order. On an error it returns one element
	// instead, the count the framework left behind, which after E2BIG is the number of levels
	// needed. room must not exceed CF_MAX_LEVELS, the size of the buffer.
	std::vector<int> levels(int *error = nullptr, int room = CF_MAX_LEVELS)
	{
		std::vector<cf_level> lv(static_cast<size_t>(CF_MAX_LEVELS));
		int count = room;
		int e = CPUFREQ_LEVELS(cf(), lv.data(), &count);
		if (error != nullptr)
			*error = e;
		std::vector<int> freqs;
		if (e == 0)
			for (int i = 0; i < count; i++)
				freqs.push_back(lv[size_t(i)].total.freq);
		else
			freqs.push_back(count);
		return freqs;
	}
	// Returns a copy, which stays usable after the levels are built again. A missing frequency
	// fails the test and yields a zeroed level.
	cf_level level_of(int freq)
	{
		std::vector<cf_level> lv(static_cast<size_t>(CF_MAX_LEVELS));
		int count = CF_MAX_LEVELS;
		EXPECT_EQ(CPUFREQ_LEVELS(cf(), lv.data(), &count), 0);
		for (int i = 0; i < count; i++)
			if (lv[size_t(i)].total.freq == freq)
				return lv[size_t(i)];
		ADD_FAILURE() << "no level " << freq;
		return {};
	}
	std::string cpu_sysctl(const char *leaf)
	{
		std::string out;
		EXPECT_EQ(read_sysctl_string(("dev." + cpuname + ".0." + leaf).c_str(), out), 0);
		return out;
	}
};

TEST_F(CpuFreq, LevelsCombineDriversHighestFirst)
{
	// Offered in ascending order, sorted highest first.
	add_driver("abs", CPUFREQ_TYPE_ABSOLUTE, {setting(600, 6), setting(800, 8),
	    setting(1000, 10)});
	// The device was not added by the test; registering the first driver brought it up.
	ASSERT_NE(cf(), nullptr);
	EXPECT_EQ(levels(), (std::vector<int>{1000, 800, 600}));
	// Halving each level: 300 (from 600) is kept; 500 and 400 would follow
	// the 600 level with a faster absolute setting than it uses, so they
	// are refused as the costlier way down.
	add_driver("rel", CPUFREQ_TYPE_RELATIVE, {setting(10000), setting(5000, -1, 7)});
	EXPECT_EQ(levels(), (std::vector<int>{1000, 800, 600, 300}));
	cf_level l300 = level_of(300);
	EXPECT_EQ(l300.abs_set.freq, 600);
	// Power scales with the relative setting: half of the 6 given for 600 MHz.
	EXPECT_EQ(l300.total.power, 3);
	EXPECT_EQ(l300.total.lat, 7);	// the relative latency replaces an unset one
	ASSERT_EQ(l300.rel_count, 1);	// the driver's 100% gave way to its 50%
	EXPECT_EQ(l300.rel_set[0].freq, 5000);
	// One cpufreq device however many drivers register.
	int n = 0;
	device_t *devs;
	int count;
	ASSERT_EQ(device_get_children(cpu, &devs, &count), 0);
	for (int i = 0; i < count; i++)
		n += strcmp(device_get_name(devs[i]), "cpufreq") == 0;
	// device_get_children allocates the array, and the caller has to free it.
	free(devs, M_TEMP);
	EXPECT_EQ(n, 1);
	// Each entry is frequency/power, in the order levels() gives.
	EXPECT_EQ(cpu_sysctl("freq_levels"), "1000/10 800/8 600/6 300/3");
}

TEST_F(CpuFreq, RelativeDriverAloneDerivesFromTheEstimatedClock)
{
	// With no absolute driver the percentages apply to the estimated 1000 MHz, so 7500 gives 750.
	struct {
		std::vector<int> pct;
		std::vector<int> want;
	} cases[] = {
		{{10000, 7500, 5000}, {1000, 750, 500}},
		{{10000, 9800}, {1000}},	// within 24 MHz of 1000: discarded
		{{10000, 5000, 4900}, {1000, 500}},	// 490 is the same as 500
	};
	int k = 0;
	for (auto &c : cases) {
		std::vector<cf_setting> sets;
		for (int p : c.pct)
			sets.push_back(setting(p));
		// The suffix changes with each case because the earlier drivers stay in the devclass after
		// their devices are deleted.
		device_t dev = add_driver(("rel" + std::to_string(k++)).c_str(),
		    CPUFREQ_TYPE_RELATIVE, sets);
		EXPECT_EQ(levels(), c.want);
		// Deleting the device leaves the next case's driver as the only one registered; otherwise
		// the two sets of percentages would combine.
		ASSERT_EQ(device_delete_child(cpu, dev), 0);
	}
	EXPECT_EQ(cf(), nullptr);	// the last driver took it along
}

TEST_F(CpuFreq, LevelErrors)
{
	add_driver("abs", CPUFREQ_TYPE_ABSOLUTE, {setting(1000), setting(800), setting(600)});
	int error;
	EXPECT_EQ(levels(&error, 2), (std::vector<int>{3}));	// the count needed
	EXPECT_EQ(error, E2BIG);
	int count = 4;
	// A null buffer is refused even though the count would have been large enough.
	EXPECT_EQ(CPUFREQ_LEVELS(cf(), nullptr, &count), EINVAL);
	// The floor removes levels below it: 600 goes, 800 and 1000 stay. At 5000 nothing is left and
	// the sysctl prints "0".
	cf_lowest_freq = 700;
	EXPECT_EQ(levels(), (std::vector<int>{1000, 800}));
	cf_lowest_freq = 5000;
	EXPECT_EQ(cpu_sysctl("freq_levels"), "0");
	cf_lowest_freq = 0;
	// An information-only driver registers like the others, but its 333 must not show up as a
	// level.
	add_driver("info", CPUFREQ_TYPE_ABSOLUTE | CPUFREQ_FLAG_INFO_ONLY, {setting(333)});
	EXPECT_EQ(levels(), (std::vector<int>{1000, 800, 600}));
	add_driver("odd", 3, {setting(100)});	// neither relative nor absolute
	(void)levels(&error);
	// One driver of unknown type fails the whole list, although the absolute driver's levels are
	// still good.
	EXPECT_EQ(error, EINVAL);
}

TEST_F(CpuFreq, SetGetPrioritiesAndRestore)
{
	device_t abs = add_driver("abs", CPUFREQ_TYPE_ABSOLUTE,
	    {setting(1000), setting(800), setting(600)});
	FreqDriver *d = FreqDriver::of(abs);
	cf_level got{};
	// Nothing applied yet: the estimate (1000 MHz) picks the level.
	ASSERT_EQ(CPUFREQ_GET(cf(), &got), 0);
	EXPECT_EQ(got.total.freq, 1000);

	// Copied before anything is applied, so the requests below can reuse them whatever the current
	// level is.
	cf_level l800 = level_of(800), l600 = level_of(600), l1000 = level_of(1000);
	EXPECT_EQ(CPUFREQ_SET(cf(), &l800, 50), 0);
	EXPECT_EQ(d->applied, (std::vector<int>{800}));
	EXPECT_EQ(CPUFREQ_SET(cf(), &l600, 40), EPERM);	// lower priority
	EXPECT_EQ(CPUFREQ_SET(cf(), &l600, 50), 0);	// the same priority
	EXPECT_EQ(CPUFREQ_SET(cf(), &l600, 50), 0);	// the same level: not applied again
	EXPECT_EQ(d->applied, (std::vector<int>{800, 600}));
	ASSERT_EQ(CPUFREQ_GET(cf(), &got), 0);
	EXPECT_EQ(got.total.freq, 600);

	// A higher priority saves the level it replaces, and a restore brings
	// it back at its own priority.
	EXPECT_EQ(CPUFREQ_SET(cf(), &l1000, 100), 0);
	// A null level asks for a restore. The 1000 request saved 600 at priority 50, so 600 is
	// applied again.
	EXPECT_EQ(CPUFREQ_SET(cf(), nullptr, 100), 0);
	EXPECT_EQ(d->applied, (std::vector<int>{800, 600, 1000, 600}));
	ASSERT_EQ(CPUFREQ_GET(cf(), &got), 0);	// measured again through the driver
	EXPECT_EQ(got.total.freq, 600);
	// Refusing 49 shows that the restored level is back at priority 50 and did not keep the 100 of
	// the request it replaced.
	EXPECT_EQ(CPUFREQ_SET(cf(), &l800, 49), EPERM);
	// The first request had replaced the estimated level at priority 0.
	EXPECT_EQ(CPUFREQ_SET(cf(), nullptr, 100), 0);
	EXPECT_EQ(d->applied, (std::vector<int>{800, 600, 1000, 600, 1000}));
	EXPECT_EQ(CPUFREQ_SET(cf(), nullptr, 100), ENXIO);	// nothing saved

	// Only the total is lowered to 300; the settings underneath still say 600. The refusal
	// therefore comes from comparing the total with the floor of 400.
	cf_level slow = l600;
	slow.total.freq = 300;
	cf_lowest_freq = 400;
	EXPECT_EQ(CPUFREQ_SET(cf(), &slow, 100), EINVAL);
	cf_lowest_freq = 0;

	// A driver failure is reported on the driver and passed on.
	d->set_error = EIO;
	// EIO is 5, the number the message on the console has to carry.
	EXPECT_EQ(CPUFREQ_SET(cf(), &l1000, 100), EIO);
	EXPECT_NE(std::string(host_console_text()).find("set freq failed, err 5"), std::string::npos);
	d->set_error = 0;
}

TEST_F(CpuFreq, FrequencySysctlAndTscRefusal)
{
	device_t abs = add_driver("abs", CPUFREQ_TYPE_ABSOLUTE,
	    {setting(1000, 10), setting(800, 8)});
	std::string name = "dev." + cpuname + ".0.freq";
	int v = 0;
	size_t len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, name.c_str(), &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 1000);
	// 900 is 100 MHz away from both levels, too far to match either, so the write fails and the
	// driver is never called.
	int bad = 900;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, name.c_str(), nullptr, nullptr, &bad, sizeof(bad),
	    nullptr, 0), EINVAL);
	EXPECT_TRUE(FreqDriver::of(abs)->applied.empty());
	int want = 810;	// within 24 MHz of 800
	EXPECT_EQ(kernel_sysctlbyname(nullptr, name.c_str(), nullptr, nullptr, &want,
	    sizeof(want), nullptr, 0), 0);
	// The driver gets the level's own 800, not the 810 that was written.
	EXPECT_EQ(FreqDriver::of(abs)->applied, (std::vector<int>{800}));
	std::string settings;
	ASSERT_EQ(read_sysctl_string(("dev." + std::string(device_get_name(abs)) + "." +
	    std::to_string(device_get_unit(abs)) + ".freq_settings").c_str(), settings), 0);
	EXPECT_EQ(settings, "1000/10 800/8");

	struct timecounter tsc{};
	tsc.tc_name = "TSC";
	struct timecounter *was = timecounter;
	timecounter = &tsc;
	cf_level l1000 = level_of(1000);
	EXPECT_EQ(CPUFREQ_SET(cf(), &l1000, 100), EBUSY);
	// Repeated to show that the refusal comes every time while the message is printed only once.
	EXPECT_EQ(CPUFREQ_SET(cf(), &l1000, 100), EBUSY);
	timecounter = was;
	const char *msg = "cpufreq: frequency change with timecounter TSC not allowed";
	std::string text = std::string(host_console_text());
	size_t at = text.find(msg);
	EXPECT_NE(at, std::string::npos);
	EXPECT_EQ(text.find(msg, at + 1), std::string::npos);	// once per boot
}

TEST_F(CpuFreq, UnregisterKeepsTheDeviceWhileAnotherDriverRemains)
{
	device_t a = add_driver("a", CPUFREQ_TYPE_ABSOLUTE, {setting(1000)});
	device_t b = add_driver("b", CPUFREQ_TYPE_RELATIVE, {setting(5000)});
	// The relative driver goes first. The absolute one is still registered, so the cpufreq device
	// has to stay until that is deleted too.
	ASSERT_EQ(device_delete_child(cpu, b), 0);
	EXPECT_NE(cf(), nullptr);
	ASSERT_EQ(device_delete_child(cpu, a), 0);
	EXPECT_EQ(cf(), nullptr);
	// A driver that never registered.
	device_t stray = device_add_child(cpu, "stray", -1);
	host_console_clear();
	EXPECT_EQ(cpufreq_unregister(stray), 0);
	EXPECT_NE(std::string(host_console_text()).find(
	    "warning: cpufreq_unregister called with no cpufreq device active"), std::string::npos);
}

int pm_calls;
int pm_state;
void *pm_seen;

void
pm_fn(u_long cmd, void *arg, int state)
{
	pm_calls++;
	pm_state = state;
	pm_seen = arg;
	// Checked on every call, so the back end must see no command other than suspend.
	EXPECT_EQ(cmd, u_long(POWER_CMD_SUSPEND));
}

int profile_runs;

void
on_profile(void *, int)
{
	profile_runs++;
}

TEST(Power, BackEndAndProfile)
{
	// This test has no fixture, so it sets up the event handler lists itself before registering a
	// handler.
	events_init();
	EXPECT_EQ(power_pm_get_type(), u_int(POWER_PM_TYPE_NONE));
	power_pm_suspend(1);	// nothing registered
	int arg;
	ASSERT_EQ(power_pm_register(1, pm_fn, &arg), 0);
	// A second type is refused while type 1 holds the back end, and the type read back is still 1.
	EXPECT_EQ(power_pm_register(2, pm_fn, nullptr), ENXIO);
	EXPECT_EQ(power_pm_register(1, pm_fn, &arg), 0);	// the same type again
	EXPECT_EQ(power_pm_get_type(), 1u);
	// State 3 never reaches the back end, whereas state 2 is passed on together with the
	// registered argument.
	power_pm_suspend(3);
	EXPECT_EQ(pm_calls, 0);
	power_pm_suspend(2);
	EXPECT_EQ(pm_calls, 1);
	EXPECT_EQ(pm_state, 2);
	EXPECT_EQ(pm_seen, &arg);
	// Clears the back end by hand, because it still refers to arg, which is gone once the test
	// returns.
	power_pm_type = POWER_PM_TYPE_NONE;
	power_pm_fn = nullptr;

	eventhandler_tag tag = EVENTHANDLER_REGISTER(power_profile_change, on_profile,
	    static_cast<void *>(nullptr), 0);
	host_console_clear();
	int verbose = bootverbose;
	// Verbose mode is on so that the profile changes are printed; the saved value returns after
	// the last change.
	bootverbose = 1;
	// The profile already is performance, so no handler runs and nothing is printed. That is why
	// two lines are expected after three calls.
	power_profile_set_state(POWER_PROFILE_PERFORMANCE);	// unchanged
	EXPECT_EQ(profile_runs, 0);
	power_profile_set_state(POWER_PROFILE_ECONOMY);
	EXPECT_EQ(profile_runs, 1);
	EXPECT_EQ(power_profile_get_state(), POWER_PROFILE_ECONOMY);
	power_profile_set_state(POWER_PROFILE_PERFORMANCE);
	EXPECT_EQ(profile_runs, 2);
	bootverbose = verbose;
	EXPECT_EQ(std::string(host_console_text()), "system power profile changed to 'economy'\n"
	    "system power profile changed to 'performance'\n");
	EVENTHANDLER_DEREGISTER(power_profile_change, tag);
}

} // namespace
