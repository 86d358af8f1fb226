// The shared Ethernet diagnostics engine: modes, test-frame trains and
// the receive hook that collects them.

#include "dev/fxp/fxp_diag.h"

#include "dev/em/if_em_ifd.h"
#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

constexpr int PRI_DIAG = 88;

void
fxp_diag_flush_sndq(em_ifd *ifdp)
{
	ifd_sndq_flush(&ifdp->ifd_snd);
	ifdp->ifd_flags &= uint16_t(~IFD_OACTIVE);
}

void
fxp_diag_enqueue(em_ifd *ifdp, mbuf *m)
{
	ifd_sndq_enqueue(&ifdp->ifd_snd, m);
}

void
fxp_diag_clear_slots(fxp_diag_state *d)
{
	for (mbuf *&m : d->recv) {
		if (m != nullptr)
			m_freem(m);
		m = nullptr;
	}
}

} // namespace

void
fxp_diag_init(fxp_diag_state *d, mtx *lock, em_ifd *ifdp)
{
	d->lock = lock;
	d->ifd = ifdp;
	const uint8_t first[6] = {0x02, 0x00, 0x00, 0x00, 0xff, 0x01};
	bcopy(first, d->dest_addr, 6);
}

int
fxp_diag_set_mode(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, int kind,
    int on)
{
	if (kind != FXP_DIAG_LOOPBACK && kind != FXP_DIAG_PROMISC)
		return EINVAL;
	if (on) {
		if (cb->is_mode(adapter, FXP_DIAG_ANY))
			return EBUSY;
		fxp_diag_flush_sndq(d->ifd);
		cb->set_mode(adapter, kind, 1);
		return 0;
	}
	if (cb->is_mode(adapter, kind) && d->busy)
		return EBUSY;
	cb->set_mode(adapter, kind, 0);
	return 0;
}

int
fxp_diag_send(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, int kind,
    const fxp_diag_send_req *rq)
{
	if ((kind != FXP_DIAG_LOOPBACK && kind != FXP_DIAG_PROMISC) || !cb->is_mode(adapter, kind))
		return EINVAL;
	return fxp_diag_send_buf(adapter, d, cb, rq, kind == FXP_DIAG_PROMISC);
}

int
fxp_diag_send_buf(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb,
    const fxp_diag_send_req *rq, bool use_dest)
{
	if (d->busy)
		return EBUSY;
	if (rq->len < FXP_DIAG_MIN_LEN || rq->len > FXP_DIAG_MAX_LEN)
		return EINVAL;
	em_ifd *ifdp = d->ifd;
	uintptr_t tx = rq->tx_buf, rx = rq->rx_buf;
	uint32_t remaining = rq->len, last_chunk = 0, frames = 0;
	int error = 0;
	while (remaining != 0) {
		mbuf *m = m_getcl(M_DONTWAIT, MT_DIAG, M_PKTHDR);
		if (m == nullptr) {
			error = ENOMEM;
			goto fail;
		}
		uint32_t chunk = remaining < FXP_DIAG_PAYLOAD ? remaining : FXP_DIAG_PAYLOAD;
		uint8_t *p = mtod<uint8_t *>(m);
		error = copyin(user_ptr<const void>::from_addr(tx), p + FXP_DIAG_HDR, chunk);
		if (error != 0) {
			m_freem(m);
			goto fail;
		}
		bcopy(use_dest ? d->dest_addr : ifdp->ifd_lladdr, p, 6);
		bcopy(ifdp->ifd_lladdr, p + 6, 6);
		p[12] = FXP_DIAG_TYPE0;
		p[13] = FXP_DIAG_TYPE1;
		m->len = int(chunk) + FXP_DIAG_HDR;
		m->M_dat.mh.hdr.len = m->len;
		tx += chunk;
		remaining -= chunk;
		last_chunk = chunk;
		frames++;
		fxp_diag_enqueue(ifdp, m);
	}
	// 524288 bytes make at most 350 frames; the slots hold 500.
	static_assert((FXP_DIAG_MAX_LEN + FXP_DIAG_PAYLOAD - 1) / FXP_DIAG_PAYLOAD <=
	    FXP_DIAG_MAX_FRAMES);
	d->expected = frames;
	d->sent = frames;
	cb->start(ifdp);
	d->busy = 1;
	// The receive hook needs the lock to store a frame, so no wake-up can
	// come between the start and the sleep; the loop only guards against
	// waking early.
	while (d->expected != 0 && error == 0)
		error = msleep(d, d->lock, PRI_DIAG, "diag_sleep", 5 * hz);
	{
		d->busy = 0;
		d->expected = 0;
		// Frame k (in arrival order) was stored in slot frames - 1 - k.
		for (uint32_t k = 0; k < frames; k++) {
			mbuf *&slot = d->recv[frames - 1 - k];
			mbuf *m = slot;
			slot = nullptr;
			if (error == 0 && m == nullptr)
				error = EIO;
			if (error == 0) {
				uint32_t n = m->M_dat.mh.hdr.len == int(FXP_DIAG_PAYLOAD) + FXP_DIAG_HDR ?
				    FXP_DIAG_PAYLOAD : last_chunk;
				// A frame shorter than what it must give back, or not in
				// one buffer, is not the frame that was sent.
				if (uint32_t(m->len) < n + FXP_DIAG_HDR)
					error = EIO;
				else
					error = copyout(mtod<uint8_t *>(m) + FXP_DIAG_HDR,
					    user_ptr<void>::from_addr(rx), n);
				rx += n;
			}
			if (m != nullptr)
				m_freem(m);
		}
	}
	if (error != 0)
		goto fail;
	d->sent = 0;
	return 0;
fail:
	fxp_diag_flush_sndq(ifdp);
	fxp_diag_clear_slots(d);
	d->busy = 0;
	d->expected = 0;
	d->sent = 0;
	return error;
}

