// UHCI controllers on PCI, on boards that have USB: attach takes the I/O
// window and the interrupt, adds the "usb" bus below, hands the BIOS's
// legacy keyboard emulation back and builds the schedule; suspend and
// resume carry the controller across a power state.

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/usb/uhcivar.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

// Ties a PCI function to the controller code through a table of device methods. Probe and attach
// share one matcher, so the name chosen at probe is found again for the bus child. Attach fills
// the softc step by step, and a failure after the I/O window is mapped unwinds through the detach
// method, which tests each field before undoing it. Null pointers and the initialized flag are
// thus the record of how far attach came. Suspend goes from the children to the controller, and
// resume goes the other way.
constexpr int UHCI_PCI_PROBE = -20;
constexpr int UHCI_PCI_IO_RID = 0x20;
constexpr int UHCI_INTR_TYPE_TTY = 0x01;	// the terminal class of the interrupt layer
constexpr uint16_t PCI_VENDOR_VIA = 0x1106;
constexpr uint16_t PCI_VENDOR_INTEL = 0x8086;

struct uhci_product {
	uint32_t devid;		// device << 16 | vendor
	const char *desc;
};

// The device sits in the high half and the vendor in the low half: 0x24128086 is device 0x2412 of
// vendor 0x8086. A function missing here can still match by its class, under the generic name.
constexpr uhci_product uhci_products[] = {
	{0x24128086, "Intel 82801AA (ICH) USB controller"},
	{0x24228086, "Intel 82801AB (ICH0) USB controller"},
	{0x24428086, "Intel 82801BA/BAM (ICH2) USB controller USB-A"},
	{0x24448086, "Intel 82801BA/BAM (ICH2) USB controller USB-B"},
	{0x24828086, "Intel 82801CA/CAM (ICH3) USB controller USB-A"},
	{0x24848086, "Intel 82801CA/CAM (ICH3) USB controller USB-B"},
	{0x24878086, "Intel 82801CA/CAM (ICH3) USB controller USB-C"},
	{0x24c28086, "Intel 82801DB (ICH4) USB controller USB-A"},
	{0x24c48086, "Intel 82801DB (ICH4) USB controller USB-B"},
	{0x24c78086, "Intel 82801DB (ICH4) USB controller USB-C"},
	{0x24d28086, "Intel 82801EB (ICH5) USB controller USB-A"},
	{0x24d48086, "Intel 82801EB (ICH5) USB controller USB-B"},
	{0x24d78086, "Intel 82801EB (ICH5) USB controller USB-C"},
	{0x24de8086, "Intel 82801EB (ICH5) USB controller USB-D"},
	{0x25a98086, "Intel 6300ESB USB controller USB-A"},
	{0x25aa8086, "Intel 6300ESB USB controller USB-B"},
	{0x26588086, "Intel 82801FB/FR/FW/FRW (ICH6) USB controller USB-A"},
	{0x26598086, "Intel 82801FB/FR/FW/FRW (ICH6) USB controller USB-B"},
	{0x265a8086, "Intel 82801FB/FR/FW/FRW (ICH6) USB controller USB-C"},
	{0x265b8086, "Intel 82801FB/FR/FW/FRW (ICH6) USB controller USB-D"},
	{0x30381106, "VIA 83C572 USB controller"},
	{0x70208086, "Intel 82371SB (PIIX3) USB controller"},
	{0x71128086, "Intel 82371AB/EB (PIIX4) USB controller"},
	{0x719a8086, "Intel 82443MX USB controller"},
	{0x76028086, "Intel 82372FB/82468GX USB controller"},
};

constexpr uint8_t PCIC_SERIALBUS = 0x0c, PCIS_SERIALBUS_USB = 0x03, PCI_IF_UHCI = 0x00;

// The description of a UHCI function, or null.
const char *
uhci_pci_match(device_t dev)
{
	// Tested ahead of the table and the class, so without the feature even a listed device gets
	// null and probe answers ENXIO.
	if (!re_has_feature(RE_F_ESB_UHCI))
		return nullptr;
	uint32_t devid = uint32_t(pci_get_device(dev)) << 16 | pci_get_vendor(dev);
	for (const auto &p : uhci_products)
		if (p.devid == devid)
			return p.desc;
	// All three class values must agree. A USB controller with another programming interface, such
	// as EHCI, shares the first two and is not claimed.
	if (pci_get_class(dev) == PCIC_SERIALBUS && pci_get_subclass(dev) == PCIS_SERIALBUS_USB &&
	    pci_get_progif(dev) == PCI_IF_UHCI)
		return "UHCI (generic) USB controller";
	return nullptr;
}

