// The host-to-PCI bridges found on bus 0 (and bus 1 behind an 824??), the
// "pcib" driver that stands for each under the legacy bus, and the PCI
// BIOS-routed PCI-PCI bridge.

#include "dev/pci/pcib_private.h"
#include "i386/pci/pci_cfgreg.h"
#include "i386/pci/pci_ecc.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int pci_pir_probe(int bus, int parsed_only);
int pci_pir_route_interrupt(int bus, int device, int func, int pin);

u_long legacy_host_mem_start = 0x80000000;

SYSCTL_DECL(_hw_pci);
TUNABLE_ULONG("hw.pci.host_mem_start", &legacy_host_mem_start);
SYSCTL_ULONG(_hw_pci, OID_AUTO, host_mem_start, CTLFLAG_RD, &legacy_host_mem_start,
    0, "Limit the host bridge memory to being above this address.  Must be\n"
    "set at boot via a tunable.");

namespace {

uint8_t pxb[4];	// expansion bridges of an 82454NX, in recording order

uint32_t
cfgread(int b, int s, int f, int reg, int w)
{
	return pci_cfgregread(b, s, f, reg, w);
}

} // namespace

const char *
legacy_pcib_is_host_bridge(int bus, int slot, int func, uint32_t id, uint8_t class_,
    uint8_t subclass, uint8_t *busnum)
{
	const char *s = nullptr;
	*busnum = 0;
	ecc_identify_start();
	switch (id) {
	case 0x12258086:
		s = "Intel 824?? host to PCI bridge";
		*busnum = uint8_t(bus);
		break;
	case 0x71208086: s = "Intel 82810 (i810 GMCH) Host To Hub bridge"; break;
	case 0x71228086: s = "Intel 82810-DC100 (i810-DC100 GMCH) Host To Hub bridge"; break;
	case 0x71248086: s = "Intel 82810E (i810E GMCH) Host To Hub bridge"; break;
	case 0x11308086: s = "Intel 82815 (i815 GMCH) Host To Hub bridge"; break;
	case 0x71808086: s = "Intel 82443LX (440 LX) host to PCI bridge"; break;
	case 0x71908086: s = "Intel 82443BX (440 BX) host to PCI bridge"; break;
	case 0x71928086: s = "Intel 82443BX host to PCI bridge (AGP disabled)"; break;
	case 0x71948086: s = "Intel 82443MX host to PCI bridge"; break;
	case 0x71a08086: s = "Intel 82443GX host to PCI bridge"; break;
	case 0x71a18086: s = "Intel 82443GX host to AGP bridge"; break;
	case 0x71a28086: s = "Intel 82443GX host to PCI bridge (AGP disabled)"; break;
	case 0x84c48086:
		s = "Intel 82454KX/GX (Orion) host to PCI bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x4a, 1));
		break;
	case 0x84ca8086:
		pxb[0] = uint8_t(cfgread(bus, slot, func, 0xd0, 1));
		pxb[1] = uint8_t(cfgread(bus, slot, func, 0xd1, 1) + 1);
		pxb[2] = uint8_t(cfgread(bus, slot, func, 0xd3, 1));
		pxb[3] = uint8_t(cfgread(bus, slot, func, 0xd4, 1) + 1);
		break;
	case 0x84cb8086:
		switch (slot) {
		case 0x12: s = "Intel 82454NX PXB#0, Bus#A"; *busnum = pxb[0]; break;
		case 0x13: s = "Intel 82454NX PXB#0, Bus#B"; *busnum = pxb[1]; break;
		case 0x14: s = "Intel 82454NX PXB#1, Bus#A"; *busnum = pxb[2]; break;
		case 0x15: s = "Intel 82454NX PXB#1, Bus#B"; *busnum = pxb[3]; break;
		}
		break;
	case 0x25418086:
	case 0x35938086:
		break;
	case 0x25438086: s = "Intel E7501 (MCH D2:F0) Hub Interface_B PCI to PCI bridge"; break;
	case 0x254c8086: s = "Intel E7501 (MCH D0:F0) Host to PCI bridge"; break;
	case 0x35928086: s = "Intel E7320 (MCH D0:F0) Host to PCI bridge"; break;
	case 0x1a308086: s = "Intel 82845 Memory Controller Hub (MCH) for DDR"; break;
	case 0x1a318086: s = "Intel 82845 Host to AGP bridge"; break;
	case 0x25888086: s = "Intel E7221 Memory Controller Hub (MCH) for DDR2"; break;
	case 0x25608086: s = "Intel 845GL Graphics and Memory Controller Hub"; break;
	case 0x25628086: s = "Intel 845GL Host to AGP bridge"; break;
	case 0x30001022:
		s = "AMD Elan SC520 host to PCI bridge";
		printf("*** WARNING: missing CPU_ELAN -- timekeeping may be wrong\n");
		break;
	case 0x70061022: s = "AMD-751 host to PCI bridge"; break;
	case 0x700e1022: s = "AMD-761 host to PCI bridge"; break;
	case 0x00051004: s = "VLSI 82C592 Host to PCI bridge"; break;
	case 0x05981106: s = "VIA 82C598MVP (Apollo MVP3) host bridge"; break;
	case 0x154110b9: s = "AcerLabs M1541 (Aladdin-V) PCI host bridge"; break;
	case 0xc7011045: s = "OPTi 82C700 host to PCI bridge"; break;
	case 0xc8221045: s = "OPTi 82C822 host to PCI Bridge"; break;
	case 0x00051166:
		s = "ServerWorks NB6536 2.0HE host to PCI bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x00061166:
	case 0x00081166:
	case 0x02011166:
	case 0x010f1014:
		s = "ServerWorks host to PCI bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x00091166:
		s = "ServerWorks NB6635 3.0LE host to PCI bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x00101166:
		s = "ServerWorks CIOB30 host to PCI bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x00111166:
	case 0x03021014:
		s = "ServerWorks CMIC-HE host to PCI-X bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x00171166:
	case 0x01011166:
		s = "ServerWorks host to PCI bridge(unknown chipset)";
		*busnum = uint8_t(cfgread(bus, slot, func, 0x44, 1));
		break;
	case 0x60100e11:
		s = "Compaq/HP Model 6010 HotPlug PCI Bridge";
		*busnum = uint8_t(cfgread(bus, slot, func, 0xc8, 1));
		break;
	case 0x884910e0: s = "Integrated Micro Solutions VL Bridge"; break;
	case 0x04961039: s = "SiS 85c496"; break;
	case 0x04061039: s = "SiS 85c501"; break;
	case 0x06011039: s = "SiS 85c601"; break;
	case 0x55911039: s = "SiS 5591 host to PCI bridge"; break;
	case 0x00011039: s = "SiS 5591 host to AGP bridge"; break;
	default:
		if (class_ == PCIC_BRIDGE && subclass == PCIS_BRIDGE_HOST)
			s = "Host to PCI bridge";
		break;
	}
	ecc_setup(bus, slot, func, id, *busnum);
	return s;
}

