// Serial-ATA and AHCI rules: which link states count as connected, the
// host-to-device FIS, the AHCI PRD entries, and the Intel parallel-ATA
// timing registers.

#include <gtest/gtest.h>

#include <vector>

#include "dev/ata/ata_intel.h"
#include "dev/ata/ata_sata.h"

namespace kernel {

TEST(AtaSata, LinkStates)
{
	EXPECT_TRUE(ata_sata_link_up(0x113));
	EXPECT_TRUE(ata_sata_link_up(0x123));
	EXPECT_TRUE(ata_sata_link_up(0xf123));
	EXPECT_FALSE(ata_sata_link_up(0x133)) << "unknown speed";
	EXPECT_FALSE(ata_sata_link_up(0x101));
	EXPECT_FALSE(ata_sata_link_up(0));
}

// A port's connect change (bit 6) and phy-ready change (bit 22), as a
// device plugged in or pulled out raises them.
TEST(AtaSata, AhciHotPlugEvents)
{
	struct c { uint32_t status, sstatus; int action; };
	const c cases[] = {
		{0x00000000, 0x113, 0},
		{0x00000040, 0x000, ATA_C_ATTACH},
		{0x00400040, 0x000, ATA_C_ATTACH},	// the connect change wins
		{0x00400000, 0x000, ATA_C_DETACH},
		{0x00400000, 0x101, ATA_C_DETACH},	// present, no phy
		{0x00400000, 0x123, 0},			// the link came back
		{0x00000001, 0x000, 0},			// a command's completion
	};
	for (const c &k : cases)
		EXPECT_EQ(ata_ahci_link_action(k.status, k.sstatus), k.action)
		    << std::hex << k.status << " " << k.sstatus;
}

TEST(AtaSata, RegisterFis)
{
	ata_request req{};
	req.u.ata.command = ATA_READ_DMA48;
	req.u.ata.lba = 0x0000123456789aull;
	req.u.ata.count = 0x0102;
	req.u.ata.feature = 0x0304;
	uint8_t fis[20];
	EXPECT_EQ(ata_ahci_fis(&req, true, 0, fis), 20);
	const uint8_t want48[20] = {0x27, 0x80, ATA_READ_DMA48, 0x04, 0x9a, 0x78, 0x56, 0x40,
	    0x34, 0x12, 0x00, 0x03, 0x02, 0x01, 0, 0x08, 0, 0, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(fis, fis + 20), std::vector<uint8_t>(want48, want48 + 20));
	// 28-bit: lba bits 24..27 join the device byte.
	req.u.ata.command = ATA_READ_DMA;
	req.u.ata.lba = 0x0abcdef1;
	EXPECT_EQ(ata_ahci_fis(&req, false, 0, fis), 20);
	EXPECT_EQ(fis[7], 0x40 | 0x0a);
	EXPECT_EQ(fis[8], 0x0a);
}

TEST(AtaSata, AhciPrdEntries)
{
	ata_ahci_dma_prd prd[4] = {};
	bus_dma_segment_t segs[2] = {{0x10000, 0x1000}, {0x20000, 0x400000}};
	ata_dmasetprd_args args = {prd, 0, 0};
	ata_ahci_dmasetprd(&args, segs, 2, 0);
	EXPECT_EQ(args.error, 0);
	EXPECT_EQ(args.nsegs, 2);
	EXPECT_EQ(prd[0].dba, 0x10000u);
	EXPECT_EQ(prd[0].dbc, 0xfffu);
	EXPECT_EQ(prd[1].dbc, 0x3fffffu);
	std::vector<bus_dma_segment_t> many(1000, bus_dma_segment_t{0x1000, 512});
	ata_dmasetprd_args over = {prd, 0, 0};
	ata_ahci_dmasetprd(&over, many.data(), 1000, 0);
	EXPECT_NE(over.error, 0) << "more entries than the command table holds";
}

TEST(AtaIntel, ParallelTimings)
{
	// UDMA33 on the primary master: bit 0 of 0x48, two bits of 0x4a at 0
	// give 2 for an even mode, 0x54 gets 0x0400 and bit 0.
	ata_intel_timing t = ata_intel_timing_for(0, 0, 0, 0, 0, 0, ATA_UDMA2);
	EXPECT_EQ(t.reg48, 0x01);
	EXPECT_EQ(t.reg4a, 0x0002);
	EXPECT_EQ(t.reg54, 0x0401);
	EXPECT_EQ(t.reg40, 0x40774077u | (0x23u << 8));
	// WDMA2 on the secondary slave: its timing in the high nibble of 0x44.
	t = ata_intel_timing_for(0, 0, 0xff, 0xffff, 0, 3, ATA_WDMA2);
	EXPECT_EQ(t.reg48, 0xf7);
	EXPECT_EQ(t.reg4a, 0xcfff);
	EXPECT_EQ(t.reg44, uint8_t((((0x23 & 0x30) >> 2) | (0x23 & 3)) << 4));
	EXPECT_EQ(t.reg54, 0x0400);
	// UDMA100 on the primary slave: the fast bit too.
	t = ata_intel_timing_for(0, 0, 0, 0, 0, 1, ATA_UDMA5);
	EXPECT_EQ(t.reg54, 0x0400 | 0x2 | 0x2000);
	EXPECT_EQ(t.reg4a, 0x0010);
}

TEST(AtaIntel, ChipTableMatchesByIdAndRevision)
{
	const ata_chipent *e = ata_match_chip_id(0x70108086, 0, ata_intel_ids);
	ASSERT_NE(e, nullptr);
	EXPECT_STREQ(e->text, "PIIX3");
	EXPECT_EQ(e->max_dma, ATA_WDMA2);
	e = ata_match_chip_id(0x27c58086, 3, ata_intel_ids);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->cfg1, 1);
	EXPECT_EQ(ata_match_chip_id(0x12345678, 0, ata_intel_ids), nullptr);
}

TEST(AtaPci, ChannelUnitsAndLegacyMode)
{
	EXPECT_TRUE(ata_legacy_progif(0x80));
	EXPECT_TRUE(ata_legacy_progif(0x8a));
	EXPECT_FALSE(ata_legacy_progif(0x8f));
	EXPECT_FALSE(ata_legacy_progif(0x01));
	EXPECT_EQ(ata_pci_channel_unit(0x80, 0), 0);
	EXPECT_EQ(ata_pci_channel_unit(0x80, 1), 1);
	// Native mode: both take the first free units from 2 up.
	EXPECT_EQ(ata_pci_channel_unit(0x8f, 0), -1);
	EXPECT_EQ(ata_pci_channel_unit(0x8f, 1), -1);
}

} // namespace kernel
