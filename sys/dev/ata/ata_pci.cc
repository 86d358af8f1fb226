// The "atapci" controller on the PCI bus and its "ata" channel children:
// resource and interrupt brokering between controller and channels, chip
// matching, and the generic chip used when no vendor code claims one.

#include "dev/ata/ata_pci.h"

#include "dev/ata/ata_cypress.h"
#include "dev/ata/ata_cyrix.h"
#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_acard.h"
#include "dev/ata/ata_highpoint.h"
#include "dev/ata/ata_ali.h"
#include "dev/ata/ata_intel.h"
#include "dev/ata/ata_jmicron.h"
#include "dev/ata/ata_marvell.h"
#include "dev/ata/ata_nvidia.h"
#include "dev/ata/ata_promise.h"
#include "dev/ata/ata_siliconimage.h"
#include "dev/ata/ata_pata_misc.h"
#include "dev/ata/ata_sis.h"
#include "dev/ata/ata_via.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "sys/bus_if.h"
#include "sys/device_if.h"
#include "machine/atomic.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/rman.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

// Probes and attaches a PCI ATA controller and acts as the bus for its channel devices. Probe lets
// the vendor's ident routine choose a chipinit, or falls back to the generic chip; attach stores
// default hooks, runs chipinit, which may replace them, and then adds the channels. A channel asks
// for ports and interrupts with its own small resource ids, which the controller translates to
// BARs or to the fixed legacy addresses. In legacy mode the channels hook their own interrupts;
// otherwise one controller interrupt is fanned out through the table in ata_ctlr. The other vendor
// files share the helpers for chip matching, windows, interrupts and serialization.
constexpr u_long ATA_PRIMARY = 0x1f0, ATA_SECONDARY = 0x170;
constexpr u_long ATA_CTLADDR_PRIMARY = 0x3f6, ATA_CTLADDR_SECONDARY = 0x376;
constexpr int ATA_IRQ_RID = 0;
// The configuration offset of BAR 4, 0x10 + 4 * 4, where the bus-master DMA registers are.
constexpr int ATA_BMADDR_RID = 0x20;
// Bit 0 of the third feature byte lets the first channel's master use DMA.
constexpr uint32_t RE_F_ATA0_MASTER_DMA = 0x00010000;

devclass_t atapci_devclass;

// The PCI function's channel a channel child stands for.
int
channel_unit_of(device_t child)
{
	// The BAR arithmetic needs numbers that start at 0 for this function: with a base of 2, unit 3
	// is the function's channel 1.
	return ata_chan_of(child)->unit - ata_ctlr_of(device_get_parent(child))->pci_channel_base;
}

} // namespace

// A controller counts as legacy if it has the bus-master bit and at least one channel is not in
// native mode. So 0x8a is legacy and 0x8f native, and 0x81, with just the primary native, is
// legacy as a whole.
bool
ata_legacy_progif(uint8_t progif)
{
	return (progif & ATA_PROGIF_MASTERDEV) &&
	    (progif & (ATA_PROGIF_PRIMARY_NATIVE | ATA_PROGIF_SECONDARY_NATIVE)) !=
	    (ATA_PROGIF_PRIMARY_NATIVE | ATA_PROGIF_SECONDARY_NATIVE);
}

int
ata_legacy(device_t dev)
{
	return ata_legacy_progif(uint8_t(pci_read_config(dev, PCIR_PROGIF, 1)));
}

// Decides for one channel, unlike ata_legacy_progif: with 0x81, channel 0 gives -1 and channel 1
// gives 1. A channel in compatibility mode gets the fixed unit 0 or 1, and -1 lets the caller pick
// a free one.
int
ata_pci_channel_unit(uint8_t progif, int channel)
{
	if (channel == 0 && (progif & 0x81) == 0x80)
		return 0;
	if (channel == 1 && (progif & 0x84) == 0x80)
		return 1;
	return -1;
}

// The first match wins and chiprev is a minimum, so entries for the same id must be listed from
// the highest revision down. A zero chipid ends the table.
const ata_chipent *
ata_match_chip_id(uint32_t devid, uint8_t revid, const ata_chipent *index)
{
	for (; index->chipid != 0; index++)
		if (devid == index->chipid && revid >= index->chiprev)
			return index;
	return nullptr;
}

