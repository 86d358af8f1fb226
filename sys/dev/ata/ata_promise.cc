// The Promise controllers. The SX4's staging through the card's memory is
// in ata_promise_sx4.cc.

#include "dev/ata/ata_promise.h"

#include "dev/ata/ata_promise_sx4.h"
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

// Identifies and drives the Promise IDE and SATA controllers. The probe matches the PCI id against
// this table and stores the row in the controller record; chipinit then branches on the row's cfg1
// and installs that family's hooks, so the probe must have run first. The older families keep the
// ordinary PCI bus-master path and put their own interrupt test in front of it. MIO chips work
// through two memory windows instead, and except on the SX4, which has its own hooks, they take
// DMA commands as packets and run one interrupt handler for all ports. That handler parks the
// interrupt vector in a chip register, where each port's status hook reads it.
const ata_chipent ata_promise_ids[] = {
	{0x4d33105a, 0, ATA_PR_OLD, 0x00, ATA_UDMA2, "PDC20246"},
	{0x4d38105a, 0, ATA_PR_NEW, 0x00, ATA_UDMA4, "PDC20262"},
	{0x0d38105a, 0, ATA_PR_NEW, 0x00, ATA_UDMA4, "PDC20263"},
	{0x0d30105a, 0, ATA_PR_NEW, 0x00, ATA_UDMA5, "PDC20265"},
	{0x4d30105a, 0, ATA_PR_NEW, 0x00, ATA_UDMA5, "PDC20267"},
	{0x4d68105a, 0, ATA_PR_TX2, ATA_PR_DUALCHIP, ATA_UDMA5, "PDC20268"},
	{0x4d69105a, 0, ATA_PR_TX2, 0x00, ATA_UDMA6, "PDC20269"},
	{0x6268105a, 0, ATA_PR_TX2, ATA_PR_DUALCHIP, ATA_UDMA5, "PDC20270"},
	{0x6269105a, 0, ATA_PR_TX2, 0x00, ATA_UDMA6, "PDC20271"},
	{0x1275105a, 0, ATA_PR_TX2, 0x00, ATA_UDMA6, "PDC20275"},
	{0x5275105a, 0, ATA_PR_TX2, ATA_PR_NOBRIDGE, ATA_UDMA6, "PDC20276"},
	{0x7275105a, 0, ATA_PR_TX2, 0x00, ATA_UDMA6, "PDC20277"},
	{0x3318105a, 0, ATA_PR_MIO, ATA_PR_SATA4, ATA_SA150, "PDC20318"},
	{0x3319105a, 0, ATA_PR_MIO, ATA_PR_SATA4, ATA_SA150, "PDC20319"},
	{0x3371105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20371"},
	{0x3375105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20375"},
	{0x3376105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20376"},
	{0x3377105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20377"},
	{0x3373105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20378"},
	{0x3372105a, 0, ATA_PR_MIO, ATA_PR_SATA_PATA, ATA_SA150, "PDC20379"},
	{0x3571105a, 0, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA150, "PDC20571"},
	{0x3d75105a, 0, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA150, "PDC20575"},
	{0x3574105a, 0, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA150, "PDC20579"},
	{0x3570105a, 0, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA300, "PDC20771"},
	{0x3d73105a, 0, ATA_PR_MIO, ATA_PR_SATA2_PATA, ATA_SA300, "PDC40775"},
	{0x6617105a, 0, ATA_PR_MIO, ATA_PR_PATA, ATA_UDMA6, "PDC20617"},
	{0x6626105a, 0, ATA_PR_MIO, ATA_PR_PATA, ATA_UDMA6, "PDC20618"},
	{0x6629105a, 0, ATA_PR_MIO, ATA_PR_PATA, ATA_UDMA6, "PDC20619"},
	{0x6620105a, 0, ATA_PR_MIO, ATA_PR_PATA, ATA_UDMA6, "PDC20620"},
	{0x6621105a, 0, ATA_PR_MIO, ATA_PR_SX4, ATA_UDMA5, "PDC20621"},
	{0x6622105a, 0, ATA_PR_MIO, ATA_PR_SX4, ATA_SA150, "PDC20622"},
	{0x3d18105a, 0, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA150, "PDC40518"},
	{0x3519105a, 0, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA150, "PDC40519"},
	{0x3d17105a, 0, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA300, "PDC40718"},
	{0x3515105a, 0, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA300, "PDC40719"},
	{0x3577105a, 0, ATA_PR_MIO, ATA_PR_SATA2_4, ATA_SA300, "PDC40779"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

// Configuration offsets of base registers 3 and 4: 0x10 + 4 * 3 = 0x1c and 0x10 + 4 * 4 = 0x20.
constexpr int PR_BAR3 = 0x1c, PR_BAR4 = 0x20;

// Rows go by chip generation, columns by ata_mode2idx. The first row ends in three zero entries,
// so it holds no timing for the three highest columns.
constexpr uint32_t promise_timings[2][14] = {
	{0x004ff329, 0x004fec25, 0x004fe823, 0x004fe622, 0x004fe421, 0x004567f3, 0x004467f3,
	    0x004367f3, 0x004367f3, 0x004247f3, 0x004127f3, 0, 0, 0},
	{0x004fff2f, 0x004ff82a, 0x004ff026, 0x004fec24, 0x004fe822, 0x004acef6, 0x0048cef6,
	    0x0046cef6, 0x0046cef6, 0x00448ef6, 0x00436ef6, 0x00424ef6, 0x004127f3, 0x004127f3},
};

// Only these four opcodes go to an MIO chip as a packet; ata_promise_mio_command sends all others
// down the generic register path.
bool
is_dma_command(uint8_t command)
{
	return command == ATA_READ_DMA || command == ATA_READ_DMA48 ||
	    command == ATA_WRITE_DMA || command == ATA_WRITE_DMA48;
}

// The PCI bridge the controller sits behind, or nullptr.
device_t
upstream_bridge(device_t dev)
{
	// The first parent is the PCI bus the controller sits on, the second the bridge that provides
	// that bus.
	device_t bridge = device_get_parent(device_get_parent(dev));
	// A bridge counts only if it is itself a device on a PCI bus. One attached to anything else,
	// such as a host bridge, yields nullptr.
	if (bridge == nullptr || device_get_parent(bridge) == nullptr ||
	    strcmp(device_get_name(device_get_parent(bridge)), "pci") != 0)
		return nullptr;
	return bridge;
}

bool
bridge_is(device_t dev, uint32_t id1, uint32_t id2)
{
	device_t bridge = upstream_bridge(dev);
	if (bridge == nullptr)
		return false;
	// Ids are in the table's form, device id in the upper half and vendor id in the lower. A
	// caller with a single id to test passes it twice.
	uint32_t id = pci_get_devid(bridge);
	return id == id1 || id == id2;
}

// The MIO windows, given back when the chip cannot be set up.
void
release_windows(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ctlr->r_res1 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type1, ctlr->r_rid1, ctlr->r_res1);
	if (ctlr->r_res2 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type2, ctlr->r_rid2, ctlr->r_res2);
	// Cleared so that a later cleanup does not release the same windows again.
	ctlr->r_res1 = ctlr->r_res2 = nullptr;
}

// The distance of a port's register block from port 0's, e.g. 0x100 for unit 2. Callers add the
// offset within the block.
int
mio_port_off(int unit)
{
	return 0x80 * unit;
}

// The interrupts of the first chips of dual-chip cards, by the bridge
// the card's two chips sit behind.
struct dual_irq_rec {
	device_t bridge;
	int irq;
};
// A null bridge marks a free record. Records fill from the front and are cleared only all
// together, so no used record follows a free one.
dual_irq_rec dual_irqs[8];

} // namespace

// The chip in slot 1 records its interrupt and the chip in slot 2 looks it up, so slot 1 must be
// probed before slot 2 for the lookup to succeed. Returns -1 for any other slot, for no bridge,
// for a full table and for a bridge with no record.
int
ata_promise_dual_irq(device_t bridge, int slot, int irq)
{
	if (bridge == nullptr)
		return -1;
	if (slot == 1) {
		// Taking the first match or free record is enough: a record for this bridge would come
		// before any free one, so probing again overwrites it rather than adding a duplicate.
		for (dual_irq_rec &r : dual_irqs)
			if (r.bridge == bridge || r.bridge == nullptr) {
				r = {bridge, irq};
				return irq;
			}
		return -1;
	}
	if (slot == 2)
		for (const dual_irq_rec &r : dual_irqs)
			if (r.bridge == bridge)
				return r.irq;
	return -1;
}

void
ata_promise_dual_irq_forget()
{
	// Drops the records of all cards at once; clearing just one could leave a hole ahead of
	// records still in use.
	for (dual_irq_rec &r : dual_irqs)
		r = {nullptr, 0};
}

// Returns nullptr for any slot but 1 and 2, and the caller then leaves the description without a
// channel range.
const char *
ata_promise_dual_suffix(int slot)
{
	if (slot == 1)
		return " (channel 0+1)";
	if (slot == 2)
		return " (channel 2+3)";
	return nullptr;
}

int
ata_promise_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent *idx = ata_match_chip(dev, ata_promise_ids);
	if (idx == nullptr)
		return ENXIO;
	// This chip is refused behind that one bridge, although its id is in the table.
	if ((idx->cfg2 & ATA_PR_NOBRIDGE) && bridge_is(dev, 0x09628086, 0x09628086))
		return ENXIO;
	char buffer[80];
	snprintf(buffer, sizeof(buffer), "Promise %s %s controller", idx->text,
	    ata_mode2str(idx->max_dma));
	if ((idx->cfg2 & ATA_PR_DUALCHIP) && bridge_is(dev, 0x00221011, 0x00231011)) {
		int slot = int(pci_get_slot(dev));
		const char *suffix = ata_promise_dual_suffix(slot);
		if (suffix != nullptr)
			strlcat(buffer, suffix, sizeof(buffer));
		int irq = ata_promise_dual_irq(upstream_bridge(dev), slot, int(pci_get_irq(dev)));
		// For slot 1 the returned interrupt is the chip's own, so nothing changes. For slot 2 it
		// is the first chip's: if that one has 11 and this one 10, the IRQ resource becomes 11,
		// and the configuration register follows only once the resource was set.
		if (irq >= 0 && irq != int(pci_get_irq(dev)) &&
		    bus_set_resource(dev, SYS_RES_IRQ, 0, u_long(irq), 1) == 0)
			pci_write_config(dev, PCIR_INTLINE, uint32_t(irq), 1);
	}
	device_set_desc_copy(dev, buffer);
	// chipinit and the hooks it installs all read the row through this pointer, so it has to be
	// set before any of them runs.
	ctlr->chip = idx;
	ctlr->chipinit = ata_promise_chipinit;
	return 0;
}

int
ata_promise_mio_channels(const ata_chipent &chip, uint32_t reg48)
{
	// The two board flags are masked off so that the switch compares the port layout alone.
	switch (chip.cfg2 & ~(ATA_PR_DUALCHIP | ATA_PR_NOBRIDGE)) {
	case ATA_PR_SATA_PATA:
	case ATA_PR_SATA2_PATA:
		return 3;
	case ATA_PR_SATA4:
	case ATA_PR_SATA2_4:
	case ATA_PR_SX4:
		return 4;
	case ATA_PR_PATA:
		// Two ports are always there and each of the two low bits of register 0x48 adds one: 0
		// gives 2, 0x01 or 0x02 gives 3, 0x03 gives 4.
		return 2 + ((reg48 & 0x01) ? 1 : 0) + ((reg48 & 0x02) ? 1 : 0);
	default:
		return 2;
	}
}

// On the mixed chips units 0 and 1 are SATA and unit 2, the last of the three, is PATA. All ports
// of the PATA and SX4 layouts answer false.
bool
ata_promise_mio_sata(const ata_chipent &chip, int unit)
{
	return (chip.cfg2 & (ATA_PR_SATA4 | ATA_PR_SATA2_4)) ||
	    ((chip.cfg2 & (ATA_PR_SATA_PATA | ATA_PR_SATA2_PATA)) && unit <= 1);
}

// A subset of ata_promise_mio_sata. Callers that treat the two SATA generations differently must
// test this one first.
bool
ata_promise_mio_sata2(const ata_chipent &chip, int unit)
{
	return (chip.cfg2 & ATA_PR_SATA2_4) || ((chip.cfg2 & ATA_PR_SATA2_PATA) && unit < 2);
}

// The register where ata_promise_mio_intr parks the vector for the ports. It must not be the plug
// register: 0x60 holds the vector on the layouts listed here but the plug events on the others.
int
ata_promise_mio_vector_reg(const ata_chipent &chip)
{
	return (chip.cfg2 & (ATA_PR_PATA | ATA_PR_SATA_PATA | ATA_PR_SATA4)) ? 0x60 : 0x54;
}

// Tests the same layouts as ata_promise_mio_vector_reg; the two have to be changed together.
int
ata_promise_mio_plug_reg(const ata_chipent &chip)
{
	return (chip.cfg2 & (ATA_PR_PATA | ATA_PR_SATA_PATA | ATA_PR_SATA4)) ? 0x6c : 0x60;
}

int
ata_promise_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	const ata_chipent &chip = *ctlr->chip;
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	switch (chip.cfg1) {
	case ATA_PR_OLD:
	case ATA_PR_NEW:
		// The channel interrupt bits and the DMA extension are in the
		// bus-master window.
		if (ctlr->r_res1 == nullptr)
			return ENXIO;
		if (chip.cfg1 == ATA_PR_NEW) {
			// 0x0a is 0x02 | 0x08, the bits of both channels that ata_promise_dma48_on and
			// ata_promise_dma48_off later switch one at a time.
			ata_res_outb(ctlr->r_res1, 0x11, uint8_t(ata_res_inb(ctlr->r_res1, 0x11) | 0x0a));
			ctlr->dmainit = ata_promise_dmainit;
		}
		ata_res_outb(ctlr->r_res1, 0x1f, uint8_t(ata_res_inb(ctlr->r_res1, 0x1f) | 0x01));
		ctlr->allocate = ata_promise_allocate;
		ctlr->setmode = ata_promise_setmode;
		return 0;
	case ATA_PR_TX2:
		ctlr->allocate = ata_promise_tx2_allocate;
		ctlr->setmode = ata_promise_setmode;
		return 0;
	case ATA_PR_MIO:
		break;
	default:
		return ENXIO;
	}

	// MIO chips are driven through memory base registers 4 and 3, so the window mapped earlier is
	// given back and its fields in the record are reused.
	if (ctlr->r_res1 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type1, ctlr->r_rid1, ctlr->r_res1);
	ctlr->r_type1 = SYS_RES_MEMORY;
	ctlr->r_rid1 = PR_BAR4;
	ctlr->r_res1 = bus_alloc_resource(dev, ctlr->r_type1, &ctlr->r_rid1, 0, ~0UL, 1,
	    RF_ACTIVE);
	if (ctlr->r_res1 == nullptr || ata_map_window2(dev, SYS_RES_MEMORY, PR_BAR3) != 0) {
		release_windows(dev);
		return ENXIO;
	}
	// The SX4 leaves here, before the shared interrupt handler is installed and before the vector
	// and plug registers are written.
	if (chip.cfg2 & ATA_PR_SX4) {
		if (ata_promise_sx4_chipinit(dev) != 0) {
			release_windows(dev);
			return ENXIO;
		}
		ctlr->allocate = ata_promise_mio_allocate;
		ctlr->reset = ata_promise_sx4_reset;
		ctlr->dmainit = ata_promise_mio_dmainit;
		ctlr->setmode = ata_promise_setmode;
		return 0;
	}
	// One handler for the whole chip: it reads the vector once.
	if (ctlr->r_irq != nullptr) {
		(void)bus_teardown_intr(dev, ctlr->r_irq, ctlr->handle);
		if (bus_setup_intr(dev, ctlr->r_irq, INTR_TYPE_BIO | INTR_ENTROPY | INTR_MPSAFE,
		    ata_promise_mio_intr, ctlr, &ctlr->handle) != 0) {
			device_printf(dev, "unable to setup interrupt\n");
			release_windows(dev);
			return ENXIO;
		}
	}
	resource *win = ctlr->r_res2;
	// The count can depend on register 0x48, so it is only known once the second window is mapped.
	ctlr->channels = ata_promise_mio_channels(chip, ata_res_inl(win, 0x48));
	// All ones is the resting value of the parked vector, the same that ata_promise_mio_intr
	// leaves behind.
	ata_res_outl(win, ata_promise_mio_vector_reg(chip), 0xffffffff);
	// Each port has two plug bits, 0x11 shifted by its unit; for four ports they add up to 0xff.
	ata_res_outl(win, ata_promise_mio_plug_reg(chip), 0xff);
	ctlr->allocate = ata_promise_mio_allocate;
	ctlr->reset = ata_promise_mio_reset;
	ctlr->dmainit = ata_promise_mio_dmainit;
	ctlr->setmode = ata_promise_mio_setmode;
	return 0;
}

int
ata_promise_allocate(device_t dev)
{
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	// Set after ata_pci_allocate has succeeded, so that this status hook is the one left in place.
	ata_chan_of(dev)->hw.status = ata_promise_status;
	return 0;
}

// Tests the channel's own bit in the controller's interrupt word, 0x0400 for channel 0 and 0x4000
// for channel 1. Without it a channel could go on to the generic check for an interrupt raised by
// the other one.
int
ata_promise_status(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	uint32_t bit = ch->unit != 0 ? 0x4000 : 0x0400;
	uint32_t word = ata_res_inl(ctlr->r_res1, 0x1c) & 0xffff;
	if (!(word & bit))
		return 0;
	return ata_pci_status(dev);
}

void
ata_promise_dma48_on(resource *bm, int channel, uint32_t size, bool read)
{
	uint8_t bit = channel != 0 ? 0x08 : 0x02;
	// Read, change and write back, because the register also holds the other channel's bit.
	ata_res_outb(bm, 0x11, uint8_t(ata_res_inb(bm, 0x11) | bit));
	// The transfer size goes in as 16-bit words under a direction code. A read of 65536 bytes on
	// channel 0 writes 0x05008000 to 0x20.
	ata_res_outl(bm, channel != 0 ? 0x24 : 0x20,
	    (size / 2) | (read ? 0x05000000u : 0x06000000u));
}

void
ata_promise_dma48_off(resource *bm, int channel)
{
	uint8_t bit = channel != 0 ? 0x08 : 0x02;
	ata_res_outb(bm, 0x11, uint8_t(ata_res_inb(bm, 0x11) & ~bit));
	ata_res_outl(bm, channel != 0 ? 0x24 : 0x20, 0);
}

int
ata_promise_dmastart(device_t dev)
{
	device_t channel = device_get_parent(dev);
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(channel));
	ata_chan *ch = ata_chan_of(channel);
	// The size and direction must be in place before ata_pci_dmastart sets the transfer going.
	// Commands without 48-bit addressing skip the extension.
	if (ata_dev_of(dev)->flags & ATA_D_48BIT_ACTIVE)
		ata_promise_dma48_on(ctlr->r_res1, ch->unit, ch->dma->cur_iosize,
		    (ch->dma->flags & ATA_DMA_READ) != 0);
	return ata_pci_dmastart(dev);
}

int
ata_promise_dmastop(device_t dev)
{
	device_t channel = device_get_parent(dev);
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(channel));
	// Tests the same flag as the start hook, so the extension is switched off for the commands
	// that switched it on.
	if (ata_dev_of(dev)->flags & ATA_D_48BIT_ACTIVE)
		ata_promise_dma48_off(ctlr->r_res1, ata_chan_of(channel)->unit);
	return ata_pci_dmastop(dev);
}

void
ata_promise_dmareset(device_t dev)
{
	ata_pci_dmareset(dev);
}

void
ata_promise_dmainit(device_t dev)
{
	// The generic setup comes first and the hooks replace its entries afterwards. With no DMA
	// record there is nothing to hook.
	ata_pci_dmainit(dev);
	ata_chan *ch = ata_chan_of(dev);
	if (ch->dma == nullptr)
		return;
	ch->dma->start = ata_promise_dmastart;
	ch->dma->stop = ata_promise_dmastop;
	ch->dma->reset = ata_promise_dmareset;
}

int
ata_promise_tx2_allocate(device_t dev)
{
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	ata_chan_of(dev)->hw.status = ata_promise_tx2_status;
	return 0;
}

int
ata_promise_tx2_status(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	// An index and data pair: writing 0x0b selects the register that the next read returns.
	// ata_promise_setmode uses the same pair for the cable bit, so the write must directly precede
	// the read.
	ata_idx_outb(ch, ATA_BMDEVSPEC_0, 0x0b);
	if (!(ata_idx_inb(ch, ATA_BMDEVSPEC_1) & 0x20))
		return 0;
	return ata_pci_status(dev);
}

void
ata_promise_mio_map(ata_chan *ch, resource *win, const ata_chipent &chip)
{
	// Unit 2 gets 0x200 + 0x100 = 0x300; on the SX4 the whole layout is moved up by SX4_REGS.
	int base = 0x200 + mio_port_off(ch->unit) + ((chip.cfg2 & ATA_PR_SX4) ? int(SX4_REGS) : 0);
	// The taskfile registers are four bytes apart here, whatever their width.
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		ata_set_reg(ch, i, win, base + 4 * i);
	ata_set_reg(ch, ATA_CONTROL, win, base + 0x38);
	ata_set_reg(ch, ATA_IDX_ADDR, win, 0);
	ata_default_regs(ch);
	if (ata_promise_mio_sata(chip, ch->unit)) {
		// The SATA registers are 0x100 apart per port, unlike the 0x80 of the port blocks: unit 1
		// has them at 0x500, 0x504 and 0x508.
		int s = 0x400 + 0x100 * ch->unit;
		ata_set_reg(ch, ATA_SSTATUS, win, s + 0);
		ata_set_reg(ch, ATA_SERROR, win, s + 4);
		ata_set_reg(ch, ATA_SCONTROL, win, s + 8);
		// A SATA link has a single device, so no slave is looked for.
		ch->flags |= ATA_NO_SLAVE;
	}
	ch->flags |= ATA_USE_16BIT;
}

int
ata_promise_mio_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	ata_promise_mio_map(ch, ctlr->r_res2, *ctlr->chip);
	// The generic hooks go in first because the two assignments below override some of them.
	ata_generic_hw(dev);
	ch->hw.command = (ctlr->chip->cfg2 & ATA_PR_SX4) ? ata_promise_sx4_command :
	    ata_promise_mio_command;
	ch->hw.status = ata_promise_mio_status;
	return 0;
}

