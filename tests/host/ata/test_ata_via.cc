// The VIA and AMD chips against a configuration-space model: their tables,
// chip set-up, cable bits and the timing bytes per generation and mode.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_via.h"

using namespace kernel;
using kernel::test::cfg_model;
using rec = cfg_model::write_rec;

namespace {

// The table is an argument because south bridges, SATA functions and AMD chips are listed
// separately. The id and revision have to match a row of the table given.
const ata_chipent &row(uint32_t id, uint8_t rev, const ata_chipent *table)
{
	const ata_chipent *e = ata_match_chip_id(id, rev, table);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

} // namespace

TEST(AtaVia, TablesPickTheRevision)
{
	struct c { uint32_t id; uint8_t rev; const char *text; int cfg1, cfg2, max; };
	// The 0x0686 rows test both ends of a range: 0x10 and 0x3f share the 82C686A entry, and 0x40
	// switches to the 82C686B with a faster limit and another flag.
	const c cases[] = {
		{0x05861106, 0x01, "82C586", ATA_VIA33, 0, ATA_WDMA2},
		{0x05861106, 0x02, "82C586B", ATA_VIA33, 0, ATA_UDMA2},
		{0x06861106, 0x10, "82C686A", ATA_VIA66, ATA_VIA_CLOCK, ATA_UDMA4},
		{0x06861106, 0x3f, "82C686A", ATA_VIA66, ATA_VIA_CLOCK, ATA_UDMA4},
		{0x06861106, 0x40, "82C686B", ATA_VIA100, ATA_VIA_SOUTHBRIDGE, ATA_UDMA5},
		{0x32271106, 0x00, "8237", ATA_VIA133, 0, ATA_UDMA6},
	};
	for (const c &k : cases) {
		const ata_chipent &e = row(k.id, k.rev, ata_via_southbridge_ids);
		EXPECT_STREQ(e.text, k.text);
		EXPECT_EQ(e.cfg1, k.cfg1) << k.text;
		EXPECT_EQ(e.cfg2, k.cfg2) << k.text;
		EXPECT_EQ(e.max_dma, k.max) << k.text;
	}
	EXPECT_EQ(row(0x74111022, 0, ata_amd_ids).cfg2, ATA_AMD_CABLE | ATA_AMD_PREFETCH);
	EXPECT_EQ(row(0x74091022, 0, ata_amd_ids).cfg2, 0);
	EXPECT_EQ(ata_match_chip_id(0x05711106, 0, ata_via_ids), nullptr)
	    << "the common IDE function is found by its south bridge";
}

TEST(AtaVia, ChipInitWritesTheDefaults)
{
	cfg_model cfg;
	// Presets of 0xff reveal which bits set-up keeps: 0x43 ends as 0xba and 0x46 as 0xfc. On
	// zeroed registers a kept bit would look the same as a cleared one.
	cfg.set(0x43, 0xff, 1);
	cfg.set(0x46, 0xff, 1);
	ata_via_chipinit_regs(cfg, row(0x05961106, 0x12, ata_via_southbridge_ids));
	// The clock word at 0x50 comes first and depends on the ATA_VIA_CLOCK flag; the other five
	// writes are common, which is why the 8237 below makes exactly five.
	const std::vector<rec> want = {
		{0x50, 0x030b030b, 4}, {0x43, 0xba, 1}, {0x44, 0x08, 1}, {0x46, 0xfc, 1},
		{0x60, 0x0200, 2}, {0x68, 0x0200, 2}};
	EXPECT_EQ(cfg.writes, want);

	cfg_model plain;
	ata_via_chipinit_regs(plain, row(0x32271106, 0, ata_via_southbridge_ids));
	EXPECT_EQ(plain.writes.size(), 5u) << "no clock fix without its bit";
	EXPECT_NE(plain.writes.front().reg, 0x50);
}

TEST(AtaVia, SouthBridgeFixOnlyWhenNeeded)
{
	cfg_model bad;
	// What counts is the high nibble of 0x76, which must be 0xd. 0x35 becomes 0xd5 with the low
	// nibble kept, and 0xd7 below already qualifies, so neither register is written.
	bad.set(0x76, 0x35, 1);
	EXPECT_TRUE(ata_via_southbridge_fix_regs(bad));
	EXPECT_EQ(bad.writes, (std::vector<rec>{{0x75, 0x80, 1}, {0x76, 0xd5, 1}}));
	cfg_model good;
	good.set(0x76, 0xd7, 1);
	EXPECT_FALSE(ata_via_southbridge_fix_regs(good));
	EXPECT_TRUE(good.writes.empty());
}

TEST(AtaAmd, PrefetchFix)
{
	cfg_model cfg;
	// The fix sets bits 6 and 7 and keeps the others, 0x3c becoming 0xfc. It depends on
	// ATA_AMD_PREFETCH in the row, so a chip without the flag sees no write.
	cfg.set(0x41, 0x3c, 1);
	ata_amd_chipinit_regs(cfg, row(0x74111022, 0, ata_amd_ids));
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x41, 0xfc, 1}}));
	cfg_model none;
	ata_amd_chipinit_regs(none, row(0x74411022, 0, ata_amd_ids));
	EXPECT_TRUE(none.writes.empty());
}

