// The Silicon Image chips against configuration-space and window models:
// their table, the window set-up, each channel's map into the window, the
// link events of the status routine and the SiI 0680 timings.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_cmd.h"
#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_intel.h"
#include "dev/ata/ata_sata.h"
#include "dev/ata/ata_siliconimage.h"
#include "win_model.h"

using namespace kernel;
using kernel::test::cfg_model;
using kernel::test::win_model;
using rec = cfg_model::write_rec;

namespace {

// The revision matters here, because one id can have several rows that differ in limits or flags.
// The pair must match a row, as the result is dereferenced even after a failed expectation.
const ata_chipent &sii_row(uint32_t id, uint8_t rev)
{
	const ata_chipent *e = ata_match_chip_id(id, rev, ata_sii_ids);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

// A configuration space whose clock bits do not take the value written.
class stuck_clock final : public ata_cfgspace {
public:
	// Keeps the registers and the write log. Reads pass straight through, so the code under test
	// sees the altered value when it reads back.
	cfg_model inner;
	uint32_t read(int reg, int width) override { return inner.read(reg, width); }
	void write(int reg, uint32_t value, int width) override
	{
		// Bits 4 and 5 of 0x8a are forced to 10 whatever is written, so 0x11 is stored as 0x21.
		// Other registers and the other bits of this one behave normally.
		if (reg == 0x8a)
			value = (value & ~0x30u) | 0x20;
		inner.write(reg, value, width);
	}
};

} // namespace

TEST(AtaSii, TablesPickTheRevision)
{
	struct c { uint32_t id; uint8_t rev; const char *text; int cfg1, cfg2, max; };
	// Neighbouring revisions are paired to pin each border: the 3512 loses the DMA limit between
	// revisions 1 and 2, and the 646 gains UDMA2 between 6 and 7.
	const c cases[] = {
		{0x31141095, 0, "SiI 3114", ATA_SII_MEMIO, ATA_SII_4CH, ATA_SA150},
		{0x35121095, 2, "SiI 3512", ATA_SII_MEMIO, 0, ATA_SA150},
		{0x35121095, 1, "SiI 3512", ATA_SII_MEMIO, ATA_SII_DMA_LIMIT, ATA_SA150},
		{0x31121095, 0, "SiI 3112", ATA_SII_MEMIO, ATA_SII_DMA_LIMIT, ATA_SA150},
		{0x02401095, 3, "SiI 3112", ATA_SII_MEMIO, 0, ATA_SA150},
		{0x06801095, 0, "SiI 0680", ATA_SII_MEMIO, ATA_SII_ATA133, ATA_UDMA6},
		{0x06491095, 0, "CMD 649", ATA_SII_CMD, ATA_CMD_PRIINTR, ATA_UDMA5},
		{0x06481095, 0, "CMD 648", ATA_SII_CMD, ATA_CMD_PRIINTR, ATA_UDMA4},
		{0x06461095, 7, "CMD 646U2", ATA_SII_CMD, 0, ATA_UDMA2},
		{0x06461095, 6, "CMD 646", ATA_SII_CMD, 0, ATA_WDMA2},
	};
	for (const c &k : cases) {
		const ata_chipent &e = sii_row(k.id, k.rev);
		EXPECT_STREQ(e.text, k.text);
		EXPECT_EQ(e.cfg1, k.cfg1) << k.text;
		EXPECT_EQ(e.cfg2, k.cfg2) << k.text;
		EXPECT_EQ(e.max_dma, k.max) << k.text;
	}
	EXPECT_EQ(ata_match_chip_id(0x31131095, 0, ata_sii_ids), nullptr);
}

TEST(AtaSii, SetupOfTheSataCore)
{
	win_model win(0x400);
	cfg_model cfg;
	// All-ones presets make the cleared bits visible: 0x8a loses bits 6 and 7, and 0x48 loses bits
	// 22 to 25. Everything else has to be written back as it was read.
	cfg.set(0x8a, 0xff, 1);
	cfg.set(0x48, 0xffffffff, 4);
	EXPECT_EQ(ata_sii_setup(cfg, &win.res, sii_row(0x31141095, 0), nullptr), 4);
	EXPECT_EQ(win.l(0x200), 2u) << "four-port chips enable the second bank";
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x8a, 0x3f, 1}, {0x48, 0xfc3fffff, 4}}));

	win_model two(0x400);
	cfg_model plain;
	EXPECT_EQ(ata_sii_setup(plain, &two.res, sii_row(0x31121095, 2), nullptr), 2);
	EXPECT_EQ(two.l(0x200), 0u);
}