int
uhci_pci_probe(device_t dev)
{
	const char *desc = uhci_pci_match(dev);
	if (desc == nullptr)
		return ENXIO;
	device_set_desc(dev, desc);
	// Newbus takes a negative result as a successful match with a priority. Values nearer zero
	// win, so a driver answering -10 would get the device before this one.
	return UHCI_PCI_PROBE;
}

// Fills the two interrupt classes that have no work here; uhci_intr, hooked under the third,
// serves the controller.
void
uhci_no_intr(void *)
{
}

int
uhci_pci_detach(device_t dev)
{
	auto *sc = static_cast<uhci_controller_record *>(device_get_softc(dev));
	// The bus and its devices go while the controller still runs their
	// aborts; then the controller stops.
	if (sc->bus.bdev != nullptr) {
		(void)device_delete_child(dev, sc->bus.bdev);
		sc->bus.bdev = nullptr;
	}
	if (sc->initialized) {
		(void)uhci_detach(sc, 0);
		// Cleared so that a repeated detach does not shut the controller down twice.
		sc->initialized = 0;
	}
	// Handlers are torn down while the interrupt resource they hang on is still held. A slot is
	// null where attach stopped early, and the loop skips it.
	void **ihs[] = {&sc->ih_net, &sc->ih_tty, &sc->ih_bio};
	for (void **ih : ihs) {
		if (*ih == nullptr)
			continue;
		int err = bus_teardown_intr(dev, sc->irq_res, *ih);
		if (err != 0)
			device_printf(dev, "Could not tear down irq, %d\n", err);
		*ih = nullptr;
	}
	if (sc->irq_res != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, sc->irq_res);
	if (sc->io_res != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, UHCI_PCI_IO_RID, sc->io_res);
	sc->irq_res = sc->io_res = nullptr;
	return 0;
}

