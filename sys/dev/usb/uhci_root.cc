// The UHCI root hub: the two root ports answered as an ordinary hub from
// the port registers, its status-change endpoint polled by a callout, and
// the controller's suspend and resume.

#include "dev/usb/uhcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Lets the USB stack see the root ports as a hub device. Control requests are answered on the spot
// from constant descriptors, the softc and the port registers, and are complete before start
// returns. The interrupt pipe parks its transfer in sc->intr_xfer, and a callout completes it when
// a port shows a change; the same pointer tells uhci_power whether that callout must be stopped
// and restarted. A finished port reset leaves a mark in sc->isreset, which the port status reports
// until the matching clear request.
const uint8_t uhci_devd[18] = {
	18, UDESC_DEVICE, 0x00, 0x01, UCLASS_HUB, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 0, 1,
};
// Sent together with the interface and endpoint descriptors below: 9 + 9 + 7 = 25 bytes, the total
// stated in the third byte. Resizing one piece means changing that number too.
const uint8_t uhci_confd[9] = {9, UDESC_CONFIG, 25, 0, 1, 1, 0, UC_SELF_POWERED, 0};
const uint8_t uhci_ifcd[9] = {9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0};
const uint8_t uhci_endpd[7] = {7, UDESC_ENDPOINT, UE_DIR_IN | 1, UE_INTERRUPT, 8, 0, 255};
const uint8_t uhci_hubd[9] = {9, UDESC_HUB, UHCI_NPORTS, 0x0a, 0x00, 50, 0, 0x00, 0x00};

constexpr uint8_t UR_GET_BUS_STATE = 2;

// Appends what fits of len bytes to the answer.
void
uhci_answer(usbd_xfer_record *xfer, const void *src, unsigned len)
{
	// Copying starts at actlen, so successive calls build one reply. With a 20 byte transfer the
	// configuration reply copies 9, 9 and then 2 bytes. As actlen never passes length here, the
	// subtraction does not wrap.
	unsigned room = xfer->length - xfer->actlen;
	unsigned n = len < room ? len : room;
	if (n != 0)
		memcpy(static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer)) + xfer->actlen, src, n);
	xfer->actlen += n;
}

unsigned
uhci_port_reg(int port)
{
	// Ports count from 1 and the registers are two bytes apart, so port 2 is at UHCI_PORTSC1 + 2.
	// Port 0 would land below the first register; request handling checks the range beforehand.
	return UHCI_PORTSC1 + 2 * unsigned(port - 1);
}

usbd_status
uhci_port_feature(uhci_controller_record *sc, bool set, int port, uint16_t sel)
{
	unsigned reg = uhci_port_reg(port);
	// Change bits in this register are cleared by writing 1, so writing back a plain read would
	// acknowledge changes that nobody has seen. The mask drops them, and the C_PORT cases below
	// add back just the one to clear.
	uint16_t m = uint16_t(uhci_read2(sc, reg) & UHCI_PORTSC_WRITE_SAFE);
	if (set) {
		switch (sel) {
		case UHF_PORT_ENABLE:
			uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_PE));
			return USBD_NORMAL_COMPLETION;
		case UHF_PORT_SUSPEND:
			uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_SUSP));
			return USBD_NORMAL_COMPLETION;
		// Blocks until the reset has run its course, at least 300 ms: 250 with reset asserted and
		// one 50 ms settling round.
		case UHF_PORT_RESET:
			return uhci_portreset(sc, port);
		// Accepted without touching the register; uhci_port_status reports the ports as powered in
		// each reply.
		case UHF_PORT_POWER:
			return USBD_NORMAL_COMPLETION;
		default:
			return USBD_IOERROR;
		}
	}
	switch (sel) {
	case UHF_PORT_ENABLE:
		uhci_write2(sc, reg, uint16_t(m & ~UHCI_PORTSC_PE));
		return USBD_NORMAL_COMPLETION;
	case UHF_PORT_SUSPEND:
		uhci_write2(sc, reg, uint16_t(m & ~UHCI_PORTSC_SUSP));
		return USBD_NORMAL_COMPLETION;
	case UHF_PORT_RESET:
		uhci_write2(sc, reg, uint16_t(m & ~UHCI_PORTSC_PR));
		return USBD_NORMAL_COMPLETION;
	case UHF_C_PORT_CONNECTION:
		uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_CSC));
		return USBD_NORMAL_COMPLETION;
	case UHF_C_PORT_ENABLE:
		uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_POEDC));
		return USBD_NORMAL_COMPLETION;
	case UHF_C_PORT_OVER_CURRENT:
		uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_OCIC));
		return USBD_NORMAL_COMPLETION;
	// The reset change is a software flag set by uhci_portreset, not a register bit, so clearing
	// it writes no port register.
	case UHF_C_PORT_RESET:
		sc->isreset[port - 1] = 0;
		return USBD_NORMAL_COMPLETION;
	default:
		return USBD_IOERROR;
	}
}