void
ata_promise_mio_intr(void *data)
{
	auto *ctlr = static_cast<ata_ctlr *>(data);
	resource *win = ctlr->r_res2;
	int vreg = ata_promise_mio_vector_reg(*ctlr->chip);
	uint32_t vector = ata_res_inl(win, 0x40);
	// Writing back exactly the bits that were read acknowledges those and leaves out any that
	// arrived since.
	ata_res_outl(win, 0x40, vector);
	// The ports find the vector here through ata_promise_mio_status. After the acknowledgement
	// above they could not rely on 0x40 still showing it.
	ata_res_outl(win, vreg, vector);
	// The bound of 8 is the size of the interrupt array. Entries without an argument have no
	// channel to call.
	for (int unit = 0; unit < ctlr->channels && unit < 8; unit++)
		if (ctlr->interrupt[unit].argument != nullptr)
			ctlr->interrupt[unit].function(ctlr->interrupt[unit].argument);
	// Back to all ones, so a status call made outside this handler finds its port's bit set.
	ata_res_outl(win, vreg, 0xffffffff);
}

ata_promise_intr
ata_promise_mio_decode(uint32_t vector, uint32_t plug, int unit)
{
	// Vector bits start at 1 for unit 0, while plug bits are unit for a disconnect and unit + 4
	// for a connect. Unit 2 therefore looks at vector bit 0x08 and plug bits 0x44. If both plug
	// bits are set the disconnect wins, but both are reported for clearing.
	ata_promise_intr r{0, (vector & (1u << (unit + 1))) != 0, plug & (0x11u << unit)};
	if (plug & (1u << unit))
		r.action = ATA_C_DETACH;
	else if (plug & (1u << (unit + 4)))
		r.action = ATA_C_ATTACH;
	return r;
}

