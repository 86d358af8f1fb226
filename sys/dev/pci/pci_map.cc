// Base address registers: decoding, sizing at enumeration, and the
// resources a function's BARs and interrupt pin give its child. BAR
// values are outside input: a register whose writable bits do not form
// one power-of-two size, or whose range overlaps another's, is refused
// with a message and left unreserved.

#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Type of a BAR by its low four bits.
constexpr int pci_maptype_table[16] = {
	PCI_MAPMEM, PCI_MAPPORT, PCI_MAPMEM, 0,
	PCI_MAPMEM, PCI_MAPPORT, 0, 0,
	PCI_MAPMEM | PCI_MAPMEMP, PCI_MAPPORT, PCI_MAPMEM | PCI_MAPMEMP, 0,
	PCI_MAPMEM | PCI_MAPMEMP, PCI_MAPPORT, 0, 0,
};

// One extra address register to map for one device. devid holds the device ID in the upper 16 bits
// and the vendor ID in the lower, and for PCI_QUIRK_MAP_REG arg1 is the configuration offset of
// the register.
struct pci_quirk {
	uint32_t devid;
	int type;
	int arg1;
};
enum : int { PCI_QUIRK_MAP_REG = 1 };
// The entry with devid 0 ends the walk in pci_add_resources, so it must stay last.
constexpr pci_quirk pci_quirks[] = {
	{0x71138086, PCI_QUIRK_MAP_REG, 0x90},
	{0x719b8086, PCI_QUIRK_MAP_REG, 0x90},
	{0x02001166, PCI_QUIRK_MAP_REG, 0x90},
	{0, 0, 0},
};

} // namespace

int
pci_maptype(uint32_t mapreg)
{
	return pci_maptype_table[mapreg & 0xf];
}

// Strips the type bits, two for I/O and four for memory: 0xd001 gives 0xd000, and 0xe0000008 gives
// 0xe0000000.
uint32_t
pci_mapbase(uint32_t mapreg)
{
	return (mapreg & PCIM_BAR_SPACE_IO) ? (mapreg & ~0x3u) : (mapreg & ~0xfu);
}

// Returns the log2 of the size from the value read back after writing all ones. For 0xfffff000 the
// lowest set bit is bit 12, so the size is 4096 bytes. 0 means no writable address bit, and that
// test also keeps the loop from running forever.
int
pci_mapsize(uint32_t testval)
{
	testval = pci_mapbase(testval);
	if (testval == 0)
		return 0;
	int ln2size = 0;
	while ((testval & 1) == 0) {
		ln2size++;
		testval >>= 1;
	}
	return ln2size;
}

// Gives the address width in bits that the type bits allow, with 0 for a reserved type; 64 tells
// the callers that the next register holds the upper half.
int
pci_maprange(uint32_t mapreg)
{
	switch (mapreg & 0x07) {
	case 0x00:
	case 0x01:
	case 0x05:
		return 32;
	case 0x02:
		return 20;
	case 0x04:
		return 64;
	default:
		return 0;
	}
}

bool
pci_mapsize_valid(uint32_t testval)
{
	uint32_t base = pci_mapbase(testval);
	if (base == 0)
		return false;
	// Writable bits run from the lowest set bit to the top: base | (base - 1)
	// is then all ones above the decoded address bits. An I/O BAR may leave
	// the upper half unimplemented (16-bit port decoders).
	uint32_t low = base & (~base + 1);
	// Adding the lowest set bit carries through an unbroken run of ones. 0xfffff000 + 0x1000 wraps
	// to 0 and is valid, while 0xfff0f000 + 0x1000 gives 0xfff10000 and shows the gap. A 16-bit
	// port mask such as 0xffe0 + 0x20 ends at 0x10000.
	uint32_t run = base + low;		// 0 when the run reaches bit 31
	if (run == 0)
		return true;
	return (testval & PCIM_BAR_SPACE_IO) && run == 0x10000;
}

