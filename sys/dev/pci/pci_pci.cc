// The PCI-PCI bridge: creates the bus behind it and decides which child
// allocations its windows pass. Window registers are outside input: a
// window whose base lies above its limit, or secondary and subordinate
// bus numbers that contradict each other, are refused with a message.

#include "dev/pci/pcib_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Drives a PCI-PCI bridge as a device on one PCI bus and as the parent of another. Attach decodes
// the window registers and bus numbers into the softc, and a usable secondary number gets a "pci"
// child. Allocation requests from below are then checked against those windows, and narrowed where
// needed, before they go further up. Configuration accesses and interrupt routing climb the same
// tree, one bridge at a time.
int
pcib_probe(device_t dev)
{
	if (pci_get_class(dev) == PCIC_BRIDGE && pci_get_subclass(dev) == PCIS_BRIDGE_PCI) {
		device_set_desc(dev, "PCI-PCI bridge");
		// Probe values of zero or less mean success and the highest one wins, so this low value
		// lets a more specific bridge driver take the device.
		return -10000;
	}
	return ENXIO;
}

// A window register pair decoded to [base, limit]; an impossible one is
// reported and closed.
void
pcib_check_window(device_t dev, const char *what, uint32_t *base, uint32_t *limit)
{
	// Firmware can mark a window as unused by putting its base above its limit: an I/O pair of
	// 0xf0 and 0x00 decodes to 0xf000-0x0fff. Zeroing both values makes pcib_window_open report it
	// closed.
	if (*base != 0 && *base > *limit) {
		device_printf(dev, "%s window 0x%x-0x%x is impossible, closed\n", what, *base,
		    *limit);
		*base = 0;
		*limit = 0;
	}
}

} // namespace

// A base of 0 counts as closed, which covers windows zeroed by the check above as well as
// registers nobody programmed.
bool
pcib_window_open(uint32_t base, uint32_t limit)
{
	return base != 0 && base < limit;
}

