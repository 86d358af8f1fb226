// A logical device's Plug and Play resource items into configurations:
// the base alone, dependent alternatives ending with the base entries,
// priorities, null ranges, quirks, identifiers, and malformed data ended
// cleanly.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "isa/pnp.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/kernel.h"

#include "../support/bytes.h"
#include "../support/console_test.h"

using namespace kernel;

namespace {

using testbytes::Bytes;
using testbytes::cat;

// One call of the add callback. The configuration is held by value, so the checks read a copy
// taken during the call.
struct Added {
	int priority;
	isa_configuration config;
};
std::vector<Added> added;

// Ignores its context argument and appends to the file-level vector, so the order of `added` is
// the order in which the parser hands configurations over. Returning 0 reports success.
int
collect(void *, int priority, isa_configuration *config)
{
	added.push_back({priority, *config});
	return 0;
}

// Tag 0x47 is small item 8 with 7 data bytes. Both addresses go low byte first: io(0x220, 0x280,
// 0x20, 0x10) gives 47 01 20 02 80 02 20 10.
Bytes io(uint16_t lo, uint16_t hi, uint8_t align, uint8_t len)
{
	return {0x47, 0x01, uint8_t(lo), uint8_t(lo >> 8), uint8_t(hi), uint8_t(hi >> 8), align, len};
}
// The mask has one bit for each line, low byte first, so 0x0420 offers IRQ 5 and IRQ 10.
Bytes irq(uint16_t mask) { return {0x22, uint8_t(mask), uint8_t(mask >> 8)}; }
Bytes drq(uint8_t mask) { return {0x2a, mask, 0x00}; }
// The low three bits of a small tag are its data length. A negative prio therefore gives 0x30 with
// no data, any other value 0x31 and one priority byte.
Bytes start_dep(int prio) { return prio < 0 ? Bytes{0x30} : Bytes{0x31, uint8_t(prio)}; }
const Bytes end_dep = {0x38};
const Bytes end_tag = {0x79, 0x00};

class PnpParse : public ConsoleTest {
protected:
	pnp_parse_target t{};
	void SetUp() override
	{
		ConsoleTest::SetUp();
		// The vector outlives each fixture object, so results of an earlier test would otherwise
		// be counted here.
		added.clear();
		// Two identifiers that differ, so a message starting with ABC0001 shows that the logical
		// device is named, not the vendor. The quirk test replaces both.
		t.vendor = pnp_eisa_id("ABC1234");
		t.logical = pnp_eisa_id("ABC0001");
		t.add = collect;
	}
	// The length is passed apart from the data, which lets a test cut an item short or leave out
	// the end tag.
	void parse(const Bytes &b) { pnp_parse_resources_to(&t, b.data(), int(b.size()), 0); }
};

} // namespace

TEST(PnpId, EisaTextRoundTrips)
{
	EXPECT_STREQ(pnp_eisaformat(pnp_eisa_id("CTL0021")), "CTL0021");
	EXPECT_STREQ(pnp_eisaformat(pnp_eisa_id("GRV0001")), "GRV0001");
	// Hexadecimal letters come out in lower case, so text written with capitals would not compare
	// equal after the round trip.
	EXPECT_STREQ(pnp_eisaformat(pnp_eisa_id("PNP0a03")), "PNP0a03");
	// The bytes as a card sends them: "PNP0A03" is 41 d0 0a 03.
	EXPECT_STREQ(pnp_eisaformat(0x030ad041), "PNP0a03");
}

TEST_F(PnpParse, IndependentItemsGiveOneConfiguration)
{
	parse(cat({io(0x220, 0x280, 0x20, 0x10), irq(0x0420), drq(0x02), end_tag}));
	ASSERT_EQ(added.size(), 1u);
	const isa_configuration &c = added[0].config;
	EXPECT_EQ(added[0].priority, 0);
	ASSERT_EQ(c.ic_nport, 1);
	EXPECT_EQ(c.ic_port[0].ir_start, 0x220u);
	// The end is the last address used at the highest base: 0x280 + 0x10 - 1 = 0x28f.
	EXPECT_EQ(c.ic_port[0].ir_end, 0x28fu);
	EXPECT_EQ(c.ic_port[0].ir_size, 0x10u);
	EXPECT_EQ(c.ic_port[0].ir_align, 0x20u);
	ASSERT_EQ(c.ic_nirq, 1);
	EXPECT_EQ(c.ic_irqmask[0], 0x0420u);
	ASSERT_EQ(c.ic_ndrq, 1);
	EXPECT_EQ(c.ic_drqmask[0], 0x02u);
}

