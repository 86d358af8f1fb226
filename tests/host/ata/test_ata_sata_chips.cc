// The JMicron, nVidia, SiS, VIA and AcerLabs serial-ATA functions against
// configuration-space and window models: their tables, set-up, the
// channels' register maps and the nVidia hot-plug byte.

#include <gtest/gtest.h>

#include "cfg_model.h"
#include "dev/ata/ata_ali.h"
#include "dev/ata/ata_jmicron.h"
#include "dev/ata/ata_nvidia.h"
#include "dev/ata/ata_sata.h"
#include "dev/ata/ata_sata_chips.h"
#include "dev/ata/ata_sis.h"
#include "dev/ata/ata_via.h"
#include "win_model.h"

using namespace kernel;
using kernel::test::cfg_model;
using kernel::test::win_model;
using rec = cfg_model::write_rec;

namespace {

// Looks the id up with revision 0. The id must be in the table: EXPECT_NE records a miss but does
// not stop the test, and the next step dereferences the result.
const ata_chipent &sata_row(uint32_t id, const ata_chipent *table)
{
	const ata_chipent *e = ata_match_chip_id(id, 0, table);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

} // namespace

TEST(AtaJmicron, TableAndChannels)
{
	struct c { uint32_t id; int ahci, pata; };
	// AHCI channels are numbered first and parallel ones follow: 0x2363 with 2 and 1 has units 0
	// and 1 on AHCI and unit 2 parallel. The loop below walks exactly ahci + pata units, so the
	// border is tested on both sides.
	const c cases[] = {{0x2360197b, 1, 0}, {0x2361197b, 1, 1}, {0x2363197b, 2, 1},
	    {0x2365197b, 1, 2}, {0x2366197b, 2, 2}};
	for (const c &k : cases) {
		const ata_chipent &e = sata_row(k.id, ata_jmicron_ids);
		EXPECT_EQ(e.cfg1, k.ahci);
		EXPECT_EQ(e.cfg2, k.pata);
		EXPECT_EQ(e.max_dma, ATA_SA300);
		for (int unit = 0; unit < k.ahci + k.pata; unit++)
			EXPECT_EQ(ata_jmicron_is_ahci(e, unit), unit < k.ahci) << e.text << " " << unit;
	}
}

TEST(AtaJmicron, SetupAndParallelModes)
{
	cfg_model cfg;
	ata_jmicron_setup(cfg);
	// Comparing the whole write list pins the order, the widths and the absence of further writes,
	// not just the final register contents.
	EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x40, 0x80c0a131, 4}, {0x80, 0x01200000, 4}}));
	EXPECT_EQ(ata_jmicron_pata_max(cfg), ATA_UDMA6);
	// Bit 3 of the byte at 0x40 lowers the limit to UDMA2. The word written by set-up ends in
	// 0x31, where that bit is clear, hence UDMA6 above.
	cfg.set(0x40, 0x08, 1);
	EXPECT_EQ(ata_jmicron_pata_max(cfg), ATA_UDMA2);
}

TEST(AtaNvidia, TableAndHotplugRegisters)
{
	EXPECT_EQ(sata_row(0x008e10de, ata_nvidia_ids).max_dma, ATA_SA150);
	EXPECT_EQ(sata_row(0x026710de, ata_nvidia_ids).max_dma, ATA_SA300);
	EXPECT_EQ(ata_nvidia_hotplug_offset(sata_row(0x005410de, ata_nvidia_ids)), 0x10);
	EXPECT_EQ(ata_nvidia_hotplug_offset(sata_row(0x037f10de, ata_nvidia_ids)), 0x440);
	EXPECT_EQ(ata_match_chip_id(0x006510de, 0, ata_nvidia_ids), nullptr)
	    << "the parallel functions are not claimed";

	for (uint32_t id : {0x003e10deu, 0x037e10deu}) {
		const ata_chipent &chip = sata_row(id, ata_nvidia_ids);
		// The register pair sits at 0x10 or 0x440 depending on the chip, so the checks follow the
		// chip's own offset; the 0x800 window has room for both.
		int hp = ata_nvidia_hotplug_offset(chip);
		win_model win(0x800);
		cfg_model cfg;
		// The preset bit must survive: set-up reads the byte and adds bit 2, turning 0x01 into
		// 0x05.
		cfg.set(0x50, 0x01, 1);
		ata_nvidia_setup(cfg, &win.res, chip);
		EXPECT_EQ(cfg.writes, (std::vector<rec>{{0x50, 0x05, 1}}));
		EXPECT_EQ(win.b(hp), 0xff);
		EXPECT_EQ(win.b(hp + 1), 0xdd);
	}
}

