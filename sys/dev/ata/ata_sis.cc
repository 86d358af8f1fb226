// The SiS chips: the IDE function is one, the south bridge beside it tells
// the generation; the 5513 function hides a 961 or 962/963 behind it.

#include "dev/ata/ata_sis.h"

#include "dev/ata/ata_sata_chips.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Identifies a SiS controller and programs its timing through PCI configuration space. Ident picks
// an entry from this table, and for a 5513 probes for a newer chip behind it; the entry's cfg1
// then selects the set-up registers, the cable test and the timing layout. SATA entries leave for
// ata_sis_sata_chipinit and do not use the timing code here. Mode setting runs in a fixed order:
// limit, cable check, command to the drive, controller timing. Rows that share an id list the
// higher revision first.
const ata_chipent ata_sis_ids[] = {
	{0x01821039, 0x00, ATA_SIS_SATA, 0, ATA_SA150, "182"},
	{0x01811039, 0x00, ATA_SIS_SATA, 0, ATA_SA150, "181"},
	{0x01801039, 0x00, ATA_SIS_SATA, 0, ATA_SA150, "180"},
	{0x09651039, 0x00, ATA_SIS133NEW, 0, ATA_UDMA6, "965"},
	{0x09641039, 0x00, ATA_SIS133NEW, 0, ATA_UDMA6, "964"},
	{0x09631039, 0x00, ATA_SIS133NEW, 0, ATA_UDMA6, "963"},
	{0x09621039, 0x00, ATA_SIS133NEW, 0, ATA_UDMA6, "962"},
	{0x07451039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "745"},
	{0x07351039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "735"},
	{0x07331039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "733"},
	{0x06351039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "635"},
	{0x06331039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "633"},
	{0x07301039, 0x00, ATA_SIS100OLD, 0, ATA_UDMA5, "730"},
	{0x06301039, 0x30, ATA_SIS100OLD, 0, ATA_UDMA5, "630S"},
	{0x06301039, 0x00, ATA_SIS66, 0, ATA_UDMA4, "630"},
	{0x06201039, 0x00, ATA_SIS66, 0, ATA_UDMA4, "620"},
	{0x05501039, 0x00, ATA_SIS66, 0, ATA_UDMA5, "550"},
	{0x05401039, 0x00, ATA_SIS66, 0, ATA_UDMA4, "540"},
	{0x05301039, 0x00, ATA_SIS66, 0, ATA_UDMA4, "530"},
	{0x55131039, 0xc2, ATA_SIS33, ATA_SIS_IDE_FUNCTION, ATA_UDMA2, "5513"},
	{0x55131039, 0x00, ATA_SIS33, ATA_SIS_IDE_FUNCTION, ATA_WDMA2, "5513"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// The chips found behind the 5513 function.
constexpr ata_chipent sis_962_963 = {0x55181039, 0x00, ATA_SIS133NEW, 0, ATA_UDMA6, "962/963"};
// Both 961 entries carry the same id but differ in family and top speed, so they use different
// timing tables: sis_gen4 for this one and sis_gen5 for the next.
constexpr ata_chipent sis_961_133 = {0x55171039, 0x00, ATA_SIS133OLD, 0, ATA_UDMA6, "961"};
constexpr ata_chipent sis_961_100 = {0x55171039, 0x00, ATA_SIS100NEW, 0, ATA_UDMA5, "961"};
// Serves only as a yes or no test for the bridge; its zero family and mode fields are not used.
constexpr ata_chipent sis_961_bridge[] = {
	{0x00081039, 0x10, 0, 0, 0, "961"},
	{0, 0, 0, 0, 0, nullptr},
};

// The timing tables are indexed by ata_mode2idx. Those with 15 entries serve the families that
// reach UDMA6, those with 14 the families that stop at UDMA5.
constexpr uint32_t sis_gen3[15] = {0x28269008, 0x0c266008, 0x04263008, 0x0c0a3008, 0x05093008,
    0x22196008, 0x0c0a3008, 0x05093008, 0x050939fc, 0x050936ac, 0x0509347c, 0x0509325c,
    0x0509323c, 0x0509322c, 0x0509321c};
constexpr uint16_t sis_gen4[15] = {0x00cb, 0x0067, 0x0044, 0x0033, 0x0031, 0x0044, 0x0033,
    0x0031, 0x8f31, 0x8a31, 0x8731, 0x8531, 0x8331, 0x8231, 0x8131};
constexpr uint16_t sis_gen5[14] = {0x00cb, 0x0067, 0x0044, 0x0033, 0x0031, 0x0044, 0x0033,
    0x0031, 0x8b31, 0x8731, 0x8531, 0x8431, 0x8231, 0x8131};
constexpr uint16_t sis_gen6_8[14] = {0x0c0b, 0x0607, 0x0404, 0x0303, 0x0301, 0x0404, 0x0303,
    0x0301, 0xf301, 0xd301, 0xb301, 0xa301, 0x9301, 0x8301};

template <typename T, size_t N>
T at(const T (&table)[N], int i)
{
	// Clamps the index, so 14 in a table of 14 entries reads the last one, 13.
	return table[size_t(imin(imax(i, 0), int(N) - 1))];
}

// The chip behind a 5513 function, or nullptr when it is a 5513.
const ata_chipent *
sis_hidden_chip(device_t dev)
{
	const ata_chipent *found = nullptr;
	// The probe flips a bit that can change the device id the function reports, so the id is read
	// afresh from configuration space. The register is restored before the result is acted on,
	// found or not.
	uint32_t reg57 = pci_read_config(dev, 0x57, 1);
	pci_write_config(dev, 0x57, reg57 & 0x7f, 1);
	if (pci_read_config(dev, PCIR_DEVVENDOR, 4) == 0x55181039)
		found = &sis_962_963;
	pci_write_config(dev, 0x57, reg57, 1);
	if (found != nullptr)
		return found;
	uint32_t reg4a = pci_read_config(dev, 0x4a, 1);
	// Second probe, reached only when the first found nothing: with bit 4 of 0x4a set, a 961
	// answers as 0x5517. The bridge lookup then chooses between the UDMA6 and the UDMA5 entry.
	pci_write_config(dev, 0x4a, reg4a | 0x10, 1);
	if (pci_read_config(dev, PCIR_DEVVENDOR, 4) == 0x55171039)
		found = ata_find_chip(dev, sis_961_bridge, pci_get_slot(dev)) != nullptr ?
		    &sis_961_133 : &sis_961_100;
	pci_write_config(dev, 0x4a, reg4a, 1);
	return found;
}

} // namespace

int
ata_sis_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = ata_find_chip(dev, ata_sis_ids, -int(pci_get_slot(dev)));
	if (idx == nullptr)
		return ENXIO;
	char buffer[64];
	// Only the 5513 rows carry this flag, so other chips are spared the probing writes.
	const ata_chipent *hidden = idx->cfg2 == ATA_SIS_IDE_FUNCTION ? sis_hidden_chip(dev) : nullptr;
	if (hidden != nullptr)
		idx = hidden;
	snprintf(buffer, sizeof(buffer), "SiS %s %s controller", idx->text,
	    ata_mode2str(idx->max_dma));
	// The text is in a stack buffer, so the device needs a copy of its own.
	device_set_desc_copy(dev, buffer);
	ctlr->chip = idx;
	ctlr->chipinit = idx->cfg1 == ATA_SIS_SATA ? ata_sis_sata_chipinit : ata_sis_chipinit;
	return 0;
}