TEST(AtaSii, Ata133Clock)
{
	win_model win(0x400);
	cfg_model cfg;
	// The clock field is bits 4 and 5, and 0xe1 holds 10 there. The first write changes it to 01
	// (0xd1), the second clears bits 6 and 7 (0x11). The second must build on the first: masking
	// the original 0xe1 would give 0x21 and bring the old clock back.
	cfg.set(0x8a, 0xe1, 1);
	EXPECT_EQ(ata_sii_setup(cfg, &win.res, sii_row(0x06801095, 0), nullptr), 2);
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x8a, 0xd1, 1}, {0x8a, 0x11, 1}, {0x48, 0, 4}}));

	cfg_model set;
	set.set(0x8a, 0x10, 1);
	(void)ata_sii_setup(set, &win.res, sii_row(0x06801095, 0), nullptr);
	EXPECT_EQ(set.writes.front(), (rec{0x8a, 0x10, 1})) << "an already set clock is left";

	// Set-up must return even though the clock never reads back as asked; a loop waiting for it
	// would hang here.
	stuck_clock stuck;
	(void)ata_sii_setup(stuck, &win.res, sii_row(0x06801095, 0), nullptr);
	EXPECT_EQ(stuck.inner.read(0x8a, 1) & 0x30, 0x20u) << "the chip is left as it answers";
}

TEST(AtaSii, ChannelMapPerUnit)
{
	struct c { int unit; int tf; int bm; int sata; };
	// The low bit of the unit selects the port within a bank and the next bit adds 0x200 for the
	// second bank. The port step differs per block: 0x40 for the taskfile, 8 for the bus master
	// and 0x80 for the SATA registers, so unit 3 has 0x240, 0x208 and 0x280.
	const c cases[] = {
		{0, 0x000, 0x000, 0x000},
		{1, 0x040, 0x008, 0x080},
		{2, 0x200, 0x200, 0x200},
		{3, 0x240, 0x208, 0x280},
	};
	const ata_chipent &chip = sii_row(0x31141095, 0);
	for (const c &k : cases) {
		// A new window for each unit, so the interrupt bit found at the end can have been set by
		// this unit's map alone.
		win_model win(0x400);
		ata_chan ch{};
		ch.unit = k.unit;
		ata_sii_map(&ch, &win.res, chip);
		EXPECT_EQ(ata_sii_taskfile_base(k.unit), k.tf);
		for (int i = ATA_DATA; i <= ATA_COMMAND; i++) {
			EXPECT_EQ(ch.r_io[i].res, &win.res);
			EXPECT_EQ(ch.r_io[i].offset, 0x80 + k.tf + i) << "unit " << k.unit;
		}
		EXPECT_EQ(ch.r_io[ATA_CONTROL].offset, 0x8a + k.tf);
		EXPECT_EQ(ch.r_io[ATA_ALTSTAT].offset, 0x8a + k.tf);
		// Status and command are the same register at 0x87 but have separate r_io entries, and
		// both must be filled.
		EXPECT_EQ(ch.r_io[ATA_STATUS].offset, 0x87 + k.tf);
		EXPECT_EQ(ch.r_io[ATA_BMCMD_PORT].offset, k.bm);
		EXPECT_EQ(ch.r_io[ATA_BMSTAT_PORT].offset, k.bm + 2);
		EXPECT_EQ(ch.r_io[ATA_BMDTP_PORT].offset, k.bm + 4);
		EXPECT_EQ(ch.r_io[ATA_BMDEVSPEC_0].offset, 0xa1 + k.tf);
		EXPECT_EQ(ch.r_io[ATA_SCONTROL].offset, 0x100 + k.sata);
		EXPECT_EQ(ch.r_io[ATA_SSTATUS].offset, 0x104 + k.sata);
		EXPECT_EQ(ch.r_io[ATA_SERROR].offset, 0x108 + k.sata);
		EXPECT_TRUE(ch.flags & ATA_NO_SLAVE);
		// Mapping also writes to the chip. Bit 16 enabled here is the same position that the link
		// event test uses for the phy change in the error register; without it a plug or unplug
		// would raise no interrupt.
		EXPECT_EQ(win.l(0x148 + k.sata), 0x10000u) << "phy-ready change interrupt on";
	}
}

