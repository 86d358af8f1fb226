// Plug-and-play configurations on the ISA bus: their order and attributes,
// placing a card in the first configuration whose ranges and lines are
// free, and the late probe that gives legacy devices their resources first
// and switches cards off before the legacy probes.

#include "../bus/bus_fixture.h"
#include "../bus/isa_owner.h"
#include "isa/isa_config.h"
#include "sys/malloc.h"
#include "sys/rman.h"

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace kernel;

namespace {

// The owner above ISA holds every resource type.
rman owner_mem, owner_ports, owner_irqs, owner_drqs;

// What the ISA memory hole (0xa0000-0xfffff) holds, as an active mapping
// of it shows.
constexpr u_long HOLE_START = 0xa0000, HOLE_END = 0x100000;
// Stands for 0xa0000-0xfffff, so an address maps to index addr - HOLE_START. It is static and
// keeps its content between tests, so a ROM test must fill it before placing images.
uint8_t isa_hole[HOLE_END - HOLE_START];

// SetUp installs this as the owner's lookup from resource type to rman; a type outside the four
// yields null.
rman *
owner_rman(int type)
{
	switch (type) {
	case SYS_RES_MEMORY: return &owner_mem;
	case SYS_RES_IOPORT: return &owner_ports;
	case SYS_RES_IRQ: return &owner_irqs;
	case SYS_RES_DRQ: return &owner_drqs;
	default: return nullptr;
	}
}

// An active mapping of the memory hole shows what it holds.
void
map_hole(int type, u_int flags, resource *r)
{
	// rman_get_end is the last address inside the range, so 0xff800-0xfffff still passes the <
	// HOLE_END test. A range that is inactive or reaches outside the hole keeps whatever virtual
	// address it had.
	if (type == SYS_RES_MEMORY && (flags & RF_ACTIVE) && rman_get_start(r) >= HOLE_START &&
	    rman_get_end(r) < HOLE_END)
		rman_set_virtual(r, isa_hole + (rman_get_start(r) - HOLE_START));
}

driver_t owner_driver = {"pnpowner", isa_owner::methods, 0, nullptr, 0, nullptr};

// A driver that takes the children marked with its serial number.
constexpr uint32_t CARD_SERIAL = 0x5a;
// Like a real driver, it holds every range its bus gave it.
int
card_attach(device_t dev)
{
	// The resource list belongs to the parent bus, so it is fetched from there. Asking for 0 to
	// ~0UL with count 1 is the default request, which leaves the actual start and size to the list
	// entry of that type and rid. Entries that already hold a resource are skipped.
	resource_list *rl = BUS_GET_RESOURCE_LIST(device_get_parent(dev), dev);
	for (resource_list_entry *rle = rl->first; rle != nullptr; rle = rle->link) {
		int rid = rle->rid;
		if (rle->res == nullptr &&
		    bus_alloc_resource(dev, rle->type, &rid, 0, ~0UL, 1, 0) == nullptr)
			return ENXIO;
	}
	return 0;
}
// Releases nothing: the ranges taken in card_attach stay in the list entries until TearDown gives
// them back.
int card_detach(device_t) { return 0; }
kobj_method card_methods[] = {
	KOBJMETHOD(device_probe, isa_owner::probe_serial<CARD_SERIAL>),
	KOBJMETHOD(device_attach, card_attach),
	KOBJMETHOD(device_detach, card_detach),
	KOBJMETHOD_END,
};
driver_t card_driver = {"card", card_methods, 0, nullptr, 0, nullptr};

// What a card's switch was told, in order.
struct Switch {
	int enable;
	uint32_t port0, irq0, drq0, mem0;
};
std::vector<Switch> switches;

// Matches the configuration callback signature. The values are copied out, so the record does not
// depend on the configuration living on after the call.
void
record_switch(void *, isa_configuration *c, int enable)
{
	switches.push_back({enable, c->ic_port[0].ir_start, c->ic_irqmask[0], c->ic_drqmask[0],
	    c->ic_mem[0].ir_start});
}

// Null until the first SetUp builds the tree, then shared by the tests that follow. Each test must
// therefore remove its own children and claims.
device_t isa;

// Tests add children through child() and claims through take(); both are recorded, so TearDown can
// undo them on the shared bus.
class IsaPnp : public ::testing::Test {
protected:
	void SetUp() override
	{
		bus_world_init();
		host_reset_panic();
		// The rmans, driver registrations and devices outlive a fixture object, so they are set up
		// once per process. Repeating this would register the drivers and manage the ranges a
		// second time.
		if (isa == nullptr) {
			// The hooks go in before the owner is attached, so they are in place for allocations
			// that reach it.
			isa_owner::rman_of = owner_rman;
			isa_owner::on_alloc = map_hole;
			ASSERT_TRUE(isa_owner::manage(&owner_mem, ~0UL, "memory"));
			ASSERT_TRUE(isa_owner::manage(&owner_ports, 0xffffUL, "ports"));
			ASSERT_TRUE(isa_owner::manage(&owner_irqs, 15UL, "irqs"));
			ASSERT_TRUE(isa_owner::manage(&owner_drqs, 7UL, "drqs"));
			// Drivers are registered level by level: pnpowner under the root, isa under pnpowner,
			// card under isa. The names must match those given to device_add_child and
			// BUS_ADD_CHILD.
			ASSERT_EQ(devclass_add_driver(root_devclass, &owner_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("pnpowner"), &isa_driver), 0);
			ASSERT_EQ(devclass_add_driver(devclass_create("isa"), &card_driver), 0);
			device_t owner = device_add_child(root_bus, "pnpowner", -1);
			isa = device_add_child(owner, "isa", -1);
			ASSERT_EQ(device_probe_and_attach(owner), 0);
		}
		switches.clear();
		host_console_clear();
	}
	void TearDown() override
	{
		// Claims from take() go back under the same child, type and rid they were allocated with,
		// while those children still exist.
		for (auto [c, type, rid, r] : held)
			EXPECT_EQ(bus_release_resource(c, type, rid, r), 0);
		// Detach first, then give back what drivers and claims hold,
		// so the next test finds every range free.
		for (device_t c : made) {
			if (device_is_attached(c))
				EXPECT_EQ(device_detach(c), 0);
			// Covers what card_attach allocated, since card_detach leaves it held. An entry with a
			// null res has nothing to release.
			resource_list *rl = BUS_GET_RESOURCE_LIST(isa, c);
			for (resource_list_entry *rle = rl->first; rle != nullptr; rle = rle->link)
				if (rle->res != nullptr)
					EXPECT_EQ(bus_release_resource(c, rle->type, rle->rid,
					    rle->res), 0);
			EXPECT_EQ(device_delete_child(isa, c), 0);
		}
		// A global that a test may have raised; left set, it would carry over into the next test.
		bootverbose = 0;
	}