// Sizes one BAR, records its range and tries to reserve it at once. The result is the number of
// registers the BAR occupies, 1 or 2, and refused registers return it too, so the caller's walk
// stays in step.
int
pci_add_map(device_t pcib, device_t bus, device_t dev, int b, int s, int f, int reg,
    resource_list *rl, int force, int prefetch)
{
	// Sizing overwrites the register, so the old value is saved first and put back before any
	// check can return.
	uint32_t map = PCIB_READ_CONFIG(pcib, b, s, f, reg, 4);
	PCIB_WRITE_CONFIG(pcib, b, s, f, reg, 0xffffffff, 4);
	uint32_t testval = PCIB_READ_CONFIG(pcib, b, s, f, reg, 4);
	PCIB_WRITE_CONFIG(pcib, b, s, f, reg, map, 4);

	int mtype = pci_maptype(map);
	uint64_t base = pci_mapbase(map);
	int ln2size = pci_mapsize(testval);
	int ln2range = pci_maprange(testval);
	// A 64-bit BAR uses the following register as well; counting it as one would make the caller
	// decode an upper address half as a BAR of its own.
	int barlen = ln2range == 64 ? 2 : 1;

	// An unimplemented register reads back 0 and is no BAR.
	if (testval == 0)
		return barlen;
	// Bit 0 marks I/O space, where bit 1 is reserved and reads 0, so a value with both set is not
	// treated as a BAR.
	if ((testval & 0x3) == 0x3)
		return barlen;
	if (mtype == 0) {
		printf("pci%d:%d:%d: BAR %#x: reserved type %#x refused\n", b, s, f, reg,
		    testval & 0xf);
		return barlen;
	}
	// pci_mapbase has cleared the type bits, so a nonzero mask yields at least 4 for memory and 2
	// for ports; a smaller result means that no address bit is writable.
	if ((mtype & PCI_MAPMEM) ? ln2size < 4 : ln2size < 2) {
		if (pci_mapbase(testval) != 0 || map != 0)
			printf("pci%d:%d:%d: BAR %#x: size zero refused\n", b, s, f, reg);
		return barlen;
	}
	if (!pci_mapsize_valid(testval)) {
		printf("pci%d:%d:%d: BAR %#x: size mask %#x is not a power of two, refused\n",
		    b, s, f, reg, testval);
		return barlen;
	}
	if (ln2range == 64) {
		uint32_t upper = PCIB_READ_CONFIG(pcib, b, s, f, reg + 4, 4);
		base |= uint64_t(upper) << 32;
	}

	uint16_t cmd = uint16_t(PCIB_READ_CONFIG(pcib, b, s, f, PCIR_COMMAND, 2));
	if (bootverbose) {
		printf("\tmap[%02x]: type %x, range %2d, base %08x, size %2d", reg, mtype,
		    ln2range, unsigned(base), ln2size);
		if (mtype == PCI_MAPPORT && !(cmd & PCIM_CMD_PORTEN))
			printf(", port disabled\n");
		else if ((mtype & PCI_MAPMEM) && !(cmd & PCIM_CMD_MEMEN))
			printf(", memory disabled\n");
		else
			printf(", enabled\n");
	}

	// Without force, a BAR the firmware left at 0 or at its all-ones pattern is not reserved here;
	// pci_alloc_map can size and place it when the driver asks.
	if (!force && (base == 0 || map == testval))
		return barlen;
	// A BAR this 32-bit machine cannot address stays unreserved.
	if ((base >> 32) != 0) {
		printf("pci%d:%d:%d: BAR %#x: base %#llx above 4 GB refused\n", b, s, f, reg,
		    static_cast<unsigned long long>(base));
		return barlen;
	}

	uint16_t bit = (mtype == PCI_MAPPORT) ? PCIM_CMD_PORTEN : PCIM_CMD_MEMEN;
	// With pci_enable_io_modes set, the matching decoder is switched on; otherwise a BAR whose
	// decoder is off is left alone.
	if (pci_enable_io_modes) {
		if (!(cmd & bit)) {
			cmd |= bit;
			PCIB_WRITE_CONFIG(pcib, b, s, f, PCIR_COMMAND, cmd, 2);
		}
	} else if (!(cmd & bit)) {
		return barlen;
	}

	u_long count = 1UL << ln2size;
	u_long start, end;
	// A BAR without a real address may go anywhere, so the whole range is offered. One with an
	// address is requested at exactly that place: base 0xe0000000 with 4096 bytes asks for
	// 0xe0000000-0xe0000fff.
	if (base == 0 || base == pci_mapbase(testval)) {
		start = 0;
		end = ~0UL;
	} else {
		start = u_long(base);
		end = start + count - 1;
		if (end < start) {
			printf("pci%d:%d:%d: BAR %#x: range %#lx + %#lx wraps, refused\n", b, s,
			    f, reg, start, count);
			return barlen;
		}
	}
	int type = (mtype == PCI_MAPPORT) ? SYS_RES_IOPORT : SYS_RES_MEMORY;
	resource_list_add(rl, type, reg, start, end, count);
	int rid = reg;
	// The alignment equals the size, because a BAR can only hold addresses that are multiples of
	// its size.
	resource *res = resource_list_alloc(rl, bus, dev, type, &rid, start, end, count,
	    (prefetch ? u_int(RF_PREFETCHABLE) : 0u) | RF_ALIGNMENT_LOG2(ln2size));
	if (res != nullptr) {
		// The register is updated to the address granted. Writing the low half is enough for a
		// 64-bit BAR, since a nonzero upper half was refused above.
		PCIB_WRITE_CONFIG(pcib, b, s, f, reg, uint32_t(rman_get_start(res)), 4);
	} else if (start != 0) {
		// The range is taken: another BAR or a device above claims it.
		printf("pci%d:%d:%d: BAR %#x: %s %#lx-%#lx overlaps another, refused\n", b, s,
		    f, reg, type == SYS_RES_IOPORT ? "port" : "memory", start, end);
		// The entry for a taken range is removed. An entry with an open range stays after a failed
		// attempt, so that a later request can try again.
		resource_list_delete(rl, type, reg);
	}
	return barlen;
}

