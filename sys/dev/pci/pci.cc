// The PCI bus driver: enumerates the functions of one bus number behind
// its bridge, keeps their records on the system-wide list, creates a
// child for each, and serves the children's configuration, instance
// variable and command-register requests.

#include "dev/pci/pcivar.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/clock.h"

namespace kernel {

// Scans one bus through the parent bridge's configuration methods and turns each function that
// answers into a record and a child device. pci_read_device fills the record and appends it to
// pci_devq; pci_add_child then attaches it to the child as instance variables, which the bus
// methods use to find the function's address and cached registers. The queue keeps a pointer to
// its last link field, so appending needs no walk, and that pointer must be corrected when the
// last record goes. Children must all exist before the generic attach runs.
pci_devlist pci_devq = {nullptr, &pci_devq.first};
uint32_t pci_numdevs;
// Changes on both insertion and removal, so a reader of the list can notice that it changed even
// when the number of devices is the same.
uint32_t pci_generation;
int pci_enable_io_modes = 1;

SYSCTL_NODE(_hw, OID_AUTO, pci, CTLFLAG_RD, nullptr, "PCI bus tuning parameters");
SYSCTL_DECL(_hw_pci);
// The boot environment sets the starting value, and the sysctl below can change it while running.
TUNABLE_INT("hw.pci.enable_io_modes", &pci_enable_io_modes);
SYSCTL_INT(_hw_pci, OID_AUTO, enable_io_modes, CTLFLAG_RW, &pci_enable_io_modes, 1,
    "Enable I/O and memory bits in the config register.  Some BIOSes do not\n"
    "enable these bits correctly.  We'd like to do this all the time, but there\n"
    "are some peripherals that this causes problems with.");

// Declared ahead because the method table below refers to them.
resource *pci_alloc_resource(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
void pci_delete_resource(device_t dev, device_t child, int type, int rid);

namespace {

// Relies on pcib, b, s and f being in scope under exactly these names wherever it is used.
#define REG(n, w) PCIB_READ_CONFIG(pcib, b, s, f, n, w)

// Reads the capability list. Each offset is checked, and the walk is
// bounded: a list that points back into itself ends after 48 entries
// (the most that fit in the 192 bytes above the header).
void
pci_read_extcap(device_t pcib, pcicfgregs *cfg)
{
	int b = cfg->bus, s = cfg->slot, f = cfg->func;
	int ptr;
	// The register holding the first capability offset depends on the header type. Types other
	// than normal and CardBus are not walked, so their capability fields stay zero.
	switch (cfg->hdrtype) {
	case PCIM_HDRTYPE_NORMAL:
		ptr = PCIR_CAP_PTR;
		break;
	case PCIM_HDRTYPE_CARDBUS:
		ptr = PCIR_CAP_PTR_2;
		break;
	default:
		return;
	}
	int nextptr = int(REG(ptr, 1));
	for (int hops = 0; nextptr != 0; hops++) {
		if (nextptr > 255) {
			printf("illegal PCI extended capability offset %d\n", nextptr);
			return;
		}
		if (hops >= 48) {
			printf("pci%d:%d:%d: capability list loops, walk ended\n", b, s, f);
			return;
		}
		ptr = nextptr;
		// The link is fetched before the capability is decoded, since the power case needs it to
		// judge how long the capability is.
		nextptr = int(REG(ptr + 1, 1));
		switch (REG(ptr, 1)) {
		case PCIY_PMG:
			// Only the first power management capability with a nonzero capability word is
			// recorded; a later one does not overwrite it.
			if (cfg->pp_cap == 0) {
				cfg->pp_cap = uint16_t(REG(ptr + PCIR_POWER_CAP, 2));
				// These fields hold register offsets in configuration space, not register
				// contents, ready for later reads and writes.
				cfg->pp_status = uint8_t(ptr + PCIR_POWER_STATUS);
				cfg->pp_pmcsr_bse = uint8_t(ptr + PCIR_POWER_BSE);
				// The data register is recorded only when there is room for it before the next
				// capability, or when this is the last one. A next capability at a lower offset
				// gives a negative gap, and pp_data stays 0.
				if (nextptr == 0 || nextptr - ptr > PCIR_POWER_DATA)
					cfg->pp_data = uint8_t(ptr + PCIR_POWER_DATA);
			}
			break;
		case PCIY_MSI:
			cfg->msi_ctrl = uint16_t(REG(ptr + PCIR_MSI_CTRL, 2));
			// Bits 1 to 3 hold the message count as a power of two. A control word of 0x0084 gives
			// (0x84 >> 1) & 7 = 2, so 4 messages.
			cfg->msi_msgnum = uint8_t(1 << ((cfg->msi_ctrl >> 1) & 7));
			// The message data register follows the message address, so it moves from offset 8 to
			// 12 when the address is 64 bits wide.
			cfg->msi_data = (cfg->msi_ctrl & PCIM_MSICTRL_64BIT) ? 12 : 8;
			break;
		default:
			break;
		}
	}
}

// Some PCI-PCI bridges report a normal header, so the class code decides instead. This has to run
// before pci_hdrtypedata and pci_read_extcap, which both choose registers by header type.
void
pci_fixancient(pcicfgregs *cfg)
{
	if (cfg->hdrtype != PCIM_HDRTYPE_NORMAL)
		return;
	if (cfg->baseclass == PCIC_BRIDGE && cfg->subclass == PCIS_BRIDGE_PCI)
		cfg->hdrtype = PCIM_HDRTYPE_BRIDGE;
}

// The subvendor registers and the number of base address registers differ by header type. An
// unknown type leaves these fields at the zeros the record was allocated with.
void
pci_hdrtypedata(device_t pcib, int b, int s, int f, pcicfgregs *cfg)
{
	switch (cfg->hdrtype) {
	case PCIM_HDRTYPE_NORMAL:
		cfg->subvendor = uint16_t(REG(PCIR_SUBVEND_0, 2));
		cfg->subdevice = uint16_t(REG(PCIR_SUBDEV_0, 2));
		cfg->nummaps = PCI_MAXMAPS_0;
		break;
	case PCIM_HDRTYPE_BRIDGE:
		cfg->subvendor = uint16_t(REG(PCIR_SUBVEND_1, 2));
		cfg->subdevice = uint16_t(REG(PCIR_SUBDEV_1, 2));
		cfg->nummaps = PCI_MAXMAPS_1;
		break;
	case PCIM_HDRTYPE_CARDBUS:
		cfg->subvendor = uint16_t(REG(PCIR_SUBVEND_2, 2));
		cfg->subdevice = uint16_t(REG(PCIR_SUBDEV_2, 2));
		cfg->nummaps = PCI_MAXMAPS_2;
		break;
	}
}

} // namespace

// Returns null when no function answers or when memory runs out. The caller gives the size, so a
// bus with a larger record that begins with pci_dev_record can use this too; a smaller size would
// be overrun.
pci_dev_record *
pci_read_device(device_t pcib, int b, int s, int f, size_t size)
{
	// A configuration read with no device behind it returns all ones.
	if (REG(PCIR_DEVVENDOR, 4) == 0xffffffff)
		return nullptr;
	// Zeroing matters: capability and header-dependent fields are filled only when they apply, and
	// zero stands for not present.
	auto *devlist_entry = static_cast<pci_dev_record *>(malloc(size, M_DEVBUF,
	    M_WAITOK | M_ZERO));
	if (devlist_entry == nullptr)
		return nullptr;
	pcicfgregs *cfg = &devlist_entry->cfg;
	cfg->bus = uint8_t(b);
	cfg->slot = uint8_t(s);
	cfg->func = uint8_t(f);
	cfg->vendor = uint16_t(REG(PCIR_VENDOR, 2));
	cfg->device = uint16_t(REG(PCIR_DEVICE, 2));
	cfg->cmdreg = uint16_t(REG(PCIR_COMMAND, 2));
	cfg->statreg = uint16_t(REG(PCIR_STATUS, 2));
	cfg->baseclass = uint8_t(REG(PCIR_CLASS, 1));
	cfg->subclass = uint8_t(REG(PCIR_SUBCLASS, 1));
	cfg->progif = uint8_t(REG(PCIR_PROGIF, 1));
	cfg->revid = uint8_t(REG(PCIR_REVID, 1));
	uint8_t hdr = uint8_t(REG(PCIR_HDRTYPE, 1));
	cfg->cachelnsz = uint8_t(REG(PCIR_CACHELNSZ, 1));
	cfg->lattimer = uint8_t(REG(PCIR_LATTIMER, 1));
	cfg->intpin = uint8_t(REG(PCIR_INTPIN, 1));
	cfg->intline = uint8_t(REG(PCIR_INTLINE, 1));
	cfg->mingnt = uint8_t(REG(PCIR_MINGNT, 1));
	cfg->maxlat = uint8_t(REG(PCIR_MAXLAT, 1));
	// The header byte carries two things: 0x81 means a multi-function device with header type 1.
	cfg->mfdev = (hdr & PCIM_MFDEV) != 0;
	cfg->hdrtype = hdr & PCIM_HDRTYPE;
	pci_fixancient(cfg);
	pci_hdrtypedata(pcib, b, s, f, cfg);
	if (cfg->statreg & PCIM_STATUS_CAPPRESENT)
		pci_read_extcap(pcib, cfg);

	// The link is cleared before the record is hung on the tail, and then last moves to this
	// record's own link field.
	devlist_entry->pci_links = nullptr;
	*pci_devq.last = devlist_entry;
	pci_devq.last = &devlist_entry->pci_links;

	// A copy taken at enumeration; later changes to cfg through pci_write_ivar do not reach it.
	pci_conf_entry *conf = &devlist_entry->conf;
	conf->pc_sel = {cfg->bus, cfg->slot, cfg->func};
	conf->pc_hdr = cfg->hdrtype;
	conf->pc_subvendor = cfg->subvendor;
	conf->pc_subdevice = cfg->subdevice;
	conf->pc_vendor = cfg->vendor;
	conf->pc_device = cfg->device;
	conf->pc_class = cfg->baseclass;
	conf->pc_subclass = cfg->subclass;
	conf->pc_progif = cfg->progif;
	conf->pc_revid = cfg->revid;
	pci_numdevs++;
	pci_generation++;
	return devlist_entry;
}

#undef REG

int
pci_freecfg(pci_dev_record *dinfo)
{
	// Walking the links rather than the records lets the first entry be removed like any other. If
	// the record was the last, the tail moves back to the link that pointed at it; otherwise the
	// next append would write into freed memory.
	for (pci_dev_record **pp = &pci_devq.first; *pp != nullptr; pp = &(*pp)->pci_links) {
		if (*pp == dinfo) {
			*pp = dinfo->pci_links;
			if (pci_devq.last == &dinfo->pci_links)
				pci_devq.last = pp;
			break;
		}
	}
	free(dinfo, M_DEVBUF);
	pci_generation++;
	pci_numdevs--;
	return 0;
}

void
pci_add_child(device_t bus, pci_dev_record *dinfo)
{
	device_t pcib = device_get_parent(bus);
	dinfo->cfg.dev = device_add_child(bus, nullptr, -1);
	if (dinfo->cfg.dev == nullptr)
		return;
	// The instance variables must be in place before anything touches the child's configuration
	// space, because the config methods take bus, slot and function from them.
	device_set_ivars(dinfo->cfg.dev, dinfo);
	resource_list_init(&dinfo->resources);
	pci_cfg_save(dinfo->cfg.dev, dinfo, 0);
	pci_cfg_restore(dinfo->cfg.dev, dinfo);
	pci_print_verbose(dinfo);
	pci_add_resources(pcib, bus, dinfo->cfg.dev, 0, 0);
}

namespace {

void
pci_add_children(device_t dev, int busno, size_t dinfo_size)
{
	device_t pcib = device_get_parent(dev);
	int maxslots = PCIB_MAXSLOTS(pcib);
	// The bound is inclusive: maxslots is the highest slot number, not a count.
	for (int s = 0; s <= maxslots; s++) {
		DELAY(1);
		uint8_t hdr = uint8_t(PCIB_READ_CONFIG(pcib, busno, s, 0, PCIR_HDRTYPE, 1));
		// An empty slot reads 0xff, whose type part is too large, so its other functions are not
		// tried.
		if ((hdr & PCIM_HDRTYPE) > PCI_MAXHDRTYPE)
			continue;
		// Functions above 0 are scanned only when function 0 sets the multi-function bit. Gaps
		// between functions are fine, as pci_read_device returns null for them.
		int pcifunchigh = (hdr & PCIM_MFDEV) ? PCI_FUNCMAX : 0;
		for (int f = 0; f <= pcifunchigh; f++) {
			pci_dev_record *dinfo = pci_read_device(pcib, busno, s, f, dinfo_size);
			if (dinfo != nullptr)
				pci_add_child(dev, dinfo);
		}
	}
}

int
pci_probe(device_t dev)
{
	device_set_desc(dev, "PCI bus");
	// A negative probe value is a modest bid: a more specific bus driver that returns a value
	// closer to zero wins the device.
	return -1000;
}

int
pci_attach(device_t dev)
{
	int busno = pcib_get_bus(dev);
	if (bootverbose)
		device_printf(dev, "physical bus=%d\n", busno);
	// This creates the children; the generic attach after it probes and attaches drivers to them.
	pci_add_children(dev, busno, sizeof(pci_dev_record));
	return bus_generic_attach(dev);
}

// Each helper returns the number of characters printed, and the sum is returned to the caller.
int
pci_print_child(device_t dev, device_t child)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	resource_list *rl = &dinfo->resources;
	int retval = bus_print_child_header(dev, child);
	retval += resource_list_print_type(rl, "port", SYS_RES_IOPORT, "%#lx");
	retval += resource_list_print_type(rl, "mem", SYS_RES_MEMORY, "%#lx");
	retval += resource_list_print_type(rl, "irq", SYS_RES_IRQ, "%ld");
	if (device_get_flags(dev))
		retval += printf(" flags %#x", device_get_flags(dev));
	retval += printf(" at device %d.%d", dinfo->cfg.slot, dinfo->cfg.func);
	retval += bus_print_child_footer(dev, child);
	return retval;
}

// The generic resource-list methods in the table below use this to find a child's ranges.
resource_list *
pci_get_resource_list(device_t, device_t child)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	return &dinfo->resources;
}

int
pci_child_location_str(device_t, device_t child, char *buf, size_t buflen)
{
	auto *dinfo = static_cast<pci_dev_record *>(device_get_ivars(child));
	snprintf(buf, buflen, "slot=%d function=%d", dinfo->cfg.slot, dinfo->cfg.func);
	return 0;
}

int
pci_child_pnpinfo_str(device_t, device_t child, char *buf, size_t buflen)
{
	pcicfgregs *cfg = &static_cast<pci_dev_record *>(device_get_ivars(child))->cfg;
	// The class is printed as one six-digit number: base class 0x02, subclass 0x00 and interface
	// 0x00 give class=0x020000.
	snprintf(buf, buflen, "vendor=0x%04x device=0x%04x subvendor=0x%04x subdevice=0x%04x "
	    "class=0x%02x%02x%02x", cfg->vendor, cfg->device, cfg->subvendor, cfg->subdevice,
	    cfg->baseclass, cfg->subclass, cfg->progif);
	return 0;
}

int
pci_enable_busmaster_method(device_t, device_t child)
{
	// The register is read from the device rather than taken from the cached cmdreg, so bits
	// changed since enumeration survive. The cached copy is not updated here.
	uint16_t command = uint16_t(pci_read_config(child, PCIR_COMMAND, 2));
	pci_write_config(child, PCIR_COMMAND, command | PCIM_CMD_BUSMASTEREN, 2);
	return 0;
}

int
pci_disable_busmaster_method(device_t, device_t child)
{
	uint16_t command = uint16_t(pci_read_config(child, PCIR_COMMAND, 2));
	pci_write_config(child, PCIR_COMMAND, command & ~PCIM_CMD_BUSMASTEREN, 2);
	return 0;
}

// Sets or clears the decode bit for one address space and reads the register back to see whether
// it took. A space other than ports or memory gives EINVAL before any access.
int
pci_set_io(device_t child, int space, bool on)
{
	uint16_t bit;
	const char *error;
	switch (space) {
	case SYS_RES_IOPORT:
		bit = PCIM_CMD_PORTEN;
		error = "port";
		break;
	case SYS_RES_MEMORY:
		bit = PCIM_CMD_MEMEN;
		error = "memory";
		break;
	default:
		return EINVAL;
	}
	uint16_t command = uint16_t(pci_read_config(child, PCIR_COMMAND, 2));
	command = on ? (command | bit) : (command & ~bit);
	pci_write_config(child, PCIR_COMMAND, command, 2);
	command = uint16_t(pci_read_config(child, PCIR_COMMAND, 2));
	// A function without that kind of address range may hardwire the bit to zero. Enabling then
	// reads back 0, and the caller gets ENXIO instead of a mapping that does not respond.
	if (((command & bit) != 0) != on) {
		device_printf(child, on ? "failed to enable %s mapping!\n" :
		    "failed to disable %s mapping!\n", error);
		return ENXIO;
	}
	return 0;
}

int
pci_enable_io_method(device_t, device_t child, int space)
{
	return pci_set_io(child, space, true);
}

int
pci_disable_io_method(device_t, device_t child, int space)
{
	return pci_set_io(child, space, false);
}

int
pci_modevent(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		// Loading starts from an empty list: with no records, last has to point at first, so that
		// the first append fills the head.
		pci_devq.first = nullptr;
		pci_devq.last = &pci_devq.first;
		pci_generation = 0;
		pci_load_vendor_data();
		break;
	default:
		break;
	}
	return 0;
}

