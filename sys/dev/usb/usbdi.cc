// The USB core: pipes, their transfer queues and the device requests sent
// on the default pipe. Hardware is reached only through the controller's
// method tables.

#include "dev/usb/usbdi.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

// Moves data between drivers and the host controller. A driver opens a pipe on an endpoint, sets
// up a transfer and submits it with usbd_transfer; the controller's methods queue and run it, and
// usb_transfer_complete copies data back, runs the callback and starts the next in line. Control
// requests take the same path over the device's default pipe, with the caller asleep until done is
// set. The pipe's queue, its running flag and its repeat and aborting flags are shared by these
// steps, so submitting, completing and aborting have to keep them in agreement.
MALLOC_DEFINE(M_USB, "USB", "USB");
MALLOC_DEFINE(M_USBDEV, "USBdev", "USB device");

namespace kernel {

// The table is indexed by status value, so its order must match usbd_status. Its 19 names cover 0
// to 18; a status of 19 comes back as the text "19" in a static buffer that the next such call
// overwrites.
const char *
usbd_errstr(usbd_status err)
{
	static const char *const names[] = {
		"NORMAL_COMPLETION", "IN_PROGRESS", "PENDING_REQUESTS", "NOT_STARTED",
		"INVAL", "NOMEM", "CANCELLED", "BAD_ADDRESS", "IN_USE", "NO_ADDR",
		"SET_ADDR_FAILED", "NO_POWER", "TOO_DEEP", "IOERROR", "NOT_CONFIGURED",
		"TIMEOUT", "SHORT_XFER", "STALLED", "INTERRUPTED",
	};
	static char buffer[5];
	if (err < sizeof(names) / sizeof(names[0]))
		return names[err];
	snprintf(buffer, sizeof(buffer), "%d", int(err));
	return buffer;
}

// A control endpoint works in both directions, so a request's direction comes from bmRequestType;
// for other transfers it is in the endpoint address.
bool
usbd_xfer_isread(const usbd_xfer_record *xfer)
{
	if (xfer->rqflags & URQ_REQUEST)
		return xfer->request.bmRequestType & UT_READ;
	return xfer->pipe->endpoint->edesc->bEndpointAddress & UE_DIR_IN;
}

usbd_status
usbd_setup_pipe(usbd_device_record *dev, usbd_interface_record *iface, usbd_endpoint_record *ep,
    int ival, usbd_pipe_record **pipe)
{
	// The bus gives the size, so a controller can keep its own state in the same block behind the
	// common record.
	auto *p = static_cast<usbd_pipe_record *>(malloc(dev->bus->pipe_size, M_USB,
	    M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return USBD_NOMEM;
	p->device = dev;
	p->iface = iface;
	p->endpoint = ep;
	ep->refcnt++;
	p->refcnt = 1;
	// An empty queue has its tail pointing at queue_head, which lets usb_insert_transfer append
	// without a special case.
	p->queue_tail = &p->queue_head;
	p->interval = ival;
	// open_pipe also has to supply p->methods, which is still null here and is used by every later
	// operation on the pipe.
	usbd_status err = dev->bus->methods->open_pipe(p);
	if (err != USBD_NORMAL_COMPLETION) {
		ep->refcnt--;
		free(p, M_USB);
		return err;
	}
	*pipe = p;
	return USBD_NORMAL_COMPLETION;
}

usbd_status
usbd_open_pipe(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe)
{
	return usbd_open_pipe_ival(iface, address, flags, pipe, USBD_DEFAULT_INTERVAL);
}

// The address must match in full, direction bit included, so IN and OUT endpoints with the same
// number stay distinct. USBD_EXCLUSIVE_USE fails if the endpoint already has a pipe.
usbd_status
usbd_open_pipe_ival(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe, int ival)
{
	usbd_endpoint_record *ep = nullptr;
	for (int i = 0; i < iface->idesc->bNumEndpoints; i++) {
		ep = &iface->endpoints[i];
		if (ep->edesc == nullptr)
			return USBD_IOERROR;
		if (ep->edesc->bEndpointAddress == address)
			break;
		// Reset on each mismatch, so that running off the end of the loop leaves null and not the
		// last endpoint tried.
		ep = nullptr;
	}
	if (ep == nullptr)
		return USBD_BAD_ADDRESS;
	if ((flags & USBD_EXCLUSIVE_USE) && ep->refcnt != 0)
		return USBD_IN_USE;
	usbd_pipe_record *p;
	usbd_status err = usbd_setup_pipe(iface->device, iface, ep, ival, &p);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	// Being on this list is what makes usbd_set_config_index refuse to drop the configuration
	// while the pipe is open.
	p->next = iface->pipes;
	iface->pipes = p;
	*pipe = p;
	return USBD_NORMAL_COMPLETION;
}

// Opens the pipe exclusively and starts one transfer that repeats, calling cb at each completion.
// flags applies to the transfer, not to the open. The pipe owns the transfer, and buffer must stay
// valid until the pipe has been aborted.
usbd_status
usbd_open_pipe_intr(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe, void *priv, void *buffer, uint32_t len, usbd_callback cb, int ival)
{
	usbd_pipe_record *ipipe;
	usbd_status err = usbd_open_pipe_ival(iface, address, USBD_EXCLUSIVE_USE, &ipipe, ival);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	usbd_xfer_record *xfer = usbd_alloc_xfer(iface->device);
	if (xfer == nullptr) {
		(void)usbd_close_pipe(ipipe);
		return USBD_NOMEM;
	}
	ipipe->intrxfer = xfer;
	// Set before the transfer is submitted, so that even its first completion leaves it on the
	// queue.
	ipipe->repeat = 1;
	usbd_setup_xfer(xfer, ipipe, priv, buffer, len, uint16_t(flags & 0xff), 0, cb);
	err = usbd_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION && err != USBD_IN_PROGRESS) {
		// usbd_close_pipe frees intrxfer too, so the pointer must be cleared first or the transfer
		// would be freed twice.
		ipipe->intrxfer = nullptr;
		ipipe->repeat = 0;
		usbd_free_xfer(xfer);
		(void)usbd_close_pipe(ipipe);
		return err;
	}
	*pipe = ipipe;
	return USBD_NORMAL_COMPLETION;
}

// Empties the queue by aborting its head until none is left, which relies on each abort completing
// its transfer.
usbd_status
usbd_abort_pipe(usbd_pipe_record *pipe)
{
	// A repeating transfer is not unqueued on completion, so with repeat still set the loop below
	// would not end.
	pipe->repeat = 0;
	// Makes usbd_transfer refuse new work, or a callback that resubmits could keep the queue
	// filled for ever.
	pipe->aborting = 1;
	while (pipe->queue_head != nullptr)
		pipe->methods->abort(pipe->queue_head);
	pipe->aborting = 0;
	return USBD_NORMAL_COMPLETION;
}

void
usbd_clear_endpoint_toggle(usbd_pipe_record *pipe)
{
	pipe->methods->cleartoggle(pipe);
}

// Ends a pipe whatever its reference count. It neither unlinks the pipe from an interface nor
// frees intrxfer, which suits the default pipe, set up with no interface.
void
usbd_kill_pipe(usbd_pipe_record *pipe)
{
	(void)usbd_abort_pipe(pipe);
	pipe->methods->close(pipe);
	pipe->endpoint->refcnt--;
	free(pipe, M_USB);
}

// Drops one reference, and the last one closes the pipe. Pending transfers are not cancelled: the
// reference is restored and USBD_PENDING_REQUESTS returned, so callers abort first. That applies
// to a repeating interrupt transfer as well, which stays queued.
usbd_status
usbd_close_pipe(usbd_pipe_record *pipe)
{
	if (--pipe->refcnt != 0)
		return USBD_NORMAL_COMPLETION;
	if (pipe->queue_head != nullptr) {
		pipe->refcnt++;
		return USBD_PENDING_REQUESTS;
	}
	if (pipe->iface != nullptr) {
		// Walking by the address of each link lets the first pipe be removed in the same way as a
		// later one.
		for (usbd_pipe_record **pp = &pipe->iface->pipes; *pp != nullptr; pp = &(*pp)->next)
			if (*pp == pipe) {
				*pp = pipe->next;
				break;
			}
	}
	pipe->endpoint->refcnt--;
	pipe->methods->close(pipe);
	if (pipe->intrxfer != nullptr)
		usbd_free_xfer(pipe->intrxfer);
	free(pipe, M_USB);
	return USBD_NORMAL_COMPLETION;
}

usbd_xfer_record *
usbd_alloc_xfer(usbd_device_record *dev)
{
	usbd_xfer_record *xfer = dev->bus->methods->allocx(dev->bus);
	// The record must know its device, because the buffer and free functions find the bus through
	// it.
	if (xfer != nullptr)
		xfer->device = dev;
	return xfer;
}

void
usbd_free_xfer(usbd_xfer_record *xfer)
{
	if (xfer->rqflags & (URQ_AUTO_DMABUF | URQ_DEV_DMABUF))
		usbd_free_buffer(xfer);
	xfer->device->bus->methods->freex(xfer->device->bus, xfer);
}

// Gives the transfer a DMA buffer that lasts across submissions, where one taken by usbd_transfer
// goes back on completion. The transfer must not hold a buffer yet, since dmabuf is overwritten.
// Returns null on failure.
void *
usbd_alloc_buffer(usbd_xfer_record *xfer, uint32_t size)
{
	usbd_bus_record *bus = xfer->device->bus;
	if (bus->methods->allocm(bus, &xfer->dmabuf, size) != USBD_NORMAL_COMPLETION)
		return nullptr;
	xfer->rqflags |= URQ_DEV_DMABUF;
	return usb_dma_kaddr(&xfer->dmabuf);
}

// Returns only a buffer from usbd_alloc_buffer; one that the core took for a single transfer is
// not handed out.
void *
usbd_get_buffer(usbd_xfer_record *xfer)
{
	if (!(xfer->rqflags & URQ_DEV_DMABUF))
		return nullptr;
	return usb_dma_kaddr(&xfer->dmabuf);
}

void
usbd_free_buffer(usbd_xfer_record *xfer)
{
	// Both flags go, so that usbd_free_xfer does not release the same memory again.
	xfer->rqflags &= uint8_t(~(URQ_AUTO_DMABUF | URQ_DEV_DMABUF));
	usbd_bus_record *bus = xfer->device->bus;
	bus->methods->freem(bus, &xfer->dmabuf);
	xfer->dmabuf = {};
}

namespace {

// The slice the core took for one transfer goes back when it ends.
void
usbd_drop_auto_buffer(usbd_xfer_record *xfer)
{
	if (xfer->rqflags & URQ_AUTO_DMABUF)
		usbd_free_buffer(xfer);
}

} // namespace

void
usbd_setup_xfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, void *priv, void *buffer,
    uint32_t length, uint16_t flags, uint32_t timeout, usbd_callback callback)
{
	xfer->pipe = pipe;
	xfer->priv = priv;
	xfer->buffer = buffer;
	xfer->length = length;
	xfer->actlen = 0;
	xfer->flags = flags;
	xfer->timeout = timeout;
	xfer->status = USBD_NOT_STARTED;
	xfer->callback = callback;
	// Only the request mark is cleared. The DMA flags must survive, as they record a buffer the
	// transfer may still own.
	xfer->rqflags &= uint8_t(~URQ_REQUEST);
	xfer->nframes = 0;
}

void
usbd_setup_default_xfer(usbd_xfer_record *xfer, usbd_device_record *dev, void *priv,
    uint32_t timeout, const usb_device_request *req, void *buffer, uint32_t length, uint16_t flags,
    usbd_callback callback)
{
	usbd_setup_xfer(xfer, dev->default_pipe, priv, buffer, length, flags, timeout, callback);
	xfer->request = *req;
	// Has to follow usbd_setup_xfer, which clears this flag.
	xfer->rqflags |= URQ_REQUEST;
}

namespace {

// The transfer at the head of its pipe's queue leaves it.
void
usb_unqueue_head(usbd_pipe_record *pipe)
{
	pipe->queue_head = pipe->queue_head->next;
	// Otherwise the tail would still point into the transfer that just left, and the next insert
	// would write there.
	if (pipe->queue_head == nullptr)
		pipe->queue_tail = &pipe->queue_head;
}

} // namespace

// Submits a transfer and, with USBD_SYNCHRONOUS, sleeps until it is done and returns its final
// status. Without that flag, USBD_IN_PROGRESS is the normal answer and the outcome goes to the
// callback.
usbd_status
usbd_transfer(usbd_xfer_record *xfer)
{
	usbd_pipe_record *pipe = xfer->pipe;
	xfer->done = 0;
	if (pipe->aborting)
		return USBD_CANCELLED;
	uint32_t size = xfer->length;
	// A transfer with data but no DMA buffer borrows one here, marked so that it is given back at
	// completion.
	if (size != 0 && !(xfer->rqflags & (URQ_DEV_DMABUF | URQ_AUTO_DMABUF))) {
		usbd_bus_record *bus = pipe->device->bus;
		usbd_status err = bus->methods->allocm(bus, &xfer->dmabuf, size);
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		xfer->rqflags |= URQ_AUTO_DMABUF;
	}
	// Outgoing data must be in DMA memory before the controller starts. The copy is skipped for
	// USBD_NO_COPY or if the caller's buffer already is the DMA buffer.
	if (size != 0 && !usbd_xfer_isread(xfer) && !(xfer->flags & USBD_NO_COPY) &&
	    xfer->buffer != usbd_xfer_dma_kaddr(xfer))
		memcpy(usb_dma_kaddr(&xfer->dmabuf), xfer->buffer, size);
	usbd_status err = pipe->methods->transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION && err != USBD_IN_PROGRESS) {
		// It never started: off the queue it heads, so that the caller
		// may free it and the pipe takes the next transfer.
		if (pipe->queue_head == xfer) {
			usb_unqueue_head(pipe);
			pipe->running = 0;
		}
		usbd_drop_auto_buffer(xfer);
	}
	if (!(xfer->flags & USBD_SYNCHRONOUS))
		return err;
	if (err != USBD_IN_PROGRESS)
		return err;
	// done is tested again after each wakeup. On a polled bus nobody would wake the sleeper, so
	// the controller must have finished before its transfer method returned.
	while (!xfer->done) {
		if (pipe->device->bus->use_polling)
			panic("usbd_transfer: not done");
		(void)tsleep(xfer, PRIBIO, "usbsyn", 0);
	}
	return xfer->status;
}

