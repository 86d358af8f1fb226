// A CardBus function's BARs reserved from a model bridge: one region per
// kind carved largest first, the interrupt line, the failures, and the
// release that closes every BAR.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dev/cardbus/cardbus_res.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "../bus/isa_owner.h"

using namespace kernel;

namespace {

// The bridge: memory from 0xf8000000, ports from 0x1000, its own IRQ 11.
rman cb_mem, cb_io, cb_irq;
// Makes the bridge refuse interrupts without using up cb_irq. It outlives a test, so whoever sets
// it must clear it again.
bool irq_taken;

// Reached through isa_owner::rman_of when the bridge allocates. A type that is neither memory nor
// ports falls through to the interrupt manager.
rman *
bridge_rman(int type)
{
	if (type == SYS_RES_IRQ && irq_taken)
		return nullptr;
	return type == SYS_RES_MEMORY ? &cb_mem : type == SYS_RES_IOPORT ? &cb_io : &cb_irq;
}

int ok(device_t) { return 0; }

// bus_generic_attach attaches the children added before the bridge is probed, which is how cbdev
// comes up. Allocations go to isa_owner, which takes them from the managers above.
kobj_method bridge_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, isa_owner::alloc),
	KOBJMETHOD(bus_release_resource, isa_owner::release),
	KOBJMETHOD_END,
};
driver_t bridge_driver = {"cbresbridge", bridge_methods, 0, nullptr, 0, nullptr};
kobj_method leaf_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD_END,
};
driver_t bus_driver = {"cbresbus", leaf_methods, 0, nullptr, 0, nullptr};

device_t cbdev;

// Both ends are inclusive, so 11 to 11 is a single interrupt.
void
manage(rman *rm, u_long start, u_long end, const char *descr)
{
	*rm = {};
	rm->rm_end = 0xffffffff;
	rm->rm_type = RMAN_ARRAY;
	rm->rm_descr = descr;
	ASSERT_EQ(rman_init(rm), 0);
	ASSERT_EQ(rman_manage_region(rm, start, end), 0);
}

class CardbusRes : public ::testing::Test {
protected:
	resource_list rl{};
	// Keeps the last value written to each register. Indexing a register never written creates it
	// with 0, so use count() to ask whether a write took place.
	std::map<int, uint32_t> cfg;
	uint8_t intline = 0;
	cardbus_res_target t{};
	void SetUp() override
	{
		host_kernel_init();
		// The managers, drivers and device tree belong to the whole process, so the first test
		// builds them and later ones reuse them; a second pass would register the drivers again.
		static bool done;
		if (!done) {
			done = true;
			cninit();
			sysctl_register_all(nullptr);
			isa_owner::rman_of = bridge_rman;
			manage(&cb_mem, 0xf8000000, 0xf80fffff, "cardbus test memory");
			manage(&cb_io, 0x1000, 0x1fff, "cardbus test ports");
			manage(&cb_irq, 11, 11, "cardbus test irq");
			ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			ASSERT_EQ(devclass_add_driver(root_devclass, &bridge_driver), 0);
			// Drivers are found through the parent's devclass, so the bus driver goes into the
			// bridge's class, and it has to be there before the bridge is attached below.
			ASSERT_EQ(devclass_add_driver(devclass_create("cbresbridge"), &bus_driver), 0);
			device_t bridge = device_add_child(root_bus, "cbresbridge", -1);
			cbdev = device_add_child(bridge, "cbresbus", -1);
			ASSERT_EQ(device_probe_and_attach(bridge), 0);
		}
		host_console_clear();
		resource_list_init(&rl);
		t.cbdev = cbdev;
		t.rl = &rl;
		t.arg = this;
		t.cfg_write = [](void *a, int reg, uint32_t v, int) {
			static_cast<CardbusRes *>(a)->cfg[reg] = v;
		};
		t.intline = &intline;
	}
	// The managers are shared and the tests expect fixed addresses, so everything reserved must go
	// back. This also runs after a test that has already released its list.
	void TearDown() override { cardbus_release_all_resources(&t); }
	void bar(int type, int reg, u_long size)
	{
		// The widest range leaves the placement to the allocator. The entry has no resource until
		// cardbus_alloc_resources runs.
		resource_list_add(&rl, type, reg, 0, ~0ul, size);
	}
	// Gives 0 for a missing entry or one without a resource; none of the managed ranges contains
	// 0, so it can't be mistaken for an address.
	u_long start_of(int type, int reg)
	{
		resource_list_entry *rle = resource_list_find(&rl, type, reg);
		return rle != nullptr && rle->res != nullptr ? rman_get_start(rle->res) : 0;
	}
	std::string console() { return host_console_text(); }
};

} // namespace