const ata_chipent *
ata_match_chip(device_t dev, const ata_chipent *index)
{
	return ata_match_chip_id(pci_get_devid(dev), pci_get_revid(dev), index);
}

void
ata_set_chip(device_t dev, const ata_chipent *idx, const char *vendor,
    int (*chipinit)(device_t))
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	char buffer[64];
	if (vendor != nullptr)
		snprintf(buffer, sizeof(buffer), "%s %s %s controller", vendor, idx->text,
		    ata_mode2str(idx->max_dma));
	else
		snprintf(buffer, sizeof(buffer), "%s %s controller", idx->text,
		    ata_mode2str(idx->max_dma));
	// The text is built on the stack, so the device has to be given a copy. The table entry below
	// is kept by pointer and must outlive the controller.
	device_set_desc_copy(dev, buffer);
	ctlr->chip = idx;
	ctlr->chipinit = chipinit;
}

int
ata_describe_chip(device_t dev, const ata_chipent *table, const char *vendor,
    int (*chipinit)(device_t))
{
	const ata_chipent *idx = ata_match_chip(dev, table);
	if (idx == nullptr)
		return ENXIO;
	ata_set_chip(dev, idx, vendor, chipinit);
	return 0;
}

int
ata_name_chip(device_t dev, const ata_chipent *table, const char *desc,
    int (*chipinit)(device_t))
{
	if (ata_describe_chip(dev, table, nullptr, chipinit) != 0)
		return ENXIO;
	// Replaces the text that ata_set_chip built from the table entry with the fixed one.
	device_set_desc(dev, desc);
	return 0;
}

int
ata_chipinit_setmode(device_t dev, void (*setmode)(device_t dev, int mode))
{
	// On failure setmode stays unset and the error makes ata_pci_attach give up.
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	ata_ctlr_of(dev)->setmode = setmode;
	return 0;
}

// Looks on the same bus for a chip of the table. A slot of 0 or more must match exactly; a
// negative one is an upper limit, so -15 accepts slots 0 to 15. The table is the outer loop, so an
// earlier entry wins over a later one wherever the devices sit.
const ata_chipent *
ata_find_chip(device_t dev, const ata_chipent *index, int slot)
{
	device_t *children;
	int nchildren;
	if (device_get_children(device_get_parent(dev), &children, &nchildren) != 0)
		return nullptr;
	const ata_chipent *found = nullptr;
	for (; index->chipid != 0 && found == nullptr; index++) {
		for (int i = 0; i < nchildren; i++) {
			int s = pci_get_slot(children[i]);
			bool in_range = slot >= 0 ? s == slot : s <= -slot;
			if (in_range && pci_get_devid(children[i]) == index->chipid &&
			    pci_get_revid(children[i]) >= index->chiprev) {
				found = index;
				break;
			}
		}
	}
	// device_get_children allocates the array, and the caller has to free it.
	free(children, M_TEMP);
	return found;
}

// Returns the first device on the same bus with this id, of any revision and in any slot, or null.
device_t
ata_find_sibling(device_t dev, uint32_t devid)
{
	device_t *children;
	int nchildren;
	if (device_get_children(device_get_parent(dev), &children, &nchildren) != 0)
		return nullptr;
	device_t found = nullptr;
	for (int i = 0; i < nchildren && found == nullptr; i++)
		if (pci_get_devid(children[i]) == devid)
			found = children[i];
	free(children, M_TEMP);
	return found;
}

int
ata_devno(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	// Channel 1's slave is 1 * 2 + 1 = 3; the vendors' timing registers are addressed by this
	// number.
	return (ch->unit << 1) + (ata_dev_of(dev)->unit == ATA_DEV_SLAVE ? 1 : 0);
}

int
ata_chip_setxfer(device_t dev, int mode, const char *model)
{
	int error = ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode));
	if (bootverbose)
		device_printf(dev, "%ssetting %s on %s chip\n", error ? "FAILURE " : "",
		    ata_mode2str(mode), model);
	return error;
}