void
uhci_port_status(uhci_controller_record *sc, usbd_xfer_record *xfer, int port)
{
	// A single read feeds both words, so the state and change bits describe the same moment.
	uint16_t x = uhci_read2(sc, uhci_port_reg(port));
	uint16_t status = UPS_PORT_POWER, change = 0;
	if (x & UHCI_PORTSC_CCS)
		status |= UPS_CURRENT_CONNECT_STATUS;
	if (x & UHCI_PORTSC_CSC)
		change |= UPS_C_CONNECT_STATUS;
	if (x & UHCI_PORTSC_PE)
		status |= UPS_PORT_ENABLED;
	if (x & UHCI_PORTSC_POEDC)
		change |= UPS_C_PORT_ENABLED;
	if (x & UHCI_PORTSC_OCI)
		status |= UPS_OVERCURRENT_INDICATOR;
	if (x & UHCI_PORTSC_OCIC)
		change |= UPS_C_OVERCURRENT_INDICATOR;
	if (x & UHCI_PORTSC_SUSP)
		status |= UPS_SUSPEND;
	if (x & UHCI_PORTSC_LSDA)
		status |= UPS_LOW_SPEED;
	if (sc->isreset[port - 1])
		change |= UPS_C_PORT_RESET;
	uint8_t ps[4];
	// The wire layout is status in the first two bytes and change in the next two, least
	// significant byte first.
	usb_setw(ps, status);
	usb_setw(ps + 2, change);
	uhci_answer(xfer, ps, sizeof(ps));
}