TEST(AtaSii, ParallelChipHasNoSataRegisters)
{
	win_model win(0x400);
	ata_chan ch{};
	// Unit 1 is chosen so that the last check looks at the enable register a SATA chip would have
	// written for it. A null res marks registers the channel does not have, and a parallel channel
	// may still have a slave.
	ch.unit = 1;
	ata_sii_map(&ch, &win.res, sii_row(0x06801095, 0));
	EXPECT_EQ(ch.r_io[ATA_SSTATUS].res, nullptr);
	EXPECT_FALSE(ch.flags & ATA_NO_SLAVE);
	EXPECT_EQ(win.l(0x148 + 0x80), 0u);
}

TEST(AtaSii, DmaLimitOfTheEarlyRevisions)
{
	win_model win(0x400);
	ata_dmaeng dma{};
	dma.boundary = 65536;
	dma.segsize = 65536;
	ata_chan ch{};
	// The engine has to be attached before the map, since the map lowers the limits in place: the
	// boundary from 65536 to 8192, and the segment size to 7680, which is 8192 less one 512-byte
	// sector.
	ch.dma = &dma;
	ata_sii_map(&ch, &win.res, sii_row(0x31121095, 0));
	EXPECT_EQ(dma.boundary, 8192u);
	EXPECT_EQ(dma.segsize, 7680u);

	ata_dmaeng later{};
	later.boundary = 65536;
	ata_chan ch2{};
	ch2.dma = &later;
	// Same id with a later revision: the row found carries no limit, and the boundary set by the
	// caller stays.
	ata_sii_map(&ch2, &win.res, sii_row(0x31121095, 2));
	EXPECT_EQ(later.boundary, 65536u);
}

TEST(AtaSii, LinkEvents)
{
	struct c { uint32_t sstatus, serror; int action; };
	// Bit 16 of the error register must be set for anything to happen; the link state then decides
	// the direction. 0x113 is an established link and means attach, while 0x101 sees a device
	// without a working phy and counts as gone, just like 0x000.
	const c cases[] = {
		{0x113, 0x00000000, 0},
		{0x113, 0x00000002, 0},	// an error without a phy change
		{0x113, 0x00010000, ATA_C_ATTACH},
		{0x000, 0x00010000, ATA_C_DETACH},
		{0x101, 0x00050000, ATA_C_DETACH},
	};
	for (const c &k : cases)
		EXPECT_EQ(ata_sata_link_event(k.sstatus, k.serror), k.action)
		    << std::hex << k.sstatus << " " << k.serror;
}

TEST(AtaSii, CmdSetup)
{
	cfg_model both;
	// Bit 3 of 0x51 is the secondary channel's enable. 0x0c has it and yields two channels; 0x04
	// further down does not and yields one.
	both.set(0x51, 0x0c, 1);
	EXPECT_EQ(ata_cmd_setup(both, nullptr), 2);
	EXPECT_EQ(both.writes, (std::vector<rec>{{0x71, 0x01, 1}}));
	cfg_model one;
	one.set(0x51, 0x04, 1);
	EXPECT_EQ(ata_cmd_setup(one, nullptr), 1) << "the secondary channel is disabled";
}

TEST(AtaSii, Timings0680)
{
	// treg, tval and twidth describe the timing register; mreg and mval the mode byte, whose
	// previous content is mode_before.
	struct c { int devno, mode; uint8_t mode_before; int treg; uint32_t tval; int twidth;
		int mreg; uint32_t mval; };
	// PIO, WDMA and UDMA timings start at 0xa4, 0xa8 and 0xac; a slave adds 2 and the secondary
	// channel 0x10, so UDMA on devno 3 goes to 0xbe. The mode byte is 0x80 or 0x84 per channel,
	// with the master in the low nibble and the slave in the high one: 1 is PIO, 2 WDMA, 3 UDMA.
	// PIO4 on devno 0 turns 0x30 into 0x31, leaving the slave's UDMA setting alone.
	const c cases[] = {
		{0, ATA_PIO0, 0x00, 0xa4, 0x328a, 2, 0x80, 0x01},
		{0, ATA_PIO4, 0x30, 0xa4, 0x10c1, 2, 0x80, 0x31},
		{1, ATA_PIO3, 0x03, 0xa6, 0x10c3, 2, 0x80, 0x13},
		{2, ATA_WDMA0, 0x00, 0xb8, 0x2208, 2, 0x84, 0x02},
		{3, ATA_WDMA2, 0x01, 0xba, 0x10c1, 2, 0x84, 0x21},
		{0, ATA_UDMA0, 0x11, 0xac, 0x0f, 1, 0x80, 0x13},
		{3, ATA_UDMA6, 0x00, 0xbe, 0x01, 1, 0x84, 0x30},
		{1, ATA_UDMA5, 0x00, 0xae, 0x02, 1, 0x80, 0x30},
	};
	for (const c &k : cases) {
		cfg_model cfg;
		cfg.set(k.mreg, k.mode_before, 1);
		if (k.twidth == 1)
			cfg.set(k.treg, 0xc0, 1);	// the upper bits stay
		ata_sii_timing(cfg, k.devno, k.mode);
		// UDMA timings are merged into a byte whose top bits must survive, so 0xc0 is expected
		// back; PIO and WDMA timings replace the full 16-bit word.
		uint32_t tval = k.twidth == 1 ? (0xc0 | k.tval) : k.tval;
		EXPECT_EQ(cfg.writes, (std::vector<rec>{{k.treg, tval, k.twidth},
		    {k.mreg, k.mval, 1}})) << "devno " << k.devno << " mode " << std::hex << k.mode;
	}
}