int
ata_map_window2(device_t dev, int type, int rid)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	// Type and rid are stored along with the resource because ata_pci_detach needs them to release
	// it.
	ctlr->r_type2 = type;
	ctlr->r_rid2 = rid;
	ctlr->r_res2 = bus_alloc_resource(dev, type, &ctlr->r_rid2, 0, ~0UL, 1, RF_ACTIVE);
	return ctlr->r_res2 != nullptr ? 0 : ENXIO;
}

// Maps a BAR on first use and returns the same resource from then on, whatever type a later call
// passes. A failed allocation leaves the slot null, so the next call tries again.
resource *
ata_ctlr_bar(device_t dev, int type, int rid)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	int i = (rid - PCIR_BAR(0)) / 4;
	// Valid rids are 0x10 to 0x24 in steps of four; 0x18 is index 2. The lower bound has its own
	// test because 0x0c would give index -1.
	if (rid < PCIR_BAR(0) || (rid & 3) != 0 || i >= 6)
		return nullptr;
	if (ctlr->r_bar[i] == nullptr) {
		int r = rid;
		ctlr->r_bar[i] = bus_alloc_resource(dev, type, &r, 0, ~0UL, 1, RF_ACTIVE);
		ctlr->r_bar_type[i] = type;
	}
	return ctlr->r_bar[i];
}

void
ata_pci_intx_enable(device_t dev)
{
	// Bit 10 of the PCI command register disables the INTx interrupt, so clearing it lets the
	// function raise one.
	pci_write_config(dev, PCIR_COMMAND, pci_read_config(dev, PCIR_COMMAND, 2) & ~0x0400u, 2);
}

uint32_t
ata_pci_cfgspace::read(int reg, int width)
{
	return pci_read_config(dev_, reg, width);
}

void
ata_pci_cfgspace::write(int reg, uint32_t value, int width)
{
	pci_write_config(dev_, reg, value, width);
}

// Lets one channel at a time use the controller and returns the holder's unit, or -1 when free; a
// caller has the lock if it gets its own unit back. If channel 0 holds it and channel 1 asks,
// channel 1 gets 0 and is noted in restart_ch. When channel 0 unlocks, channel 1 is started and
// the call returns -1. One waiter is remembered, the latest.
int
ata_serialize(device_t dev, int flags)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	if (ctlr->serial == nullptr) {
		auto *rec = static_cast<ata_serial_rec *>(malloc(sizeof(ata_serial_rec), M_ATA,
		    M_NOWAIT | M_ZERO));
		// Without a record the channels cannot be kept apart: each runs
		// as if it had the controller to itself.
		if (rec == nullptr)
			return ch->unit;
		mtx_init(&rec->lock, "ATA serialize lock", nullptr, MTX_DEF);
		rec->locked_ch = -1;
		rec->restart_ch = -1;
		// Two channels may make one at once: the first stored wins.
		if (!atomic_cmpset_int(reinterpret_cast<volatile u_int *>(&ctlr->serial), 0,
		    u_int(reinterpret_cast<uintptr_t>(rec)))) {
			// The other channel stored its record first, so this one is discarded and the stored
			// one is used below.
			mtx_destroy(&rec->lock);
			free(rec, M_ATA);
		}
	}
	ata_serial_rec *s = ctlr->serial;
	mtx_lock(&s->lock);
	switch (flags) {
	case ATA_LF_LOCK:
		if (s->locked_ch == -1)
			s->locked_ch = ch->unit;
		if (s->locked_ch != ch->unit)
			s->restart_ch = ch->unit;
		break;
	case ATA_LF_UNLOCK:
		// An unlock from a channel that is not the holder changes nothing.
		if (s->locked_ch == ch->unit) {
			s->locked_ch = -1;
			// The waiter is found through the interrupt table, so it can be restarted only if its
			// handler is registered there; the stored argument is its ata_chan.
			if (s->restart_ch != -1 && s->restart_ch < 8 &&
			    ctlr->interrupt[s->restart_ch].argument != nullptr) {
				auto *next = static_cast<ata_chan *>(ctlr->interrupt[s->restart_ch].argument);
				s->restart_ch = -1;
				// Released before ata_start, so that the restarted channel can take the mutex when
				// it asks for the lock in turn.
				mtx_unlock(&s->lock);
				ata_start(next->dev);
				return -1;
			}
		}
		break;
	// Any other flag just reports the present holder.
	default:
		break;
	}
	int holder = s->locked_ch;
	mtx_unlock(&s->lock);
	return holder;
}

