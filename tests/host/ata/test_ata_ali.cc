// The AcerLabs M5229 against a configuration-space model.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_ali.h"

using namespace kernel;
using kernel::test::cfg_model;
using recs = std::vector<cfg_model::write_rec>;

// Checks how the M5229's revision selects a table row, and how that row's generation decides the
// set-up writes. The cable, reset and timing routines take only the register model and a channel
// or device number, and are judged by their result or their exact writes.
TEST(AtaAli, RevisionsPickTheGeneration)
{
	struct c { uint8_t rev; int cfg2, max; };
	// The revisions sit around the steps: 0xc1 is still the old generation, 0xc2 already the new
	// one.
	const c cases[] = {
		{0x00, ATA_ALI_OLD, ATA_WDMA2}, {0x20, ATA_ALI_OLD, ATA_UDMA2},
		{0xc1, ATA_ALI_OLD, ATA_UDMA2}, {0xc2, ATA_ALI_NEW, ATA_UDMA4},
		{0xc4, ATA_ALI_NEW, ATA_UDMA5}, {0xc7, ATA_ALI_NEW, ATA_UDMA6},
	};
	for (const c &k : cases) {
		const ata_chipent *e = ata_match_chip_id(0x522910b9, k.rev, ata_ali_ids);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->cfg2, k.cfg2) << std::hex << int(k.rev);
		EXPECT_EQ(e->max_dma, k.max) << std::hex << int(k.rev);
	}
	EXPECT_EQ(ata_match_chip_id(0x528710b9, 0, ata_ali_ids)->cfg1, 4);
}

TEST(AtaAli, ChipInitPerGeneration)
{
	cfg_model old_gen;
	old_gen.set(0x53, 0x10, 1);
	ata_ali_chipinit_regs(old_gen, *ata_match_chip_id(0x522910b9, 0x20, ata_ali_ids));
	// The old generation only adds the two low bits to 0x53; the 0x10 already there survives.
	EXPECT_EQ(old_gen.writes, (recs{{0x53, 0x13, 1}}));
	cfg_model new_gen;
	ata_ali_chipinit_regs(new_gen, *ata_match_chip_id(0x522910b9, 0xc5, ata_ali_ids));
	EXPECT_EQ(new_gen.writes, (recs{{0x4a, 0x20, 1}, {0x4b, 0x09, 1}, {0x53, 0x01, 1}}));
}

TEST(AtaAli, CableBitsAndBridgeReset)
{
	cfg_model cfg;
	// A set bit means the cable is not good enough: 0x02 fails channel 1 and leaves channel 0
	// passing.
	cfg.set(0x4a, 0x02, 1);
	EXPECT_TRUE(ata_ali_cable_ok(cfg, 0));
	EXPECT_FALSE(ata_ali_cable_ok(cfg, 1));
	cfg_model bridge;
	bridge.set(0x58, 0xff, 1);
	ata_ali_bridge_reset_regs(bridge, 1);
	// The reset drops channel 1's bit, 0x08, and then raises it again, leaving the other bits
	// untouched.
	EXPECT_EQ(bridge.writes, (recs{{0x58, 0xf7, 1}, {0x58, 0xff, 1}}));
}

TEST(AtaAli, Timings)
{
	struct c { int devno, mode; uint32_t old54; recs want; };
	// In 0x54 each device has four bits in the low half and four in the high half. PIO4 on device
	// 2 clears bits 8 to 11 and bit 27, turning 0xffffffff into 0xf7fff0ff. The second write goes
	// to 0x58 for devices 0 and 1, and to 0x5c for 2 and 3.
	const c cases[] = {
		{1, ATA_UDMA5, 0xffffffff, {{0x54, 0xffffff5f, 4}, {0x58, 0x00310001, 4}}},
		{0, ATA_UDMA2, 0, {{0x54, 0x000a0005, 4}, {0x58, 0x00310001, 4}}},
		{2, ATA_PIO4, 0xffffffff, {{0x54, 0xf7fff0ff, 4}, {0x5c, 0x00310001, 4}}},
		{3, ATA_WDMA0, 0, {{0x54, 0, 4}, {0x5c, 0x00440001, 4}}},
		{0, ATA_PIO0, 0, {{0x54, 0, 4}, {0x58, 0x006d0003, 4}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x54, k.old54, 4);
		ata_ali_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno << " mode " << std::hex << k.mode;
	}
}
