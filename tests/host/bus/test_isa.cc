// The ISA bus: instance variables and resource rules of its children, the
// plug-and-play identifier matcher and the sysresource driver on it, the
// late probe of the children, and the current boot device.

#include "bus_fixture.h"
#include "isa_owner.h"
#include "isa/isavar.h"
#include "sys/kernel.h"

#include <algorithm>
#include <tuple>
#include <vector>

using namespace kernel;

namespace kernel {
extern driver_t sysresource_driver;
}

namespace {

// The owner above ISA holds I/O ports and interrupt lines.
rman owner_ports, owner_irqs;

// Maps a resource type to its manager. Types other than ports and interrupt lines have none here
// and yield null.
rman *
owner_rman(int type)
{
	return type == SYS_RES_IOPORT ? &owner_ports : type == SYS_RES_IRQ ? &owner_irqs : nullptr;
}

driver_t owner_driver = {"isaowner", isa_owner::methods, 0, nullptr, 0, nullptr};

// A driver on ISA that takes the children a test marks with its serial.
constexpr uint32_t WIDGET_SERIAL = 0x77;
int widget_attach(device_t) { return 0; }
int widget_detach(device_t) { return 0; }
kobj_method widget_methods[] = {
	KOBJMETHOD(device_probe, isa_owner::probe_serial<WIDGET_SERIAL>),
	KOBJMETHOD(device_attach, widget_attach),
	KOBJMETHOD(device_detach, widget_detach),
	KOBJMETHOD_END,
};
driver_t widget_driver = {"widget", widget_methods, 0, nullptr, 0, nullptr};

// The one ISA bus shared by all the tests. The first SetUp creates it and nothing removes it, so
// each test must clean up only the children it added.
device_t isa;

class Isa : public ::testing::Test {
protected:
	void SetUp() override
	{
		bus_world_init();
		host_reset_panic();
		if (isa == nullptr) {
			// The managers and drivers are put in place before the devices are created, because
			// the probe at the end of this block needs them all.
			isa_owner::rman_of = owner_rman;
			ASSERT_TRUE(isa_owner::manage(&owner_ports, 0xffffUL, "ports"));
			ASSERT_TRUE(isa_owner::manage(&owner_irqs, 15UL, "irqs"));
			ASSERT_EQ(devclass_add_driver(root_devclass, &owner_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("isaowner"), &isa_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("isa"), &sysresource_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_find("isa"), &widget_driver), 0);
			device_t owner = device_add_child(root_bus, "isaowner", -1);
			// Added before the owner is probed, so that attaching the owner brings up the ISA bus
			// as well. The state check after this block relies on that.
			isa = device_add_child(owner, "isa", -1);
			ASSERT_EQ(device_probe_and_attach(owner), 0);
		}
		ASSERT_EQ(device_get_state(isa), DS_ATTACHED);
		host_console_clear();
	}
	void TearDown() override
	{
		// Deletes what child() recorded. A test that deletes such a device itself must also take
		// it out of this list, or it would be deleted twice.
		for (device_t c : made)
			EXPECT_EQ(device_delete_child(isa, c), 0);
		// Reset here and not in the test that sets it, so that it is restored even when a fatal
		// assertion ends that test early.
		bootverbose = 0;
	}

	// An ISA child; a non-zero vendor makes it a plug-and-play device.
	device_t child(const char *name, uint32_t vendor = 0, uint32_t logical = 0,
	    uint32_t compat = 0)
	{
		// Goes through the bus's own add-child method instead of calling device_add_child
		// directly, so the child is made the way the ISA bus makes its children.
		device_t c = BUS_ADD_CHILD(isa, 0, name, -1);
		EXPECT_NE(c, nullptr);
		EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_VENDORID, vendor), 0);
		EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_LOGICALID, logical), 0);
		EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_COMPATID, compat), 0);
		made.push_back(c);
		return c;
	}

	std::vector<device_t> made;
};

} // namespace

TEST_F(Isa, BusAttachesAndRemembersItself)
{
	EXPECT_EQ(isa_bus_device, isa);
	EXPECT_STREQ(device_get_desc(isa), "ISA bus");
}