TEST_F(CardbusRes, PrefetchableBarsShareOneRegionLargestFirst)
{
	bar(SYS_RES_MEMORY, 0x10, 0x1000);
	bar(SYS_RES_MEMORY, 0x14, 0x10000);
	// Bit n stands for register 0x10 + 4 * n, so 0x3 marks both BARs.
	t.mprefetchable = 0x3;
	ASSERT_EQ(cardbus_alloc_resources(&t), 0);
	// One 68 KiB region, aligned to 64 KiB: the 64 KiB BAR at its start.
	EXPECT_EQ(start_of(SYS_RES_MEMORY, 0x14), 0xf8000000u);
	EXPECT_EQ(start_of(SYS_RES_MEMORY, 0x10), 0xf8010000u);
	EXPECT_EQ(cfg[0x14], 0xf8000000u);
	EXPECT_EQ(cfg[0x10], 0xf8010000u);
	EXPECT_EQ(intline, 11);
	EXPECT_EQ(cfg[0x3c], 11u);
}

TEST_F(CardbusRes, EveryKindItsOwnRegion)
{
	bar(SYS_RES_MEMORY, 0x10, 0x1000);	// prefetchable
	bar(SYS_RES_MEMORY, 0x14, 0x2000);
	bar(SYS_RES_IOPORT, 0x18, 0x40);
	bar(SYS_RES_IOPORT, 0x1c, 0x10);
	bar(SYS_RES_MEMORY, 0x30, 0x4000);	// the ROM, prefetchable
	// Bit 0 is register 0x10 and bit 8 is 0x10 + 8 * 4 = 0x30, the ROM.
	t.mprefetchable = 0x101;
	ASSERT_EQ(cardbus_alloc_resources(&t), 0);
	EXPECT_EQ(start_of(SYS_RES_MEMORY, 0x30), 0xf8000000u);
	EXPECT_EQ(start_of(SYS_RES_MEMORY, 0x10), 0xf8004000u);
	// The prefetchable region takes 0x4000 + 0x1000 bytes and ends at 0xf8005000; aligning the
	// next one to its 0x2000 size moves it up to 0xf8006000.
	EXPECT_EQ(start_of(SYS_RES_MEMORY, 0x14), 0xf8006000u);	// after the first region
	EXPECT_EQ(start_of(SYS_RES_IOPORT, 0x18), 0x1000u);
	EXPECT_EQ(start_of(SYS_RES_IOPORT, 0x1c), 0x1040u);
	// The allocator added this entry itself, with rid 0; no bar() call did.
	ASSERT_NE(resource_list_find(&rl, SYS_RES_IRQ, 0), nullptr);

	cardbus_release_all_resources(&t);
	EXPECT_EQ(rl.first, nullptr);
	for (int reg : {0x10, 0x14, 0x18, 0x1c, 0x30})
		EXPECT_EQ(cfg[reg], 0u) << std::hex << reg;
	EXPECT_EQ(cfg.count(0x00), 0u);	// the interrupt has no register
}

TEST_F(CardbusRes, Failures)
{
	// The sizes exceed what the bridge manages: 2 MiB against 1 MiB of memory, and 0x2000 ports
	// against 0x1000.
	struct Case {
		const char *name;
		int type;
		u_long size;
		uint16_t prefetch;
		int error;
		const char *message;
	} cases[] = {
	    {"prefetchable memory the bridge has not", SYS_RES_MEMORY, 0x200000, 1, EIO,
		"Can't get memory for prefetch mem"},
	    {"memory the bridge has not", SYS_RES_MEMORY, 0x200000, 0, EIO,
		"Can't get memory for non-prefetch mem"},
	    {"ports the bridge has not", SYS_RES_IOPORT, 0x2000, 0, EIO,
		"Can't get memory for IO ports"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		host_console_clear();
		bar(c.type, 0x10, c.size);
		t.mprefetchable = c.prefetch;
		EXPECT_EQ(cardbus_alloc_resources(&t), c.error);
		EXPECT_NE(console().find(c.message), std::string::npos);
		// Clears the failed entry away, since the next case adds its own at the same register
		// 0x10.
		cardbus_release_all_resources(&t);
		resource_list_init(&rl);
	}
	// The bridge has no interrupt to give.
	irq_taken = true;
	// These ports can be had, so the interrupt is what fails.
	bar(SYS_RES_IOPORT, 0x10, 0x10);
	EXPECT_EQ(cardbus_alloc_resources(&t), EIO);
	EXPECT_NE(console().find("Can't get memory for irq"), std::string::npos);
	irq_taken = false;
}

TEST_F(CardbusRes, ReleaseNamesWhatAChildStillHolds)
{
	bar(SYS_RES_IOPORT, 0x10, 0x10);
	ASSERT_EQ(cardbus_alloc_resources(&t), 0);
	// The release compares the owner with the function's own device; a null owner stands in for a
	// child that kept the resource.
	rman_set_device(resource_list_find(&rl, SYS_RES_IOPORT, 0x10)->res, nullptr);
	cardbus_release_all_resources(&t);
	EXPECT_NE(console().find("release_all_resource: Resource still owned by child, oops. "
	    "(type=4, rid=16, addr=1000)"), std::string::npos);
	// Everything went back.
	resource *all = rman_reserve_resource(&cb_io, 0x1000, 0x1fff, 0x1000, 0, cbdev);
	// All 0x1000 ports can be reserved at once only if no piece of the range is still held.
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(rman_release_resource(all), 0);
}
