// The ATI and ServerWorks chips (one timing layout), the ITE IT821x and the
// National Geode companion: their tables, set-up and timings.

#include "dev/ata/ata_pata_misc.h"

#include "dev/ata/ata_cyrix.h"
#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_siliconimage.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Drives four families of parallel-ATA chips, each with an id table, an ident routine, a chipinit
// and a setmode. Ident stores the table entry and chipinit; chipinit hooks the interrupt, prepares
// registers where the chip needs it and installs setmode. Setmode lowers the requested mode to
// what chip and cable allow, sends it to the drive, and programs the controller and records the
// mode only after the drive accepts. The register work sits in separate functions that take a
// configuration space and a device number, so they need no device tree. ATI and ServerWorks share
// one setmode body and timing layout, while ATI's SATA entries go to the Silicon Image code
// instead.
const ata_chipent ata_ati_ids[] = {
	{0x43491002, 0x00, 0, 0x00, ATA_UDMA5, "IXP200"},
	{0x43691002, 0x00, 0, 0x00, ATA_UDMA6, "IXP300"},
	{0x43761002, 0x00, 0, 0x00, ATA_UDMA6, "IXP400"},
	{0x436e1002, 0x00, ATA_ATI_SIIMAGE, 0x00, ATA_SA150, "IXP300"},
	{0x43791002, 0x00, ATA_ATI_SIIMAGE, 0x00, ATA_SA150, "IXP400"},
	{0x437a1002, 0x00, ATA_ATI_SIIMAGE, 0x00, ATA_SA150, "IXP400"},
	{0, 0, 0, 0, 0, nullptr},
};

// Order matters for the two entries with id 0x02121166, as the first entry whose revision is not
// above the chip's wins. Revision 0x93 takes the 0x92 entry with ATA_UDMA5, while 0x80 falls
// through to the 0x00 entry with ATA_UDMA4. Swapped, the 0x00 entry would match both.
const ata_chipent ata_serverworks_ids[] = {
	{0x02111166, 0x00, ATA_SWKS_ROSB4, 0x00, ATA_UDMA2, "ROSB4"},
	{0x02121166, 0x92, ATA_SWKS_CSB100, 0x00, ATA_UDMA5, "CSB5"},
	{0x02121166, 0x00, ATA_SWKS_CSB_NO100, 0x00, ATA_UDMA4, "CSB5"},
	{0x02131166, 0x00, ATA_SWKS_CSB100, 0x00, ATA_UDMA5, "CSB6"},
	{0x02171166, 0x00, ATA_SWKS_CSB_NO100, 0x00, ATA_UDMA4, "CSB6"},
	{0, 0, 0, 0, 0, nullptr},
};

const ata_chipent ata_ite_ids[] = {
	{0x82121283, 0x00, 0, 0x00, ATA_UDMA6, "IT8212F"},
	{0x82111283, 0x00, 0, 0x00, ATA_UDMA6, "IT8211F"},
	{0, 0, 0, 0, 0, nullptr},
};

