// The nVidia controllers: the parallel-ATA functions run the VIA family's
// timings in a register bank of their own; the serial-ATA functions have
// their SATA registers and a hot-plug byte in a window.

#include "dev/ata/ata_nvidia.h"

#include "dev/ata/ata_sata.h"
#include "dev/ata/ata_via.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// Supports two kinds of nVidia function behind one ident routine, which tries a table for each
// kind and records the chip entry with the matching set-up routine. The parallel set-up hooks the
// interrupt, adjusts one configuration byte and hands mode setting to the VIA family's code. The
// serial set-up maps a second window into r_res2 and replaces the controller's allocate, reset and
// setmode hooks. Channels attached afterwards find their SATA registers in that window, and their
// status routine reads the hot-plug byte there, queues connect or disconnect events and tells
// whether the interrupt is theirs.
const ata_chipent ata_nvidia_pata_ids[] = {
	{0x01bc10de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA5, "nForce"},
	{0x006510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce2"},
	{0x008510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce2 Pro"},
	{0x00d510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce3"},
	{0x00e510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce3 Pro"},
	{0x003510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce MCP"},
	{0x005310de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce CK804"},
	{0x026510de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce MCP51"},
	{0x036e10de, 0, ATA_AMDNVIDIA, ATA_NVIDIA_BANK, ATA_UDMA6, "nForce MCP55"},
	{0, 0, 0, 0, 0, nullptr},
};

const ata_chipent ata_nvidia_ids[] = {
	{0x008e10de, 0, 0, 0, ATA_SA150, "nForce2 Pro"},
	{0x00e310de, 0, 0, 0, ATA_SA150, "nForce3 Pro"},
	{0x00ee10de, 0, 0, 0, ATA_SA150, "nForce3 Pro"},
	{0x003610de, 0, 0, 0, ATA_SA150, "nForce MCP"},
	{0x003e10de, 0, 0, 0, ATA_SA150, "nForce MCP"},
	{0x005410de, 0, 0, 0, ATA_SA300, "nForce CK804"},
	{0x005510de, 0, 0, 0, ATA_SA300, "nForce CK804"},
	{0x026610de, 0, 0, 0, ATA_SA300, "nForce MCP51"},
	{0x026710de, 0, 0, 0, ATA_SA300, "nForce MCP51"},
	{0x037e10de, 0, 0, ATA_NV_HOTPLUG_HIGH, ATA_SA300, "nForce MCP55"},
	{0x037f10de, 0, 0, ATA_NV_HOTPLUG_HIGH, ATA_SA300, "nForce MCP55"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// PCI BARs start at 0x10 and are four bytes apart, so BAR 5 is 0x10 + 4 * 5 = 0x24.
constexpr int NV_BAR5 = 0x24;

} // namespace

int
ata_nvidia_ident(device_t dev)
{
	// Remembers which table matched, because that decides the chipinit routine passed on below.
	bool parallel = true;
	const ata_chipent *idx = ata_match_chip(dev, ata_nvidia_pata_ids);
	if (idx == nullptr) {
		parallel = false;
		idx = ata_match_chip(dev, ata_nvidia_ids);
	}
	if (idx == nullptr)
		return ENXIO;
	ata_set_chip(dev, idx, "nVidia", parallel ? ata_nvidia_pata_chipinit : ata_nvidia_chipinit);
	return 0;
}

void
ata_nvidia_pata_chipinit_regs(ata_cfgspace &cfg)
{
	// Clears the high nibble and keeps the low one: 0xf3 becomes 0x03.
	cfg.write(0x51, cfg.read(0x51, 1) & 0x0f, 1);
}

int
ata_nvidia_pata_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_nvidia_pata_chipinit_regs(cfg);
	ctlr->setmode = ata_via_family_setmode;
	return 0;
}

int
ata_nvidia_hotplug_offset(const ata_chipent &chip)
{
	return (chip.cfg2 & ATA_NV_HOTPLUG_HIGH) ? 0x440 : 0x10;
}

void
ata_nvidia_setup(ata_cfgspace &cfg, resource *win, const ata_chipent &chip)
{
	// Sets bit 0x04 and keeps the register's other bits, before the first access to the window.
	cfg.write(0x50, cfg.read(0x50, 1) | 0x04, 1);
	int hp = ata_nvidia_hotplug_offset(chip);
	ata_res_outb(win, hp, 0xff);		// clear what is pending
	// 0xdd is 0xd for both channels: bits 0x01, 0x04 and 0x08 of a nibble, the ones
	// ata_nvidia_decode tests.
	ata_res_outb(win, hp + 1, 0xdd);	// and enable the events
}

int
ata_nvidia_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	// Bit 0 of a PCI BAR is set for I/O space and clear for memory, and the window is mapped
	// accordingly.
	int type = (pci_read_config(dev, NV_BAR5, 1) & 1) ? SYS_RES_IOPORT : SYS_RES_MEMORY;
	if (ata_map_window2(dev, type, NV_BAR5) != 0)
		return ENXIO;
	// ata_pci_attach stored its default allocate before calling chipinit and adds the channels
	// afterwards, so these replacements are in place when the channels attach.
	ctlr->allocate = ata_nvidia_allocate;
	ctlr->reset = ata_nvidia_reset;
	ata_pci_cfgspace cfg(dev);
	ata_nvidia_setup(cfg, ctlr->r_res2, *ctlr->chip);
	ata_pci_intx_enable(dev);
	ctlr->setmode = ata_sata_setmode;
	return 0;
}

void
ata_nvidia_map(ata_chan *ch, resource *win)
{
	// Each channel has 64 bytes of the window: for unit 1, SStatus is at 64, SError at 68 and
	// SControl at 72.
	int base = 64 * ch->unit;
	ata_set_reg(ch, ATA_SSTATUS, win, base + 0);
	ata_set_reg(ch, ATA_SERROR, win, base + 4);
	ata_set_reg(ch, ATA_SCONTROL, win, base + 8);
	ch->flags |= ATA_NO_SLAVE;
}

int
ata_nvidia_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	ata_nvidia_map(ch, ctlr->r_res2);
	// Must follow ata_pci_allocate, whose ata_pci_hw call stores ata_pci_status in the same hook.
	ch->hw.status = ata_nvidia_status;
	return 0;
}

// Takes one channel's nibble out of the shared byte. With hotplug 0x90 and unit 1, shift is 4 and
// bits is 9, so the interrupt is the channel's, the action is ATA_C_DETACH and clear is 0xf0.
ata_nvidia_intr
ata_nvidia_decode(uint8_t hotplug, int unit)
{
	int shift = 4 * (unit & 1);
	uint32_t bits = (uint32_t(hotplug) >> shift) & 0x0f;
	ata_nvidia_intr r{0, (bits & 0x01) != 0, uint8_t(0x0f << shift)};
	// When both event bits are set, the detach wins and the attach is not reported.
	if (bits & 0x08)
		r.action = ATA_C_DETACH;
	else if (bits & 0x04)
		r.action = ATA_C_ATTACH;
	return r;
}

int
ata_nvidia_status(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	int hp = ata_nvidia_hotplug_offset(*ctlr->chip);
	ata_nvidia_intr r = ata_nvidia_decode(ata_res_inb(ctlr->r_res2, hp), ch->unit);
	if (r.action != 0) {
		if (bootverbose)
			device_printf(dev, "%s requested\n",
			    r.action == ATA_C_ATTACH ? "CONNECT" : "DISCONNECT");
		ata_sata_queue_event(dev, r.action);
	}
	// Writing ones clears bits, so the value covers this channel's nibble and leaves the other
	// channel's pending events for its own call.
	ata_res_outb(ctlr->r_res2, hp, r.clear);
	// An event is queued even when this returns 0; the result depends on bit 0x01 of the nibble
	// alone.
	return r.ours ? 1 : 0;
}

// ata_pcichannel_reset calls this through ctlr->reset in place of ata_generic_reset, after it has
// unloaded the channel's DMA.
void
ata_nvidia_reset(device_t dev)
{
	ata_sata_phy_enable(ata_chan_of(dev));
}

} // namespace kernel
