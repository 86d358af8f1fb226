// The Silicon Image controllers. The SATA core's channels live in its
// memory window: a taskfile block, the bus-master registers and the SATA
// registers per channel, two channels to a 0x200 bank.

#include "dev/ata/ata_siliconimage.h"

#include "dev/ata/ata_cmd.h"
#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_sata.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// Drives the Silicon Image and CMD controllers, from the match in this table to the timing
// registers. The matched entry steers the rest: cfg1 separates CMD chips from those with a memory
// window, and max_dma separates the parallel window chip from the SATA ones, which get a phy reset
// and the shared SATA mode function. Channel registers are offsets into r_res2, so chipinit must
// map that window before a channel is allocated, polled or reset. Rows that share an id list the
// higher revision first.
const ata_chipent ata_sii_ids[] = {
	{0x31141095, 0x00, ATA_SII_MEMIO, ATA_SII_4CH, ATA_SA150, "SiI 3114"},
	{0x35121095, 0x02, ATA_SII_MEMIO, 0, ATA_SA150, "SiI 3512"},
	{0x31121095, 0x02, ATA_SII_MEMIO, 0, ATA_SA150, "SiI 3112"},
	{0x02401095, 0x02, ATA_SII_MEMIO, 0, ATA_SA150, "SiI 3112"},
	{0x35121095, 0x00, ATA_SII_MEMIO, ATA_SII_DMA_LIMIT, ATA_SA150, "SiI 3512"},
	{0x31121095, 0x00, ATA_SII_MEMIO, ATA_SII_DMA_LIMIT, ATA_SA150, "SiI 3112"},
	{0x02401095, 0x00, ATA_SII_MEMIO, ATA_SII_DMA_LIMIT, ATA_SA150, "SiI 3112"},
	{0x06801095, 0x00, ATA_SII_MEMIO, ATA_SII_ATA133, ATA_UDMA6, "SiI 0680"},
	{0x06491095, 0x00, ATA_SII_CMD, ATA_CMD_PRIINTR, ATA_UDMA5, "CMD 649"},
	{0x06481095, 0x00, ATA_SII_CMD, ATA_CMD_PRIINTR, ATA_UDMA4, "CMD 648"},
	{0x06461095, 0x07, ATA_SII_CMD, 0, ATA_UDMA2, "CMD 646U2"},
	{0x06461095, 0x00, ATA_SII_CMD, 0, ATA_WDMA2, "CMD 646"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

constexpr int SII_BAR5 = 0x24;
constexpr uint16_t sii_piotimings[5] = {0x328a, 0x2283, 0x1104, 0x10c3, 0x10c1};
constexpr uint16_t sii_dmatimings[3] = {0x2208, 0x10c2, 0x10c1};
constexpr uint8_t sii_udmatimings[7] = {0x0f, 0x0b, 0x07, 0x05, 0x03, 0x02, 0x01};

template <typename T, size_t N>
T at(const T (&table)[N], int i)
{
	// Out-of-range indexes are pulled to the nearest entry: in a table of five, -1 reads entry 0
	// and 9 reads entry 4.
	return table[size_t(imin(imax(i, 0), int(N) - 1))];
}

int bank(int unit) { return 0x200 * ((unit >> 1) & 1); }

} // namespace

int
ata_sii_ident(device_t dev)
{
	const ata_chipent *idx = ata_match_chip(dev, ata_sii_ids);
	if (idx == nullptr)
		return ENXIO;
	ata_set_chip(dev, idx, nullptr, ata_sii_chipinit);
	return 0;
}

int
ata_sii_taskfile_base(int unit)
{
	// Units 0 to 3 give 0x00, 0x40, 0x200 and 0x240.
	return 0x40 * (unit & 1) + bank(unit);
}

int
ata_sii_sata_base(int unit)
{
	// Units 0 to 3 give 0x00, 0x80, 0x200 and 0x280, a wider step than the taskfile blocks use.
	return 0x80 * (unit & 1) + bank(unit);
}

int
ata_sii_setup(ata_cfgspace &cfg, resource *win, const ata_chipent &chip, device_t dev)
{
	int channels = 2;
	if (chip.cfg2 & ATA_SII_ATA133) {
		uint32_t clock = cfg.read(0x8a, 1);
		// The clock field is written only when it differs and is then read back to see whether the
		// chip took it. A failure is reported, if there is a device to report on, but does not
		// stop the set-up.
		if ((clock & 0x30) != 0x10) {
			cfg.write(0x8a, (clock & 0xcf) | 0x10, 1);
			if ((cfg.read(0x8a, 1) & 0x30) != 0x10 && dev != nullptr)
				device_printf(dev, "%s could not set ATA133 clock\n", chip.text);
		}
	}
	if (chip.cfg2 & ATA_SII_4CH) {
		ata_res_outl(win, 0x200, 0x00000002);
		channels = 4;
	}
	// The mask clears bits 6 and 7 and keeps bits 4 and 5, the clock field chosen above.
	cfg.write(0x8a, cfg.read(0x8a, 1) & 0x3f, 1);
	cfg.write(0x48, cfg.read(0x48, 4) & ~0x03c00000u, 4);	// interrupts unmasked
	return channels;
}

int
ata_cmd_setup(ata_cfgspace &cfg, device_t dev)
{
	int channels = 2;
	if (!(cfg.read(0x51, 1) & 0x08)) {
		if (dev != nullptr)
			device_printf(dev, "HW has secondary channel disabled\n");
		channels = 1;
	}
	cfg.write(0x71, 0x01, 1);
	return channels;
}

int
ata_sii_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	if (ctlr->chip->cfg1 == ATA_SII_CMD) {
		// The minimum means the CMD set-up can lower the channel count but not raise it.
		ctlr->channels = imin(ctlr->channels, ata_cmd_setup(cfg, dev));
		ctlr->allocate = ata_cmd_allocate;
		ctlr->setmode = ata_cmd_setmode;
		return 0;
	}
	// Has to precede ata_sii_setup, which writes into this window on four-channel chips.
	if (ata_map_window2(dev, SYS_RES_MEMORY, SII_BAR5) != 0)
		return ENXIO;
	ctlr->channels = ata_sii_setup(cfg, ctlr->r_res2, *ctlr->chip, dev);
	ctlr->allocate = ata_sii_allocate;
	if (ctlr->chip->max_dma < ATA_SA150) {
		ctlr->setmode = ata_sii_setmode;
	} else {
		ctlr->reset = ata_sii_reset;
		ctlr->setmode = ata_sata_setmode;
	}
	return 0;
}