	// Vendor 0 makes a legacy child, a nonzero vendor a Plug and Play one. The default serial 0
	// does not match CARD_SERIAL, so a test that wants card_driver to attach must pass that
	// serial.
	device_t child(uint32_t vendor, uint32_t serial = 0)
	{
		device_t c = BUS_ADD_CHILD(isa, 0, "card", -1);
		EXPECT_NE(c, nullptr);
		EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_VENDORID, vendor), 0);
		EXPECT_EQ(BUS_WRITE_IVAR(isa, c, ISA_IVAR_SERIAL, serial), 0);
		made.push_back(c);
		return c;
	}
	// Takes start..start+count-1 of a type for a legacy child.
	void take(int type, u_long start, u_long count)
	{
		// A fresh child per claim lets rid 0 be used each time. The window is exactly count long
		// (0x300 with 8 gives 0x300-0x307), so the request is met at that place or not at all.
		device_t c = child(0);
		int rid = 0;
		resource *r = bus_alloc_resource(c, type, &rid, start, start + count - 1, count, 0);
		ASSERT_NE(r, nullptr);
		held.push_back({c, type, rid, r});
	}
	uint32_t attr(device_t c)
	{
		uintptr_t v = 0;
		EXPECT_EQ(BUS_READ_IVAR(isa, c, ISA_IVAR_CONFIGATTR, &v), 0);
		return uint32_t(v);
	}

	std::vector<device_t> made;
	std::vector<std::tuple<device_t, int, int, resource *>> held;
};