namespace {

enum : int { LEGACY_IVAR_PCIBUS = 0 };

int
legacy_get_pcibus(device_t dev)
{
	uintptr_t v = uintptr_t(-1);
	(void)BUS_READ_IVAR(device_get_parent(dev), dev, LEGACY_IVAR_PCIBUS, &v);
	return int(v);
}

void
legacy_set_pcibus(device_t dev, int bus)
{
	(void)BUS_WRITE_IVAR(device_get_parent(dev), dev, LEGACY_IVAR_PCIBUS, uintptr_t(bus));
}

// Scans one bus for host bridges and adds a "pcib" for each new logical bus.
bool
legacy_pcib_scan(driver_t *, device_t parent, int bus, bool *found824xx)
{
	bool found = false, found_orion = false;
	for (int slot = 0; slot <= PCI_SLOTMAX; slot++) {
		uint8_t hdrtype = uint8_t(pci_cfgregread(bus, slot, 0, PCIR_HDRTYPE, 1));
		if ((hdrtype & PCIM_HDRTYPE) > PCI_MAXHDRTYPE)
			continue;
		int funcs = ((hdrtype & PCIM_MFDEV) && (!found_orion || hdrtype != 0xff)) ?
		    PCI_FUNCMAX : 0;
		for (int func = 0; func <= funcs; func++) {
			uint32_t id = pci_cfgregread(bus, slot, func, PCIR_DEVVENDOR, 4);
			if (id == 0xffffffff)
				continue;
			if (id == 0x254c8086) {
				// The E7501 hides function 1 until this bit is cleared.
				uint16_t v = uint16_t(pci_cfgregread(bus, slot, func, 0xe0, 2));
				pci_cfgregwrite(bus, slot, func, 0xe0, v & ~1u, 2);
				hdrtype = uint8_t(pci_cfgregread(bus, slot, 0, PCIR_HDRTYPE, 1));
				if (hdrtype & PCIM_MFDEV)
					funcs = PCI_FUNCMAX;
			}
			uint8_t class_ = uint8_t(pci_cfgregread(bus, slot, func, PCIR_CLASS, 1));
			uint8_t subclass = uint8_t(pci_cfgregread(bus, slot, func, PCIR_SUBCLASS, 1));
			uint8_t busnum;
			const char *s = legacy_pcib_is_host_bridge(bus, slot, func, id, class_,
			    subclass, &busnum);
			if (id == 0x12258086)
				*found824xx = true;
			if (id == 0x84c48086)
				found_orion = true;
			if (s == nullptr)
				continue;
			found = true;
			// Two host bridges may lead to one logical bus.
			bool dup = false;
			device_t *devs;
			int ndevs;
			if (device_get_children(parent, &devs, &ndevs) == 0) {
				for (int i = 0; i < ndevs; i++) {
					const char *n = device_get_name(devs[i]);
					if (n != nullptr && strcmp(n, "pcib") == 0 &&
					    legacy_get_pcibus(devs[i]) == busnum)
						dup = true;
				}
				free(devs, M_TEMP);
			}
			if (dup)
				continue;
			device_t child = BUS_ADD_CHILD(parent, 100, "pcib", busnum);
			if (child == nullptr)
				continue;
			device_set_desc(child, s);
			legacy_set_pcibus(child, busnum);
		}
	}
	return found;
}

void
legacy_pcib_identify(driver_t *driver, device_t parent)
{
	if (pci_cfgregopen() == 0)
		return;
	if (devclass_get_device(devclass_find("pci"), 0) != nullptr)
		return;
	bool found824xx = false;
	bool found = legacy_pcib_scan(driver, parent, 0, &found824xx);
	if (found824xx)
		found = legacy_pcib_scan(driver, parent, 1, &found824xx) || found;
	if (!found) {
		if (bootverbose)
			printf("legacy_pcib_identify: no bridge found, adding pcib0 anyway\n");
		device_t child = BUS_ADD_CHILD(parent, 100, "pcib", 0);
		if (child != nullptr)
			legacy_set_pcibus(child, 0);
	}
}

int
legacy_pcib_probe(device_t)
{
	return pci_cfgregopen() == 0 ? ENXIO : -100;
}

int
legacy_pcib_attach(device_t dev)
{
	int bus = legacy_get_pcibus(dev);
	if (pci_pir_probe(bus, 0)) {
		device_t parent = device_get_parent(dev);
		device_t pir = BUS_ADD_CHILD(parent, 0, "pir", 0);
		if (pir != nullptr)
			device_probe_and_attach(pir);
	}
	device_add_child(dev, "pci", bus);
	return bus_generic_attach(dev);
}

int
legacy_pcib_read_ivar(device_t dev, device_t, int which, uintptr_t *result)
{
	if (which != PCIB_IVAR_BUS)
		return ENOENT;
	*result = uintptr_t(legacy_get_pcibus(dev));
	return 0;
}

int
legacy_pcib_write_ivar(device_t dev, device_t, int which, uintptr_t value)
{
	if (which != PCIB_IVAR_BUS)
		return ENOENT;
	legacy_set_pcibus(dev, int(value));
	return 0;
}

resource *
legacy_pcib_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	if (start == 0 && end == ~0UL) {
		if (type == SYS_RES_MEMORY)
			start = legacy_host_mem_start;
		else if (type == SYS_RES_IOPORT)
			start = 0x1000;
	}
	return bus_generic_alloc_resource(dev, child, type, rid, start, end, count, flags);
}

