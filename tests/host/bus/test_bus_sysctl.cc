// The device tree through sysctl: devclass and device nodes under "dev",
// and the device list under hw.bus with its generation check.

#include "bus_fixture.h"

#include <cstring>
#include <vector>

using namespace kernel;

namespace {

struct u_device_rec {
	uint32_t handle, parent;
	char name[32], desc[32], driver[32], pnpinfo[128], location[128];
	uint32_t devflags;
	uint16_t flags, pad;
	int32_t state;
};
// The sizes pin the layout the sysctl copies out: 8 bytes of handles, 96 for three short strings,
// 256 for two long ones and 12 for flags, padding and state make 372.
static_assert(sizeof(u_device_rec) == 372);

struct u_rman_rec {
	uint32_t handle;
	char descr[32];
	uint32_t start, size;
	int32_t type;
};
static_assert(sizeof(u_rman_rec) == 48);

struct u_resource_rec {
	uint32_t handle, parent, device;
	char devname[32];
	uint32_t start, size, flags;
};
static_assert(sizeof(u_resource_rec) == 56);

TEST_F(BusTest, DeviceNodesLiveWhileAttached)
{
	TestDriver &d = driver("sy", 0);
	d.desc = "Sysctl widget";
	// The child has no name, so it takes the class of the driver that wins the probe and becomes
	// unit 0 there.
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	std::string base = std::string("dev.") + d.cls.name;
	// Leaves starting with ".0" belong to the device, the last one to its class. The location text
	// comes from td_child_location_str, which prints the unit.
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
	// Detaching is enough to remove the device's node; the device itself still exists here.
	EXPECT_EQ(read_sysctl_string((base + ".0.%desc").c_str(), v), ENOENT);
	// The class node stays for good.
	EXPECT_EQ(read_sysctl_string((base + ".%parent").c_str(), v), 0);
}

TEST_F(BusTest, RenumberedDeviceTakesItsNodeAlong)
{
	TestDriver &d = driver("sm", 0);
	d.desc = "Moved widget";
	device_t moved = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(moved), 0);
	ASSERT_EQ(device_get_unit(moved), 0);
	// The unit changes while the device is attached, so the node already exists as .0 and has to
	// move to .4 with its leaves.
	ASSERT_EQ(device_set_unit(moved, 4), 0);
	std::string base = std::string("dev.") + d.cls.name;
	std::string v;
	EXPECT_EQ(read_sysctl_string((base + ".4.%desc").c_str(), v), 0);
	EXPECT_EQ(v, "Moved widget");
	EXPECT_EQ(read_sysctl_string((base + ".0.%desc").c_str(), v), ENOENT);
	// The freed unit gets a node of its own for the next device.
	device_t next = child(d.cls.name, 0);
	// This only works if the move really freed the name .0, and the checks after it show that both
	// nodes now exist side by side.
	ASSERT_EQ(device_probe_and_attach(next), 0);
	EXPECT_EQ(read_sysctl_string((base + ".0.%desc").c_str(), v), 0);
	EXPECT_EQ(read_sysctl_string((base + ".4.%driver").c_str(), v), 0);
	EXPECT_EQ(v, d.cls.name);
	// A device that never attached has no node to move.
	device_t bare = child(d.cls.name, 6);
	ASSERT_EQ(device_set_unit(bare, 7), 0);
	EXPECT_EQ(read_sysctl_string((base + ".7.%desc").c_str(), v), ENOENT);
}

TEST_F(BusTest, DevclassParentNode)
{
	// The class is created under the very name driver("p") will build, and gets its parent before
	// any device attaches, so the node made at attach time can report that parent.
	std::string sub = busname + "p";
	devclass_t dc = devclass_create(sub.c_str());
	devclass_set_parent(dc, busclass);
	TestDriver &d = driver("p", 0);
	ASSERT_EQ(device_probe_and_attach(child(d.cls.name, 0)), 0);
	std::string v;
	ASSERT_EQ(read_sysctl_string(("dev." + sub + ".%parent").c_str(), v), 0);
	EXPECT_EQ(v, busname);
}

// Reads node name of hw.bus with the further name components args.
int
read_hw_bus(const char *name, std::vector<int> args, void *out, size_t len)
{
	int mib[CTL_MAXNAME];
	size_t miblen = CTL_MAXNAME;
	int q[2] = {0, 3};
	size_t got = 0;
	int error = kernel_sysctl(nullptr, q, 2, mib, &miblen, name, strlen(name), &got, 0);
	if (error != 0)
		return error;
	// got is in bytes. A path of two components gives 8 / 4 = 2, so the first of args lands in
	// mib[2].
	u_int n = got / sizeof(int);
	for (int a : args)
		mib[n++] = a;
	return kernel_sysctl(nullptr, mib, n, out, &len, nullptr, 0, nullptr, 0);
}

