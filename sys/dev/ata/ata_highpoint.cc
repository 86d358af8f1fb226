// The HighPoint chips. Every generation programs one 32-bit word per
// device; the HPT374 has two PCI functions of two channels each, and its
// second function reads its cable bits through a per-channel enable.

#include "dev/ata/ata_highpoint.h"

#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

const ata_chipent ata_highpoint_ids[] = {
	{0x00081103, 0x07, ATA_HPT374, 0, ATA_UDMA6, "HPT374"},
	{0x00051103, 0x02, ATA_HPT372, 0, ATA_UDMA6, "HPT372N"},
	{0x00051103, 0x01, ATA_HPT372, 0, ATA_UDMA6, "HPT372"},
	{0x00071103, 0x01, ATA_HPT372, 0, ATA_UDMA6, "HPT371"},
	{0x00041103, 0x05, ATA_HPT372, 0, ATA_UDMA6, "HPT372"},
	{0x00041103, 0x03, ATA_HPT370, 0, ATA_UDMA5, "HPT370"},
	{0x00041103, 0x02, ATA_HPT366, ATA_HPT_OLD, ATA_UDMA4, "HPT368"},
	{0x00041103, 0x00, ATA_HPT366, ATA_HPT_OLD, ATA_UDMA4, "HPT366"},
	{0x00061103, 0x01, ATA_HPT372, 0, ATA_UDMA6, "HPT302"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// By mode index (PIO0-4, WDMA0-2, UDMA0-6), one column per generation.
constexpr uint32_t hpt_timings[15][4] = {
	{0x40d0a7aa, 0x06914e57, 0x0d029d5e, 0x0ac1f48a},
	{0x40d0a7a3, 0x06914e43, 0x0d029d26, 0x0ac1f465},
	{0x40d0a753, 0x06514e33, 0x0c829ca6, 0x0a81f454},
	{0x40c8a742, 0x06514e22, 0x0c829c84, 0x0a81f443},
	{0x40c8a731, 0x06514e21, 0x0c829c62, 0x0a81f442},
	{0x20c8a797, 0x26514e97, 0x2c82922e, 0x228082ea},
	{0x20c8a732, 0x26514e33, 0x2c829266, 0x22808254},
	{0x20c8a731, 0x26514e21, 0x2c829262, 0x22808242},
	{0x10c8a731, 0x16514e31, 0x1c829c62, 0x121882ea},
	{0x10cba731, 0x164d4e31, 0x1c9a9c62, 0x12148254},
	{0x10caa731, 0x16494e31, 0x1c929c62, 0x120c8242},
	{0x10cfa731, 0x166d4e31, 0x1c8e9c62, 0x128c8242},
	{0x10c9a731, 0x16454e31, 0x1c8a9c62, 0x12ac8242},
	{0, 0x16454e31, 0x1c8a9c62, 0x12848242},
	{0, 0, 0x1c869c62, 0x12808242},
};

bool
is_hpt374_second_function(const ata_chipent &chip, int function)
{
	return chip.cfg1 == ATA_HPT374 && function == 1;
}

} // namespace

const char *
ata_highpoint_function_suffix(const ata_chipent &chip, int function)
{
	if (chip.cfg1 != ATA_HPT374)
		return nullptr;
	return function == 0 ? " (channel 0+1)" : " (channel 2+3)";
}

int
ata_highpoint_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = ata_match_chip(dev, ata_highpoint_ids);
	if (idx == nullptr)
		return ENXIO;
	char buffer[64];
	snprintf(buffer, sizeof(buffer), "HighPoint %s %s controller", idx->text,
	    ata_mode2str(idx->max_dma));
	const char *suffix = ata_highpoint_function_suffix(*idx, int(pci_get_function(dev)));
	if (suffix != nullptr)
		strlcat(buffer, suffix, sizeof(buffer));
	device_set_desc_copy(dev, buffer);
	ctlr->chip = idx;
	ctlr->chipinit = ata_highpoint_chipinit;
	return 0;
}

void
ata_highpoint_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	if (chip.cfg2 == ATA_HPT_OLD) {
		cfg.write(0x51, cfg.read(0x51, 1) & ~0x80u, 1);
		return;
	}
	cfg.write(0x51, cfg.read(0x51, 1) & ~0x03u, 1);
	cfg.write(0x55, cfg.read(0x55, 1) & ~0x03u, 1);
	cfg.write(0x5a, cfg.read(0x5a, 1) & ~0x10u, 1);
	if (chip.cfg1 > ATA_HPT370)
		cfg.write(0x5b, (cfg.read(0x5b, 1) & 0x01) | 0x20, 1);
	else
		cfg.write(0x5b, 0x22, 1);
}

int
ata_highpoint_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_highpoint_chipinit_regs(cfg, *ctlr->chip);
	ctlr->allocate = ata_highpoint_allocate;
	ctlr->setmode = ata_highpoint_setmode;
	return 0;
}

int
ata_highpoint_allocate(device_t dev)
{
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	ata_chan_of(dev)->flags |= ATA_ALWAYS_DMASTAT;
	return 0;
}

bool
ata_highpoint_cable_bit(ata_cfgspace &cfg, const ata_chipent &chip, int function, int unit)
{
	// Byte 0x5a holds one bit per channel: 0x02 the first, 0x01 the second.
	uint32_t bit = (unit & 1) ? 0x01 : 0x02;
	uint32_t value;
	if (is_hpt374_second_function(chip, function)) {
		int enable = (unit & 1) ? 0x57 : 0x53;
		uint32_t old = cfg.read(enable, 1);
		cfg.write(enable, old | 0x80, 1);
		value = cfg.read(0x5a, 1);
		cfg.write(enable, old, 1);
	} else {
		uint32_t old = cfg.read(0x5b, 1);
		cfg.write(0x5b, old & ~0x01u, 1);
		value = cfg.read(0x5a, 1);
		cfg.write(0x5b, old, 1);
	}
	return (value & bit) != 0;
}

int
ata_highpoint_check_80pin(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	if (mode <= ATA_UDMA2)
		return mode;
	ata_pci_cfgspace cfg(gparent);
	if (ata_highpoint_cable_bit(cfg, *ctlr->chip, int(pci_get_function(gparent)), ch->unit)) {
		ata_print_cable(dev, "controller");
		return ATA_UDMA2;
	}
	return mode;
}

uint32_t
ata_highpoint_timing(const ata_chipent &chip, int mode)
{
	int idx = ata_mode2idx(mode);
	if (idx < 0 || idx >= 15)
		return 0;
	return hpt_timings[idx][imin(imax(chip.cfg1, 0), 3)];
}

int
ata_highpoint_xfer_mode(int mode)
{
	return imin(mode, int(ATA_UDMA5));
}

void
ata_highpoint_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	const ata_chipent &chip = *ctlr->chip;
	bool pio_only = chip.cfg2 == ATA_HPT_OLD && ata_atapi(dev);
	mode = ata_limit_mode(dev, mode, pio_only ? int(ATA_PIO_MAX) : int(chip.max_dma));
	mode = ata_highpoint_check_80pin(dev, mode);
	if (ata_chip_setxfer(dev, ata_highpoint_xfer_mode(mode), chip.text) != 0)
		return;
	ata_pci_cfgspace cfg(gparent);
	cfg.write(0x40 + 4 * ata_devno(dev), ata_highpoint_timing(chip, mode), 4);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
