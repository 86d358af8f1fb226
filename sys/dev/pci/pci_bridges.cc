// Small drivers on the PCI bus: the PCI-ISA bridge, the host-bridge
// placeholder, a chipset correction and a hidden function, and the bus
// number behind host bridges that keep it in a private register.

#include "dev/pci/pcib_private.h"
#include "sys/bus_if.h"
#include "sys/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

// Claims special functions on the PCI bus with small drivers that do their work mostly in probe:
// the attach routines do nothing or only the generic attach. The value returned by probe decides
// who gets a device, with 0 the strongest, negative values weaker and ENXIO a refusal. Probing an
// ISA bridge can also publish it in bios_dev and restart the watchdog. Apart from the drivers,
// host_pcib_get_busno uses a caller's read function to work out a bus number from a host bridge's
// registers.
device_t bios_dev;

namespace {

// Bridges accepted by id whatever their subclass says. The device is in the high half and the
// vendor in the low: 0x122e8086 is device 0x122e of vendor 0x8086.
constexpr uint32_t isab_odd_ids[] = {
	0x00001078, 0x00011033, 0x00061004, 0x00081039, 0x002c1033, 0x003b1033,
	0x01001078, 0x02001166, 0x04848086, 0x05861106, 0x05961106, 0x06861106,
	0x122e8086, 0x153310b9, 0x154310b9, 0x24108086, 0x24208086, 0x24408086,
	0x70008086, 0x71108086, 0x71988086, 0x886a1060, 0xc7001045,
};

int
isab_probe(device_t dev)
{
	bool matched = false;
	if (pci_get_class(dev) == PCIC_BRIDGE && pci_get_subclass(dev) == PCIS_BRIDGE_ISA)
		matched = true;
	uint32_t devid = pci_get_devid(dev);
	for (uint32_t id : isab_odd_ids) {
		if (id == devid) {
			if (bootverbose)
				device_printf(dev, "PCI-ISA bridge with incorrect subclass 0x%x\n",
				    pci_get_subclass(dev));
			matched = true;
		}
	}
	if (!matched)
		return ENXIO;
	// Reached only by a device already accepted as an ISA bridge. This happens at probe time, so
	// bios_dev is set even if another driver wins the device, and a later match replaces it.
	switch (devid) {
	case 0x24408086: case 0x24808086: case 0x24c08086: case 0x24d08086:
	case 0x25a18086: case 0x26408086: case 0x29188086: case 0x71108086:
		// The platform's LPC bridge: its GPIO and BIOS-window code reach
		// the chipset through it, and its watchdog restarts with the last
		// interval.
		bios_dev = dev;
		// The hook is null when no watchdog has installed itself.
		if (dogreset != nullptr)
			dogreset(-1);
		break;
	default:
		break;
	}
	device_set_desc(dev, "PCI-ISA bridge");
	// A very low bid, so that almost any driver that knows the chip better takes it.
	return -10000;
}

// The ISA bus itself stays on the legacy bus, where the machine layer
// attaches it with the interrupt controllers it needs.
int
isab_attach(device_t)
{
	return 0;
}

int
hostb_probe(device_t dev)
{
	// Accepts host bridges by class, except device 0x3050 of vendor 0x1106, which is refused
	// despite its class.
	if (pci_get_class(dev) == PCIC_BRIDGE && pci_get_subclass(dev) == PCIS_BRIDGE_HOST &&
	    pci_get_devid(dev) != 0x30501106) {
		device_set_desc(dev, "Host to PCI bridge");
		device_quiet(dev);
		return -10000;
	}
	return ENXIO;
}

// Returns 0, the strongest bid, so it takes its one device even where hostb also offers.
int
rasum_probe(device_t dev)
{
	return pci_get_devid(dev) == 0x25418086 ? 0 : ENXIO;
}

// Corrects the chip as a side effect and then always refuses, leaving the device to other drivers.
// Bit 15 of register 0x50 is set only when clear: 0x0123 becomes 0x8123, and a repeated probe
// changes nothing.
int
fixup_pci_probe(device_t dev)
{
	if (pci_get_devid(dev) == 0x12378086) {
		uint16_t v = uint16_t(pci_read_config(dev, 0x50, 2));
		if (!(v & 0x8000)) {
			printf("Correcting Natoma config for non-SMP\n");
			pci_write_config(dev, 0x50, v | 0x8000, 2);
		}
	}
	return ENXIO;
}

int
ignore_pci_probe(device_t dev)
{
	if (pci_get_devid(dev) == 0x10001042) {
		device_set_desc(dev, "ignored");
		device_quiet(dev);
		return -10000;
	}
	return ENXIO;
}

// Success without work: it keeps the device claimed by its driver.
int
null_attach(device_t)
{
	return 0;
}

kobj_method isab_methods[] = {
	KOBJMETHOD(device_probe, isab_probe),
	KOBJMETHOD(device_attach, isab_attach),
	KOBJMETHOD_END,
};
kobj_method hostb_methods[] = {
	KOBJMETHOD(device_probe, hostb_probe),
	KOBJMETHOD(device_attach, null_attach),
	KOBJMETHOD_END,
};
kobj_method rasum_methods[] = {
	KOBJMETHOD(device_probe, rasum_probe),
	KOBJMETHOD(device_attach, null_attach),
	KOBJMETHOD_END,
};
kobj_method fixup_pci_methods[] = {
	KOBJMETHOD(device_probe, fixup_pci_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD_END,
};
kobj_method ignore_pci_methods[] = {
	KOBJMETHOD(device_probe, ignore_pci_probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD_END,
};

} // namespace

// Returns 1 for a known host bridge and 0 for any other, leaving *busnum untouched in that case.
// The read function is passed in, so no attached PCI bus is needed.
int
host_pcib_get_busno(uint32_t (*read)(int, int, int, int, int), int bus, int slot, int func,
    uint8_t *busnum)
{
	uint32_t id = read(bus, slot, func, PCIR_DEVVENDOR, 4);
	switch (id) {
	case 0x00051166: case 0x00061166: case 0x00081166: case 0x00091166:
	case 0x00101166: case 0x00111166: case 0x00171166: case 0x01011166:
	case 0x02011166: case 0x010f1014: case 0x03021014:
		*busnum = uint8_t(read(bus, slot, func, 0x44, 1));
		return 1;
	case 0x12258086:
		*busnum = uint8_t(bus);
		return 1;
	case 0x60100e11:
		*busnum = uint8_t(read(bus, slot, func, 0xc8, 1));
		return 1;
	case 0x84c48086:
		*busnum = uint8_t(read(bus, slot, func, 0x4a, 1));
		return 1;
	case 0x84cb8086:
		// The numbers for slots 0x12 to 0x15 are all kept in slot 0x10. Two of them need one
		// added: if register 0xd1 reads 3, slot 0x13 gets bus 4. Other slots still return 1 but
		// leave *busnum alone, so the caller should set it beforehand.
		switch (slot) {
		case 0x12: *busnum = uint8_t(read(bus, 0x10, func, 0xd0, 1)); break;
		case 0x13: *busnum = uint8_t(read(bus, 0x10, func, 0xd1, 1) + 1); break;
		case 0x14: *busnum = uint8_t(read(bus, 0x10, func, 0xd3, 1)); break;
		case 0x15: *busnum = uint8_t(read(bus, 0x10, func, 0xd4, 1) + 1); break;
		default: break;
		}
		return 1;
	default:
		return 0;
	}
}

devclass_t isab_devclass, hostb_devclass, rasum_devclass, fixup_pci_devclass,
    ignore_pci_devclass;
constinit driver_t isab_driver = {"isab", isab_methods, 0, nullptr, 0, nullptr};
constinit driver_t hostb_driver = {"hostb", hostb_methods, 0, nullptr, 0, nullptr};
constinit driver_t rasum_driver = {"rasum", rasum_methods, 0, nullptr, 0, nullptr};
constinit driver_t fixup_pci_driver = {"fixup_pci", fixup_pci_methods, 0, nullptr, 0,
	nullptr};
constinit driver_t ignore_pci_driver = {"ignore_pci", ignore_pci_methods, 0, nullptr, 0,
	nullptr};

} // namespace kernel

// All five drivers sit on the pci bus, so they compete for the same functions through their probe
// values.
DRIVER_MODULE(isab, pci, ::kernel::isab_driver, ::kernel::isab_devclass, nullptr, nullptr);
DRIVER_MODULE(hostb, pci, ::kernel::hostb_driver, ::kernel::hostb_devclass, nullptr, nullptr);
DRIVER_MODULE(rasum, pci, ::kernel::rasum_driver, ::kernel::rasum_devclass, nullptr, nullptr);
DRIVER_MODULE(fixup_pci, pci, ::kernel::fixup_pci_driver, ::kernel::fixup_pci_devclass,
    nullptr, nullptr);
DRIVER_MODULE(ignore_pci, pci, ::kernel::ignore_pci_driver, ::kernel::ignore_pci_devclass,
    nullptr, nullptr);
