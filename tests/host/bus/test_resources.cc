// Resource lists and the generic bus methods: entries, default ranges,
// requests passing up the tree, release, printing and interrupts.

#include "bus_fixture.h"

#include <vector>

using namespace kernel;

namespace {

// A bus that owns an I/O-port space and records what it was asked for.
struct Request {
	device_t child;
	u_long start, end, count;
};
std::vector<Request> requests;
rman ports;
// When nonzero, provider_release returns this error and leaves the reservation in place.
int release_error;
int intr_flags_seen;

resource *
provider_alloc(device_t, device_t child, int, int *rid, u_long start, u_long end,
    u_long count, u_int flags)
{
	// Recorded before the reservation is tried, so a request that fails is still visible to the
	// test.
	requests.push_back({child, start, end, count});
	resource *r = rman_reserve_resource(&ports, start, end, count, flags, child);
	// The rid travels with the resource, since bus_free_resource is given no rid and has to get it
	// from there.
	if (r != nullptr)
		rman_set_rid(r, *rid);
	return r;
}

int
provider_release(device_t, device_t, int, int, resource *r)
{
	if (release_error != 0)
		return release_error;
	return rman_release_resource(r);
}

int
provider_setup_intr(device_t, device_t, resource *, int flags, driver_intr_t *, void *,
    void **cookiep)
{
	// These are the flags after bus_setup_intr has adjusted them, which is what the Intr cases
	// compare. The resource is ignored, so those cases can pass a null one.
	intr_flags_seen = flags;
	*cookiep = &intr_flags_seen;
	return 0;
}

kobj_method provider_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, provider_alloc),
	KOBJMETHOD(bus_release_resource, provider_release),
	KOBJMETHOD(bus_setup_intr, provider_setup_intr),
	KOBJMETHOD_END,
};

// Puts rlbus, which keeps a resource list for each child, below provider, which owns the ports. A
// child's request is first matched against its list at rlbus and then reaches provider_alloc,
// where it is logged.
class RlTest : public BusTest {
protected:
	kobj_class *provider_class = nullptr;	// outlives the test, as drivers do
	device_t provider = nullptr;
	device_t rlbus = nullptr;

	void SetUp() override
	{
		BusTest::SetUp();
		requests.clear();
		release_error = 0;
		// ports and requests are globals, so both are reset for each test.
		ports = rman{};
		ports.rm_type = RMAN_ARRAY;
		ports.rm_descr = "test ports";
		ports.rm_start = 0;
		ports.rm_end = 0xffff;
		ASSERT_EQ(rman_init(&ports), 0);
		// A freshly initialised manager has nothing to hand out; ports can be reserved once this
		// region is added.
		ASSERT_EQ(rman_manage_region(&ports, 0, 0xffff), 0);
		// The test bus (resource lists) under a provider (port space).
		std::string pname = busname + "prov";
		provider_class = new kobj_class{strdup(pname.c_str()), provider_methods, 0, nullptr, 0,
		    nullptr};
		ASSERT_EQ(devclass_add_driver(root_devclass, provider_class), 0);
		provider = device_add_child(root_bus, provider_class->name, 0);
		ASSERT_EQ(device_probe_and_attach(provider), 0);
		TestDriver &rld = driver("rl", 0, 0, false);
		ASSERT_EQ(devclass_add_driver(devclass_find(provider_class->name), &rld.cls), 0);
		rlbus = device_add_child(provider, rld.cls.name, 0);
		ASSERT_EQ(device_probe_and_attach(rlbus), 0);
		// Drops what attaching printed, so that a test compares its own output alone.
		host_console_clear();
	}
	void TearDown() override
	{
		(void)device_delete_child(root_bus, provider);
		BusTest::TearDown();
	}
	device_t rlchild()
	{
		// The child is made through the bus method rather than device_add_child, because the bus
		// supplies the TestIvars that rl() reads.
		return BUS_ADD_CHILD(rlbus, 0, nullptr, -1);
	}
	resource_list *rl(device_t dev)
	{
		// The cast holds for children made by rlchild(); other devices need not carry TestIvars.
		return &static_cast<TestIvars *>(device_get_ivars(dev))->rl;
	}
};