TEST_F(PnpParse, DependentSectionsEndWithTheBaseEntries)
{
	// The IRQ comes before the sections and the DRQ after them. Both must reach both alternatives,
	// so no alternative can be handed over complete until the walk has passed the DRQ.
	parse(cat({irq(0x0080), start_dep(0), io(0x300, 0x300, 0, 8), start_dep(-1),
	    io(0x310, 0x310, 1, 8), end_dep, drq(0x01), end_tag}));
	ASSERT_EQ(added.size(), 2u);
	EXPECT_EQ(added[0].priority, 0);
	EXPECT_EQ(added[1].priority, 1);	// no data: priority 1
	for (int i = 0; i < 2; i++) {
		const isa_configuration &c = added[size_t(i)].config;
		ASSERT_EQ(c.ic_nport, 1);
		EXPECT_EQ(c.ic_port[0].ir_start, i == 0 ? 0x300u : 0x310u);
		EXPECT_EQ(c.ic_port[0].ir_align, 1u);	// 0 reads as 1
		// The base entries, from before the first section and after the last.
		ASSERT_EQ(c.ic_nirq, 1);
		EXPECT_EQ(c.ic_irqmask[0], 0x0080u);
		ASSERT_EQ(c.ic_ndrq, 1);
		EXPECT_EQ(c.ic_drqmask[0], 0x01u);
	}
}

TEST_F(PnpParse, ZeroLengthRangesHoldTheirPlace)
{
	// A fixed 32-bit range at 0xd0000 whose last four bytes, the length, are zero.
	const Bytes fixed_mem0 = {0x86, 0x09, 0x00, 0x01, 0, 0, 0x0d, 0, 0, 0, 0, 0};
	// Bases and length count in units of 256 bytes: 0x0c00 is 0xc0000, 0x0d00 is 0xd0000 and
	// length 8 is 0x800. The alignment field of 0 is read as 0x10000.
	const Bytes mem24 = {0x81, 0x09, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x0d, 0, 0, 0x08, 0x00};
	parse(cat({io(0x100, 0x100, 1, 0), io(0x200, 0x200, 1, 4), irq(0), fixed_mem0, mem24,
	    end_tag}));
	ASSERT_EQ(added.size(), 1u);
	const isa_configuration &c = added[0].config;
	// The empty port still takes index 0, with its start cleared from 0x100 to 0, so the real
	// range keeps index 1.
	ASSERT_EQ(c.ic_nport, 2);
	EXPECT_EQ(c.ic_port[0].ir_size, 0u);
	EXPECT_EQ(c.ic_port[0].ir_start, 0u);
	EXPECT_EQ(c.ic_port[1].ir_start, 0x200u);
	EXPECT_EQ(c.ic_nirq, 1);	// a zero mask is a placeholder too
	// The fixed range of length 0 is not counted; the 24-bit one follows.
	ASSERT_EQ(c.ic_nmem, 1);
	EXPECT_EQ(c.ic_mem[0].ir_start, 0xc0000u);
	// 0xd0000 + 0x800 - 1 = 0xd07ff.
	EXPECT_EQ(c.ic_mem[0].ir_end, 0xd07ffu);
	EXPECT_EQ(c.ic_mem[0].ir_size, 0x800u);
	EXPECT_EQ(c.ic_mem[0].ir_align, 0x10000u);
}

TEST_F(PnpParse, IdentifiersBecomeTheDevicesNames)
{
	Bytes ansi = {0x82, 0x0c, 0x00};
	// Twelve characters, matching the length 0x0c, with no terminating NUL in the item. The
	// trailing blanks and the tab must be trimmed from the description.
	for (char ch : std::string("Fax Modem \t "))
		ansi.push_back(uint8_t(ch));
	const Bytes compat = {0x1c, 0x41, 0xd0, 0x05, 0x01};
	// A second compatible identifier, PNP0502, which must not replace the first.
	const Bytes compat2 = {0x1c, 0x41, 0xd0, 0x05, 0x02};
	parse(cat({ansi, compat, compat2, end_tag}));
	EXPECT_STREQ(t.desc, "Fax Modem");
	EXPECT_STREQ(pnp_eisaformat(t.compat), "PNP0501");
}