// Builds a configuration with at most one entry of each kind. Ranges read as start, inclusive end,
// size, alignment. The port is counted even when it is empty, whereas a zero mask or a zero memory
// size leaves that kind out.
isa_configuration
config(isa_range port, uint32_t irqmask = 0, uint32_t drqmask = 0, isa_range mem = {})
{
	isa_configuration c{};
	c.ic_port[0] = port;
	c.ic_nport = 1;
	c.ic_irqmask[0] = irqmask;
	c.ic_nirq = irqmask != 0 ? 1 : 0;
	c.ic_drqmask[0] = drqmask;
	c.ic_ndrq = drqmask != 0 ? 1 : 0;
	c.ic_mem[0] = mem;
	c.ic_nmem = mem.ir_size != 0 ? 1 : 0;
	return c;
}

} // namespace

TEST_F(IsaPnp, ConfigurationsKeepPriorityOrderAndTheMultipleAttribute)
{
	device_t c = child(0x1);
	isa_configuration fixed = config({0x300, 0x307, 8, 1}, 1u << 5);
	ASSERT_EQ(ISA_ADD_CONFIG(isa, c, 5, &fixed), 0);
	EXPECT_TRUE(isa_has_single_config(c));
	EXPECT_EQ(attr(c) & ISACFGATTR_MULTI, 0u);
	// Entries of equal priority stay in the order added, after lower ones.
	isa_configuration a = config({0x310, 0x317, 8, 1}), b = config({0x320, 0x327, 8, 1});
	ASSERT_EQ(ISA_ADD_CONFIG(isa, c, 5, &a), 0);
	// Priority 1 goes ahead of both entries of priority 5, so the list reads 0x320, 0x300, 0x310.
	// The differing port starts identify the entries.
	ASSERT_EQ(ISA_ADD_CONFIG(isa, c, 1, &b), 0);
	EXPECT_NE(attr(c) & ISACFGATTR_MULTI, 0u);
	auto *info = static_cast<isa_child_info *>(device_get_ivars(c));
	std::vector<uint32_t> order;
	for (isa_config_entry *e = info->configs.first(); e != nullptr;
	    e = isa_config_list::next(e))
		order.push_back(e->ice_config.ic_port[0].ir_start);
	EXPECT_EQ(order, (std::vector<uint32_t>{0x320, 0x300, 0x310}));

	// One configuration that leaves a choice is not single either.
	struct { const char *what; isa_configuration c; bool single; } cases[] = {
		{"port range wider than its size", config({0x300, 0x33f, 8, 8}), false},
		{"two interrupt lines", config({0x300, 0x307, 8, 1}, 0x0028), false},
		{"two DMA lines", config({0x300, 0x307, 8, 1}, 0, 0x3), false},
		{"fixed with one line each", config({0x300, 0x307, 8, 1}, 0x8, 0x2), true},
	};
	for (auto &k : cases) {
		device_t d = child(0x1);
		ASSERT_EQ(ISA_ADD_CONFIG(isa, d, 0, &k.c), 0);
		EXPECT_EQ(isa_has_single_config(d), k.single) << k.what;
		EXPECT_EQ((attr(d) & ISACFGATTR_MULTI) == 0, k.single) << k.what;
	}
	isa_configuration bad{};
	// One more than the port array holds; the count must be refused with EINVAL rather than
	// stored.
	bad.ic_nport = ISA_NPORT + 1;
	EXPECT_EQ(ISA_ADD_CONFIG(isa, c, 0, &bad), EINVAL);
}

