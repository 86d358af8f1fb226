// The test bus and test drivers shared by the device-tree tests.

#include "bus_fixture.h"

#include <memory>
#include <vector>

using namespace kernel;

namespace {

// The children's ivars made since the test began: a deleted child leaves
// them to its bus, and the tree has no hook for that, so the test bus
// frees them once it is gone itself. A bus left in the tree keeps them.
std::vector<std::unique_ptr<TestIvars>> ivars_made, ivars_kept;
// The drivers the fixture makes live for the process (a devclass keeps
// their classes and names after the test).
std::vector<std::unique_ptr<TestDriver>> drivers_kept;
std::vector<std::unique_ptr<char[]>> names_kept;

// Copies the characters, terminating null included, into an array of their own. The pointer
// returned stays good when names_kept grows, because growing moves only the unique_ptrs and not
// the arrays.
const char *
kept_name(const std::string &name)
{
	names_kept.emplace_back(new char[name.size() + 1]);
	memcpy(names_kept.back().get(), name.c_str(), name.size() + 1);
	return names_kept.back().get();
}

int
td_probe(device_t dev)
{
	TestDriver *td = TestDriver::of(dev);
	td->probes++;
	td->seen_devflags = device_get_flags(dev);
	if (td->desc != nullptr)
		device_set_desc(dev, td->desc);
	return td->probe_result;
}

int
td_attach(device_t dev)
{
	TestDriver *td = TestDriver::of(dev);
	td->attaches++;
	// Children are attached only when the answer is success. The result of attaching them is
	// dropped, so a failing child does not change what this device reports.
	if (td->attach_result == 0)
		bus_generic_attach(dev);
	return td->attach_result;
}

int
td_detach(device_t dev)
{
	TestDriver *td = TestDriver::of(dev);
	td->detaches++;
	// A refusal returns before the children are touched; otherwise their own detach answers decide
	// the result.
	if (td->detach_result != 0)
		return td->detach_result;
	return bus_generic_detach(dev);
}

int
td_suspend(device_t dev)
{
	TestDriver *td = TestDriver::of(dev);
	td->suspends++;
	return td->suspend_result;
}

int
td_resume(device_t dev)
{
	TestDriver::of(dev)->resumes++;
	return 0;
}

device_t
td_add_child(device_t bus, int order, const char *name, int unit)
{
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child != nullptr) {
		// Ownership goes to ivars_made and the child holds a bare pointer, so the entry must
		// outlive the child.
		ivars_made.emplace_back(new TestIvars);
		TestIvars *iv = ivars_made.back().get();
		resource_list_init(&iv->rl);
		device_set_ivars(child, iv);
	}
	return child;
}

resource_list *
td_get_resource_list(device_t, device_t child)
{
	auto *iv = static_cast<TestIvars *>(device_get_ivars(child));
	return iv != nullptr ? &iv->rl : nullptr;
}

int
td_read_ivar(device_t, device_t child, int index, uintptr_t *result)
{
	auto *iv = static_cast<TestIvars *>(device_get_ivars(child));
	if (index != 7 || iv == nullptr)
		return ENOENT;
	*result = iv->value;
	return 0;
}

int
td_child_location_str(device_t, device_t child, char *buf, size_t len)
{
	snprintf(buf, len, "slot=%d", device_get_unit(child));
	return 0;
}

kobj_method td_methods[] = {
	KOBJMETHOD(device_probe, td_probe),
	KOBJMETHOD(device_attach, td_attach),
	KOBJMETHOD(device_detach, td_detach),
	KOBJMETHOD(device_suspend, td_suspend),
	KOBJMETHOD(device_resume, td_resume),
	KOBJMETHOD(bus_add_child, td_add_child),
	KOBJMETHOD(bus_get_resource_list, td_get_resource_list),
	KOBJMETHOD(bus_read_ivar, td_read_ivar),
	KOBJMETHOD(bus_child_location_str, td_child_location_str),
	KOBJMETHOD(bus_set_resource, bus_generic_rl_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_delete_resource, bus_generic_rl_delete_resource),
	KOBJMETHOD(bus_alloc_resource, bus_generic_rl_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_rl_release_resource),
	KOBJMETHOD_END,
};

// Never reset, so every test gets a bus name of its own (tbus0, tbus1) and cannot match the
// drivers earlier tests left in the root devclass.
int bus_counter;

} // namespace

TestDriver::TestDriver(const char *name, int probe, size_t softc)
    : cls{name, td_methods, softc, nullptr, 0, nullptr}, probe_result(probe)
{
}

void
bus_world_init()
{
	host_kernel_init();
	// host_kernel_init runs on every call; the steps below the check run once per process.
	static bool done;
	if (done)
		return;
	done = true;
	cninit();
	sysctl_register_all(nullptr);
	ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
}

void
BusTest::SetUp()
{
	bus_world_init();
	host_reset_panic();
	busname = "tbus" + std::to_string(bus_counter++);
	drivers_kept.emplace_back(new TestDriver(kept_name(busname), 0));
	busdrv = drivers_kept.back().get();
	// The driver has to be in the root devclass before the bus is probed, or nothing would claim
	// the new child.
	ASSERT_EQ(devclass_add_driver(root_devclass, &busdrv->cls), 0);
	bus = device_add_child(root_bus, busname.c_str(), -1);
	ASSERT_NE(bus, nullptr);
	ASSERT_EQ(device_probe_and_attach(bus), 0);
	busclass = devclass_find(busname.c_str());
	// Drops what the setup printed and queued, so a test sees only its own output.
	host_console_clear();
	devctl_drain();
}

void
BusTest::TearDown()
{
	// The bus is deleted before the ivars are freed, because the children point at them until they
	// are gone. If the bus is missing, not attached or refuses deletion, the ivars move to
	// ivars_kept.
	if (bus != nullptr && bus->state == DS_ATTACHED &&
	    device_delete_child(root_bus, bus) == 0) {
		ivars_made.clear();
	} else {
		for (auto &iv : ivars_made)
			ivars_kept.push_back(std::move(iv));
		ivars_made.clear();
	}
	devctl_drain();
}

void
BusTest::add(TestDriver &drv)
{
	ASSERT_EQ(devclass_add_driver(busclass, &drv.cls), 0);
}

TestDriver &
BusTest::driver(const std::string &suffix, int probe, size_t softc, bool on_bus)
{
	drivers_kept.emplace_back(new TestDriver(kept_name(busname + suffix), probe, softc));
	TestDriver *d = drivers_kept.back().get();
	// With on_bus false the driver is only made, and the caller decides which devclass it joins.
	if (on_bus)
		add(*d);
	return *d;
}

device_t
BusTest::child(const char *name, int unit, int order)
{
	// Goes through the bus method, so td_add_child runs and gives the child its TestIvars.
	return BUS_ADD_CHILD(bus, order, name, unit);
}

int
read_sysctl_string(const char *name, std::string &out)
{
	char buf[256];
	size_t len = sizeof(buf), got = 0;
	int error = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, &got, 0);
	// got counts the terminating null: "slot=0" arrives as 7 bytes and becomes 6 characters. On an
	// error out keeps its old value.
	if (error == 0)
		out.assign(buf, got > 0 ? got - 1 : 0);
	return error;
}