int
ata_generic_ident(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	device_set_desc(dev, "GENERIC ATA controller");
	// No table entry is stored for the generic chip, so its routines must not rely on ctlr->chip.
	ctlr->chipinit = ata_generic_chipinit;
	return 0;
}

int
ata_generic_chipinit(device_t dev)
{
	return ata_chipinit_setmode(dev, ata_generic_setmode);
}

void
ata_generic_setmode(device_t dev, int mode)
{
	ata_dev *atadev = ata_dev_of(dev);
	// With no knowledge of the chip's timing registers, UDMA2 is the ceiling, and only the drive
	// is told the mode.
	mode = ata_check_80pin(dev, ata_limit_mode(dev, mode, ATA_UDMA2));
	if (ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(mode)) == 0)
		atadev->mode = mode;
}

int
ata_setup_interrupt(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	// In legacy mode the channels take IRQ 14 and 15 themselves through ata_pci_alloc_resource, so
	// there is no controller interrupt to hook and r_irq stays null.
	if (ata_legacy(dev))
		return 0;
	int rid = ATA_IRQ_RID;
	ctlr->r_irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (ctlr->r_irq == nullptr) {
		device_printf(dev, "unable to map interrupt\n");
		return ENXIO;
	}
	if (bus_setup_intr(dev, ctlr->r_irq, INTR_TYPE_BIO | INTR_ENTROPY | INTR_MPSAFE,
	    ata_generic_intr, ctlr, &ctlr->handle) != 0) {
		device_printf(dev, "unable to setup interrupt\n");
		return ENXIO;
	}
	return 0;
}

void
ata_generic_intr(void *data)
{
	auto *ctlr = static_cast<ata_ctlr *>(data);
	// The interrupt is shared, so each registered channel handler is called in turn. The limit of
	// 8 is the one ata_pci_setup_intr applies to the table.
	for (int unit = 0; unit < ctlr->channels && unit < 8; unit++)
		if (ctlr->interrupt[unit].argument != nullptr)
			ctlr->interrupt[unit].function(ctlr->interrupt[unit].argument);
}

