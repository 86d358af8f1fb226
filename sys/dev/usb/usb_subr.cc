// Enumeration: a new device gets its address, descriptors, configuration
// and power budget, is offered to the drivers as a whole and interface by
// interface, and leaves with its subdevices.

#include "dev/usb/usb_desc.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbdi.h"
#include "machine/clock.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Takes a device from a freshly reset port to attached drivers, and back again. usbd_new_device
// builds a record with a default pipe, gives it an address, reads its device descriptor and passes
// it to usbd_probe_and_attach, which selects configurations through usbd_set_config_index and
// creates the child devices. The bus's devices table and the port's device field both point at the
// record, and usb_free_device clears neither, so its callers do that first. Interface and endpoint
// records point into dev->cdesc, so the descriptor and the interface array are dropped together.
uint32_t usb_cookie_no;
// Serves purely as a sleep address: no code wakes it, so the sleep in usb_delay_ms ends by its
// timeout.
char usb_delay_chan;

constexpr unsigned USBD_SET_ADDRESS_TRIES = 15;
constexpr unsigned USBD_DESC_TRIES = 3;
constexpr unsigned USB_SET_ADDRESS_SETTLE = 10;
constexpr unsigned USB_RETRY_DELAY = 200;
constexpr unsigned USB_PORT_RESET_DELAY = 50;
constexpr unsigned USB_PORT_RESET_RECOVERY = 250;
// With USB_PORT_RESET_DELAY before each poll, ten polls give a port about 500 ms to finish its
// reset.
constexpr unsigned USB_PORT_RESET_TRIES = 10;
// In mA, like the power figures compared in usbd_set_config_index.
constexpr uint16_t USB_BUS_POWER_DEFAULT = 100;

const char *
usb_bus_name(usbd_bus_record *bus)
{
	return bus->bdev != nullptr ? device_get_nameunit(bus->bdev) : "usb";
}

} // namespace

// The sleep rounds up to whole ticks and adds one, because the current tick is already partly
// over: 50 ms at hz 100 gives (5000 + 999) / 1000 + 1 = 6 ticks. The wait can run long but should
// not fall short.
void
usb_delay_ms(usbd_bus_record *bus, unsigned ms)
{
	// Neither a polled bus nor a kernel still booting can sleep, so these spin, with 1 ms added.
	if (bus->use_polling || cold)
		DELAY(int(ms * 1000 + 1000));
	else
		(void)tsleep(&usb_delay_chan, PRIBIO, "usbdly", int((ms * hz + 999) / 1000 + 1));
}

void
usbd_delay_ms(usbd_device_record *dev, unsigned ms)
{
	usb_delay_ms(dev->bus, ms);
}

// Address 0 is skipped because unaddressed devices answer there. The result is not reserved: until
// the caller fills bus->devices[addr], a second call returns the same number.
int
usbd_getnewaddr(usbd_bus_record *bus)
{
	for (int addr = 1; addr < USB_MAX_DEVICES; addr++)
		if (bus->devices[addr] == nullptr)
			return addr;
	return -1;
}

// Success does not prove that a device is there: if it is unplugged during the reset, the result
// is still USBD_NORMAL_COMPLETION, and the caller has to look at the connect bit in *ps.
usbd_status
usbd_reset_port(usbd_device_record *hub, int port, usb_port_status *ps)
{
	usbd_status err = usbd_set_port_feature(hub, port, UHF_PORT_RESET);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	unsigned n = 0;
	for (;;) {
		usbd_delay_ms(hub, USB_PORT_RESET_DELAY);
		err = usbd_get_port_status(hub, port, ps);
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		if (!(usb_getw(ps->wPortStatus) & UPS_CURRENT_CONNECT_STATUS))
			return USBD_NORMAL_COMPLETION;
		// The change bit, not the status bit, marks the end of the reset. It stays set until it is
		// cleared below, so a reset that finishes between two polls is not missed.
		if (usb_getw(ps->wPortChange) & UPS_C_PORT_RESET)
			break;
		if (++n == USB_PORT_RESET_TRIES)
			return USBD_TIMEOUT;
	}
	err = usbd_clear_port_feature(hub, port, UHF_C_PORT_RESET);
	// The device gets its recovery time even if clearing the change bit failed; that error is
	// returned afterwards.
	usbd_delay_ms(hub, USB_PORT_RESET_RECOVERY);
	return err;
}