TEST_F(Isa, InstanceVariables)
{
	device_t c = child("ivars", 0x1234, 0x5678);
	// Only port range 1 is set and range 0 is left out, so the table can check a present and an
	// absent range of the same type.
	ASSERT_EQ(bus_set_resource(c, SYS_RES_IOPORT, 1, 0x2f8, 8), 0);
	ASSERT_EQ(bus_set_resource(c, SYS_RES_IRQ, 0, 3, 1), 0);
	// An address, interrupt or DMA channel that was never set reads as -1, while a size that was
	// never set reads as 0. PORT_0 is therefore -1 with size 0, next to PORT_1 at 0x2f8 with size
	// 8.
	struct { int index; uintptr_t want; } reads[] = {
		{ISA_IVAR_PORT_0, static_cast<uintptr_t>(-1)}, {ISA_IVAR_PORT_1, 0x2f8},
		{ISA_IVAR_PORTSIZE_0, 0}, {ISA_IVAR_PORTSIZE_1, 8},
		{ISA_IVAR_MADDR_0, static_cast<uintptr_t>(-1)}, {ISA_IVAR_MEMSIZE_1, 0},
		{ISA_IVAR_IRQ_0, 3}, {ISA_IVAR_DRQ_0, static_cast<uintptr_t>(-1)},
		{ISA_IVAR_VENDORID, 0x1234}, {ISA_IVAR_LOGICALID, 0x5678},
	};
	for (auto &r : reads) {
		uintptr_t v = 0;
		EXPECT_EQ(BUS_READ_IVAR(isa, c, r.index, &v), 0) << r.index;
		EXPECT_EQ(v, r.want) << r.index;
	}
	uintptr_t v;
	EXPECT_EQ(BUS_READ_IVAR(isa, c, 17, &v), ENOENT);
	EXPECT_EQ(BUS_WRITE_IVAR(isa, c, 17, 1), ENOENT);
	// An index the bus does not know gives ENOENT, as 17 does above. A port index is known and
	// readable but cannot be written, which gives EINVAL.
	EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_PORT_0, 0x60), EINVAL);
	EXPECT_EQ(BUS_READ_IVAR(isa, c, ISA_IVAR_PORT_0, &v), 0);
	EXPECT_EQ(v, static_cast<uintptr_t>(-1));	// the refused write changed nothing
}

