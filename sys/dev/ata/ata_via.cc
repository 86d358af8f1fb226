// The VIA south bridges and controllers and the AMD chips: one timing
// scheme, a byte per device for PIO and DMA cycles and one for UDMA.

#include "dev/ata/ata_via.h"

#include "dev/ata/ata_sata_chips.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Searched among the devices in slots 0 .. 99 when the IDE function is
// the south bridge's common 0x0571 one.
const ata_chipent ata_via_southbridge_ids[] = {
	{0x05861106, 0x02, ATA_VIA33, 0x00, ATA_UDMA2, "82C586B"},
	{0x05861106, 0x00, ATA_VIA33, 0x00, ATA_WDMA2, "82C586"},
	{0x05961106, 0x12, ATA_VIA66, ATA_VIA_CLOCK, ATA_UDMA4, "82C596B"},
	{0x05961106, 0x00, ATA_VIA33, 0x00, ATA_UDMA2, "82C596"},
	{0x06861106, 0x40, ATA_VIA100, ATA_VIA_SOUTHBRIDGE, ATA_UDMA5, "82C686B"},
	{0x06861106, 0x10, ATA_VIA66, ATA_VIA_CLOCK, ATA_UDMA4, "82C686A"},
	{0x06861106, 0x00, ATA_VIA33, 0x00, ATA_UDMA2, "82C686"},
	{0x82311106, 0x00, ATA_VIA100, ATA_VIA_SOUTHBRIDGE, ATA_UDMA5, "8231"},
	{0x30741106, 0x00, ATA_VIA100, 0x00, ATA_UDMA5, "8233"},
	{0x31091106, 0x00, ATA_VIA100, 0x00, ATA_UDMA5, "8233C"},
	{0x31471106, 0x00, ATA_VIA133, 0x00, ATA_UDMA6, "8233A"},
	{0x31771106, 0x00, ATA_VIA133, 0x00, ATA_UDMA6, "8235"},
	{0x32271106, 0x00, ATA_VIA133, 0x00, ATA_UDMA6, "8237"},
	{0x33491106, 0x00, ATA_VIA133, 0x00, ATA_UDMA6, "8251"},
	{0, 0, 0, 0, 0, nullptr},
};

// Controllers matched by their own id. The 6410 runs the UDMA133 timings.
const ata_chipent ata_via_ids[] = {
	{0x31641106, 0x00, ATA_VIA133, 0x00, ATA_UDMA6, "6410"},
	{0x31491106, 0x00, 7, 0x00, ATA_SA150, "6420"},
	{0x32491106, 0x00, 6, ATA_VIA_BAR, ATA_SA150, "6421"},
	{0x33491106, 0x00, 0, ATA_VIA_AHCI, ATA_SA150, "8251"},
	{0, 0, 0, 0, 0, nullptr},
};

