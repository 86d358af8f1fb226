// The Cypress 82C693: its IDE function is function 1; only WDMA2 has a
// timing of its own, every other mode runs on the chip's defaults.

#include "dev/ata/ata_cypress.h"

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

const ata_chipent ata_cypress_ids[] = {
	{0xc6931080, 0x00, 0, 0, ATA_WDMA2, "82C693"},
	{0, 0, 0, 0, 0, nullptr},
};

int
ata_cypress_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = ata_match_chip(dev, ata_cypress_ids);
	if (idx == nullptr || pci_get_function(dev) != 1 ||
	    pci_get_subclass(dev) != PCIS_STORAGE_IDE)
		return ENXIO;
	device_set_desc(dev, "Cypress 82C693 ATA controller");
	ctlr->chip = idx;
	ctlr->chipinit = ata_cypress_chipinit;
	return 0;
}

int
ata_cypress_chipinit(device_t dev)
{
	return ata_chipinit_setmode(dev, ata_cypress_setmode);
}

void
ata_cypress_timing(ata_cfgspace &cfg, int channel)
{
	cfg.write(channel != 0 ? 0x4e : 0x4c, 0x2020, 2);
}

void
ata_cypress_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	mode = ata_limit_mode(dev, mode, ATA_WDMA2);
	if (mode != ATA_WDMA2)
		return;
	int error = ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode));
	if (bootverbose)
		device_printf(dev, "%ssetting WDMA2 on Cypress chip\n", error ? "FAILURE " : "");
	if (error != 0)
		return;
	ata_pci_cfgspace cfg(gparent);
	ata_cypress_timing(cfg, ch->unit);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
