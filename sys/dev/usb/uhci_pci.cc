// UHCI controllers on PCI: the Intel PIIX3, PIIX4 and ICH9 functions that
// QEMU models. Attach takes the I/O window and the interrupt, hands the
// BIOS's legacy keyboard emulation back and adds the "usb" bus below.

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/usb/uhcivar.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct uhci_product {
	uint32_t devid;		// device << 16 | vendor
	const char *desc;
};

constexpr uhci_product uhci_products[] = {
	{0x70208086, "Intel 82371SB (PIIX3) USB controller"},
	{0x71128086, "Intel 82371AB/EB (PIIX4) USB controller"},
	{0x29348086, "Intel 82801I (ICH9) USB controller USB-A"},
	{0x29358086, "Intel 82801I (ICH9) USB controller USB-B"},
	{0x29368086, "Intel 82801I (ICH9) USB controller USB-C"},
	{0x29378086, "Intel 82801I (ICH9) USB controller USB-D"},
	{0x29388086, "Intel 82801I (ICH9) USB controller USB-E"},
	{0x29398086, "Intel 82801I (ICH9) USB controller USB-F"},
};

const uhci_product *
uhci_match(device_t dev)
{
	uint32_t devid = uint32_t(pci_get_device(dev)) << 16 | pci_get_vendor(dev);
	for (const auto &p : uhci_products)
		if (p.devid == devid)
			return &p;
	return nullptr;
}

int
uhci_pci_probe(device_t dev)
{
	const uhci_product *p = uhci_match(dev);
	if (p == nullptr)
		return ENXIO;
	device_set_desc(dev, p->desc);
	return -20;
}

void
uhci_pci_release(device_t dev, uhci_softc *sc)
{
	if (sc->intr_tag != nullptr)
		(void)bus_teardown_intr(dev, sc->irq_res, sc->intr_tag);
	if (sc->irq_res != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, sc->irq_res);
	if (sc->io_res != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, PCIR_BAR(4), sc->io_res);
	sc->intr_tag = nullptr;
	sc->irq_res = sc->io_res = nullptr;
}

int
uhci_pci_attach(device_t dev)
{
	auto *sc = static_cast<uhci_softc *>(device_get_softc(dev));
	sc->dev = dev;
	sc->vendor = "Intel";
	uint32_t cmd = pci_read_config(dev, PCIR_COMMAND, 2);
	pci_write_config(dev, PCIR_COMMAND, cmd | PCIM_CMD_PORTEN | PCIM_CMD_BUSMASTEREN, 2);
	int rid = PCIR_BAR(4);
	sc->io_res = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, RF_ACTIVE);
	if (sc->io_res == nullptr) {
		device_printf(dev, "could not map ports\n");
		return ENXIO;
	}
	sc->iobase = rman_get_start(sc->io_res);
	rid = 0;
	sc->irq_res = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (sc->irq_res == nullptr) {
		device_printf(dev, "could not allocate irq\n");
		uhci_pci_release(dev, sc);
		return ENXIO;
	}
	// The BIOS's keyboard emulation off, the interrupt to the PCI line.
	pci_write_config(dev, PCI_LEGSUP, UHCI_LEGSUP_PIRQ, 2);
	if (uhci_init(sc) != USBD_NORMAL_COMPLETION) {
		device_printf(dev, "init failed\n");
		uhci_pci_release(dev, sc);
		return ENXIO;
	}
	if (bus_setup_intr(dev, sc->irq_res, INTR_TYPE_BIO, uhci_intr, sc, &sc->intr_tag) != 0) {
		device_printf(dev, "could not setup irq\n");
		uhci_stop(sc);
		uhci_pci_release(dev, sc);
		return ENXIO;
	}
	sc->bus.bdev = device_add_child(dev, "usb", -1);
	if (sc->bus.bdev == nullptr) {
		device_printf(dev, "could not add USB device\n");
		uhci_stop(sc);
		uhci_pci_release(dev, sc);
		return ENOMEM;
	}
	device_set_ivars(sc->bus.bdev, &sc->bus);
	if (device_probe_and_attach(sc->bus.bdev) != 0) {
		device_printf(dev, "USB init failed\n");
		(void)device_delete_child(dev, sc->bus.bdev);
		sc->bus.bdev = nullptr;
		uhci_stop(sc);
		uhci_pci_release(dev, sc);
		return EIO;
	}
	return 0;
}

int
uhci_pci_detach(device_t dev)
{
	auto *sc = static_cast<uhci_softc *>(device_get_softc(dev));
	if (sc->bus.bdev != nullptr) {
		(void)device_detach(sc->bus.bdev);
		(void)device_delete_child(dev, sc->bus.bdev);
		sc->bus.bdev = nullptr;
	}
	uhci_stop(sc);
	uhci_pci_release(dev, sc);
	return 0;
}

kobj_method uhci_pci_methods[] = {
	KOBJMETHOD(device_probe, uhci_pci_probe),
	KOBJMETHOD(device_attach, uhci_pci_attach),
	KOBJMETHOD(device_detach, uhci_pci_detach),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

devclass_t uhci_devclass;
constinit driver_t uhci_driver = {"uhci", uhci_pci_methods, sizeof(uhci_softc), nullptr, 0,
    nullptr};

} // namespace

} // namespace kernel

DRIVER_MODULE(uhci, pci, ::kernel::uhci_driver, ::kernel::uhci_devclass, nullptr, nullptr);
