// The device tree through sysctl: devclass and device nodes under "dev",
// and the device list under hw.bus with its generation check.

#include "bus_fixture.h"

#include <cstring>

using namespace kernel;

namespace {

struct u_device_rec {
	uint32_t handle, parent;
	char name[32], desc[32], driver[32], pnpinfo[128], location[128];
	uint32_t devflags;
	uint16_t flags, pad;
	int32_t state;
};
static_assert(sizeof(u_device_rec) == 372);

TEST_F(BusTest, DeviceNodesLiveWhileAttached)
{
	TestDriver &d = driver("sy", 0);
	d.desc = "Sysctl widget";
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	std::string base = std::string("dev.") + d.cls.name;
	struct {
		std::string leaf, value;
	} cases[] = {
		{".0.%desc", "Sysctl widget"},
		{".0.%driver", d.cls.name},
		{".0.%location", "slot=0"},
		{".0.%pnpinfo", ""},
		{".0.%parent", busname + "0"},
		{".%parent", ""},
	};
	for (auto &c : cases) {
		std::string v;
		EXPECT_EQ(read_sysctl_string((base + c.leaf).c_str(), v), 0) << c.leaf;
		EXPECT_EQ(v, c.value) << c.leaf;
	}
	ASSERT_EQ(device_detach(dev), 0);
	std::string v;
	EXPECT_EQ(read_sysctl_string((base + ".0.%desc").c_str(), v), ENOENT);
	// The class node stays for good.
	EXPECT_EQ(read_sysctl_string((base + ".%parent").c_str(), v), 0);
}

TEST_F(BusTest, DevclassParentNode)
{
	std::string sub = busname + "p";
	devclass_t dc = devclass_create(sub.c_str());
	devclass_set_parent(dc, busclass);
	TestDriver &d = driver("p", 0);
	ASSERT_EQ(device_probe_and_attach(child(d.cls.name, 0)), 0);
	std::string v;
	ASSERT_EQ(read_sysctl_string(("dev." + sub + ".%parent").c_str(), v), 0);
	EXPECT_EQ(v, busname);
}

int
read_devices(int generation, int index, u_device_rec *rec)
{
	int mib[CTL_MAXNAME];
	size_t miblen = CTL_MAXNAME;
	int q[2] = {0, 3};
	const char *name = "hw.bus.devices";
	size_t got = 0;
	int error = kernel_sysctl(nullptr, q, 2, mib, &miblen, name, strlen(name), &got, 0);
	if (error != 0)
		return error;
	u_int n = got / sizeof(int);
	mib[n] = generation;
	mib[n + 1] = index;
	size_t len = sizeof(*rec);
	return kernel_sysctl(nullptr, mib, n + 2, rec, &len, nullptr, 0, nullptr, 0);
}

TEST_F(BusTest, DeviceListExport)
{
	struct {
		int32_t version, generation;
	} info;
	size_t len = sizeof(info);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.bus.info", &info, &len, nullptr, 0, nullptr,
	    0), 0);
	EXPECT_EQ(info.version, 1);
	EXPECT_EQ(static_cast<u_int>(info.generation), bus_data_generation);

	// Index 0 is the root bus, the first device ever made.
	u_device_rec rec;
	ASSERT_EQ(read_devices(info.generation, 0, &rec), 0);
	EXPECT_STREQ(rec.name, "root0");
	EXPECT_STREQ(rec.desc, "System root bus");
	EXPECT_STREQ(rec.driver, "root");
	EXPECT_EQ(rec.parent, 0u);
	EXPECT_EQ(rec.state, DS_ATTACHED);

	int count = 0;
	for (device_t d = bus_data_devices.first(); d; d = bus_device_list_t::next(d))
		count++;
	EXPECT_EQ(read_devices(info.generation, count - 1, &rec), 0);
	EXPECT_EQ(rec.handle, reinterpret_cast<uintptr_t>(bus_data_devices.last()));
	EXPECT_EQ(read_devices(info.generation, count, &rec), ENOENT);

	// Any change makes the generation stale.
	ASSERT_NE(child(nullptr), nullptr);
	EXPECT_EQ(read_devices(info.generation, 0, &rec), EINVAL);
}

} // namespace
