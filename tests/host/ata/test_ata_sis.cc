// The SiS chips against a configuration-space model: set-up per
// generation, cable bits and the timing words.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_sis.h"

using namespace kernel;
using kernel::test::cfg_model;
using recs = std::vector<cfg_model::write_rec>;

namespace {

// Returns a reference into the table itself and not to a copy, which lets the case lists below
// keep the address of the result. The id and revision must match a row.
const ata_chipent &sis(uint32_t id, uint8_t rev = 0)
{
	const ata_chipent *e = ata_match_chip_id(id, rev, ata_sis_ids);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

// A row filled in by hand, so the ATA_SIS133OLD paths are exercised without an id lookup. It has
// static storage, so its address can go into the case lists as well.
const ata_chipent sis133old = {0x55171039, 0, ATA_SIS133OLD, 0, ATA_UDMA6, "961"};

} // namespace

TEST(AtaSis, ChipInitPerGeneration)
{
	struct c { const ata_chipent *chip; int preset_reg; uint32_t preset; int width;
		int error; recs want; };
	// The presets show which bits change: bit 0 of 0x49 or bit 2 of 0x52 is cleared and the rest
	// kept, while the newest parallel generation sets bit 3 in the words at 0x50 and 0x52. An
	// empty list means no write at all, both for the old 5513 and for the SATA id that is rejected
	// with ENXIO.
	const c cases[] = {
		{&sis(0x09621039), 0x50, 0x0001, 2, 0, {{0x50, 0x0009, 2}, {0x52, 0x0008, 2}}},
		{&sis133old, 0x49, 0xff, 1, 0, {{0x49, 0xfe, 1}}},
		{&sis(0x07451039), 0x49, 0xff, 1, 0, {{0x49, 0xfe, 1}}},
		{&sis(0x07301039), 0x52, 0xff, 1, 0, {{0x52, 0xfb, 1}}},
		{&sis(0x05301039), 0x52, 0x04, 1, 0, {{0x52, 0x00, 1}}},
		{&sis(0x55131039, 0xc2), 0x52, 0xff, 1, 0, {}},
		{&sis(0x01801039), 0x52, 0xff, 1, ENXIO, {}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(k.preset_reg, k.preset, k.width);
		EXPECT_EQ(ata_sis_chipinit_regs(cfg, *k.chip), k.error) << k.chip->text;
		EXPECT_EQ(cfg.writes, k.want) << k.chip->text;
	}
}

TEST(AtaSis, CableBits)
{
	cfg_model gen3;
	// A set bit means the cable is not good enough for the fast modes. The newer chips keep it as
	// bit 15 of a separate word per channel, the older ones side by side in the byte at 0x48,
	// where 0x10 concerns channel 0.
	gen3.set(0x52, 0x8000, 2);
	EXPECT_TRUE(ata_sis_cable_ok(gen3, sis(0x09631039), 0));
	EXPECT_FALSE(ata_sis_cable_ok(gen3, sis(0x09631039), 1));
	cfg_model older;
	older.set(0x48, 0x10, 1);
	EXPECT_FALSE(ata_sis_cable_ok(older, sis(0x07351039), 0));
	EXPECT_TRUE(ata_sis_cable_ok(older, sis(0x07351039), 1));
}

TEST(AtaSis, TimingWords)
{
	struct c { const ata_chipent *chip; uint8_t reg57; int devno, mode; recs want; };
	// Bit 6 of 0x57 moves the timing block from 0x40 to 0x70, so devno 1 goes from 0x44 to 0x74.
	// The 962 uses 4 bytes per device, the other rows 2, which puts devno 2 at 0x44.
	const c cases[] = {
		{&sis(0x09621039), 0x00, 1, ATA_UDMA5, {{0x44, 0x0509322c, 4}}},
		{&sis(0x09621039), 0x40, 1, ATA_UDMA5, {{0x74, 0x0509322c, 4}}},
		{&sis(0x09621039), 0x00, 0, ATA_PIO0, {{0x40, 0x28269008, 4}}},
		{&sis133old, 0x00, 0, ATA_UDMA6, {{0x40, 0x8131, 2}}},
		{&sis(0x07451039), 0x00, 2, ATA_UDMA5, {{0x44, 0x8131, 2}}},
		{&sis(0x07451039), 0x00, 2, ATA_UDMA0, {{0x44, 0x8b31, 2}}},
		{&sis(0x07301039), 0x00, 3, ATA_PIO4, {{0x46, 0x0301, 2}}},
		{&sis(0x05301039), 0x00, 0, ATA_WDMA2, {{0x40, 0x0301, 2}}},
		{&sis(0x55131039, 0xc2), 0x00, 1, ATA_UDMA2, {{0x42, 0xb301, 2}}},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x57, k.reg57, 1);
		ata_sis_timing(cfg, *k.chip, k.devno, k.mode);
		EXPECT_EQ(cfg.writes, k.want) << k.chip->text << " devno " << k.devno;
	}
}

TEST(AtaSis, RevisionsOfThe630And5513)
{
	// Rows start at a lowest revision: 0x30 is the first 630S and 0x2f still gets the slower row,
	// just as 0xc2 is the first 5513 here with UDMA.
	EXPECT_STREQ(sis(0x06301039, 0x30).text, "630S");
	EXPECT_EQ(sis(0x06301039, 0x2f).cfg1, ATA_SIS66);
	EXPECT_EQ(sis(0x55131039, 0xc1).max_dma, ATA_WDMA2);
	EXPECT_EQ(sis(0x55131039, 0xc2).cfg2, ATA_SIS_IDE_FUNCTION);
}