TEST_F(Isa, ResourceRidsAndTypes)
{
	device_t c = child("rids");
	// Port rids run from 0 to 49, so 49 is the last accepted and 50 the first refused. A negative
	// rid and an unknown type are refused with the same EINVAL.
	struct { int type, rid, want; } cases[] = {
		{SYS_RES_IOPORT, 0, 0}, {SYS_RES_IOPORT, 49, 0}, {SYS_RES_IOPORT, 50, EINVAL},
		{SYS_RES_IRQ, -1, EINVAL}, {5, 0, EINVAL}, {SYS_RES_DRQ, 1, 0},
	};
	for (auto &k : cases)
		EXPECT_EQ(bus_set_resource(c, k.type, k.rid, 0x100, 4), k.want)
		    << k.type << "/" << k.rid;
	// A driver naming its own range records it; a rid out of range gets
	// nothing.
	int rid = 2;
	// Nothing was set for rid 2 beforehand. The explicit eight-port range 0x3f8 to 0x3ff is
	// entered in the child's resource list by the allocation itself, as the start address read
	// back shows.
	resource *r = bus_alloc_resource(c, SYS_RES_IOPORT, &rid, 0x3f8, 0x3ff, 8, 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(bus_get_resource_start(c, SYS_RES_IOPORT, 2), 0x3f8u);
	rid = 50;
	EXPECT_EQ(bus_alloc_resource(c, SYS_RES_IOPORT, &rid, 0x400, 0x407, 8, 0), nullptr);
	// Released by hand, so that TearDown deletes a child that no longer holds the range.
	EXPECT_EQ(bus_release_resource(c, SYS_RES_IOPORT, 2, r), 0);
}

TEST_F(Isa, PnpIdentifierMatcher)
{
	// The table ends at the entry with identifier 0. The second entry has no description, so a
	// match on it must leave the device without one.
	isa_pnp_id ids[] = {{0x11, "First"}, {0x22, nullptr}, {0, nullptr}};
	struct {
		const char *what;
		uint32_t vendor, logical, compat;
		int want;
		const char *desc;
	} cases[] = {
		{"logical identifier", 1, 0x11, 0, 0, "First"},
		{"compatible identifier", 1, 0x99, 0x11, 0, "First"},
		{"entry without description", 1, 0x22, 0, 0, nullptr},
		{"no match", 1, 0x33, 0x44, ENXIO, nullptr},
		{"not plug-and-play", 0, 0x11, 0, ENOENT, nullptr},
	};
	// The logical identifier 0x99 is not in the table, so that case can match only through its
	// compatible identifier 0x11. With vendor 0 the answer is ENOENT even though 0x11 is listed,
	// which keeps "not plug-and-play" apart from ENXIO, "no match".
	for (auto &k : cases) {
		device_t c = child("pnp", k.vendor, k.logical, k.compat);
		EXPECT_EQ(ISA_PNP_PROBE(isa, c, ids), k.want) << k.what;
		if (k.desc != nullptr)
			EXPECT_STREQ(device_get_desc(c), k.desc) << k.what;
		else
			EXPECT_EQ(device_get_desc(c), nullptr) << k.what;
	}
}

TEST_F(Isa, SysresourceClaimsMotherboardNodesQuietly)
{
	// The first node matches by its logical identifier and the second only by its compatible one,
	// since 0x7777 is not claimed. The third is plug-and-play with an identifier the driver does
	// not take, and the last has no vendor at all.
	device_t mem = child(nullptr, 0x1, 0x010cd041);
	device_t res = child(nullptr, 0x1, 0x7777, 0x020cd041);
	device_t dma = child(nullptr, 0x1, 0x0002d041);
	device_t legacy = child(nullptr);
	ASSERT_EQ(bus_set_resource(res, SYS_RES_IOPORT, 0, 0x4d0, 2), 0);
	isa_probe_children(isa);
	EXPECT_STREQ(device_get_name(mem), "sysresource");
	EXPECT_STREQ(device_get_desc(mem), "System Memory");
	EXPECT_STREQ(device_get_desc(res), "System Resource");
	EXPECT_TRUE(device_is_attached(res));
	EXPECT_TRUE(device_is_quiet(res));
	EXPECT_FALSE(device_is_alive(dma));	// the DMA controller is not its
	EXPECT_FALSE(device_is_alive(legacy));
	EXPECT_EQ(std::string(host_console_text()), "");
	// The plug-and-play node's range stays claimed although no driver uses it.
	resource_list *rl = BUS_GET_RESOURCE_LIST(isa, res);
	ASSERT_NE(rl, nullptr);
	resource_list_entry *rle = resource_list_find(rl, SYS_RES_IOPORT, 0);
	ASSERT_NE(rle, nullptr);
	ASSERT_NE(rle->res, nullptr);
	EXPECT_EQ(rman_get_start(rle->res), 0x4d0u);
	EXPECT_EQ(device_detach(res), 0);
	EXPECT_NE(rle->res, nullptr);	// detach leaves the claim
	// The claim survives the detach, so the test gives the range back before deleting the device.
	EXPECT_EQ(bus_release_resource(res, SYS_RES_IOPORT, 0, rle->res), 0);
	EXPECT_EQ(device_delete_child(isa, res), 0);
	// The device is already gone, and TearDown must not delete it again through a stale pointer.
	made.erase(std::find(made.begin(), made.end(), res));
}

TEST_F(Isa, LateProbeInChildOrderWithVerboseMessages)
{
	bootverbose = 1;
	device_t a = child("widget");
	device_t b = child("widget");
	// The serial is what the widget driver's probe looks for. With vendor 0 both children belong
	// to the non-PnP pass.
	for (device_t c : {a, b})
		ASSERT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_SERIAL, WIDGET_SERIAL), 0);
	ASSERT_EQ(bus_set_resource(a, SYS_RES_IOPORT, 0, 0x60, 1), 0);
	ASSERT_EQ(bus_set_resource(a, SYS_RES_IOPORT, 1, 0x64, 1), 0);
	ASSERT_EQ(bus_set_resource(a, SYS_RES_IRQ, 0, 1, 1), 0);
	// Cleared first, so that the value 1 afterwards is known to come from this call.
	isa_running = 0;
	isa_probe_children(isa);
	EXPECT_EQ(isa_running, 1);
	// Both widgets are reported between the second and third headings, in the order they were
	// added. Each port of the first has size 1, so it prints as a single number and not as a
	// range, and the second has no resources and so no "at" part.
	std::string want = std::string("isa_probe_children: disabling PnP devices\n"
	    "isa_probe_children: probing non-PnP devices\n") +
	    device_get_nameunit(a) + " at port 0x60,0x64 irq 1 on " + device_get_nameunit(isa) +
	    "\n" + device_get_nameunit(b) + " on " + device_get_nameunit(isa) +
	    "\nisa_probe_children: probing PnP devices\n";
	EXPECT_EQ(host_console_text(), want);
	EXPECT_TRUE(device_is_attached(a));
	EXPECT_TRUE(device_is_attached(b));
	// Driver flags are printed after the resources.
	host_console_clear();
	device_set_flags(b, 0x20);
	BUS_PRINT_CHILD(isa, b);
	EXPECT_EQ(host_console_text(), std::string(device_get_nameunit(b)) + " at flags 0x20 on " +
	    device_get_nameunit(isa) + "\n");
}

TEST_F(Isa, IdentifyAddsOnlyUnitsTheHintsDoNotPlace)
{
	struct {
		const char *name;
		int unit;
		bool added;
	} cases[] = {
	    {"sc", 0, false},	// the hints place it on isa: they add it
	    {"apm", 0, false},	// disabled by a hint
	    {"sc", 1, true},	// no hint for the unit
	    {"idtest", 0, true},
	    {"idtest", 0, false},	// already there
	};
	// A unit counts as added only if it was absent before the call and present after it. The
	// second idtest row finds the device left by the row before it, so nothing is added.
	for (auto &c : cases) {
		device_t before = device_find_child(isa, c.name, c.unit);
		isa_identify_unit(isa, ISA_ORDER_SPECULATIVE, c.name, c.unit);
		device_t after = device_find_child(isa, c.name, c.unit);
		EXPECT_EQ(before == nullptr && after != nullptr, c.added) << c.name << c.unit;
		if (before == nullptr && after != nullptr)
			made.push_back(after);
	}
}
