// The hub driver: every hub of the tree, the root hub included. It powers
// the ports, listens on the status-change endpoint and, when the bus's
// explore thread asks, notices connections and disconnections, resets
// ports and hands new devices to enumeration.

#include "dev/usb/usb_desc.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbdi.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The limit on restarts of a port in a row with no successful enumeration between them; explore
// keeps the count in restartcnt.
constexpr unsigned UHUB_MAX_RESTARTS = 5;
constexpr unsigned UHUB_CONNECT_DELAY = 300;
constexpr int UHUB_INTR_INTERVAL = 255;
constexpr unsigned USB_HUB_MAX_DEPTH = 5;
// Milliamperes a port can offer a device, by whether the hub has its own supply.
constexpr uint16_t UHUB_SELF_POWER = 500;
constexpr uint16_t UHUB_BUS_POWER = 100;
constexpr unsigned UHUB_ATTACH_DELAY = 200;
// A negative probe result is a bid, and the one nearest zero wins, so a driver that bids higher
// can take the device from this one.
constexpr int UHUB_PROBE = -50;

// status is where the interrupt pipe puts the hub's change report. The report serves just as a
// wake-up: explore asks the ports themselves what changed. running is 1 from the end of the ports'
// power-on until detach, and explore does nothing while it is 0.
struct uhub_softc {
	device_t dev;
	usbd_device_record *hub;
	usbd_pipe_record *ipipe;
	uint8_t status[1];
	uint8_t running;
};

usbd_status uhub_explore(usbd_device_record *hub);

// Completion of the status-change transfer. It does no port work itself but asks for an
// exploration, because resets and enumeration sleep and a completion callback can't. For the same
// reason a stall is cleared with the asynchronous call. Other results, such as the cancellation
// when detach aborts the pipe, are ignored.
void
uhub_intr(usbd_xfer_record *, void *priv, usbd_status status)
{
	auto *sc = static_cast<uhub_softc *>(priv);
	if (status == USBD_STALLED && sc->ipipe != nullptr)
		(void)usbd_clear_endpoint_stall_async(sc->ipipe);
	else if (status == USBD_NORMAL_COMPLETION)
		usb_needs_explore(sc->hub);
}

int
uhub_match(device_t self)
{
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	// A hub is a whole device, and only the whole-device pass offers it:
	// the generic pass would run a refused hub's attach a second time.
	if (uaa == nullptr || uaa->iface != nullptr || uaa->usegeneric)
		return ENXIO;
	if (uaa->device->ddesc.bDeviceClass != UCLASS_HUB)
		return ENXIO;
	return UHUB_PROBE;
}

// Undoes what attach allocated. A non-null dev->hub is how explore recognises a child as a hub to
// descend into, so it is cleared along with the memory; a second call then finds nothing to do.
void
uhub_free(usbd_device_record *dev)
{
	if (dev->hub == nullptr)
		return;
	free(dev->hub->ports, M_USBDEV);
	free(dev->hub, M_USBDEV);
	dev->hub = nullptr;
}