// Fills the softc from configuration space. The bus numbers have to be settled here, because
// pcib_attach decides by secbus whether to create a child.
void
pcib_attach_common(device_t dev)
{
	auto *sc = static_cast<pcib_softc *>(device_get_softc(dev));
	sc->dev = dev;
	sc->command = uint16_t(pci_read_config(dev, PCIR_COMMAND, 1));
	sc->secbus = uint8_t(pci_read_config(dev, PCIR_SECBUS_1, 1));
	sc->subbus = uint8_t(pci_read_config(dev, PCIR_SUBBUS_1, 1));
	sc->secstat = uint16_t(pci_read_config(dev, PCIR_SECSTAT_1, 2));
	sc->bridgectl = uint16_t(pci_read_config(dev, PCIR_BRIDGECTL_1, 2));
	sc->seclat = uint8_t(pci_read_config(dev, PCIR_SECLAT_1, 1));

	// Window registers are read only if their decoder is on; otherwise the fields keep the zeros
	// of a fresh softc and the window is closed.
	if (sc->command & PCIM_CMD_PORTEN) {
		uint8_t iolow = uint8_t(pci_read_config(dev, PCIR_IOBASEL_1, 1));
		uint8_t iohigh = uint8_t(pci_read_config(dev, PCIR_IOLIMITL_1, 1));
		// A low nibble of 1 announces 32-bit I/O decoding, with the upper 16 bits in a second
		// register pair. Windows have 4 KB granularity, so the limit gets its low 12 bits set:
		// 0xd1 in both registers, with upper halves of 0, gives 0xd000-0xdfff.
		if ((iolow & 0xf) == 0x1) {
			sc->iobase = ((pci_read_config(dev, PCIR_IOBASEH_1, 2) << 16) +
			    (uint32_t(iolow) << 8)) & ~0xfffu;
			sc->iolimit = ((pci_read_config(dev, PCIR_IOLIMITH_1, 2) << 16) +
			    (uint32_t(iohigh) << 8)) | 0xfff;
		} else {
			sc->iobase = (uint32_t(iolow) << 8) & ~0xfffu;
			sc->iolimit = (uint32_t(iohigh) << 8) | 0xfff;
		}
		pcib_check_window(dev, "I/O", &sc->iobase, &sc->iolimit);
	}
	if (sc->command & PCIM_CMD_MEMEN) {
		// The registers hold address bits 31 to 16 in 1 MB steps. A base of 0xf800 and a limit of
		// 0xf8f0 give 0xf8000000-0xf8ffffff; the masking also removes the type nibble of the
		// prefetchable pair.
		sc->membase = (pci_read_config(dev, PCIR_MEMBASE_1, 2) << 16) & ~0xfffffu;
		sc->memlimit = (pci_read_config(dev, PCIR_MEMLIMIT_1, 2) << 16) | 0xfffff;
		sc->pmembase = (pci_read_config(dev, PCIR_PMBASEL_1, 2) << 16) & ~0xfffffu;
		sc->pmemlimit = (pci_read_config(dev, PCIR_PMLIMITL_1, 2) << 16) | 0xfffff;
		pcib_check_window(dev, "memory", &sc->membase, &sc->memlimit);
		pcib_check_window(dev, "prefetchable memory", &sc->pmembase, &sc->pmemlimit);
	}

	uint32_t devid = pci_get_devid(dev);
	switch (devid) {
	case 0x060513d7:
	case 0x124b8086:
		sc->flags |= PCIB_SUBTRACTIVE;
		break;
	case 0x12258086: {
		uint8_t supbus = uint8_t(pci_read_config(dev, 0x41, 1));
		// The bus behind this bridge is one above the number read from the register. 0xff is left
		// out, as adding one would wrap to 0 in eight bits.
		if (supbus != 0xff) {
			sc->secbus = uint8_t(supbus + 1);
			sc->subbus = uint8_t(supbus + 1);
		}
		break;
	}
	default:
		break;
	}
	// The mask ignores the low byte of the device ID, so 0x244e8086 matches too. Programming
	// interface 0x01 is the standard mark of a subtractive bridge, one that also passes accesses
	// nobody else claims.
	if ((devid & 0xff00ffff) == 0x24008086 || pci_get_progif(dev) == 0x01)
		sc->flags |= PCIB_SUBTRACTIVE;

	// A secondary number must lie above the bridge's own bus and not above the subordinate one:
	// secondary 2 with subordinate 1 is refused. Resetting it to 0 makes pcib_attach create no
	// child; a number that is already 0 passes without a message.
	if (sc->secbus != 0 && (sc->subbus < sc->secbus ||
	    sc->secbus <= pci_get_bus(dev))) {
		device_printf(dev, "bus numbers secondary %d subordinate %d behind bus %d are "
		    "impossible, bus not attached\n", sc->secbus, sc->subbus, pci_get_bus(dev));
		sc->secbus = 0;
	}

	if (bootverbose) {
		device_printf(dev, "  secondary bus     %d\n", sc->secbus);
		device_printf(dev, "  subordinate bus   %d\n", sc->subbus);
		device_printf(dev, "  I/O decode        0x%x-0x%x\n", sc->iobase, sc->iolimit);
		device_printf(dev, "  memory decode     0x%x-0x%x\n", sc->membase, sc->memlimit);
		device_printf(dev, "  prefetched decode 0x%x-0x%x\n", sc->pmembase,
		    sc->pmemlimit);
		if (sc->flags & PCIB_SUBTRACTIVE)
			device_printf(dev, "  Subtractively decoded bridge.\n");
	}
}

int
pcib_attach(device_t dev)
{
	pcib_attach_common(dev);
	auto *sc = static_cast<pcib_softc *>(device_get_softc(dev));
	if (sc->secbus != 0) {
		// The secondary bus number serves as the unit number of the child bus.
		device_t child = device_add_child(dev, "pci", sc->secbus);
		if (child != nullptr)
			return bus_generic_attach(dev);
	}
	// A bridge without a usable bus behind it still attaches successfully, just with no child.
	return 0;
}

int
pcib_read_ivar(device_t dev, device_t, int which, uintptr_t *result)
{
	auto *sc = static_cast<pcib_softc *>(device_get_softc(dev));
	// The bus number is the one variable a bridge offers; any other index gets ENOENT.
	if (which != PCIB_IVAR_BUS)
		return ENOENT;
	*result = sc->secbus;
	return 0;
}

