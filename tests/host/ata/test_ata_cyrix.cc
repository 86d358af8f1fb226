// The Cyrix 5530 timing words against a model of its bus-master window,
// and the Cypress 82C693 WDMA2 timing.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_cypress.h"
#include "dev/ata/ata_cyrix.h"

using namespace kernel;
using kernel::test::cfg_model;
using recs = std::vector<cfg_model::write_rec>;

TEST(AtaCyrix, TimingWordsPerMode)
{
	struct c { int devno, mode; recs want; };
	const c cases[] = {
		{1, ATA_UDMA2, {{0x2c, 0x00911030, 4}}},
		{2, ATA_WDMA0, {{0x34, 0x00077771, 4}}},
		// the PIO table counts from PIO0, whose mode number is 8
		{0, ATA_PIO0, {{0x20, 0x00009172, 4}}},
		{3, ATA_PIO4, {{0x38, 0x00040010, 4}}},
	};
	for (const c &k : cases) {
		cfg_model window;
		ata_cyrix_timing(window, k.devno, k.mode);
		EXPECT_EQ(window.writes, k.want) << "devno " << k.devno << " mode " << std::hex << k.mode;
	}
	EXPECT_EQ(ata_match_chip_id(0x01021078, 0, ata_cyrix_ids)->max_dma, ATA_UDMA2);
}

TEST(AtaCypress, Wdma2TimingPerChannel)
{
	for (int channel : {0, 1}) {
		cfg_model cfg;
		ata_cypress_timing(cfg, channel);
		EXPECT_EQ(cfg.writes, (recs{{channel ? 0x4e : 0x4c, 0x2020, 2}}));
	}
	EXPECT_EQ(ata_match_chip_id(0xc6931080, 0, ata_cypress_ids)->max_dma, ATA_WDMA2);
}
