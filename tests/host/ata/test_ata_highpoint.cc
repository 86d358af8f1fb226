// The HighPoint chips and the nVidia parallel functions against a
// configuration-space model: tables, chip set-up, the cable bits and the
// timing words per generation.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_highpoint.h"
#include "dev/ata/ata_nvidia.h"
#include "dev/ata/ata_via.h"

using namespace kernel;
using kernel::test::cfg_model;
using rec = cfg_model::write_rec;

namespace {

// Looks up HighPoint rows by id and revision, and passes them to the set-up, cable and timing
// routines, which choose their behaviour from the row's generation. hpt() returns a reference into
// the driver's own table and records a test failure when no row matches. Register routines run on
// a fresh model with preset old values, and their writes are compared in order. The nVidia test
// does the same with its own table and the VIA family's routines.
const ata_chipent &hpt(uint32_t id, uint8_t rev)
{
	const ata_chipent *e = ata_match_chip_id(id, rev, ata_highpoint_ids);
	EXPECT_NE(e, nullptr) << std::hex << id << " rev " << int(rev);
	return *e;
}

} // namespace

TEST(AtaHighpoint, TablePicksTheChipByRevision)
{
	struct c { uint32_t id; uint8_t rev; const char *text; int gen; int old; int max; };
	// One id covers several chips: 0x0004 is an HPT366 up to revision 1, an HPT368 at 2, an HPT370
	// at 3 and 4, and an HPT372 at 5. The HPT368 differs from the HPT366 in name only, as its
	// generation, old flag and fastest mode are the same.
	const c cases[] = {
		{0x00041103, 0x00, "HPT366", ATA_HPT366, ATA_HPT_OLD, ATA_UDMA4},
		{0x00041103, 0x01, "HPT366", ATA_HPT366, ATA_HPT_OLD, ATA_UDMA4},
		{0x00041103, 0x02, "HPT368", ATA_HPT366, ATA_HPT_OLD, ATA_UDMA4},
		{0x00041103, 0x03, "HPT370", ATA_HPT370, 0, ATA_UDMA5},
		{0x00041103, 0x04, "HPT370", ATA_HPT370, 0, ATA_UDMA5},
		{0x00041103, 0x05, "HPT372", ATA_HPT372, 0, ATA_UDMA6},
		{0x00051103, 0x01, "HPT372", ATA_HPT372, 0, ATA_UDMA6},
		{0x00051103, 0x02, "HPT372N", ATA_HPT372, 0, ATA_UDMA6},
		{0x00071103, 0x01, "HPT371", ATA_HPT372, 0, ATA_UDMA6},
		{0x00061103, 0x01, "HPT302", ATA_HPT372, 0, ATA_UDMA6},
		{0x00081103, 0x07, "HPT374", ATA_HPT374, 0, ATA_UDMA6},
	};
	for (const c &k : cases) {
		const ata_chipent &e = hpt(k.id, k.rev);
		EXPECT_STREQ(e.text, k.text);
		EXPECT_EQ(e.cfg1, k.gen) << k.text;
		EXPECT_EQ(e.cfg2, k.old) << k.text;
		EXPECT_EQ(e.max_dma, k.max) << k.text;
	}
	// Revisions below a row's are not that chip.
	EXPECT_EQ(ata_match_chip_id(0x00081103, 0x06, ata_highpoint_ids), nullptr);
	EXPECT_EQ(ata_match_chip_id(0x00051103, 0x00, ata_highpoint_ids), nullptr);
	EXPECT_EQ(ata_match_chip_id(0x00061103, 0x00, ata_highpoint_ids), nullptr);
	EXPECT_EQ(ata_match_chip_id(0x00091103, 0x07, ata_highpoint_ids), nullptr);
}

TEST(AtaHighpoint, OnlyTheHpt374NamesItsFunctions)
{
	EXPECT_STREQ(ata_highpoint_function_suffix(hpt(0x00081103, 7), 0), " (channel 0+1)");
	EXPECT_STREQ(ata_highpoint_function_suffix(hpt(0x00081103, 7), 1), " (channel 2+3)");
	// Function 1 of another chip gets a null pointer, not an empty string, so a caller must test
	// before printing.
	EXPECT_EQ(ata_highpoint_function_suffix(hpt(0x00041103, 5), 1), nullptr);
}

TEST(AtaHighpoint, ChipInitPerGeneration)
{
	cfg_model old;
	old.set(0x51, 0xff, 1);
	ata_highpoint_chipinit_regs(old, hpt(0x00041103, 0));
	// The old chips get a single write, which clears bit 7 of 0x51 and keeps the rest.
	EXPECT_EQ(old.writes, (std::vector<rec>{{0x51, 0x7f, 1}}));

	cfg_model g2;
	// The old values have extra bits set to show what is cleared: the low two bits of 0x51 and
	// 0x55, and 0x10 in 0x5a.
	g2.set(0x51, 0xff, 1);
	g2.set(0x55, 0x07, 1);
	g2.set(0x5a, 0x13, 1);
	g2.set(0x5b, 0xc3, 1);
	ata_highpoint_chipinit_regs(g2, hpt(0x00051103, 1));
	EXPECT_EQ(g2.writes, (std::vector<rec>{
	    {0x51, 0xfc, 1}, {0x55, 0x04, 1}, {0x5a, 0x03, 1}, {0x5b, 0x21, 1}}));

	cfg_model g1;
	g1.set(0x5b, 0xc3, 1);
	ata_highpoint_chipinit_regs(g1, hpt(0x00041103, 3));
	ASSERT_EQ(g1.writes.size(), 4u);
	// From the same old value, 0xc3, the HPT370 ends with 0x22 in 0x5b where the HPT372 above ends
	// with 0x21. Only this last write is compared in full.
	EXPECT_EQ(g1.writes.back(), (rec{0x5b, 0x22, 1}));
}