// Checks the hub in order of cost: depth, configuration, descriptor, power, endpoint. Up to the
// point where dev->hub is set a failure can simply return; after it, each failure must go through
// uhub_free, or the device would still look like a working hub.
int
uhub_attach(device_t self)
{
	auto *sc = static_cast<uhub_softc *>(device_get_softc(self));
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	usbd_device_record *dev = uaa->device;
	const char *name = device_get_nameunit(self);
	sc->dev = self;
	sc->hub = dev;
	// The root hub has depth 0, so a hub at depth 5 is still accepted and one at depth 6 is
	// refused.
	if (dev->depth > USB_HUB_MAX_DEPTH) {
		printf("%s: hub depth (%d) exceeded, hub ignored\n", name, int(USB_HUB_MAX_DEPTH));
		return ENXIO;
	}
	device_set_desc(self, dev->depth == 0 ? "USB root hub" : "USB hub");
	usbd_status err = usbd_set_config_index(dev, 0, 1);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: configuration failed, error=%s\n", name, usbd_errstr(err));
		return ENXIO;
	}
	usb_hub_descriptor hd{};
	int actlen = 0;
	// The first read asks for the fixed size and yields the port count. The removable map has one
	// bit per port after an unused bit 0, so 7 ports fit in one byte and 8 need two; larger hubs
	// are therefore read again at their full length. A count above USB_HUB_MAX_PORTS gets no
	// second read.
	err = usbd_get_hub_descriptor(dev, &hd, USB_HUB_DESCRIPTOR_SIZE, &actlen);
	unsigned nports = hd.bNbrPorts;
	if (err == USBD_NORMAL_COMPLETION && nports > 7 && nports <= USB_HUB_MAX_PORTS)
		err = usbd_get_hub_descriptor(dev, &hd, usbd_hub_desc_len(nports), &actlen);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: getting hub descriptor failed, error=%s\n", name, usbd_errstr(err));
		return ENXIO;
	}
	// A hub head that names no ports is reported as such below.
	bool noports = nports == 0 && hd.bDescriptorType == UDESC_HUB &&
	    unsigned(actlen) > offsetof(usb_hub_descriptor, bNbrPorts);
	// hd starts as zeros, so a port count of 0 is believed only when the answer was long enough to
	// contain that byte. Otherwise a truncated answer would pass for a hub without ports.
	if (!noports && usbd_check_hub_desc(&hd, unsigned(actlen)) != USBD_NORMAL_COMPLETION) {
		printf("%s: bad hub descriptor, %u ports in %d bytes\n", name, nports, actlen);
		return ENXIO;
	}
	unsigned removable = 0;
	for (unsigned p = 1; p <= nports; p++)
		if (usbd_hub_port_removable(&hd, p))
			removable++;
	printf("%s: %u port%s with %u removable, %s powered\n", name, nports,
	    nports == 1 ? "" : "s", removable, dev->self_powered ? "self" : "bus");
	if (nports == 0) {
		printf("%s: no ports, hub ignored\n", name);
		return ENXIO;
	}
	auto *hub = static_cast<usbd_hub_record *>(malloc(sizeof(usbd_hub_record), M_USBDEV,
	    M_NOWAIT | M_ZERO));
	if (hub == nullptr)
		return ENXIO;
	hub->ports = static_cast<usbd_port_record *>(malloc(nports * sizeof(usbd_port_record),
	    M_USBDEV, M_NOWAIT | M_ZERO));
	if (hub->ports == nullptr) {
		free(hub, M_USBDEV);
		return ENXIO;
	}
	dev->hub = hub;
	hub->hubsoftc = sc;
	hub->explore = uhub_explore;
	hub->hubdesc = hd;
	// A bus-powered hub offers 100 mA on a port, too little for a second hub that must feed ports
	// of its own. powersrc is the port that supplies this hub, and its parent is the hub owning
	// that port; where either is null the check does not apply.
	if (!dev->self_powered && dev->powersrc != nullptr && dev->powersrc->parent != nullptr &&
	    !dev->powersrc->parent->self_powered) {
		printf("%s: bus powered hub connected to bus powered hub, ignored\n", name);
		uhub_free(dev);
		return ENXIO;
	}
	usbd_interface_record *iface;
	// The comma expression assigns iface before testing it, and the || keeps it from running when
	// ifaces is null. Past this check iface is set and has a descriptor.
	if (dev->ifaces == nullptr || (iface = &dev->ifaces[0], iface->idesc == nullptr)) {
		printf("%s: no interface handle\n", name);
		uhub_free(dev);
		return ENXIO;
	}
	// The status-change endpoint is taken to be the first one of the first interface; the transfer
	// type is checked just below.
	const usb_endpoint_descriptor *ed = iface->idesc->bNumEndpoints > 0 ?
	    iface->endpoints[0].edesc : nullptr;
	if (ed == nullptr) {
		printf("%s: no endpoint descriptor\n", name);
		uhub_free(dev);
		return ENXIO;
	}
	if ((ed->bmAttributes & UE_XFERTYPE) != UE_INTERRUPT) {
		printf("%s: bad interrupt endpoint\n", name);
		uhub_free(dev);
		return ENXIO;
	}
	// The array counts from 0 but USB requests number ports from 1, so port 1 is ports[0].
	for (unsigned p = 0; p < nports; p++) {
		usbd_port_record *up = &hub->ports[p];
		up->device = nullptr;
		up->parent = dev;
		up->portno = uint8_t(p + 1);
		up->power = dev->self_powered ? UHUB_SELF_POWER : UHUB_BUS_POWER;
		up->restartcnt = 0;
	}
	// The pipe is opened before the ports get power, so that a connection reported right after
	// power-on already has a listener. sc and its status buffer must stay valid until the pipe is
	// closed.
	err = usbd_open_pipe_intr(iface, ed->bEndpointAddress, USBD_SHORT_XFER_OK, &sc->ipipe, sc,
	    sc->status, sizeof(sc->status), uhub_intr, UHUB_INTR_INTERVAL);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: cannot open interrupt pipe\n", name);
		sc->ipipe = nullptr;
		uhub_free(dev);
		return ENXIO;
	}
	// All ports are switched on, then the hub's power-good time is waited
	// once: it holds from the start of the power-on of each port, ganged
	// or not, and a wait per port held the bus's explore thread for up to
	// a minute on a large hub.
	for (unsigned p = 1; p <= nports; p++) {
		err = usbd_set_port_feature(dev, int(p), UHF_PORT_POWER);
		if (err != USBD_NORMAL_COMPLETION)
			printf("%s: port %u power on failed, %s\n", name, p, usbd_errstr(err));
	}
	// The descriptor counts in units of 2 ms, and 20 ms are added as margin: a value of 50 waits
	// 120 ms.
	usbd_delay_ms(dev, hd.bPwrOn2PwrGood * 2u + 20);
	// Set after the power-good wait, since port status means little before it. needs_explore then
	// asks for a first pass, so devices plugged in before power-on are found even if the interrupt
	// endpoint reports nothing.
	sc->running = 1;
	dev->bus->needs_explore = 1;
	usbd_delay_ms(dev, UHUB_ATTACH_DELAY);
	usbd_add_drv_event(USB_EVENT_DRIVER_ATTACH, dev, self);
	return 0;
}