int
ata_promise_mio_status(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	resource *win = ctlr->r_res2;
	int preg = ata_promise_mio_plug_reg(*ctlr->chip);
	uint32_t vector = ata_res_inl(win, ata_promise_mio_vector_reg(*ctlr->chip));
	uint32_t plug = ata_res_inl(win, preg);
	ata_promise_intr r = ata_promise_mio_decode(vector, plug, ch->unit);
	// Only this port's bits are written back, so that the events of the other ports stay for their
	// own status calls.
	ata_res_outl(win, preg, r.plug_clear);
	if (r.action != 0) {
		if (bootverbose)
			device_printf(dev, "%s requested\n",
			    r.action == ATA_C_ATTACH ? "CONNECT" : "DISCONNECT");
		// The plug event is queued rather than handled here. It does not affect the result, which
		// says only whether the port's vector bit was set.
		ata_sata_queue_event(dev, r.action);
	}
	return r.ours ? 1 : 0;
}

// Builds the register part of a command packet and returns the packet's length, 30 bytes or 35
// with 48-bit addressing. The buffer must hold that much.
int
ata_promise_apkt(uint8_t *bytes, const ata_request *request, int unit, uint32_t devflags)
{
	uint64_t lba = request->u.ata.lba;
	uint16_t count = request->u.ata.count;
	uint16_t feature = request->u.ata.feature;
	// The first 12 bytes belong to the three header words that ata_promise_mio_command writes.
	int i = 12;
	bytes[i++] = 0x36;
	bytes[i++] = uint8_t(ATA_D_IBM | ATA_D_LBA | unit);
	bytes[i++] = 0x2e;
	bytes[i++] = 0x08;	// device control: interrupt on
	if (devflags & ATA_D_48BIT_ACTIVE) {
		// Each 0x4x prefix is followed by two bytes for one register, the high-order one first.
		// LBA 0x123456789a gives 34 9a after 0x43, 12 78 after 0x44 and 00 56 after 0x45.
		const uint8_t regs[5][3] = {
			{0x41, uint8_t(feature >> 8), uint8_t(feature)},
			{0x42, uint8_t(count >> 8), uint8_t(count)},
			{0x43, uint8_t(lba >> 24), uint8_t(lba)},
			{0x44, uint8_t(lba >> 32), uint8_t(lba >> 8)},
			{0x45, uint8_t(lba >> 40), uint8_t(lba >> 16)},
		};
		for (const auto &r : regs)
			for (uint8_t b : r)
				bytes[i++] = b;
		bytes[i++] = 0x26;
		bytes[i++] = uint8_t(ATA_D_LBA | unit);
	} else {
		bytes[i++] = 0x21;
		bytes[i++] = uint8_t(feature);
		bytes[i++] = 0x22;
		bytes[i++] = uint8_t(count);
		bytes[i++] = 0x23;
		bytes[i++] = uint8_t(lba);
		bytes[i++] = 0x24;
		bytes[i++] = uint8_t(lba >> 8);
		bytes[i++] = 0x25;
		bytes[i++] = uint8_t(lba >> 16);
		bytes[i++] = 0x26;
		uint8_t device = (devflags & ATA_D_USE_CHS) ? uint8_t(ATA_D_IBM) : uint8_t(ATA_D_IBM | ATA_D_LBA);
		// With 28-bit addressing LBA bits 24 to 27 travel in the device byte, the other 24 in the
		// three registers before it.
		bytes[i++] = uint8_t(device | unit | ((lba >> 24) & 0x0f));
	}
	// The command byte closes the packet, after all the registers it depends on.
	bytes[i++] = 0x2f;
	bytes[i++] = request->u.ata.command;
	return i;
}