namespace {

// Handles IDE controllers, whose two channels can each be in legacy or native mode. A legacy
// channel answers at fixed ports whatever its BARs say, so those BARs are not sized.
void
pci_ata_maps(device_t pcib, device_t bus, device_t dev, int b, int s, int f,
    resource_list *rl, int force, uint32_t prefetchmask)
{
	struct fixed {
		int rid;
		u_long start;
		u_long count;
	};
	constexpr fixed primary[2] = {{PCIR_BAR(0), 0x1f0, 8}, {PCIR_BAR(1), 0x3f6, 1}};
	constexpr fixed secondary[2] = {{PCIR_BAR(2), 0x170, 8}, {PCIR_BAR(3), 0x376, 1}};
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(dev));
	uint8_t progif = dinfo->cfg.progif;
	// The fixed ports are filed under the channel's BAR offsets, so a driver asks for the same rid
	// in either mode. The end is inclusive: 0x1f0 with 8 ports ends at 0x1f7.
	auto legacy = [&](const fixed *pair) {
		for (int i = 0; i < 2; i++) {
			int rid = pair[i].rid;
			u_long end = pair[i].start + pair[i].count - 1;
			resource_list_add(rl, SYS_RES_IOPORT, rid, pair[i].start, end,
			    pair[i].count);
			(void)resource_list_alloc(rl, bus, dev, SYS_RES_IOPORT, &rid,
			    pair[i].start, end, pair[i].count, 0);
		}
	};
	// Bit 0 of the programming interface means native mode for the primary channel, bit 2 the same
	// for the secondary.
	if (progif & 0x01) {
		pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(0), rl, force, prefetchmask & 1);
		pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(1), rl, force, prefetchmask & 2);
	} else {
		legacy(primary);
	}
	if (progif & 0x04) {
		pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(2), rl, force, prefetchmask & 4);
		pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(3), rl, force, prefetchmask & 8);
	} else {
		legacy(secondary);
	}
	// These two registers do not depend on the channel modes; one that is not implemented reads
	// back 0 and is dropped by pci_add_map.
	pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(4), rl, force, prefetchmask & 0x10);
	pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(5), rl, force, prefetchmask & 0x20);
}

// The interrupt routed for dev, or 255; force asks the bridge even when
// the BIOS left a line.
void
pci_assign_interrupt(device_t bus, device_t dev, int force_route)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(dev));
	pcicfgregs *cfg = &dinfo->cfg;
	if (cfg->intpin == 0)
		return;
	char tunable[32];
	// Pin 1 becomes the letter A, so bus 0, slot 31, pin 1 looks up hw.pci0.31.INTA.irq.
	snprintf(tunable, sizeof(tunable), "hw.pci%d.%d.INT%c.irq", cfg->bus, cfg->slot,
	    cfg->intpin + 'A' - 1);
	int irq = PCI_INVALID_IRQ;
	// A tunable within 1 to 254 wins over both the firmware's line and the bridge; any other value
	// counts as not set.
	if (getenv_int(tunable, &irq) == 0 || irq < 1 || irq > 254)
		irq = PCI_INVALID_IRQ;
	if (irq == PCI_INVALID_IRQ) {
		if (cfg->intline == PCI_INVALID_IRQ || force_route) {
			irq = PCIB_ROUTE_INTERRUPT(device_get_parent(bus), dev, cfg->intpin);
			// If the bridge has no route, the line left by the firmware is still used, and that
			// may itself be 255.
			if (irq == PCI_INVALID_IRQ)
				irq = cfg->intline;
		} else {
			irq = cfg->intline;
		}
	}
	if (irq == PCI_INVALID_IRQ)
		return;
	// The record and the register are changed together, so pci_confreinit later writes back the
	// line actually in use.
	if (irq != cfg->intline) {
		cfg->intline = uint8_t(irq);
		pci_write_config(dev, PCIR_INTLINE, irq, 1);
	}
	resource_list_add(&dinfo->resources, SYS_RES_IRQ, 0, irq, irq, 1);
}

} // namespace