namespace {

int
ata_pci_probe(device_t dev)
{
	if (pci_get_class(dev) != PCIC_STORAGE)
		return ENXIO;
	uint32_t devid = pci_get_devid(dev);
	// A devid has the device in its upper half and the vendor in its lower half. These ids are
	// tested before the vendor switch, and the generic description is then replaced.
	if (devid == 0x10001042 || devid == 0x10011042) {
		(void)ata_generic_ident(dev);
		device_set_desc(dev, "RZ 100? ATA controller !WARNING! data loss/corruption risk");
		// A negative probe result is a successful but lower bid than 0, so another driver can
		// still claim the device.
		return -10;
	}
	if (devid == 0x000116ca) {
		(void)ata_generic_ident(dev);
		device_set_desc(dev, "Cenatek Rocket Drive controller");
		return -10;
	}
	// The vendors whose chip code is built; every other IDE controller,
	// and a vendor's chip its table does not know, is the generic chip.
	int (*ident)(device_t) = nullptr;
	switch (pci_get_vendor(dev)) {
	case 0x8086: ident = ata_intel_ident; break;
	case 0x1106: ident = ata_via_ident; break;
	case 0x1022: ident = ata_amd_ident; break;
	case 0x1002: ident = ata_ati_ident; break;
	case 0x10b9: ident = ata_ali_ident; break;
	case 0x1191: ident = ata_acard_ident; break;
	case 0x1078: ident = ata_cyrix_ident; break;
	case 0x1080: ident = ata_cypress_ident; break;
	case 0x1039: ident = ata_sis_ident; break;
	case 0x1166: ident = ata_serverworks_ident; break;
	case 0x1283: ident = ata_ite_ident; break;
	case 0x100b: ident = ata_national_ident; break;
	case 0x1095: ident = ata_sii_ident; break;
	case 0x11ab: ident = ata_marvell_ident; break;
	case 0x197b: ident = ata_jmicron_ident; break;
	case 0x10de: ident = ata_nvidia_ident; break;
	case 0x105a: ident = ata_promise_ident; break;
	case 0x1103: ident = ata_highpoint_ident; break;
	default: break;
	}
	// A failed ident is not final: an IDE-class function goes on to the generic chip, while
	// another storage subclass ends in ENXIO.
	if (ident != nullptr && ident(dev) == 0)
		return -10;
	if (pci_get_subclass(dev) == PCIS_STORAGE_IDE && ata_generic_ident(dev) == 0)
		return -10;
	return ENXIO;
}

int
ata_pci_attach(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	ctlr->dev = dev;
	if (ata_legacy(dev))
		ctlr->channels = 2;
	else
		ctlr->channels = pci_read_config(dev, PCIR_BAR(2), 4) >= 4 ? 2 : 1;
	// Defaults, stored before chipinit runs so that the chip's code can replace them.
	ctlr->allocate = ata_pci_allocate;
	ctlr->dmainit = ata_pci_dmainit;

	uint32_t cmd = pci_read_config(dev, PCIR_COMMAND, 2);
	if (!(cmd & PCIM_CMD_BUSMASTEREN)) {
		pci_write_config(dev, PCIR_COMMAND, cmd | PCIM_CMD_BUSMASTEREN, 2);
		// Read back to see whether the bit stuck. If not, r_res1 stays null and ata_pci_allocate
		// leaves the channels without bus-master registers.
		cmd = pci_read_config(dev, PCIR_COMMAND, 2);
	}
	if (cmd & PCIM_CMD_BUSMASTEREN) {
		ctlr->r_type1 = SYS_RES_IOPORT;
		ctlr->r_rid1 = ATA_BMADDR_RID;
		ctlr->r_res1 = bus_alloc_resource(dev, ctlr->r_type1, &ctlr->r_rid1, 0, ~0UL, 1,
		    RF_ACTIVE);
	}
	// Needs the bus-master window mapped above and must precede the children, which use the hooks
	// and channel count it may change.
	if (ctlr->chipinit != nullptr && ctlr->chipinit(dev) != 0)
		return ENXIO;

	uint8_t progif = uint8_t(pci_read_config(dev, PCIR_PROGIF, 1));
	for (int unit = 0; unit < ctlr->channels; unit++) {
		int freeunit = ata_pci_channel_unit(progif, unit);
		// Units 0 and 1 are kept for channels at the legacy addresses, so others are numbered from
		// 2.
		if (freeunit < 0)
			freeunit = devclass_find_free_unit(ata_devclass, 2);
		if (device_add_child(dev, "ata", freeunit) == nullptr)
			device_printf(dev, "failed to add ata child device\n");
	}
	(void)bus_generic_attach(dev);
	return 0;
}

int
ata_pci_detach(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	device_t *children;
	int nchildren;
	// The channels go first, because they still use the controller's windows, interrupt and
	// serialization record.
	if (device_get_children(dev, &children, &nchildren) == 0) {
		for (int i = 0; i < nchildren; i++)
			(void)device_delete_child(dev, children[i]);
		free(children, M_TEMP);
	}
	if (ctlr->r_irq != nullptr) {
		(void)bus_teardown_intr(dev, ctlr->r_irq, ctlr->handle);
		(void)bus_release_resource(dev, SYS_RES_IRQ, ATA_IRQ_RID, ctlr->r_irq);
		ctlr->r_irq = nullptr;
	}
	if (ctlr->r_res2 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type2, ctlr->r_rid2, ctlr->r_res2);
	if (ctlr->r_res1 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type1, ctlr->r_rid1, ctlr->r_res1);
	ctlr->r_res1 = ctlr->r_res2 = nullptr;
	for (int i = 0; i < 6; i++) {
		if (ctlr->r_bar[i] != nullptr)
			(void)bus_release_resource(dev, ctlr->r_bar_type[i], PCIR_BAR(i), ctlr->r_bar[i]);
		ctlr->r_bar[i] = nullptr;
	}
	if (ctlr->chip_state != nullptr) {
		// The windows are already released and r_res1 and r_res2 null here, so this hook must not
		// touch the chip through them.
		ctlr->chip_state_free(ctlr);
		ctlr->chip_state = nullptr;
	}
	if (ctlr->serial != nullptr) {
		mtx_destroy(&ctlr->serial->lock);
		free(ctlr->serial, M_ATA);
		ctlr->serial = nullptr;
	}
	return 0;
}

resource *
ata_pci_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	// Turns a channel's resource id into a controller BAR: for channel 1, rid 0 is the BAR at 0x18
	// and rid 1 the one at 0x1c. Ports are requested in the controller's name, since the BARs
	// belong to it.
	int unit = channel_unit_of(child);
	bool legacy = ata_legacy(dev);
	if (type == SYS_RES_IOPORT) {
		int myrid;
		switch (*rid) {
		case 0:	// command block
			myrid = PCIR_BAR(0) + 8 * unit;
			if (legacy) {
				// The legacy ports are fixed, so the caller's range is replaced by the well-known
				// one.
				start = unit == 0 ? ATA_PRIMARY : ATA_SECONDARY;
				count = ATA_IOSIZE;
				end = start + count - 1;
			}
			return BUS_ALLOC_RESOURCE(device_get_parent(dev), dev, SYS_RES_IOPORT, &myrid,
			    start, end, count, flags);
		case 1:	// control block
			myrid = PCIR_BAR(1) + 8 * unit;
			if (legacy) {
				start = unit == 0 ? ATA_CTLADDR_PRIMARY : ATA_CTLADDR_SECONDARY;
				count = ATA_CTLIOSIZE;
				end = start + count - 1;
			}
			return BUS_ALLOC_RESOURCE(device_get_parent(dev), dev, SYS_RES_IOPORT, &myrid,
			    start, end, count, flags);
		default:
			return nullptr;
		}
	}
	if (type == SYS_RES_IRQ && *rid == ATA_IRQ_RID) {
		if (legacy) {
			// Compatibility-mode channels have the fixed interrupts 14 and 15, requested in the
			// child's name.
			int irq = unit == 0 ? 14 : 15;
			return BUS_ALLOC_RESOURCE(device_get_parent(dev), child, SYS_RES_IRQ, rid,
			    u_long(irq), u_long(irq), 1, flags);
		}
		// In native mode the channels share the interrupt that ata_setup_interrupt allocated.
		return ata_ctlr_of(dev)->r_irq;
	}
	return nullptr;
}

