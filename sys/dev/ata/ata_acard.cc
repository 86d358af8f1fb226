// The Acard chips: the ATP850 runs one channel at a time; the ATP86x
// have a cable check and their own UDMA nibbles.

#include "dev/ata/ata_acard.h"

#include "dev/ata/ata_dma.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Identifies these PCI chips by id and installs the channel, locking and transfer-mode hooks that
// suit each one. The cfg1 value from this table picks between the two families, both at setup and
// in the interrupt check. Mode setting goes through one shared helper that negotiates with the
// drive and then calls the family's timing routine. The all-zero row ends the table.
const ata_chipent ata_acard_ids[] = {
	{0x00051191, 0x00, ATA_ACARD_ATP850, 0, ATA_UDMA2, "ATP850"},
	{0x00061191, 0x00, 0, 0, ATA_UDMA4, "ATP860A"},
	{0x00071191, 0x00, 0, 0, ATA_UDMA4, "ATP860R"},
	{0x00081191, 0x00, 0, 0, ATA_UDMA6, "ATP865A"},
	{0x00091191, 0x00, 0, 0, ATA_UDMA6, "ATP865R"},
	{0, 0, 0, 0, 0, nullptr},
};

int
ata_acard_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_acard_ids, "Acard", ata_acard_chipinit);
}

int
ata_acard_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ctlr->allocate = ata_acard_allocate;
	if (ctlr->chip->cfg1 == ATA_ACARD_ATP850) {
		// Serializing lets one channel at a time use the chip; ata_acard_status asks the same hook
		// which channel that is.
		ctlr->locking = ata_serialize;
		ctlr->setmode = ata_acard_850_setmode;
	} else {
		ctlr->setmode = ata_acard_86X_setmode;
	}
	return 0;
}

int
ata_acard_allocate(device_t dev)
{
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	// Replaces the status hook only after the generic allocation has succeeded.
	ata_chan_of(dev)->hw.status = ata_acard_status;
	return 0;
}

int
ata_acard_status(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	// On the ATP850 only the channel holding the path can have interrupted.
	if (ctlr->chip->cfg1 == ATA_ACARD_ATP850 &&
	    ctlr->locking(dev, ATA_LF_WHICH) != ch->unit)
		return 0;
	if (ch->dma != nullptr && (ch->dma->flags & ATA_DMA_ACTIVE) &&
	    ch->r_io[ATA_BMSTAT_PORT].res != nullptr) {
		int bmstat = ata_idx_inb(ch, ATA_BMSTAT_PORT) & ATA_BMSTAT_MASK;
		// With DMA running, the interrupt bit must be set and the active bit clear; otherwise the
		// interrupt is not this channel's completion.
		if ((bmstat & (ATA_BMSTAT_ACTIVE | ATA_BMSTAT_INTERRUPT)) != ATA_BMSTAT_INTERRUPT)
			return 0;
		// Status bits clear when written as 1, so leaving out the error bit keeps a DMA error
		// readable.
		ata_idx_outb(ch, ATA_BMSTAT_PORT, uint8_t(bmstat & ~ATA_BMSTAT_ERROR));
		DELAY(1);
		ata_idx_outb(ch, ATA_BMCMD_PORT,
		    uint8_t(ata_idx_inb(ch, ATA_BMCMD_PORT) & ~ATA_BMCMD_START_STOP));
		DELAY(1);
	}
	return ata_generic_status(dev);
}

// Each device has two bits in register 0x54, cleared unless the mode is UDMA. A mode with low
// nibble 2 on devno 1 stores 3 in bits 2 and 3.
void
ata_acard_850_timing(ata_cfgspace &cfg, int devno, int mode)
{
	uint32_t reg54 = cfg.read(0x54, 1) & ~(0x03u << (devno << 1));
	if (mode >= ATA_UDMA0)
		reg54 |= uint32_t((mode & 0xf) + 1) << (devno << 1);
	cfg.write(0x54, reg54, 1);
	cfg.write(0x4a, 0xa6, 1);
	cfg.write(0x40 + 2 * devno, 0x0301, 2);
}

// Same scheme with four bits per device: low nibble 6 on devno 2 stores 7 in bits 8 to 11.
void
ata_acard_86X_timing(ata_cfgspace &cfg, int devno, int mode)
{
	uint32_t reg44 = cfg.read(0x44, 2) & ~(0x000fu << (devno << 2));
	if (mode >= ATA_UDMA0)
		reg44 |= uint32_t((mode & 0xf) + 1) << (devno << 2);
	cfg.write(0x44, reg44, 2);
	cfg.write(0x4a, 0xa6, 1);
	cfg.write(0x40 + devno, 0x31, 1);
}

namespace {

void
acard_setmode(device_t dev, int mode, bool cable_check,
    void (*timing)(ata_cfgspace &, int, int))
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	mode = ata_limit_mode(dev, mode, ata_atapi(dev) ? int(ATA_PIO_MAX) : int(ctlr->chip->max_dma));
	if (cable_check)
		mode = ata_check_80pin(dev, mode);
	// The PIO modes run on the defaults the chip starts with.
	if (mode < ATA_WDMA2)
		return;
	// The drive must accept the mode before the chip timing changes; on refusal both the timing
	// and the recorded mode stay as they were.
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_pci_cfgspace cfg(gparent);
	timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace

void
ata_acard_850_setmode(device_t dev, int mode)
{
	// No cable check: the table caps this chip at UDMA2, which a 40-wire cable can carry.
	acard_setmode(dev, mode, false, ata_acard_850_timing);
}

void
ata_acard_86X_setmode(device_t dev, int mode)
{
	acard_setmode(dev, mode, true, ata_acard_86X_timing);
}

} // namespace kernel