// Only asks the bridge above and returns its answer; neither the record nor the resource list
// changes here.
int
pci_assign_interrupt_method(device_t dev, device_t child)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	return PCIB_ROUTE_INTERRUPT(device_get_parent(dev), child, dinfo->cfg.intpin);
}

void
pci_add_resources(device_t pcib, device_t bus, device_t dev, int force,
    uint32_t prefetchmask)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(dev));
	pcicfgregs *cfg = &dinfo->cfg;
	resource_list *rl = &dinfo->resources;
	int b = cfg->bus, s = cfg->slot, f = cfg->func;
	if (cfg->baseclass == PCIC_STORAGE && cfg->subclass == PCIS_STORAGE_IDE &&
	    (cfg->progif & 0x80)) {
		pci_ata_maps(pcib, bus, dev, b, s, f, rl, force, prefetchmask);
	} else {
		// The step is the return value of pci_add_map, so a 64-bit BAR at index 0 is followed by
		// index 2. Bit i of prefetchmask belongs to register i.
		for (int i = 0; i < cfg->nummaps;)
			i += pci_add_map(pcib, bus, dev, b, s, f, PCIR_BAR(i), rl, force,
			    prefetchmask & (1u << i));
	}
	uint32_t devid = uint32_t(cfg->device) << 16 | cfg->vendor;
	for (const pci_quirk *q = pci_quirks; q->devid != 0; q++) {
		if (q->devid == devid && q->type == PCI_QUIRK_MAP_REG)
			pci_add_map(pcib, bus, dev, b, s, f, q->arg1, rl, force, 0);
	}
	// A function whose line is still 255 gets no interrupt entry now; pci_alloc_resource routes it
	// when the driver first asks for rid 0.
	if (cfg->intpin != 0 && cfg->intline != PCI_INVALID_IRQ)
		pci_assign_interrupt(bus, dev, 1);
}

namespace {

// Sizes and allocates a BAR no one reserved at enumeration.
resource *
pci_alloc_map(device_t dev, device_t child, int type, int *rid, u_long start, u_long end,
    u_long count, u_int flags)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	resource_list *rl = &dinfo->resources;
	resource *res = nullptr;
	uint32_t map = pci_read_config(child, *rid, 4);
	// Every exit passes through out, which writes this value. It stays the old register contents
	// until an allocation succeeds, so a failure undoes the sizing write.
	uint32_t writeback = map;
	pci_write_config(child, *rid, 0xffffffff, 4);
	uint32_t testval = pci_read_config(child, *rid, 4);
	int mapsize;
	if (pci_mapbase(testval) == 0)
		goto out;
	if (pci_maptype(testval) & PCI_MAPMEM) {
		if (type != SYS_RES_MEMORY) {
			if (bootverbose)
				device_printf(dev, "child %s requested type %d for rid %#x,"
				    " but the BAR says it is an memio\n",
				    device_get_nameunit(child), type, *rid);
			goto out;
		}
	} else if (type != SYS_RES_IOPORT) {
		if (bootverbose)
			device_printf(dev, "child %s requested type %d for rid %#x,"
			    " but the BAR says it is an ioport\n",
			    device_get_nameunit(child), type, *rid);
		goto out;
	}
	if (!pci_mapsize_valid(testval)) {
		device_printf(child, "BAR %#x: size mask %#x is not a power of two, refused\n",
		    *rid, testval);
		goto out;
	}
	mapsize = pci_mapsize(testval);
	// The size decoded from the hardware replaces the caller's count, since the function decodes
	// the whole range whatever the driver asked for.
	count = 1UL << mapsize;
	// The caller's alignment is raised to the BAR size when it is smaller and kept when it is
	// stricter.
	if (RF_ALIGNMENT(flags) < u_int(mapsize))
		flags = (flags & ~RF_ALIGNMENT_MASK) | RF_ALIGNMENT_LOG2(mapsize);
	res = BUS_ALLOC_RESOURCE(device_get_parent(dev), child, type, rid, start, end, count,
	    flags);
	if (res == nullptr) {
		device_printf(child, "%#lx bytes of rid %#x res %d failed (%#lx, %#lx).\n",
		    count, *rid, type, start, end);
		goto out;
	}
	{
		// The new entry first gets the requested bounds, then the ones granted, so that later
		// lookups find the reserved resource and its real address.
		resource_list_add(rl, type, *rid, start, end, count);
		resource_list_entry *rle = resource_list_find(rl, type, *rid);
		if (rle == nullptr)
			panic("pci_alloc_map: unexpectedly can't find resource.");
		rle->res = res;
		rle->start = rman_get_start(res);
		rle->end = rman_get_end(res);
		rle->count = count;
	}
	if (bootverbose)
		device_printf(child, "Lazy allocation of %#lx bytes rid %#x type %d at %#lx\n",
		    count, *rid, type, rman_get_start(res));
	writeback = uint32_t(rman_get_start(res));
out:
	pci_write_config(child, *rid, writeback, 4);
	return res;
}

} // namespace