TEST(ResourceList, AddFindDeleteAndNextRid)
{
	host_kernel_init();
	resource_list rl;
	resource_list_init(&rl);
	resource_list_add(&rl, SYS_RES_IOPORT, 0, 0x60, 0x60, 1);
	resource_list_add(&rl, SYS_RES_IOPORT, 2, 0x64, 0x64, 1);
	resource_list_add(&rl, SYS_RES_IRQ, 1, 1, 1, 1);
	// The lowest free rid of the type is chosen: ports hold 0 and 2, so 1 is next, and interrupts
	// hold just 1, so the next call gives 0.
	EXPECT_EQ(resource_list_add_next(&rl, SYS_RES_IOPORT, 0x70, 0x71, 2), 1);
	EXPECT_EQ(resource_list_add_next(&rl, SYS_RES_IRQ, 8, 8, 1), 0);

	resource_list_entry *e = resource_list_find(&rl, SYS_RES_IOPORT, 2);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->start, 0x64u);
	// Adding under the same type and rid updates the entry in place.
	EXPECT_EQ(resource_list_add(&rl, SYS_RES_IOPORT, 2, 0x68, 0x69, 2), e);
	EXPECT_EQ(e->count, 2u);

	resource_list_delete(&rl, SYS_RES_IOPORT, 2);
	resource_list_delete(&rl, SYS_RES_IOPORT, 2);	// absent: nothing
	EXPECT_EQ(resource_list_find(&rl, SYS_RES_IOPORT, 2), nullptr);
	// The tail stays usable after deleting from the middle and the end.
	resource_list_delete(&rl, SYS_RES_IRQ, 0);
	// Rid 0 of the interrupts was the last entry, so this add works only if the delete moved the
	// tail pointer back.
	resource_list_add(&rl, SYS_RES_DRQ, 0, 3, 3, 1);
	int n = 0;
	for (resource_list_entry *p = rl.first; p; p = p->link)
		n++;
	// Five entries were added, the update in place made none, two were deleted and one was added
	// again: 4.
	EXPECT_EQ(n, 4);
	// last points at the link field of the final entry, which is null when the list is properly
	// ended.
	EXPECT_EQ(*rl.last, nullptr);
	resource_list_free(&rl);
	EXPECT_EQ(rl.first, nullptr);
}

TEST(ResourceList, PrintType)
{
	host_kernel_init();
	// There is no BusTest fixture here, so the test brings up the console itself.
	cninit();
	resource_list rl;
	resource_list_init(&rl);
	resource_list_add(&rl, SYS_RES_IOPORT, 0, 0x60, 0x60, 1);
	resource_list_add(&rl, SYS_RES_IRQ, 0, 1, 1, 1);
	resource_list_add(&rl, SYS_RES_IOPORT, 1, 0x64, 0x64, 1);
	resource_list_add(&rl, SYS_RES_IOPORT, 2, 0x3f8, 0x3ff, 8);
	host_console_clear();
	// Entries print in list order with the interrupt between them skipped. A count of 1 prints the
	// start alone, and a longer one prints start-end. The result is the number of characters, 27
	// including the leading space.
	int n = resource_list_print_type(&rl, "port", SYS_RES_IOPORT, "%#lx");
	EXPECT_EQ(std::string(host_console_text()), " port 0x60,0x64,0x3f8-0x3ff");
	EXPECT_EQ(n, 27);
	host_console_clear();
	// With no entry of the type, not even the name is printed.
	EXPECT_EQ(resource_list_print_type(&rl, "iomem", SYS_RES_MEMORY, "%#lx"), 0);
	EXPECT_EQ(std::string(host_console_text()), "");
	resource_list_free(&rl);
}

