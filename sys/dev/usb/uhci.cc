// The UHCI schedule: each transfer is a queue head with its chain of
// transfer descriptors, hung in the one chain of queue heads that every
// frame of the frame list points at. Completion is found by the interrupt
// (or, while the bus polls, by the transfer call itself), time-outs by a
// callout per transfer.

#include "dev/usb/uhcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint16_t
uread2(uhci_softc *sc, unsigned r)
{
	return inw(u_int(sc->iobase + r));
}

void
uwrite2(uhci_softc *sc, unsigned r, uint16_t v)
{
	outw(u_int(sc->iobase + r), v);
}

void
uwrite4(uhci_softc *sc, unsigned r, uint32_t v)
{
	outl(u_int(sc->iobase + r), v);
}

uhci_softc *
sc_of(usbd_pipe_record *pipe)
{
	return reinterpret_cast<uhci_softc *>(pipe->device->bus);
}

// Unlinked descriptors go back to the free lists once the controller has
// moved two frames on and can no longer hold them.
void
uhci_reclaim(uhci_softc *sc)
{
	unsigned now = uread2(sc, UHCI_FRNUM) & 0x7ff;
	if (((now - sc->limbo_frame) & 0x7ff) < 2)
		return;
	while (sc->limbo_tds != nullptr) {
		uhci_td *td = sc->limbo_tds;
		sc->limbo_tds = td->next;
		td->next = sc->free_tds;
		sc->free_tds = td;
	}
	while (sc->limbo_qhs != nullptr) {
		uhci_qh *qh = sc->limbo_qhs;
		sc->limbo_qhs = qh->next;
		qh->next = sc->free_qhs;
		sc->free_qhs = qh;
	}
}

// A page of descriptors of one kind onto its free list.
bool
uhci_grow(uhci_softc *sc, bool tds)
{
	usbd_dma_slice dma;
	if (usb_allocmem(4096, 4096, &dma) != USBD_NORMAL_COMPLETION)
		return false;
	char *k = static_cast<char *>(usb_dma_kaddr(&dma));
	uint32_t p = usb_dma_paddr(&dma);
	if (tds) {
		for (unsigned off = 0; off + sizeof(uhci_td) <= 4096; off += sizeof(uhci_td)) {
			auto *td = reinterpret_cast<uhci_td *>(k + off);
			td->paddr = p + off;
			td->next = sc->free_tds;
			sc->free_tds = td;
		}
	} else {
		for (unsigned off = 0; off + sizeof(uhci_qh) <= 4096; off += sizeof(uhci_qh)) {
			auto *qh = reinterpret_cast<uhci_qh *>(k + off);
			qh->paddr = p + off;
			qh->next = sc->free_qhs;
			sc->free_qhs = qh;
		}
	}
	return true;
}

uhci_td *
uhci_alloc_td(uhci_softc *sc)
{
	uhci_reclaim(sc);
	if (sc->free_tds == nullptr && !uhci_grow(sc, true))
		return nullptr;
	uhci_td *td = sc->free_tds;
	sc->free_tds = td->next;
	td->next = nullptr;
	return td;
}

uhci_qh *
uhci_alloc_qh(uhci_softc *sc)
{
	uhci_reclaim(sc);
	if (sc->free_qhs == nullptr && !uhci_grow(sc, false))
		return nullptr;
	uhci_qh *qh = sc->free_qhs;
	sc->free_qhs = qh->next;
	qh->next = nullptr;
	return qh;
}

void
uhci_limbo(uhci_softc *sc, uhci_xfer *ux)
{
	sc->limbo_frame = uread2(sc, UHCI_FRNUM) & 0x7ff;
	for (uhci_td *td = ux->first; td != nullptr;) {
		uhci_td *next = td->next;
		td->next = sc->limbo_tds;
		sc->limbo_tds = td;
		td = next;
	}
	ux->first = nullptr;
	ux->status_td = nullptr;
	if (ux->qh != nullptr) {
		ux->qh->next = sc->limbo_qhs;
		sc->limbo_qhs = ux->qh;
		ux->qh = nullptr;
	}
}