int
ata_pci_release_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	int unit = channel_unit_of(child);
	bool legacy = ata_legacy(dev);
	if (type == SYS_RES_IOPORT) {
		switch (rid) {
		case 0:
		case 1: {
			int myrid = PCIR_BAR(rid) + 8 * unit;
			return BUS_RELEASE_RESOURCE(device_get_parent(dev), dev, SYS_RES_IOPORT, myrid,
			    r);
		}
		default:
			return ENOENT;
		}
	}
	if (type == SYS_RES_IRQ) {
		if (rid != ATA_IRQ_RID)
			return ENOENT;
		if (legacy)
			return BUS_RELEASE_RESOURCE(device_get_parent(dev), child, SYS_RES_IRQ, rid, r);
		// The shared interrupt belongs to the controller, which releases it in ata_pci_detach.
		return 0;
	}
	return EINVAL;
}

int
ata_pci_setup_intr(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t *function, void *argument, void **cookiep)
{
	if (ata_legacy(dev))
		return BUS_SETUP_INTR(device_get_parent(dev), child, irq, flags, function, argument,
		    cookiep);
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	int unit = ata_chan_of(child)->unit;
	if (unit < 0 || unit >= 8)
		return EINVAL;
	ctlr->interrupt[unit].function = function;
	// The handler is just recorded, as the real interrupt is hooked already. A non-null argument
	// marks the slot as in use for ata_generic_intr and ata_serialize.
	ctlr->interrupt[unit].argument = argument;
	*cookiep = ctlr;
	return 0;
}