// Methods named bus_generic are the shared implementations; the rl ones among them work on the
// list returned by pci_get_resource_list.
kobj_method pci_methods[] = {
	KOBJMETHOD(device_probe, pci_probe),
	KOBJMETHOD(device_attach, pci_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, pci_suspend),
	KOBJMETHOD(device_resume, pci_resume),
	KOBJMETHOD(bus_print_child, pci_print_child),
	KOBJMETHOD(bus_probe_nomatch, pci_probe_nomatch),
	KOBJMETHOD(bus_read_ivar, pci_read_ivar),
	KOBJMETHOD(bus_write_ivar, pci_write_ivar),
	KOBJMETHOD(bus_driver_added, pci_driver_added),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD(bus_get_resource_list, pci_get_resource_list),
	KOBJMETHOD(bus_set_resource, bus_generic_rl_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_delete_resource, pci_delete_resource),
	KOBJMETHOD(bus_alloc_resource, pci_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_rl_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_child_pnpinfo_str, pci_child_pnpinfo_str),
	KOBJMETHOD(bus_child_location_str, pci_child_location_str),
	KOBJMETHOD(pci_read_config, pci_read_config_method),
	KOBJMETHOD(pci_write_config, pci_write_config_method),
	KOBJMETHOD(pci_enable_busmaster, pci_enable_busmaster_method),
	KOBJMETHOD(pci_disable_busmaster, pci_disable_busmaster_method),
	KOBJMETHOD(pci_enable_io, pci_enable_io_method),
	KOBJMETHOD(pci_disable_io, pci_disable_io_method),
	KOBJMETHOD(pci_get_powerstate, pci_get_powerstate_method),
	KOBJMETHOD(pci_set_powerstate, pci_set_powerstate_method),
	KOBJMETHOD(pci_assign_interrupt, pci_assign_interrupt_method),
	KOBJMETHOD_END,
};

} // namespace