TEST_F(IsaPnp, PlacementTakesTheFirstFreeRangeAndLine)
{
	struct Taken { int type; u_long start, count; };
	struct {
		const char *what;
		std::vector<Taken> taken;
		std::vector<isa_configuration> configs;
		bool callback;
		// Expected switch (enable 1), or the reason the card is refused.
		uint32_t port, irq, drq, mem;
		// Null means the card is expected to be placed; otherwise this is the text in parentheses
		// in the console message.
		const char *reason;
	} cases[] = {
		{"IRQ 3 taken: the mask 0x0C28 yields IRQ 5", {{SYS_RES_IRQ, 3, 1}},
		    {config({0x220, 0x22f, 16, 1}, 0x0c28)}, true, 0x220, 1u << 5, 0, 0, nullptr},
		{"a taken start moves on by the alignment", {{SYS_RES_IOPORT, 0x200, 1}},
		    {config({0x200, 0x23f, 8, 0x10})}, true, 0x210, 0, 0, 0, nullptr},
		{"DMA line and memory window", {{SYS_RES_DRQ, 1, 1}, {SYS_RES_MEMORY, 0xd0000, 1}},
		    {config({0x330, 0x331, 2, 1}, 0, 0x0a, {0xd0000, 0xdffff, 0x4000, 0x4000})},
		    true, 0x330, 0, 1u << 3, 0xd4000, nullptr},
		{"the first configuration's port is taken: the next one",
		    {{SYS_RES_IOPORT, 0x300, 8}},
		    {config({0x300, 0x307, 8, 1}), config({0x280, 0x287, 8, 1})}, true, 0x280,
		    0, 0, 0, nullptr},
		{"no line of the mask is free", {{SYS_RES_IRQ, 3, 1}, {SYS_RES_IRQ, 4, 1}},
		    {config({0x2e8, 0x2ef, 8, 1}, 0x18)}, true, 0, 0, 0, 0, "irq"},
		{"the last configuration tried names the reason", {{SYS_RES_IOPORT, 0x300, 8},
		    {SYS_RES_DRQ, 0, 8}},
		    {config({0x300, 0x307, 8, 1}), config({0x280, 0x287, 8, 1}, 0, 0x2)}, true, 0,
		    0, 0, 0, "drq"},
		{"alignment 0 and a taken start: the search ends",
		    {{SYS_RES_MEMORY, 0xc8000, 1}},
		    {config({}, 0, 0, {0xc8000, 0xcffff, 0x1000, 0})}, true, 0, 0, 0, 0,
		    "memory"},
		{"a range that does not fit its window", {},
		    {config({0x3f0, 0x3f3, 8, 1})}, true, 0, 0, 0, 0, "port"},
		{"no callback to switch the card", {}, {config({0x240, 0x247, 8, 1})}, false, 0,
		    0, 0, 0, "no callback"},
		{"no configurations", {}, {}, true, 0, 0, 0, 0, "Empty ISA id_configs"},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		switches.clear();
		host_console_clear();
		// Marks where this case's claims begin in held, so the loop at the end releases those and
		// no earlier ones.
		size_t nheld = held.size();
		for (auto &t : k.taken)
			take(t.type, t.start, t.count);
		device_t c = child(0x1);
		// Equal priority keeps the order of the case table, which is therefore the order in which
		// the configurations are tried.
		for (auto &cfg : k.configs)
			ASSERT_EQ(ISA_ADD_CONFIG(isa, c, 0, &cfg), 0);
		if (k.callback)
			ISA_SET_CONFIG_CALLBACK(isa, c, record_switch, nullptr);
		bool placed = isa_assign_resources(c);
		EXPECT_EQ(placed, k.reason == nullptr);
		if (placed) {
			// The card is switched once, with the final choice, even when an earlier configuration
			// was tried and dropped.
			ASSERT_EQ(switches.size(), 1u);
			EXPECT_EQ(switches[0].enable, 1);
			EXPECT_EQ(switches[0].port0, k.port);
			EXPECT_EQ(switches[0].irq0, k.irq);
			EXPECT_EQ(switches[0].drq0, k.drq);
			EXPECT_EQ(switches[0].mem0, k.mem);
			// The chosen ranges stay in the list, free for the driver.
			EXPECT_EQ(bus_get_resource_start(c, SYS_RES_IOPORT, 0), k.port);
			auto *info = static_cast<isa_child_info *>(device_get_ivars(c));
			// Placement records ranges without keeping them allocated; an entry still holding a
			// resource would block the driver's own allocation.
			for (auto *rle = info->resources.first; rle != nullptr; rle = rle->link)
				EXPECT_EQ(rle->res, nullptr);
			EXPECT_TRUE(device_is_enabled(c));
		} else {
			EXPECT_EQ(host_console_text(), std::string(device_get_nameunit(c)) +
			    " can't assign resources (" + k.reason + ")\n");
			// A refused card with a callback is switched off once, with a configuration whose
			// first port is zero, however many configurations failed.
			if (k.callback) {
				ASSERT_EQ(switches.size(), 1u);
				EXPECT_EQ(switches[0].enable, 0);
				EXPECT_EQ(switches[0].port0, 0u);
			} else {
				EXPECT_TRUE(switches.empty());
			}
			EXPECT_FALSE(device_is_enabled(c));
		}
		// The trial allocations were all given back: what was chosen
		// can be taken by another device.
		if (placed) {
			take(SYS_RES_IOPORT, k.port, 1);
			// __builtin_ctz turns the one-bit mask into its line number, 0x20 into 5. It is
			// undefined for 0, hence the test before it.
			if (k.irq != 0)
				take(SYS_RES_IRQ, u_long(__builtin_ctz(k.irq)), 1);
		}
		// Frees the ranges for the next case. Each claim is popped once released, so TearDown does
		// not release it again; the children themselves stay until then.
		while (held.size() > nheld) {
			auto [hc, type, rid, r] = held.back();
			EXPECT_EQ(bus_release_resource(hc, type, rid, r), 0);
			held.pop_back();
		}
	}
}