int
ata_pci_teardown_intr(device_t dev, device_t child, resource *irq, void *cookie)
{
	if (ata_legacy(dev))
		return BUS_TEARDOWN_INTR(device_get_parent(dev), child, irq, cookie);
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	int unit = ata_chan_of(child)->unit;
	if (unit >= 0 && unit < 8) {
		ctlr->interrupt[unit].function = nullptr;
		ctlr->interrupt[unit].argument = nullptr;
	}
	return 0;
}

kobj_method ata_pci_methods[] = {
	KOBJMETHOD(device_probe, ata_pci_probe),
	KOBJMETHOD(device_attach, ata_pci_attach),
	KOBJMETHOD(device_detach, ata_pci_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_alloc_resource, ata_pci_alloc_resource),
	KOBJMETHOD(bus_release_resource, ata_pci_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, ata_pci_setup_intr),
	KOBJMETHOD(bus_teardown_intr, ata_pci_teardown_intr),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

} // namespace

int
ata_pci_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	int rid = 0;
	resource *io = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, ATA_IOSIZE,
	    RF_ACTIVE);
	if (io == nullptr)
		return ENXIO;
	resource *ctlio = ata_alloc_ctlio(dev, io);
	if (ctlio == nullptr)
		return ENXIO;
	// A native control BAR covers four ports with the register at offset 2; the legacy window
	// starts right at the register, 0x3f6 or 0x376.
	ata_taskfile_map(ch, io, ctlio, ata_legacy(device_get_parent(dev)) ? 0 : 2);
	if (ctlr->r_res1 != nullptr) {
		for (int i = ATA_BMCMD_PORT; i <= ATA_BMDTP_PORT; i++) {
			ch->r_io[i].res = ctlr->r_res1;
			// The bus-master window has eight bytes per channel, so the function's second channel
			// has its command register at offset 8.
			ch->r_io[i].offset = (i - ATA_BMCMD_PORT) +
			    (ch->unit - ctlr->pci_channel_base) * 8;
		}
	}
	ata_pci_hw(dev);
	return 0;
}

void
ata_pci_hw(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_generic_hw(dev);
	// Set after ata_generic_hw, so that the PCI check comes before the generic one.
	ch->hw.status = ata_pci_status;
}

int
ata_pci_status(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	bool native = !ata_legacy(device_get_parent(dev));
	// The bus-master status is consulted when DMA is running or the channel asks for it, and in
	// legacy mode only while dumping.
	if ((dumping || native) && ch->dma != nullptr &&
	    ((ch->dma->flags & ATA_DMA_ACTIVE) || (ch->flags & ATA_ALWAYS_DMASTAT)) &&
	    ch->r_io[ATA_BMSTAT_PORT].res != nullptr) {
		int bmstat = ata_idx_inb(ch, ATA_BMSTAT_PORT) & ATA_BMSTAT_MASK;
		// The interrupt is taken as this channel's only if the interrupt bit is set and the engine
		// has stopped.
		if ((bmstat & (ATA_BMSTAT_ACTIVE | ATA_BMSTAT_INTERRUPT)) != ATA_BMSTAT_INTERRUPT)
			return 0;
		// Writing a one clears the interrupt bit. The error bit is left out of the write so that
		// it remains set for whoever reads the status next.
		ata_idx_outb(ch, ATA_BMSTAT_PORT, uint8_t(bmstat & ~ATA_BMSTAT_ERROR));
		DELAY(1);
	}
	return ata_generic_status(dev);
}

