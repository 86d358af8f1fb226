// The PC Card attachment: which card functions it takes (fixed disks, and
// the cards of its product table by ids and CIS strings) and the channel
// map of a small and of a large window.

#include <gtest/gtest.h>

#include "dev/ata/ata_pccard.h"

using namespace kernel;

namespace {

// A null string stands for one the card does not have, and the fourth is always absent. No extra
// match function is passed, so the table alone decides.
const pccard_product *find(uint32_t manufacturer, uint32_t product, const char *cis0,
    const char *cis1, const char *cis2 = nullptr)
{
	pccard_ident card{manufacturer, product, {cis0, cis1, cis2, nullptr}};
	return pccard_product_find(&card, ata_pccard_products, sizeof(ata_pccard_products[0]),
	    nullptr, nullptr);
}

// Any non-zero result rejects a row that otherwise matched.
int refuse_all(device_t, const pccard_product *) { return ENXIO; }

} // namespace

TEST(AtaPccard, ProductTable)
{
	// The expected row is an index into ata_pccard_products, or -1 for no match. Rows found by
	// strings accept any ids, and the row for 0x0032/0x2704 accepts any strings.
	struct c { uint32_t m, p; const char *s0, *s1, *s2; int row; };
	const c cases[] = {
		{0x1234, 0x1, "FREECOM", "PCCARD-IDE", nullptr, 0},
		{0x1234, 0x1, "EXP   ", "PnPIDE", "F1", 1},
		{0x1234, 0x1, "EXP   ", "PnPIDE", "F2", -1},	// the third string differs
		{0x1234, 0x1, "EXP   ", "PnPIDE", nullptr, -1},	// the card lacks it
		{0x1234, 0x1, "IO DATA", "CBIDE2      ", nullptr, 2},
		{0x1234, 0x1, "IO DATA", "CBIDE2", nullptr, -1},	// the spaces count
		{0x1234, 0x1, "PCMCIA", "IDE CARD", nullptr, 4},
		{0x0032, 0x2704, "anything", nullptr, nullptr, 5},
		{0x0032, 0x2705, "anything", nullptr, nullptr, -1},
		{0x9999, 0x9, "ACME", "NinjaATA-", nullptr, 6},
		{0x9999, 0x9, "ACME", "SomeModem", nullptr, -1},
	};
	for (const c &k : cases) {
		const pccard_product *e = find(k.m, k.p, k.s0, k.s1, k.s2);
		if (k.row < 0)
			EXPECT_EQ(e, nullptr) << (k.s0 ? k.s0 : "") << "/" << (k.s1 ? k.s1 : "");
		else
			EXPECT_EQ(e, &ata_pccard_products[k.row]) << k.s0 << "/" << (k.s1 ? k.s1 : "");
	}
	// This card matches by its ids alone, as the loop has shown with row 5, so a null result below
	// can only come from the refusal or from the row size.
	pccard_ident card{0x0032, 0x2704, {}};
	EXPECT_EQ(pccard_product_find(&card, ata_pccard_products, sizeof(ata_pccard_products[0]),
	    refuse_all, nullptr), nullptr) << "the driver's own test has the last word";
	EXPECT_EQ(pccard_product_find(&card, ata_pccard_products, 4, nullptr, nullptr), nullptr)
	    << "rows smaller than a product row are refused";
}

TEST(AtaPccard, FunctionsTaken)
{
	EXPECT_TRUE(ata_pccard_takes(PCCARD_FUNCTION_FIXED_DISK, nullptr));
	EXPECT_FALSE(ata_pccard_takes(PCCARD_FUNCTION_SERIAL, nullptr));
	// A function that is no fixed disk is taken only when a product row was found for it.
	EXPECT_TRUE(ata_pccard_takes(PCCARD_FUNCTION_SERIAL, &ata_pccard_products[0]));
}

TEST(AtaPccard, ControlRegisterOfSmallAndLargeWindows)
{
	// The resources stay empty because the mapping is judged only by which pointer and offset each
	// register receives.
	resource io{}, ctl{};
	ata_chan small{};
	ata_pccard_map(&small, &io, &ctl);
	EXPECT_EQ(small.r_io[ATA_CONTROL].res, &ctl);
	EXPECT_EQ(small.r_io[ATA_CONTROL].offset, 0);
	EXPECT_EQ(small.r_io[ATA_ALTSTAT].res, &ctl);
	EXPECT_EQ(small.r_io[ATA_STATUS].offset, 7);
	EXPECT_EQ(small.flags, ATA_NO_SLAVE | ATA_USE_16BIT);

	ata_chan large{};
	// Without a second window the control register moves to offset 14 of the first one.
	ata_pccard_map(&large, &io, nullptr);
	EXPECT_EQ(large.r_io[ATA_CONTROL].res, &io);
	EXPECT_EQ(large.r_io[ATA_CONTROL].offset, 14);
	EXPECT_EQ(large.r_io[ATA_IDX_ADDR].res, &io);
}
