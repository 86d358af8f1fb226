// The test image's stand-in USB bus: with the loader variable
// "debug.usb_standin" set, a software host controller on the nexus carries
// scripted devices QEMU does not model: on the root hub's ports an ACM
// modem answering AT commands, a hub with 15 ports and devices whose
// descriptors are malformed; behind the hub more of those, and a modem
// without line coding, which no driver takes. The usb bus device
// attaches to it as to any controller.

#include <new>

#include "usb_standin.h"
#include "usb_standin_modem.h"

#include "dev/usb/usbcdc.h"
#include "sys/bus_if.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using namespace standin;

// Device descriptor: class, vendor, product, packet size 8, one config.
#define STANDIN_DDESC(cls, vl, vh, pl, ph) \
	{18, UDESC_DEVICE, 0x10, 0x01, cls, 0, 0, 8, vl, vh, pl, ph, 0x00, 0x01, 0, 0, 0, 1}

const uint8_t root_ddesc[] = STANDIN_DDESC(UCLASS_HUB, 0x00, 0x00, 0x00, 0x00);
const uint8_t hub15_ddesc[] = STANDIN_DDESC(UCLASS_HUB, 0x09, 0x04, 0x15, 0x00);
// A hub's configuration: one interface, its status-change endpoint.
const uint8_t hub_cdesc[] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0xe0, 0,
	9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, 2, 0, 255};
const uint8_t root_hubdesc[] = {9, UDESC_HUB, 4, 0, 0, 1, 0, 0x00, 0xff};
// 15 ports: two bytes of DeviceRemovable (all removable), two of the
// power mask.
const uint8_t hub15_hubdesc[] = {11, UDESC_HUB, 15, 0, 0, 50, 0, 0x00, 0x00, 0xff, 0xff};

// The malformed: a device descriptor with packet size 0; a configuration
// with an interface of length 0; a hub announcing no ports; one whose
// endpoint is of packet size 0.
const uint8_t bad_ddesc[] = STANDIN_DDESC(0, 0x34, 0x12, 0x01, 0x00);
const uint8_t zero_packet_ddesc[] = {18, UDESC_DEVICE, 0x10, 0x01, 0, 0, 0, 0, 0x34, 0x12,
	0x02, 0x00, 0x00, 0x01, 0, 0, 0, 1};
const uint8_t zero_len_cdesc[] = {
	9, UDESC_CONFIG, 18, 0, 1, 1, 0, 0x80, 50,
	0, UDESC_INTERFACE, 0, 0, 0, 0xff, 0, 0, 0};
const uint8_t zero_ep_cdesc[] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 1, 0xff, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_BULK, 0, 0, 0};
const uint8_t noport_hubdesc[] = {9, UDESC_HUB, 0, 0, 0, 50, 0, 0x00, 0xff};

struct standin_softc {
	standin_bus sb;
	callout tick;
	scripted_device root, hub15, modem, noport_hub, zero_packet, zero_len, zero_ep;
	scripted_device lineless;
	modem_script script, lineless_script;
};

standin_softc *the_standin;

// What one run completed may have readied another pipe's device.
void
standin_tick(void *arg)
{
	auto *sb = static_cast<standin_bus *>(arg);
	if (standin_run(sb) != 0)
		sb->schedule(sb);
}

void
standin_schedule(standin_bus *sb)
{
	callout_reset(&the_standin->tick, 1, standin_tick, sb);
}

void
describe(scripted_device *d, const uint8_t *dd, const uint8_t *cd, unsigned clen)
{
	d->ddesc = dd;
	d->ddesc_len = 18;
	d->cdesc = cd;
	d->cdesc_len = clen;
}

void
standin_identify(driver_t *, device_t parent)
{
	char buf[8];
	if (getenv_string("debug.usb_standin", buf, sizeof(buf)) == 0)
		return;
	if (BUS_ADD_CHILD(parent, 0, "usbsim", 0) == nullptr)
		printf("usbsim: cannot add the stand-in controller\n");
}

int
standin_probe(device_t self)
{
	device_set_desc(self, "stand-in USB host controller");
	return 0;
}

int
standin_attach(device_t self)
{
	auto *sc = static_cast<standin_softc *>(device_get_softc(self));
	new (sc) standin_softc();
	the_standin = sc;
	callout_init(&sc->tick, 0);
	standin_bus *sb = &sc->sb;
	init(sb);
	sb->bus.bdev = self;
	sb->schedule = standin_schedule;

	describe(&sc->root, root_ddesc, hub_cdesc, sizeof(hub_cdesc));
	sc->root.hubdesc = root_hubdesc;
	sc->root.hubdesc_len = sizeof(root_hubdesc);
	sc->root.self_powered = true;
	plug(sb, &sc->root);

	modem_script_init(&sc->modem, &sc->script,
	    USB_CDC_ACM_HAS_FEATURE | USB_CDC_ACM_HAS_LINE | USB_CDC_ACM_HAS_BREAK, sb);
	(void)plug_port(sb, &sc->root, 1, &sc->modem);

	describe(&sc->hub15, hub15_ddesc, hub_cdesc, sizeof(hub_cdesc));
	sc->hub15.hubdesc = hub15_hubdesc;
	sc->hub15.hubdesc_len = sizeof(hub15_hubdesc);
	sc->hub15.self_powered = true;
	(void)plug_port(sb, &sc->root, 2, &sc->hub15);

	describe(&sc->noport_hub, hub15_ddesc, hub_cdesc, sizeof(hub_cdesc));
	sc->noport_hub.hubdesc = noport_hubdesc;
	sc->noport_hub.hubdesc_len = sizeof(noport_hubdesc);
	(void)plug_port(sb, &sc->root, 3, &sc->noport_hub);

	describe(&sc->zero_packet, zero_packet_ddesc, zero_len_cdesc, sizeof(zero_len_cdesc));
	(void)plug_port(sb, &sc->root, 4, &sc->zero_packet);
	describe(&sc->zero_len, bad_ddesc, zero_len_cdesc, sizeof(zero_len_cdesc));
	(void)plug_port(sb, &sc->hub15, 3, &sc->zero_len);
	describe(&sc->zero_ep, bad_ddesc, zero_ep_cdesc, sizeof(zero_ep_cdesc));
	(void)plug_port(sb, &sc->hub15, 15, &sc->zero_ep);
	modem_script_init(&sc->lineless, &sc->lineless_script, USB_CDC_ACM_HAS_BREAK, sb);
	(void)plug_port(sb, &sc->hub15, 1, &sc->lineless);

	device_t child = device_add_child(self, "usb", -1);
	if (child == nullptr)
		return ENXIO;
	device_set_ivars(child, &sb->bus);
	return bus_generic_attach(self);
}

kobj_method standin_methods[] = {
	KOBJMETHOD(device_identify, standin_identify),
	KOBJMETHOD(device_probe, standin_probe),
	KOBJMETHOD(device_attach, standin_attach),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

devclass_t standin_devclass;
constinit driver_t standin_driver = {"usbsim", standin_methods, sizeof(standin_softc),
    nullptr, 0, nullptr};

} // namespace

} // namespace kernel

DRIVER_MODULE(usbsim, nexus, ::kernel::standin_driver, ::kernel::standin_devclass, nullptr,
    nullptr);
DRIVER_MODULE(usb, usbsim, ::kernel::usb_driver, ::kernel::usb_devclass, nullptr, nullptr);