void
ata_sii_map(ata_chan *ch, resource *win, const ata_chipent &chip)
{
	int base = ata_sii_taskfile_base(ch->unit);
	// For unit 3 the bus-master block is at 0x208, the taskfile at 0x80 + 0x240 = 0x2c0 and the
	// control register at 0x2ca.
	int bm = 8 * (ch->unit & 1) + bank(ch->unit);
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		ata_set_reg(ch, i, win, 0x80 + base + i);
	ata_set_reg(ch, ATA_CONTROL, win, 0x8a + base);
	ata_set_reg(ch, ATA_IDX_ADDR, win, 0);
	ata_default_regs(ch);
	ata_set_reg(ch, ATA_BMCMD_PORT, win, bm + 0);
	ata_set_reg(ch, ATA_BMSTAT_PORT, win, bm + 2);
	ata_set_reg(ch, ATA_BMDTP_PORT, win, bm + 4);
	// This is the byte in which ata_sii_status looks for the channel's interrupt bit.
	ata_set_reg(ch, ATA_BMDEVSPEC_0, win, 0xa1 + base);
	if (chip.max_dma >= ATA_SA150) {
		int m = ata_sii_sata_base(ch->unit);
		ata_set_reg(ch, ATA_SCONTROL, win, 0x100 + m);
		ata_set_reg(ch, ATA_SSTATUS, win, 0x104 + m);
		ata_set_reg(ch, ATA_SERROR, win, 0x108 + m);
		ch->flags |= ATA_NO_SLAVE;
		ata_res_outl(win, 0x148 + m, 0x00010000);	// phy-ready change interrupt on
	}
	// Chips with the limit flag get segments of at most 7680 bytes and an 8192-byte boundary; a
	// channel without DMA state has nothing to limit.
	if ((chip.cfg2 & ATA_SII_DMA_LIMIT) && ch->dma != nullptr) {
		ch->dma->boundary = 8192;
		ch->dma->segsize = 7680;
	}
}