TEST_F(IsaPnp, LegacyDeviceProbedFirstKeepsItsPortAndCardsAreSwitchedOffFirst)
{
	bootverbose = 1;
	// The legacy device is added after the cards, yet probed before them.
	device_t card = child(0x1, CARD_SERIAL);
	// Its single choice is exactly the port range and interrupt line of the legacy device, so it
	// has nowhere else to go.
	isa_configuration want = config({0x2f8, 0x2ff, 8, 1}, 1u << 3);
	ASSERT_EQ(ISA_ADD_CONFIG(isa, card, 0, &want), 0);
	ISA_SET_CONFIG_CALLBACK(isa, card, record_switch, nullptr);
	device_t movable = child(0x1, CARD_SERIAL);
	isa_configuration either[] = {config({0x2f8, 0x2ff, 8, 1}, 1u << 3),
	    config({0x3e8, 0x3ef, 8, 1}, 0x30)};
	for (auto &c : either)
		ASSERT_EQ(ISA_ADD_CONFIG(isa, movable, 0, &c), 0);
	ISA_SET_CONFIG_CALLBACK(isa, movable, record_switch, nullptr);
	// Vendor 0 puts it among the non-PnP devices, while the serial lets the same card_driver
	// attach to it.
	device_t legacy = child(0, CARD_SERIAL);
	ASSERT_EQ(bus_set_resource(legacy, SYS_RES_IOPORT, 0, 0x2f8, 8), 0);
	ASSERT_EQ(bus_set_resource(legacy, SYS_RES_IRQ, 0, 3, 1), 0);
	// Cleared so that the call below runs as the late probe, which must set it to 1 again.
	isa_running = 0;
	isa_probe_children(isa);
	EXPECT_EQ(isa_running, 1);
	EXPECT_TRUE(device_is_attached(legacy));

	// Both cards were switched off before any probe; then the first was
	// refused and switched off again, and the second placed in its next
	// configuration.
	ASSERT_EQ(switches.size(), 4u);
	// The first two records are the cards being switched off up front, the third is the refusal of
	// the first card.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(switches[i].enable, 0) << i;
	EXPECT_EQ(switches[3].enable, 1);
	EXPECT_EQ(switches[3].port0, 0x3e8u);
	EXPECT_EQ(switches[3].irq0, 1u << 4);
	EXPECT_FALSE(device_is_enabled(card));
	EXPECT_FALSE(device_is_alive(card));
	ASSERT_TRUE(device_is_attached(movable));
	EXPECT_EQ(bus_get_resource_start(movable, SYS_RES_IOPORT, 0), 0x3e8u);
	// The resource list holds the line number 4, where the switch above was given the mask 1 << 4.
	EXPECT_EQ(bus_get_resource_start(movable, SYS_RES_IRQ, 0), 4u);
	std::string text = host_console_text();
	std::string refused = std::string(device_get_nameunit(card)) +
	    " can't assign resources (port)\n";
	auto at = [&](const std::string &what) { return text.find(what); };
	// Presence is checked on its own because find returns npos, the largest value, for missing
	// text, and that would satisfy the later comparison against this position.
	EXPECT_NE(at(refused), std::string::npos) << text;
	EXPECT_LT(at("probing non-PnP devices"), at(device_get_nameunit(legacy) +
	    std::string(" at port 0x2f8-0x2ff irq 3")));
	EXPECT_LT(at("probing PnP devices"), at(refused));
}