TEST(AtaNvidia, ChannelMap)
{
	win_model win(0x100);
	ata_chan ch{};
	// Unit 1 is mapped because unit 0 would lie at offset 0 and hide a missing per-channel step,
	// here 0x40.
	ch.unit = 1;
	ata_nvidia_map(&ch, &win.res);
	EXPECT_EQ(ch.r_io[ATA_SSTATUS].offset, 0x40);
	EXPECT_EQ(ch.r_io[ATA_SERROR].offset, 0x44);
	EXPECT_EQ(ch.r_io[ATA_SCONTROL].offset, 0x48);
	EXPECT_TRUE(ch.flags & ATA_NO_SLAVE);
}

TEST(AtaNvidia, HotplugByte)
{
	struct c { uint8_t byte; int unit; int action; bool ours; uint8_t clear; };
	// Each channel owns a nibble, unit 0 the low one. Inside it bit 0 is the channel's own
	// interrupt, bit 2 a connect and bit 3 a disconnect. For unit 1, 0x90 has nibble 9, so the
	// interrupt is ours and the device left; in 0x48 the 8 belongs to unit 0 and is ignored. The
	// clear mask covers the channel's whole nibble even when no bit is set.
	const c cases[] = {
		{0x00, 0, 0, false, 0x0f},
		{0x01, 0, 0, true, 0x0f},
		{0x04, 0, ATA_C_ATTACH, false, 0x0f},
		{0x0c, 0, ATA_C_DETACH, false, 0x0f},	// a disconnect wins
		{0x05, 1, 0, false, 0xf0},		// the other channel's bits
		{0x48, 1, ATA_C_ATTACH, false, 0xf0},
		{0x90, 1, ATA_C_DETACH, true, 0xf0},
	};
	for (const c &k : cases) {
		ata_nvidia_intr r = ata_nvidia_decode(k.byte, k.unit);
		EXPECT_EQ(r.action, k.action) << std::hex << int(k.byte) << " unit " << k.unit;
		EXPECT_EQ(r.ours, k.ours) << std::hex << int(k.byte) << " unit " << k.unit;
		EXPECT_EQ(r.clear, k.clear);
	}
}

TEST(AtaSataChips, SisSpacing)
{
	win_model win(0x100);
	struct c { uint32_t id; int unit; int base; };
	// The step between channels depends on the id: unit 1 lies at 0x20 on 0x0182 but at 0x40 on
	// 0x0181. Status, error and control follow one another 4 bytes apart from there.
	const c cases[] = {{0x01821039, 1, 0x20}, {0x01811039, 1, 0x40}, {0x01801039, 0, 0}};
	for (const c &k : cases) {
		ata_chan ch{};
		ch.unit = k.unit;
		ata_sis_sata_map(&ch, &win.res, k.id);
		EXPECT_EQ(ch.r_io[ATA_SSTATUS].offset, k.base) << std::hex << k.id;
		EXPECT_EQ(ch.r_io[ATA_SERROR].offset, k.base + 4);
		EXPECT_EQ(ch.r_io[ATA_SCONTROL].offset, k.base + 8);
		EXPECT_TRUE(ch.flags & ATA_NO_SLAVE);
	}
	EXPECT_EQ(sata_row(0x01821039, ata_sis_ids).cfg1, ATA_SIS_SATA);
}