usbd_status
usbd_sync_transfer(usbd_xfer_record *xfer)
{
	xfer->flags |= USBD_SYNCHRONOUS;
	return usbd_transfer(xfer);
}

// Appends to the pipe's queue. USBD_NORMAL_COMPLETION tells the controller that the pipe was idle
// and this transfer is to be started now; USBD_IN_PROGRESS means that it waits behind another.
usbd_status
usb_insert_transfer(usbd_xfer_record *xfer)
{
	usbd_pipe_record *pipe = xfer->pipe;
	xfer->next = nullptr;
	*pipe->queue_tail = xfer;
	pipe->queue_tail = &xfer->next;
	if (pipe->running)
		return USBD_IN_PROGRESS;
	pipe->running = 1;
	return USBD_NORMAL_COMPLETION;
}

void
usbd_start_next(usbd_pipe_record *pipe)
{
	usbd_xfer_record *xfer = pipe->queue_head;
	// With nothing waiting the pipe goes idle, and the next usb_insert_transfer sees that it has
	// to start its transfer itself.
	if (xfer == nullptr) {
		pipe->running = 0;
		return;
	}
	usbd_status err = pipe->methods->start(xfer);
	if (err != USBD_IN_PROGRESS) {
		printf("usbd_start_next: error=%d\n", int(err));
		pipe->running = 0;
	}
}

