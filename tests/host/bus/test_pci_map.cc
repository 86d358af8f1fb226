// Base address registers are read from the device, so they are outside
// input: a BAR whose size is zero or not one power of two, whose range
// wraps or lies above 4 GB, or which overlaps another, is refused with a
// console line and leaves no reservation behind; a sound one is reserved
// and written back.

#include "bus_fixture.h"

#include <cstring>
#include <vector>

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/rman.h"

using namespace kernel;

namespace {

// One function's configuration space behind the bridge methods; writes
// to a BAR keep only the bits its size decodes, as hardware does.
struct FakeFunc {
	uint8_t cfg[256] = {};
	// Set bits are the ones a 32-bit write can change. A fresh FakeFunc has all-zero masks, so its
	// BARs ignore such writes until a test sets a mask.
	uint32_t bar_mask[6] = {};
	uint32_t word(int reg) const { uint32_t v; std::memcpy(&v, &cfg[reg], 4); return v; }
	// Stores the value directly, past bar_mask, so a test can present a BAR that a masked write
	// could not produce.
	void set(int reg, uint32_t v) { std::memcpy(&cfg[reg], &v, 4); }
};
FakeFunc fn;

uint32_t
fake_read_config(device_t, int, int, int, int reg, int width)
{
	uint32_t v = 0;
	std::memcpy(&v, &fn.cfg[reg], width);
	return v;
}

void
fake_write_config(device_t, int, int, int, int reg, uint32_t data, int width)
{
	if (reg >= PCIR_BARS && reg < PCIR_BARS + 24 && width == 4) {
		int i = (reg - PCIR_BARS) / 4;
		// Writing all ones shows the size. With mask 0xfff00000 a BAR of 0xfeb00000 reads back
		// 0xfff00000, which means 0x100000 bytes. With mask 0 a BAR of 0xfeb00008 reads back 8:
		// the low type bits survive but no address bit does, hence size zero.
		data = (data & fn.bar_mask[i]) | (fn.word(reg) & ~fn.bar_mask[i] & 0xf);
	}
	std::memcpy(&fn.cfg[reg], &data, width);
}

rman pci_memory, pci_ports;

resource *
space_alloc(device_t, device_t child, int type, int *rid, u_long start, u_long end,
    u_long count, u_int flags)
{
	// Every type other than memory is taken from the port pool.
	rman *rm = type == SYS_RES_MEMORY ? &pci_memory : &pci_ports;
	resource *r = rman_reserve_resource(rm, start, end, count, flags, child);
	if (r != nullptr)
		rman_set_rid(r, *rid);
	return r;
}

int
space_release(device_t, device_t, int, int, resource *r)
{
	return rman_release_resource(r);
}

kobj_method space_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, space_alloc),
	KOBJMETHOD(bus_release_resource, space_release),
	KOBJMETHOD(pcib_read_config, fake_read_config),
	KOBJMETHOD(pcib_write_config, fake_write_config),
	KOBJMETHOD_END,
};

void
init_space(rman &rm, const char *descr, u_long end)
{
	// The managers are globals shared by all tests here, so each starts from an empty value;
	// reservations of an earlier test must not cause overlaps in the next.
	rm = rman{};
	rm.rm_type = RMAN_ARRAY;
	rm.rm_descr = descr;
	rm.rm_start = 0;
	rm.rm_end = end;
	ASSERT_EQ(rman_init(&rm), 0);
	ASSERT_EQ(rman_manage_region(&rm, 0, end), 0);
}

// Builds root bus, space, pcibus and dev, one below the other. space serves both as the bridge
// whose config methods reach fn and as the owner of the two address pools.
class PciMapTest : public BusTest {
protected:
	device_t space = nullptr;	// address spaces and the bridge's config access
	device_t pcibus = nullptr;
	device_t dev = nullptr;

	void SetUp() override
	{
		BusTest::SetUp();
		// The reset comes before the command register is set, since it zeroes the whole
		// configuration space.
		fn = FakeFunc{};
		fn.set(PCIR_COMMAND, PCIM_CMD_PORTEN | PCIM_CMD_MEMEN);
		// Memory spans every u_long value, so the pool has no upper limit that could itself turn a
		// BAR away.
		init_space(pci_memory, "test memory", ~0UL);
		init_space(pci_ports, "test ports", 0xffff);
		std::string name = busname + "space";
		// The class and its name stay allocated: TearDown deletes the device, while the driver was
		// added to root_devclass, which outlasts the test.
		auto *cls = new kobj_class{strdup(name.c_str()), space_methods, 0, nullptr, 0,
		    nullptr};
		ASSERT_EQ(devclass_add_driver(root_devclass, cls), 0);
		space = device_add_child(root_bus, cls->name, 0);
		ASSERT_EQ(device_probe_and_attach(space), 0);
		TestDriver &bd = driver("pci", 0, 0, false);
		ASSERT_EQ(devclass_add_driver(devclass_find(cls->name), &bd.cls), 0);
		pcibus = device_add_child(space, bd.cls.name, 0);
		ASSERT_EQ(device_probe_and_attach(pcibus), 0);
		dev = BUS_ADD_CHILD(pcibus, 0, nullptr, -1);
		ASSERT_NE(dev, nullptr);
		host_console_clear();
	}
	void TearDown() override
	{
		(void)device_delete_child(root_bus, space);
		BusTest::TearDown();
	}
	resource_list *rl() { return &static_cast<TestIvars *>(device_get_ivars(dev))->rl; }
	// Addresses the function as bus 0, slot 3, function 0, which is where the pci0:3:0 in the
	// expected messages comes from.
	int add_map(int reg) { return pci_add_map(space, pcibus, dev, 0, 3, 0, reg, rl(), 0, 0); }
};

