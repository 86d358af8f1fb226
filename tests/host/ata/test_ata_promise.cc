// The Promise chips against configuration-space and window models: their
// table, the MIO channel counts and maps, the plug and vector registers,
// the port reset, the ATA packet, the 48-bit DMA extension of the 66/100
// chips and the timing words of the older generations.

#include <gtest/gtest.h>

#include <vector>

#include "dev/ata/ata_promise.h"
#include "dev/ata/ata_sata.h"
#include "win_model.h"

using namespace kernel;
using kernel::test::win_model;

namespace {

// The id must be in the table, because the row is dereferenced even after the expectation has
// failed.
const ata_chipent &pr_row(uint32_t id)
{
	const ata_chipent *e = ata_match_chip_id(id, 0, ata_promise_ids);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

} // namespace

TEST(AtaPromise, TableAndGenerations)
{
	// Here cfg1 selects the generation and cfg2 the variant within it, which for the MIO chips
	// decides how many ports are serial.
	struct c { uint32_t id; int gen, cfg2, max; const char *text; };
	const c cases[] = {
		{0x4d33105a, ATA_PR_OLD, 0, ATA_UDMA2, "PDC20246"},
		{0x0d38105a, ATA_PR_NEW, 0, ATA_UDMA4, "PDC20263"},
		{0x4d30105a, ATA_PR_NEW, 0, ATA_UDMA5, "PDC20267"},
		{0x4d68105a, ATA_PR_TX2, ATA_PR_DUALCHIP, ATA_UDMA5, "PDC20268"},
		{0x5275105a, ATA_PR_TX2, ATA_PR_NOBRIDGE, ATA_UDMA6, "PDC20276"},
		{0x3319105a, ATA_PR_MIO, ATA_PR_SATA4, ATA_SA150, "PDC20319"},
		{0x3372105a, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20379"},
		{0x3d73105a, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA300, "PDC40775"},
		{0x6620105a, ATA_PR_MIO, ATA_PR_PATA, ATA_UDMA6, "PDC20620"},
		{0x6622105a, ATA_PR_MIO, ATA_PR_SX4, ATA_SA150, "PDC20622"},
		{0x3577105a, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA300, "PDC40779"},
	};
	for (const c &k : cases) {
		const ata_chipent &e = pr_row(k.id);
		EXPECT_EQ(e.cfg1, k.gen) << k.text;
		EXPECT_EQ(e.cfg2, k.cfg2) << k.text;
		EXPECT_EQ(e.max_dma, k.max) << k.text;
		EXPECT_STREQ(e.text, k.text);
	}
	EXPECT_STREQ(ata_promise_dual_suffix(1), " (channel 0+1)");
	EXPECT_STREQ(ata_promise_dual_suffix(2), " (channel 2+3)");
	// Only the first two chips of a dual board have a suffix; other numbers must give null.
	EXPECT_EQ(ata_promise_dual_suffix(3), nullptr);
}

TEST(AtaPromise, MioChannelsAndPorts)
{
	struct c { uint32_t id; uint32_t reg48; int channels; int sata_ports; int sata2_ports;
		int vreg, preg; };
	// Register 0x48 matters only for the parallel variant, which starts from two channels: value
	// 0x1 gives three and 0x3 gives four. The vector and plug registers move with the serial
	// generation, so 0x60 is the plug register on SATA2 chips but the vector register on the
	// others.
	const c cases[] = {
		{0x3319105a, 0, 4, 4, 0, 0x60, 0x6c},
		{0x3372105a, 0, 3, 2, 0, 0x60, 0x6c},
		{0x3d73105a, 0, 3, 2, 2, 0x54, 0x60},
		{0x3577105a, 0, 4, 4, 4, 0x54, 0x60},
		{0x6620105a, 0x0, 2, 0, 0, 0x60, 0x6c},
		{0x6620105a, 0x1, 3, 0, 0, 0x60, 0x6c},
		{0x6620105a, 0x3, 4, 0, 0, 0x60, 0x6c},
		{0x6620105a, 0xc, 2, 0, 0, 0x60, 0x6c},	// only bits 0 and 1 count
	};
	for (const c &k : cases) {
		const ata_chipent &chip = pr_row(k.id);
		EXPECT_EQ(ata_promise_mio_channels(chip, k.reg48), k.channels) << chip.text;
		int sata = 0, sata2 = 0;
		for (int unit = 0; unit < k.channels; unit++) {
			// Each true result adds one, so the sums count the serial ports of the chip and, among
			// them, the second-generation ones.
			sata += ata_promise_mio_sata(chip, unit);
			sata2 += ata_promise_mio_sata2(chip, unit);
		}
		EXPECT_EQ(sata, k.sata_ports) << chip.text;
		EXPECT_EQ(sata2, k.sata2_ports) << chip.text;
		EXPECT_FALSE(ata_promise_mio_sata(chip, k.channels - 1) && k.sata_ports < k.channels)
		    << chip.text << ": the last channel is the parallel one";
		EXPECT_EQ(ata_promise_mio_vector_reg(chip), k.vreg) << chip.text;
		EXPECT_EQ(ata_promise_mio_plug_reg(chip), k.preg) << chip.text;
	}
}

TEST(AtaPromise, MioChannelMap)
{
	win_model win(0x1000);
	ata_chan sata{};
	sata.unit = 1;
	// This chip has two serial channels and a parallel third. Task files lie 0x80 apart from 0x200
	// with control at + 0x38, so unit 1 has 0x280 and 0x2b8, and serial registers lie 0x100 apart
	// from 0x400.
	ata_promise_mio_map(&sata, &win.res, pr_row(0x3372105a));
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		EXPECT_EQ(sata.r_io[i].offset, 0x280 + 4 * i);
	EXPECT_EQ(sata.r_io[ATA_CONTROL].offset, 0x2b8);
	EXPECT_EQ(sata.r_io[ATA_SSTATUS].offset, 0x500);
	EXPECT_EQ(sata.r_io[ATA_SCONTROL].offset, 0x508);
	EXPECT_EQ(sata.flags & (ATA_NO_SLAVE | ATA_USE_16BIT), ATA_NO_SLAVE | ATA_USE_16BIT);

	ata_chan pata{};
	pata.unit = 2;
	ata_promise_mio_map(&pata, &win.res, pr_row(0x3372105a));
	EXPECT_EQ(pata.r_io[ATA_DATA].offset, 0x300);
	// The channel started out zeroed, so a null resource means no serial registers were mapped for
	// the parallel unit.
	EXPECT_EQ(pata.r_io[ATA_SSTATUS].res, nullptr);
	EXPECT_EQ(pata.flags, ATA_USE_16BIT) << "a parallel channel keeps its slave";
}

TEST(AtaPromise, PlugAndVector)
{
	// A port's interrupt is vector bit unit + 1. In the plug register, bit unit reports a detach
	// and bit unit + 4 an attach, and only the port's own pair may be acknowledged: for unit 2,
	// 0xff yields 0x44. When both are set, detach wins.
	struct c { uint32_t vector, plug; int unit; int action; bool ours; uint32_t clear; };
	const c cases[] = {
		{0x0, 0x00, 0, 0, false, 0x00},
		{0x2, 0x00, 0, 0, true, 0x00},
		{0x4, 0x02, 1, ATA_C_DETACH, true, 0x02},
		{0x0, 0x20, 1, ATA_C_ATTACH, false, 0x20},
		{0x0, 0x11, 1, 0, false, 0x00},	// another port's changes are left
		{0x8, 0xff, 2, ATA_C_DETACH, true, 0x44},
	};
	for (const c &k : cases) {
		ata_promise_intr r = ata_promise_mio_decode(k.vector, k.plug, k.unit);
		EXPECT_EQ(r.action, k.action) << std::hex << k.plug << " unit " << k.unit;
		EXPECT_EQ(r.ours, k.ours) << std::hex << k.vector << " unit " << k.unit;
		EXPECT_EQ(r.plug_clear, k.clear) << std::hex << k.plug << " unit " << k.unit;
	}
}

TEST(AtaPromise, PortReset)
{
	win_model win(0x1000);
	const ata_chipent &sata2 = pr_row(0x3d73105a);
	// Starting from all ones shows which bits the reset leaves alone. The low bits end up holding
	// unit + 1: 2 here, and 4 for unit 3 further down.
	win.set_l(0x260 + 0x80, 0xffffffff);
	ata_promise_mio_reset_begin(&win.res, sata2, 1);
	EXPECT_EQ(win.l(0x4e8 + 0x100), 15u);
	// The port's two plug bits, 0x22 for unit 1, are shifted up by 16 to mask them. The end of the
	// reset writes the same pair unshifted, so a plug change caused by the reset itself is not
	// left pending.
	EXPECT_EQ(win.l(0x60), 0x220000u) << "plug interrupts masked";
	EXPECT_EQ(win.l(0x2e0), 0xffffc062u);
	ata_promise_mio_reset_end(&win.res, sata2, 1);
	EXPECT_EQ(win.l(0x60), 0x22u);
	EXPECT_EQ(win.l(0x4e8 + 0x100), 0u);

	win_model first(0x1000);
	const ata_chipent &sata1 = pr_row(0x3319105a);
	ata_promise_mio_reset_begin(&first.res, sata1, 3);
	EXPECT_EQ(first.l(0x4e8 + 0x300), 0u) << "first-generation ports have no plug mask";
	EXPECT_EQ(first.l(0x260 + 0x180), 4u);
	ata_promise_mio_reset_end(&first.res, sata1, 3);
	// First-generation chips keep the plug bits at 0x6c, where unit 3 owns bits 3 and 7.
	EXPECT_EQ(first.l(0x6c), 0x88u);

	win_model pata(0x1000);
	ata_promise_mio_reset_end(&pata.res, pr_row(0x3372105a), 2);
	// Both possible plug registers are checked, so a write meant for the other generation would be
	// noticed too.
	EXPECT_EQ(pata.l(0x6c), 0u) << "the parallel channel has no plug bits";
	EXPECT_EQ(pata.l(0x60), 0u);
}

TEST(AtaPromise, AtaPacket)
{
	uint8_t pkt[64] = {};
	ata_request req{};
	req.u.ata.command = ATA_READ_DMA48;
	req.u.ata.feature = 0x0102;
	req.u.ata.count = 0x0304;
	req.u.ata.lba = 0x0000aabbccddeeffull;
	// The result is the offset just past the packet: 12 reserved bytes plus 23 written ones.
	EXPECT_EQ(ata_promise_apkt(pkt, &req, ATA_DEV_SLAVE, ATA_D_48BIT_ACTIVE), 35);
	// The upper three bits of each tag byte say how many data bytes follow it, so 0x41 carries two
	// and 0x26 one. The 48-bit form sends the high byte first: tag 0x43 takes LBA bytes 0xcc and
	// 0xff.
	const uint8_t want48[23] = {0x36, 0xf0, 0x2e, 0x08, 0x41, 0x01, 0x02, 0x42, 0x03, 0x04,
	    0x43, 0xcc, 0xff, 0x44, 0xbb, 0xee, 0x45, 0xaa, 0xdd, 0x26, 0x50, 0x2f, ATA_READ_DMA48};
	EXPECT_EQ(std::vector<uint8_t>(pkt + 12, pkt + 35), std::vector<uint8_t>(want48, want48 + 23));
	EXPECT_EQ(pkt[0], 0) << "the first twelve bytes are the caller's";

	req.u.ata.command = ATA_WRITE_DMA;
	req.u.ata.lba = 0x0abcdef1;
	req.u.ata.count = 0x10;
	req.u.ata.feature = 0;
	// The buffer still holds the longer packet, so the returned length is what tells the caller
	// where this one ends. Single-byte tags replace the double ones, and LBA bits 27 to 24 join
	// the device byte: 0xe0 | 0x0a = 0xea.
	EXPECT_EQ(ata_promise_apkt(pkt, &req, 0, 0), 30);
	const uint8_t want28[18] = {0x36, 0xe0, 0x2e, 0x08, 0x21, 0x00, 0x22, 0x10, 0x23, 0xf1,
	    0x24, 0xde, 0x25, 0xbc, 0x26, 0xea, 0x2f, ATA_WRITE_DMA};
	EXPECT_EQ(std::vector<uint8_t>(pkt + 12, pkt + 30), std::vector<uint8_t>(want28, want28 + 18));

	EXPECT_EQ(ata_promise_apkt(pkt, &req, ATA_DEV_SLAVE, ATA_D_USE_CHS), 30);
	EXPECT_EQ(pkt[12 + 15], 0xa0 | 0x10 | 0x0a) << "a CHS device has no LBA bit";
}

TEST(AtaPromise, Dma48Extension)
{
	win_model bm(0x40);
	// Both channels' enable bits are set beforehand: 0x02 belongs to channel 0 and 0x08 to channel
	// 1. Switching one on must not lose the other, and switching channel 0 off must leave 0x08.
	bm.set_b(0x11, 0x0a);
	ata_promise_dma48_on(&bm.res, 0, 0x10000, true);
	EXPECT_EQ(bm.b(0x11), 0x0a);
	// The byte count is halved into words, 0x10000 to 0x8000, and the top byte holds the
	// direction, 0x05 for true and 0x06 for false. Each channel has its own register, 0x20 + 4 *
	// channel.
	EXPECT_EQ(bm.l(0x20), 0x05008000u);
	ata_promise_dma48_on(&bm.res, 1, 0x200, false);
	EXPECT_EQ(bm.l(0x24), 0x06000100u);
	ata_promise_dma48_off(&bm.res, 0);
	EXPECT_EQ(bm.b(0x11), 0x08);
	EXPECT_EQ(bm.l(0x20), 0u);
	EXPECT_EQ(bm.l(0x24), 0x06000100u) << "the other channel is left";
}

TEST(AtaPromise, TimingWords)
{
	struct c { int gen, mode; uint32_t word; };
	// The generations need separate tables: 0x004127f3 means UDMA2 in generation 0 but UDMA5 in
	// generation 1. A mode the generation cannot run, such as UDMA4 in generation 0, gives 0
	// instead of a word from the other table.
	const c cases[] = {
		{0, ATA_PIO0, 0x004ff329}, {1, ATA_PIO0, 0x004fff2f},
		{0, ATA_PIO4, 0x004fe421}, {1, ATA_PIO3, 0x004fec24},
		{0, ATA_WDMA2, 0x004367f3}, {1, ATA_WDMA0, 0x004acef6},
		{0, ATA_UDMA2, 0x004127f3}, {1, ATA_UDMA1, 0x00448ef6},
		{1, ATA_UDMA5, 0x004127f3}, {0, ATA_UDMA4, 0},
	};
	for (const c &k : cases)
		EXPECT_EQ(ata_promise_timing(k.gen, k.mode), k.word)
		    << "generation " << k.gen << " mode " << std::hex << k.mode;
}