// Called when a transfer has ended, with status and actlen already set.
void
usb_transfer_complete(usbd_xfer_record *xfer)
{
	usbd_pipe_record *pipe = xfer->pipe;
	usbd_bus_record *bus = pipe->device->bus;
	bool polling = bus->use_polling != 0;
	bool repeat = pipe->repeat != 0;
	if (polling)
		pipe->running = 0;
	// Bounds the copy below by the length of the caller's buffer, whatever count was reported.
	if (xfer->actlen > xfer->length)
		xfer->actlen = xfer->length;
	// Has to come before the borrowed DMA buffer is given back, as the received data is still in
	// it.
	if (xfer->actlen != 0 && usbd_xfer_isread(xfer) && !(xfer->flags & USBD_NO_COPY) &&
	    xfer->buffer != usbd_xfer_dma_kaddr(xfer))
		memcpy(xfer->buffer, usb_dma_kaddr(&xfer->dmabuf), xfer->actlen);
	// A repeating transfer will run again, so it keeps both its buffer and its place in the queue.
	if (!repeat)
		usbd_drop_auto_buffer(xfer);
	if (!repeat && pipe->queue_head == xfer)
		usb_unqueue_head(pipe);
	bus->stats[pipe->endpoint->edesc->bmAttributes & UE_XFERTYPE]++;
	xfer->done = 1;
	// Only a success can turn into a short transfer: 13 of 64 bytes gives USBD_SHORT_XFER unless
	// the caller allowed it, while a real error keeps its own status.
	if (xfer->status == USBD_NORMAL_COMPLETION && xfer->actlen < xfer->length &&
	    !(xfer->flags & USBD_SHORT_XFER_OK))
		xfer->status = USBD_SHORT_XFER;
	if (repeat) {
		if (xfer->callback != nullptr)
			xfer->callback(xfer, xfer->priv, xfer->status);
		pipe->methods->done(xfer);
	} else {
		pipe->methods->done(xfer);
		if (xfer->callback != nullptr)
			xfer->callback(xfer, xfer->priv, xfer->status);
	}
	if ((xfer->flags & USBD_SYNCHRONOUS) && !polling)
		wakeup(xfer);
	if (!repeat) {
		if ((xfer->status == USBD_CANCELLED || xfer->status == USBD_TIMEOUT) &&
		    pipe->iface != nullptr)
			pipe->running = 0;
		else
			usbd_start_next(pipe);
	}
}