TEST_F(RlTest, DefaultAllocationTakesTheEntry)
{
	device_t dev = rlchild();
	ASSERT_EQ(bus_set_resource(dev, SYS_RES_IOPORT, 0, 0x3f8, 8), 0);
	u_long start = 0, count = 0;
	EXPECT_EQ(bus_get_resource(dev, SYS_RES_IOPORT, 0, &start, &count), 0);
	EXPECT_EQ(start, 0x3f8u);
	EXPECT_EQ(bus_get_resource_count(dev, SYS_RES_IOPORT, 0), 8u);
	// A missing entry reads as 0, which looks the same as a real start of 0; bus_get_resource
	// tells them apart by its error.
	EXPECT_EQ(bus_get_resource_start(dev, SYS_RES_IOPORT, 5), 0u);

	int rid = 0;
	// The range 0 to ~0UL with count 1 is the default request, which the entry's own range
	// replaces: 0x3f8 with count 8 ends at 0x3f8 + 8 - 1 = 0x3ff.
	resource *r = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, 0);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].start, 0x3f8u);
	EXPECT_EQ(requests[0].end, 0x3ffu);
	EXPECT_EQ(requests[0].count, 8u);
	EXPECT_EQ(requests[0].child, dev);
	EXPECT_EQ(resource_list_find(rl(dev), SYS_RES_IOPORT, 0)->res, r);

	// An entry holding a resource cannot be allocated twice.
	try {
		(void)bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, 0);
		FAIL();
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "resource_list_alloc: resource entry is busy");
	}
	// The panic above was expected, so its state is cleared before the test goes on.
	host_reset_panic();

	// A failed release keeps the entry busy; a good one frees it.
	release_error = EIO;
	EXPECT_EQ(bus_release_resource(dev, SYS_RES_IOPORT, 0, r), EIO);
	EXPECT_EQ(resource_list_find(rl(dev), SYS_RES_IOPORT, 0)->res, r);
	release_error = 0;
	EXPECT_EQ(bus_free_resource(dev, SYS_RES_IOPORT, r), 0);
	// Release clears the resource but keeps the entry, so its range could be allocated again.
	EXPECT_EQ(resource_list_find(rl(dev), SYS_RES_IOPORT, 0)->res, nullptr);
	EXPECT_EQ(bus_free_resource(dev, SYS_RES_IOPORT, nullptr), 0);

	bus_delete_resource(dev, SYS_RES_IOPORT, 0);
	EXPECT_EQ(bus_get_resource(dev, SYS_RES_IOPORT, 0, nullptr, nullptr), ENOENT);
}

TEST_F(RlTest, ExplicitRangeAndMissingEntry)
{
	device_t dev = rlchild();
	int rid = 0;
	EXPECT_EQ(bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, 0), nullptr);
	EXPECT_TRUE(requests.empty());	// no entry: the parent is not asked
	ASSERT_EQ(bus_set_resource(dev, SYS_RES_IOPORT, 0, 0x100, 0x10), 0);
	// An explicit range is passed up as given; the entry's 0x100-0x10f does not replace it.
	resource *r = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0x104, 0x107, 4, 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(requests.back().start, 0x104u);
	resource_list_entry *e = resource_list_find(rl(dev), SYS_RES_IOPORT, 0);
	EXPECT_EQ(e->start, 0x104u);	// the entry records what was granted
	EXPECT_EQ(e->end, 0x107u);
	EXPECT_EQ(e->count, 4u);
	resource_list_purge(rl(dev));	// releases through the owner
	EXPECT_EQ(rl(dev)->first, nullptr);
	// Reserving the same ports again succeeds only if the purge really gave them back to the
	// manager.
	EXPECT_NE(rman_reserve_resource(&ports, 0x104, 0x107, 4, 0, dev), nullptr);
}

