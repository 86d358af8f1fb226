// The kit's event queue and the driver's handling of its own events:
// links coming and going, ports that may no longer transmit, masking
// and recovery. Events are dispatched from the interrupt routine and
// from start and stop, never from within a handler's own dispatch.

#include "dev/yukon/if_ykvar.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/time.h"

namespace kernel {

uint64_t
SkOsGetTime()
{
	timeval tv;
	getmicrouptime(&tv);
	return uint64_t(tv.tv_sec) * uint64_t(hz) + uint64_t(tv.tv_usec) * uint64_t(hz) / 1000000;
}

void
SkEventQueue(yk_context *c, int cls, int event, uint32_t p0, uint32_t p1, yk_rlmt_buf *buf)
{
	if (c->ev_n == YK_EVENTS) {
		c->ev_dropped++;
		SkDrvFreeRlmtMbuf(c, buf);
		return;
	}
	c->events[(c->ev_head + c->ev_n) % YK_EVENTS] = {cls, event, p0, p1, buf};
	c->ev_n++;
}

namespace {

// A frame of the redundancy module goes out on its buffer's port; the
// ring keeps the mbuf when it takes it, the record returns to the pool.
void
yk_rlmt_send(yk_context *c, yk_rlmt_buf *b)
{
	if (b == nullptr)
		return;
	mbuf *m = b->m;
	b->m = nullptr;
	if (m != nullptr) {
		m->len = m->M_dat.mh.hdr.len = b->len;
		m->nextpkt = nullptr;
		int taken = 0;
		if (b->port < c->nports) {
			mtx_lock(&c->tx_lock[b->port]);
			taken = XmitFrame(c, b->port, m);
			mtx_unlock(&c->tx_lock[b->port]);
		}
		if (taken == 0)
			m_freem(m);
	}
	SkDrvFreeRlmtMbuf(c, b);
}

} // namespace

void
SkEventDispatcher(yk_context *c)
{
	// Handlers may queue more; a full queue's worth per call bounds a
	// handler that keeps queueing.
	for (int n = 0; n < YK_EVENTS && c->ev_n > 0; n++) {
		yk_event e = c->events[c->ev_head];
		c->ev_head = (c->ev_head + 1) % YK_EVENTS;
		c->ev_n--;
		if (e.cls == 1 && e.event == YK_EV_RLMT_SEND) {
			yk_rlmt_send(c, e.buf);
			continue;
		}
		if (e.cls == 2 && c->rlmt_event != nullptr) {
			c->rlmt_event(c, e.event, e.p0, e.p1, e.buf);
			continue;
		}
		if (e.cls == 1)
			SkDrvEvent(c, e.event, e.p0, e.p1);
		// A buffer no handler took goes back to the pool.
		SkDrvFreeRlmtMbuf(c, e.buf);
	}
}

namespace {

void
yk_link_up(yk_context *c, int port)
{
	c->operational[port] = true;
	if (!c->dual) {
		// One port carries the traffic: the one whose link came up.
		if (port != c->active)
			PortSwitch(c, c->active, port);
		c->xmit[0] = c->xmit[1] = XmitFrame;
		c->if_speed[c->active] = SkSetMacIfSpeed(c->link_speed[c->active], c->chip_family);
		c->received[c->active] = true;
		return;
	}
	c->xmit[port] = XmitFrame;
	c->if_speed[port] = SkSetMacIfSpeed(c->link_speed[port], c->chip_family);
	if (c->link_change != nullptr)
		c->link_change(c, port, true);
}

void
yk_link_down(yk_context *c, int port)
{
	c->operational[port] = false;
	if (!c->dual) {
		c->xmit[0] = c->xmit[1] = NoXmitFrame;
		return;
	}
	c->xmit[port] = NoXmitFrame;
	if (c->link_change != nullptr)
		c->link_change(c, port, false);
}

// No frame leaves while the traffic moves to the other MAC.
void
yk_switch(yk_context *c, int from, int to)
{
	c->operational[from] = false;
	c->xmit[0] = c->xmit[1] = NoXmitFrame;
	PortSwitch(c, from, to);
	c->xmit[0] = c->xmit[1] = XmitFrame;
	c->operational[to] = true;
}

} // namespace

void
SkGeDrvEvent(yk_context *c, int event, uint32_t p0, uint32_t p1)
{
	// The kit names ports it knows; anything else is not ours to act on.
	auto valid = [c](uint32_t p) { return p < uint32_t(c->nports); };
	switch (event) {
	case YK_EV_LINK_UP:
		if (valid(p0))
			yk_link_up(c, int(p0));
		break;
	case YK_EV_LINK_DOWN:
		if (valid(p1))
			yk_link_down(c, int(p1));
		break;
	case YK_EV_PORT_RESET:
		if (valid(p0))
			SkGePortReset(c, int(p0), 2);
		break;
	case YK_EV_SWITCH_HARD:
	case YK_EV_SWITCH_SOFT:
	case YK_EV_SWITCH_INTERN:
		if (valid(p0) && valid(p1) && !c->dual)
			yk_switch(c, int(p0), int(p1));
		break;
	case YK_EV_MASK_ALL:
		yk_write_4(c, YK_REG_IMASK, 0);
		break;
	case YK_EV_STOP_PORT:
		if (valid(p0))
			c->operational[p0] = false;
		break;
	case YK_EV_RECOVER:
		if (c->port_recover != nullptr)
			c->port_recover(c);
		else
			SkGePortRecover(c);
		break;
	default:
		break;
	}
}

void
SkDrvEvent(yk_context *c, int event, uint32_t p0, uint32_t p1)
{
	if (c->drv_event != nullptr)
		c->drv_event(c, event, p0, p1);
	else
		SkGeDrvEvent(c, event, p0, p1);
}

void
RequestRecover(yk_context *c, int request)
{
	c->recover_request = request;
	SkEventQueue(c, 1, YK_EV_RECOVER, uint32_t(request), 0);
}

void
PrepareReceiveFifo(yk_context *c, uint64_t now)
{
	for (int p = 0; p < c->nports; p++) {
		if (!c->received[p])
			continue;
		uint32_t base = uint32_t(p) * YK_PORT_STRIDE;
		yk_fifo_note *f = &c->fifo[p];
		f->time = now;
		f->c70 = yk_read_4(c, base + YK_RXF_WATCH1);
		f->c78 = yk_read_4(c, base + YK_RXF_WATCH2);
		f->b1 = yk_read_1(c, base + YK_RXQ_BYTE1);
		f->b2 = yk_read_1(c, base + YK_RXQ_BYTE2);
	}
}

void
CheckReceiveFifo(yk_context *c, uint64_t now)
{
	uint64_t quiet = uint64_t(hz) * 200 / 1000;
	for (int p = 0; p < c->nports; p++) {
		uint32_t base = uint32_t(p) * YK_PORT_STRIDE;
		const yk_fifo_note *f = &c->fifo[p];
		if (now - f->time > quiet && c->operational[p] && c->recover_request == 0 &&
		    !c->received[p]) {
			// A receive FIFO that took frames and then stopped moving.
			bool stuck;
			uint32_t c70 = yk_read_4(c, base + YK_RXF_WATCH1);
			if (f->c70 == 0 || c70 != f->c70)
				stuck = f->b1 != 0 && yk_read_1(c, base + YK_RXQ_BYTE1) == f->b1 &&
				    yk_read_1(c, base + YK_RXQ_BYTE2) != f->b2;
			else
				stuck = yk_read_4(c, base + YK_RXF_WATCH2) != f->c78;
			if (stuck)
				RequestRecover(c, p | 0x20);
		}
		c->received[p] = false;
	}
}

} // namespace kernel
