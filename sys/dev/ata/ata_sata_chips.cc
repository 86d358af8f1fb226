// The serial-ATA functions of SiS, VIA and AcerLabs. Each channel has one
// device; the link comes up through the phy reset and the SATA mode.

#include "dev/ata/ata_sata_chips.h"

#include "dev/ata/ata_sata.h"
#include "dev/ata/ata_via.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Sets up the SATA channels of three chip families by filling in each channel's register table.
// The chipinit functions share sata_chipinit, which stores the allocate, reset and setmode hooks
// in the controller; allocate then runs per channel and ties register indexes to a resource and an
// offset. For SiS and VIA the SATA registers must be mapped before reset, because
// ata_sata_phy_enable works through them. AcerLabs channels get neither a SATA window nor a reset
// hook.
constexpr int SATA_BAR5 = 0x24;

void
set_sata_regs(ata_chan *ch, resource *win, int base)
{
	ata_set_reg(ch, ATA_SSTATUS, win, base + 0);
	ata_set_reg(ch, ATA_SERROR, win, base + 4);
	ata_set_reg(ch, ATA_SCONTROL, win, base + 8);
	ch->flags |= ATA_NO_SLAVE;
}

void
set_bm_regs(ata_chan *ch, resource *bm)
{
	if (bm == nullptr)
		return;
	// Each channel owns eight bytes of bus-master registers, so unit 1 starts at offset 8.
	for (int i = ATA_BMCMD_PORT; i <= ATA_BMDTP_PORT; i++)
		ata_set_reg(ch, i, bm, (i - ATA_BMCMD_PORT) + 8 * ch->unit);
}

// The chip set-up the three families share: interrupt, the SATA window
// as I/O (when asked), the phy reset and the SATA mode.
int
sata_chipinit(device_t dev, bool window, int (*allocate)(device_t), void (*reset)(device_t))
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	if (window && ata_map_window2(dev, SYS_RES_IOPORT, SATA_BAR5) != 0)
		return ENXIO;
	// The hooks are stored only once the interrupt and any window are in place; an earlier ENXIO
	// leaves them as they were.
	ctlr->allocate = allocate;
	ctlr->reset = reset;
	ctlr->setmode = ata_sata_setmode;
	ata_pci_intx_enable(dev);
	return 0;
}

} // namespace

void
ata_sis_sata_map(ata_chan *ch, resource *win, uint32_t chipid)
{
	// Chip 0x01821039 spaces its channels 32 bytes apart and the others 64, so unit 1 starts at
	// 0x20 or 0x40.
	set_sata_regs(ch, win, chipid == 0x01821039 ? ch->unit << 5 : ch->unit << 6);
}

int
ata_sis_sata_chipinit(device_t dev)
{
	return sata_chipinit(dev, true, ata_sis_allocate, ata_sis_reset);
}

int
ata_sis_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	ata_sis_sata_map(ata_chan_of(dev), ctlr->r_res2, ctlr->chip->chipid);
	return 0;
}

void
ata_sis_reset(device_t dev)
{
	ata_sata_phy_enable(ata_chan_of(dev));
}

void
ata_via_sata_map(ata_chan *ch, resource *win, int shift)
{
	set_sata_regs(ch, win, ch->unit << shift);
}

void
ata_via_bar_map(ata_chan *ch, resource *cmd, resource *bm)
{
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		ata_set_reg(ch, i, cmd, i);
	// The control register sits in the same base register as the taskfile, at offset 10.
	ata_set_reg(ch, ATA_CONTROL, cmd, 10);
	ata_set_reg(ch, ATA_IDX_ADDR, cmd, 0);
	ata_default_regs(ch);
	set_bm_regs(ch, bm);
}

int
ata_via_sata_chipinit(device_t dev)
{
	return sata_chipinit(dev, true, ata_via_allocate, ata_via_reset);
}

int
ata_via_allocate(device_t dev)
{
	device_t parent = device_get_parent(dev);
	ata_ctlr *ctlr = ata_ctlr_of(parent);
	ata_chan *ch = ata_chan_of(dev);
	// These chips give each channel a base register of its own, BAR 0 for unit 0 and BAR 1 for
	// unit 1, while the bus-master registers stay in the shared r_res1.
	if (ctlr->chip->cfg2 & ATA_VIA_BAR) {
		resource *cmd = ata_ctlr_bar(parent, SYS_RES_IOPORT, PCIR_BAR(ch->unit));
		if (cmd == nullptr)
			return ENXIO;
		ata_via_bar_map(ch, cmd, ctlr->r_res1);
		ata_pci_hw(dev);
	} else {
		int error = ata_pci_allocate(dev);
		if (error != 0)
			return error;
	}
	ata_via_sata_map(ch, ctlr->r_res2, ctlr->chip->cfg1);
	return 0;
}

void
ata_via_reset(device_t dev)
{
	ata_sata_phy_enable(ata_chan_of(dev));
}

int
ata_ali_sata_cmd_bar(int unit)
{
	// Bit 0 of the unit picks the BAR pair and bit 1 the half inside it, so unit 3 uses BAR 2 and
	// BAR 3 with the offsets that ata_ali_sata_map adds.
	return (unit & 1) ? PCIR_BAR(2) : PCIR_BAR(0);
}

int
ata_ali_sata_ctl_bar(int unit)
{
	return (unit & 1) ? PCIR_BAR(3) : PCIR_BAR(1);
}

void
ata_ali_sata_map(ata_chan *ch, resource *cmd, resource *ctl, resource *bm)
{
	// Units 2 and 3 share the ranges of units 0 and 1: their taskfile lies 8 bytes further on and
	// their control register at 6 instead of 2.
	int off = (ch->unit & 2) ? 8 : 0;
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		ata_set_reg(ch, i, cmd, i + off);
	ata_set_reg(ch, ATA_CONTROL, ctl, (ch->unit & 2) ? 6 : 2);
	ata_set_reg(ch, ATA_IDX_ADDR, cmd, 0);
	ata_default_regs(ch);
	set_bm_regs(ch, bm);
	ch->flags |= ATA_NO_SLAVE;
}

int
ata_ali_sata_chipinit(device_t dev)
{
	int error = sata_chipinit(dev, false, ata_ali_sata_allocate, nullptr);
	// The channel count comes from the chip entry, and is replaced only after the shared set-up
	// has succeeded.
	if (error == 0)
		ata_ctlr_of(dev)->channels = ata_ctlr_of(dev)->chip->cfg1;
	return error;
}

int
ata_ali_sata_allocate(device_t dev)
{
	device_t parent = device_get_parent(dev);
	ata_ctlr *ctlr = ata_ctlr_of(parent);
	ata_chan *ch = ata_chan_of(dev);
	resource *cmd = ata_ctlr_bar(parent, SYS_RES_IOPORT, ata_ali_sata_cmd_bar(ch->unit));
	resource *ctl = ata_ctlr_bar(parent, SYS_RES_IOPORT, ata_ali_sata_ctl_bar(ch->unit));
	// Both ranges are checked before anything is mapped, so a failure leaves the channel's table
	// untouched.
	if (cmd == nullptr || ctl == nullptr)
		return ENXIO;
	ata_ali_sata_map(ch, cmd, ctl, ctlr->r_res1);
	ata_pci_hw(dev);
	return 0;
}

} // namespace kernel
