// Probing: the best bid wins, ties go to the earlier driver, an exact
// match stops the search, parent devclasses are searched, and a rebid
// device is probed and attached again.

#include "bus_fixture.h"
#include "../kern/env_fixture.h"
#include "sys/resource_hints.h"
#include "machine/host_reset.h"

#include <vector>

using namespace kernel;

namespace {

struct BidCase {
	std::vector<int> bids;	// in driver order
	int winner;		// index, or -1 for no match
	std::vector<int> probes;	// probe calls each driver saw
};

class Bids : public BusTest, public ::testing::WithParamInterface<BidCase> {};

TEST_P(Bids, BestBidWins)
{
	const BidCase &c = GetParam();
	std::vector<TestDriver *> drivers;
	for (size_t i = 0; i < c.bids.size(); i++) {
		drivers.push_back(&driver("d" + std::to_string(i), c.bids[i]));
	}
	device_t dev = child(nullptr);
	int error = device_probe_and_attach(dev);
	if (c.winner < 0) {
		EXPECT_EQ(error, ENXIO);
		EXPECT_EQ(device_get_state(dev), DS_NOTPRESENT);
		EXPECT_EQ(device_get_driver(dev), nullptr);
		EXPECT_EQ(device_get_devclass(dev), nullptr);
		EXPECT_EQ(device_get_unit(dev), -1);
	} else {
		EXPECT_EQ(error, 0);
		EXPECT_EQ(device_get_state(dev), DS_ATTACHED);
		EXPECT_EQ(device_get_driver(dev), &drivers[c.winner]->cls);
		EXPECT_STREQ(device_get_name(dev), drivers[c.winner]->cls.name);
		EXPECT_EQ(drivers[c.winner]->attaches, 1);
	}
	for (size_t i = 0; i < drivers.size(); i++)
		EXPECT_EQ(drivers[i]->probes, c.probes[i]) << "driver " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, Bids, ::testing::Values(
    BidCase{{-1, -2}, 0, {2, 1}},		// closer to 0 wins, probed again
    BidCase{{-2, -1}, 1, {1, 2}},
    BidCase{{-1, -1}, 0, {2, 1}},		// a tie keeps the earlier driver
    BidCase{{6, -3}, 1, {1, 2}},		// an error is no bid
    BidCase{{0, -1}, 0, {1, 0}},		// exact match stops the search
    BidCase{{-5, 0, -1}, 1, {1, 1, 0}},
    BidCase{{6, 6}, -1, {1, 1}}));		// nobody wants it

TEST_F(BusTest, NoMatchIsReportedOnce)
{
	TestDriver &d = driver("x", ENXIO);
	device_t dev = child(nullptr);
	EXPECT_EQ(device_probe_and_attach(dev), ENXIO);
	EXPECT_EQ(device_probe_and_attach(dev), ENXIO);
	EXPECT_TRUE(dev->flags & DF_DONENOMATCH);
	EXPECT_EQ(devctl_queue_length(), 1);
}

TEST_F(BusTest, ClassedChildOnlyMeetsDriversOfItsName)
{
	TestDriver &other = driver("a", 0);
	TestDriver &named = driver("b", -3);
	device_t dev = child(named.cls.name, 2);
	EXPECT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(other.probes, 0);
	EXPECT_EQ(device_get_driver(dev), &named.cls);
	EXPECT_EQ(device_get_unit(dev), 2);
}

TEST_F(BusTest, ParentDevclassIsSearchedUnlessExactMatch)
{
	// A second bus class whose parent is the first one's class.
	std::string subname = busname + "sub";
	TestDriver &subbus = driver("sub", 0);
	devclass_t subclass = devclass_find(subname.c_str());
	devclass_set_parent(subclass, busclass);
	device_t sb = child(subname.c_str(), 0);
	ASSERT_EQ(device_probe_and_attach(sb), 0);
	subbus.probe_result = ENXIO;	// the bus driver bids for nothing below it

	TestDriver &inherited = driver("inh", -1);
	TestDriver &own = driver("subown", -2, 0, false);
	ASSERT_EQ(devclass_add_driver(subclass, &own.cls), 0);

	// The inherited driver is reached now that subbus is attached.
	device_t dev = device_add_child(sb, nullptr, -1);
	EXPECT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(device_get_driver(dev), &inherited.cls);

	own.probe_result = 0;
	inherited.probes = 0;
	device_t dev2 = device_add_child(sb, nullptr, -1);
	EXPECT_EQ(device_probe_and_attach(dev2), 0);
	EXPECT_EQ(device_get_driver(dev2), &own.cls);
	EXPECT_EQ(inherited.probes, 0);
}

TEST_F(BusTest, FlagsHintIsSeenDuringProbeOnly)
{
	TestDriver &d = driver("f", 0);
	StaticEnv env({std::string("hint.") + d.cls.name + ".0.flags=0x30"});
	int saved = hintmode;
	hintmode = 0;	// the environment's hints
	hints_reset_for_test();
	device_t dev = child(nullptr);
	EXPECT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(d.seen_devflags, 0x30u);
	EXPECT_EQ(device_get_flags(dev), 0x30u);	// read again for the winner
	hintmode = saved;
	hints_reset_for_test();
}

TEST_F(BusTest, DisabledDeviceIsNeverProbed)
{
	TestDriver &d = driver("dis", 0);
	device_t dev = child(nullptr);
	device_disable(dev);
	EXPECT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(d.probes, 0);
	EXPECT_FALSE(device_is_alive(dev));
}

TEST_F(BusTest, RebidAttachesAgainWithoutDetach)
{
	TestDriver &d = driver("cf", 0);
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(device_probe_and_attach(dev), 0);	// attached: nothing to do
	EXPECT_EQ(d.attaches, 1);

	set_dev_rebid_flag(dev);
	EXPECT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(d.attaches, 2);
	EXPECT_EQ(d.detaches, 0);
	EXPECT_EQ(device_get_state(dev), DS_ATTACHED);
	EXPECT_FALSE(dev->flags & DF_REBID);	// an exact match clears it

	// A busy device is left alone.
	device_busy(dev);
	set_dev_rebid_flag(dev);
	EXPECT_EQ(device_probe_and_attach(dev), EBUSY);
	EXPECT_EQ(device_get_state(dev), DS_BUSY);
	EXPECT_EQ(d.attaches, 2);
	EXPECT_FALSE(dev->flags & DF_DONENOMATCH);
	EXPECT_EQ(device_probe_child(bus, dev), EBUSY);
	device_unbusy(dev);
}

TEST_F(BusTest, DriverAddedProbesWaitingChildren)
{
	device_t dev = child(nullptr);
	EXPECT_EQ(device_probe_and_attach(dev), ENXIO);
	// The bus is told of the new driver and probes its unclaimed child.
	TestDriver &late = driver("late", -1);
	EXPECT_EQ(device_get_state(dev), DS_ATTACHED);
	EXPECT_EQ(device_get_driver(dev), &late.cls);
}

TEST_F(BusTest, BusWithoutDevclassPanics)
{
	device_t orphan = device_add_child(bus, nullptr, -1);
	device_t dev = device_add_child(orphan, nullptr, -1);
	try {
		(void)device_probe_child(orphan, dev);
		FAIL() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "device_probe_child: parent device has no devclass");
	}
}

} // namespace
