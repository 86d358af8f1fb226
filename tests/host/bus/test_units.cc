// Unit numbering and child order: wired and wildcard units, the growth of
// a devclass's slot array, names of long units, and ordered children.

#include "bus_fixture.h"
#include "machine/early_alloc.h"

#include <vector>

using namespace kernel;

namespace {

// Units 0 and 2 are wired first, leaving a gap. The first wildcard (-1) fills the gap with 1, and
// the second, finding 0 to 2 taken, gets 3.
TEST_F(BusTest, WildcardTakesLowestFreeUnit)
{
	std::string cls = busname + "u";
	device_t a = child(cls.c_str(), 0);
	device_t b = child(cls.c_str(), 2);
	device_t c = child(cls.c_str(), -1);
	device_t d = child(cls.c_str(), -1);
	ASSERT_TRUE(a && b && c && d);
	EXPECT_EQ(device_get_unit(c), 1);
	EXPECT_EQ(device_get_unit(d), 3);
	EXPECT_EQ(device_get_nameunit(d), cls + "3");
	devclass_t dc = devclass_find(cls.c_str());
	EXPECT_EQ(devclass_get_count(dc), 4);
	// With 0 to 3 in use the search from 0 ends at 4. Without a class no unit can be taken, so the
	// starting unit, 9, comes back unchanged.
	EXPECT_EQ(devclass_find_free_unit(dc, 0), 4);
	EXPECT_EQ(devclass_find_free_unit(nullptr, 9), 9);
}

TEST_F(BusTest, WiredUnitTakenIsRefused)
{
	std::string cls = busname + "w";
	ASSERT_NE(child(cls.c_str(), 1), nullptr);
	EXPECT_EQ(child(cls.c_str(), 1), nullptr);
	EXPECT_EQ(devclass_get_count(devclass_find(cls.c_str())), 1);
	// The array comes from the kernel allocator and belongs to the caller, so it goes back through
	// the kernel's two-argument free with M_TEMP.
	device_t *list;
	int count;
	ASSERT_EQ(device_get_children(bus, &list, &count), 0);
	EXPECT_EQ(count, 1);	// the refused child left no trace
	free(list, M_TEMP);
}

TEST_F(BusTest, VerboseBootExplainsSkippedDevices)
{
	std::string cls = busname + "vb";
	ASSERT_NE(child(cls.c_str(), 1), nullptr);
	device_t off = child(cls.c_str(), 2);
	device_disable(off);
	// bootverbose is global: it is put back before the checks, so a failing one cannot leave later
	// tests verbose.
	int saved = bootverbose;
	bootverbose = 1;
	// The console is compared as a whole below, so text left by earlier steps has to go first.
	host_console_clear();
	device_t dup = child(cls.c_str(), 1);
	// A disabled device is skipped, not failed: the result is 0, and only the console line tells
	// that no probe ran.
	EXPECT_EQ(device_probe_and_attach(off), 0);
	bootverbose = saved;
	EXPECT_EQ(dup, nullptr);
	EXPECT_EQ(console(), cls + ": " + cls + "1 already exists; skipping it\n" + cls +
	    "2: not probed (disabled)\n");
}

TEST_F(BusTest, UnitsBelowWildcardAreRefused)
{
	// -1 is the wildcard; the value just below it gives no device instead of acting as a second
	// wildcard.
	EXPECT_EQ(child((busname + "neg").c_str(), -2), nullptr);
}

// A wired unit and the slot count expected after adding it: the first multiple of four above the
// unit. Unit 3 still fits in 4 slots, unit 4 needs 8.
struct GrowCase {
	int unit;
	int maxunit;
};

class Grow : public BusTest, public ::testing::WithParamInterface<GrowCase> {};

TEST_P(Grow, SlotArrayGrowsInFours)
{
	std::string cls = busname + "g";
	device_t dev = child(cls.c_str(), GetParam().unit);
	ASSERT_NE(dev, nullptr);
	devclass_t dc = devclass_find(cls.c_str());
	EXPECT_EQ(devclass_get_maxunit(dc), GetParam().maxunit);
	EXPECT_EQ(devclass_get_device(dc, GetParam().unit), dev);
	// maxunit is one past the last slot. A lookup there, or at -1, must give null and not read
	// outside the array.
	EXPECT_EQ(devclass_get_device(dc, GetParam().maxunit), nullptr);
	EXPECT_EQ(devclass_get_device(dc, -1), nullptr);
}

// The units lie on both sides of the steps at 4 and 12; 100 makes a new class jump straight to 104
// slots.
INSTANTIATE_TEST_SUITE_P(Table, Grow, ::testing::Values(
    GrowCase{0, 4}, GrowCase{3, 4}, GrowCase{4, 8}, GrowCase{5, 8}, GrowCase{11, 12},
    GrowCase{100, 104}));

TEST_F(BusTest, LongUnitsGetTheirWholeName)
{
	std::string cls = busname + "da";
	// Units 0 to 99 are filled so that the wildcard must land on 100. Its number is known only
	// after the search, and the name needs room for all three digits.
	for (int i = 0; i < 100; i++)
		ASSERT_NE(child(cls.c_str(), i), nullptr);
	device_t dev = child(cls.c_str(), -1);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(device_get_nameunit(dev), cls + "100");
}

TEST_F(BusTest, WildcardUnitRevertsAfterDetachFromProbedClass)
{
	TestDriver &d = driver("wd", 0);
	// This device starts with no class. The probe lends it the driver's class and unit 0, and
	// detach takes class, unit and name away again.
	device_t first = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(first), 0);
	EXPECT_EQ(device_get_unit(first), 0);
	EXPECT_EQ(device_detach(first), 0);
	EXPECT_EQ(device_get_unit(first), -1);
	EXPECT_EQ(device_get_devclass(first), nullptr);
	EXPECT_EQ(device_get_nameunit(first), nullptr);
	EXPECT_EQ(d.detaches, 1);

