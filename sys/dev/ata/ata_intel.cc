// The Intel controllers: parallel-ATA timings of the PIIX and ICH parts,
// SATA port enabling of ICH5 and later, and AHCI mode.

#include "dev/ata/ata_intel.h"

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_sata.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Recognises Intel ATA controllers and fills the controller's hooks (allocate, reset, setmode,
// dmainit) to suit the part. ata_intel_ident passes the id table and ata_intel_chipinit to
// ata_describe_chip; chipinit then chooses between a part without mode setting, the 31244 register
// block, SATA ports with or without AHCI, and parallel channels. That choice rests on chipid,
// max_dma and cfg1 of the matched row, so a row's values decide its code path. Mode setting of the
// parallel parts is split in two: ata_intel_timing_for computes register values without touching
// hardware, and ata_intel_new_setmode reads, negotiates and writes them.
constexpr int ATA_AHCI_BASE_RID = 0x24;

uint32_t ahci_rd(resource *win, int off) { return ata_res_inl(win, off); }
void ahci_wr(resource *win, int off, uint32_t v) { ata_res_outl(win, off, v); }

} // namespace

// The first field carries the PCI device id in its upper half and the vendor id in its lower, so
// 0x71118086 is device 0x7111 of vendor 0x8086. The third is cfg1, where non-zero makes chipinit
// look for AHCI, and the fifth is max_dma, where ATA_SA150 or more selects the SATA path. The row
// with a null name ends the table and has to stay last.
const ata_chipent ata_intel_ids[] = {
	{0x12308086, 0, 0, 0x00, ATA_WDMA2, "PIIX"},
	{0x70108086, 0, 0, 0x00, ATA_WDMA2, "PIIX3"},
	{0x71118086, 0, 0, 0x00, ATA_UDMA2, "PIIX4"},
	{0x71998086, 0, 0, 0x00, ATA_UDMA2, "PIIX4"},
	{0x84ca8086, 0, 0, 0x00, ATA_UDMA2, "PIIX4"},
	{0x24218086, 0, 0, 0x00, ATA_UDMA2, "ICH0"},
	{0x24118086, 0, 0, 0x00, ATA_UDMA4, "ICH"},
	{0x76018086, 0, 0, 0x00, ATA_UDMA4, "ICH"},
	{0x244a8086, 0, 0, 0x00, ATA_UDMA5, "ICH2"},
	{0x244b8086, 0, 0, 0x00, ATA_UDMA5, "ICH2"},
	{0x248a8086, 0, 0, 0x00, ATA_UDMA5, "ICH3"},
	{0x248b8086, 0, 0, 0x00, ATA_UDMA5, "ICH3"},
	{0x24cb8086, 0, 0, 0x00, ATA_UDMA5, "ICH4"},
	{0x24ca8086, 0, 0, 0x00, ATA_UDMA5, "ICH4"},
	{0x24db8086, 0, 0, 0x00, ATA_UDMA5, "ICH5"},
	{0x24d18086, 0, 0, 0x00, ATA_SA150, "ICH5"},
	{0x24df8086, 0, 0, 0x00, ATA_SA150, "ICH5"},
	{0x25a28086, 0, 0, 0x00, ATA_UDMA5, "6300ESB"},
	{0x25a38086, 0, 0, 0x00, ATA_SA150, "6300ESB"},
	{0x25b08086, 0, 0, 0x00, ATA_SA150, "6300ESB"},
	{0x266f8086, 0, 0, 0x00, ATA_UDMA5, "ICH6"},
	{0x26518086, 0, 1, 0x00, ATA_SA150, "ICH6"},
	{0x26528086, 0, 1, 0x00, ATA_SA150, "ICH6"},
	{0x26538086, 0, 1, 0x00, ATA_SA150, "ICH6"},
	{0x27df8086, 0, 0, 0x00, ATA_UDMA5, "ICH7"},
	{0x27c08086, 0, 1, 0x00, ATA_SA300, "ICH7"},
	{0x27c38086, 0, 1, 0x00, ATA_SA300, "ICH7"},
	{0x27c58086, 0, 1, 0x00, ATA_SA300, "ICH7"},
	{0x27c18086, 0, 1, 0x00, ATA_SA300, "ICH7"},
	// The AHCI function of the ICH9, the one QEMU's PC models offer; it
	// runs in AHCI mode whatever its map register says (ATA_INTEL_AHCI_ONLY).
	{0x29228086, 0, ATA_INTEL_AHCI_ONLY, 0x00, ATA_SA300, "ICH9"},
	{0x32008086, 0, 0, 0x00, ATA_SA150, "31244"},
	{0, 0, 0, 0, 0, nullptr},
};