// Quirks are looked up by the descriptor's contents, so they are refreshed only after a complete
// read. If the three tries fail, dev->quirks keeps its earlier value.
usbd_status
usbd_reload_device_desc(usbd_device_record *dev)
{
	usbd_status err = USBD_NORMAL_COMPLETION;
	for (unsigned i = 0; i < USBD_DESC_TRIES; i++) {
		err = usbd_get_device_desc(dev, &dev->ddesc);
		if (err == USBD_NORMAL_COMPLETION)
			break;
		usbd_delay_ms(dev, USB_RETRY_DELAY);
	}
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	dev->quirks = usbd_find_quirk(&dev->ddesc);
	return USBD_NORMAL_COMPLETION;
}

// Binds interface ifaceidx to one alternate setting. The old endpoints and pipes pointers are
// overwritten, not released, so the caller must first close the pipes and call
// usbd_free_iface_data. On failure endpoints is null, so nothing is left for the caller to free.
usbd_status
usbd_fill_iface_data(usbd_device_record *dev, int ifaceidx, int altidx)
{
	usbd_interface_record *ifc = &dev->ifaces[ifaceidx];
	const usb_interface_descriptor *id = usbd_find_idesc(dev->cdesc, ifaceidx, altidx);
	if (id == nullptr)
		return USBD_INVAL;
	ifc->device = dev;
	// A pointer into dev->cdesc, not a copy, as is edesc below: both go stale when the
	// configuration is dropped.
	ifc->idesc = id;
	ifc->index = ifaceidx;
	ifc->altindex = altidx;
	ifc->endpoints = nullptr;
	ifc->priv = 0;
	ifc->pipes = nullptr;
	unsigned nendpt = id->bNumEndpoints;
	if (nendpt == 0)
		return USBD_NORMAL_COMPLETION;
	ifc->endpoints = static_cast<usbd_endpoint_record *>(
	    malloc(nendpt * sizeof(usbd_endpoint_record), M_USB, M_NOWAIT | M_ZERO));
	if (ifc->endpoints == nullptr)
		return USBD_NOMEM;
	// The endpoint walk starts just past the interface descriptor: one at offset 9 with bLength 9
	// gives pos 18. usbd_next_edesc receives pos by address and moves on from there at each call.
	unsigned pos = unsigned(reinterpret_cast<const uint8_t *>(id) -
	    reinterpret_cast<const uint8_t *>(dev->cdesc)) + id->bLength;
	for (unsigned i = 0; i < nendpt; i++) {
		const usb_endpoint_descriptor *ed = nullptr;
		usbd_edesc_error why = usbd_next_edesc(dev->cdesc, &pos, &ed);
		// An endpoint that is found but fails the sanity check counts as a missing one: the whole
		// interface is refused, so no pipe can be opened on a bad packet size.
		if (why == USBD_EDESC_FOUND && !usbd_edesc_sane(ed, dev->speed)) {
			printf("usbd_fill_iface_data: bad endpoint 0x%02x, packet size %u\n",
			    ed->bEndpointAddress, usb_getw(ed->wMaxPacketSize));
			why = USBD_EDESC_OUT_OF_DATA;
			ed = nullptr;
		} else if (why != USBD_EDESC_FOUND) {
			printf("usbd_fill_iface_data: bad descriptor(s): %s\n",
			    usbd_edesc_error_text(why));
		}
		if (ed == nullptr) {
			free(ifc->endpoints, M_USB);
			ifc->endpoints = nullptr;
			return USBD_INVAL;
		}
		ifc->endpoints[i].edesc = ed;
		ifc->endpoints[i].refcnt = 0;
		ifc->endpoints[i].savedtoggle = 0;
	}
	return USBD_NORMAL_COMPLETION;
}