int
ata_sii_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	ata_sii_map(ch, ctlr->r_res2, *ctlr->chip);
	ata_pci_hw(dev);
	// Assigned after ata_pci_hw so that this handler is the one left in place.
	ch->hw.status = ata_sii_status;
	return 0;
}

int
ata_sii_status(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	// Link changes are looked at before the interrupt bit is tested, so a hot-plug event is queued
	// even when the function then returns 0.
	if (ctlr->chip->max_dma >= ATA_SA150)
		ata_sata_serror_event(dev);
	if (!(ata_idx_inb(ch, ATA_BMDEVSPEC_0) & 0x08))
		return 0;
	return ata_pci_status(dev);
}

void
ata_sii_reset(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	resource *win = ctlr->r_res2;
	int m = ata_sii_sata_base(ch->unit);
	// The reset makes the link drop and return; with the interrupt left on, that could be queued
	// as a hot-plug event.
	ata_res_outl(win, 0x148 + m, 0xfffeffff);	// phy interrupt off
	uint32_t bit = 0xc0u >> ch->unit;
	// The channel's bits are raised, held for 1 ms and dropped; reading first keeps the bits
	// outside the mask.
	ata_res_outl(win, 0x48, ata_res_inl(win, 0x48) | bit);
	DELAY(1000);
	ata_res_outl(win, 0x48, ata_res_inl(win, 0x48) & ~bit);
	ata_sata_phy_enable(ch);
	// Turned on again only after ata_sata_phy_enable, which has cleared SError if the link came
	// up.
	ata_res_outl(win, 0x148 + m, 0x00010000);
}

void
ata_sii_timing(ata_cfgspace &cfg, int devno, int mode)
{
	// The low bit of devno is the slave and the rest the channel: devno 3 is the slave of channel
	// 1, with its mode field in bits 4 and 5 of 0x84 and its UDMA timing at 0xbe.
	int unit = devno >> 1;
	int slave = devno & 1;
	int mreg = unit != 0 ? 0x84 : 0x80;
	int shift = slave ? 4 : 0;
	uint32_t field;
	if (mode >= ATA_UDMA0) {
		field = 3;
		int reg = 0xac + 16 * unit + 2 * slave;
		// Only the low six bits hold the timing, so the top two are kept.
		cfg.write(reg, (cfg.read(reg, 1) & ~0x3fu) | at(sii_udmatimings, mode & 0xf), 1);
	} else if (mode >= ATA_WDMA0) {
		field = 2;
		cfg.write(0xa8 + 16 * unit + 2 * slave, at(sii_dmatimings, mode & 0xf), 2);
	} else {
		field = 1;	// PIO0 is 0x08: the table counts from it
		cfg.write(0xa4 + 16 * unit + 2 * slave, at(sii_piotimings, mode - ATA_PIO0), 2);
	}
	// Each device has a two-bit field here, and the other device's field must survive the update.
	uint32_t mval = cfg.read(mreg, 1) & ~(0x03u << shift);
	cfg.write(mreg, mval | (field << shift), 1);
}

void
ata_sii_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_pci_cfgspace cfg(gparent);
	mode = ata_limit_mode(dev, mode, ctlr->chip->max_dma);
	if (ctlr->chip->cfg2 & ATA_SII_ATA133) {
		// Channel 0 tests bit 0 of 0x79 and channel 1 bit 1. A clear bit holds the device to
		// UDMA2, since faster modes need an 80-wire cable.
		if (mode > ATA_UDMA2 && !(cfg.read(0x79, 1) & uint32_t(ch->unit + 1))) {
			ata_print_cable(dev, "controller");
			mode = ATA_UDMA2;
		}
	} else {
		mode = ata_check_80pin(dev, mode);
	}
	// The device is asked first; if it refuses, the controller keeps its old timing and the
	// recorded mode still matches.
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_sii_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