// Indexed by ata_mode2idx(mode), clamped to 13. Entries stay within the bits 0x33, because the
// master's field is cleared with exactly that mask and the slave's path picks out 0x30 and 0x03.
const uint8_t ata_intel_timings[14] = {0x00, 0x00, 0x10, 0x21, 0x23, 0x10, 0x21, 0x23, 0x23,
    0x23, 0x23, 0x23, 0x23, 0x23};

int
ata_intel_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_intel_ids, "Intel", ata_intel_chipinit);
}

namespace {

// Used for chip 0x12308086: neither the chip's timing nor the device's recorded mode changes.
void ata_intel_old_setmode(device_t, int) {}

int
ata_intel_allocate(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	// The flag is set only once the PCI allocation has succeeded, so a failed channel keeps its
	// old flags.
	ch->flags |= ATA_ALWAYS_DMASTAT;
	return 0;
}

// Takes the channel's SATA ports down and up through register 0x92, waits for them to report a
// link, then leaves finding the devices to ata_generic_reset.
void
ata_intel_reset(device_t dev)
{
	device_t parent = device_get_parent(dev);
	ata_ctlr *ctlr = ata_ctlr_of(parent);
	ata_chan *ch = ata_chan_of(dev);
	int mask;
	if (ctlr->chip->cfg1 != 0) {
		// Two ports act as master and slave of one channel: unit 0 gets mask 0x5 (ports 0 and 2),
		// unit 1 gets 0xa (ports 1 and 3).
		mask = 0x0005 << ch->unit;
	} else if (pci_read_config(parent, 0x90, 1) & 0x04) {
		// Both ports belong to this one channel, so both are cycled together.
		mask = 0x0003;
	} else {
		// One port per channel leaves no room for a slave; the flag keeps ata_generic_reset,
		// called below, from probing for one.
		mask = 0x0001 << ch->unit;
		ch->flags |= ATA_NO_SLAVE;
	}
	// Only the bits of this channel's ports change, so the other channel's ports stay up while
	// this one is reset.
	pci_write_config(parent, 0x92, pci_read_config(parent, 0x92, 2) & ~u_int(mask), 2);
	DELAY(10);
	pci_write_config(parent, 0x92, pci_read_config(parent, 0x92, 2) | u_int(mask), 2);
	for (int timeout = 0; timeout < 100; timeout++) {
		uint8_t status = ata_idx_inb(ch, ATA_STATUS);
		// The state bits sit four above the enable bits: mask 0x5 is looked for as 0x50. A status
		// of 0xff means no drive drives the bus yet. The wait ends after 100 rounds of 10 ms,
		// about a second, and the reset goes on either way.
		if (((pci_read_config(parent, 0x92, 2) >> 4) & u_int(mask)) == u_int(mask) &&
		    status != 0xff)
			break;
		ata_udelay(10000);
	}
	ata_generic_reset(dev);
}

} // namespace