// The 31244's register block shares the SATA link rule above; its map and
// 48-bit taskfile are checked here against the same window model.
TEST(Ata31244, ChannelMapAndInterruptEnable)
{
	// One window is shared by all four units on purpose: each map adds its own byte to the enable
	// register at offset 4, and the final 0x01010101 appears only if no map overwrites what
	// earlier ones set.
	win_model win(0x1000);
	for (int unit = 0; unit < 4; unit++) {
		ata_chan ch{};
		ch.unit = unit;
		ata_intel_31244_map(&ch, &win.res);
		int b = 0x200 + 0x200 * unit;
		EXPECT_EQ(ch.r_io[ATA_DATA].offset, b);
		// Registers that share an address on a classic ATA channel are apart here: error and
		// feature, status and command, alternate status and control each have their own offset.
		EXPECT_EQ(ch.r_io[ATA_ERROR].offset, b + 4);
		EXPECT_EQ(ch.r_io[ATA_FEATURE].offset, b + 6);
		EXPECT_EQ(ch.r_io[ATA_DRIVE].offset, b + 24);
		EXPECT_EQ(ch.r_io[ATA_STATUS].offset, b + 28);
		EXPECT_EQ(ch.r_io[ATA_COMMAND].offset, b + 29);
		EXPECT_EQ(ch.r_io[ATA_ALTSTAT].offset, b + 40);
		EXPECT_EQ(ch.r_io[ATA_CONTROL].offset, b + 41);
		EXPECT_EQ(ch.r_io[ATA_SERROR].offset, b + 0x104);
		EXPECT_EQ(ch.r_io[ATA_BMDTP_PORT].offset, b + 0x74);
		EXPECT_TRUE(ch.flags & ATA_NO_SLAVE);
	}
	EXPECT_EQ(win.l(4), 0x01010101u) << "each channel's interrupt enabled, none lost";
}

TEST(Ata31244, Taskfile48)
{
	win_model win(0x1000);
	ata_chan ch{};
	ch.unit = 1;
	ata_intel_31244_map(&ch, &win.res);
	ata_request req{};
	req.u.ata.command = ATA_WRITE_DMA48;
	req.u.ata.feature = 0x0102;
	req.u.ata.count = 0x0304;
	// Six distinct bytes, so a swapped one shows. Each LBA register takes 16 bits, with the byte
	// from 24 bits higher in its upper half: ff pairs with cc, ee with bb and dd with aa.
	req.u.ata.lba = 0x0000aabbccddeeffull;
	ata_intel_31244_taskfile48(&ch, &req, 0);
	int b = 0x400;
	EXPECT_EQ(win.b(b + 24), 0xe0);
	EXPECT_EQ(win.b(b + 41), ATA_A_4BIT);
	// The model is read 32 bits at a time, and the mask keeps the neighbouring register out of the
	// comparison.
	EXPECT_EQ(win.l(b + 6) & 0xffff, 0x0102u);
	EXPECT_EQ(win.l(b + 8) & 0xffff, 0x0304u);
	EXPECT_EQ(win.l(b + 12) & 0xffff, 0xccffu);
	EXPECT_EQ(win.l(b + 16) & 0xffff, 0xbbeeu);
	EXPECT_EQ(win.l(b + 20) & 0xffff, 0xaaddu);
	EXPECT_EQ(win.b(b + 29), ATA_WRITE_DMA48);
}