const ata_chipent ata_national_ids[] = {
	{0x0502100b, 0x00, 0, 0x00, ATA_UDMA2, "Geode SC1100"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// Indexed by ata_mode2idx, which numbers PIO and DMA modes in one sequence; the DMA table below is
// indexed by the mode's low nibble.
constexpr uint8_t ati_piotimings[14] = {0x5d, 0x47, 0x34, 0x22, 0x20, 0x34, 0x22, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20};
constexpr uint8_t ati_dmatimings[3] = {0x77, 0x21, 0x20};
constexpr uint8_t ite_udmatiming[7] = {0x44, 0x42, 0x31, 0x21, 0x11, 0xa2, 0x91};
constexpr uint8_t ite_chtiming[8] = {0xaa, 0xa3, 0xa1, 0x33, 0x31, 0x88, 0x32, 0x31};
constexpr uint32_t national_udma[3] = {0x80921250, 0x80911140, 0x80911030};
constexpr uint32_t national_wdma[3] = {0x80077771, 0x80012121, 0x80002020};
constexpr uint32_t national_pio[11] = {0x9172d132, 0x21717121, 0x00803020, 0x20102010,
    0x00100010, 0x00803020, 0x20102010, 0x00100010, 0x00100010, 0x00100010, 0x00100010};

// An entry of a table indexed by a mode's low nibble or index, the last
// one for anything past its end.
template <typename T, size_t N>
T at(const T (&table)[N], int i)
{
	// Clamps both ends: in a three-entry table, index -1 gives entry 0 and index 5 gives entry 2.
	return table[size_t(imin(imax(i, 0), int(N) - 1))];
}

// The mask is given unshifted, and value is masked too, so extra bits cannot spill into a
// neighbouring field. replace_field(0x1234, 4, 0xf, 0xa) gives 0x12a4.
uint32_t
replace_field(uint32_t old, int shift, uint32_t mask, uint32_t value)
{
	return (old & ~(mask << shift)) | ((value & mask) << shift);
}

// The ATI layout after the device's cable check, shared with ServerWorks.
void
ati_layout_setmode(device_t dev, int mode)
{
	// The drive's parent is the channel and the channel's parent is the controller, whose
	// configuration space holds the timings.
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_pci_cfgspace cfg(gparent);
	// The result may be lower than the requested mode, and that lowered value is used from here
	// on.
	mode = ata_check_80pin(dev, ata_limit_mode(dev, mode, ctlr->chip->max_dma));
	// The drive is switched first. If it refuses, the controller's timings and the recorded mode
	// stay as they were.
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_ati_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace

void
ata_ati_timing(ata_cfgspace &cfg, int devno, int mode)
{
	// The timing bytes run in the opposite order within a channel: devno 0, 1, 2, 3 give shifts 8,
	// 0, 24, 16. The mode nibbles at 0x56 and 0x4a and the enable bits at 0x54 follow devno
	// directly.
	int shift = (devno ^ 1) * 8;
	uint32_t bit = 1u << devno;
	if (mode >= ATA_UDMA0) {
		cfg.write(0x56, replace_field(cfg.read(0x56, 2), 4 * devno, 0xf, uint32_t(mode & 0xf)), 2);
		cfg.write(0x54, cfg.read(0x54, 1) | bit, 1);
		cfg.write(0x44, replace_field(cfg.read(0x44, 4), shift, 0xff, 0x20), 4);
	} else if (mode >= ATA_WDMA0) {
		cfg.write(0x54, cfg.read(0x54, 1) & ~bit, 1);
		cfg.write(0x44, replace_field(cfg.read(0x44, 4), shift, 0xff,
		    at(ati_dmatimings, mode & 0xf)), 4);
	} else {
		// PIO turns the drive's UDMA bit off and leaves its DMA timing byte at 0x44 alone.
		cfg.write(0x54, cfg.read(0x54, 1) & ~bit, 1);
	}
	// Done for DMA modes as well as PIO. PIO modes are coded from 8 up, so PIO4, 0x0c, is stored
	// as 4.
	cfg.write(0x4a, replace_field(cfg.read(0x4a, 2), 4 * devno, 0xf, uint32_t((mode - 8) & 0xf)), 2);
	cfg.write(0x40, replace_field(cfg.read(0x40, 4), shift, 0xff,
	    at(ati_piotimings, ata_mode2idx(mode))), 4);
}

int
ata_ati_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_ati_ids, "ATI", ata_ati_chipinit);
}

int
ata_ati_chipinit(device_t dev)
{
	// The SATA parts are the Silicon Image core.
	if (ata_ctlr_of(dev)->chip->cfg1 == ATA_ATI_SIIMAGE)
		return ata_sii_chipinit(dev);
	return ata_chipinit_setmode(dev, ata_ati_setmode);
}

void
ata_ati_setmode(device_t dev, int mode)
{
	ati_layout_setmode(dev, mode);
}

int
ata_serverworks_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_serverworks_ids, "ServerWorks", ata_serverworks_chipinit);
}

// ROSB4 has no work here; its set-up is in the bridge, see ata_serverworks_rosb4_bridge_regs.
void
ata_serverworks_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	if (chip.cfg1 == ATA_SWKS_ROSB4)
		return;
	// True when a bit other than 0x40 is set. A CSB_NO100 chip reading 0x40 is thus written 0x02,
	// and one reading 0x41 is written 0x03; the old contents are not kept.
	bool others = (cfg.read(0x5a, 1) & ~0x40u) != 0;
	cfg.write(0x5a, (chip.cfg1 == ATA_SWKS_CSB100 || others) ? 0x03 : 0x02, 1);
}

void
ata_serverworks_rosb4_bridge_regs(ata_cfgspace &bridge)
{
	uint32_t old = bridge.read(0x64, 4);
	// Clears bits 13 and 14, then sets bit 14 again, and keeps the rest of the register: 0xff00
	// becomes 0xdf00.
	bridge.write(0x64, (old & ~0xff00u) | (((old >> 8) & 0x9f) << 8) | 0x4000, 4);
}

int
ata_serverworks_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	if (ctlr->chip->cfg1 == ATA_SWKS_ROSB4) {
		device_t bridge = ata_find_sibling(dev, 0x02001166);
		if (bridge != nullptr) {
			ata_pci_cfgspace cfg(bridge);
			ata_serverworks_rosb4_bridge_regs(cfg);
		}
		// A flag for the whole system, set whether or not the bridge was found.
		serverworks_rosb4 = true;
	} else {
		ata_pci_cfgspace cfg(dev);
		ata_serverworks_chipinit_regs(cfg, *ctlr->chip);
	}
	ctlr->setmode = ata_serverworks_setmode;
	return 0;
}