// The answer to one request to the root hub: its data in the transfer's
// buffer, its status returned.
usbd_status
uhci_root_request(uhci_controller_record *sc, usbd_xfer_record *xfer)
{
	const usb_device_request &r = xfer->request;
	uint16_t value = usb_getw(r.wValue), index = usb_getw(r.wIndex);
	uint16_t len = usb_getw(r.wLength);
	int port = index;
	// Computed for each request but meaningful only in the port cases, where wIndex is the port.
	// Those cases must test it, because port - 1 indexes sc->isreset.
	bool port_ok = port >= 1 && port <= int(UHCI_NPORTS);
	static const uint8_t zeros[4] = {};
	// The type goes in the high byte and the request in the low one, so the same request code
	// aimed at the device, an interface or a port reaches different cases.
	switch (r.bmRequestType << 8 | r.bRequest) {
	// These succeed without any effect, as the emulated hub keeps no state for them.
	case UT_WRITE_DEVICE << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_DEVICE << 8 | UR_SET_DESCRIPTOR:
	case UT_WRITE_INTERFACE << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_INTERFACE << 8 | UR_SET_INTERFACE:
	case UT_WRITE_ENDPOINT << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_ENDPOINT << 8 | UR_SYNCH_FRAME:
	case UT_WRITE_CLASS_DEVICE << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_CLASS_DEVICE << 8 | UR_SET_FEATURE:
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_ADDRESS:
		if (value >= USB_MAX_DEVICES)
			return USBD_IOERROR;
		// Stored only; no register is written, since requests to the root hub are answered by this
		// code and do not travel over the bus.
		sc->addr = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_CONFIG:
		if (value != 0 && value != 1)
			return USBD_IOERROR;
		sc->conf = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_DEVICE << 8 | UR_GET_STATUS: {
		static const uint8_t st[2] = {UDS_SELF_POWERED, 0};
		if (len >= 2)
			uhci_answer(xfer, st, sizeof(st));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_READ_DEVICE << 8 | UR_GET_DESCRIPTOR:
		switch (value >> 8) {
		case UDESC_DEVICE:
			if ((value & 0xff) != 0)
				return USBD_IOERROR;
			uhci_answer(xfer, uhci_devd, sizeof(uhci_devd));
			return USBD_NORMAL_COMPLETION;
		case UDESC_CONFIG:
			if ((value & 0xff) != 0)
				return USBD_IOERROR;
			// Appended in this order, so a host asking for just the first 9 bytes gets the
			// configuration descriptor alone.
			uhci_answer(xfer, uhci_confd, sizeof(uhci_confd));
			uhci_answer(xfer, uhci_ifcd, sizeof(uhci_ifcd));
			uhci_answer(xfer, uhci_endpd, sizeof(uhci_endpd));
			return USBD_NORMAL_COMPLETION;
		case UDESC_STRING: {
			// Strings are written straight to the buffer, bypassing uhci_answer, so an empty
			// request leaves before the buffer address is taken.
			if (len == 0)
				return USBD_NORMAL_COMPLETION;
			uint8_t *buf = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
			if ((value & 0xff) == 1)
				xfer->actlen = uhci_str(buf, xfer->length, sc->vendor);
			else if ((value & 0xff) == 2)
				xfer->actlen = uhci_str(buf, xfer->length, "UHCI root hub");
			else
				uhci_answer(xfer, zeros, 1);
			return USBD_NORMAL_COMPLETION;
		}
		default:
			return USBD_IOERROR;
		}
	case UT_READ_DEVICE << 8 | UR_GET_CONFIG:
		uhci_answer(xfer, &sc->conf, 1);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_INTERFACE << 8 | UR_GET_STATUS:
	case UT_READ_ENDPOINT << 8 | UR_GET_STATUS:
		uhci_answer(xfer, zeros, 2);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_INTERFACE << 8 | UR_GET_INTERFACE:
		uhci_answer(xfer, zeros, 1);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_DESCRIPTOR:
		if ((value & 0xff) != 0)
			return USBD_IOERROR;
		uhci_answer(xfer, uhci_hubd, sizeof(uhci_hubd));
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_STATUS:
		if (len != 4)
			return USBD_IOERROR;
		uhci_answer(xfer, zeros, 4);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_CLASS_OTHER << 8 | UR_SET_FEATURE:
	case UT_WRITE_CLASS_OTHER << 8 | UR_CLEAR_FEATURE:
		if (!port_ok)
			return USBD_IOERROR;
		// One path serves set and clear: the flag picks the direction, and wValue carries the
		// feature selector.
		return uhci_port_feature(sc, r.bRequest == UR_SET_FEATURE, port, value);
	case UT_READ_CLASS_OTHER << 8 | UR_GET_STATUS:
		if (!port_ok || len != 4)
			return USBD_IOERROR;
		uhci_port_status(sc, xfer, port);
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_OTHER << 8 | UR_GET_BUS_STATE: {
		if (!port_ok)
			return USBD_IOERROR;
		// The two line state bits sit at positions 4 and 5, and the shift brings them down to 0
		// and 1 of the reply byte.
		uint8_t ls = uint8_t((uhci_read2(sc, uhci_port_reg(port)) & UHCI_PORTSC_LS) >> 4);
		uhci_answer(xfer, &ls, 1);
		return USBD_NORMAL_COMPLETION;
	}
	default:
		return USBD_IOERROR;
	}
}

usbd_status
uhci_root_ctrl_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	// The reply helpers append at actlen, so it must be zero before the request is handled.
	xfer->actlen = 0;
	xfer->status = uhci_root_request(sc, xfer);
	usb_transfer_complete(xfer);
	// The transfer is already complete here, successfully or not. The request's outcome travels in
	// xfer->status, and the return value only says that the transfer was accepted.
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_root_ctrl_transfer(usbd_xfer_record *xfer)
{
	return uhci_queue_and_start(xfer);
}

void
uhci_root_ctrl_abort(usbd_xfer_record *)
{
}

void
uhci_root_close(usbd_pipe_record *)
{
}

void
uhci_root_done(usbd_xfer_record *)
{
}

// The status-change endpoint: a bit per root port whose connection or
// over-current changed.
void
uhci_poll_hub(void *arg)
{
	auto *sc = static_cast<uhci_controller_record *>(arg);
	usbd_xfer_record *xfer = sc->intr_xfer;
	// With no parked transfer the callout is not armed again, and polling ends until the next
	// start.
	if (xfer == nullptr)
		return;
	// Armed before the completion below, so a callback that aborts or closes the pipe stops a
	// pending callout. Arming afterwards would undo that.
	callout_reset(&sc->poll_handle, sc->ival, uhci_poll_hub, sc);
	uint8_t bits = 0;
	// Bit 0 stays clear, as it stands for the hub itself: port 1 gives 0x02, port 2 gives 0x04,
	// both give 0x06. The change bits are only read, so a port is reported again at each poll
	// until a clear request acknowledges it.
	for (int i = 0; i < int(UHCI_NPORTS); i++)
		if (uhci_read2(sc, uhci_port_reg(i + 1)) & (UHCI_PORTSC_CSC | UHCI_PORTSC_OCIC))
			bits |= uint8_t(1u << (i + 1));
	if (bits == 0 || xfer->length == 0)
		return;
	*static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer)) = bits;
	xfer->actlen = 1;
	xfer->status = USBD_NORMAL_COMPLETION;
	// Raised around the completion so that the stack treats the callback as running in interrupt
	// context; the decrement must stay paired with it.
	sc->bus.intr_context++;
	usb_transfer_complete(xfer);
	sc->bus.intr_context--;
}