int
uhci_pci_attach(device_t dev)
{
	auto *sc = static_cast<uhci_controller_record *>(device_get_softc(dev));
	sc->dev = dev;
	uint32_t cmd = pci_read_config(dev, PCIR_COMMAND, 2);
	// Port decoding must be on before the first register access below, and bus mastering before
	// the controller can fetch its schedule from memory. The OR keeps the other command bits.
	pci_write_config(dev, PCIR_COMMAND, cmd | PCIM_CMD_PORTEN | PCIM_CMD_BUSMASTEREN, 2);
	int rid = UHCI_PCI_IO_RID;
	sc->io_res = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, 1, RF_ACTIVE);
	// Nothing is held yet, so this failure returns without the detach call that the later ones
	// make.
	if (sc->io_res == nullptr) {
		device_printf(dev, "Could not map ports\n");
		return ENXIO;
	}
	sc->iobase = rman_get_start(sc->io_res);
	// Interrupt sources go off before a handler is hooked, so the controller does not raise the
	// line while the softc is half filled.
	uhci_write2(sc, UHCI_INTR, 0);
	rid = 0;
	sc->irq_res = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (sc->irq_res == nullptr) {
		device_printf(dev, "Could not allocate irq\n");
		(void)uhci_pci_detach(dev);
		return ENXIO;
	}
	sc->bus.bdev = device_add_child(dev, "usb", -1);
	if (sc->bus.bdev == nullptr) {
		device_printf(dev, "Could not add USB device\n");
		(void)uhci_pci_detach(dev);
		return ENOMEM;
	}
	// The bus child finds its record through the ivars, so they are set before it is probed at the
	// end of attach.
	device_set_ivars(sc->bus.bdev, &sc->bus);
	device_set_desc(sc->bus.bdev, uhci_pci_match(dev));
	sc->vendor_id = pci_get_vendor(dev);
	if (sc->vendor_id == PCI_VENDOR_VIA) {
		strlcpy(sc->vendor, "VIA", sizeof(sc->vendor));
	} else if (sc->vendor_id == PCI_VENDOR_INTEL) {
		strlcpy(sc->vendor, "Intel", sizeof(sc->vendor));
	} else {
		// An id without a name here becomes text, 0x1234 giving "(0x1234)". The root hub returns
		// this field as its string 1.
		snprintf(sc->vendor, sizeof(sc->vendor), "(0x%04x)", sc->vendor_id);
		if (bootverbose)
			device_printf(dev, "(New UHCI DeviceId=0x%08x)\n",
			    uint32_t(pci_get_device(dev)) << 16 | sc->vendor_id);
	}
	switch (pci_read_config(dev, PCI_USBREV, 1)) {
	case 0x00:
		sc->bus.usbrev = 1;	// before 1.0
		break;
	case 0x10:
		sc->bus.usbrev = 2;	// 1.0
		break;
	default:
		sc->bus.usbrev = 0;
		break;
	}
	struct {
		int type;
		driver_intr_t *fn;
		void **cookie;
		const char *name;
	} const handlers[] = {
		{INTR_TYPE_NET, uhci_no_intr, &sc->ih_net, "INTR_TYPE_NET"},
		{UHCI_INTR_TYPE_TTY, uhci_no_intr, &sc->ih_tty, "INTR_TYPE_TTY"},
		{INTR_TYPE_BIO, uhci_intr, &sc->ih_bio, "INTR_TYPE_BIO"},
	};
	// One line is hooked once per row, with sc as the argument each time. A failing row nulls its
	// own cookie, so detach tears down only the rows that succeeded.
	for (const auto &h : handlers) {
		int err = bus_setup_intr(dev, sc->irq_res, h.type, h.fn, sc, h.cookie);
		if (err != 0) {
			device_printf(dev, "Could not setup irq for %s, err %d\n", h.name, err);
			*h.cookie = nullptr;
			(void)uhci_pci_detach(dev);
			return ENXIO;
		}
	}
	// USB interrupts to the PCI line, the BIOS's keyboard and mouse
	// emulation off.
	pci_write_config(dev, PCI_LEGSUP, UHCI_LEGSUP_PIRQ, 2);
	usbd_status err = uhci_init(sc);
	if (err == USBD_NORMAL_COMPLETION)
		sc->initialized = 1;
	// A failed init skips the child probe through the short circuit, and leaves initialized at 0
	// so that detach does not call uhci_detach.
	if (err != USBD_NORMAL_COMPLETION || device_probe_and_attach(sc->bus.bdev) != 0) {
		device_printf(dev, "USB init failed\n");
		(void)uhci_pci_detach(dev);
		return EIO;
	}
	return 0;
}

int
uhci_pci_suspend(device_t dev)
{
	// If a child refuses, the error returns before the controller is touched, and it keeps
	// running.
	int err = bus_generic_suspend(dev);
	if (err != 0)
		return err;
	uhci_power(static_cast<uhci_controller_record *>(device_get_softc(dev)), 1);
	return 0;
}

int
uhci_pci_resume(device_t dev)
{
	// Same routing value as in attach, written before uhci_power enables the interrupts again. The
	// children resume last, on a running controller.
	pci_write_config(dev, PCI_LEGSUP, UHCI_LEGSUP_PIRQ, 2);
	uhci_power(static_cast<uhci_controller_record *>(device_get_softc(dev)), 0);
	return bus_generic_resume(dev);
}

kobj_method uhci_pci_methods[] = {
	KOBJMETHOD(device_probe, uhci_pci_probe),
	KOBJMETHOD(device_attach, uhci_pci_attach),
	KOBJMETHOD(device_detach, uhci_pci_detach),
	KOBJMETHOD(device_suspend, uhci_pci_suspend),
	KOBJMETHOD(device_resume, uhci_pci_resume),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

devclass_t uhci_devclass;
constinit driver_t uhci_driver = {"uhci", uhci_pci_methods, sizeof(uhci_controller_record),
    nullptr, 0, nullptr};

} // namespace

} // namespace kernel

DRIVER_MODULE(uhci, pci, ::kernel::uhci_driver, ::kernel::uhci_devclass, nullptr, nullptr);