void
ata_serverworks_setmode(device_t dev, int mode)
{
	ati_layout_setmode(dev, mode);
}

int
ata_ite_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_ite_ids, "ITE", ata_ite_chipinit);
}

void
ata_ite_chipinit_regs(ata_cfgspace &cfg)
{
	// Clears bits 0, 1 and 7 and leaves the per-drive mode bits 3 to 6, which ata_ite_timing
	// manages.
	cfg.write(0x50, cfg.read(0x50, 1) & ~0x83u, 1);
	// This is the value against which ata_ite_timing first compares channel 0's shared timing, so
	// there only a larger byte replaces it.
	cfg.write(0x54, 0x31, 1);
	cfg.write(0x56, 0x31, 1);
}

int
ata_ite_chipinit(device_t dev)
{
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_ite_chipinit_regs(cfg);
	ata_ctlr_of(dev)->setmode = ata_ite_setmode;
	return 0;
}

bool
ata_ite_cable_ok(ata_cfgspace &cfg, int channel)
{
	return !(cfg.read(0x40, 2) & (channel != 0 ? 0x08u : 0x04u));
}

// Each drive has a bit in 0x50, clear for UDMA and set otherwise, and its own UDMA byte. For devno
// 3 the bit is 0x40, the UDMA byte is at 0x5b and the byte shared by its channel is at 0x58.
void
ata_ite_timing(ata_cfgspace &cfg, int devno, int mode)
{
	int unit = devno >> 1, slave = devno & 1;
	uint32_t bit = 1u << (devno + 3);
	if (mode >= ATA_UDMA0) {
		cfg.write(0x50, cfg.read(0x50, 1) & ~bit, 1);
		cfg.write(0x56 + 4 * unit + slave, at(ite_udmatiming, mode & 0xf), 1);
	} else {
		cfg.write(0x50, cfg.read(0x50, 1) | bit, 1);
		// Master and slave share the channel's byte: the slower wins.
		int reg = 0x54 + 4 * unit;
		uint8_t timing = at(ite_chtiming, ata_mode2idx(mode));
		// A larger byte counts as slower. If the register holds 0x33, a timing of 0x31 leaves it
		// and 0xa3 replaces it.
		if (timing > cfg.read(reg, 1))
			cfg.write(reg, timing, 1);
	}
}

void
ata_ite_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_pci_cfgspace cfg(gparent);
	mode = ata_limit_mode(dev, mode, ATA_UDMA6);
	// Modes above UDMA2 need the 80-conductor cable, so without one the mode drops to UDMA2 before
	// the drive is told.
	if (mode > ATA_UDMA2 && !ata_ite_cable_ok(cfg, ch->unit)) {
		ata_print_cable(dev, "controller");
		mode = ATA_UDMA2;
	}
	int error = ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode));
	if (bootverbose)
		device_printf(dev, "%s setting %s on ITE8212F chip\n", error ? "failed" : "success",
		    ata_mode2str(mode));
	if (error != 0)
		return;
	ata_ite_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

int
ata_national_ident(device_t dev)
{
	return ata_name_chip(dev, ata_national_ids, "National Geode SC1100 ATA33 controller",
	    ata_national_chipinit);
}

int
ata_national_chipinit(device_t dev)
{
	return ata_chipinit_setmode(dev, ata_national_setmode);
}

void
ata_national_timing(ata_cfgspace &cfg, int devno, int mode)
{
	// Each drive owns eight bytes, with the PIO word first and the DMA word four bytes later:
	// devno 3 uses 0x58 and 0x5c. For a PIO mode the DMA word just gets bit 31 set.
	int reg = 0x44 + 8 * devno;
	if (mode >= ATA_UDMA0)
		cfg.write(reg, at(national_udma, mode & 0xf), 4);
	else if (mode >= ATA_WDMA0)
		cfg.write(reg, at(national_wdma, mode & 0xf), 4);
	else
		cfg.write(reg, cfg.read(reg, 4) | 0x80000000u, 4);
	cfg.write(0x40 + 8 * devno, at(national_pio, ata_mode2idx(mode)), 4);
}

void
ata_national_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_pci_cfgspace cfg(gparent);
	// The mode goes by address, so the message, the timings and the recorded mode use the value
	// the call leaves there.
	int error = ata_cyrix_setxfer(dev, &mode);
	if (bootverbose)
		device_printf(dev, "%s setting %s on National chip\n", error ? "failed" : "success",
		    ata_mode2str(mode));
	if (error != 0)
		return;
	ata_national_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