// Hangs the transfer's queue head after the chain's head.
void
uhci_link(uhci_softc *sc, uhci_xfer *ux)
{
	uhci_qh *qh = ux->qh;
	qh->head = sc->head_qh->head;
	__sync_synchronize();
	sc->head_qh->head = qh->paddr | UHCI_PTR_QH;
	ux->in_schedule = 1;
	ux->anext = sc->active;
	sc->active = ux;
}

void
uhci_unlink(uhci_softc *sc, uhci_xfer *ux)
{
	if (!ux->in_schedule)
		return;
	// The queue head before this one: the chain's head or the one linked
	// after it (each new one is hung first).
	uint32_t me = ux->qh->paddr | UHCI_PTR_QH;
	if (sc->head_qh->head == me) {
		sc->head_qh->head = ux->qh->head;
	} else {
		for (uhci_xfer *o = sc->active; o != nullptr; o = o->anext)
			if (o != ux && o->in_schedule && o->qh->head == me) {
				o->qh->head = ux->qh->head;
				break;
			}
	}
	__sync_synchronize();
	for (uhci_xfer **pp = &sc->active; *pp != nullptr; pp = &(*pp)->anext)
		if (*pp == ux) {
			*pp = ux->anext;
			break;
		}
	ux->in_schedule = 0;
	uhci_limbo(sc, ux);
}

void uhci_timeout(void *arg);

// Builds the descriptors of a transfer and hangs it in the schedule.
usbd_status
uhci_build(uhci_xfer *ux)
{
	usbd_xfer_record *xfer = &ux->xfer;
	usbd_pipe_record *pipe = xfer->pipe;
	uhci_softc *sc = sc_of(pipe);
	usbd_device_record *dev = pipe->device;
	const usb_endpoint_descriptor *ed = pipe->endpoint->edesc;
	bool control = (ed->bmAttributes & UE_XFERTYPE) == UE_CONTROL;
	bool isread = usbd_xfer_isread(xfer);
	unsigned maxp = usb_getw(ed->wMaxPacketSize) & 0x7ff;
	if (maxp == 0)
		return USBD_INVAL;
	unsigned addr = dev->address, endpt = ed->bEndpointAddress & UE_ADDR;
	uint32_t ls = dev->speed == USB_SPEED_LOW ? uint32_t(UHCI_TD_LS) : 0;
	unsigned setup = control ? sizeof(usb_device_request) : 0;

	ux->has_dma = 0;
	if (setup + xfer->length != 0) {
		if (usb_allocmem(setup + xfer->length, 0, &ux->dma) != USBD_NORMAL_COMPLETION)
			return USBD_NOMEM;
		ux->has_dma = 1;
	}
	char *k = ux->has_dma ? static_cast<char *>(usb_dma_kaddr(&ux->dma)) : nullptr;
	uint32_t p = ux->has_dma ? usb_dma_paddr(&ux->dma) : 0;
	if (control)
		memcpy(k, &xfer->request, setup);
	if (!isread && xfer->length != 0)
		memcpy(k + setup, xfer->buffer, xfer->length);

	ux->qh = uhci_alloc_qh(sc);
	if (ux->qh == nullptr)
		goto nomem;
	{
		uhci_td **tail = &ux->first;
		uhci_td *prev = nullptr;
		auto add = [&](uint32_t pid, unsigned toggle, unsigned len, uint32_t buf,
		    uint32_t flags) -> bool {
			uhci_td *td = uhci_alloc_td(sc);
			if (td == nullptr)
				return false;
			td->link = UHCI_PTR_T;
			td->status = UHCI_TD_ACTIVE | UHCI_TD_CERR3 | ls | flags;
			td->token = uhci_td_token(pid, addr, endpt, toggle, len);
			td->buffer = len != 0 ? buf : 0;
			if (prev != nullptr)
				prev->link = td->paddr | UHCI_PTR_VF;
			prev = td;
			*tail = td;
			tail = &td->next;
			return true;
		};
		unsigned toggle = control ? 1 : static_cast<uhci_pipe *>(
		    static_cast<void *>(pipe))->toggle;
		if (control && !add(UHCI_PID_SETUP, 0, setup, p, 0))
			goto nomem;
		uint32_t dpid = isread ? UHCI_PID_IN : UHCI_PID_OUT;
		unsigned left = xfer->length, off = 0;
		bool zlp = !control && xfer->length == 0;
		while (left != 0 || zlp) {
			unsigned len = left < maxp ? left : maxp;
			if (!add(dpid, toggle, len, p + setup + off,
			    isread ? uint32_t(UHCI_TD_SPD) : 0))
				goto nomem;
			toggle ^= 1;
			left -= len;
			off += len;
			zlp = false;
		}
		if (!control && (xfer->flags & USBD_FORCE_SHORT_XFER) && xfer->length != 0 &&
		    xfer->length % maxp == 0) {
			if (!add(dpid, toggle, 0, 0, 0))
				goto nomem;
			toggle ^= 1;
		}
		if (control) {
			if (!add(isread ? UHCI_PID_OUT : UHCI_PID_IN, 1, 0, 0, 0))
				goto nomem;
			ux->status_td = prev;
		} else {
			static_cast<uhci_pipe *>(static_cast<void *>(pipe))->toggle = toggle;
		}
		prev->status |= UHCI_TD_IOC;
	}
	ux->qh->elem = ux->first->paddr;
	uhci_link(sc, ux);
	return USBD_NORMAL_COMPLETION;
nomem:
	uhci_limbo(sc, ux);
	if (ux->has_dma)
		usb_freemem(&ux->dma);
	ux->has_dma = 0;
	return USBD_NOMEM;
}