// The 756 row lacks ATA_AMD_CABLE, so ata_via_family_setmode takes the device's word on the cable
// there; the other rows have the controller's own cable bits read.
const ata_chipent ata_amd_ids[] = {
	{0x74091022, 0x00, ATA_AMDNVIDIA, 0x00, ATA_UDMA4, "756"},
	{0x74111022, 0x00, ATA_AMDNVIDIA, ATA_AMD_CABLE | ATA_AMD_PREFETCH, ATA_UDMA5, "766"},
	{0x74411022, 0x00, ATA_AMDNVIDIA, ATA_AMD_CABLE, ATA_UDMA5, "768"},
	{0x74691022, 0x00, ATA_AMDNVIDIA, ATA_AMD_CABLE, ATA_UDMA6, "8111"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// Indexed by ata_mode2idx() clamped to 0 .. 13 in ata_via_family_pre_timing, so the table must
// keep its 14 entries.
constexpr uint8_t via_dmatiming[14] = {0xa8, 0x65, 0x42, 0x22, 0x20, 0x42, 0x22, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20};

// UDMA timing bytes by generation, indexed by UDMA number.
struct via_udma_row {
	int count;
	uint8_t value[7];
};
// Rows follow the order of cfg1, ATA_VIA33 to ATA_AMDNVIDIA, and must stay in step with that enum.
// Entries past a row's count are zero and are kept out of reach by the clamp in
// ata_via_family_timing.
constexpr via_udma_row via_udma[5] = {
	{3, {0xc2, 0xc1, 0xc0}},
	{5, {0xee, 0xec, 0xea, 0xe9, 0xe8}},
	{6, {0xf7, 0xf6, 0xf4, 0xf2, 0xf1, 0xf0}},
	{7, {0xf7, 0xf7, 0xf6, 0xf4, 0xf2, 0xf1, 0xf0}},
	{7, {0xc2, 0xc1, 0xc0, 0xc4, 0xc5, 0xc6, 0xc7}},
};

constexpr uint32_t via_southbridges[] = {0x03051106, 0x03911106, 0x31021106, 0x31121106};

void
describe(device_t dev, const char *vendor, const ata_chipent *idx)
{
	// The text lives on the stack, so the description has to be set with the copying call;
	// snprintf cuts it at 63 characters.
	char buffer[64];
	snprintf(buffer, sizeof(buffer), "%s %s %s controller", vendor, idx->text,
	    ata_mode2str(idx->max_dma));
	device_set_desc_copy(dev, buffer);
}

} // namespace

// The id 0x0571 does not tell the generation, so for it the row comes from the south bridge found
// nearby; another id is looked up directly. A match leaves the row and its init routine in ctlr
// for the later steps, and no match leaves ctlr untouched.
int
ata_via_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = pci_get_devid(dev) == 0x05711106 ?
	    ata_find_chip(dev, ata_via_southbridge_ids, -99) : ata_match_chip(dev, ata_via_ids);
	if (idx == nullptr)
		return ENXIO;
	describe(dev, "VIA", idx);
	ctlr->chip = idx;
	// A max_dma above ATA_UDMA6 marks a SATA row. Its cfg1, such as 7 for the 6420, is no timing
	// generation, so it must not reach the parallel setmode.
	ctlr->chipinit = idx->max_dma > ATA_UDMA6 ? ata_via_sata_chipinit : ata_via_chipinit;
	return 0;
}

void
ata_via_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	if (chip.cfg2 & ATA_VIA_CLOCK)
		cfg.write(0x50, 0x030b030b, 4);
	// Bits 7 and 4 are kept and the others become 0x2a: 0xff read is written back as 0xba.
	cfg.write(0x43, (cfg.read(0x43, 1) & 0x90) | 0x2a, 1);
	cfg.write(0x44, cfg.read(0x44, 1) | 0x08, 1);
	// Only bits 2 and 3 survive: 0x05 becomes 0xf4.
	cfg.write(0x46, (cfg.read(0x46, 1) & 0x0c) | 0xf0, 1);
	cfg.write(0x60, 0x0200, 2);
	cfg.write(0x68, 0x0200, 2);
}

int
ata_via_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	if (ctlr->chip->cfg2 & ATA_VIA_SOUTHBRIDGE)
		ata_via_southbridge_fixup(dev);
	ata_pci_cfgspace cfg(dev);
	ata_via_chipinit_regs(cfg, *ctlr->chip);
	ctlr->setmode = ata_via_family_setmode;
	return 0;
}

// A high nibble of 0xd in register 0x76 means the fix is in place, so a second call writes nothing
// and returns false. The low nibble is kept: 0x4a becomes 0xda.
bool
ata_via_southbridge_fix_regs(ata_cfgspace &bridge)
{
	uint32_t reg76 = bridge.read(0x76, 1);
	if ((reg76 & 0xf0) == 0xd0)
		return false;
	bridge.write(0x75, 0x80, 1);
	bridge.write(0x76, (reg76 & 0x0f) | 0xd0, 1);
	return true;
}

