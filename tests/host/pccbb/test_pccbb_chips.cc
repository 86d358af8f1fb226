// The bridge chip table, the chipset initialisation on a model bridge's
// configuration space and ExCA registers, and the numbering of bridges
// the firmware left unnumbered.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dev/pccbb/pccbb_chips.h"
#include "machine/host_sched.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// Checks the chip tables and the chipset set-up code against a bridge that is nothing but two byte
// arrays. The cbb_cfg_io callbacks read and write cfg, and the csr_window_model callbacks do the
// same for exca_regs, so a test seeds registers, runs cbb_chipinit or cbb_assign_bus_numbers, and
// reads the arrays back. Both sets of callbacks find their bridge by address, so a ModelBridge
// must stay where it was constructed. The table tests need no bridge and call the lookup functions
// directly.
struct ModelBridge {
	uint8_t cfg[256] = {};
	uint8_t exca_regs[256] = {};
	csr_window_model exca_model{};
	cbb_cfg_io io{};
	exca_softc exca{};
	ModelBridge()
	{
		io.arg = this;
		io.read = [](void *a, int reg, int width) {
			uint32_t v = 0;
			// Copying into a zeroed v makes a narrow read zero-extend on a little-endian host, and
			// memcpy also allows odd offsets such as 0x19. Nothing checks the range, so reg +
			// width must stay within 256.
			memcpy(&v, static_cast<ModelBridge *>(a)->cfg + reg, size_t(width));
			return v;
		};
		io.write = [](void *a, int reg, uint32_t v, int width) {
			memcpy(static_cast<ModelBridge *>(a)->cfg + reg, &v, size_t(width));
		};
		exca_model.read = [](csr_window_model *m, uint32_t off, int) -> uint32_t {
			// Offsets arrive with the 0x800 base included, so 0x803 selects exca_regs[3]; the mask
			// keeps the index inside the array.
			return owner(m)->exca_regs[(off - 0x800) & 0xff];
		};
		exca_model.write = [](csr_window_model *m, uint32_t off, uint32_t v, int) {
			owner(m)->exca_regs[(off - 0x800) & 0xff] = uint8_t(v);
		};
		// The base given here must equal the 0x800 that the two callbacks above subtract.
		exca_init(&exca, nullptr, &exca_model, 0, 0x800);
	}
	static ModelBridge *owner(csr_window_model *m)
	{
		// The window callbacks get only the model's address, so the bridge is found by stepping
		// back over the member's offset. This holds only while exca_model is embedded in the
		// bridge and not a pointer.
		return reinterpret_cast<ModelBridge *>(reinterpret_cast<char *>(m) -
		    offsetof(ModelBridge, exca_model));
	}
	uint32_t get(int reg, int width)
	{
		uint32_t v = 0;
		memcpy(&v, cfg + reg, size_t(width));
		return v;
	}
	void set(int reg, uint32_t v, int width) { memcpy(cfg + reg, &v, size_t(width)); }
};

} // namespace