int
ata_promise_mio_command(ata_request *request)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(request->parent));
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);
	resource *win = ctlr->r_res2;
	ata_res_outl(win, 4 + 4 * ch->unit, 1);	// the port on
	if (!is_dma_command(request->u.ata.command) || ch->dma == nullptr ||
	    ch->dma->work == nullptr)
		return ata_generic_command(request);
	auto *work = static_cast<uint8_t *>(ch->dma->work);
	// The port goes in as unit + 1, the number that also gives its bit in the interrupt vector. A
	// read on unit 1 makes this word 0x00020004.
	uint32_t w0 = uint32_t(ch->unit + 1) << 16;
	if (request->flags & ATA_RQ_READ)
		w0 |= 4;
	uint32_t w1 = uint32_t(ch->dma->sg_bus), w2 = 0;
	memcpy(work + 0, &w0, 4);
	memcpy(work + 4, &w1, 4);
	memcpy(work + 8, &w2, 4);
	(void)ata_promise_apkt(work, request, atadev->unit, atadev->flags);
	// Writing the packet's bus address hands it to the chip, so the packet must be complete by
	// now. Completion is reported later through the interrupt vector.
	ata_res_outl(win, 0x240 + mio_port_off(ch->unit), uint32_t(ch->dma->work_bus));
	return 0;
}