usbd_status
usbd_do_request(usbd_device_record *dev, const usb_device_request *req, void *data)
{
	return usbd_do_request_flags(dev, req, data, 0, nullptr, USBD_DEFAULT_TIMEOUT);
}

usbd_status
usbd_do_request_flags(usbd_device_record *dev, const usb_device_request *req, void *data,
    uint16_t flags, int *actlen, uint32_t timeout)
{
	return usbd_do_request_flags_pipe(dev, dev->default_pipe, req, data, flags, actlen,
	    timeout);
}

// Sends one control request and sleeps until it ends, so it needs a context that may sleep. The
// length comes from req->wLength, and data must have room for that many bytes.
usbd_status
usbd_do_request_flags_pipe(usbd_device_record *dev, usbd_pipe_record *pipe,
    const usb_device_request *req, void *data, uint16_t flags, int *actlen, uint32_t timeout)
{
	usbd_xfer_record *xfer = usbd_alloc_xfer(dev);
	if (xfer == nullptr)
		return USBD_NOMEM;
	usbd_setup_default_xfer(xfer, dev, nullptr, timeout, req, data,
	    usb_getw(req->wLength), flags, nullptr);
	// The default setup chose dev->default_pipe, so the requested pipe replaces it afterwards.
	xfer->pipe = pipe;
	usbd_status err = usbd_sync_transfer(xfer);
	// Read now, because the recovery below reuses the transfer and resets its count.
	if (actlen != nullptr)
		*actlen = int(xfer->actlen);
	if (err == USBD_STALLED) {
		// Recover the control endpoint; the request still failed.
		usb_device_request treq;
		uint8_t status[2];
		treq.bmRequestType = UT_READ_ENDPOINT;
		treq.bRequest = UR_GET_STATUS;
		usb_setw(treq.wValue, 0);
		usb_setw(treq.wIndex, 0);
		usb_setw(treq.wLength, sizeof(status));
		// Recovery runs on the default pipe, even if the request went elsewhere. It asks endpoint
		// 0 for its status and clears the halt if bit 0 is set; the caller still gets
		// USBD_STALLED.
		usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, &treq, status,
		    sizeof(status), 0, nullptr);
		if (usbd_sync_transfer(xfer) == USBD_NORMAL_COMPLETION && (status[0] & 1)) {
			treq.bmRequestType = UT_WRITE_ENDPOINT;
			treq.bRequest = UR_CLEAR_FEATURE;
			usb_setw(treq.wValue, UF_ENDPOINT_HALT);
			usb_setw(treq.wLength, 0);
			usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, &treq,
			    nullptr, 0, 0, nullptr);
			(void)usbd_sync_transfer(xfer);
		}
	}
	usbd_free_xfer(xfer);
	return err;
}