// Limits the mode to what chip and cable allow, tells the drive, and only then programs the
// controller. If the drive refuses, registers and atadev->mode keep their old values, so both ends
// still agree.
void
ata_intel_new_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	// Numbers the drives 0 to 3 across both channels: the slave on channel 1 is 1 * 2 + 1 = 3. The
	// bit positions in the registers below follow from this number.
	int devno = (ch->unit << 1) + (atadev->unit == ATA_DEV_SLAVE ? 1 : 0);
	uint32_t reg40 = pci_read_config(gparent, 0x40, 4);
	uint8_t reg44 = uint8_t(pci_read_config(gparent, 0x44, 1));
	uint8_t reg48 = uint8_t(pci_read_config(gparent, 0x48, 1));
	uint16_t reg4a = uint16_t(pci_read_config(gparent, 0x4a, 2));
	uint16_t reg54 = uint16_t(pci_read_config(gparent, 0x54, 2));
	int requested = mode;

	mode = ata_limit_mode(dev, mode, ctlr->chip->max_dma);
	// Modes above UDMA2 need the cable bit of this drive in register 0x54: drive 3 is tested with
	// 0x10 << 3 = 0x80. Without it the mode drops to UDMA2.
	if (mode > ATA_UDMA2 && !(reg54 & (0x10 << devno))) {
		ata_print_cable(dev, "controller");
		mode = ATA_UDMA2;
	}
	// The test uses the mode as requested, before limiting; a plain PIO request goes straight to
	// the controller's timing without a SETFEATURES command.
	if (requested > ATA_PIO_MAX) {
		int error = ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode));
		if (bootverbose)
			device_printf(dev, "%ssetting %s on %s chip\n", error ? "FAILURE " : "",
			    ata_mode2str(mode), ctlr->chip->text);
		if (error != 0)
			return;
	}
	ata_intel_timing t = ata_intel_timing_for(reg40, reg44, reg48, reg4a, reg54, devno, mode);
	pci_write_config(gparent, 0x48, t.reg48, 1);
	pci_write_config(gparent, 0x4a, t.reg4a, 2);
	pci_write_config(gparent, 0x54, t.reg54, 2);
	pci_write_config(gparent, 0x40, t.reg40, 4);
	pci_write_config(gparent, 0x44, t.reg44, 1);
	atadev->mode = mode;
}

// Pure computation: each result is the old register value with this drive's fields replaced, so it
// can be checked without a controller.
ata_intel_timing
ata_intel_timing_for(uint32_t reg40, uint8_t reg44, uint8_t reg48, uint16_t reg4a,
    uint16_t reg54, int devno, int mode)
{
	ata_intel_timing t{};
	if (mode >= ATA_UDMA0) {
		t.reg48 = uint8_t(reg48 | (1 << devno));
		// Each drive owns a four-bit group, of which the low two bits are set here: odd modes give
		// 1, even modes 2. For drive 1 in UDMA2 that is 2 << 4 = 0x20.
		t.reg4a = uint16_t((reg4a & ~(0x3 << (devno << 2))) |
		    ((0x01 + !(mode & 0x01)) << (devno << 2)));
	} else {
		t.reg48 = uint8_t(reg48 & ~(1 << devno));
		t.reg4a = uint16_t(reg4a & ~(0x3 << (devno << 2)));
	}
	reg54 |= 0x0400;
	if (mode >= ATA_UDMA2)
		reg54 |= uint16_t(0x1 << devno);
	else
		reg54 &= uint16_t(~(0x1 << devno));
	if (mode >= ATA_UDMA5)
		reg54 |= uint16_t(0x1000 << devno);
	else
		reg54 &= uint16_t(~(0x1000 << devno));
	t.reg54 = reg54;

	// Replaces the low byte of each 16-bit half, one half per channel, with 0x77 and sets bit 14
	// of each; the other high bits survive until mask40 is applied.
	reg40 &= 0xff00ff00;
	reg40 |= 0x40774077;
	// The clamp keeps the index inside the 14 entries whatever mode comes in.
	uint8_t timing = ata_intel_timings[imin(ata_mode2idx(mode), 13)];
	uint32_t mask40, new40;
	uint8_t mask44 = 0, new44 = 0;
	if (devno & 1) {	// the slave's timing goes to 0x44
		mask40 = 0x00003300;
		new40 = 0;
		mask44 = 0x0f;
		// Packs the two timing fields into four adjacent bits: 0x23 becomes (0x20 >> 2) | 0x03 =
		// 0x0b, or 0xb0 after the shift for the second channel.
		new44 = uint8_t(((timing & 0x30) >> 2) | (timing & 0x03));
	} else {
		mask40 = 0x00003300;
		new40 = uint32_t(timing) << 8;
	}
	if (devno & 2) {	// the second channel
		mask40 <<= 16;
		new40 <<= 16;
		mask44 = uint8_t(mask44 << 4);
		new44 = uint8_t(new44 << 4);
	}
	t.reg40 = (reg40 & ~mask40) | new40;
	t.reg44 = uint8_t((reg44 & ~mask44) | new44);
	return t;
}