// Finishes a transfer taken out of the schedule: its data, its toggle, the
// core's completion, and a repeating one hung in again.
void
uhci_finish(uhci_xfer *ux, usbd_status status)
{
	usbd_xfer_record *xfer = &ux->xfer;
	usbd_pipe_record *pipe = xfer->pipe;
	uhci_softc *sc = sc_of(pipe);
	bool control = (pipe->endpoint->edesc->bmAttributes & UE_XFERTYPE) == UE_CONTROL;
	unsigned actlen = 0;
	int lasttoggle = -1;
	for (uhci_td *td = ux->first; td != nullptr; td = td->next) {
		uint32_t s = td->status, tok = td->token;
		if (s & UHCI_TD_ACTIVE)
			break;
		uint32_t pid = tok & 0xff;
		if (td == ux->status_td || pid == UHCI_PID_SETUP)
			continue;
		actlen += uhci_td_actlen(s);
		if (!(s & UHCI_TD_ERRORS))
			lasttoggle = int((tok >> 19) & 1);
	}
	// A transfer cut short leaves the toggle after its last packet.
	if (!control && lasttoggle >= 0)
		reinterpret_cast<uhci_pipe *>(pipe)->toggle = unsigned(lasttoggle) ^ 1;
	if (actlen > xfer->length)
		actlen = xfer->length;
	callout_stop(&ux->timeout);
	uhci_unlink(sc, ux);
	xfer->actlen = actlen;
	unsigned setup = control ? sizeof(usb_device_request) : 0;
	if (ux->has_dma) {
		if (usbd_xfer_isread(xfer) && actlen != 0 && !(xfer->flags & USBD_NO_COPY))
			memcpy(xfer->buffer, static_cast<char *>(usb_dma_kaddr(&ux->dma)) + setup,
			    actlen);
		usb_freemem(&ux->dma);
		ux->has_dma = 0;
	}
	xfer->status = status;
	usb_transfer_complete(xfer);
	if (pipe->repeat && !pipe->aborting && xfer->status != USBD_CANCELLED) {
		xfer->actlen = 0;
		xfer->status = USBD_IN_PROGRESS;
		if (uhci_build(ux) == USBD_NORMAL_COMPLETION && xfer->timeout != 0 &&
		    !sc->bus.use_polling)
			callout_reset(&ux->timeout, int((xfer->timeout * hz + 999) / 1000),
			    uhci_timeout, ux);
	}
}