// Clearing the pointer makes a second call harmless. The pipes must be closed already, since they
// point at these endpoint records.
void
usbd_free_iface_data(usbd_device_record *dev, int ifaceidx)
{
	usbd_interface_record *ifc = &dev->ifaces[ifaceidx];
	if (ifc->endpoints != nullptr)
		free(ifc->endpoints, M_USB);
	ifc->endpoints = nullptr;
}

namespace {

// The configuration taken down: the data of its first n interfaces (the
// ones filled), its interface array and its descriptor.
void
drop_config(usbd_device_record *dev, int n)
{
	// Must run before the arrays are freed, because it reaches the endpoints through dev->ifaces.
	for (int i = 0; i < n; i++)
		usbd_free_iface_data(dev, i);
	free(dev->ifaces, M_USB);
	free(dev->cdesc, M_USB);
	dev->ifaces = nullptr;
	dev->cdesc = nullptr;
	dev->config = 0;
}

// Needs a configured device, as the interface count comes from dev->cdesc. It changes the host's
// records and sends nothing to the device.
void
usbd_unconfigure(usbd_device_record *dev)
{
	drop_config(dev, dev->cdesc->bNumInterface);
}

// Reads configuration `index` whole: the 9-byte head tells its length, and
// the second read must tell the same one, or a walk would trust a length
// the buffer does not have.
usbd_status
usbd_read_config(usbd_device_record *dev, int index, usb_config_descriptor **cdp)
{
	usb_config_descriptor head;
	usbd_status err = usbd_get_config_desc(dev, index, &head);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	unsigned len = usb_getw(head.wTotalLength);
	// A total shorter than the descriptor's own head could not hold the fields read below, such as
	// wTotalLength itself.
	if (len < USB_CONFIG_DESCRIPTOR_SIZE)
		return USBD_INVAL;
	auto *cd = static_cast<usb_config_descriptor *>(malloc(len, M_USB, M_NOWAIT));
	if (cd == nullptr)
		return USBD_NOMEM;
	for (unsigned i = 0; i < USBD_DESC_TRIES; i++) {
		err = usbd_get_desc(dev, UDESC_CONFIG, uint8_t(index), len, cd);
		if (err == USBD_NORMAL_COMPLETION)
			break;
		usbd_delay_ms(dev, USB_RETRY_DELAY);
	}
	if (err == USBD_NORMAL_COMPLETION &&
	    (cd->bDescriptorType != UDESC_CONFIG || usb_getw(cd->wTotalLength) != len))
		err = USBD_INVAL;
	if (err != USBD_NORMAL_COMPLETION) {
		free(cd, M_USB);
		return err;
	}
	*cdp = cd;
	return USBD_NORMAL_COMPLETION;
}

} // namespace