// One pass over the ports, then down into the hubs below them. A port is torn down and enumerated
// again after a connection change or after an error disabled it; otherwise just a child hub is
// visited. Trouble on one port moves on to the next, so a bad device can't starve the others, and
// the result is normal completion even then.
usbd_status
uhub_explore(usbd_device_record *dev)
{
	usbd_hub_record *hub = dev->hub;
	auto *sc = static_cast<uhub_softc *>(hub->hubsoftc);
	const char *name = device_get_nameunit(sc->dev);
	if (!sc->running)
		return USBD_NOT_STARTED;
	for (unsigned port = 1; port <= hub->hubdesc.bNbrPorts; port++) {
		usbd_port_record *up = &hub->ports[port - 1];
		if (usbd_get_port_status(dev, int(port), &up->status) != USBD_NORMAL_COMPLETION)
			continue;
		uint16_t status = usb_getw(up->status.wPortStatus);
		uint16_t change = usb_getw(up->status.wPortChange);
		bool reconnect = false;
		// The change bit is acknowledged first, or the hub would go on reporting it. If the
		// connection changed as well, the loss of the enable bit is just a result of that and the
		// connection path below handles it.
		if (change & UPS_C_PORT_ENABLED) {
			(void)usbd_clear_port_feature(dev, int(port), UHF_C_PORT_ENABLE);
			if (!(change & UPS_C_CONNECT_STATUS)) {
				if (status & UPS_PORT_ENABLED) {
					printf("%s: illegal enable change, port %u\n", name, port);
				} else {
					if (up->restartcnt != 0)
						printf("%s: port error, restarting port %u\n", name,
						    port);
					// The old count is compared, so counts 0 to 4 restart the port and the sixth
					// error in a row gives up. A successful enumeration sets the count back to 0.
					if (up->restartcnt++ < UHUB_MAX_RESTARTS)
						reconnect = true;
					else
						printf("%s: port error, giving up port %u\n", name,
						    port);
				}
			}
		}
		if (!reconnect) {
			// With no change here there may still be one further down. A hub below is reached just
			// through its parent, so the walk has to descend on quiet ports too.
			if (!(change & UPS_C_CONNECT_STATUS)) {
				usbd_device_record *child = up->device;
				if (child != nullptr && child->hub != nullptr)
					(void)child->hub->explore(child);
				continue;
			}
			(void)usbd_clear_port_feature(dev, int(port), UHF_C_PORT_CONNECTION);
		}
		// The old device goes even if the port reads as connected: it may have been unplugged and
		// another plugged in between two passes.
		if (up->device != nullptr) {
			usb_disconnect_port(up, sc->dev);
			(void)usbd_clear_port_feature(dev, int(port), UHF_C_PORT_CONNECTION);
		}
		if (!(status & UPS_CURRENT_CONNECT_STATUS))
			continue;
		if (!(status & UPS_PORT_POWER))
			printf("%s: strange, connected port %u has no power\n", name, port);
		// Gives the plug's contacts and the device's power time to settle before the reset.
		usbd_delay_ms(dev, UHUB_CONNECT_DELAY);
		if (usbd_reset_port(dev, int(port), &up->status) != USBD_NORMAL_COMPLETION) {
			printf("%s: port %u reset failed\n", name, port);
			continue;
		}
		// The earlier status is out of date after the wait and the reset: the device may have been
		// pulled out, and high speed is negotiated during the reset itself. With neither speed bit
		// set the device is full speed.
		if (usbd_get_port_status(dev, int(port), &up->status) != USBD_NORMAL_COMPLETION)
			continue;
		status = usb_getw(up->status.wPortStatus);
		if (!(status & UPS_CURRENT_CONNECT_STATUS))
			continue;
		int speed = (status & UPS_HIGH_SPEED) ? USB_SPEED_HIGH :
		    (status & UPS_LOW_SPEED) ? USB_SPEED_LOW : USB_SPEED_FULL;
		usbd_status err = usbd_new_device(sc->dev, dev->bus, dev->depth + 1, speed,
		    int(port), up);
		// A device that failed part way may still answer at the default address 0, where the next
		// new device has to be reached, so its port is disabled.
		if (err != USBD_NORMAL_COMPLETION) {
			printf("%s: device problem (%s), disabling port %u\n", name,
			    usbd_errstr(err), port);
			(void)usbd_clear_port_feature(dev, int(port), UHF_PORT_ENABLE);
			continue;
		}
		up->restartcnt = 0;
		// A new hub's attach has already run, so its ports are explored in this same pass.
		if (up->device != nullptr && up->device->hub != nullptr)
			(void)up->device->hub->explore(up->device);
	}
	return USBD_NORMAL_COMPLETION;
}