TEST(PccbbChips, Table)
{
	int rows = 0;
	for (const yenta_chipinfo &yc : yc_chipsets) {
		// A zero id ends the table; that row is not counted.
		if (yc.yc_id == 0)
			break;
		rows++;
		std::string name = yc.yc_name;
		// The first row is exempt from the common name ending. The ending is 19 characters long,
		// and a shorter name would make substr throw instead of failing the comparison.
		if (rows > 1)
			EXPECT_EQ(name.substr(name.size() - 19), " PCI-CardBus Bridge") << name;
	}
	// With 51 real rows at 0 to 50, index 51 is the end row, whose name is what a failed lookup
	// reports. Adding a chip means changing both numbers.
	EXPECT_EQ(rows, 51);
	EXPECT_STREQ(yc_chipsets[51].yc_name, "unknown");
	struct Case {
		uint32_t id;
		int type;
		const char *name;
	} cases[] = {
	    {0xac13104c, CB_TI113X, "TI1031 PCI-PC Card Bridge"},
	    {0xac1b104c, CB_TI125X, "TI1450 PCI-CardBus Bridge"},
	    {0x14201524, CB_TI12XX, "ENE CB1420 PCI-CardBus Bridge"},
	    {0x04661180, CB_RF5C46X, "RF5C466 PCI-CardBus Bridge"},
	    {0x06171179, CB_TOPIC97, "ToPIC100 PCI-CardBus Bridge"},
	    {0x71141217, CB_O2MICRO, "O2Micro OZ711M1 PCI-CardBus Bridge"},
	    {0x1234104c, CB_UNKNOWN, "unknown"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The result is used without a null check because a miss still yields a row: 0x1234104c
		// shares its low half, the vendor, with the TI rows and yet comes back as "unknown".
		const yenta_chipinfo *yc = cbb_chipset(c.id);
		EXPECT_EQ(yc->yc_chiptype, c.type);
		EXPECT_STREQ(yc->yc_name, c.name);
	}
}

TEST(PccbbChips, PciProbe)
{
	// A listed id matches whatever its class, as the first case with class 2 shows. An unlisted id
	// needs class 6, subclass 7 and interface 0, and then gets the generic name.
	struct Case {
		uint32_t id;
		int cls, sub, progif;
		int result;
		const char *desc;
	} cases[] = {
	    {0xac56104c, 2, 0, 0, -20, "TI1510 PCI-CardBus Bridge"},
	    {0x12345678, 6, 7, 0, -20, "PCI-CardBus Bridge"},
	    {0x12345678, 6, 7, 1, ENXIO, nullptr},
	    {0x12345678, 6, 4, 0, ENXIO, nullptr},
	};
	for (const Case &c : cases) {
		// Reset for each case, so a refused match must leave it null.
		const char *desc = nullptr;
		EXPECT_EQ(cbb_pci_match(c.id, c.cls, c.sub, c.progif, &desc), c.result);
		if (c.desc != nullptr)
			EXPECT_STREQ(desc, c.desc);
		else
			EXPECT_EQ(desc, nullptr);
	}
}

TEST(PccbbChips, ControllerIds)
{
	EXPECT_EQ(pcic_ids[2].ip_id, 0x000ed041u);	// PNP0E00
	EXPECT_EQ(pcic_ids[7].ip_id, 0u);
}

TEST(PccbbChips, CommonInitialisation)
{
	ModelBridge b;
	// The seeds differ from the expected results, so each check shows a change or a deliberate
	// keep. Register 0x0d is raised to a floor of 0x20, while 0x1b already exceeds it at 0x40 and
	// stays.
	b.set(0x0d, 0x10, 1);
	b.set(0x1b, 0x40, 1);
	b.set(0x04, 0x0100, 2);
	b.set(0x44, 0x3e0, 4);
	b.set(0x3e, 0x00a3, 2);
	b.exca_regs[EXCA_INTR] = 0x4f;
	b.exca_regs[EXCA_CSC_INTR] = 0x3f;
	cbb_chipinit(&b.io, &b.exca, CB_UNKNOWN);
	EXPECT_EQ(b.get(0x0d, 1), 0x20u);	// raised
	EXPECT_EQ(b.get(0x1b, 1), 0x40u);	// kept
	// The three low enable bits (I/O, memory, bus master) are added to the seeded 0x0100 rather
	// than replacing it.
	EXPECT_EQ(b.get(0x04, 2), 0x0107u);
	EXPECT_EQ(b.get(0x44, 4), 0u);
	// From 0x00a3 the bits 0xa0 are cleared and 0x0400 is set, while the low 0x03 survives.
	EXPECT_EQ(b.get(0x3e, 2), 0x0403u);
	EXPECT_EQ(b.exca_regs[EXCA_INTR], 0x10);
	EXPECT_EQ(b.exca_regs[EXCA_CSC_INTR], 0);
	// Each pair is a window's base and limit. A base of all ones above a limit of zero describes
	// an empty range, so all four windows start closed.
	for (int reg : {0x1c, 0x24, 0x2c, 0x34}) {
		EXPECT_EQ(b.get(reg, 4), 0xffffffffu);
		EXPECT_EQ(b.get(reg + 4, 4), 0u);
	}
}

TEST(PccbbChips, ChipsetRegisters)
{
	struct Reg {
		int reg, width;
		uint32_t before, after;
	};
	// Each register is listed with its seed and its expected value. For example, 0x8c on a TI12xx
	// goes from 0 to 0x22, or to 0x02 when 0x80 holds 0x20000000, but a value already set, 0x1000,
	// is kept.
	struct Case {
		const char *name;
		int type;
		std::vector<Reg> regs;
		uint8_t exca_3a_before, exca_3a_after;
	} cases[] = {
	    {"TI113x", CB_TI113X, {{0x91, 1, 0x01, 0x39}, {0x92, 1, 0x07, 0x01}}, 0, 0},
	    {"TI12xx, routing unset, system control bit set", CB_TI12XX,
		{{0x8c, 4, 0, 0x02}, {0x80, 4, 0x20000000, 0x20000000}, {0x84, 4, 0x55, 0}}, 0, 0},
	    {"TI12xx, routing unset", CB_TI12XX, {{0x8c, 4, 0, 0x22}, {0x84, 4, 0x55, 0}}, 0, 0},
	    {"TI12xx, routing kept", CB_TI12XX, {{0x8c, 4, 0x1000, 0x1000}}, 0, 0},
	    {"TI125x", CB_TI125X, {{0x84, 4, 0x55, 0}, {0x8c, 4, 0, 0}}, 0, 0},
	    {"Ricoh 46x keeps its legacy base", CB_RF5C46X,
		{{0x44, 4, 0x3e0, 0x3e0}, {0x3e, 2, 0x1800, 0x0400}}, 0, 0},
	    {"ToPIC95", CB_TOPIC95, {{0x90, 4, 0x10, 0x11}, {0xa0, 1, 0, 0xf0}, {0xa3, 1, 0x01, 0x80}},
		0, 0},
	    {"ToPIC97", CB_TOPIC97,
		{{0x9c, 1, 0x33, 0}, {0xa1, 1, 0, 0x01}, {0xa0, 1, 0, 0xf0}, {0xa3, 1, 0x01, 0x80}}, 0,
		0},
	    {"O2Micro", CB_O2MICRO, {}, 0x5c, 0xac},
	    {"Cirrus: nothing of its own", CB_CIRRUS, {{0x84, 4, 0x55, 0x55}}, 0x5c, 0x5c},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ModelBridge b;
		// All seeds go in before the initialisation, because one register's result can depend on
		// another's seed, as 0x8c does on 0x80.
		for (const Reg &r : c.regs)
			b.set(r.reg, r.before, r.width);
		b.exca_regs[EXCA_VENDOR_3A] = c.exca_3a_before;
		cbb_chipinit(&b.io, &b.exca, c.type);
		for (const Reg &r : c.regs)
			EXPECT_EQ(b.get(r.reg, r.width), r.after) << std::hex << r.reg;
		// On O2Micro 0x5c becomes 0xac: the low four bits are kept and the high four change. The
		// Cirrus case proves the same seed is left alone elsewhere.
		EXPECT_EQ(b.exca_regs[EXCA_VENDOR_3A], c.exca_3a_after);
	}
}

TEST(PccbbChips, BusNumbers)
{
	// The counter is a global that carries over between calls, so it is set here to make the
	// numbers below independent of earlier tests.
	cbb_curr_bus_number = 2;
	ModelBridge first, second, numbered, deep;
	cbb_assign_bus_numbers(&first.io, 0);
	EXPECT_EQ(first.get(0x19, 1), 2u);
	EXPECT_EQ(first.get(0x1a, 1), 3u);
	// The first bridge took 2 and 3, a secondary and a subordinate number, which left the counter
	// at 4 for this one.
	cbb_assign_bus_numbers(&second.io, 0);
	EXPECT_EQ(second.get(0x19, 1), 4u);
	EXPECT_EQ(second.get(0x1a, 1), 5u);
	numbered.set(0x19, 9, 1);
	numbered.set(0x1a, 9, 1);
	cbb_assign_bus_numbers(&numbered.io, 0);
	EXPECT_EQ(numbered.get(0x19, 1), 9u);
	// Two bridges used 2 to 5; the one that came with 9 kept it and consumed nothing.
	EXPECT_EQ(cbb_curr_bus_number, 6);
	// A bridge on bus 7 numbers past its own bus and sets its primary.
	cbb_assign_bus_numbers(&deep.io, 7);
	EXPECT_EQ(deep.get(0x18, 1), 7u);
	// The counter stood at 6, not beyond the parent's bus 7, so numbering jumps to 8 and 9 and
	// leaves 10.
	EXPECT_EQ(deep.get(0x19, 1), 8u);
	EXPECT_EQ(deep.get(0x1a, 1), 9u);
	EXPECT_EQ(cbb_curr_bus_number, 10);
}