void
ata_intel_31244_map(ata_chan *ch, resource *win)
{
	// Every channel has 0x200 bytes, after a first block of the same size shared by the
	// controller: channel 3 starts at 0x800.
	int b = 0x200 + 0x200 * ch->unit;
	const struct { int reg, offset; } map[] = {
		{ATA_DATA, 0}, {ATA_FEATURE, 6}, {ATA_COUNT, 8}, {ATA_SECTOR, 12},
		{ATA_CYL_LSB, 16}, {ATA_CYL_MSB, 20}, {ATA_DRIVE, 24}, {ATA_COMMAND, 29},
		{ATA_ERROR, 4}, {ATA_STATUS, 28}, {ATA_ALTSTAT, 40}, {ATA_CONTROL, 41},
		{ATA_SSTATUS, 0x100}, {ATA_SERROR, 0x104}, {ATA_SCONTROL, 0x108},
		{ATA_BMCMD_PORT, 0x70}, {ATA_BMSTAT_PORT, 0x72}, {ATA_BMDTP_PORT, 0x74},
	};
	for (const auto &m : map)
		ata_set_reg(ch, m.reg, win, b + m.offset);
	// The ATAPI interrupt reason is read from the same register as the sector count, hence the
	// same offset 8.
	ata_set_reg(ch, ATA_IREASON, win, b + 8);
	ch->flags |= ATA_NO_SLAVE;
	// The shared register at offset 4 has a byte per channel; channel 2 sets bit 16. Reading first
	// preserves the bits of the others.
	ata_res_outl(win, 4, ata_res_inl(win, 4) | (1u << (8 * (ch->unit & 3))));
}

int
ata_intel_31244_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	ata_intel_31244_map(ch, ctlr->r_res2);
	// Hooks are replaced after ata_pci_hw so that its own choice cannot overwrite them.
	ata_pci_hw(dev);
	ch->hw.status = ata_intel_31244_status;
	ch->hw.command = ata_intel_31244_command;
	return 0;
}

int
ata_intel_31244_status(device_t dev)
{
	// SATA link events are looked at on every interrupt, before the ordinary status check decides
	// whether the channel has work.
	ata_sata_serror_event(dev);
	return ata_pci_status(dev);
}

// Each 16-bit write carries a high-order byte and its low-order partner. For LBA 0x060504030201
// the sector register gets 0x0401, the cylinder registers 0x0502 and 0x0603. The command register
// goes last, as writing it starts the drive.
void
ata_intel_31244_taskfile48(ata_chan *ch, const ata_request *request, int unit)
{
	uint64_t lba = request->u.ata.lba;
	ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_IBM | ATA_D_LBA | unit));
	ata_idx_outb(ch, ATA_CONTROL, ATA_A_4BIT);
	ata_idx_outw(ch, ATA_FEATURE, request->u.ata.feature);
	ata_idx_outw(ch, ATA_COUNT, request->u.ata.count);
	ata_idx_outw(ch, ATA_SECTOR, uint16_t(((lba >> 16) & 0xff00) | (lba & 0x00ff)));
	ata_idx_outw(ch, ATA_CYL_LSB, uint16_t(((lba >> 24) & 0xff00) | ((lba >> 8) & 0x00ff)));
	ata_idx_outw(ch, ATA_CYL_MSB, uint16_t(((lba >> 32) & 0xff00) | ((lba >> 16) & 0x00ff)));
	ata_idx_outb(ch, ATA_COMMAND, request->u.ata.command);
}