TEST_F(IsaPnp, AcpiIdentifierProbeMatchesNothingWithoutAcpi)
{
	device_t c = child(0x1);
	char id[] = "PNP0501";
	char *ids[] = {id, nullptr};
	EXPECT_EQ(ACPI_ID_PROBE(isa, c, ids), nullptr);
}

namespace {

// A ROM image at addr: the signature and the length byte (512-byte units).
void
place_rom(u_long addr, uint8_t blocks, bool signature = true)
{
	// Writes just the three header bytes, so addr must leave room for them inside the hole. The
	// length is blocks * 512: 0x04 is 0x800 bytes and 0x40 is 0x8000. Without signature the second
	// byte is 0xab, which breaks the 0x55 0xaa pair.
	uint8_t *p = isa_hole + (addr - HOLE_START);
	p[0] = 0x55;
	p[1] = signature ? 0xaa : 0xab;
	p[2] = blocks;
}

// The memory ranges the option-ROM device holds, as (start, size).
std::vector<std::pair<u_long, u_long>>
orm_ranges(device_t orm)
{
	// Pairs come out in resource list order, which the callers compare with the ascending
	// addresses of the ROMs.
	std::vector<std::pair<u_long, u_long>> v;
	resource_list *rl = BUS_GET_RESOURCE_LIST(isa, orm);
	for (resource_list_entry *rle = rl->first; rle != nullptr; rle = rle->link)
		if (rle->type == SYS_RES_MEMORY)
			v.push_back({rle->start, rle->count});
	return v;
}

device_t
find_orm()
{
	device_t *kids;
	int n;
	// The array is allocated by the call and must be freed here; the device pointers copied out of
	// it stay valid.
	if (device_get_children(isa, &kids, &n) != 0)
		return nullptr;
	device_t found = nullptr;
	for (int i = 0; i < n; i++)
		if (strcmp(device_get_name(kids[i]), "orm") == 0)
			found = kids[i];
	free(kids, M_TEMP);
	return found;
}

using Ranges = std::vector<std::pair<u_long, u_long>>;

} // namespace