TEST_F(PciMapTest, UnsoundBarsAreRefusedWithAMessageAndReserveNothing)
{
	struct Case {
		const char *what;
		uint32_t bar, mask;		// BAR 0 as the device presents it
		uint32_t upper;			// the high word of a 64-bit BAR
		const char *message;		// nullptr: reserved
		u_long start, count;
	};
	// The wrapping case starts at 0xfff00000 with a size of 0x200000, so its last byte would be
	// 0x1000fffff, past 32 bits. In the mask 0xfff0f000 the ones are not contiguous, so it
	// describes no single size. The 4 in the last BAR marks it as 64-bit, and the upper word 1
	// places it at 0x100000000.
	const Case cases[] = {
	    {"sound memory BAR", 0xfeb00000, 0xfff00000, 0, nullptr, 0xfeb00000, 0x100000},
	    {"sound port BAR", 0x0000c001, 0xffffffc0 | 1, 0, nullptr, 0xc000, 0x40},
	    {"size zero", 0xfeb00008, 0x0, 0, "size zero refused", 0, 0},
	    {"not one power of two", 0xfeb00000, 0xfff0f000, 0, "is not a power of two", 0, 0},
	    {"range wraps", 0xfff00000, 0xffe00000, 0, "wraps, refused", 0, 0},
	    {"above 4 GB", 0x00000004, 0xfff00000, 1, "above 4 GB refused", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		fn.set(PCIR_BAR(0), c.bar);
		fn.set(PCIR_BAR(1), c.upper);
		fn.bar_mask[0] = c.mask;
		fn.bar_mask[1] = c.upper ? 0xffffffff : 0;
		host_console_clear();
		add_map(PCIR_BAR(0));
		std::string out = console();
		// Bit 0 of a BAR tells ports from memory, so the entry is looked up under the type the BAR
		// itself claims.
		int type = (c.bar & 1) ? SYS_RES_IOPORT : SYS_RES_MEMORY;
		resource_list_entry *e = resource_list_find(rl(), type, PCIR_BAR(0));
		if (c.message == nullptr) {
			EXPECT_EQ(out, "");
			ASSERT_NE(e, nullptr);
			ASSERT_NE(e->res, nullptr);
			EXPECT_EQ(rman_get_start(e->res), c.start);
			EXPECT_EQ(rman_get_size(e->res), c.count);
			// The low four bits are masked off because they can hold type flags: the port BAR
			// 0xc001 compares as 0xc000.
			EXPECT_EQ(fn.word(PCIR_BAR(0)) & ~0xfu, uint32_t(c.start) & ~0xfu);
			// All cases reuse BAR 0 and one list. Without the release and delete, a later refused
			// case would still find this entry.
			EXPECT_EQ(resource_list_release(rl(), pcibus, dev, type, PCIR_BAR(0), e->res), 0);
			resource_list_delete(rl(), type, PCIR_BAR(0));
		} else {
			EXPECT_NE(out.find(c.message), std::string::npos) << out;
			EXPECT_NE(out.find("pci0:3:0: BAR 0x10"), std::string::npos) << out;
			EXPECT_EQ(e, nullptr);
		}
	}
}

TEST_F(PciMapTest, OverlappingBarIsRefusedAndTheFirstKeepsItsRange)
{
	fn.set(PCIR_BAR(0), 0xfe000000);
	fn.set(PCIR_BAR(1), 0xfe000000);
	// Both BARs decode 4 KB at the same base, so each claims 0xfe000000-0xfe000fff and whichever
	// is added second must lose.
	fn.bar_mask[0] = fn.bar_mask[1] = 0xfffff000;
	add_map(PCIR_BAR(0));
	EXPECT_EQ(console(), "");
	add_map(PCIR_BAR(1));
	EXPECT_NE(console().find("pci0:3:0: BAR 0x14: memory 0xfe000000-0xfe000fff overlaps "
	    "another, refused"), std::string::npos) << console();
	EXPECT_EQ(resource_list_find(rl(), SYS_RES_MEMORY, PCIR_BAR(1)), nullptr);
	resource_list_entry *first = resource_list_find(rl(), SYS_RES_MEMORY, PCIR_BAR(0));
	ASSERT_NE(first, nullptr);
	ASSERT_NE(first->res, nullptr);
	EXPECT_EQ(rman_get_start(first->res), 0xfe000000u);
	EXPECT_EQ(resource_list_release(rl(), pcibus, dev, SYS_RES_MEMORY, PCIR_BAR(0),
	    first->res), 0);
}

} // namespace