TEST(AtaVia, CableBitsOfTheAmdChips)
{
	cfg_model cfg;
	cfg.set(0x42, 0x05, 1);	// 80-conductor on devno 0 and 2
	const ata_chipent &amd = row(0x74411022, 0, ata_amd_ids);
	EXPECT_TRUE(ata_via_family_cable_ok(cfg, amd, 0));
	EXPECT_FALSE(ata_via_family_cable_ok(cfg, amd, 1));
	EXPECT_TRUE(ata_via_family_cable_ok(cfg, amd, 2));
	EXPECT_FALSE(ata_via_family_cable_ok(cfg, amd, 3));
	// Bit 1 is clear for this device, but the row has no ATA_AMD_CABLE flag, so the register is
	// not consulted and the answer is yes.
	EXPECT_TRUE(ata_via_family_cable_ok(cfg, row(0x74091022, 0, ata_amd_ids), 1))
	    << "without cable bits the device decides";
}

TEST(AtaVia, TimingBytesPerGenerationAndMode)
{
	// pre_reg and pre are the PIO/DMA byte written before the mode is set, reg and timing the UDMA
	// byte written after it; a pre_reg of -1 expects no first write.
	struct c { uint32_t id; uint8_t rev; const ata_chipent *table; int devno, mode;
		int pre_reg; int pre; int reg; int timing; };
	// Registers count down as devno goes up: 0x53 - devno for the UDMA byte and 0x4b - devno for
	// the PIO/DMA byte, so devno 3 uses 0x50 and 0x48. For the UDMA modes the PIO/DMA byte is 0x20
	// where it exists; for PIO and WDMA modes the UDMA byte is 0x8b, so a setting left from an
	// earlier UDMA mode does not stay active.
	const c cases[] = {
		// generation 0, primary master: 0x53 and 0x4b
		{0x05861106, 2, ata_via_southbridge_ids, 0, ATA_UDMA2, 0x4b, 0x20, 0x53, 0xc0},
		{0x05861106, 2, ata_via_southbridge_ids, 0, ATA_PIO0, 0x4b, 0xa8, 0x53, 0x8b},
		// generation 1, secondary slave: 0x50 and 0x48
		{0x06861106, 0x10, ata_via_southbridge_ids, 3, ATA_UDMA4, 0x48, 0x20, 0x50, 0xe8},
		{0x06861106, 0x10, ata_via_southbridge_ids, 3, ATA_WDMA2, 0x48, 0x20, 0x50, 0x8b},
		{0x06861106, 0x10, ata_via_southbridge_ids, 1, ATA_PIO3, 0x4a, 0x22, 0x52, 0x8b},
		// generation 2
		{0x82311106, 0, ata_via_southbridge_ids, 2, ATA_UDMA5, 0x49, 0x20, 0x51, 0xf0},
		{0x82311106, 0, ata_via_southbridge_ids, 2, ATA_WDMA0, 0x49, 0x42, 0x51, 0x8b},
		// generation 3: no PIO/DMA byte
		{0x32271106, 0, ata_via_southbridge_ids, 0, ATA_UDMA6, -1, 0, 0x53, 0xf0},
		{0x31641106, 0, ata_via_ids, 1, ATA_UDMA0, -1, 0, 0x52, 0xf7},
		// AMD
		{0x74691022, 0, ata_amd_ids, 0, ATA_UDMA6, 0x4b, 0x20, 0x53, 0xc7},
		{0x74691022, 0, ata_amd_ids, 1, ATA_UDMA3, 0x4a, 0x20, 0x52, 0xc4},
		{0x74091022, 0, ata_amd_ids, 2, ATA_PIO1, 0x49, 0x65, 0x51, 0x8b},
	};
	for (const c &k : cases) {
		const ata_chipent &chip = row(k.id, k.rev, k.table);
		// Two separate models, so that a write made by the wrong one of the two steps cannot pass
		// unnoticed.
		cfg_model pre;
		ata_via_family_pre_timing(pre, chip, k.devno, k.mode);
		if (k.pre_reg < 0)
			EXPECT_TRUE(pre.writes.empty()) << chip.text;
		else
			EXPECT_EQ(pre.writes, (std::vector<rec>{{k.pre_reg, uint32_t(k.pre), 1}}))
			    << chip.text << " mode " << std::hex << k.mode;
		cfg_model post;
		ata_via_family_timing(post, chip, k.devno, k.mode);
		EXPECT_EQ(post.writes, (std::vector<rec>{{k.reg, uint32_t(k.timing), 1}}))
		    << chip.text << " mode " << std::hex << k.mode;
	}
}

TEST(AtaVia, ModesPastTheGenerationTakeItsFastestTiming)
{
	// A generation-0 chip asked for UDMA5 (never after the mode limit,
	// but the table must not be read past its end).
	cfg_model cfg;
	// 0xc0 is the byte the table above gives for UDMA2, the fastest mode of this generation.
	ata_via_family_timing(cfg, row(0x05861106, 2, ata_via_southbridge_ids), 0, ATA_UDMA5);
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x53, 0xc0, 1}}));
}

TEST(AtaVia, NvidiaBankMovesTheRegisters)
{
	// A copy, so the flag can be replaced without altering the shared table. The bank flag shifts
	// the register by 0x10: 0x53 becomes 0x63, and 0x50 for devno 3 becomes 0x60.
	ata_chipent moved = row(0x74691022, 0, ata_amd_ids);
	moved.cfg2 = ATA_NVIDIA_BANK;
	EXPECT_EQ(ata_via_family_reg(moved, 0), 0x63);
	EXPECT_EQ(ata_via_family_reg(moved, 3), 0x60);
}