void
usbd_get_xfer_status(usbd_xfer_record *xfer, void **priv, void **buffer, uint32_t *count,
    usbd_status *status)
{
	if (priv != nullptr)
		*priv = xfer->priv;
	if (buffer != nullptr)
		*buffer = xfer->buffer;
	if (count != nullptr)
		*count = xfer->actlen;
	if (status != nullptr)
		*status = xfer->status;
}

namespace {

void
usbd_request_async_done(usbd_xfer_record *xfer, void *, usbd_status)
{
	usbd_free_xfer(xfer);
}

usbd_status
usbd_clear_stall(usbd_pipe_record *pipe, bool async)
{
	// Clearing a halt resets the device's data toggle, so the host's must be reset too, or the two
	// would disagree on the next packet.
	pipe->methods->cleartoggle(pipe);
	usb_device_request req;
	usb_request(&req, UT_WRITE_ENDPOINT, UR_CLEAR_FEATURE, UF_ENDPOINT_HALT,
	    pipe->endpoint->edesc->bEndpointAddress, 0);
	if (async)
		return usbd_do_request_async(pipe->device, &req, nullptr);
	return usbd_do_request(pipe->device, &req, nullptr);
}

} // namespace

// Returns once the request is queued, without waiting. How it ended is not reported, and data must
// stay valid until then.
usbd_status
usbd_do_request_async(usbd_device_record *dev, const usb_device_request *req, void *data)
{
	usbd_xfer_record *xfer = usbd_alloc_xfer(dev);
	if (xfer == nullptr)
		return USBD_NOMEM;
	usbd_setup_default_xfer(xfer, dev, nullptr, USBD_DEFAULT_TIMEOUT, req, data,
	    usb_getw(req->wLength), 0, usbd_request_async_done);
	usbd_status err = usbd_transfer(xfer);
	if (err != USBD_NORMAL_COMPLETION && err != USBD_IN_PROGRESS) {
		usbd_free_xfer(xfer);
		return err;
	}
	return USBD_NORMAL_COMPLETION;
}