int
pcib_write_ivar(device_t dev, device_t, int which, uintptr_t value)
{
	auto *sc = static_cast<pcib_softc *>(device_get_softc(dev));
	if (which != PCIB_IVAR_BUS)
		return ENOENT;
	sc->secbus = uint8_t(value);
	return 0;
}

// Decides whether a memory request may pass and may narrow it in place. A request that already
// fits either window passes unchanged, whatever its prefetch flag; refused is true exactly when
// the result is false.
bool
pcib_clip_memory(const pcib_softc *sc, u_int flags, u_long *start, u_long *end,
    bool *refused)
{
	bool mem_open = pcib_window_open(sc->membase, sc->memlimit);
	bool pmem_open = pcib_window_open(sc->pmembase, sc->pmemlimit);
	auto inside = [](u_long s, u_long e, uint32_t b, uint32_t l) {
		return s >= b && e <= l;
	};
	*refused = false;
	bool ok = (mem_open && inside(*start, *end, sc->membase, sc->memlimit)) ||
	    (pmem_open && inside(*start, *end, sc->pmembase, sc->pmemlimit));
	// The legacy VGA frame buffer lies outside the windows and is forwarded when the VGA bit in
	// the bridge control register is set.
	if (!ok && *start >= 0xa0000 && *end <= 0xbffff)
		ok = (sc->bridgectl & PCIB_BCR_VGA_ENABLE) != 0;
	if (ok)
		return true;
	if (sc->flags & PCIB_SUBTRACTIVE) {
		// A subtractive bridge passes requests outside its windows as well. Only a request
		// reaching past both ends of an open window is narrowed, which steers a wildcard range
		// into the space the bridge decodes positively.
		if (mem_open && *start < sc->membase && *end > sc->memlimit) {
			*start = sc->membase;
			*end = sc->memlimit;
		} else if (pmem_open && *start < sc->pmembase && *end > sc->pmemlimit) {
			*start = sc->pmembase;
			*end = sc->pmemlimit;
		}
		return true;
	}
	uint32_t base, limit;
	// For the remaining requests the prefetch flag selects the one window to clip to, and if that
	// window is closed the request is refused.
	if (flags & RF_PREFETCHABLE) {
		if (!pmem_open) {
			*refused = true;
			return false;
		}
		base = sc->pmembase;
		limit = sc->pmemlimit;
	} else {
		if (!mem_open) {
			*refused = true;
			return false;
		}
		base = sc->membase;
		limit = sc->memlimit;
	}
	if (*start < base)
		*start = base;
	if (*end > limit)
		*end = limit;
	// No overlap shows up as crossed bounds: 0xd0000000-0xd0ffffff against a window at
	// 0xf8000000-0xf8ffffff has its start raised above its end.
	if (*end < *start) {
		printf("memory: end (%lx) < start (%lx)\n", *end, *start);
		*refused = true;
		return false;
	}
	return true;
}

// The same scheme for ports, with one window and the VGA port ranges. A wildcard request against
// 0xd000-0xdfff leaves as just that range.
bool
pcib_clip_io(const pcib_softc *sc, u_long *start, u_long *end)
{
	if (*start >= sc->iobase && *end <= sc->iolimit)
		return true;
	if (((*start >= 0x3b0 && *end <= 0x3bb) || (*start >= 0x3c0 && *end <= 0x3df)) &&
	    (sc->bridgectl & PCIB_BCR_VGA_ENABLE))
		return true;
	if (sc->flags & PCIB_SUBTRACTIVE) {
		if (*start < sc->iobase && *end > sc->iolimit) {
			*start = sc->iobase;
			*end = sc->iolimit;
		}
		return true;
	}
	if (*start < sc->iobase)
		*start = sc->iobase;
	if (*end > sc->iolimit)
		*end = sc->iolimit;
	if (*end < *start) {
		printf("ioport: end (%lx) < start (%lx)\n", *end, *start);
		return false;
	}
	return *start < *end;
}