int
ata_sis_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip)
{
	// ATA_SIS33 needs no register change. The SATA family has no case because its own chipinit is
	// used, and would end in ENXIO.
	switch (chip.cfg1) {
	case ATA_SIS33:
		return 0;
	case ATA_SIS66:
	case ATA_SIS100OLD:
		cfg.write(0x52, cfg.read(0x52, 1) & ~0x04u, 1);
		return 0;
	case ATA_SIS100NEW:
	case ATA_SIS133OLD:
		cfg.write(0x49, cfg.read(0x49, 1) & ~0x01u, 1);
		return 0;
	case ATA_SIS133NEW:
		// One register per channel, 0x50 and 0x52. Setting the bit by read and write keeps bit 15,
		// which ata_sis_cable_ok reads from the same registers.
		cfg.write(0x50, cfg.read(0x50, 2) | 0x0008, 2);
		cfg.write(0x52, cfg.read(0x52, 2) | 0x0008, 2);
		return 0;
	default:
		return ENXIO;
	}
}

int
ata_sis_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_pci_cfgspace cfg(dev);
	if (ata_sis_chipinit_regs(cfg, *ctlr->chip) != 0)
		return ENXIO;
	// Installed only when the chip's family was accepted above.
	ctlr->setmode = ata_sis_setmode;
	return 0;
}

bool
ata_sis_cable_ok(ata_cfgspace &cfg, const ata_chipent &chip, int channel)
{
	// The cable bits are inverted: a set bit means the cable is not fit for modes above UDMA2. The
	// newest family has one in each channel's own register, the others keep both in 0x48.
	if (chip.cfg1 == ATA_SIS133NEW)
		return !(cfg.read(channel != 0 ? 0x52 : 0x50, 2) & 0x8000);
	return !(cfg.read(0x48, 1) & (channel != 0 ? 0x20u : 0x10u));
}

void
ata_sis_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode)
{
	int idx = ata_mode2idx(mode);
	switch (chip.cfg1) {
	case ATA_SIS133NEW: {
		// Four bytes per device, moved up by 0x30 when bit 6 of 0x57 is set: devno 3 is then at
		// 0x40 + 12 + 0x30 = 0x7c, otherwise at 0x4c.
		int reg = 0x40 + 4 * devno + ((cfg.read(0x57, 1) & 0x40) ? 0x30 : 0);
		cfg.write(reg, at(sis_gen3, idx), 4);
		return;
	}
	case ATA_SIS133OLD:
		// The older layouts use two bytes per device, so devno 3 is at 0x46.
		cfg.write(0x40 + 2 * devno, at(sis_gen4, idx), 2);
		return;
	case ATA_SIS100NEW:
		cfg.write(0x40 + 2 * devno, at(sis_gen5, idx), 2);
		return;
	case ATA_SIS100OLD:
	case ATA_SIS66:
	case ATA_SIS33:
		cfg.write(0x40 + 2 * devno, at(sis_gen6_8, idx), 2);
		return;
	default:
		return;
	}
}

void
ata_sis_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_pci_cfgspace cfg(gparent);
	mode = ata_limit_mode(dev, mode, ctlr->chip->max_dma);
	// The mode is limited to what the chip can do first, so the cable is checked only if the
	// result is still above UDMA2.
	if (mode > ATA_UDMA2 && !ata_sis_cable_ok(cfg, *ctlr->chip, ch->unit)) {
		ata_print_cable(dev, "controller");
		mode = ATA_UDMA2;
	}
	// When the drive refuses the mode, neither the timing registers nor the recorded mode change,
	// and the two sides stay in step.
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_sis_timing(cfg, *ctlr->chip, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