usbd_status
uhci_root_intr_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	// Milliseconds to clock ticks, rounded down: a bInterval of 255 with hz at 100 gives 25 ticks.
	// Kept in the softc because both the poll and resume arm the callout with it.
	sc->ival = int(xfer->pipe->endpoint->edesc->bInterval) * hz / 1000;
	callout_reset(&sc->poll_handle, sc->ival, uhci_poll_hub, sc);
	sc->intr_xfer = xfer;
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_root_intr_transfer(usbd_xfer_record *xfer)
{
	return uhci_queue_and_start(xfer);
}

void
uhci_root_intr_abort(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	// Polling stops and the pointer is cleared before the completion, so the poll cannot complete
	// the cancelled transfer a second time.
	callout_stop(&sc->poll_handle);
	sc->intr_xfer = nullptr;
	// The repeating transfer stays the pipe's: closing the pipe frees it.
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

void
uhci_root_intr_close(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	callout_stop(&sc->poll_handle);
	sc->intr_xfer = nullptr;
}

} // namespace

// Entries are matched by position: transfer, start, abort, close, clear toggle, done. The root hub
// has no data toggle, hence uhci_noop.
const usbd_pipe_methods uhci_root_ctrl_methods = {
	uhci_root_ctrl_transfer, uhci_root_ctrl_start, uhci_root_ctrl_abort, uhci_root_close,
	uhci_noop, uhci_root_done,
};

const usbd_pipe_methods uhci_root_intr_methods = {
	uhci_root_intr_transfer, uhci_root_intr_start, uhci_root_intr_abort, uhci_root_intr_close,
	uhci_noop, uhci_root_done,
};

unsigned
uhci_str(uint8_t *buf, unsigned len, const char *text)
{
	unsigned n = unsigned(strlen(text));
	// The length byte describes the whole string even if the buffer cuts it short: "VIA" gives 2 *
	// 3 + 2 = 8. Being one byte, it holds for texts of up to 126 characters.
	uint8_t head[2] = {uint8_t(2 * n + 2), UDESC_STRING};
	unsigned i = 0;
	for (; i < len && i < 2; i++)
		buf[i] = head[i];
	// Each character becomes a 16-bit unit with a zero high byte. The limit is tested before both
	// bytes, so an odd len ends in the middle of a unit without overrunning.
	for (unsigned c = 0; c < n && i < len; c++) {
		buf[i++] = uint8_t(text[c]);
		if (i < len)
			buf[i++] = 0;
	}
	return i;
}