usbd_status
usbd_clear_endpoint_stall(usbd_pipe_record *pipe)
{
	return usbd_clear_stall(pipe, false);
}

// For callers that cannot sleep, such as transfer callbacks; the clearing may still be under way
// on return.
usbd_status
usbd_clear_endpoint_stall_async(usbd_pipe_record *pipe)
{
	return usbd_clear_stall(pipe, true);
}

void
usb_needs_explore(usbd_device_record *dev)
{
	// The flag is set before the wakeup, so that a thread sleeping on its address finds it set.
	dev->bus->needs_explore = 1;
	wakeup(&dev->bus->needs_explore);
}

namespace {

void
usbd_transfer_wakeup(usbd_xfer_record *xfer, void *, usbd_status)
{
	wakeup(xfer);
}

// A bulk or interrupt transfer the caller sleeps for, interruptibly.
usbd_status
usbd_sleep_transfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg)
{
	// *size is the wanted length on entry and the transferred count after completion. The callback
	// supplies the wakeup, as the transfer need not be marked synchronous.
	usbd_setup_xfer(xfer, pipe, nullptr, buf, *size, flags, timeout, usbd_transfer_wakeup);
	usbd_status err = usbd_transfer(xfer);
	if (err != USBD_IN_PROGRESS)
		return err;
	// The sleep has no time limit of its own and relies on the transfer's timeout. A signal aborts
	// the whole pipe, other queued transfers included, and leaves *size unchanged.
	while (!xfer->done)
		if (tsleep(xfer, PZERO | PCATCH, wmesg, 0) != 0) {
			(void)usbd_abort_pipe(pipe);
			return USBD_INTERRUPTED;
		}
	usbd_get_xfer_status(xfer, nullptr, nullptr, size, &err);
	// Any failure, a short transfer included, clears the endpoint's halt, so the pipe can be used
	// again. That request sleeps as well, and its own result is dropped.
	if (err != USBD_NORMAL_COMPLETION)
		(void)usbd_clear_endpoint_stall(pipe);
	return err;
}

} // namespace