// Done, failed or still running: the descriptors' state says which.
bool
uhci_check(uhci_xfer *ux)
{
	for (uhci_td *td = ux->first; td != nullptr; td = td->next) {
		uint32_t s = td->status;
		if (s & UHCI_TD_ACTIVE)
			return false;
		if (s & UHCI_TD_ERRORS) {
			uhci_finish(ux, (s & UHCI_TD_STALLED) ? USBD_STALLED : USBD_IOERROR);
			return true;
		}
		// A short packet ends the data; a control transfer still runs
		// its status stage.
		if (td != ux->status_td && (td->token & 0xff) == UHCI_PID_IN &&
		    uhci_td_actlen(s) < uhci_td_maxlen(td->token)) {
			if (ux->status_td != nullptr && (ux->status_td->status & UHCI_TD_ACTIVE)) {
				ux->qh->elem = ux->status_td->paddr;
				return false;
			}
			uhci_finish(ux, USBD_NORMAL_COMPLETION);
			return true;
		}
	}
	uhci_finish(ux, USBD_NORMAL_COMPLETION);
	return true;
}

void
uhci_scan(uhci_softc *sc)
{
	bool again = true;
	while (again) {
		again = false;
		for (uhci_xfer *ux = sc->active; ux != nullptr; ux = ux->anext)
			if (uhci_check(ux)) {
				again = true;	// the list changed under us
				break;
			}
	}
}

void
uhci_timeout(void *arg)
{
	auto *ux = static_cast<uhci_xfer *>(arg);
	if (ux->in_schedule)
		uhci_finish(ux, USBD_TIMEOUT);
}

