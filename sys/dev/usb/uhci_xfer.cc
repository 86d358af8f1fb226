// UHCI transfers by pipe type: control (setup, data, status TDs on the
// pipe's QH in a control list), bulk (a chain on the pipe's QH in the bulk
// list), interrupt (one chain that every QH of the pipe in its virtual
// frames points at, rebuilt after each completion of a repeating pipe) and
// isochronous (one TD in each virtual frame, filled frame by frame).

#include "dev/usb/uhcivar.h"
#include "machine/clock.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Drives each pipe type through one cycle: queue the transfer, build or fill TDs, hook them into
// the schedule, register them in the interrupt list, and undo that in the done method. Transfers
// enter through this helper except isochronous ones; when the insert does not report normal
// completion, its result is returned and nothing is started. ii->prevp shows whether a transfer is
// on the interrupt list, and the done methods return early when it is null. Control and bulk
// attach their QH per transfer, while interrupt QHs and isochronous TDs stay in the schedule from
// pipe setup until close.
usbd_status
uhci_queue_and_start(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	return xfer->pipe->methods->start(xfer->pipe->queue_head);
}

namespace {

bool
uhci_isread(const usbd_pipe_record *pipe)
{
	return pipe->endpoint->edesc->bEndpointAddress & UE_DIR_IN;
}

// Control.

usbd_status
uhci_device_request(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	const usb_device_request *req = &xfer->request;
	usbd_device_record *dev = upipe->pipe.device;
	unsigned addr = dev->address;
	unsigned endpt = upipe->pipe.endpoint->edesc->bEndpointAddress & UE_ADDR;
	bool isread = req->bmRequestType & UT_READ;
	unsigned len = usb_getw(req->wLength);
	uint32_t ls = dev->speed == USB_SPEED_LOW ? uint32_t(UHCI_TD_LS) : 0;
	auto &c = upipe->u.ctl;
	// Without a data stage the setup TD leads straight to the status TD.
	uhci_td_slot *next = c.stat;
	if (len != 0) {
		// The setup packet goes out with toggle 0, so the data stage begins with 1 whatever the
		// previous request left behind.
		upipe->nexttoggle = 1;
		uhci_td_slot *data, *dataend;
		usbd_status err = uhci_alloc_std_chain(upipe, sc, len, isread, xfer->flags,
		    &xfer->dmabuf, &data, &dataend);
		// Nothing has been linked or changed in the pipe's own TDs yet, so the error can simply be
		// returned.
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		next = data;
		dataend->link.std = c.stat;
		// The software link and the physical link are kept in step. UHCI_PTR_VF makes the
		// controller go on down the chain within the same frame instead of moving to the next QH.
		dataend->td.td_link = c.stat->physaddr | UHCI_PTR_VF;
	}
	c.length = len;
	// The controller fetches the request by bus address, so it is copied into the pipe's own DMA
	// buffer.
	memcpy(usb_dma_kaddr(&c.reqdma), req, sizeof(*req));
	c.setup->link.std = next;
	c.setup->td.td_link = next->physaddr | UHCI_PTR_VF;
	c.setup->td.td_status = UHCI_TD_CERR3 | ls | UHCI_TD_ACTIVE;
	c.setup->td.td_token = uhci_td_token(UHCI_PID_SETUP, addr, endpt, 0, sizeof(*req));
	c.setup->td.td_buffer = usb_dma_paddr(&c.reqdma);
	c.stat->link.std = nullptr;
	c.stat->td.td_link = UHCI_PTR_T;
	// Only the last TD asks for an interrupt on completion, so a successful request interrupts
	// once, at its end.
	c.stat->td.td_status = UHCI_TD_CERR3 | ls | UHCI_TD_ACTIVE | UHCI_TD_IOC;
	// The status stage runs against the data stage; without one it is IN.
	c.stat->td.td_token = uhci_td_token(isread && len != 0 ? UHCI_PID_OUT : UHCI_PID_IN, addr,
	    endpt, 1, 0);
	c.stat->td.td_buffer = 0;
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	ii->stdstart = c.setup;
	ii->stdend = c.stat;
	c.sqh->elink = c.setup;
	// The TDs are complete before the QH points at them, and the QH is added to the list after
	// that, so the controller does not meet a half built chain.
	c.sqh->qh.qh_elink = c.setup->physaddr;
	if (dev->speed == USB_SPEED_LOW)
		uhci_add_ls_ctrl(sc, c.sqh);
	else
		uhci_add_hs_ctrl(sc, c.sqh);
	uhci_add_intr_info(sc, ii);
	xfer->status = USBD_IN_PROGRESS;
	// Armed after the transfer is in the schedule and in the interrupt list, since a timeout has
	// to find it there to take it out.
	uhci_arm_timeout(sc, xfer);
	return USBD_NORMAL_COMPLETION;
}

usbd_status
uhci_device_ctrl_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	usbd_status err = uhci_device_request(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	// While polling is on, the completion is waited for here instead of being left to an
	// interrupt.
	if (sc->bus.use_polling)
		uhci_waitintr(sc, xfer);
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_device_ctrl_transfer(usbd_xfer_record *xfer)
{
	return uhci_queue_and_start(xfer);
}

void
uhci_device_ctrl_abort(usbd_xfer_record *xfer)
{
	uhci_abort_xfer(xfer, USBD_CANCELLED);
}

void
uhci_device_ctrl_close(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	// The setup TD, status TD and request buffer live as long as the pipe and are reused by each
	// request, so they are freed here and not in the done method.
	auto &c = uhci_pipe_of(pipe)->u.ctl;
	uhci_free_sqh(sc, c.sqh);
	uhci_free_std(sc, c.setup);
	uhci_free_std(sc, c.stat);
	usb_freemem(&c.reqdma);
}

void
uhci_device_ctrl_done(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	if (ii->prevp == nullptr)
		return;		// never started
	uhci_del_intr_info(ii);
	if (upipe->pipe.device->speed == USB_SPEED_LOW)
		uhci_remove_ls_ctrl(sc, upipe->u.ctl.sqh);
	else
		uhci_remove_hs_ctrl(sc, upipe->u.ctl.sqh);
	// Frees the data TDs alone: from the one behind setup up to, but not including, the status TD.
	// With a zero length, setup links straight to status and there is nothing between them.
	if (upipe->u.ctl.length != 0)
		uhci_free_std_chain(sc, ii->stdstart->link.std, ii->stdend);
	ii->stdstart = ii->stdend = nullptr;
}

// Bulk.

usbd_status
uhci_device_bulk_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	int isread = uhci_isread(xfer->pipe);
	auto &b = upipe->u.bulk;
	b.isread = isread;
	b.length = xfer->length;
	uhci_td_slot *data, *dataend;
	usbd_status err = uhci_alloc_std_chain(upipe, sc, xfer->length, isread, xfer->flags,
	    &xfer->dmabuf, &data, &dataend);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	// A chain can come back empty without an error. Refusing it here keeps the lines below from
	// using a null TD.
	if (data == nullptr)
		return USBD_INVAL;	// nothing to send
	// Adds the interrupt to the last TD only, so a long transfer does not raise one per packet.
	dataend->td.td_status = dataend->td.td_status | UHCI_TD_IOC;
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	ii->stdstart = data;
	ii->stdend = dataend;
	b.sqh->elink = data;
	b.sqh->qh.qh_elink = data->physaddr;
	// The QH joins the bulk list for this transfer only, and uhci_device_bulk_done takes it out
	// before the TDs are freed.
	uhci_add_bulk(sc, b.sqh);
	uhci_add_intr_info(sc, ii);
	xfer->status = USBD_IN_PROGRESS;
	uhci_arm_timeout(sc, xfer);
	if (sc->bus.use_polling)
		uhci_waitintr(sc, xfer);
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_device_bulk_transfer(usbd_xfer_record *xfer)
{
	return uhci_queue_and_start(xfer);
}

void
uhci_device_bulk_abort(usbd_xfer_record *xfer)
{
	uhci_abort_xfer(xfer, USBD_CANCELLED);
}

void
uhci_device_bulk_close(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(pipe);
	uhci_free_sqh(sc, upipe->u.bulk.sqh);
	// The pipe state goes away with the close, so the toggle is parked in the endpoint, which
	// outlasts it.
	pipe->endpoint->savedtoggle = int(upipe->nexttoggle);
}

void
uhci_device_bulk_done(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	if (ii->prevp == nullptr)
		return;
	uhci_del_intr_info(ii);
	uhci_remove_bulk(sc, uhci_pipe_of(xfer->pipe)->u.bulk.sqh);
	uhci_free_std_chain(sc, ii->stdstart, nullptr);
	ii->stdstart = ii->stdend = nullptr;
}

void
uhci_device_clear_toggle(usbd_pipe_record *pipe)
{
	// Affects chains built from now on, whose first packet then carries toggle 0. TDs already in
	// the schedule keep theirs.
	uhci_pipe_of(pipe)->nexttoggle = 0;
}

// Interrupt.

// A chain of the transfer's length with its last TD interrupting, which
// every QH of the pipe takes as its element.
usbd_status
uhci_intr_chain(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	uhci_td_slot *data, *dataend;
	usbd_status err = uhci_alloc_std_chain(upipe, sc, xfer->length, upipe->u.intr.isread,
	    xfer->flags, &xfer->dmabuf, &data, &dataend);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	if (data == nullptr)
		return USBD_INVAL;
	dataend->td.td_status = dataend->td.td_status | UHCI_TD_IOC;
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	ii->stdstart = data;
	ii->stdend = dataend;
	// The QHs sit in different virtual frames but share one chain, so the same transfer is offered
	// at each polling slot. They are changed only after the allocation has succeeded.
	for (int i = 0; i < upipe->u.intr.npoll; i++) {
		uhci_qh_slot *sqh = upipe->u.intr.qhs[i];
		sqh->elink = data;
		sqh->qh.qh_elink = data->physaddr;
	}
	return USBD_NORMAL_COMPLETION;
}

usbd_status
uhci_device_intr_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	usbd_status err = uhci_intr_chain(xfer);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	// No timeout is armed, unlike control and bulk: an interrupt endpoint may have nothing to say
	// for as long as it likes.
	uhci_add_intr_info(sc, &uhci_xfer_of(xfer)->iinfo);
	xfer->status = USBD_IN_PROGRESS;
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_device_intr_transfer(usbd_xfer_record *xfer)
{
	return uhci_queue_and_start(xfer);
}

void
uhci_device_intr_abort(usbd_xfer_record *xfer)
{
	// The repeating transfer stays the pipe's: closing the pipe frees it.
	uhci_abort_xfer(xfer, USBD_CANCELLED);
}

void
uhci_device_intr_close(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	auto &in = uhci_pipe_of(pipe)->u.intr;
	for (int i = 0; i < in.npoll; i++)
		uhci_remove_intr(sc, in.qhs[i]);
	// The controller may still be working through a QH it fetched before the unlinking. Frames
	// last 1 ms, so after 2 ms it has moved on and the QHs can be freed.
	usb_delay_ms(&sc->bus, 2);
	for (int i = 0; i < in.npoll; i++)
		uhci_free_sqh(sc, in.qhs[i]);
	free(in.qhs, M_USB);
	in.qhs = nullptr;
	in.npoll = 0;
}

void
uhci_device_intr_done(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	if (ii->prevp == nullptr)
		return;
	// The QHs let go of the chain before it is freed; otherwise the controller would follow them
	// into released TDs.
	for (int i = 0; i < upipe->u.intr.npoll; i++) {
		uhci_qh_slot *sqh = upipe->u.intr.qhs[i];
		sqh->elink = nullptr;
		sqh->qh.qh_elink = UHCI_PTR_T;
	}
	uhci_free_std_chain(sc, ii->stdstart, nullptr);
	ii->stdstart = ii->stdend = nullptr;
	// A repeating transfer gets a new chain and stays in the interrupt list, so it returns before
	// the removal below. If the rebuild fails, the transfer leaves the list like a one-time one.
	if (upipe->pipe.repeat && uhci_intr_chain(xfer) == USBD_NORMAL_COMPLETION) {
		xfer->status = USBD_IN_PROGRESS;
		return;
	}
	uhci_del_intr_info(ii);
}

// Isochronous.

void
uhci_device_isoc_enter(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	auto &iso = upipe->u.iso;
	if (sc->dying)
		return;
	// A transfer already in the schedule must not be laid out again, as that would overwrite the
	// frames behind it.
	if (xfer->status == USBD_IN_PROGRESS) {
		printf("uhci_device_isoc_enter: xfer=%p in frame list\n", static_cast<void *>(xfer));
		return;
	}
	// The first transfer starts three frames ahead of the current one, which leaves time to fill
	// the TDs. With a ring of 128, frame number 126 gives (126 + 3) % 128 = 1. Later transfers
	// continue where the last one ended.
	if (iso.next == -1)
		iso.next = int((uhci_read2(sc, UHCI_FRNUM) + 3) % UHCI_VFRAMELIST_COUNT);
	// Remembered because iso.next moves on; start and abort find the transfer's frames from it.
	uhci_xfer_of(xfer)->curframe = iso.next;
	uint32_t buf = xfer->dmabuf.block != nullptr ? usb_dma_paddr(&xfer->dmabuf) : 0;
	uint32_t offs = 0;
	int next = iso.next;
	for (unsigned i = 0; i < xfer->nframes; i++) {
		uhci_td_slot *std = iso.stds[next];
		if (++next >= int(UHCI_VFRAMELIST_COUNT))
			next = 0;
		unsigned len = xfer->frlengths[i];
		std->td.td_buffer = buf + offs;
		uint32_t status = UHCI_TD_ACTIVE | UHCI_TD_IOS | UHCI_TD_ZERO_ACTLEN;
		// Only the last frame interrupts, so the completion covers the whole transfer.
		if (i == xfer->nframes - 1)
			status |= UHCI_TD_IOC;
		std->td.td_status = status;
		// Setup has already put the direction, address and endpoint into the token, so only the
		// length field is replaced.
		std->td.td_token = (std->td.td_token & ~UHCI_TD_MAXLEN_MASK) |
		    uhci_td_maxlen_field(len);
		// Frames are packed without gaps: lengths 100, 0 and 60 start at offsets 0, 100 and 100.
		offs += len;
	}
	iso.next = next;
	iso.inuse += int(xfer->nframes);
}

usbd_status
uhci_device_isoc_start(usbd_xfer_record *xfer)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	if (sc->dying)
		return USBD_IOERROR;
	// Zero frames would make the index below point at the frame before the first one, or wrap
	// around.
	if (xfer->nframes == 0)
		return USBD_INVAL;
	// The TD of the transfer's last frame ends it.
	unsigned i = (unsigned(uhci_xfer_of(xfer)->curframe) + xfer->nframes - 1) %
	    UHCI_VFRAMELIST_COUNT;
	// With a ring of 128, curframe 126 and 4 frames, the index is (126 + 4 - 1) % 128 = 1.
	uhci_td_slot *end = upipe->u.iso.stds[i];
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	ii->stdstart = end;
	ii->stdend = end;
	uhci_add_intr_info(sc, ii);
	xfer->status = USBD_IN_PROGRESS;
	return USBD_IN_PROGRESS;
}

usbd_status
uhci_device_isoc_transfer(usbd_xfer_record *xfer)
{
	usbd_status err = usb_insert_transfer(xfer);
	// Runs even when the pipe is busy, so a queued transfer's frames follow those of the running
	// one without a gap. Only the start depends on the queue having been idle.
	uhci_device_isoc_enter(xfer);
	if (err == USBD_NORMAL_COMPLETION)
		(void)uhci_device_isoc_start(xfer->pipe->queue_head);
	return err;
}

void
uhci_device_isoc_abort(usbd_xfer_record *xfer)
{
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	// A transfer that already has a final status is left alone, so it is not completed twice.
	if (xfer->status != USBD_NOT_STARTED && xfer->status != USBD_IN_PROGRESS)
		return;
	xfer->status = USBD_CANCELLED;
	// The longest packet sets the wait below, one microsecond per byte: 1023 bytes give 1023 us,
	// while full speed needs about 0.67 us for a byte.
	unsigned n = unsigned(uhci_xfer_of(xfer)->curframe), maxlen = 0;
	for (unsigned i = 0; i < xfer->nframes; i++) {
		uhci_td_slot *std = upipe->u.iso.stds[n];
		std->td.td_status = std->td.td_status & ~(UHCI_TD_ACTIVE | UHCI_TD_IOC);
		unsigned len = uhci_td_maxlen(std->td.td_token);
		if (len > maxlen)
			maxlen = len;
		if (++n >= UHCI_VFRAMELIST_COUNT)
			n = 0;
	}
	// The controller may be inside a frame of it: one packet's time.
	DELAY(int(maxlen));
	usb_transfer_complete(xfer);
}

void
uhci_device_isoc_close(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	auto &iso = uhci_pipe_of(pipe)->u.iso;
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++)
		iso.stds[i]->td.td_status = iso.stds[i]->td.td_status & ~UHCI_TD_ACTIVE;
	// Two frame times let the controller get past any TD it had fetched before the active bits
	// were cleared.
	usb_delay_ms(&sc->bus, 2);
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++) {
		uhci_td_slot *std = iso.stds[i];
		uhci_td_slot *prev = sc->vframes[i].htd;
		// Finds the TD in front of this one, since the list links only forward. A link to a QH
		// marks the end of the frame's TDs.
		while (!(prev->td.td_link & UHCI_PTR_QH) && prev->link.std != std)
			prev = prev->link.std;
		if (prev->td.td_link & UHCI_PTR_QH) {
			printf("uhci_device_isoc_close: %p not found\n", static_cast<void *>(std));
			break;
		}
		prev->link = std->link;
		prev->td.td_link = std->td.td_link;
		// If the removed TD was the frame's last, its predecessor takes over, so later additions
		// do not hang off a freed TD.
		if (sc->vframes[i].etd == std)
			sc->vframes[i].etd = prev;
	}
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++)
		uhci_free_std(sc, iso.stds[i]);
	free(iso.stds, M_USB);
	iso.stds = nullptr;
}

