// The serial driver on the PCI and CardBus buses: single-port 16550
// cards and modems found by their device and vendor identifier.

#include "dev/sio/siovar.h"
#include "dev/pci/pcivar.h"
#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/resource_hints.h"

namespace kernel {

namespace {

struct pci_ids {
	uint32_t type;	// device identifier in the upper 16 bits, vendor in the lower
	const char *desc;
	int rid;	// configuration offset of the I/O port BAR
};

constexpr pci_ids pci_ids_table[] = {
	{0x100812b9, "3COM PCI FaxModem", 0x10},
	{0x2000131f, "CyberSerial (1-port) 16550", 0x10},
	{0x01101407, "Koutech IOFLEX-2S PCI Dual Port Serial", 0x10},
	{0x01111407, "Koutech IOFLEX-2S PCI Dual Port Serial", 0x10},
	{0x048011c1, "Lucent kermit based PCI Modem", 0x14},
	{0x95211415, "Oxford Semiconductor PCI Dual Port Serial", 0x10},
	{0x7101135e, "SeaLevel Ultra 530.PCI Single Port Serial", 0x18},
	{0x0000151f, "SmartLink 5634PCV SurfRider", 0x10},
	{0x0103115d, "Xircom Cardbus modem", 0x10},
	{0x432214e4, "Broadcom 802.11g/GPRS CardBus (Serial)", 0x10},
	{0x01c0135c, "Quatech SSCLP-200/300", 0x18},
	// The emulated board's single 16550A port on PCI.
	{0x00021b36, "QEMU PCI 16550A", 0x10},
	{0x00000000, nullptr, 0},
};

const pci_ids *
sio_pci_lookup(device_t dev)
{
	uint32_t type = pci_get_devid(dev);
	for (const pci_ids *id = pci_ids_table; id->type != 0; id++)
		if (id->type == type)
			return id;
	return nullptr;
}

// Units below the hinted count belong to the built-in ports the hints
// describe; a PCI port handed one of them moves to the first free unit
// past them.
void
sio_pci_kludge_unit(device_t dev)
{
	int start = 0;
	int port;
	while (resource_int_value("sio", start, "port", &port) == 0 && port > 0)
		start++;
	if (device_get_unit(dev) >= start)
		return;
	int unit = devclass_find_free_unit(sio_devclass, start);
	device_printf(dev, "moving to sio%d\n", unit);
	if (device_set_unit(dev, unit) != 0)
		device_printf(dev, "error moving device %d\n", unit);
}

int
sio_pci_probe(device_t dev)
{
	const pci_ids *id = sio_pci_lookup(dev);
	if (id == nullptr)
		return ENXIO;
	device_set_desc(dev, id->desc);
	return sioprobe(dev, id->rid, 0, 0);
}

int
sio_pci_attach(device_t dev)
{
	const pci_ids *id = sio_pci_lookup(dev);
	if (id == nullptr)
		return ENXIO;
	sio_pci_kludge_unit(dev);
	return sioattach(dev, id->rid, 0);
}

kobj_method sio_pci_methods[] = {
	KOBJMETHOD(device_probe, sio_pci_probe),
	KOBJMETHOD(device_attach, sio_pci_attach),
	KOBJMETHOD(device_detach, siodetach),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t sio_pci_driver = {"sio", sio_pci_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(sio, pci, ::kernel::sio_pci_driver, ::kernel::sio_devclass, nullptr, nullptr);
