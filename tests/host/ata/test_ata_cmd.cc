// The CMD 64x timings and interrupt bits against a configuration-space model.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_cmd.h"

using namespace kernel;
using kernel::test::cfg_model;
using recs = std::vector<cfg_model::write_rec>;

TEST(AtaCmd, Timings)
{
	struct c { int devno, mode; uint8_t u; recs want; };
	const c cases[] = {
		// UDMA: only the channel's UDMA byte, the other device's bits kept
		{0, ATA_UDMA2, 0xff, {{0x73, 0xdb, 1}}},
		{1, ATA_UDMA5, 0xff, {{0x73, 0x3f, 1}}},
		{3, ATA_UDMA0, 0x00, {{0x7b, 0xc2, 1}}},
		// WDMA and PIO: the device's timing byte, its UDMA bits cleared
		{2, ATA_WDMA1, 0xff, {{0x58, 0x32, 1}, {0x7b, 0xca, 1}}},
		{3, ATA_PIO4, 0xff, {{0x5b, 0x3f, 1}, {0x7b, 0x35, 1}}},
		{1, ATA_PIO0, 0x00, {{0x56, 0xa9, 1}, {0x73, 0x00, 1}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x73, k.u, 1);
		cfg.set(0x7b, k.u, 1);
		ata_cmd_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno << " mode " << std::hex << k.mode;
	}
}

TEST(AtaCmd, ChannelInterruptBits)
{
	cfg_model cfg;
	cfg.set(0x71, 0x05, 1);
	EXPECT_FALSE(ata_cmd_take_interrupt(cfg, 1));
	EXPECT_TRUE(cfg.writes.empty());
	EXPECT_TRUE(ata_cmd_take_interrupt(cfg, 0));
	EXPECT_EQ(cfg.writes, (recs{{0x71, 0x01, 1}}));
	EXPECT_FALSE(ata_cmd_take_interrupt(cfg, 0)) << "taken once";
}