void
ata_promise_mio_reset_begin(resource *win, const ata_chipent &chip, int unit)
{
	if (ata_promise_mio_sata2(chip, unit)) {
		ata_res_outl(win, 0x4e8 + 0x100 * unit, 15);	// plug interrupts masked
		// The port's two plug bits moved up by 16; ata_promise_mio_reset_end writes them
		// unshifted.
		ata_res_outl(win, 0x60, 0x110000u << unit);
	}
	int reg = 0x260 + mio_port_off(unit);
	uint32_t old = ata_res_inl(win, reg);
	ata_res_outl(win, reg, 0x00000800);
	DELAY(10000);
	// Bits 0 to 4 and 7 to 13 of the old value are dropped, among them the 0x800 just written, and
	// unit + 1 goes into the low bits. For unit 2 an old value of 0x01000803 becomes 0x01000003.
	ata_res_outl(win, reg, (old & 0xffffc060) | uint32_t(unit + 1));
}

void
ata_promise_mio_reset_end(resource *win, const ata_chipent &chip, int unit)
{
	if (ata_promise_mio_sata2(chip, unit)) {
		// Events raised by the reset itself are cleared before the mask is lifted, or they would
		// come in as a disconnect or connect.
		ata_res_outl(win, 0x60, 0x11u << unit);	// plug interrupts on again
		ata_res_outl(win, 0x4e8 + 0x100 * unit, 0);
	} else if (ata_promise_mio_sata(chip, unit)) {
		ata_res_outl(win, 0x6c, 0x11u << unit);
	}
}