// Replaces the current configuration with the one at a descriptor index, not a
// bConfigurationValue; index -1 leaves the device unconfigured. The old configuration goes first,
// so an error after that point leaves dev->config at 0. With msg set, a refusal for lack of power
// is printed.
usbd_status
usbd_set_config_index(usbd_device_record *dev, int index, int msg)
{
	if (dev->config != 0) {
		// An open pipe holds pointers into the interface and endpoint records about to be freed,
		// so one is enough to refuse the change.
		for (int i = 0; i < dev->cdesc->bNumInterface; i++)
			if (dev->ifaces[i].pipes != nullptr)
				return USBD_IN_USE;
		usbd_unconfigure(dev);
	}
	if (index == -1)
		return usbd_set_config(dev, 0);
	usb_config_descriptor *cd;
	usbd_status err = usbd_read_config(dev, index, &cd);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	int selfpowered = 0;
	// The descriptor settles the matter if it claims self power alone. If it claims both sources,
	// the device is asked for its present state, and a failed request counts as bus powered.
	if (!(*dev->quirks & UQ_BUS_POWERED) && (cd->bmAttributes & UC_SELF_POWERED)) {
		if (!(cd->bmAttributes & UC_BUS_POWERED)) {
			selfpowered = 1;
		} else if (*dev->quirks & UQ_POWER_CLAIM) {
			usb_hub_descriptor hd;
			int actlen = 0;
			// wHubCharacteristics starts at the fourth byte of a hub descriptor, so 4 bytes are
			// enough to cover bit 0, the one tested.
			if (usbd_get_hub_descriptor(dev, &hd, USB_HUB_DESCRIPTOR_SIZE, &actlen) ==
			    USBD_NORMAL_COMPLETION && actlen >= 4)
				selfpowered = usb_getw(hd.wHubCharacteristics) & 1;
		} else {
			uint16_t status;
			if (usbd_get_device_status(dev, &status) == USBD_NORMAL_COMPLETION)
				selfpowered = status & 1;
		}
	}
	// Checked before the configuration is selected, so that a device over its port's budget is not
	// told to draw the current. A device without a powersrc has no limit here.
	unsigned power = cd->bMaxPower * USB_MAX_POWER_UNIT;
	if (dev->powersrc != nullptr && power > dev->powersrc->power) {
		if (msg)
			printf("%s: device addr %d (config %d) exceeds power budget, %d mA > %d mA\n",
			    usb_bus_name(dev->bus), dev->address, cd->bConfigurationValue,
			    int(power), int(dev->powersrc->power));
		free(cd, M_USB);
		return USBD_NO_POWER;
	}
	dev->power = uint16_t(power);
	dev->self_powered = uint8_t(selfpowered);
	err = usbd_set_config(dev, cd->bConfigurationValue);
	if (err != USBD_NORMAL_COMPLETION) {
		free(cd, M_USB);
		return err;
	}
	int nifc = cd->bNumInterface;
	// A descriptor with no interfaces still gets room for one, so the size is not 0. Zeroing
	// matters too: the pipes and endpoints pointers start out null.
	dev->ifaces = static_cast<usbd_interface_record *>(
	    malloc((nifc > 0 ? nifc : 1) * sizeof(usbd_interface_record), M_USB,
	    M_NOWAIT | M_ZERO));
	if (dev->ifaces == nullptr) {
		free(cd, M_USB);
		return USBD_NOMEM;
	}
	// Has to precede the loop, since usbd_fill_iface_data searches dev->cdesc. From here on the
	// descriptor belongs to dev, and drop_config frees it.
	dev->cdesc = cd;
	dev->config = cd->bConfigurationValue;
	for (int i = 0; i < nifc; i++) {
		err = usbd_fill_iface_data(dev, i, 0);
		if (err != USBD_NORMAL_COMPLETION) {
			// The interface that failed holds no endpoints, so only those before it are released:
			// a failure at i = 2 frees the data of 0 and 1.
			drop_config(dev, i);
			return err;
		}
	}
	return USBD_NORMAL_COMPLETION;
}

// Maps a bConfigurationValue to its index by reading the descriptor heads in turn: with values 1
// and 3, no = 3 selects index 1. A failed read ends the search, and an unknown value gives
// USBD_INVAL. 0 means unconfigured.
usbd_status
usbd_set_config_no(usbd_device_record *dev, int no, int msg)
{
	if (no == 0)
		return usbd_set_config_index(dev, -1, msg);
	for (int index = 0; index < dev->ddesc.bNumConfigurations; index++) {
		usb_config_descriptor cd;
		usbd_status err = usbd_get_config_desc(dev, index, &cd);
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		if (cd.bConfigurationValue == no)
			return usbd_set_config_index(dev, index, msg);
	}
	return USBD_INVAL;
}

