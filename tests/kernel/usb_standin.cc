// The stand-in host controller: standard requests answered from the
// scripted descriptors, hub port state, and the transfers that wait for
// their device (see usb_standin.h).

#include "usb_standin.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel::standin {

namespace {

// Plays the host controller below the USB core, with scripted devices in place of hardware.
// Control transfers run through run_request and complete inside the start call; other transfers
// are marked in progress and wait in sb->pipes until standin_run asks their device. Plugging or
// unplugging on a port records a change bit and asks for a run, in which hub_status tells the
// core. The core then resets the port, which lets the device answer at address 0 until
// SET_ADDRESS. init has to come before any plug call. The casts from the core's bus to standin_bus
// rely on bus being its first member.
standin_bus *
bus_of(usbd_xfer_record *xfer)
{
	return reinterpret_cast<standin_bus *>(xfer->pipe->device->bus);
}

// Copies the smaller of len and the length asked for and returns it as actlen: an 18-byte
// descriptor read with length 8 gives 8. Null bytes give 0, and an empty answer leaves the buffer
// alone.
unsigned
answer(usbd_xfer_record *xfer, const uint8_t *bytes, unsigned len)
{
	if (bytes == nullptr)
		return 0;
	unsigned n = len < xfer->length ? len : xfer->length;
	if (n != 0)
		memcpy(usbd_xfer_dma_kaddr(xfer), bytes, n);
	return n;
}

// Byte 2 of a hub descriptor is its port count. The cap of 15 keeps port numbers inside
// port_status and port_change, which have 16 entries with entry 0 unused.
unsigned
nports(const scripted_device *hub)
{
	if (hub->hubdesc == nullptr || hub->hubdesc_len < 3)
		return 0;
	unsigned n = hub->hubdesc[2];
	return n < STANDIN_MAX_PORTS ? n : STANDIN_MAX_PORTS;
}

scripted_device *
child_on(standin_bus *sb, const scripted_device *hub, unsigned port)
{
	// An unplugged device keeps its hub and portno, so connected has to be tested too.
	for (unsigned i = 0; i < sb->ndevs; i++)
		if (sb->devs[i]->hub == hub && sb->devs[i]->portno == port &&
		    sb->devs[i]->connected)
			return sb->devs[i];
	return nullptr;
}

void
schedule(standin_bus *sb)
{
	if (sb->schedule != nullptr)
		sb->schedule(sb);
}

void
port_changed(standin_bus *sb, scripted_device *hub, unsigned port, uint16_t change)
{
	// Change bits pile up until the core clears each one. change_reported is reset before the run
	// is asked for, or hub_status would stay silent about the news.
	hub->port_change[port] |= change;
	hub->change_reported = false;
	schedule(sb);
}

// Makes sure d is in the table, so plugging a device again reuses its slot. False means that d is
// new and the table is full.
bool
known(standin_bus *sb, scripted_device *d)
{
	for (unsigned i = 0; i < sb->ndevs; i++)
		if (sb->devs[i] == d)
			return true;
	if (sb->ndevs == STANDIN_MAX_DEVS)
		return false;
	sb->devs[sb->ndevs++] = d;
	return true;
}

// A hub's class request on one of its ports.
usbd_status
port_request(standin_bus *sb, scripted_device *hub, usbd_xfer_record *xfer)
{
	const usb_device_request &r = xfer->request;
	unsigned port = usb_getw(r.wIndex);
	uint16_t value = usb_getw(r.wValue);
	if (port == 0 || port > nports(hub))
		return USBD_STALLED;
	scripted_device *child = child_on(sb, hub, port);
	uint16_t &status = hub->port_status[port];
	uint16_t &change = hub->port_change[port];
	// Type and request are packed into one key: 0x23 with SET_FEATURE, 3, is 0x2303.
	switch (r.bmRequestType << 8 | r.bRequest) {
	case UT_READ_CLASS_OTHER << 8 | UR_GET_STATUS: {
		// Connection and speed are worked out from the child on each read, in a copy; the stored
		// status does not hold them.
		uint16_t s = status;
		if (child != nullptr) {
			s |= UPS_CURRENT_CONNECT_STATUS;
			if (child->low_speed)
				s |= UPS_LOW_SPEED;
		} else {
			s &= uint16_t(~(UPS_CURRENT_CONNECT_STATUS | UPS_PORT_ENABLED));
		}
		uint8_t ps[4];
		usb_setw(ps, s);
		usb_setw(ps + 2, change);
		xfer->actlen = answer(xfer, ps, sizeof(ps));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_WRITE_CLASS_OTHER << 8 | UR_SET_FEATURE:
		if (value == UHF_PORT_POWER) {
			status |= UPS_PORT_POWER;
		} else if (value == UHF_PORT_RESET) {
			hub->port_resets++;
			// This reset is what makes a device on a port answer, since plug_port leaves it
			// unattached. An empty port counts the reset but reports no change.
			if (child != nullptr) {
				child->attached = true;
				child->address = 0;
				child->config = 0;
				status |= UPS_PORT_ENABLED;
				change |= UPS_C_PORT_RESET;
			}
		}
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_CLASS_OTHER << 8 | UR_CLEAR_FEATURE:
		switch (value) {
		case UHF_PORT_ENABLE:
			status &= uint16_t(~UPS_PORT_ENABLED);
			break;
		case UHF_PORT_POWER:
			status &= uint16_t(~UPS_PORT_POWER);
			break;
		case UHF_C_PORT_CONNECTION:
			change &= uint16_t(~UPS_C_CONNECT_STATUS);
			break;
		case UHF_C_PORT_ENABLE:
			change &= uint16_t(~UPS_C_PORT_ENABLED);
			break;
		case UHF_C_PORT_RESET:
			change &= uint16_t(~UPS_C_PORT_RESET);
			break;
		}
		return USBD_NORMAL_COMPLETION;
	default:
		return USBD_STALLED;
	}
}

// One control request to the scripted device: its status, with actlen set.
usbd_status
run_request(usbd_xfer_record *xfer)
{
	standin_bus *sb = bus_of(xfer);
	scripted_device *d = find_device(sb, xfer->pipe->device->address);
	if (d == nullptr)
		return USBD_TIMEOUT;
	d->requests++;
	// With pull_after 5, four requests are handled and the fifth unplugs the device and times out.
	if (d->pull_after != 0 && d->requests >= d->pull_after) {
		unplug(sb, d);
		return USBD_TIMEOUT;
	}
	// SET_ADDRESS itself arrives while address is still 0, so it gets its answer; the requests
	// after it time out.
	if (d->silent_after_address && d->address != 0)
		return USBD_TIMEOUT;
	const usb_device_request &r = xfer->request;
	uint16_t value = usb_getw(r.wValue);
	uint8_t type = uint8_t(value >> 8), index = uint8_t(value);
	// Masking the direction bit sends both reads (0xa3) and writes (0x23) on a port to
	// port_request.
	if (d->hubdesc != nullptr && (r.bmRequestType & ~UT_READ) == UT_WRITE_CLASS_OTHER)
		return port_request(sb, d, xfer);
	switch (r.bmRequestType << 8 | r.bRequest) {
	case UT_WRITE_DEVICE << 8 | UR_SET_ADDRESS:
		if (d->refuse_address)
			return USBD_STALLED;
		d->address = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_CONFIG:
		d->config = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_DEVICE << 8 | UR_GET_STATUS:
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_STATUS: {
		const uint8_t status[4] = {uint8_t(d->self_powered ? 1 : 0), 0, 0, 0};
		xfer->actlen = answer(xfer, status, r.bmRequestType == UT_READ_DEVICE ? 2 : 4);
		return USBD_NORMAL_COMPLETION;
	}
	case UT_READ_DEVICE << 8 | UR_GET_DESCRIPTOR:
		if (type == UDESC_DEVICE && d->ddesc != nullptr) {
			xfer->actlen = answer(xfer, d->ddesc, d->ddesc_len);
			return USBD_NORMAL_COMPLETION;
		}
		if (type == UDESC_CONFIG && index == 0 && d->cdesc != nullptr) {
			const uint8_t *bytes = d->cdesc;
			// A read of just the head can thus announce another total length than the full read
			// delivers. The limit is still cdesc_len, so chead must hold 9 bytes.
			if (xfer->length == USB_CONFIG_DESCRIPTOR_SIZE && d->chead != nullptr)
				bytes = d->chead;
			xfer->actlen = answer(xfer, bytes, d->cdesc_len);
			return USBD_NORMAL_COMPLETION;
		}
		if (type == UDESC_STRING && index < STANDIN_MAX_STRINGS &&
		    d->strings[index] != nullptr) {
			xfer->actlen = answer(xfer, d->strings[index], d->string_len[index]);
			return USBD_NORMAL_COMPLETION;
		}
		return USBD_STALLED;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_DESCRIPTOR:
		// Leaves the switch, so a device that is no hub can still answer in its own request
		// handler.
		if (d->hubdesc == nullptr)
			break;
		xfer->actlen = answer(xfer, d->hubdesc, d->hubdesc_len);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_ENDPOINT << 8 | UR_CLEAR_FEATURE:
		return USBD_NORMAL_COMPLETION;
	case UT_READ_ENDPOINT << 8 | UR_GET_STATUS: {
		static const uint8_t halted[2] = {1, 0};
		xfer->actlen = answer(xfer, halted, 2);
		return USBD_NORMAL_COMPLETION;
	}
	}
	if (d->ops != nullptr && d->ops->request != nullptr)
		return d->ops->request(d, xfer);
	return USBD_STALLED;
}

// A hub's status-change endpoint: a bit per port with news, once.
usbd_status
hub_status(scripted_device *hub, usbd_xfer_record *xfer)
{
	// Stays quiet after one report until port_changed brings new news, even while change bits are
	// still set.
	if (hub->change_reported)
		return USBD_IN_PROGRESS;
	// Bit 0 stands for the hub itself, so 15 ports need 16 bits, 2 bytes. Port 9 is bit 1 of byte
	// 1.
	uint8_t map[(STANDIN_MAX_PORTS + 8) / 8] = {};
	bool any = false;
	for (unsigned p = 1; p <= nports(hub); p++)
		if (hub->port_change[p] != 0) {
			map[p / 8] |= uint8_t(1u << (p % 8));
			any = true;
		}
	if (!any)
		return USBD_IN_PROGRESS;
	hub->change_reported = true;
	xfer->actlen = answer(xfer, map, (nports(hub) + 8) / 8);
	return USBD_NORMAL_COMPLETION;
}

// The result travels in xfer->status; the return value just says that completion is reported
// separately. Completion has already run by then, so xfer must not be touched after it.
usbd_status
ctrl_start(usbd_xfer_record *xfer)
{
	xfer->actlen = 0;
	xfer->status = run_request(xfer);
	usb_transfer_complete(xfer);
	return USBD_IN_PROGRESS;
}

usbd_status
data_start(usbd_xfer_record *xfer)
{
	xfer->actlen = 0;
	// standin_run picks up transfers by this status, so it is set before the run is asked for.
	xfer->status = USBD_IN_PROGRESS;
	schedule(bus_of(xfer));
	return USBD_IN_PROGRESS;
}

template <usbd_status (*start)(usbd_xfer_record *)>
usbd_status
transfer(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	// Starts the head of the queue, and only when usb_insert_transfer reports normal completion;
	// any other result goes back to the caller.
	return start(xfer->pipe->queue_head);
}

void
abort_xfer(usbd_xfer_record *xfer)
{
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

void
close_pipe(usbd_pipe_record *pipe)
{
	auto *sb = reinterpret_cast<standin_bus *>(pipe->device->bus);
	for (auto &p : sb->pipes)
		if (p == pipe)
			p = nullptr;
}

void noop_pipe(usbd_pipe_record *) {}
void noop_xfer(usbd_xfer_record *) {}

const usbd_pipe_methods ctrl_methods = {
	transfer<ctrl_start>, ctrl_start, abort_xfer, noop_pipe, noop_pipe, noop_xfer,
};
const usbd_pipe_methods data_methods = {
	transfer<data_start>, data_start, abort_xfer, close_pipe, noop_pipe, noop_xfer,
};

usbd_status
open_pipe(usbd_pipe_record *pipe)
{
	// Control pipes take no slot, as their transfers never wait for standin_run; hence their close
	// does nothing.
	if ((pipe->endpoint->edesc->bmAttributes & UE_XFERTYPE) == UE_CONTROL) {
		pipe->methods = &ctrl_methods;
		return USBD_NORMAL_COMPLETION;
	}
	auto *sb = reinterpret_cast<standin_bus *>(pipe->device->bus);
	for (auto &p : sb->pipes)
		if (p == nullptr) {
			p = pipe;
			pipe->methods = &data_methods;
			return USBD_NORMAL_COMPLETION;
		}
	return USBD_NOMEM;
}

usbd_xfer_record *
allocx(usbd_bus_record *)
{
	return static_cast<usbd_xfer_record *>(malloc(sizeof(usbd_xfer_record), M_USB,
	    M_NOWAIT | M_ZERO));
}

void
freex(usbd_bus_record *, usbd_xfer_record *xfer)
{
	free(xfer, M_USB);
}

// Memory the size asked for exactly, so a write past it is seen.
usbd_status
allocm(usbd_bus_record *, usbd_dma_slice *dma, uint32_t size)
{
	auto *b = static_cast<usb_dma_block *>(malloc(sizeof(usb_dma_block), M_USB,
	    M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return USBD_NOMEM;
	// A size of 0 still gets one byte, so kaddr is a real allocation that freem can free.
	b->kaddr = malloc(size != 0 ? size : 1, M_USB, M_NOWAIT | M_ZERO);
	if (b->kaddr == nullptr) {
		free(b, M_USB);
		return USBD_NOMEM;
	}
	b->size = size;
	dma->block = b;
	dma->offs = 0;
	dma->len = size;
	return USBD_NORMAL_COMPLETION;
}

void
freem(usbd_bus_record *, usbd_dma_slice *dma)
{
	if (dma->block == nullptr)
		return;
	free(dma->block->kaddr, M_USB);
	free(dma->block, M_USB);
	// Clearing the block makes a second freem on the same slice do nothing.
	dma->block = nullptr;
}

void soft_intr(void *) {}

void
do_poll(usbd_bus_record *bus)
{
	(void)standin_run(reinterpret_cast<standin_bus *>(bus));
}

const usbd_bus_methods bus_methods = {open_pipe, soft_intr, do_poll, allocm, freem, allocx,
	freex};

} // namespace

scripted_device *
find_device(standin_bus *sb, uint8_t address)
{
	// Unattached devices are skipped, so one waiting for its port reset does not answer at address
	// 0. If two share an address, the one known first wins.
	for (unsigned i = 0; i < sb->ndevs; i++)
		if (sb->devs[i]->attached && sb->devs[i]->address == address)
			return sb->devs[i];
	return nullptr;
}

void
init(standin_bus *sb)
{
	memset(&sb->bus, 0, sizeof(sb->bus));
	sb->bus.methods = &bus_methods;
	sb->bus.pipe_size = sizeof(usbd_pipe_record);
	sb->bus.usbrev = 3;		// 1.1
	// Old entries in devs may stay, since lookups stop at ndevs. The schedule hook is not touched
	// here.
	sb->ndevs = 0;
	for (auto &p : sb->pipes)
		p = nullptr;
}

void
plug(standin_bus *sb, scripted_device *d)
{
	if (!known(sb, d))
		return;
	d->address = 0;
	d->attached = true;
	d->connected = true;
}

bool
plug_port(standin_bus *sb, scripted_device *hub, unsigned port, scripted_device *d)
{
	// known comes last in the test, so a refused port does not use up a table slot.
	if (port == 0 || port > nports(hub) || child_on(sb, hub, port) != nullptr ||
	    !known(sb, d))
		return false;
	d->hub = hub;
	d->portno = uint8_t(port);
	d->attached = false;
	d->connected = true;
	port_changed(sb, hub, port, UPS_C_CONNECT_STATUS);
	return true;
}

void
unplug(standin_bus *sb, scripted_device *d)
{
	// Clearing both flags hides the device from find_device and child_on, while its hub and portno
	// stay for the port update below. A loose device has no port to update.
	d->attached = false;
	d->connected = false;
	if (d->hub == nullptr)
		return;
	d->hub->port_status[d->portno] &= uint16_t(~UPS_PORT_ENABLED);
	port_changed(sb, d->hub, d->portno, UPS_C_CONNECT_STATUS);
}

unsigned
standin_run(standin_bus *sb)
{
	unsigned done = 0;
	for (usbd_pipe_record *pipe : sb->pipes) {
		if (pipe == nullptr)
			continue;
		usbd_xfer_record *xfer = pipe->queue_head;
		if (xfer == nullptr || xfer->status != USBD_IN_PROGRESS)
			continue;
		scripted_device *d = find_device(sb, pipe->device->address);
		if (d == nullptr)
			continue;
		usbd_status st;
		// A device's own data handler goes before the hub logic, so a hub with one must report its
		// port changes itself.
		if (d->ops != nullptr && d->ops->data != nullptr)
			st = d->ops->data(d, xfer);
		else if (d->hubdesc != nullptr)
			st = hub_status(d, xfer);
		else
			st = USBD_IN_PROGRESS;
		if (st == USBD_IN_PROGRESS)
			continue;
		xfer->status = st;
		usb_transfer_complete(xfer);
		done++;
		// A repeating pipe starts over and waits for the next run,
		// unless its callback closed it.
		bool open = false;
		// The completion callback may have closed and freed the pipe, so its address is looked up
		// in the table before pipe is read again.
		for (usbd_pipe_record *p : sb->pipes)
			open |= p == pipe;
		if (open && pipe->repeat && pipe->queue_head == xfer)
			xfer->status = USBD_IN_PROGRESS;
	}
	return done;
}

} // namespace kernel::standin