// Requests from deeper descendants go straight up. For a direct child, a resource reserved earlier
// is handed out, a BAR without an entry is sized and allocated now, and anything else goes through
// the resource list.
resource *
pci_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	if (device_get_parent(child) != dev)
		return BUS_ALLOC_RESOURCE(device_get_parent(dev), child, type, rid, start, end,
		    count, flags);
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	resource_list *rl = &dinfo->resources;
	pcicfgregs *cfg = &dinfo->cfg;
	switch (type) {
	case SYS_RES_IRQ:
		if (*rid == 0 && cfg->intline == PCI_INVALID_IRQ && cfg->intpin != 0)
			pci_assign_interrupt(dev, child, 0);
		break;
	case SYS_RES_IOPORT:
	case SYS_RES_MEMORY:
		// This covers the regular BARs only. Their decoder must be on before the resource is of
		// use to the driver, so a failure to enable it fails the request.
		if (*rid < PCIR_BAR(cfg->nummaps)) {
			if (pci_enable_io(child, type) != 0)
				return nullptr;
			if (resource_list_find(rl, type, *rid) == nullptr)
				return pci_alloc_map(dev, child, type, rid, start, end, count, flags);
		}
		break;
	}
	resource_list_entry *rle = resource_list_find(rl, type, *rid);
	if (rle != nullptr && rle->res != nullptr) {
		if (bootverbose)
			device_printf(child, "Reserved %#lx bytes for rid %#x type %d at %#lx\n",
			    rman_get_size(rle->res), *rid, type, rman_get_start(rle->res));
		// Resources reserved at enumeration were not activated, so activation happens here when
		// the caller wants it. If it fails, the reservation remains in the list.
		if ((flags & RF_ACTIVE) && bus_activate_resource(child, type, *rid, rle->res) != 0)
			return nullptr;
		return rle->res;
	}
	return resource_list_alloc(rl, dev, child, type, rid, start, end, count, flags);
}

// Drops a child's entry along with its reservation and clears the register. An entry that does not
// exist is ignored.
void
pci_delete_resource(device_t dev, device_t child, int type, int rid)
{
	if (device_get_parent(child) != dev)
		return;
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	resource_list *rl = &dinfo->resources;
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	if (rle == nullptr)
		return;
	if (rle->res != nullptr) {
		// A resource that is active or no longer held by the bus may still be in use by the
		// child's driver, so the deletion is abandoned with nothing changed.
		if (rman_get_device(rle->res) != dev || (rman_get_flags(rle->res) & RF_ACTIVE)) {
			device_printf(dev, "delete_resource: Resource still owned by child, oops. "
			    "(type=%d, rid=%d, addr=%lx)\n", rle->type, rle->rid,
			    rman_get_start(rle->res));
			return;
		}
		(void)bus_release_resource(dev, type, rid, rle->res);
	}
	// The list entry goes only after its resource has been released, because the entry holds the
	// pointer needed to release it.
	resource_list_delete(rl, type, rid);
	pci_write_config(child, rid, 0, 4);
	BUS_DELETE_RESOURCE(device_get_parent(dev), child, type, rid);
}

} // namespace kernel