resource *
pcib_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	auto *sc = static_cast<pcib_softc *>(device_get_softc(dev));
	switch (type) {
	case SYS_RES_IOPORT:
		if (!pcib_window_open(sc->iobase, sc->iolimit))
			break;
		{
			// Clipping works on copies, so that a refusal can report the range the child really
			// asked for.
			u_long s = start, e = end;
			if (!pcib_clip_io(sc, &s, &e)) {
				device_printf(dev, "%s requested unsupported I/O range 0x%lx-0x%lx "
				    "(decoding 0x%x-0x%x)\n", device_get_nameunit(child), start, end,
				    sc->iobase, sc->iolimit);
				return nullptr;
			}
			if (bootverbose)
				device_printf(dev, "%s requested I/O range 0x%lx-0x%lx: in range\n",
				    device_get_nameunit(child), s, e);
			start = s;
			end = e;
		}
		break;
	case SYS_RES_MEMORY: {
		u_long s = start, e = end;
		bool refused;
		if (!pcib_clip_memory(sc, flags, &s, &e, &refused)) {
			if (bootverbose)
				device_printf(dev, "%s requested unsupported memory range "
				    "0x%lx-0x%lx (decoding 0x%x-0x%x, 0x%x-0x%x)\n",
				    device_get_nameunit(child), start, end, sc->membase,
				    sc->memlimit, sc->pmembase, sc->pmemlimit);
			return nullptr;
		}
		if (bootverbose)
			device_printf(dev, "%s requested memory range 0x%lx-0x%lx: good\n",
			    device_get_nameunit(child), s, e);
		start = s;
		end = e;
		break;
	}
	default:
		break;
	}
	return bus_generic_alloc_resource(dev, child, type, rid, start, end, count, flags);
}

int
pcib_maxslots(device_t)
{
	return PCI_SLOTMAX;
}

// The bridge's parent is the bus it sits on, and that bus's parent is the next bridge up. The
// access climbs unchanged in this way, with b still naming the target bus.
uint32_t
pcib_read_config(device_t dev, int b, int s, int f, int reg, int width)
{
	return PCIB_READ_CONFIG(device_get_parent(device_get_parent(dev)), b, s, f, reg,
	    width);
}

void
pcib_write_config(device_t dev, int b, int s, int f, int reg, uint32_t val, int width)
{
	PCIB_WRITE_CONFIG(device_get_parent(device_get_parent(dev)), b, s, f, reg, val,
	    width);
}

int
pcib_route_interrupt(device_t pcib, device_t dev, int pin)
{
	// Standard interrupt swizzle: the pins of devices behind the bridge are rotated by slot over
	// the bridge's own four pins. Slot 5 with pin 1 gives (5 + 0) % 4 + 1 = 2, so INTA leaves the
	// bridge as INTB.
	int parent_intpin = (pci_get_slot(dev) + (pin - 1)) % 4 + 1;
	device_t bus = device_get_parent(pcib);
	// The question is repeated one level up with the bridge as the device, so nested bridges apply
	// the rotation once per level.
	int intnum = PCIB_ROUTE_INTERRUPT(device_get_parent(bus), pcib, parent_intpin);
	if (intnum != PCI_INVALID_IRQ && bootverbose)
		device_printf(pcib, "slot %d INT%c is routed to irq %d\n", pci_get_slot(dev),
		    'A' + pin - 1, intnum);
	return intnum;
}

namespace {

// Methods with no bridge-specific work go to the generic bus code; allocation is intercepted to
// apply the windows, whereas release needs no such check.
kobj_method pcib_methods[] = {
	KOBJMETHOD(device_probe, pcib_probe),
	KOBJMETHOD(device_attach, pcib_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_read_ivar, pcib_read_ivar),
	KOBJMETHOD(bus_write_ivar, pcib_write_ivar),
	KOBJMETHOD(bus_alloc_resource, pcib_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD(pcib_maxslots, pcib_maxslots),
	KOBJMETHOD(pcib_read_config, pcib_read_config),
	KOBJMETHOD(pcib_write_config, pcib_write_config),
	KOBJMETHOD(pcib_route_interrupt, pcib_route_interrupt),
	KOBJMETHOD_END,
};

} // namespace

devclass_t pcib_devclass;
constinit driver_t pcib_driver = {"pcib", pcib_methods, sizeof(pcib_softc), nullptr, 0,
	nullptr};

} // namespace kernel

// Registering below pci makes the tree recursive: a bus finds a bridge, and the bridge adds
// another bus.
DRIVER_MODULE(pcib, pci, ::kernel::pcib_driver, ::kernel::pcib_devclass, nullptr, nullptr);