// Answers from the cached record without touching the hardware. EINVAL marks a known variable that
// has no value here, ENOENT a number this bus does not serve.
int
pci_read_ivar(device_t, device_t child, int which, uintptr_t *result)
{
	pcicfgregs *cfg = &static_cast<pci_dev_record *>(device_get_ivars(child))->cfg;
	switch (which) {
	case PCI_IVAR_ETHADDR:
		*result = 0;
		return EINVAL;
	case PCI_IVAR_SUBVENDOR: *result = cfg->subvendor; break;
	case PCI_IVAR_SUBDEVICE: *result = cfg->subdevice; break;
	case PCI_IVAR_VENDOR: *result = cfg->vendor; break;
	case PCI_IVAR_DEVICE: *result = cfg->device; break;
	// The vendor sits in the low half, as in the configuration register: device 0x7110 of vendor
	// 0x8086 gives 0x71108086.
	case PCI_IVAR_DEVID: *result = uint32_t(cfg->device) << 16 | cfg->vendor; break;
	case PCI_IVAR_CLASS: *result = cfg->baseclass; break;
	case PCI_IVAR_SUBCLASS: *result = cfg->subclass; break;
	case PCI_IVAR_PROGIF: *result = cfg->progif; break;
	case PCI_IVAR_REVID: *result = cfg->revid; break;
	case PCI_IVAR_INTPIN: *result = cfg->intpin; break;
	case PCI_IVAR_IRQ: *result = cfg->intline; break;
	case PCI_IVAR_BUS: *result = cfg->bus; break;
	case PCI_IVAR_SLOT: *result = cfg->slot; break;
	case PCI_IVAR_FUNCTION: *result = cfg->func; break;
	case PCI_IVAR_CMDREG: *result = cfg->cmdreg; break;
	case PCI_IVAR_CACHELNSZ: *result = cfg->cachelnsz; break;
	case PCI_IVAR_MINGNT: *result = cfg->mingnt; break;
	case PCI_IVAR_MAXLAT: *result = cfg->maxlat; break;
	case PCI_IVAR_LATTIMER: *result = cfg->lattimer; break;
	default:
		return ENOENT;
	}
	return 0;
}

