// The JMicron controllers. Channels below the chip's AHCI port count are
// AHCI ports; the rest are the function's parallel channels, which the
// PCI attachment numbers from the first of them.

#include "dev/ata/ata_jmicron.h"

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_sata.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// cfg1: AHCI ports; cfg2: parallel channels.
const ata_chipent ata_jmicron_ids[] = {
	{0x2360197b, 0, 1, 0, ATA_SA300, "JMB360"},
	{0x2361197b, 0, 1, 1, ATA_SA300, "JMB361"},
	{0x2363197b, 0, 2, 1, ATA_SA300, "JMB363"},
	{0x2365197b, 0, 1, 2, ATA_SA300, "JMB365"},
	{0x2366197b, 0, 2, 2, ATA_SA300, "JMB366"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// Configuration offset of the sixth base address register: 0x10 + 5 * 4.
constexpr int JMB_BAR5 = 0x24;

// True only if the memory window is mapped as well; callers that must tell an unusable AHCI port
// from a parallel channel also ask ata_jmicron_is_ahci.
bool
is_ahci_channel(device_t channel)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(channel));
	return ctlr->r_res2 != nullptr &&
	    ata_jmicron_is_ahci(*ctlr->chip, ata_chan_of(channel)->unit);
}

} // namespace

int
ata_jmicron_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_jmicron_ids, "JMicron", ata_jmicron_chipinit);
}

// Both registers are written whole, not merged with their former contents.
void
ata_jmicron_setup(ata_cfgspace &cfg)
{
	cfg.write(0x40, 0x80c0a131, 4);
	cfg.write(0x80, 0x01200000, 4);
}

// On a JMB363 (cfg1 = 2) units 0 and 1 are AHCI ports and unit 2 is parallel.
bool
ata_jmicron_is_ahci(const ata_chipent &chip, int unit)
{
	return unit < chip.cfg1;
}

int
ata_jmicron_pata_max(ata_cfgspace &cfg)
{
	return (cfg.read(0x40, 1) & 0x08) ? ATA_UDMA2 : ATA_UDMA6;
}

int
ata_jmicron_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_jmicron_setup(cfg);
	ctlr->allocate = ata_jmicron_allocate;
	ctlr->reset = ata_jmicron_reset;
	ctlr->dmainit = ata_jmicron_dmainit;
	ctlr->setmode = ata_jmicron_setmode;
	// Parallel channels are numbered after the AHCI ports, so unit 2 of a JMB363 is the function's
	// first PCI channel.
	ctlr->pci_channel_base = ctlr->chip->cfg1;
	// A missing window is not fatal: the parallel channels still work, and ata_jmicron_allocate
	// turns the AHCI units away.
	if (ata_map_window2(dev, SYS_RES_MEMORY, JMB_BAR5) == 0) {
		if (ata_ahci_ctlr_reset(dev) != 0)
			return ENXIO;
		resource *win = ctlr->r_res2;
		// Status bits clear when written as one, so writing back the value read drops old events
		// before the next line enables interrupts.
		ata_res_outl(win, ATA_AHCI_IS, ata_res_inl(win, ATA_AHCI_IS));
		ata_res_outl(win, ATA_AHCI_GHC, ata_res_inl(win, ATA_AHCI_GHC) | ATA_AHCI_GHC_IE);
		ata_pci_intx_enable(dev);
	}
	// AHCI ports count even without a window, which keeps the parallel units' numbers fixed.
	ctlr->channels = ctlr->chip->cfg1 + ctlr->chip->cfg2;
	return 0;
}

int
ata_jmicron_allocate(device_t dev)
{
	if (is_ahci_channel(dev))
		return ata_ahci_allocate(dev);
	// Without the window the AHCI ports cannot run.
	if (ata_jmicron_is_ahci(*ata_ctlr_of(device_get_parent(dev))->chip,
	    ata_chan_of(dev)->unit))
		return ENXIO;
	return ata_pci_allocate(dev);
}

void
ata_jmicron_reset(device_t dev)
{
	if (is_ahci_channel(dev))
		ata_ahci_reset(dev);
	else
		ata_generic_reset(dev);
}

void
ata_jmicron_dmainit(device_t dev)
{
	if (is_ahci_channel(dev))
		ata_ahci_dmainit(dev);
	else
		ata_pci_dmainit(dev);
}

void
ata_jmicron_setmode(device_t dev, int mode)
{
	device_t channel = device_get_parent(dev);
	// AHCI ports take the SATA path; what follows concerns parallel drives alone.
	if (is_ahci_channel(channel)) {
		ata_sata_setmode(dev, mode);
		return;
	}
	device_t gparent = device_get_parent(channel);
	ata_pci_cfgspace cfg(gparent);
	// The chip's limit is applied first, then the cable check may lower it further.
	mode = ata_check_80pin(dev, ata_limit_mode(dev, mode, ata_jmicron_pata_max(cfg)));
	// The mode is recorded only if this succeeds; on failure the device keeps its former one.
	if (ata_chip_setxfer(dev, mode, ata_ctlr_of(gparent)->chip->text) != 0)
		return;
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