int
legacy_pcib_maxslots(device_t)
{
	return 31;
}

uint32_t
legacy_pcib_read_config(device_t, int b, int s, int f, int reg, int w)
{
	return pci_cfgregread(b, s, f, reg, w);
}

void
legacy_pcib_write_config(device_t, int b, int s, int f, int reg, uint32_t v, int w)
{
	pci_cfgregwrite(b, s, f, reg, v, w);
}

} // namespace

int
pcibios_pcib_route_interrupt(device_t, device_t dev, int pin)
{
	return pci_pir_route_interrupt(pci_get_bus(dev), pci_get_slot(dev),
	    pci_get_function(dev), pin);
}

namespace {

kobj_method legacy_pcib_methods[] = {
	KOBJMETHOD(device_identify, legacy_pcib_identify),
	KOBJMETHOD(device_probe, legacy_pcib_probe),
	KOBJMETHOD(device_attach, legacy_pcib_attach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_read_ivar, legacy_pcib_read_ivar),
	KOBJMETHOD(bus_write_ivar, legacy_pcib_write_ivar),
	KOBJMETHOD(bus_alloc_resource, legacy_pcib_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD(pcib_maxslots, legacy_pcib_maxslots),
	KOBJMETHOD(pcib_read_config, legacy_pcib_read_config),
	KOBJMETHOD(pcib_write_config, legacy_pcib_write_config),
	KOBJMETHOD(pcib_route_interrupt, pcibios_pcib_route_interrupt),
	KOBJMETHOD_END,
};

// A PCI-PCI bridge whose secondary bus the routing table lists: its
// children route through the table instead of the swizzle.
int
pcibios_pcib_probe(device_t dev)
{
	if (pci_get_class(dev) != PCIC_BRIDGE || pci_get_subclass(dev) != PCIS_BRIDGE_PCI)
		return ENXIO;
	int bus = int(pci_read_config(dev, PCIR_SECBUS_1, 1));
	if (bus == 0 || !pci_pir_probe(bus, 1))
		return ENXIO;
	device_set_desc(dev, "PCIBIOS PCI-PCI bridge");
	return -2000;
}

kobj_method pcibios_pcib_methods[] = {
	KOBJMETHOD(device_probe, pcibios_pcib_probe),
	KOBJMETHOD(device_attach, pcib_attach),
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
	KOBJMETHOD(pcib_route_interrupt, pcibios_pcib_route_interrupt),
	KOBJMETHOD_END,
};

} // namespace

devclass_t legacy_pcib_devclass, pcibios_pcib_devclass;
constinit driver_t legacy_pcib_driver = {"pcib", legacy_pcib_methods, 1, nullptr, 0,
	nullptr};
constinit driver_t pcibios_pcib_driver = {"pcib", pcibios_pcib_methods, sizeof(pcib_softc),
	nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(pcib, legacy, ::kernel::legacy_pcib_driver, ::kernel::legacy_pcib_devclass,
    nullptr, nullptr);
DRIVER_MODULE(pcibios_pcib, pci, ::kernel::pcibios_pcib_driver,
    ::kernel::pcibios_pcib_devclass, nullptr, nullptr);