// Changes the record only, not the device. A new function number redirects the child's later
// configuration accesses, since the config methods build the address from cfg.
int
pci_write_ivar(device_t, device_t child, int which, uintptr_t value)
{
	pcicfgregs *cfg = &static_cast<pci_dev_record *>(device_get_ivars(child))->cfg;
	switch (which) {
	case PCI_IVAR_INTPIN:
		cfg->intpin = uint8_t(value);
		return 0;
	case PCI_IVAR_FUNCTION:
		cfg->func = uint8_t(value);
		return 0;
	default:
		// Numbers from 0 through PCI_IVAR_ETHADDR are refused as not writable, and others as
		// unknown.
		return which <= PCI_IVAR_ETHADDR && which >= 0 ? EINVAL : ENOENT;
	}
}

// The child's address comes from its record, and the access itself is done by the bridge above
// this bus.
uint32_t
pci_read_config_method(device_t dev, device_t child, int reg, int width)
{
	pcicfgregs *cfg = &static_cast<pci_dev_record *>(device_get_ivars(child))->cfg;
	return PCIB_READ_CONFIG(device_get_parent(dev), cfg->bus, cfg->slot, cfg->func, reg,
	    width);
}

void
pci_write_config_method(device_t dev, device_t child, int reg, uint32_t val, int width)
{
	pcicfgregs *cfg = &static_cast<pci_dev_record *>(device_get_ivars(child))->cfg;
	PCIB_WRITE_CONFIG(device_get_parent(dev), cfg->bus, cfg->slot, cfg->func, reg, val,
	    width);
}

devclass_t pci_devclass;
constinit driver_t pci_driver = {"pci", pci_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

// Registers the driver beneath pcib, so a bus is offered to it under each bridge; pci_modevent
// runs on module events.
DRIVER_MODULE(pci, pcib, ::kernel::pci_driver, ::kernel::pci_devclass,
    ::kernel::pci_modevent, nullptr);