// Copes with a half-built record, since each part is tested before its release. The child devices
// are not detached here; just the list of them is freed.
void
usb_free_device(usbd_device_record *dev)
{
	if (dev->default_pipe != nullptr)
		usbd_kill_pipe(dev->default_pipe);
	if (dev->cdesc != nullptr)
		usbd_unconfigure(dev);
	if (dev->subdevs != nullptr)
		free(dev->subdevs, M_USB);
	if (dev->ifacenums != nullptr)
		free(dev->ifacenums, M_USB);
	free(dev, M_USB);
}

void
usbd_remove_device(usbd_device_record *dev, usbd_port_record *up)
{
	if (dev->default_pipe != nullptr)
		usbd_kill_pipe(dev->default_pipe);
	// Cleared so that usb_free_device does not kill the same pipe again.
	dev->default_pipe = nullptr;
	up->device = nullptr;
	// A device that fails before taking its address is not in the table, so the slot is cleared
	// only if it holds this device.
	if (dev->bus->devices[dev->address] == dev)
		dev->bus->devices[dev->address] = nullptr;
	usb_free_device(dev);
}

// Enumerates the device that answers at the default address. up may be null, in which case there
// is no port to record the device in, no power limit and no hub to reset. On failure the record is
// freed and neither the bus nor the port points at it.
usbd_status
usbd_new_device(device_t parent, usbd_bus_record *bus, int depth, int speed, int port,
    usbd_port_record *up)
{
	int addr = usbd_getnewaddr(bus);
	if (addr < 0) {
		printf("%s: No free USB addresses, new device ignored.\n", usb_bus_name(bus));
		return USBD_NO_ADDR;
	}
	auto *dev = static_cast<usbd_device_record *>(malloc(sizeof(usbd_device_record), M_USB,
	    M_NOWAIT | M_ZERO));
	if (dev == nullptr)
		return USBD_NOMEM;
	dev->bus = bus;
	dev->def_ep.edesc = &dev->def_ep_desc;
	dev->def_ep_desc.bLength = sizeof(usb_endpoint_descriptor);
	dev->def_ep_desc.bDescriptorType = UDESC_ENDPOINT;
	dev->def_ep_desc.bEndpointAddress = USB_START_ADDR;
	dev->def_ep_desc.bmAttributes = UE_CONTROL;
	// A provisional size for the first exchange; the device's own figure replaces it once
	// bMaxPacketSize has been read.
	usb_setw(dev->def_ep_desc.wMaxPacketSize, USB_MAX_IPACKET);
	dev->quirks = &usbd_no_quirk;
	dev->address = USB_START_ADDR;
	dev->depth = uint8_t(depth);
	dev->speed = uint8_t(speed);
	dev->powersrc = up;
	dev->myhub = up != nullptr ? up->parent : nullptr;
	dev->langid = -1;
	dev->cookie = ++usb_cookie_no;
	if (up != nullptr)
		up->device = dev;

	usbd_status err = usbd_setup_pipe(dev, nullptr, &dev->def_ep, USBD_DEFAULT_INTERVAL,
	    &dev->default_pipe);
	// No address slot has been taken at this point, so only the port's pointer needs clearing
	// before the record is freed.
	if (err != USBD_NORMAL_COMPLETION) {
		dev->default_pipe = nullptr;
		if (up != nullptr)
			up->device = nullptr;
		usb_free_device(dev);
		return err;
	}
	// Undoes everything from here on, and hands the status back so that callers can return it
	// directly.
	auto fail = [&](usbd_status e) {
		if (up != nullptr) {
			usbd_remove_device(dev, up);
		} else {
			if (bus->devices[dev->address] == dev)
				bus->devices[dev->address] = nullptr;
			usb_free_device(dev);
		}
		return e;
	};

	for (unsigned i = 0; i < USBD_SET_ADDRESS_TRIES; i++) {
		err = usbd_set_address(dev, addr);
		if (err == USBD_NORMAL_COMPLETION)
			break;
		usbd_delay_ms(dev, USB_RETRY_DELAY);
		// After every fourth failure the port is reset, at i = 3, 7 and 11, to bring a confused
		// device back to the default address.
		if ((i & 3) == 3 && dev->myhub != nullptr) {
			usb_port_status ps;
			(void)usbd_reset_port(dev->myhub, port, &ps);
		}
	}
	if (err != USBD_NORMAL_COMPLETION)
		return fail(USBD_SET_ADDR_FAILED);
	// The device needs a moment before it answers at its new address, so the wait comes before
	// dev->address changes and further requests use it.
	usbd_delay_ms(dev, USB_SET_ADDRESS_SETTLE);
	dev->address = uint8_t(addr);
	bus->devices[addr] = dev;

	// The full descriptor cannot be read yet because the packet size is unknown. bMaxPacketSize is
	// the eighth byte, so a short first read already yields it.
	err = usbd_get_desc(dev, UDESC_DEVICE, 0, USB_MAX_IPACKET, &dev->ddesc);
	if (err != USBD_NORMAL_COMPLETION)
		return fail(err);
	// USB fixes the control packet size at 64 bytes for high speed, so another value is overridden
	// instead of failing the device.
	if (speed == USB_SPEED_HIGH && dev->ddesc.bMaxPacketSize != 64)
		dev->ddesc.bMaxPacketSize = 64;
	if (dev->ddesc.bDescriptorType != UDESC_DEVICE ||
	    dev->ddesc.bLength < USB_DEVICE_DESCRIPTOR_SIZE)
		return fail(USBD_INVAL);
	// Packets of 0 bytes move nothing; full speed allows 8 to 64.
	if (dev->ddesc.bMaxPacketSize == 0 || dev->ddesc.bMaxPacketSize > 64)
		return fail(USBD_INVAL);
	// Must be in place before the full descriptor is read, which can take more than one packet.
	usb_setw(dev->def_ep_desc.wMaxPacketSize, dev->ddesc.bMaxPacketSize);
	err = usbd_reload_device_desc(dev);
	if (err != USBD_NORMAL_COMPLETION)
		return fail(err);
	// The allowance of an unconfigured device; usbd_set_config_index replaces it with the chosen
	// configuration's figure.
	dev->power = USB_BUS_POWER_DEFAULT;
	dev->self_powered = 0;
	err = usbd_probe_and_attach(parent, dev, port, addr);
	if (err != USBD_NORMAL_COMPLETION)
		return fail(err);
	usbd_add_dev_event(USB_EVENT_DEVICE_ATTACH, dev);
	return USBD_NORMAL_COMPLETION;
}

