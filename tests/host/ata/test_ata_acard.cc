// The Acard timings against a configuration-space model.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_acard.h"

using namespace kernel;
using kernel::test::cfg_model;
using recs = std::vector<cfg_model::write_rec>;

// Runs the two Acard timing routines on a preset register model and compares the exact list of
// writes, each a register, a value and a width in bytes, so order and width count too. The last
// test checks the chip table by id.
TEST(AtaAcard, Atp850Timings)
{
	struct c { int devno, mode; uint8_t old54; recs want; };
	// Register 0x54 has two bits per device. Device 2 in WDMA2 clears bits 4 and 5, 0xff to 0xcf,
	// and leaves its neighbours alone. The timing word sits at 0x40 + 2 * devno.
	const c cases[] = {
		{1, ATA_UDMA2, 0x00, {{0x54, 0x0c, 1}, {0x4a, 0xa6, 1}, {0x42, 0x0301, 2}}},
		{2, ATA_WDMA2, 0xff, {{0x54, 0xcf, 1}, {0x4a, 0xa6, 1}, {0x44, 0x0301, 2}}},
		{0, ATA_UDMA0, 0xff, {{0x54, 0xfd, 1}, {0x4a, 0xa6, 1}, {0x40, 0x0301, 2}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x54, k.old54, 1);
		ata_acard_850_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno;
	}
}

TEST(AtaAcard, Atp86xTimings)
{
	struct c { int devno, mode; uint16_t old44; recs want; };
	// Here each device has four bits of 0x44: UDMA4 on device 1 puts 5 in bits 4 to 7, 0x0f0f to
	// 0x0f5f. The timing byte is at 0x40 + devno.
	const c cases[] = {
		{3, ATA_UDMA6, 0x0000, {{0x44, 0x7000, 2}, {0x4a, 0xa6, 1}, {0x43, 0x31, 1}}},
		{0, ATA_WDMA2, 0xffff, {{0x44, 0xfff0, 2}, {0x4a, 0xa6, 1}, {0x40, 0x31, 1}}},
		{1, ATA_UDMA4, 0x0f0f, {{0x44, 0x0f5f, 2}, {0x4a, 0xa6, 1}, {0x41, 0x31, 1}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x44, k.old44, 2);
		ata_acard_86X_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno;
	}
}

TEST(AtaAcard, Table)
{
	EXPECT_EQ(ata_match_chip_id(0x00051191, 0, ata_acard_ids)->cfg1, ATA_ACARD_ATP850);
	EXPECT_EQ(ata_match_chip_id(0x00091191, 0, ata_acard_ids)->max_dma, ATA_UDMA6);
	EXPECT_EQ(ata_match_chip_id(0x00041191, 0, ata_acard_ids), nullptr);
}