usbd_status
uhci_device_start(usbd_xfer_record *xfer)
{
	auto *ux = reinterpret_cast<uhci_xfer *>(xfer);
	uhci_softc *sc = sc_of(xfer->pipe);
	usbd_status err = uhci_build(ux);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	if (!sc->bus.use_polling || !(xfer->flags & USBD_SYNCHRONOUS)) {
		if (xfer->timeout != 0 && !sc->bus.use_polling)
			callout_reset(&ux->timeout, int((xfer->timeout * hz + 999) / 1000),
			    uhci_timeout, ux);
		return USBD_IN_PROGRESS;
	}
	// Polling: a waiting caller's transfer ends inside this call.
	for (unsigned ms = 0; ux->in_schedule; ms++) {
		if (xfer->timeout != 0 && ms >= xfer->timeout) {
			uhci_finish(ux, USBD_TIMEOUT);
			break;
		}
		DELAY(1000);
		uwrite2(sc, UHCI_STS, uint16_t(uread2(sc, UHCI_STS) & UHCI_STS_ALLINTRS));
		uhci_scan(sc);
	}
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_device_transfer(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	return uhci_device_start(xfer->pipe->queue_head);
}

void
uhci_device_abort(usbd_xfer_record *xfer)
{
	auto *ux = reinterpret_cast<uhci_xfer *>(xfer);
	if (ux->in_schedule) {
		uhci_finish(ux, USBD_CANCELLED);
		return;
	}
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

void
uhci_device_close(usbd_pipe_record *)
{
}

void
uhci_device_cleartoggle(usbd_pipe_record *pipe)
{
	reinterpret_cast<uhci_pipe *>(pipe)->toggle = 0;
}

void
uhci_device_done(usbd_xfer_record *)
{
}

const usbd_pipe_methods uhci_device_methods = {
	uhci_device_transfer, uhci_device_start, uhci_device_abort, uhci_device_close,
	uhci_device_cleartoggle, uhci_device_done,
};

// The root hub, answered from the port registers.

const uint8_t uhci_root_ddesc[18] = {
	18, UDESC_DEVICE, 0x00, 0x01, UCLASS_HUB, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 0, 1,
};

const uint8_t uhci_root_cdesc[25] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, UC_SELF_POWERED | UC_BUS_POWERED, 0,
	9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0,
	7, UDESC_ENDPOINT, UE_DIR_IN | 1, UE_INTERRUPT, 8, 0, 255,
};

const uint8_t uhci_root_hubdesc[9] = {
	9, UDESC_HUB, UHCI_NPORTS, 0x02, 0x00, 1, 0, 0x00, 0xff,
};

unsigned
uhci_copy(usbd_xfer_record *xfer, const void *src, unsigned len)
{
	unsigned n = len < xfer->length ? len : xfer->length;
	memcpy(xfer->buffer, src, n);
	return n;
}

unsigned
uhci_string(usbd_xfer_record *xfer, const char *s)
{
	uint8_t d[2 + 2 * 32];
	unsigned n = 0;
	for (; s[n] != '\0' && n < 32; n++) {
		d[2 + 2 * n] = uint8_t(s[n]);
		d[3 + 2 * n] = 0;
	}
	d[0] = uint8_t(2 + 2 * n);
	d[1] = UDESC_STRING;
	return uhci_copy(xfer, d, d[0]);
}

void
uhci_portreset(uhci_softc *sc, unsigned port)
{
	unsigned reg = UHCI_PORTSC1 + 2 * (port - 1);
	auto keep = [&]() { return uint16_t(uread2(sc, reg) & ~(UHCI_PORTSC_CSC |
	    UHCI_PORTSC_POEDC)); };
	uwrite2(sc, reg, uint16_t(keep() | UHCI_PORTSC_PR));
	usb_delay_ms(&sc->bus, 50);
	uwrite2(sc, reg, uint16_t(keep() & ~UHCI_PORTSC_PR));
	DELAY(100);
	for (unsigned i = 0; i < 10; i++) {
		uint16_t x = uread2(sc, reg);
		if (!(x & UHCI_PORTSC_CCS))
			break;
		if (x & (UHCI_PORTSC_POEDC | UHCI_PORTSC_CSC)) {
			uwrite2(sc, reg, uint16_t((x & ~(UHCI_PORTSC_PR | UHCI_PORTSC_SUSP)) |
			    UHCI_PORTSC_POEDC | UHCI_PORTSC_CSC));
			continue;
		}
		if (x & UHCI_PORTSC_PE)
			break;
		uwrite2(sc, reg, uint16_t(keep() | UHCI_PORTSC_PE));
		usb_delay_ms(&sc->bus, 10);
	}
	sc->isreset[port - 1] = 1;
}

usbd_status
uhci_root_request(uhci_softc *sc, usbd_xfer_record *xfer)
{
	const usb_device_request &r = xfer->request;
	uint16_t value = usb_getw(r.wValue), index = usb_getw(r.wIndex);
	unsigned port = index;
	bool port_ok = port >= 1 && port <= UHCI_NPORTS;
	unsigned reg = UHCI_PORTSC1 + 2 * (port - 1);
	switch (r.bmRequestType << 8 | r.bRequest) {
	case UT_READ_DEVICE << 8 | UR_GET_DESCRIPTOR:
		switch (value >> 8) {
		case UDESC_DEVICE:
			xfer->actlen = uhci_copy(xfer, uhci_root_ddesc, sizeof(uhci_root_ddesc));
			return USBD_NORMAL_COMPLETION;
		case UDESC_CONFIG:
			if ((value & 0xff) != 0)
				return USBD_IOERROR;
			xfer->actlen = uhci_copy(xfer, uhci_root_cdesc, sizeof(uhci_root_cdesc));
			return USBD_NORMAL_COMPLETION;
		case UDESC_STRING:
			if ((value & 0xff) == 0) {
				static const uint8_t langs[4] = {4, UDESC_STRING, 0x09, 0x04};
				xfer->actlen = uhci_copy(xfer, langs, sizeof(langs));
			} else if ((value & 0xff) == 1) {
				xfer->actlen = uhci_string(xfer, sc->vendor);
			} else if ((value & 0xff) == 2) {
				xfer->actlen = uhci_string(xfer, "UHCI root hub");
			} else {
				return USBD_IOERROR;
			}
			return USBD_NORMAL_COMPLETION;
		default:
			return USBD_IOERROR;
		}
	case UT_READ_DEVICE << 8 | UR_GET_STATUS: {
		static const uint8_t st[2] = {1, 0};	// self-powered
		xfer->actlen = uhci_copy(xfer, st, sizeof(st));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_READ_DEVICE << 8 | UR_GET_CONFIG:
		xfer->actlen = uhci_copy(xfer, &sc->root_conf, 1);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_ADDRESS:
		if (value >= USB_MAX_DEVICES)
			return USBD_IOERROR;
		sc->root_addr = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_DEVICE << 8 | UR_SET_CONFIG:
		if (value > 1)
			return USBD_IOERROR;
		sc->root_conf = uint8_t(value);
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_INTERFACE << 8 | UR_SET_INTERFACE:
	case UT_WRITE_DEVICE << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_DEVICE << 8 | UR_SET_FEATURE:
	case UT_WRITE_CLASS_DEVICE << 8 | UR_CLEAR_FEATURE:
	case UT_WRITE_CLASS_DEVICE << 8 | UR_SET_FEATURE:
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_DESCRIPTOR:
		xfer->actlen = uhci_copy(xfer, uhci_root_hubdesc, sizeof(uhci_root_hubdesc));
		return USBD_NORMAL_COMPLETION;
	case UT_READ_CLASS_DEVICE << 8 | UR_GET_STATUS: {
		static const uint8_t st[4] = {0, 0, 0, 0};
		xfer->actlen = uhci_copy(xfer, st, sizeof(st));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_READ_CLASS_OTHER << 8 | UR_GET_STATUS: {
		if (!port_ok)
			return USBD_IOERROR;
		uint16_t x = uread2(sc, reg);
		uint16_t status = UPS_PORT_POWER, change = 0;
		if (x & UHCI_PORTSC_CCS)
			status |= UPS_CURRENT_CONNECT_STATUS;
		if (x & UHCI_PORTSC_CSC)
			change |= UPS_C_CONNECT_STATUS;
		if (x & UHCI_PORTSC_PE)
			status |= UPS_PORT_ENABLED;
		if (x & UHCI_PORTSC_POEDC)
			change |= UPS_C_PORT_ENABLED;
		if (x & UHCI_PORTSC_SUSP)
			status |= 0x0004;
		if (x & UHCI_PORTSC_PR)
			status |= UPS_RESET;
		if (x & UHCI_PORTSC_LSDA)
			status |= UPS_LOW_SPEED;
		if (sc->isreset[port - 1])
			change |= UPS_C_PORT_RESET;
		uint8_t ps[4];
		usb_setw(ps, status);
		usb_setw(ps + 2, change);
		xfer->actlen = uhci_copy(xfer, ps, sizeof(ps));
		return USBD_NORMAL_COMPLETION;
	}
	case UT_WRITE_CLASS_OTHER << 8 | UR_SET_FEATURE:
		if (!port_ok)
			return USBD_IOERROR;
		if (value == UHF_PORT_RESET)
			uhci_portreset(sc, port);
		else if (value == UHF_PORT_ENABLE)
			uwrite2(sc, reg, uint16_t((uread2(sc, reg) & ~(UHCI_PORTSC_CSC |
			    UHCI_PORTSC_POEDC)) | UHCI_PORTSC_PE));
		return USBD_NORMAL_COMPLETION;
	case UT_WRITE_CLASS_OTHER << 8 | UR_CLEAR_FEATURE: {
		if (!port_ok)
			return USBD_IOERROR;
		uint16_t x = uint16_t(uread2(sc, reg) & ~(UHCI_PORTSC_CSC | UHCI_PORTSC_POEDC));
		if (value == UHF_PORT_ENABLE)
			uwrite2(sc, reg, uint16_t(x & ~UHCI_PORTSC_PE));
		else if (value == UHF_C_PORT_CONNECTION)
			uwrite2(sc, reg, uint16_t(x | UHCI_PORTSC_CSC));
		else if (value == UHF_C_PORT_ENABLE)
			uwrite2(sc, reg, uint16_t(x | UHCI_PORTSC_POEDC));
		else if (value == UHF_C_PORT_RESET)
			sc->isreset[port - 1] = 0;
		return USBD_NORMAL_COMPLETION;
	}
	default:
		return USBD_IOERROR;
	}
}

usbd_status
uhci_root_ctrl_start(usbd_xfer_record *xfer)
{
	uhci_softc *sc = sc_of(xfer->pipe);
	xfer->actlen = 0;
	xfer->status = uhci_root_request(sc, xfer);
	usb_transfer_complete(xfer);
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_root_ctrl_transfer(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	return uhci_root_ctrl_start(xfer->pipe->queue_head);
}

void
uhci_root_ctrl_abort(usbd_xfer_record *xfer)
{
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

const usbd_pipe_methods uhci_root_ctrl_methods = {
	uhci_root_ctrl_transfer, uhci_root_ctrl_start, uhci_root_ctrl_abort,
	uhci_device_close, uhci_device_cleartoggle, uhci_device_done,
};

constexpr int UHCI_ROOT_POLL_MS = 255;

// The root hub's status-change endpoint: the port registers looked at
// four times a second.
void
uhci_root_poll(void *arg)
{
	auto *sc = static_cast<uhci_softc *>(arg);
	usbd_xfer_record *xfer = sc->root_intr;
	if (xfer == nullptr)
		return;
	uint8_t bits = 0;
	for (unsigned i = 0; i < UHCI_NPORTS; i++)
		if (uread2(sc, UHCI_PORTSC1 + 2 * i) & (UHCI_PORTSC_CSC | UHCI_PORTSC_POEDC))
			bits |= uint8_t(1u << (i + 1));
	if (bits != 0 && xfer->length != 0) {
		*static_cast<uint8_t *>(xfer->buffer) = bits;
		xfer->actlen = 1;
		xfer->status = USBD_NORMAL_COMPLETION;
		usb_transfer_complete(xfer);
	}
	if (sc->root_intr != nullptr)
		callout_reset(&sc->root_timer, (UHCI_ROOT_POLL_MS * hz + 999) / 1000,
		    uhci_root_poll, sc);
}

usbd_status
uhci_root_intr_start(usbd_xfer_record *xfer)
{
	uhci_softc *sc = sc_of(xfer->pipe);
	sc->root_intr = xfer;
	callout_reset(&sc->root_timer, (UHCI_ROOT_POLL_MS * hz + 999) / 1000, uhci_root_poll, sc);
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_root_intr_transfer(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	return uhci_root_intr_start(xfer->pipe->queue_head);
}

void
uhci_root_intr_abort(usbd_xfer_record *xfer)
{
	uhci_softc *sc = sc_of(xfer->pipe);
	callout_stop(&sc->root_timer);
	sc->root_intr = nullptr;
	xfer->pipe->repeat = 0;
	xfer->status = USBD_CANCELLED;
	usb_transfer_complete(xfer);
}

void
uhci_root_intr_close(usbd_pipe_record *pipe)
{
	uhci_softc *sc = sc_of(pipe);
	callout_stop(&sc->root_timer);
	sc->root_intr = nullptr;
}

const usbd_pipe_methods uhci_root_intr_methods = {
	uhci_root_intr_transfer, uhci_root_intr_start, uhci_root_intr_abort,
	uhci_root_intr_close, uhci_device_cleartoggle, uhci_device_done,
};

usbd_status
uhci_open(usbd_pipe_record *pipe)
{
	uhci_softc *sc = sc_of(pipe);
	const usb_endpoint_descriptor *ed = pipe->endpoint->edesc;
	reinterpret_cast<uhci_pipe *>(pipe)->toggle = unsigned(pipe->endpoint->savedtoggle);
	if (pipe->device->address == sc->root_addr) {
		if (ed->bEndpointAddress == USB_START_ADDR)
			pipe->methods = &uhci_root_ctrl_methods;
		else if (ed->bEndpointAddress == (UE_DIR_IN | 1))
			pipe->methods = &uhci_root_intr_methods;
		else
			return USBD_INVAL;
		return USBD_NORMAL_COMPLETION;
	}
	if ((ed->bmAttributes & UE_XFERTYPE) == UE_ISOCHRONOUS)
		return USBD_INVAL;
	pipe->methods = &uhci_device_methods;
	return USBD_NORMAL_COMPLETION;
}

void
uhci_softintr(void *)
{
}

void
uhci_poll(usbd_bus_record *bus)
{
	auto *sc = reinterpret_cast<uhci_softc *>(bus);
	uwrite2(sc, UHCI_STS, uint16_t(uread2(sc, UHCI_STS) & UHCI_STS_ALLINTRS));
	uhci_scan(sc);
}

usbd_xfer_record *
uhci_allocx(usbd_bus_record *)
{
	auto *ux = static_cast<uhci_xfer *>(malloc(sizeof(uhci_xfer), M_USB, M_NOWAIT | M_ZERO));
	if (ux == nullptr)
		return nullptr;
	callout_init(&ux->timeout, 0);
	return &ux->xfer;
}

void
uhci_freex(usbd_bus_record *, usbd_xfer_record *xfer)
{
	auto *ux = reinterpret_cast<uhci_xfer *>(xfer);
	callout_stop(&ux->timeout);
	free(ux, M_USB);
}

const usbd_bus_methods uhci_bus_methods = {
	uhci_open, uhci_softintr, uhci_poll, uhci_allocx, uhci_freex,
};

} // namespace

void
uhci_intr(void *arg)
{
	auto *sc = static_cast<uhci_softc *>(arg);
	uint16_t status = uint16_t(uread2(sc, UHCI_STS) & UHCI_STS_ALLINTRS);
	if (status == 0)
		return;
	uwrite2(sc, UHCI_STS, status);
	sc->bus.no_intrs++;
	if (status & (UHCI_STS_HSE | UHCI_STS_HCPE))
		device_printf(sc->dev, "host controller error 0x%x\n", status);
	if (sc->bus.use_polling)
		return;
	sc->bus.intr_context++;
	uhci_scan(sc);
	sc->bus.intr_context--;
}

uint32_t
uhci_init(uhci_softc *sc)
{
	sc->bus.methods = &uhci_bus_methods;
	sc->bus.pipe_size = sizeof(uhci_pipe);
	callout_init(&sc->root_timer, 0);
	uwrite2(sc, UHCI_INTR, 0);
	uwrite2(sc, UHCI_CMD, UHCI_CMD_GRESET);
	DELAY(50000);
	uwrite2(sc, UHCI_CMD, 0);
	uwrite2(sc, UHCI_CMD, UHCI_CMD_HCRESET);
	for (unsigned i = 0; i < 100 && (uread2(sc, UHCI_CMD) & UHCI_CMD_HCRESET); i++)
		DELAY(1000);
	if (usb_allocmem(UHCI_FRAMELIST_COUNT * 4, UHCI_FRAMELIST_ALIGN, &sc->flist_dma) !=
	    USBD_NORMAL_COMPLETION)
		return USBD_NOMEM;
	sc->flist = static_cast<volatile uint32_t *>(usb_dma_kaddr(&sc->flist_dma));
	sc->head_qh = uhci_alloc_qh(sc);
	if (sc->head_qh == nullptr)
		return USBD_NOMEM;
	sc->head_qh->head = UHCI_PTR_T;
	sc->head_qh->elem = UHCI_PTR_T;
	for (unsigned i = 0; i < UHCI_FRAMELIST_COUNT; i++)
		sc->flist[i] = sc->head_qh->paddr | UHCI_PTR_QH;
	uwrite4(sc, UHCI_FLBASEADDR, usb_dma_paddr(&sc->flist_dma));
	uwrite2(sc, UHCI_FRNUM, 0);
	outb(u_int(sc->iobase + UHCI_SOF), 64);
	uwrite2(sc, UHCI_STS, UHCI_STS_ALLINTRS);
	uwrite2(sc, UHCI_INTR, UHCI_INTR_TOCRCIE | UHCI_INTR_RIE | UHCI_INTR_IOCE |
	    UHCI_INTR_SPIE);
	uwrite2(sc, UHCI_CMD, UHCI_CMD_RS | UHCI_CMD_CF | UHCI_CMD_MAXP);
	sc->bus.usbrev = 3;	// 1.1
	return USBD_NORMAL_COMPLETION;
}

void
uhci_stop(uhci_softc *sc)
{
	uwrite2(sc, UHCI_INTR, 0);
	uwrite2(sc, UHCI_CMD, 0);
	callout_stop(&sc->root_timer);
}

} // namespace kernel