namespace {

// The -1 values mean that no configuration or interface has been chosen, so the record offers the
// device as a whole.
usbd_attach_args_record *
usbd_new_uaa(usbd_device_record *dev, int port)
{
	auto *uaa = static_cast<usbd_attach_args_record *>(malloc(sizeof(usbd_attach_args_record),
	    M_USB, M_NOWAIT | M_ZERO));
	if (uaa == nullptr)
		return nullptr;
	uaa->device = dev;
	uaa->port = port;
	uaa->configno = -1;
	uaa->ifaceno = -1;
	uaa->vendor = usb_getw(dev->ddesc.idVendor);
	uaa->product = usb_getw(dev->ddesc.idProduct);
	uaa->release = usb_getw(dev->ddesc.bcdDevice);
	return uaa;
}

// Passing no name and unit -1 lets any driver bid for the child. The child takes over uaa as its
// ivars, but on a null return uaa still belongs to the caller.
device_t
usbd_new_child(device_t parent, usbd_attach_args_record *uaa)
{
	device_t child = device_add_child(parent, nullptr, -1);
	if (child == nullptr)
		return nullptr;
	device_quiet(child);
	device_set_ivars(child, uaa);
	return child;
}

void
usbd_drop_child(device_t parent, device_t child)
{
	free(device_get_ivars(child), M_USB);
	device_set_ivars(child, nullptr);
	(void)device_delete_child(parent, child);
}

// Discards the old lists and makes empty ones for n children. The extra zeroed entry ends the
// list, which usb_disconnect_port walks until it meets a null.
bool
usbd_set_subdevs(usbd_device_record *dev, unsigned n)
{
	if (dev->subdevs != nullptr)
		free(dev->subdevs, M_USB);
	if (dev->ifacenums != nullptr)
		free(dev->ifacenums, M_USB);
	dev->subdevs = static_cast<device_t *>(malloc((n + 1) * sizeof(device_t), M_USB,
	    M_NOWAIT | M_ZERO));
	dev->ifacenums = static_cast<int *>(malloc((n + 1) * sizeof(int), M_USB,
	    M_NOWAIT | M_ZERO));
	if (dev->subdevs == nullptr || dev->ifacenums == nullptr) {
		free(dev->subdevs, M_USB);
		free(dev->ifacenums, M_USB);
		dev->subdevs = nullptr;
		dev->ifacenums = nullptr;
		return false;
	}
	return true;
}

} // namespace