int
fxp_diag_recv_locked(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, mbuf *m)
{
	if (!cb->is_mode(adapter, FXP_DIAG_ANY))
		return 0;
	const uint8_t *own = d->ifd->ifd_lladdr;
	bool test_frame = m->len >= FXP_DIAG_HDR;
	const uint8_t *p = mtod<const uint8_t *>(m);
	for (int i = 0; test_frame && i < 6; i++)
		if ((p[i] != own[i] && p[i] != d->dest_addr[i]) || p[6 + i] != own[i])
			test_frame = false;
	if (test_frame && (p[12] != FXP_DIAG_TYPE0 || p[13] != FXP_DIAG_TYPE1))
		test_frame = false;
	if (test_frame && d->expected != 0 && d->recv[d->expected - 1] == nullptr) {
		d->expected--;
		d->recv[d->expected] = m;
		if (d->expected == 0)
			wakeup_one(d);
		return 1;
	}
	m_freem(m);
	return 1;
}

int
fxp_diag_recv(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, mbuf *m)
{
	mtx_lock(d->lock);
	int r = fxp_diag_recv_locked(adapter, d, cb, m);
	mtx_unlock(d->lock);
	return r;
}

int
fxp_diag_set_dest_addr(fxp_diag_state *d, const uint8_t *addr)
{
	if (d == nullptr || addr == nullptr)
		return EINVAL;
	bcopy(addr, d->dest_addr, 6);
	return 0;
}

int
fxp_diag_ioctl(void *adapter, fxp_diag_state *d, const fxp_diag_callbacks *cb, device_t dev,
    u_long cmd, caddr_t data)
{
	auto *rw = reinterpret_cast<fxp_diag_rw *>(data);
	switch (cmd) {
	case FXP_DIAG_PCI_READ:
	case FXP_DIAG_PCI_WRITE:
		if (rw->offset >= 256 || (rw->offset & 3) != 0)
			return EINVAL;
		if (dev == nullptr)
			return ENXIO;
		if (cmd == FXP_DIAG_PCI_READ)
			rw->value = pci_read_config(dev, int(rw->offset), 4);
		else
			pci_write_config(dev, int(rw->offset), rw->value, 4);
		return 0;
	case FXP_DIAG_LOOPBACK_SET:
	case FXP_DIAG_PROMISC_SET:
		return fxp_diag_set_mode(adapter, d, cb,
		    cmd == FXP_DIAG_LOOPBACK_SET ? FXP_DIAG_LOOPBACK : FXP_DIAG_PROMISC,
		    *reinterpret_cast<int *>(data));
	case FXP_DIAG_LOOPBACK_SEND:
	case FXP_DIAG_PROMISC_SEND:
		return fxp_diag_send(adapter, d, cb,
		    cmd == FXP_DIAG_LOOPBACK_SEND ? FXP_DIAG_LOOPBACK : FXP_DIAG_PROMISC,
		    reinterpret_cast<const fxp_diag_send_req *>(data));
	case FXP_DIAG_SET_DEST:
		return fxp_diag_set_dest_addr(d, reinterpret_cast<const uint8_t *>(data));
	default:
		return FXP_DIAG_OWN_COMMAND;
	}
}

void
fxp_diag_drop_frames(fxp_diag_state *d)
{
	if (d->lock == nullptr)
		return;		// never prepared, so it never held a frame
	mtx_lock(d->lock);
	for (mbuf *&m : d->recv) {
		if (m != nullptr)
			m_freem(m);
		m = nullptr;
	}
	mtx_unlock(d->lock);
}

} // namespace kernel