usbd_status
uhci_portreset(uhci_controller_record *sc, int port)
{
	unsigned reg = uhci_port_reg(port);
	// Reads the register afresh at each use, so a later write does not restore bits that the
	// hardware has changed meanwhile.
	auto safe = [&]() { return uint16_t(uhci_read2(sc, reg) & UHCI_PORTSC_WRITE_SAFE); };
	uhci_write2(sc, reg, uint16_t(safe() | UHCI_PORTSC_PR));
	usb_delay_ms(&sc->bus, 250);
	uhci_write2(sc, reg, uint16_t(safe() & ~UHCI_PORTSC_PR));
	DELAY(100);
	uhci_write2(sc, reg, uint16_t(safe() | UHCI_PORTSC_PE));
	bool settled = false;
	// Up to nine rounds of 50 ms, 450 ms in all. If the first round finds a connect change, it
	// clears it; if the second finds the port enabled, the loop ends after 100 ms.
	for (int round = 0; round < 9 && !settled; round++) {
		usb_delay_ms(&sc->bus, 50);
		uint16_t x = uhci_read2(sc, reg);
		uint16_t m = uint16_t(x & UHCI_PORTSC_WRITE_SAFE);
		if (!(x & UHCI_PORTSC_CCS)) {
			settled = true;		// nothing there: the reset is done
		} else if (x & (UHCI_PORTSC_POEDC | UHCI_PORTSC_CSC)) {
			// Writes back just the change bits that were seen, which clears them, and leaves the
			// verdict to the next round.
			uhci_write2(sc, reg, uint16_t(m | (x & (UHCI_PORTSC_POEDC | UHCI_PORTSC_CSC))));
		} else if (x & UHCI_PORTSC_PE) {
			settled = true;
		} else {
			// Connected, no changes pending, yet not enabled: ask for the enable again and look in
			// the next round.
			uhci_write2(sc, reg, uint16_t(m | UHCI_PORTSC_PE));
		}
	}
	if (!settled)
		return USBD_TIMEOUT;
	// Set for an empty port as well, since that counts as settled. A timeout returns above and
	// leaves the flag as it was.
	sc->isreset[port - 1] = 1;
	return USBD_NORMAL_COMPLETION;
}

void
uhci_power(uhci_controller_record *sc, int state)
{
	if (state != 0) {
		// Read before the stop, so the suspend write below carries the other command bits over.
		uint16_t cmd = uhci_read2(sc, UHCI_CMD);
		if (sc->intr_xfer != nullptr)
			callout_stop(&sc->poll_handle);
		sc->bus.use_polling++;
		(void)uhci_run(sc, 0);
		// Taken after the stop, when the frame counter no longer moves. Resume needs both saved
		// values because its resets lose them.
		sc->saved_frnum = uhci_read2(sc, UHCI_FRNUM);
		sc->saved_sof = inb(u_int(sc->iobase + UHCI_SOF));
		uhci_write2(sc, UHCI_INTR, 0);
		// Global suspend on the stopped controller: not running again.
		uhci_write2(sc, UHCI_CMD, uint16_t((cmd & ~UHCI_CMD_RS) | UHCI_CMD_EGSM));
		usb_delay_ms(&sc->bus, 50);
		sc->suspend = state;
		sc->bus.use_polling--;
		return;
	}
	// Read ahead of the resets, which would wipe the command bits used further down.
	uint16_t cmd = uhci_read2(sc, UHCI_CMD);
	sc->bus.use_polling++;
	sc->suspend = 0;
	uhci_write2(sc, UHCI_INTR, 0);
	uhci_globalreset(sc);
	uhci_reset(sc);
	if (cmd & UHCI_CMD_RS)
		(void)uhci_run(sc, 0);
	uhci_globalreset(sc);
	uhci_reset(sc);
	// The reset has dropped the schedule address, frame number and SOF timing, so they are
	// reloaded before the controller runs again.
	outl(u_int(sc->iobase + UHCI_FLBASEADDR), usb_dma_paddr(&sc->dma));
	uhci_write2(sc, UHCI_FRNUM, sc->saved_frnum);
	outb(u_int(sc->iobase + UHCI_SOF), sc->saved_sof);
	// Resume signalling is forced for 250 ms, then the next command write drops it together with
	// global suspend.
	uhci_write2(sc, UHCI_CMD, uint16_t(cmd | UHCI_CMD_FGR));
	usb_delay_ms(&sc->bus, 250);
	uhci_write2(sc, UHCI_CMD, uint16_t(cmd & ~UHCI_CMD_EGSM));
	uhci_write2(sc, UHCI_INTR, UHCI_INTR_ALL);
	uhci_write2(sc, UHCI_CMD, UHCI_CMD_MAXP);
	(void)uhci_run(sc, 1);
	usb_delay_ms(&sc->bus, 50);
	sc->bus.use_polling--;
	// intr_xfer stays set across a suspend, so it shows here that the root hub pipe was being
	// polled and needs its callout back.
	if (sc->intr_xfer != nullptr)
		callout_reset(&sc->poll_handle, sc->ival, uhci_poll_hub, sc);
}

} // namespace kernel