namespace {

// The channel children of a PCI controller.

bool
cf_channel_record(device_t dev)
{
	// With this feature bit, channel 1's record outlives a detach: probe does not zero it and
	// detach keeps its DMA state.
	return re_has_feature(0x08000000) && ata_chan_of(dev)->unit == 1;
}

int
ata_pcichannel_probe(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	device_t *children;
	int count;
	int unit = -1;
	if (device_get_children(device_get_parent(dev), &children, &count) == 0) {
		// The unit is the position among the controller's children, not the device's own unit
		// number, so it starts at 0 on each controller.
		for (int i = 0; i < count; i++)
			if (children[i] == dev)
				unit = i;
		free(children, M_TEMP);
	}
	if (unit < 0)
		return ENXIO;
	// The same condition as in cf_channel_record, but tested on the local value, as ch->unit is
	// not set yet.
	if (!(re_has_feature(0x08000000) && unit == 1))
		memset(ch, 0, sizeof(*ch));
	ch->unit = unit;
	char buffer[32];
	snprintf(buffer, sizeof(buffer), "ATA channel %d", unit);
	device_set_desc_copy(dev, buffer);
	return 0;
}

int
ata_pcichannel_attach(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	// A record kept across a detach still has its DMA state, which must not be set up a second
	// time.
	if (ctlr->dmainit != nullptr && ch->dma == nullptr)
		ctlr->dmainit(dev);
	if (ch->dma != nullptr && ch->dma->alloc != nullptr)
		ch->dma->alloc(dev);
	int error = ctlr->allocate(dev);
	if (error != 0)
		return error;
	return ata_attach(dev);
}

int
ata_pcichannel_detach(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	int error = ata_detach(dev);
	if (error != 0)
		return error;
	if (!cf_channel_record(dev) && ch->dma != nullptr) {
		if (ch->dma->free != nullptr)
			ch->dma->free(dev);
		free(ch->dma, M_ATADMA);
		ch->dma = nullptr;
	}
	return 0;
}

int
ata_pcichannel_locking(device_t dev, int mode)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	if (ctlr->locking != nullptr)
		return ctlr->locking(dev, mode);
	// Without a locking hook the channel gets its own unit back, which is how ata_serialize says
	// that the caller holds the lock.
	return ch->unit;
}

void
ata_pcichannel_reset(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	// DMA is stopped and its mapping unloaded before the channel hardware is reset.
	if (ch->dma != nullptr) {
		if (ch->dma->reset != nullptr)
			ch->dma->reset(dev);
		ch->dma->unload(dev);
	}
	if (ctlr->reset != nullptr)
		ctlr->reset(dev);
	else
		ata_generic_reset(dev);
}

void
ata_pcichannel_setmode(device_t parent, device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(parent));
	ata_dev *atadev = ata_dev_of(dev);
	// Saved now, because the PIO step below can overwrite atadev->mode with the PIO mode.
	int mode = atadev->mode;
	if (ctlr->setmode == nullptr) {
		// With no setmode hook nothing is sent to the drive; the recorded mode is just capped at
		// the drive's PIO mode.
		atadev->mode = ata_limit_mode(dev, mode, ata_pmode(&atadev->param));
		return;
	}
	// The drive is put into PIO first, and that is where it stays if DMA is not wanted, not
	// allowed or refused.
	ctlr->setmode(dev, ATA_PIO_MAX);
	// The master on device ata0 gets DMA only with the RE_F_ATA0_MASTER_DMA feature, or when
	// this_re is null. Other drives are not restricted here.
	bool first_master = device_get_unit(parent) == 0 && atadev->unit == 0;
	if (mode >= ATA_DMA && !(first_master && !re_has_feature(RE_F_ATA0_MASTER_DMA) &&
	    this_re != nullptr))
		ctlr->setmode(dev, mode);
}

kobj_method ata_pcichannel_methods[] = {
	KOBJMETHOD(device_probe, ata_pcichannel_probe),
	KOBJMETHOD(device_attach, ata_pcichannel_attach),
	KOBJMETHOD(device_detach, ata_pcichannel_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, ata_suspend),
	KOBJMETHOD(device_resume, ata_resume),
	KOBJMETHOD(ata_setmode, ata_pcichannel_setmode),
	KOBJMETHOD(ata_locking, ata_pcichannel_locking),
	KOBJMETHOD(ata_reset, ata_pcichannel_reset),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t atapci_driver = {"atapci", ata_pci_methods, sizeof(ata_ctlr), nullptr, 0,
    nullptr};
constinit driver_t ata_pcichannel_driver = {"ata", ata_pcichannel_methods, sizeof(ata_chan),
    nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(atapci, pci, ::kernel::atapci_driver, ::kernel::atapci_devclass, nullptr,
    nullptr);
// The channel driver attaches to atapci, not to pci, and shares ata_devclass with the PC Card
// channel, so unit numbers come from one pool.
DRIVER_MODULE(ata, atapci, ::kernel::ata_pcichannel_driver, ::kernel::ata_devclass, nullptr,
    nullptr);