TEST_F(PnpParse, QuirkAddsShiftedCopiesOfTheFirstPort)
{
	t.vendor = pnp_eisa_id("CTL0042");
	t.logical = pnp_eisa_id("CTL0021");
	parse(cat({io(0x220, 0x220, 1, 0x10), end_tag}));
	ASSERT_EQ(added.size(), 1u);
	const isa_configuration &c = added[0].config;
	// The copies lie 0x400 and 0x800 above the first port: 0x220 becomes 0x620 and 0xa20, each
	// with the same length of 0x10.
	ASSERT_EQ(c.ic_nport, 3);
	EXPECT_EQ(c.ic_port[1].ir_start, 0x620u);
	EXPECT_EQ(c.ic_port[2].ir_start, 0xa20u);
	EXPECT_EQ(c.ic_port[2].ir_end, 0xa2fu);
}

TEST_F(PnpParse, MalformedDataEndsTheWalkCleanly)
{
	// Every case expects one configuration, since the base is delivered even when the walk stops
	// early or there is no data. A null message means that the console is not checked.
	struct Case {
		const char *name;
		Bytes data;
		size_t configs;
		const char *message;	// on the console, or null
	} cases[] = {
		{"end dependent without start", cat({irq(0x8), end_dep, irq(0x10)}), 1,
		    "ABC0001: malformed resources\n"},
		{"end tag inside a section", cat({start_dep(0), irq(0x8), end_tag}), 1,
		    "ABC0001: malformed resources\n"},
		{"large item past the end", Bytes{0x22, 0x08, 0x00, 0x81, 0xff, 0x00, 0x01}, 1, nullptr},
		{"large header cut short", Bytes{0x81, 0x09}, 1, nullptr},
		{"small item past the end", Bytes{0x47, 0x01, 0x20}, 1, nullptr},
		{"item too short for its fields", cat({Bytes{0x42, 0x01, 0x02}, irq(0x8)}), 1,
		    "ABC0001: malformed resources\n"},
		{"no end tag", cat({irq(0x8)}), 1, nullptr},
		{"empty", Bytes{}, 1, nullptr},
	};
	for (const Case &k : cases) {
		added.clear();
		// Several cases expect the same message, so text left by one could satisfy the next.
		host_console_clear();
		parse(k.data);
		EXPECT_EQ(added.size(), k.configs) << k.name;
		if (k.message != nullptr)
			EXPECT_NE(std::string(host_console_text()).find(k.message), std::string::npos) << k.name;
	}
	// The end-dependent case kept what came before it and nothing after.
	added.clear();
	parse(cat({irq(0x8), end_dep, irq(0x10)}));
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].config.ic_nirq, 1);
}

TEST_F(PnpParse, LimitsAreKept)
{
	// Nine sections: the ninth is refused, eight alternatives remain.
	Bytes many;
	for (int i = 0; i < 9; i++)
		many = cat({many, start_dep(i), io(uint16_t(0x300 + i), uint16_t(0x300 + i), 1, 1)});
	many = cat({many, end_dep, end_tag});
	parse(many);
	EXPECT_EQ(added.size(), 8u);
	EXPECT_NE(std::string(host_console_text()).find("too many dependant configs (8)"), std::string::npos);

	// Fifty-one IRQ items: the fifty-first stops the walk.
	added.clear();
	Bytes irqs;
	// The remainder keeps the shift within the 16-bit mask, so each item names one line.
	for (int i = 0; i < 51; i++)
		irqs = cat({irqs, irq(uint16_t(1u << (i % 16)))});
	parse(irqs);
	ASSERT_EQ(added.size(), 1u);
	EXPECT_EQ(added[0].config.ic_nirq, ISA_NIRQ);
	EXPECT_NE(std::string(host_console_text()).find("too many irqs"), std::string::npos);

	// An alternative already full of IRQs cannot take the base's.
	isa_configuration from{}, to{};
	// Only the counts matter here. One more entry on top of ISA_NIRQ would run past the array, so
	// the merge must refuse and leave the count as it was.
	from.ic_nirq = 1;
	to.ic_nirq = ISA_NIRQ;
	EXPECT_FALSE(pnp_merge_resources(&from, &to));
	EXPECT_EQ(to.ic_nirq, ISA_NIRQ);
}