TEST_F(IsaPnp, OptionRomScanReservesEachRomItFinds)
{
	// A null desc means that no device may appear. In the video case the image at 0xc4000 lies
	// inside 0xc0000-0xc7fff and is passed over. Length 0x41 is 0x8200 bytes, not a multiple of
	// 0x800, so the scan moves on to 0xc0800 and finds 0x1000 bytes there.
	struct {
		const char *what;
		std::vector<std::tuple<u_long, uint8_t, bool>> roms;
		Ranges held;
		const char *desc;
	} cases[] = {
		{"none", {}, {}, nullptr},
		{"a 32 KiB video ROM, the scan going on after it",
		    {{0xc0000, 0x40, true}, {0xc4000, 0x04, true}, {0xc8000, 0x04, true}},
		    {{0xc0000, 0x8000}, {0xc8000, 0x800}}, "ISA Option ROMs"},
		{"a length not a multiple of 2 KiB is skipped by one step",
		    {{0xc0000, 0x41, true}, {0xc0800, 0x08, true}}, {{0xc0800, 0x1000}},
		    "ISA Option ROM"},
		{"a bad signature", {{0xd0000, 0x04, false}}, {}, nullptr},
		{"a zero length is no ROM", {{0xe0000, 0x00, true}}, {}, nullptr},
		{"the last chunk, and one running past the hole",
		    {{0xef800, 0x04, true}, {0xff800, 0x08, true}}, {{0xef800, 0x800}},
		    "ISA Option ROM"},
	};
	for (auto &c : cases) {
		// Wipes the headers of the previous case; 0xff cannot be taken for a signature.
		memset(isa_hole, 0xff, sizeof(isa_hole));
		for (auto [addr, blocks, sig] : c.roms)
			place_rom(addr, blocks, sig);
		orm_identify(&orm_driver, isa);
		device_t orm = find_orm();
		if (c.desc == nullptr) {
			EXPECT_EQ(orm, nullptr) << c.what << ": no ROM, no device";
			continue;
		}
		ASSERT_NE(orm, nullptr) << c.what;
		EXPECT_EQ(orm_ranges(orm), c.held) << c.what;
		EXPECT_STREQ(device_get_desc(orm), c.desc) << c.what;
		EXPECT_EQ(orm_probe(orm), 0) << "answers to its own identifier";
		// Held: nobody else gets the ROM's memory while it is attached.
		device_t other = child(0);
		int rid = 0;
		// The last ROM of the case is tried; its first 0x800 bytes are enough to show a conflict.
		u_long at = c.held.back().first;
		EXPECT_EQ(bus_alloc_resource(other, SYS_RES_MEMORY, &rid, at, at + 0x7ff, 0x800, 0),
		    nullptr) << c.what;
		EXPECT_EQ(orm_detach(orm), 0);
		// The same request that failed above must now succeed, which shows that the detach gave
		// the range back.
		resource *r = bus_alloc_resource(other, SYS_RES_MEMORY, &rid, at, at + 0x7ff, 0x800,
		    0);
		EXPECT_NE(r, nullptr) << c.what << ": released at detach";
		if (r != nullptr)
			EXPECT_EQ(bus_release_resource(other, SYS_RES_MEMORY, rid, r), 0);
		// This device is not in made, so it is deleted here; otherwise find_orm could return it in
		// the next case.
		EXPECT_EQ(device_delete_child(isa, orm), 0);
	}
}

TEST_F(IsaPnp, OptionRomDeviceHoldsSixteenRomsAndTheScanGoesOn)
{
	memset(isa_hole, 0xff, sizeof(isa_hole));
	// Twenty ROMs of 0x800 bytes, back to back from 0xc0000. The sixteenth starts at 0xc0000 + 15
	// * 0x800 = 0xc7800 and the seventeenth at 0xc8000.
	for (int i = 0; i < 20; i++)
		place_rom(0xc0000 + u_long(i) * 0x800, 0x04);
	orm_identify(&orm_driver, isa);
	device_t orm = find_orm();
	ASSERT_NE(orm, nullptr);
	// Hands the deletion to TearDown, so the device also goes away if an assertion below ends the
	// test early.
	made.push_back(orm);
	// This local hides the fixture's held, so nothing put here is released by TearDown.
	Ranges held = orm_ranges(orm);
	ASSERT_EQ(held.size(), 16u);
	EXPECT_EQ(held.back(), (std::pair<u_long, u_long>{0xc7800, 0x800}));
	device_t other = child(0);
	int rid = 0;
	resource *r = bus_alloc_resource(other, SYS_RES_MEMORY, &rid, 0xc8000, 0xc87ff, 0x800, 0);
	EXPECT_NE(r, nullptr) << "the seventeenth ROM is not held";
	if (r != nullptr)
		EXPECT_EQ(bus_release_resource(other, SYS_RES_MEMORY, rid, r), 0);
	EXPECT_EQ(orm_detach(orm), 0);
}
