// The AcerLabs M5229: the old and new generations' set-up, the 48-bit DMA
// fault of the early new ones, and the timings of register 0x54 and the
// channel registers at 0x58.

#include "dev/ata/ata_ali.h"

#include "dev/ata/ata_sata_chips.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Recognises AcerLabs ATA controllers by this table and installs the hooks that drive them.
// Identification picks one of two set-up routines by the generation bits in cfg2; the parallel
// set-up programs the chip and fills in the controller's hooks. Those hooks later run per channel
// or per device and walk up the device tree to reach the controller's configuration space. The
// functions that take an ata_cfgspace do only register work, leaving every decision about revision
// and mode to their callers.
const ata_chipent ata_ali_ids[] = {
	{0x528910b9, 0x00, 2, ATA_ALI_SATA, ATA_SA150, "M5289"},
	{0x528710b9, 0x00, 4, ATA_ALI_SATA, ATA_SA150, "M5287"},
	{0x528110b9, 0x00, 2, ATA_ALI_SATA, ATA_SA150, "M5281"},
	{0x522910b9, 0xc5, 0, ATA_ALI_NEW, ATA_UDMA6, "M5229"},
	{0x522910b9, 0xc4, 0, ATA_ALI_NEW, ATA_UDMA5, "M5229"},
	{0x522910b9, 0xc2, 0, ATA_ALI_NEW, ATA_UDMA4, "M5229"},
	{0x522910b9, 0x20, 0, ATA_ALI_OLD, ATA_UDMA2, "M5229"},
	{0x522910b9, 0x00, 0, ATA_ALI_OLD, ATA_WDMA2, "M5229"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// Indexed by the low digit of the UDMA mode. Each entry has bit 3 set, the bit ata_ali_timing
// clears for modes below UDMA.
constexpr uint32_t ali_udma[7] = {0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x0f, 0x0d};
constexpr uint32_t ali_piotimings[8] = {0x006d0003, 0x00580002, 0x00440001, 0x00330001,
    0x00310001, 0x00440001, 0x00330001, 0x00310001};
constexpr uint32_t ALI_ISA_BRIDGE = 0x153310b9;

} // namespace

int
ata_ali_ident(device_t dev)
{
	const ata_chipent *idx = ata_match_chip(dev, ata_ali_ids);
	if (idx == nullptr)
		return ENXIO;
	ata_set_chip(dev, idx, "AcerLabs",
	    (idx->cfg2 & ATA_ALI_SATA) ? ata_ali_sata_chipinit : ata_ali_chipinit);
	return 0;
}

void
ata_ali_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	if (chip.cfg2 & ATA_ALI_OLD) {
		cfg.write(0x53, cfg.read(0x53, 1) | 0x03, 1);	// FIFO and the status register
	} else if (chip.cfg2 & ATA_ALI_NEW) {
		cfg.write(0x4a, cfg.read(0x4a, 1) | 0x20, 1);	// cable detection
		cfg.write(0x4b, cfg.read(0x4b, 1) | 0x09, 1);	// ATAPI DMA and CD-ROM FIFO
		cfg.write(0x53, cfg.read(0x53, 1) | 0x01, 1);
	}
}

int
ata_ali_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_ali_chipinit_regs(cfg, *ctlr->chip);
	// Revision 0xc5 keeps the default allocate and reset hooks; 0xc4 and below get both
	// replacements.
	if ((ctlr->chip->cfg2 & ATA_ALI_NEW) && pci_get_revid(dev) <= 0xc4) {
		device_printf(dev, "using PIO transfers above 137GB as workaround for 48bit DMA "
		    "access bug, expect reduced performance\n");
		ctlr->allocate = ata_ali_allocate;
		ctlr->reset = ata_ali_reset;
	}
	ctlr->setmode = ata_ali_setmode;
	return 0;
}

int
ata_ali_allocate(device_t dev)
{
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	if (pci_get_revid(device_get_parent(dev)) <= 0xc4)
		ata_chan_of(dev)->flags |= ATA_NO_48BIT_DMA;
	return 0;
}

void
ata_ali_bridge_reset_regs(ata_cfgspace &bridge, int channel)
{
	// Channel 0 uses bit 0x04 and channel 1 bit 0x08. The bit is cleared and then set again in two
	// separate writes, so the bridge sees a pulse and the other bits keep their values.
	uint32_t bit = 4u << channel;
	bridge.write(0x58, bridge.read(0x58, 1) & ~bit, 1);
	bridge.write(0x58, bridge.read(0x58, 1) | bit, 1);
}

void
ata_ali_reset(device_t dev)
{
	device_t parent = device_get_parent(dev);
	ata_generic_reset(dev);
	uint8_t rev = pci_get_revid(parent);
	if (rev != 0xc2 && rev != 0xc3)
		return;
	device_t bridge = ata_find_sibling(parent, ALI_ISA_BRIDGE);
	if (bridge == nullptr)
		return;
	ata_pci_cfgspace cfg(bridge);
	ata_ali_bridge_reset_regs(cfg, ata_chan_of(dev)->unit);
}

bool
ata_ali_cable_ok(ata_cfgspace &cfg, int channel)
{
	return !(cfg.read(0x4a, 1) & (1u << channel));
}

void
ata_ali_timing(ata_cfgspace &cfg, int devno, int mode)
{
	// Each device owns a nibble in both halves of register 0x54, and each channel one register
	// from 0x58. Device 3 gives shift 12 and register 0x5c.
	int shift = 4 * devno;
	int chreg = 0x58 + 4 * (devno >> 1);
	uint32_t word = cfg.read(0x54, 4);
	if (mode >= ATA_UDMA0) {
		// For UDMA5 on device 1 the table gives 0x0f, so 0x00f00050 is merged in and the other
		// devices' nibbles stay as they were. Modes past UDMA6, such as ATA_SA150, use the last
		// entry.
		word &= ~(0x000f000fu << shift);
		word |= ((ali_udma[imin(mode & 0xf, 6)] << 16) | 0x05) << shift;
		cfg.write(0x54, word, 4);
		cfg.write(chreg, 0x00310001, 4);
	} else {
		// Only bit 3 of the upper nibble is cleared, which turns UDMA off for this device.
		word &= ~(0x0008000fu << shift);
		cfg.write(0x54, word, 4);
		cfg.write(chreg, ali_piotimings[imin(imax(ata_mode2idx(mode), 0), 7)], 4);
	}
}

void
ata_ali_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_pci_cfgspace cfg(gparent);

	mode = ata_limit_mode(dev, mode, ctlr->chip->max_dma);
	if (ctlr->chip->cfg2 & ATA_ALI_NEW) {
		// With the cable bit set, a request for UDMA5 falls to UDMA2; slower modes pass unchanged.
		if (mode > ATA_UDMA2 && !ata_ali_cable_ok(cfg, ch->unit)) {
			ata_print_cable(dev, "controller");
			mode = ATA_UDMA2;
		}
	} else {
		mode = ata_check_80pin(dev, mode);
		ch->flags |= ATA_ATAPI_DMA_RO;
		if ((ch->devices & (ATA_ATAPI_MASTER | ATA_ATAPI_SLAVE)) ==
		    (ATA_ATAPI_MASTER | ATA_ATAPI_SLAVE)) {
			device_printf(dev, "two atapi devices on this channel, no DMA\n");
			mode = ata_limit_mode(dev, mode, ATA_PIO_MAX);
		}
	}
	// The device must accept the mode before the controller is retimed. On failure the timing
	// registers and the recorded mode both keep their old values.
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_ali_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