usbd_status
usbd_probe_and_attach(device_t parent, usbd_device_record *dev, int port, int addr)
{
	// Without a framework parent (the enumeration tests) the device stays
	// enumerated and configured as the generic driver would leave it.
	if (parent == nullptr) {
		if (dev->ddesc.bNumConfigurations > 0)
			return usbd_set_config_index(dev, 0, 1);
		return USBD_NORMAL_COMPLETION;
	}
	usbd_attach_args_record *uaa = usbd_new_uaa(dev, port);
	if (uaa == nullptr)
		return USBD_INVAL;
	device_t child = usbd_new_child(parent, uaa);
	if (child == nullptr) {
		printf("Device creation failed\n");
		free(uaa, M_USB);
		return USBD_INVAL;
	}
	if (!usbd_set_subdevs(dev, 1)) {
		usbd_drop_child(parent, child);
		return USBD_NOMEM;
	}
	dev->subdevs[0] = child;
	dev->ifacenums[0] = -1;
	// Drivers for the whole device go first, before any configuration is set, so such a driver can
	// choose its own.
	if (device_probe_and_attach(child) == 0)
		return USBD_NORMAL_COMPLETION;

	int nconfs = dev->ddesc.bNumConfigurations;
	// Configurations are tried in order until one has an interface that a driver takes. The same
	// unattached child is offered again each time.
	for (int confi = 0; confi < nconfs; confi++) {
		usbd_status err = usbd_set_config_index(dev, confi, 1);
		if (err != USBD_NORMAL_COMPLETION) {
			printf("%s: port %d, set config at addr %d failed\n",
			    device_get_nameunit(parent), port, addr);
			dev->subdevs[0] = nullptr;
			usbd_drop_child(parent, child);
			return err;
		}
		int nifaces = dev->cdesc->bNumInterface;
		usbd_interface_record **ifaces = static_cast<usbd_interface_record **>(malloc(
		    (nifaces > 0 ? nifaces : 1) * sizeof(usbd_interface_record *), M_USB,
		    M_NOWAIT));
		if (ifaces == nullptr || !usbd_set_subdevs(dev, unsigned(nifaces))) {
			free(ifaces, M_USB);
			usbd_drop_child(parent, child);
			return USBD_NOMEM;
		}
		for (int i = 0; i < nifaces; i++)
			ifaces[i] = &dev->ifaces[i];
		uaa->configno = dev->cdesc->bConfigurationValue;
		uaa->ifaces = ifaces;
		uaa->nifaces = nifaces;
		int found = 0;
		for (int i = 0; i < nifaces; i++) {
			// The loop does not return to an index, so a null here means that a driver attached
			// earlier in it cleared the entry through uaa->ifaces and took this interface as well.
			if (ifaces[i] == nullptr)
				continue;
			uaa->iface = ifaces[i];
			uaa->ifaceno = ifaces[i]->idesc->bInterfaceNumber;
			// Packed by found, so the list has no gaps: if interfaces 0 and 2 attach, subdevs
			// fills slots 0 and 1 and ifacenums holds 0 and 2. Set before the probe, so the driver
			// can already find itself there.
			dev->subdevs[found] = child;
			dev->ifacenums[found] = i;
			if (device_probe_and_attach(child) != 0) {
				dev->subdevs[found] = nullptr;
				continue;
			}
			found++;
			ifaces[i] = nullptr;
			usbd_attach_args_record *next = usbd_new_uaa(dev, port);
			if (next == nullptr) {
				free(ifaces, M_USB);
				return USBD_NOMEM;
			}
			*next = *uaa;
			uaa = next;
			// The attached child keeps its own arguments, so the next interface needs a fresh
			// child and record.
			child = usbd_new_child(parent, uaa);
			if (child == nullptr) {
				printf("Device add failed\n");
				free(uaa, M_USB);
				free(ifaces, M_USB);
				return USBD_NORMAL_COMPLETION;
			}
		}
		free(ifaces, M_USB);
		uaa->ifaces = nullptr;
		uaa->nifaces = 0;
		if (found != 0) {
			// One child is left over that no interface claimed, prepared after the last success.
			usbd_drop_child(parent, child);
			return USBD_NORMAL_COMPLETION;
		}
	}
	// The loop ended on the last configuration, so the generic driver gets the first one back.
	// With a single configuration it is still set.
	if (nconfs > 1)
		(void)usbd_set_config_index(dev, 0, 0);

	uaa->iface = nullptr;
	uaa->usegeneric = 1;
	uaa->configno = -1;
	uaa->ifaceno = -1;
	if (!usbd_set_subdevs(dev, 1)) {
		usbd_drop_child(parent, child);
		return USBD_NOMEM;
	}
	dev->subdevs[0] = child;
	dev->ifacenums[0] = -1;		// the whole device
	if (device_probe_and_attach(child) != 0) {
		// No driver: the device stays addressed and is reported.
		printf("%s: vendor 0x%04x product 0x%04x (addr %d) has no driver\n",
		    device_get_nameunit(parent), uaa->vendor, uaa->product, addr);
		dev->subdevs[0] = nullptr;
		usbd_drop_child(parent, child);
	}
	return USBD_NORMAL_COMPLETION;
}

// Detaches the drivers while the device record and its pipes still exist, and frees the record
// last. A port without a device is left alone.
void
usb_disconnect_port(usbd_port_record *up, device_t parent)
{
	usbd_device_record *dev = up->device;
	if (dev == nullptr)
		return;
	if (dev->subdevs != nullptr) {
		for (int i = 0; dev->subdevs[i] != nullptr; i++) {
			device_t sub = dev->subdevs[i];
			printf("%s: at %s", device_get_nameunit(sub),
			    parent != nullptr ? device_get_nameunit(parent) : "?");
			if (up->portno != 0)
				printf(" port %d", up->portno);
			printf(" (addr %d) disconnected\n", dev->address);
			(void)device_detach(sub);
			usbd_drop_child(device_get_parent(sub), sub);
			dev->subdevs[i] = nullptr;
		}
	}
	// The event is given dev, so it has to be added before the record is freed.
	usbd_add_dev_event(USB_EVENT_DEVICE_DETACH, dev);
	dev->bus->devices[dev->address] = nullptr;
	up->device = nullptr;
	usb_free_device(dev);
}

} // namespace kernel