TEST(AtaHighpoint, CableBitsReadBehindTheirEnable)
{
	struct c { uint32_t id; uint8_t rev; int function, unit; uint8_t reg5a;
		bool no80; int enable_reg; uint8_t enable_old; uint32_t enable_set; };
	// A set cable bit means no 80-wire cable. In the first row 0x5b goes from 0x21 to 0x20, bit
	// 0x02 of 0x5a is found set, and 0x5b returns to 0x21. Function 1 of the HPT374 works the
	// other way round, setting a bit to enable: 0x53 goes from 0x04 to 0x84 and back.
	const c cases[] = {
		// the first channel's bit is 0x02, the second's 0x01
		{0x00041103, 5, 0, 0, 0x02, true, 0x5b, 0x21, 0x20},
		{0x00041103, 5, 0, 0, 0x01, false, 0x5b, 0x21, 0x20},
		{0x00041103, 5, 0, 1, 0x01, true, 0x5b, 0x01, 0x00},
		// HPT374 function 0 as the others
		{0x00081103, 7, 0, 1, 0x00, false, 0x5b, 0x21, 0x20},
		// HPT374 function 1: bit 0x80 of 0x53 or 0x57
		{0x00081103, 7, 1, 0, 0x02, true, 0x53, 0x04, 0x84},
		{0x00081103, 7, 1, 1, 0x02, false, 0x57, 0x00, 0x80},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(0x5a, k.reg5a, 1);
		cfg.set(k.enable_reg, k.enable_old, 1);
		EXPECT_EQ(ata_highpoint_cable_bit(cfg, hpt(k.id, k.rev), k.function, k.unit), k.no80)
		    << std::hex << k.id << " fn " << k.function << " unit " << k.unit;
		// Exactly two one-byte writes are allowed, the enable and then the old value. A missing
		// restore or a write to some other register fails the comparison.
		EXPECT_EQ(cfg.writes, (std::vector<rec>{{k.enable_reg, k.enable_set, 1},
		    {k.enable_reg, k.enable_old, 1}})) << "the enable is put back";
	}
}

TEST(AtaHighpoint, TimingWordsAndTheSetFeaturesMode)
{
	struct c { uint32_t id; uint8_t rev; int mode; uint32_t word; };
	// The word depends on both generation and mode: UDMA6 gives 0x1c869c62 on an HPT372 and
	// 0x12808242 on an HPT374. These calls need no register model, since the routine just returns
	// the word.
	const c cases[] = {
		{0x00041103, 0, ATA_PIO0, 0x40d0a7aa},
		{0x00041103, 0, ATA_UDMA4, 0x10c9a731},
		{0x00041103, 3, ATA_WDMA2, 0x26514e21},
		{0x00041103, 3, ATA_UDMA5, 0x16454e31},
		{0x00051103, 2, ATA_PIO4, 0x0c829c62},
		{0x00051103, 2, ATA_UDMA6, 0x1c869c62},
		{0x00081103, 7, ATA_WDMA0, 0x228082ea},
		{0x00081103, 7, ATA_UDMA0, 0x121882ea},
		{0x00081103, 7, ATA_UDMA6, 0x12808242},
	};
	for (const c &k : cases)
		EXPECT_EQ(ata_highpoint_timing(hpt(k.id, k.rev), k.mode), k.word)
		    << std::hex << k.id << " mode " << k.mode;
	// UDMA6 is lowered to UDMA5 here, although the timing word above is chosen for UDMA6 itself.
	// Slower modes pass through unchanged.
	EXPECT_EQ(ata_highpoint_xfer_mode(ATA_UDMA6), ATA_UDMA5);
	EXPECT_EQ(ata_highpoint_xfer_mode(ATA_UDMA4), ATA_UDMA4);
	EXPECT_EQ(ata_highpoint_xfer_mode(ATA_PIO4), ATA_PIO4);
}

TEST(AtaNvidiaParallel, RowsRunTheViaFamilyInTheirOwnBank)
{
	struct c { uint32_t id; const char *text; int max; };
	const c cases[] = {
		{0x01bc10de, "nForce", ATA_UDMA5},
		{0x006510de, "nForce2", ATA_UDMA6},
		{0x005310de, "nForce CK804", ATA_UDMA6},
		{0x036e10de, "nForce MCP55", ATA_UDMA6},
	};
	for (const c &k : cases) {
		const ata_chipent *e = ata_match_chip_id(k.id, 0, ata_nvidia_pata_ids);
		ASSERT_NE(e, nullptr) << std::hex << k.id;
		EXPECT_STREQ(e->text, k.text);
		EXPECT_EQ(e->max_dma, k.max) << k.text;
		// Device 0's register is 0x63 and the write for device 1 lands in 0x62, so the registers
		// run downwards as the device number rises.
		EXPECT_EQ(ata_via_family_reg(*e, 0), 0x63) << k.text;
		// A new model for each row keeps earlier writes out of the list. UDMA5 must give the same
		// byte whether the row's limit is UDMA5 or UDMA6.
		cfg_model cfg;
		ata_via_family_timing(cfg, *e, 1, ATA_UDMA5);
		EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x62, 0xc6, 1}})) << k.text;
	}
	EXPECT_EQ(ata_match_chip_id(0x003610de, 0, ata_nvidia_pata_ids), nullptr)
	    << "the serial functions are the other table's";

	cfg_model cfg;
	// The upper four bits are cleared and the lower ones kept, so 0xf7 becomes 0x07.
	cfg.set(0x51, 0xf7, 1);
	ata_nvidia_pata_chipinit_regs(cfg);
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x51, 0x07, 1}}));
}