void
ata_via_southbridge_fixup(device_t dev)
{
	for (uint32_t id : via_southbridges) {
		device_t bridge = ata_find_sibling(dev, id);
		if (bridge == nullptr)
			continue;
		ata_pci_cfgspace cfg(bridge);
		if (ata_via_southbridge_fix_regs(cfg))
			device_printf(dev, "Correcting VIA config for southbridge data corruption bug\n");
		// The first bridge present ends the search, even when it needed no change.
		return;
	}
}

int
ata_amd_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = ata_match_chip(dev, ata_amd_ids);
	if (idx == nullptr)
		return ENXIO;
	describe(dev, "AMD", idx);
	ctlr->chip = idx;
	ctlr->chipinit = ata_amd_chipinit;
	return 0;
}

void
ata_amd_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	// Sets the high nibble and keeps the low one: 0x03 becomes 0xf3.
	if (chip.cfg2 & ATA_AMD_PREFETCH)
		cfg.write(0x41, (cfg.read(0x41, 1) & 0x0f) | 0xf0, 1);
}

int
ata_amd_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	ata_amd_chipinit_regs(cfg, *ctlr->chip);
	ctlr->setmode = ata_via_family_setmode;
	return 0;
}

// The registers run downwards: devno 0 is at 0x53 and devno 3 at 0x50, or 0x63 and 0x60 with
// ATA_NVIDIA_BANK. The PIO/DMA byte sits 8 below, so devno 0 has it at 0x4b.
int
ata_via_family_reg(const ata_chipent &chip, int devno)
{
	return 0x53 - devno + ((chip.cfg2 & ATA_NVIDIA_BANK) ? 0x10 : 0);
}

bool
ata_via_family_cable_ok(ata_cfgspace &cfg, const ata_chipent &chip, int devno)
{
	if (!(chip.cfg2 & ATA_AMD_CABLE))
		return true;
	return (cfg.read(0x42, 1) & (1u << devno)) != 0;
}

void
ata_via_family_pre_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode)
{
	if (chip.cfg1 == ATA_VIA133)
		return;
	int idx = imin(imax(ata_mode2idx(mode), 0), 13);
	cfg.write(ata_via_family_reg(chip, devno) - 8, via_dmatiming[idx], 1);
}

void
ata_via_family_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode)
{
	int reg = ata_via_family_reg(chip, devno);
	// Modes below UDMA get one fixed byte in every generation, which replaces the UDMA timing of
	// an earlier mode.
	if (mode < ATA_UDMA0) {
		cfg.write(reg, 0x8b, 1);
		return;
	}
	// A mode past the generation's table (a row claiming more than its
	// generation runs) gets the generation's fastest timing.
	const via_udma_row &row = via_udma[imin(imax(chip.cfg1, 0), 4)];
	// An ATA_VIA66 chip at UDMA2 gets value[2], 0xea. An ATA_VIA33 row has count 3, so UDMA5 is
	// held to index 2 and gets 0xc0.
	cfg.write(reg, row.value[imin(mode & 0x7, row.count - 1)], 1);
}

// The mode is lowered to what chip and cable allow before any register is written, so both timing
// bytes and the device agree on it. If the device refuses the mode, the UDMA byte and atadev->mode
// keep their old values.
void
ata_via_family_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_dev *atadev = ata_dev_of(dev);
	int devno = ata_devno(dev);
	const ata_chipent &chip = *ctlr->chip;
	ata_pci_cfgspace cfg(gparent);

	mode = ata_limit_mode(dev, mode, chip.max_dma);
	if (chip.cfg2 & ATA_AMD_CABLE) {
		// The cable bit matters only above UDMA2, the fastest mode a 40-conductor cable carries.
		if (mode > ATA_UDMA2 && !ata_via_family_cable_ok(cfg, chip, devno)) {
			ata_print_cable(dev, "controller");
			mode = ATA_UDMA2;
		}
	} else {
		mode = ata_check_80pin(dev, mode);
	}
	ata_via_family_pre_timing(cfg, chip, devno, mode);
	if (ata_chip_setxfer(dev, mode, chip.text) != 0)
		return;
	ata_via_family_timing(cfg, chip, devno, mode);
	atadev->mode = mode;
}

} // namespace kernel
