// The ATI/ServerWorks timing layout, the ITE and National chips, against a
// configuration-space model that records every write.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_pata_misc.h"

using namespace kernel;
using kernel::test::cfg_model;
using rec = cfg_model::write_rec;
using recs = std::vector<rec>;

// Each expected record is register, value and width, and the whole list is compared, so an extra,
// missing or reordered write fails. The timing bytes run backwards within a channel: master at
// shift 8, slave at shift 0, and 16 more for the secondary channel.
TEST(AtaAti, TimingLayoutPerMode)
{
	struct c { int devno, mode; uint8_t reg54; uint32_t reg44; recs want; };
	const c cases[] = {
		// UDMA5 on the primary master: its fields sit at shift 8
		{0, ATA_UDMA5, 0, 0, {{0x56, 0x0005, 2}, {0x54, 0x01, 1}, {0x44, 0x2000, 4},
		    {0x4a, 0x000d, 2}, {0x40, 0x2000, 4}}},
		// WDMA1 on the secondary slave: shift 16, the UDMA bit cleared
		{3, ATA_WDMA1, 0xff, 0xffffffff, {{0x54, 0xf7, 1}, {0x44, 0xff21ffff, 4},
		    {0x4a, 0x9000, 2}, {0x40, 0x00220000, 4}}},
		// PIO4 on the primary slave: shift 0
		{1, ATA_PIO4, 0x02, 0, {{0x54, 0x00, 1}, {0x4a, 0x0040, 2}, {0x40, 0x20, 4}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		// Presets show what the update keeps. With 0x54 at 0xff only bit 3 of device 3 is cleared,
		// giving 0xf7, and in 0x44 only its own byte becomes 0x21.
		cfg.set(0x54, k.reg54, 1);
		cfg.set(0x44, k.reg44, 4);
		ata_ati_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno;
	}
}

TEST(AtaAti, SerialFunctionsAreNotParallelChips)
{
	// The serial function carries a serial speed in max_dma, while 0x4376 from the same table
	// stays at UDMA6.
	const ata_chipent *e = ata_match_chip_id(0x436e1002, 0, ata_ati_ids);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->cfg1, ATA_ATI_SIIMAGE);
	EXPECT_GE(e->max_dma, ATA_SA150);
	EXPECT_EQ(ata_match_chip_id(0x43761002, 0, ata_ati_ids)->max_dma, ATA_UDMA6);
}

TEST(AtaServerworks, TablesAndChipInit)
{
	// One id has two rows told apart by revision: 0x92 reaches the 100 variant and 0x91 does not.
	EXPECT_EQ(ata_match_chip_id(0x02121166, 0x92, ata_serverworks_ids)->cfg1, ATA_SWKS_CSB100);
	EXPECT_EQ(ata_match_chip_id(0x02121166, 0x91, ata_serverworks_ids)->cfg1,
	    ATA_SWKS_CSB_NO100);
	struct c { uint32_t id; uint8_t reg5a; recs want; };
	// Bit 6 is dropped and bit 1 set while bit 0 survives, so 0x41 becomes 0x03 for device 0x0217.
	// Device 0x0213 gets both low bits even from zero.
	const c cases[] = {
		{0x02171166, 0x40, {{0x5a, 0x02, 1}}},
		{0x02171166, 0x41, {{0x5a, 0x03, 1}}},
		{0x02131166, 0x00, {{0x5a, 0x03, 1}}},
		{0x02111166, 0xff, {}},	// ROSB4: its host bridge instead
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x5a, k.reg5a, 1);
		ata_serverworks_chipinit_regs(cfg, *ata_match_chip_id(k.id, 0xff, ata_serverworks_ids));
		EXPECT_EQ(cfg.writes, k.want) << std::hex << k.id << " " << int(k.reg5a);
	}
	cfg_model bridge;
	bridge.set(0x64, 0x1234ffaa, 4);
	ata_serverworks_rosb4_bridge_regs(bridge);
	// Bit 13 is the only change, 0xffaa to 0xdfaa; the upper half must come through untouched.
	EXPECT_EQ(bridge.writes, (recs{{0x64, 0x1234dfaa, 4}}));
}

TEST(AtaIte, ChipInitAndCables)
{
	cfg_model cfg;
	cfg.set(0x50, 0xff, 1);
	ata_ite_chipinit_regs(cfg);
	EXPECT_EQ(cfg.writes, (recs{{0x50, 0x7c, 1}, {0x54, 0x31, 1}, {0x56, 0x31, 1}}));
	cfg_model cable;
	// A set bit counts against the cable: bit 2 fails the check for 0 and leaves 1 unaffected.
	cable.set(0x40, 0x0004, 2);
	EXPECT_FALSE(ata_ite_cable_ok(cable, 0));
	EXPECT_TRUE(ata_ite_cable_ok(cable, 1));
}

TEST(AtaIte, TimingsPerDeviceAndShared)
{
	// Bit 3 + devno of register 0x50 is cleared for UDMA and set for the other modes: device 3
	// turns 0xff into 0xbf. UDMA has a byte per device, 0x5b for device 3, but both drives of a
	// channel share 0x54 or 0x58. A faster mode must therefore not lower that byte, while PIO0 may
	// raise 0x31 to 0xaa.
	struct c { int devno, mode; uint8_t reg50, chreg, chval; recs want; };
	const c cases[] = {
		{3, ATA_UDMA5, 0xff, 0, 0, {{0x50, 0xbf, 1}, {0x5b, 0xa2, 1}}},
		{0, ATA_UDMA0, 0x08, 0, 0, {{0x50, 0x00, 1}, {0x56, 0x44, 1}}},
		// the channel byte only rises: PIO4 after a slower setting keeps it
		{0, ATA_PIO4, 0x00, 0x54, 0x31, {{0x50, 0x08, 1}}},
		{1, ATA_PIO0, 0x00, 0x54, 0x31, {{0x50, 0x10, 1}, {0x54, 0xaa, 1}}},
		{2, ATA_WDMA2, 0x00, 0x58, 0x00, {{0x50, 0x20, 1}, {0x58, 0x31, 1}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x50, k.reg50, 1);
		// A chreg of 0 means the row needs no channel byte preset.
		if (k.chreg != 0)
			cfg.set(k.chreg, k.chval, 1);
		ata_ite_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno << " mode " << std::hex << k.mode;
	}
}

TEST(AtaNational, TimingsPerMode)
{
	// Each device has two registers, at 0x40 + 8 * devno and 0x44 + 8 * devno. In PIO the second
	// keeps its old contents and gains only bit 31, so 0x12 becomes 0x80000012.
	struct c { int devno, mode; uint32_t old; recs want; };
	const c cases[] = {
		{1, ATA_UDMA2, 0, {{0x4c, 0x80911030, 4}, {0x48, 0x00100010, 4}}},
		{0, ATA_PIO0, 0x12, {{0x44, 0x80000012, 4}, {0x40, 0x9172d132, 4}}},
		{2, ATA_WDMA0, 0, {{0x54, 0x80077771, 4}, {0x50, 0x00803020, 4}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x44 + 8 * k.devno, k.old, 4);
		ata_national_timing(cfg, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << "devno " << k.devno;
	}
	EXPECT_EQ(ata_match_chip_id(0x0502100b, 0, ata_national_ids)->max_dma, ATA_UDMA2);
	EXPECT_EQ(ata_match_chip_id(0x0510100b, 0, ata_national_ids), nullptr);
}