void
ata_promise_mio_reset(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	resource *win = ctlr->r_res2;
	const ata_chipent &chip = *ctlr->chip;
	ata_promise_mio_reset_begin(win, chip, ch->unit);
	if (ata_promise_mio_sata2(chip, ch->unit)) {
		int reg = 0x414 + 0x100 * ch->unit;
		// Only the two low bits are replaced, and this is done before the link is brought up.
		ata_res_outl(win, reg, (ata_res_inl(win, reg) & ~0x3u) | 0x1);
		ata_sata_phy_enable(ch);
	} else if (ata_promise_mio_sata(chip, ch->unit)) {
		ata_sata_phy_enable(ch);
	} else {
		ata_generic_reset(dev);
	}
	ata_promise_mio_reset_end(win, chip, ch->unit);
}

void
ata_promise_mio_dmainit(device_t dev)
{
	// The chip runs the transfer from the packet: no bus-master registers.
	ata_dmainit(dev);
}

// SATA ports take the SATA mode setting. The PATA ports of the same chip need the cable check in
// ata_promise_setmode.
void
ata_promise_mio_setmode(device_t dev, int mode)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(device_get_parent(dev)));
	if (ata_promise_mio_sata(*ctlr->chip, ata_chan_of(device_get_parent(dev))->unit))
		ata_sata_setmode(dev, mode);
	else
		ata_promise_setmode(dev, mode);
}