TEST_F(RlTest, GrandchildRequestPassesThrough)
{
	device_t dev = rlchild();
	device_t grandchild = device_add_child(dev, nullptr, -1);
	ASSERT_EQ(bus_set_resource(dev, SYS_RES_IOPORT, 0, 0x200, 4), 0);
	int rid = 0;
	// The grandchild's parent is dev, not rlbus, so the list is bypassed: the request goes up for
	// 0x300 although the entry for rid 0 says 0x200.
	resource *r = resource_list_alloc(rl(dev), rlbus, grandchild, SYS_RES_IOPORT, &rid,
	    0x300, 0x303, 4, 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(requests.back().child, grandchild);
	EXPECT_EQ(requests.back().start, 0x300u);
	EXPECT_EQ(resource_list_find(rl(dev), SYS_RES_IOPORT, 0)->res, nullptr);
	// Release takes the same bypass, so it succeeds even though the entry holds no resource.
	EXPECT_EQ(resource_list_release(rl(dev), rlbus, grandchild, SYS_RES_IOPORT, 0, r), 0);
}

TEST_F(RlTest, WrappersWithoutParent)
{
	int rid = 0;
	EXPECT_EQ(bus_alloc_resource(root_bus, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, 0), nullptr);
	EXPECT_EQ(bus_release_resource(root_bus, SYS_RES_IOPORT, 0, nullptr), EINVAL);
	EXPECT_EQ(bus_activate_resource(root_bus, SYS_RES_IOPORT, 0, nullptr), EINVAL);
	// Filled beforehand, so an empty result proves that the call wrote the terminator.
	char buf[8] = "junk";
	EXPECT_EQ(bus_child_location_str(root_bus, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "");
}

struct IntrCase {
	int flags;
	int mpsafenet;
	int bootverbose;
	int passed;		// flags the bus saw
	const char *printed;	// after the device's prefix
};

// Each case sets up an interrupt on a device directly below provider, with no resource list in
// between.
class Intr : public RlTest, public ::testing::WithParamInterface<IntrCase> {};

TEST_P(Intr, SetupFlagsAndBanner)
{
	const IntrCase &c = GetParam();
	// Both globals are restored before the comparisons, and the call between uses EXPECT, which
	// does not return early, so a failure cannot leak settings into other tests.
	int saved_net = debug_mpsafenet, saved_verbose = bootverbose;
	debug_mpsafenet = c.mpsafenet;
	bootverbose = c.bootverbose;
	device_t dev = device_add_child(provider, (busname + "nic").c_str(), 0);
	void *cookie = nullptr;
	host_console_clear();
	EXPECT_EQ(bus_setup_intr(dev, nullptr, c.flags, nullptr, nullptr, &cookie), 0);
	debug_mpsafenet = saved_net;
	bootverbose = saved_verbose;
	EXPECT_EQ(intr_flags_seen, c.passed);
	// An empty printed field means no line at all, not a bare device prefix.
	std::string expect = c.printed[0] ? busname + "nic0: " + c.printed : "";
	EXPECT_EQ(console(), expect);
}

// With mpsafenet 0 a network handler loses INTR_MPSAFE but keeps its other flags, such as
// INTR_ENTROPY. The GIANT-LOCKED and FAST banners appear without bootverbose; MPSAFE needs it.
INSTANTIATE_TEST_SUITE_P(Table, Intr, ::testing::Values(
    IntrCase{INTR_TYPE_NET | INTR_MPSAFE, 0, 0, INTR_TYPE_NET, "[GIANT-LOCKED]\n"},
    IntrCase{INTR_TYPE_NET | INTR_MPSAFE | INTR_ENTROPY, 0, 0, INTR_TYPE_NET | INTR_ENTROPY,
        "[GIANT-LOCKED]\n"},
    IntrCase{INTR_TYPE_NET | INTR_MPSAFE, 1, 0, INTR_TYPE_NET | INTR_MPSAFE, ""},
    IntrCase{INTR_TYPE_NET | INTR_MPSAFE, 1, 1, INTR_TYPE_NET | INTR_MPSAFE, "[MPSAFE]\n"},
    IntrCase{INTR_FAST, 0, 0, INTR_FAST, "[FAST]\n"}));

} // namespace