int
ata_intel_31244_command(ata_request *request)
{
	ata_dev *atadev = ata_dev_of(request->dev);
	if (!(atadev->flags & ATA_D_48BIT_ACTIVE))
		return ata_generic_command(request);
	ata_intel_31244_taskfile48(ata_chan_of(request->parent), request, atadev->unit);
	return 0;
}

void
ata_intel_31244_reset(device_t dev)
{
	ata_sata_phy_enable(ata_chan_of(dev));
}

// Picks the hooks by chip. Order matters: the two parts known by chipid are handled before max_dma
// is looked at, since the 31244 also has a SATA mode and would otherwise take the ICH path.
int
ata_intel_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	if (ctlr->chip->chipid == 0x12308086) {
		ctlr->setmode = ata_intel_old_setmode;
		return 0;
	}
	if (ctlr->chip->chipid == 0x32008086) {
		// Not set up as an IDE function, it is four ports in its own
		// register block.
		if (pci_get_subclass(dev) != PCIS_STORAGE_IDE) {
			if (ata_map_window2(dev, SYS_RES_MEMORY, PCIR_BAR(0)) != 0)
				return ENXIO;
			ctlr->channels = 4;
			ctlr->allocate = ata_intel_31244_allocate;
			ctlr->reset = ata_intel_31244_reset;
		}
		ctlr->setmode = ata_sata_setmode;
		return 0;
	}
	if (ctlr->chip->max_dma >= ATA_SA150) {
		// Enables all four ports at once; ata_intel_reset later cycles those of one channel.
		pci_write_config(dev, 0x92, pci_read_config(dev, 0x92, 2) | 0x0f, 2);
		ctlr->allocate = ata_intel_allocate;
		ctlr->reset = ata_intel_reset;
		if (ctlr->chip->cfg1 != 0) {
			ctlr->r_type2 = SYS_RES_MEMORY;
			ctlr->r_rid2 = ATA_AHCI_BASE_RID;
			ctlr->r_res2 = bus_alloc_resource(dev, ctlr->r_type2, &ctlr->r_rid2, 0, ~0UL, 1,
			    RF_ACTIVE);
			bool ahci_mode = ctlr->chip->cfg1 == ATA_INTEL_AHCI_ONLY ||
			    (pci_read_config(dev, 0x90, 1) & 0xc0) != 0;
			// The hooks set above stay in force if the window could not be had or the part is not
			// in AHCI mode, so it then runs as taskfile channels.
			if (ctlr->r_res2 != nullptr && ahci_mode) {
				if (ata_ahci_ctlr_reset(dev) != 0)
					return ENXIO;
				// The capability field holds the port count less one: 5 means 6 channels.
				ctlr->channels = int((ahci_rd(ctlr->r_res2, ATA_AHCI_CAP) & 0x1f) + 1);
				ahci_wr(ctlr->r_res2, ATA_AHCI_GHC,
				    ahci_rd(ctlr->r_res2, ATA_AHCI_GHC) | ATA_AHCI_GHC_IE);
				ctlr->allocate = ata_ahci_allocate;
				ctlr->reset = ata_ahci_reset;
				ctlr->dmainit = ata_ahci_dmainit;
			}
		}
		ctlr->setmode = ata_sata_setmode;
		// Clears the interrupt-disable bit of the PCI command register, without which the
		// function's INTx line stays silent.
		pci_write_config(dev, PCIR_COMMAND, pci_read_config(dev, PCIR_COMMAND, 2) & ~0x0400u,
		    2);
		return 0;
	}
	ctlr->allocate = ata_intel_allocate;
	ctlr->setmode = ata_intel_new_setmode;
	return 0;
}

} // namespace kernel