int
read_devices(int generation, int index, u_device_rec *rec)
{
	return read_hw_bus("hw.bus.devices", {generation, index}, rec, sizeof(*rec));
}

TEST_F(BusTest, DeviceListExport)
{
	struct {
		int32_t version, generation;
	} info;
	// The generation read here stays valid for the reads below because nothing changes the tree
	// until the child is added at the end.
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

	// Counts the devices directly, so that count - 1 must be the last valid index and count the
	// first one refused.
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

TEST_F(BusTest, ResourceManagerExport)
{
	rman rm = {};
	rm.rm_start = 0x100;
	rm.rm_end = 0x1ff;
	rm.rm_type = RMAN_ARRAY;
	rm.rm_descr = "Export test ports";
	ASSERT_EQ(rman_init(&rm), 0);
	ASSERT_EQ(rman_manage_region(&rm, 0x100, 0x1ff), 0);
	TestDriver &d = driver("rm", 0);
	device_t named = child(d.cls.name, 3);
	device_t nameless = child(nullptr);
	// The trace names the requesting device.
	rman_debug = 1;
	resource *a = rman_reserve_resource(&rm, 0x120, 0x127, 8, 0, named);
	rman_debug = 0;
	resource *b = rman_reserve_resource(&rm, 0x128, 0x12b, 4, 0, nameless);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	std::string name3 = std::string(d.cls.name) + "3";
	EXPECT_EQ(console(), "rman_reserve_resource: <Export test ports> request: [0x120, 0x127], "
	    "length 0x8, flags 0, device " + name3 + "\n"
	    "splitting region in three parts: [0x100, 0x11f]; [0x120, 0x127]; [0x128, 0x1ff]\n");
	// Taken after both children were added, since adding a device makes an earlier generation
	// stale.
	int gen = static_cast<int>(bus_data_generation);

	// Managers are numbered in creation order; find ours.
	u_rman_rec urm;
	int index = 0;
	// A region index of -1 asks for the manager itself. If ours were not listed, the read past the
	// last manager would fail the assertion and end the loop.
	for (;; index++) {
		ASSERT_EQ(read_hw_bus("hw.bus.rman", {gen, index, -1}, &urm, sizeof(urm)), 0);
		if (urm.handle == reinterpret_cast<uintptr_t>(&rm))
			break;
	}
	EXPECT_STREQ(urm.descr, "Export test ports");
	EXPECT_EQ(urm.start, 0x100u);
	EXPECT_EQ(urm.size, 0x100u);
	EXPECT_EQ(urm.type, RMAN_ARRAY);

	// The four regions cover the range without a gap: 0x100 + 0x20 = 0x120, + 8 = 0x128, + 4 =
	// 0x12c, + 0xd4 = 0x200, one past the end. A holder without a name is reported as "nomatch",
	// while free regions have neither name nor device.
	struct { uint32_t start, size; const char *devname; uint32_t flags; } regions[] = {
		{0x100, 0x20, "", 0},
		{0x120, 8, name3.c_str(), RF_ALLOCATED},
		{0x128, 4, "nomatch", RF_ALLOCATED},
		{0x12c, 0xd4, "", 0},
	};
	int i = 0;
	for (auto &want : regions) {
		u_resource_rec ur;
		ASSERT_EQ(read_hw_bus("hw.bus.rman", {gen, index, i}, &ur, sizeof(ur)), 0) << i;
		EXPECT_EQ(ur.parent, reinterpret_cast<uintptr_t>(&rm)) << i;
		EXPECT_EQ(ur.start, want.start) << i;
		EXPECT_EQ(ur.size, want.size) << i;
		EXPECT_STREQ(ur.devname, want.devname) << i;
		EXPECT_EQ(ur.flags, want.flags) << i;
		EXPECT_EQ(ur.device != 0, *want.devname != 0) << i;
		i++;
	}
	u_resource_rec ur;
	// i is now 4, one past the last region. The reads after it try a manager index that does not
	// exist, a path lacking the region index, and a wrong generation.
	EXPECT_EQ(read_hw_bus("hw.bus.rman", {gen, index, i}, &ur, sizeof(ur)), ENOENT);
	EXPECT_EQ(read_hw_bus("hw.bus.rman", {gen, 100000, -1}, &urm, sizeof(urm)), ENOENT);
	EXPECT_EQ(read_hw_bus("hw.bus.rman", {gen, index}, &urm, sizeof(urm)), EINVAL);
	EXPECT_EQ(read_hw_bus("hw.bus.rman", {gen + 1, index, -1}, &urm, sizeof(urm)), EINVAL);

	// Both ranges go back before rman_fini, which refuses a manager with allocated regions. rm
	// lives on the stack, so it must be off the list of managers before the test returns.
	EXPECT_EQ(rman_release_resource(a), 0);
	EXPECT_EQ(rman_release_resource(b), 0);
	EXPECT_EQ(rman_fini(&rm), 0);
}

} // namespace