	// Unit 0 is free again; another device may take it.
	device_t other = child(d.cls.name, 0);
	ASSERT_NE(other, nullptr);
	// The second probe finds the same driver, but unit 0 now belongs to the other device, so the
	// wildcard resolves to 1.
	ASSERT_EQ(device_probe_and_attach(first), 0);
	EXPECT_EQ(device_get_unit(first), 1);
}

TEST_F(BusTest, FixedClassIsKeptAcrossDetach)
{
	TestDriver &d = driver("fx", 0);
	// Class and unit are given at creation here, not won by a probe, so detach has nothing to
	// revert.
	device_t dev = child(d.cls.name, 3);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	ASSERT_EQ(device_detach(dev), 0);
	EXPECT_EQ(device_get_unit(dev), 3);
	EXPECT_STREQ(device_get_name(dev), d.cls.name);
}

TEST_F(BusTest, ChildrenKeepOrderThenInsertion)
{
	std::string cls = busname + "o";
	std::vector<device_t> made;
	// Lower orders come first, and equal orders keep the sequence of creation: both devices of
	// order 0 (made[1], made[3]) precede both of order 1 (made[0], made[2]).
	for (int order : {1, 0, 1, 0})
		made.push_back(child(cls.c_str(), -1, order));
	device_t *list;
	int count;
	ASSERT_EQ(device_get_children(bus, &list, &count), 0);
	ASSERT_EQ(count, 4);
	EXPECT_EQ(list[0], made[1]);
	EXPECT_EQ(list[1], made[3]);
	EXPECT_EQ(list[2], made[0]);
	EXPECT_EQ(list[3], made[2]);
	free(list, M_TEMP);
}

TEST_F(BusTest, SetUnitAndSwitchDevices)
{
	std::string cls = busname + "sio";
	device_t a = child(cls.c_str(), 0);
	device_t b = child(cls.c_str(), 1);
	// Unit 1 is held by b, so the move fails. Unit 5 is free: the move succeeds and the name is
	// rebuilt to match.
	EXPECT_EQ(device_set_unit(a, 1), EBUSY);
	EXPECT_EQ(device_set_unit(a, 5), 0);
	EXPECT_EQ(device_get_nameunit(a), cls + "5");
	devclass_t dc = devclass_find(cls.c_str());

	// Before the swap a holds 5 and b holds 1. Units, slots and names must all change together.
	switch_devices(dc, 5, 1);
	EXPECT_EQ(device_get_unit(a), 1);
	EXPECT_EQ(device_get_unit(b), 5);
	EXPECT_EQ(devclass_get_device(dc, 1), a);
	EXPECT_EQ(device_get_nameunit(b), cls + "5");

	host_console_clear();
	switch_devices(dc, 1, 7);
	EXPECT_EQ(console(), "switch_devices: cannot find sio7\n");
	EXPECT_EQ(device_get_unit(a), 1);
}

TEST_F(BusTest, SetDevclassTwiceIsRefused)
{
	device_t dev = child(nullptr);
	EXPECT_EQ(device_set_devclass(dev, (busname + "c").c_str()), 0);
	host_console_clear();
	EXPECT_EQ(device_set_devclass(dev, (busname + "c2").c_str()), EINVAL);
	EXPECT_EQ(console(), "device_set_devclass: device class already set\n");
	// A null name is accepted even though a class is set: it clears the class.
	EXPECT_EQ(device_set_devclass(dev, nullptr), 0);
	EXPECT_EQ(device_get_devclass(dev), nullptr);
}

TEST_F(BusTest, FailedAllocationLeavesTreeAsItWas)
{
	// Allocation 0 is the device record, 1 the class's slot array, 2 the
	// name; a failure at any of them adds nothing.
	std::string cls = busname + "m";
	// The class is made before any failure is armed, so its own allocations do not shift the
	// numbering above.
	devclass_t dc = devclass_create(cls.c_str());
	for (long n = 0; n < 3; n++) {
		host_malloc_fail_after(n);
		device_t dev = device_add_child(bus, cls.c_str(), 0);
		host_malloc_fail_after(-1);
		EXPECT_EQ(dev, nullptr) << n;
		EXPECT_TRUE(bus->children.empty()) << n;
		EXPECT_EQ(devclass_get_count(dc), 0) << n;
	}
	// The same unit 0 succeeds after three failed tries, so none of them left the slot occupied.
	device_t dev = device_add_child(bus, cls.c_str(), 0);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(device_get_nameunit(dev), cls + "0");
}

} // namespace