usbd_status
usbd_bulk_transfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, uint16_t flags, uint32_t timeout,
    void *buf, uint32_t *size, const char *wmesg)
{
	return usbd_sleep_transfer(xfer, pipe, flags, timeout, buf, size, wmesg);
}

usbd_status
usbd_intr_transfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, uint16_t flags, uint32_t timeout,
    void *buf, uint32_t *size, const char *wmesg)
{
	return usbd_sleep_transfer(xfer, pipe, flags, timeout, buf, size, wmesg);
}

// Null while the device is unconfigured. The descriptor belongs to the device and is freed when
// the configuration changes, so callers should not keep the pointer across that.
const usb_config_descriptor *
usbd_get_config_descriptor(usbd_device_record *dev)
{
	return dev->cdesc;
}
const usb_device_descriptor *
usbd_get_device_descriptor(usbd_device_record *dev)
{
	return &dev->ddesc;
}
const usb_interface_descriptor *
usbd_get_interface_descriptor(usbd_interface_record *iface)
{
	return iface->idesc;
}
int usbd_get_speed(usbd_device_record *dev) { return dev->speed; }
const uint32_t *usbd_get_quirks(usbd_device_record *dev) { return dev->quirks; }
usbd_device_record *
usbd_interface2device_handle(usbd_interface_record *iface)
{
	return iface->device;
}
usbd_device_record *usbd_pipe2device_handle(usbd_pipe_record *pipe) { return pipe->device; }
int usbd_get_interface_altindex(usbd_interface_record *iface) { return iface->altindex; }

void
usbd_dopoll(usbd_interface_record *iface)
{
	usbd_bus_record *bus = iface->device->bus;
	// do_poll is optional: on a controller without it, the call does nothing.
	if (bus->methods->do_poll != nullptr)
		bus->methods->do_poll(bus);
}

} // namespace kernel