uint32_t
ata_promise_timing(int generation, int mode)
{
	// Both indexes are clamped, so an unexpected generation or mode picks an edge entry instead of
	// reading outside the table.
	int g = imin(imax(generation, 0), 1);
	return promise_timings[g][imin(imax(ata_mode2idx(mode), 0), 13)];
}

void
ata_promise_setmode(device_t dev, int mode)
{
	device_t channel = device_get_parent(dev);
	device_t gparent = device_get_parent(channel);
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	ata_chan *ch = ata_chan_of(channel);
	const ata_chipent &chip = *ctlr->chip;

	// The chip's limit is applied first; the cable and ATAPI checks below can only lower the mode
	// further.
	mode = ata_limit_mode(dev, mode, chip.max_dma);
	bool no80;
	switch (chip.cfg1) {
	case ATA_PR_TX2:
		ata_idx_outb(ch, ATA_BMDEVSPEC_0, 0x0b);
		no80 = (ata_idx_inb(ch, ATA_BMDEVSPEC_1) & 0x04) != 0;
		break;
	case ATA_PR_MIO:
		// The same register that ata_promise_mio_reset_begin rewrites; its mask keeps this cable
		// bit.
		no80 = (ata_res_inl(ctlr->r_res2, 0x260 + mio_port_off(ch->unit) +
		    ((chip.cfg2 & ATA_PR_SX4) ? int(SX4_REGS) : 0)) & 0x01000000) != 0;
		break;
	default:
		no80 = (pci_read_config(gparent, 0x50, 2) & (ch->unit != 0 ? 0x0800u : 0x0400u)) != 0;
		// On the two oldest families ATAPI devices are held to PIO.
		if (ata_atapi(dev) && mode > ATA_PIO_MAX)
			mode = ata_limit_mode(dev, mode, ATA_PIO_MAX);
		break;
	}
	// Modes above UDMA2 need the 80-conductor cable, so a request for UDMA5 on a 40-conductor one
	// ends up as UDMA2.
	if (mode >= ATA_UDMA3 && no80) {
		ata_print_cable(dev, "controller");
		mode = ATA_UDMA2;
	}
	// If the device refuses the mode, neither the controller's timing nor the recorded mode
	// changes.
	if (ata_chip_setxfer(dev, mode, chip.text) != 0)
		return;
	// One timing register per device, four bytes apart: the slave on channel 1 is number 3 and
	// uses 0x6c. The other families get no timing written here.
	if (chip.cfg1 == ATA_PR_OLD || chip.cfg1 == ATA_PR_NEW)
		pci_write_config(gparent, 0x60 + 4 * ata_devno(dev), ata_promise_timing(chip.cfg1, mode),
		    4);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