void
uhci_device_isoc_done(usbd_xfer_record *xfer)
{
	uhci_intr_info_record *ii = &uhci_xfer_of(xfer)->iinfo;
	if (ii->prevp == nullptr)
		return;
	uhci_del_intr_info(ii);
	// The TD belongs to the pipe and stays linked in its frame, so its interrupt request is
	// withdrawn instead of the TD being freed.
	ii->stdend->td.td_status = ii->stdend->td.td_status & ~UHCI_TD_IOC;
	ii->stdstart = ii->stdend = nullptr;
}

} // namespace

usbd_status
uhci_device_setintr(uhci_controller_record *sc, uhci_pipe_state *upipe, int ival)
{
	if (ival == 0) {
		printf("uhci_setintr: 0 interval\n");
		return USBD_INVAL;
	}
	// Longer intervals than the ring can express are shortened to one poll per round, and negative
	// values are treated the same way.
	if (ival < 0 || ival > int(UHCI_VFRAMELIST_COUNT))
		ival = UHCI_VFRAMELIST_COUNT;
	// Rounded up, so the gap between polls does not exceed ival: with 128 frames and an interval
	// of 10, (128 + 9) / 10 = 13 QHs.
	int npoll = (int(UHCI_VFRAMELIST_COUNT) + ival - 1) / ival;
	auto **qhs = static_cast<uhci_qh_slot **>(malloc(unsigned(npoll) *
	    sizeof(uhci_qh_slot *), M_USB, M_NOWAIT | M_ZERO));
	if (qhs == nullptr)
		return USBD_NOMEM;
	// The least loaded of the ival offsets.
	unsigned bestbw = ~0u;
	int bestoffs = 0;
	// Adds up the load of all frames that each offset would use. The strict comparison below lets
	// the lowest offset win a tie.
	for (int offs = 0; offs < ival; offs++) {
		unsigned bw = 0;
		for (int j = 0; j < npoll; j++)
			bw += sc->vframes[(offs + ival * j) % int(UHCI_VFRAMELIST_COUNT)].bandwidth;
		if (bw < bestbw) {
			bestbw = bw;
			bestoffs = offs;
		}
	}
	// All QHs are allocated before the first is linked, so a failure can free them without
	// touching the schedule.
	for (int j = 0; j < npoll; j++) {
		uhci_qh_slot *sqh = uhci_alloc_sqh(sc);
		if (sqh == nullptr) {
			while (--j >= 0)
				uhci_free_sqh(sc, qhs[j]);
			free(qhs, M_USB);
			return USBD_NOMEM;
		}
		sqh->elink = nullptr;
		sqh->qh.qh_elink = UHCI_PTR_T;
		// Frames are spread from the chosen offset and wrap at the end of the ring: offset 9 plus
		// 10 * 12 is 129, which is frame 1 of 128.
		sqh->pos = (bestoffs + ival * j) % int(UHCI_VFRAMELIST_COUNT);
		qhs[j] = sqh;
	}
	for (int j = 0; j < npoll; j++)
		uhci_add_intr(sc, qhs[j]);
	upipe->u.intr.npoll = npoll;
	upipe->u.intr.qhs = qhs;
	upipe->u.intr.isread = uhci_isread(&upipe->pipe);
	return USBD_NORMAL_COMPLETION;
}