// The reverse of attach, and the order matters. running goes to 0 so that explore stays out, the
// pipe is aborted and closed so that uhub_intr gets no more calls with sc, and the children go
// while the port array still exists. The memory is freed last. A hub whose attach failed has no
// dev->hub and needs nothing.
int
uhub_detach(device_t self)
{
	auto *sc = static_cast<uhub_softc *>(device_get_softc(self));
	usbd_device_record *dev = sc->hub;
	if (dev == nullptr || dev->hub == nullptr)
		return 0;
	sc->running = 0;
	if (sc->ipipe != nullptr) {
		(void)usbd_abort_pipe(sc->ipipe);
		(void)usbd_close_pipe(sc->ipipe);
		sc->ipipe = nullptr;
	}
	for (unsigned p = 0; p < dev->hub->hubdesc.bNbrPorts; p++)
		if (dev->hub->ports[p].device != nullptr)
			usb_disconnect_port(&dev->hub->ports[p], self);
	usbd_add_drv_event(USB_EVENT_DRIVER_DETACH, dev, self);
	uhub_free(dev);
	return 0;
}

// Ports are printed counting from 0, so the device on port 1 gives "port=0". The interface is
// added only for a child that took a single interface.
int
uhub_child_location_str(device_t, device_t child, char *buf, size_t len)
{
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(child));
	if (uaa == nullptr) {
		buf[0] = '\0';
		return 0;
	}
	if (uaa->ifaceno >= 0 && uaa->iface != nullptr)
		snprintf(buf, len, "port=%i interface=%i", uaa->port - 1, uaa->iface->index);
	else
		snprintf(buf, len, "port=%i", uaa->port - 1);
	return 0;
}