TEST(AtaSataChips, ViaShiftsAndBaseRegisterChannels)
{
	win_model win(0x400);
	struct c { uint32_t id; int unit; int base; };
	// The row's cfg1 is the shift applied to the unit, so different chips can reach the same base:
	// 1 << 7 and 2 << 6 are both 0x80, while a shift of 0 leaves unit 1 at 1.
	const c cases[] = {{0x31491106, 1, 0x80}, {0x32491106, 2, 0x80}, {0x33491106, 1, 0x1}};
	for (const c &k : cases) {
		const ata_chipent &chip = sata_row(k.id, ata_via_ids);
		ata_chan ch{};
		ch.unit = k.unit;
		ata_via_sata_map(&ch, &win.res, chip.cfg1);
		EXPECT_EQ(ch.r_io[ATA_SSTATUS].offset, k.base) << chip.text;
		EXPECT_EQ(ch.r_io[ATA_SCONTROL].offset, k.base + 8) << chip.text;
	}
	EXPECT_TRUE(sata_row(0x32491106, ata_via_ids).cfg2 & ATA_VIA_BAR);

	// The command window belongs to one channel, so its offsets do not depend on the unit. The
	// bus-master window is shared in steps of 8 bytes: unit 2 starts at 16 and its table pointer
	// is at 16 + 4.
	win_model cmd(0x10), bm(0x20);
	ata_chan ch{};
	ch.unit = 2;
	ata_via_bar_map(&ch, &cmd.res, &bm.res);
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++) {
		EXPECT_EQ(ch.r_io[i].res, &cmd.res);
		EXPECT_EQ(ch.r_io[i].offset, i);
	}
	// Control and alternate status are one register, read one way and written the other, and here
	// they sit in the command window behind the taskfile.
	EXPECT_EQ(ch.r_io[ATA_CONTROL].offset, 10);
	EXPECT_EQ(ch.r_io[ATA_ALTSTAT].offset, 10);
	EXPECT_EQ(ch.r_io[ATA_BMCMD_PORT].res, &bm.res);
	EXPECT_EQ(ch.r_io[ATA_BMCMD_PORT].offset, 16) << "each channel its own engine";
	EXPECT_EQ(ch.r_io[ATA_BMDTP_PORT].offset, 20);
}

TEST(AtaSataChips, AliChannels)
{
	struct c { int unit; int cmd_bar, ctl_bar, off, ctl; };
	// Four channels share two pairs of base registers. The low bit of the unit picks the pair;
	// units 2 and 3 reuse the pairs of 0 and 1, with the taskfile 8 bytes and the control register
	// 4 bytes further on.
	const c cases[] = {
		{0, 0x10, 0x14, 0, 2}, {1, 0x18, 0x1c, 0, 2},
		{2, 0x10, 0x14, 8, 6}, {3, 0x18, 0x1c, 8, 6},
	};
	for (const c &k : cases) {
		EXPECT_EQ(ata_ali_sata_cmd_bar(k.unit), k.cmd_bar);
		EXPECT_EQ(ata_ali_sata_ctl_bar(k.unit), k.ctl_bar);
		win_model cmd(0x10), ctl(0x8), bm(0x20);
		ata_chan ch{};
		ch.unit = k.unit;
		ata_ali_sata_map(&ch, &cmd.res, &ctl.res, &bm.res);
		EXPECT_EQ(ch.r_io[ATA_DATA].offset, k.off);
		EXPECT_EQ(ch.r_io[ATA_COMMAND].offset, 7 + k.off);
		EXPECT_EQ(ch.r_io[ATA_CONTROL].res, &ctl.res);
		EXPECT_EQ(ch.r_io[ATA_CONTROL].offset, k.ctl);
		// The bus-master registers are not split by base register, so this offset grows with the
		// full unit number: unit 3 has its status at 8 * 3 + 2 = 26.
		EXPECT_EQ(ch.r_io[ATA_BMSTAT_PORT].offset, 8 * k.unit + 2);
		EXPECT_TRUE(ch.flags & ATA_NO_SLAVE);
	}
	EXPECT_EQ(sata_row(0x528710b9, ata_ali_ids).cfg1, 4);
}
