// The controller-wide settings on the register model: interrupt
// moderation, the ports' permission to transmit, the detach masks.

#include <gtest/gtest.h>

#include "dev/yukon/if_ykvar.h"
#include "fake_yukon.h"

using namespace kernel;

namespace {

using Writes = std::map<uint32_t, std::vector<uint32_t>>;

// Runs one function on a fresh context and returns a copy of the writes it caused. They are
// grouped by register, so the order within a register is compared but the order between registers
// is not.
Writes
run(uint8_t chip, uint32_t rate, void (*f)(yk_context *))
{
	FakeYukon fake;
	yk_context c{};
	c.csr_model = &fake;
	c.chip_id = chip;
	c.int_mod_rate = rate;
	f(&c);
	return fake.writes;
}

} // namespace

TEST(YkCtl, InterruptModerationByRateAndChip)
{
	// Rate 0 expects a single write of 2 to 0x148. Otherwise 0x140 gets a count that shrinks as
	// the rate grows: 125000000 / 2000 = 62500 for 0xB3, and 125000000 / 1000 = 125000 for 0xB7.
	// The last two chips count from other bases.
	struct Case {
		uint8_t chip;
		uint32_t rate;
		Writes want;
	} cases[] = {
	    {0xB6, 0, {{0x148, {2}}}},
	    {0x0A, 0, {{0x148, {2}}}},
	    {0xB3, 2000, {{0x140, {62500}}, {0x14C, {0xEF001F1F}}, {0x148, {4}}}},
	    {0xB7, 1000, {{0x140, {125000}}, {0x14C, {0xEF001F1F}}, {0x148, {4}}}},
	    {0x0A, 1000, {{0x140, {53215}}, {0x14C, {0xBFFFFFFF}}, {0x148, {4}}}},
	    {0xB0, 1000, {{0x140, {78215}}, {0x14C, {0xBFFFFFFF}}, {0x148, {4}}}},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << "chip " << int(k.chip) << " rate " << k.rate);
		EXPECT_EQ(run(k.chip, k.rate, SetOrClearIntMod), k.want);
	}
}

TEST(YkCtl, DetachLeavesTheStartingChipsMasked)
{
	const Writes started = {{0x0C, {0xEF001F1F}}, {0x14, {0x3F003F3F}}};
	const Writes cleared = {{0x0C, {0}}};
	// The wanted maps are held by reference, so the two constants above must outlive the table.
	struct Case {
		uint8_t chip;
		const Writes &want;
	} cases[] = {{0xB3, started}, {0xB6, started}, {0xB7, started}, {0xB4, cleared}, {0x0A, cleared}};
	for (const Case &k : cases) {
		SCOPED_TRACE(int(k.chip));
		EXPECT_EQ(run(k.chip, 0, yk_detach_masks), k.want);
	}
}

TEST(YkCtl, OperationSwitchesOnePortOrBoth)
{
	// Operation 2 switches on, 1 and 3 switch off. With two networks only the named port changes;
	// with one network both change, whichever port is named.
	struct Case {
		bool dual;
		bool before[2];
		int operation, port;
		bool after[2];
	} cases[] = {
	    {true, {false, false}, 2, 1, {false, true}},
	    {true, {true, true}, 1, 0, {false, true}},
	    {true, {true, false}, 2, 5, {true, false}},	// no such port: nothing
	    {false, {false, false}, 2, 0, {true, true}},
	    {false, {true, true}, 3, 1, {false, false}},
	};
	for (const Case &k : cases) {
		yk_context c{};
		c.dual = k.dual;
		c.operational[0] = k.before[0];
		c.operational[1] = k.before[1];
		SkGeOperation(&c, k.operation, k.port);
		EXPECT_EQ(c.operational[0], k.after[0]) << k.dual << k.operation << k.port;
		EXPECT_EQ(c.operational[1], k.after[1]) << k.dual << k.operation << k.port;
	}
}
