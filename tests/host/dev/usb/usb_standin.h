#pragma once
// A software host controller for the USB core: it answers control
// requests from scripted devices, completing each transfer inside the
// controller's transfer call (the bus polls). A device is the bytes of its
// descriptors and a few ways of misbehaving; one device may be a hub
// whose ports carry the others.

#include <cstring>

#include "dev/usb/usbdi.h"

namespace standin {

using namespace kernel;

struct scripted_device {
	const uint8_t *ddesc = nullptr;
	unsigned ddesc_len = 0;
	const uint8_t *cdesc = nullptr;		// configuration 0, whole
	unsigned cdesc_len = 0;
	// When set, the 9-byte read of the head gets these bytes instead.
	const uint8_t *chead = nullptr;
	const uint8_t *strings[4] = {};		// by index
	unsigned string_len[4] = {};
	const uint8_t *hubdesc = nullptr;
	unsigned hubdesc_len = 0;
	bool refuse_address = false;
	bool silent_after_address = false;	// stops answering once addressed
	// State the script sees.
	uint8_t address = 0;
	uint8_t config = 0;
	unsigned port_resets = 0;
	unsigned requests = 0;
	bool attached = false;			// in the default state or addressed
};

struct standin_bus {
	usbd_bus bus;				// first, as the core expects
	scripted_device *devs[8] = {};		// plugged, in order
	unsigned ndevs = 0;
};

inline standin_bus *
bus_of(usbd_xfer *xfer)
{
	return reinterpret_cast<standin_bus *>(xfer->pipe->device->bus);
}

inline scripted_device *
find_device(standin_bus *sb, uint8_t address)
{
	for (unsigned i = 0; i < sb->ndevs; i++)
		if (sb->devs[i]->attached && sb->devs[i]->address == address)
			return sb->devs[i];
	return nullptr;
}

inline unsigned
answer(usbd_xfer *xfer, const uint8_t *bytes, unsigned len)
{
	unsigned n = len < xfer->length ? len : xfer->length;
	if (bytes != nullptr && n != 0)
		memcpy(xfer->buffer, bytes, n);
	return bytes != nullptr ? n : 0;
}

// One control request to the scripted device: its status, with actlen set.
inline usbd_status
run_request(usbd_xfer *xfer)
{
	scripted_device *d = find_device(bus_of(xfer), xfer->pipe->device->address);
	if (d == nullptr)
		return USBD_TIMEOUT;
	d->requests++;
	if (d->silent_after_address && d->address != 0)
		return USBD_TIMEOUT;
	const usb_device_request &r = xfer->request;
	uint16_t value = usb_getw(r.wValue);
	uint8_t type = uint8_t(value >> 8), index = uint8_t(value);
	switch (r.bmRequestType << 8 | r.bRequest) {
	case UT_WRITE_DEVICE << 8 | UR_SET_ADDRESS:
		if (d->refuse_address)
			return USBD_STALLED;
		d->address = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_CONFIG:
		d->config = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_DEVICE << 8 | UR_GET_STATUS: {
		static const uint8_t status[2] = {0, 0};
		xfer->actlen = answer(xfer, status, 2);
		return USBD_NORMAL_COMPLETION;
	}
	case UT_READ_DEVICE << 8 | UR_GET_DESCRIPTOR:
		if (type == UDESC_DEVICE && d->ddesc != nullptr) {
			xfer->actlen = answer(xfer, d->ddesc, d->ddesc_len);
			return USBD_NORMAL_COMPLETION;
		}
		if (type == UDESC_CONFIG && index == 0 && d->cdesc != nullptr) {
			const uint8_t *bytes = d->cdesc;
			if (xfer->length == USB_CONFIG_DESCRIPTOR_SIZE && d->chead != nullptr)
				bytes = d->chead;
			xfer->actlen = answer(xfer, bytes, d->cdesc_len);
			return USBD_NORMAL_COMPLETION;
		}
		if (type == UDESC_STRING && index < 4 && d->strings[index] != nullptr) {
			xfer->actlen = answer(xfer, d->strings[index], d->string_len[index]);
			return USBD_NORMAL_COMPLETION;
		}
		return USBD_STALLED;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_DESCRIPTOR:
		if (d->hubdesc == nullptr)
			return USBD_STALLED;
		xfer->actlen = answer(xfer, d->hubdesc, d->hubdesc_len);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_OTHER << 8 | UR_GET_STATUS: {
		// Every port: connected, enabled, powered, its reset done.
		uint8_t ps[4];
		usb_setw(ps, UPS_CURRENT_CONNECT_STATUS | UPS_PORT_ENABLED | UPS_PORT_POWER);
		usb_setw(ps + 2, UPS_C_PORT_RESET);
		xfer->actlen = answer(xfer, ps, sizeof(ps));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_WRITE_CLASS_OTHER << 8 | UR_SET_FEATURE:
		if (value == UHF_PORT_RESET)
			d->port_resets++;
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_CLASS_OTHER << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_ENDPOINT << 8 | UR_CLEAR_FEATURE:
		return USBD_NORMAL_COMPLETION;
	case UT_READ_ENDPOINT << 8 | UR_GET_STATUS: {
		static const uint8_t halted[2] = {1, 0};
		xfer->actlen = answer(xfer, halted, 2);
		return USBD_NORMAL_COMPLETION;
	}
	default:
		return USBD_STALLED;
	}
}

inline usbd_status
ctrl_start(usbd_xfer *xfer)
{
	xfer->actlen = 0;
	xfer->status = run_request(xfer);
	usb_transfer_complete(xfer);
	return USBD_IN_PROGRESS;
}

inline usbd_status
ctrl_transfer(usbd_xfer *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	return ctrl_start(xfer->pipe->queue_head);
}

inline void
ctrl_abort(usbd_xfer *xfer)
{
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

inline void ctrl_close(usbd_pipe *) {}
inline void ctrl_cleartoggle(usbd_pipe *) {}
inline void ctrl_done(usbd_xfer *) {}

inline const usbd_pipe_methods ctrl_methods = {
	ctrl_transfer, ctrl_start, ctrl_abort, ctrl_close, ctrl_cleartoggle, ctrl_done,
};

inline usbd_status
open_pipe(usbd_pipe *pipe)
{
	pipe->methods = &ctrl_methods;
	return USBD_NORMAL_COMPLETION;
}

inline usbd_xfer *
allocx(usbd_bus *)
{
	return static_cast<usbd_xfer *>(malloc(sizeof(usbd_xfer), M_USB, M_NOWAIT | M_ZERO));
}

inline void
freex(usbd_bus *, usbd_xfer *xfer)
{
	free(xfer, M_USB);
}

inline void soft_intr(void *) {}
inline void do_poll(usbd_bus *) {}

inline const usbd_bus_methods bus_methods = {open_pipe, soft_intr, do_poll, allocx, freex};

inline void
init(standin_bus *sb)
{
	memset(&sb->bus, 0, sizeof(sb->bus));
	sb->bus.methods = &bus_methods;
	sb->bus.pipe_size = sizeof(usbd_pipe);
	sb->bus.use_polling = 1;
	sb->ndevs = 0;
}

// Plugs a device in: it answers at address 0 until it takes its address.
inline void
plug(standin_bus *sb, scripted_device *d)
{
	d->address = 0;
	d->attached = true;
	sb->devs[sb->ndevs++] = d;
}

} // namespace standin