// The device on one of the hub's ports whose subdevices include child, and
// the index of the interface child took (-1 the whole device).
usbd_device_record *
uhub_find_child(device_t self, device_t child, int *ifaceidx)
{
	auto *sc = static_cast<uhub_softc *>(device_get_softc(self));
	usbd_device_record *hub = sc->hub;
	if (hub == nullptr || hub->hub == nullptr)
		return nullptr;
	for (unsigned p = 0; p < hub->hub->hubdesc.bNbrPorts; p++) {
		usbd_device_record *dev = hub->hub->ports[p].device;
		if (dev == nullptr || dev->subdevs == nullptr)
			continue;
		// subdevs ends with a null entry, and ifacenums, when present, runs parallel to it.
		for (int i = 0; dev->subdevs[i] != nullptr; i++)
			if (dev->subdevs[i] == child) {
				*ifaceidx = dev->ifacenums != nullptr ? dev->ifacenums[i] : -1;
				return dev;
			}
	}
	return nullptr;
}

// Giant is held from the search to the last use of the device, so every return after this point
// has to unlock it. A child not found gives an empty string and success; ifaceidx has a value only
// when the search succeeded.
int
uhub_child_pnpinfo_str(device_t self, device_t child, char *buf, size_t len)
{
	mtx_lock(&Giant);
	int ifaceidx;
	usbd_device_record *dev = uhub_find_child(self, child, &ifaceidx);
	if (dev == nullptr) {
		buf[0] = '\0';
		mtx_unlock(&Giant);
		return 0;
	}
	char serial[USB_MAX_STRING_LEN];
	if (usbd_get_string(dev, dev->ddesc.iSerialNumber, serial) != USBD_NORMAL_COMPLETION)
		serial[0] = '\0';
	const usb_device_descriptor &dd = dev->ddesc;
	int n = snprintf(buf, len, "vendor=0x%04x product=0x%04x devclass=0x%02x "
	    "devsubclass=0x%02x release=0x%04x sernum=\"%s\"", usb_getw(dd.idVendor),
	    usb_getw(dd.idProduct), dd.bDeviceClass, dd.bDeviceSubClass, usb_getw(dd.bcdDevice),
	    serial);
	// snprintf returns the length it wanted, not what fitted. With len 128 and n 90 the interface
	// part gets the remaining 38 bytes; with n 128 or more buf + n would lie past the end, so it
	// is left out.
	if (ifaceidx >= 0 && dev->ifaces != nullptr && n >= 0 && size_t(n) < len) {
		const usb_interface_descriptor *id = dev->ifaces[ifaceidx].idesc;
		(void)snprintf(buf + n, len - size_t(n), " intclass=0x%02x intsubclass=0x%02x",
		    id->bInterfaceClass, id->bInterfaceSubClass);
	}
	mtx_unlock(&Giant);
	return 0;
}

kobj_method uhub_methods[] = {
	KOBJMETHOD(device_probe, uhub_match),
	KOBJMETHOD(device_attach, uhub_attach),
	KOBJMETHOD(device_detach, uhub_detach),
	KOBJMETHOD(bus_child_location_str, uhub_child_location_str),
	KOBJMETHOD(bus_child_pnpinfo_str, uhub_child_pnpinfo_str),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD_END,
};

devclass_t uhub_devclass;
constinit driver_t uhubroot_driver = {"uhub", uhub_methods, sizeof(uhub_softc), nullptr, 0,
    nullptr};

} // namespace

constinit driver_t uhub_driver = {"uhub", uhub_methods, sizeof(uhub_softc), nullptr, 0,
    nullptr};

} // namespace kernel

// A hub's parent is another hub, except for the root hub, whose parent is the usb bus. The same
// methods are therefore registered under both, and the shared devclass numbers all hubs in one
// sequence.
DRIVER_MODULE(uhub, uhub, ::kernel::uhub_driver, ::kernel::uhub_devclass, nullptr, nullptr);
DRIVER_MODULE(uhubroot, usb, ::kernel::uhubroot_driver, ::kernel::uhub_devclass, nullptr,
    nullptr);