usbd_status
uhci_setup_isoc(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	auto &iso = uhci_pipe_of(pipe)->u.iso;
	usbd_device_record *dev = pipe->device;
	unsigned addr = dev->address;
	unsigned endpt = pipe->endpoint->edesc->bEndpointAddress & UE_ADDR;
	uint32_t token = uhci_td_token(uhci_isread(pipe) ? UHCI_PID_IN : UHCI_PID_OUT, addr, endpt,
	    0, 0);
	auto **stds = static_cast<uhci_td_slot **>(malloc(UHCI_VFRAMELIST_COUNT *
	    sizeof(uhci_td_slot *), M_USB, M_NOWAIT | M_ZERO));
	if (stds == nullptr)
		return USBD_NOMEM;
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++) {
		uhci_td_slot *std = uhci_alloc_std(sc);
		if (std == nullptr) {
			// Slot i itself is empty, so the loop frees the ones from i - 1 down to 0.
			while (i-- > 0)
				uhci_free_std(sc, stds[i]);
			free(stds, M_USB);
			return USBD_NOMEM;
		}
		// Not active, so the controller passes over these TDs until uhci_device_isoc_enter fills
		// them.
		std->td.td_status = UHCI_TD_IOS;
		std->td.td_token = token;
		stds[i] = std;
	}
	// Right behind each virtual frame's head TD.
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++) {
		uhci_td_slot *std = stds[i];
		uhci_td_slot *htd = sc->vframes[i].htd;
		std->link = htd->link;
		std->td.td_link = htd->td.td_link;
		// The new TD's own link must reach memory before the head points at it. A running
		// controller then sees either the old chain or the complete new one.
		__sync_synchronize();
		htd->link.std = std;
		htd->td.td_link = std->physaddr;
		// An empty frame has its head as its end, so the new TD becomes the end too.
		if (sc->vframes[i].etd == htd)
			sc->vframes[i].etd = std;
	}
	iso.stds = stds;
	// Marks a pipe with no position yet; the first transfer picks one from the frame counter.
	iso.next = -1;
	iso.inuse = 0;
	return USBD_NORMAL_COMPLETION;
}

const usbd_pipe_methods uhci_device_ctrl_methods = {
	uhci_device_ctrl_transfer, uhci_device_ctrl_start, uhci_device_ctrl_abort,
	uhci_device_ctrl_close, uhci_noop, uhci_device_ctrl_done,
};

const usbd_pipe_methods uhci_device_intr_methods = {
	uhci_device_intr_transfer, uhci_device_intr_start, uhci_device_intr_abort,
	uhci_device_intr_close, uhci_device_clear_toggle, uhci_device_intr_done,
};

const usbd_pipe_methods uhci_device_bulk_methods = {
	uhci_device_bulk_transfer, uhci_device_bulk_start, uhci_device_bulk_abort,
	uhci_device_bulk_close, uhci_device_clear_toggle, uhci_device_bulk_done,
};

// The toggle slot is uhci_noop because isochronous packets do not use the toggle sequence: their
// tokens are built with 0 and stay that way.
const usbd_pipe_methods uhci_device_isoc_methods = {
	uhci_device_isoc_transfer, uhci_device_isoc_start, uhci_device_isoc_abort,
	uhci_device_isoc_close, uhci_noop, uhci_device_isoc_done,
};

} // namespace kernel
