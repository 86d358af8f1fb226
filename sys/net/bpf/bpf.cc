// The capture devices bpf0, bpf1, ...: each open device is one capture
// descriptor with a store, a hold and a free buffer. Taps store accepted
// packets behind capture headers into the store buffer; a full store
// buffer rotates into the hold buffer, which one read hands over whole.

#include "net/bpf/bpfdesc.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/eventhandler.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/poll.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/uaccess.h"
#include "sys/uio.h"

namespace kernel {

// Implements the character device side of packet capture: open, read, write, ioctl, poll and
// kevent on one bpf_d per device, plus the buffer and time-out machinery behind them. Packets
// enter through catchpacket, which appends records to the store buffer; bpf_wakeup then tells
// sleepers, pollers and kevents, and bpfread takes the hold buffer. Writes go the other way, from
// bpf_movein through the write filter to the interface's output routine. Buffers, filters and
// time-out state belong under bd_mtx, the attach lists under bpf_mtx; where both are held, bpf_mtx
// is taken first.
extern int debug_mpsafenet;

int bpf_bufsize = 4096;
int bpf_maxbufsize = 524288;
int bpf_maxinsns = 512;

namespace {

constexpr int PRINET = PSOCK;	// the network's sleep priority
constexpr int BPF_MINBUFSIZE = 32;
constexpr int BPF_MAXWRITE = 2048;
// Room left in front of a written frame, where it fits, for the headers
// the output path puts there (an engine-backed port adds TTP, TNP and
// link headers, 50 bytes): without it each of them costs a second mbuf
// and the driver a second buffer.
constexpr int BPF_WRITE_LEADING = 64;
constexpr int BPF_SIGIO = 23;
constexpr uint32_t BPF_WRITE_DOWN_BITS = 0x6;	// interface flags that refuse writes
constexpr uint32_t BPF_XBPF_LEN = sizeof(xbpf_d);
// Marks a device whose descriptor is being made.
bpf_d *const BPF_RESERVED = reinterpret_cast<bpf_d *>(uintptr_t(1));

// Scoped hold of Giant for calls into the network code, taken when debug_mpsafenet is 0. The
// decision is kept in held, so the destructor unlocks exactly what the constructor locked even if
// the variable changes in between.
struct net_giant {
	bool held;
	net_giant() : held(!debug_mpsafenet) { if (held) mtx_lock(&Giant); }
	~net_giant() { if (held) mtx_unlock(&Giant); }
};

inline bpf_d *
dev_d(cdev *dev)
{
	return static_cast<bpf_d *>(dev->si_drv1);
}

void
record_pid(bpf_d *d, thread *td)
{
	if (td != nullptr && td->td_proc != nullptr)
		d->bd_pid = td->td_proc->p_pid;
}

// Moves the store buffer to the hold slot and the free buffer to the store slot, by pointer and
// without copying. The caller holds bd_mtx and makes sure that the hold slot is empty and a free
// buffer exists; otherwise a buffer would be lost or the store pointer would become null.
inline void
rotate(bpf_d *d)
{
	d->bd_hbuf = d->bd_sbuf;
	d->bd_hlen = d->bd_slen;
	d->bd_sbuf = d->bd_fbuf;
	d->bd_slen = 0;
	d->bd_fbuf = nullptr;
}

// Stops a waiting time-out; true when it had already fired.
bool
cancel_timeout(bpf_d *d)
{
	const bool fired = d->bd_state == BPF_TIMED_OUT;
	if (d->bd_state == BPF_WAITING)
		callout_stop(&d->bd_callout);
	// Both outcomes end in BPF_IDLE, so a fired time-out is consumed here. A caller that still
	// cares about it must keep the return value, as bpfread does.
	d->bd_state = BPF_IDLE;
	return fired;
}

// Tells whether a read would find data at once. Stored bytes count only in immediate mode or after
// a time-out; otherwise the reader waits for a full buffer to rotate into the hold slot.
bool
readable(const bpf_d *d)
{
	return d->bd_hlen != 0 ||
	    ((d->bd_immediate || d->bd_state == BPF_TIMED_OUT) && d->bd_slen != 0);
}

// Starts the read time-out for poll and kevent, which return instead of sleeping. Only an idle
// descriptor is armed: repeated polls do not push back a running timer, and a fired one is not
// forgotten. A bd_rtout of 0 means no time-out.
void
arm_timeout(bpf_d *d)
{
	if (d->bd_rtout != 0 && d->bd_state == BPF_IDLE) {
		callout_reset(&d->bd_callout, int(d->bd_rtout), bpf_timed_out, d);
		d->bd_state = BPF_WAITING;
	}
}

// The knote list of a descriptor is locked by bd_mtx itself, through these three callbacks. That
// is why bpf_wakeup, which already holds the mutex, passes 1 as the last argument of knote.
void bpf_kq_lock(void *arg) { mtx_lock(static_cast<mtx *>(arg)); }
void bpf_kq_unlock(void *arg) { mtx_unlock(static_cast<mtx *>(arg)); }
int bpf_kq_locked(void *arg) { return mtx_owned(static_cast<mtx *>(arg)); }

d_open_t bpfopen;
d_close_t bpfclose;
d_read_t bpfread;
d_write_t bpfwrite;
d_ioctl_t bpfioctl;
d_poll_t bpfpoll;
d_kqfilter_t bpfkqfilter;

} // namespace

cdevsw bpf_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "bpf", .d_open = bpfopen,
	.d_close = bpfclose, .d_read = bpfread, .d_write = bpfwrite, .d_ioctl = bpfioctl,
	.d_poll = bpfpoll, .d_kqfilter = bpfkqfilter
};

// Empties the descriptor and zeroes its counters. A held buffer goes back to the free slot, so the
// next rotation has one again; the store buffer stays in place and is overwritten from its start.
void
reset_d(bpf_d *d)
{
	if (d->bd_hbuf != nullptr) {
		d->bd_fbuf = d->bd_hbuf;
		d->bd_hbuf = nullptr;
	}
	d->bd_slen = 0;
	d->bd_hlen = 0;
	d->bd_rcount = 0;
	d->bd_dcount = 0;
	d->bd_fcount = 0;
}

// Allocates two buffers for three slots: store and free are filled, hold starts empty. From then
// on the second buffer is either free or held. The malloc calls may sleep, so no mutex may be held
// here. On failure nothing stays allocated.
int
bpf_allocbufs(bpf_d *d)
{
	d->bd_fbuf = static_cast<caddr_t>(malloc(size_t(d->bd_bufsize), M_BPF, M_WAITOK));
	if (d->bd_fbuf == nullptr)
		return ENOBUFS;
	d->bd_sbuf = static_cast<caddr_t>(malloc(size_t(d->bd_bufsize), M_BPF, M_WAITOK));
	if (d->bd_sbuf == nullptr) {
		free(d->bd_fbuf, M_BPF);
		d->bd_fbuf = nullptr;
		return ENOBUFS;
	}
	d->bd_slen = 0;
	d->bd_hlen = 0;
	return 0;
}

// Releases what the descriptor owns, but not the bpf_d itself. The mutex is destroyed too, so the
// descriptor must be detached and its callout drained before this, in the order bpfclose follows.
void
bpf_freed(bpf_d *d)
{
	caddr_t *bufs[] = {&d->bd_sbuf, &d->bd_hbuf, &d->bd_fbuf};
	for (caddr_t *b : bufs) {
		if (*b != nullptr)
			free(*b, M_BPF);
		*b = nullptr;
	}
	if (d->bd_rfilter != nullptr)
		free(d->bd_rfilter, M_BPF);
	if (d->bd_wfilter != nullptr)
		free(d->bd_wfilter, M_BPF);
	d->bd_rfilter = d->bd_wfilter = nullptr;
	mtx_destroy(&d->bd_mtx);
}

// Called with bd_mtx held. A pending time-out is cancelled; one that has
// fired stays fired, so that the poll or kevent it wakes finds the
// descriptor readable.
void
bpf_wakeup(bpf_d *d)
{
	if (d->bd_state == BPF_WAITING) {
		callout_stop(&d->bd_callout);
		d->bd_state = BPF_IDLE;
	}
	// Wakes the reader that sleeps in bpfread on the same address, d.
	wakeup(d);
	if (d->bd_async && d->bd_sig != 0 && d->bd_sigio != nullptr)
		pgsigio(&d->bd_sigio, d->bd_sig, 0);
	selwakeuppri(&d->bd_sel, PRINET);
	knote(&d->bd_sel.si_note, 0, 1);
}

void
bpf_timed_out(void *arg)
{
	auto *d = static_cast<bpf_d *>(arg);
	mtx_guard g(&d->bd_mtx);
	// Only a wait still in progress may turn into a time-out; a state that was reset to idle
	// meanwhile is left alone.
	if (d->bd_state == BPF_WAITING) {
		d->bd_state = BPF_TIMED_OUT;
		// With nothing stored there is nobody to wake yet. The state stays BPF_TIMED_OUT, and
		// catchpacket then wakes the reader at the first packet that arrives.
		if (d->bd_slen != 0)
			bpf_wakeup(d);
	}
}

// Called with bd_mtx held, from the packet path: never blocks.
void
catchpacket(bpf_d *d, const uint8_t *pkt, uint32_t wirelen, uint32_t snaplen,
    bpf_copy_fn copy)
{
	// A record is the header plus the smaller of snaplen and wirelen. With a 20-byte header, a
	// 1500-byte packet and a snaplen of 96, totlen is 116. The cap at bd_bufsize makes sure that
	// one record fits an empty buffer, which the rotation below relies on.
	const uint32_t hdrlen = d->bd_bif->bif_hdrlen;
	uint32_t totlen = hdrlen + (snaplen < wirelen ? snaplen : wirelen);
	if (totlen > uint32_t(d->bd_bufsize))
		totlen = uint32_t(d->bd_bufsize);
	// Records start at multiples of 4: after 101 stored bytes the next one begins at 104. The
	// padding is added only when another record follows, so bd_slen ends at the last packet byte.
	uint32_t curlen = BPF_WORDALIGN(uint32_t(d->bd_slen));
	bool wake = false;
	if (curlen + totlen > uint32_t(d->bd_bufsize)) {
		// No free buffer means that the hold buffer has not been read yet. The packet is dropped
		// and counted, because the packet path cannot wait for the reader.
		if (d->bd_fbuf == nullptr) {
			d->bd_dcount++;
			return;
		}
		rotate(d);
		wake = true;
		curlen = 0;
	} else if (d->bd_immediate || d->bd_state == BPF_TIMED_OUT) {
		wake = true;
	}
	auto *h = reinterpret_cast<bpf_hdr *>(d->bd_sbuf + curlen);
	timeval tv;
	microtime(&tv);
	h->bh_tstamp.tv_sec = int32_t(tv.tv_sec);
	h->bh_tstamp.tv_usec = int32_t(tv.tv_usec);
	h->bh_datalen = wirelen;
	// Bytes really captured, after both caps; bh_datalen keeps the length on the wire, so a reader
	// can tell a cut packet by comparing the two.
	h->bh_caplen = totlen - hdrlen;
	h->bh_hdrlen = uint16_t(hdrlen);
	copy(pkt, reinterpret_cast<uint8_t *>(h) + hdrlen, h->bh_caplen);
	d->bd_slen = int32_t(curlen + totlen);
	if (wake)
		bpf_wakeup(d);
}

// Installs a program that is already in kernel memory, as read or write filter by cmd. Null insns
// remove the filter, and a null program accepts everything. The copy is made before the lock is
// taken, because malloc may sleep.
int
bpf_setf_insns(bpf_d *d, const bpf_insn *insns, uint32_t len, u_long cmd)
{
	bpf_insn **slot = cmd == BIOCSETWF ? &d->bd_wfilter : &d->bd_rfilter;
	bpf_insn *fcode = nullptr;
	if (insns != nullptr) {
		if (len > uint32_t(bpf_maxinsns) || bpf_validate(insns, int(len)) == 0)
			return EINVAL;
		fcode = static_cast<bpf_insn *>(malloc(len * sizeof(bpf_insn), M_BPF, M_WAITOK));
		if (fcode == nullptr)
			return ENOMEM;
		bcopy(insns, fcode, len * sizeof(bpf_insn));
	}
	bpf_insn *old;
	{
		// Swapping the pointer and emptying the buffers under one lock hold keeps packets chosen
		// by the old filter from being read as results of the new one. The old program is freed
		// after the swap, when the slot no longer leads to it.
		mtx_guard g(&d->bd_mtx);
		old = *slot;
		*slot = fcode;
		reset_d(d);
	}
	if (old != nullptr)
		free(old, M_BPF);
	return 0;
}

namespace {

// The program is checked in kernel memory: copy in first, then validate,
// so that what runs is what was checked.
int
bpf_setf(bpf_d *d, const bpf_program *fp, u_long cmd)
{
	// A null pointer with length 0 is the request to remove the filter; a null pointer with any
	// other length is refused.
	if (fp->bf_insns == nullptr) {
		if (fp->bf_len != 0)
			return EINVAL;
		return bpf_setf_insns(d, nullptr, 0, cmd);
	}
	// The length is bounded before it is multiplied and allocated, so size cannot overflow with
	// the default limit: 512 instructions make 4096 bytes.
	if (fp->bf_len > uint32_t(bpf_maxinsns) || fp->bf_len == 0)
		return EINVAL;
	const size_t size = fp->bf_len * sizeof(bpf_insn);
	auto *tmp = static_cast<bpf_insn *>(malloc(size, M_BPF, M_WAITOK));
	if (tmp == nullptr)
		return ENOMEM;
	int error = copyin(user_ptr<const void>::from_raw(fp->bf_insns), tmp, size);
	if (error == 0)
		error = bpf_setf_insns(d, tmp, fp->bf_len, cmd);
	free(tmp, M_BPF);
	return error;
}

// Builds an mbuf with a packet header from the writer's bytes and runs wfilter over it. On success
// *mp belongs to the caller; on error the mbuf is freed and *mp is left unset. The allocation and
// uiomove may sleep, so it must be called without a mutex.
int
bpf_movein(uio *uio, uint32_t dlt, uint32_t mtu, mbuf **mp, const bpf_insn *wfilter)
{
	int hlen;
	switch (dlt) {
	case 0:
		hlen = 4;
		break;
	case 1:
	case 178:
		hlen = 14;
		break;
	case 8:
	case 10:
	case 12:
		hlen = 0;
		break;
	default:
		return EIO;
	}
	const int len = uio->uio_resid;
	// The limit is the link header plus the MTU: with hlen 14 and an MTU of 1500, 1514 bytes pass
	// and 1515 give EMSGSIZE. BPF_MAXWRITE is a second limit that holds for larger MTUs.
	if (uint32_t(len) > uint32_t(hlen) + mtu)
		return EMSGSIZE;
	if (len > BPF_MAXWRITE)
		return EIO;
	mbuf *m = len > MHLEN ? m_getcl(M_TRYWAIT, MT_DATA, M_PKTHDR) :
	    m_gethdr(M_TRYWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	const int room = (len > MHLEN ? MCLBYTES : MHLEN) - len;
	// Moves the start of data back by at most 64 bytes, and never so far that the frame would not
	// fit. A smaller room is rounded down to a multiple of 4: 30 spare bytes give 28, 100 give 64.
	m->data += room < BPF_WRITE_LEADING ? room & ~3 : BPF_WRITE_LEADING;
	m->len = len;
	m_pkthdr(m).len = len;
	m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
	if (len < hlen) {
		m_freem(m);
		return EPERM;
	}
	int error = uiomove(m->data, len, uio);
	if (error == 0 &&
	    bpf_filter(wfilter, mtod<const uint8_t *>(m), uint32_t(len), uint32_t(len)) == 0)
		error = EPERM;
	if (error != 0) {
		m_freem(m);
		return error;
	}
	*mp = m;
	return 0;
}

int
bpfopen(cdev *dev, int, int, thread *td)
{
	{
		mtx_guard g(&bpf_mtx);
		if (dev->si_drv1 != nullptr)
			return EBUSY;
		// The mark claims the device before the lock is dropped. The allocation below may sleep,
		// and a second open in that time gets EBUSY instead of making a second descriptor.
		dev->si_drv1 = BPF_RESERVED;
	}
	if (!(dev->si_flags & SI_NAMED))
		make_dev(&bpf_cdevsw, minor(dev), 0, 0, 0600, "bpf%d", dev2unit(dev));
	auto *d = static_cast<bpf_d *>(malloc(sizeof(bpf_d), M_BPF, M_WAITOK | M_ZERO));
	d->bd_bufsize = bpf_bufsize;
	d->bd_sig = BPF_SIGIO;
	d->bd_seesent = 1;
	record_pid(d, td);
	if (td != nullptr && td->td_proc != nullptr)
		strlcpy(d->bd_pcomm, td->td_proc->p_comm, 19);
	mtx_init(&d->bd_mtx, devtoname(dev), "bpf cdev lock", MTX_DEF);
	callout_init_mtx(&d->bd_callout, &d->bd_mtx, 0);
	knlist_init(&d->bd_sel.si_note, &d->bd_mtx, bpf_kq_lock, bpf_kq_unlock, bpf_kq_locked);
	// The real pointer replaces the mark only once the mutex, callout and knote list are set up,
	// since the other entry points use them straight from si_drv1.
	dev->si_drv1 = d;
	return 0;
}

int
bpfclose(cdev *dev, int, int, thread *)
{
	bpf_d *d = dev_d(dev);
	{
		mtx_guard g(&d->bd_mtx);
		cancel_timeout(d);
	}
	// Waits for a time-out handler that may already be running, so that it cannot touch the
	// descriptor after it is freed. This is done without bd_mtx, which the handler needs in order
	// to finish.
	callout_drain(&d->bd_callout);
	funsetown(&d->bd_sigio);
	{
		// bd_mtx was released above, so bpf_mtx is not taken after it, which would reverse the
		// lock order used in bpfwrite and the statistics handler.
		mtx_guard g(&bpf_mtx);
		bpf_detachd(d);
	}
	selwakeuppri(&d->bd_sel, PRINET);
	knlist_clear(&d->bd_sel.si_note, 0);
	knlist_destroy(&d->bd_sel.si_note);
	bpf_freed(d);
	dev->si_drv1 = nullptr;
	free(d, M_BPF);
	return 0;
}

// Hands over one whole hold buffer per call. If none is ready, it takes the store buffer in
// immediate mode or after a time-out, and otherwise sleeps until a wakeup, a signal or the read
// time-out.
int
bpfread(cdev *dev, uio *uio, int ioflag)
{
	bpf_d *d = dev_d(dev);
	// The request must be exactly one buffer long. Whatever the hold buffer contains then fits in
	// a single copy, and no record is split between reads.
	if (uio->uio_resid != d->bd_bufsize)
		return EINVAL;
	mtx_lock(&d->bd_mtx);
	// cancel_timeout resets the state, so the fact that a poll's time-out had fired is kept in a
	// local for the loop below.
	const bool timed_out = cancel_timeout(d);
	while (d->bd_hbuf == nullptr) {
		// A time-out that fired while this reader slept counts too.
		if ((d->bd_immediate || timed_out || d->bd_state == BPF_TIMED_OUT) &&
		    d->bd_slen != 0) {
			rotate(d);
			break;
		}
		if (d->bd_bif == nullptr) {
			mtx_unlock(&d->bd_mtx);
			return ENXIO;
		}
		if (ioflag & IO_NDELAY) {
			mtx_unlock(&d->bd_mtx);
			return EWOULDBLOCK;
		}
		// msleep gives up bd_mtx while asleep and takes it again before returning, so each
		// condition is tested afresh. A bd_rtout of 0 sleeps without a limit.
		int error = msleep(d, &d->bd_mtx, PRINET | PCATCH, "bpf", int(d->bd_rtout));
		if (error == EINTR || error == ERESTART) {
			mtx_unlock(&d->bd_mtx);
			return error;
		}
		// The read time-out ran out. A buffer that was rotated meanwhile is preferred, then
		// whatever is stored; with neither, the read returns 0 with no bytes copied.
		if (error == EWOULDBLOCK) {
			if (d->bd_hbuf != nullptr)
				break;
			if (d->bd_slen == 0) {
				mtx_unlock(&d->bd_mtx);
				return 0;
			}
			rotate(d);
			break;
		}
		if (d->bd_bif == nullptr && d->bd_hbuf == nullptr) {
			mtx_unlock(&d->bd_mtx);
			return ENXIO;
		}
	}
	// The copy to the reader may fault and sleep, so it runs without the mutex. Packets go on into
	// the store buffer meanwhile.
	mtx_unlock(&d->bd_mtx);
	// Only this reader releases or reuses the hold buffer.
	int error = uiomove(d->bd_hbuf, d->bd_hlen, uio);
	mtx_guard g(&d->bd_mtx);
	d->bd_fbuf = d->bd_hbuf;
	d->bd_hbuf = nullptr;
	d->bd_hlen = 0;
	return error;
}

int
bpfwrite(cdev *dev, uio *uio, int)
{
	bpf_d *d = dev_d(dev);
	// BIOCSETIF and a detach change the attach point under the
	// descriptor's lock: read the point, its device and the media record
	// under it too.
	bpf_if *bp;
	ifd *ifp;
	uint32_t dlt, mtu = 1500;
	{
		mtx_guard g(&d->bd_mtx);
		if ((bp = d->bd_bif) == nullptr)
			return ENXIO;
		ifp = bpf_point_ifd(bp);
		if (ifp->ifd_ifflags & BPF_WRITE_DOWN_BITS)
			return ENETDOWN;
		dlt = bp->bif_dlt;
		// The media record: speed (u64), then the MTU (u32).
		if (ifp->ifd_media_rec != nullptr)
			bcopy(static_cast<const uint8_t *>(ifp->ifd_media_rec) + 8, &mtu, sizeof(mtu));
	}
	// An empty write succeeds without sending anything, but only after the checks for an attached
	// and usable interface.
	if (uio->uio_resid == 0)
		return 0;
	// The copy from the writer may sleep, without the lock: the write
	// filter (which BIOCSETWF may replace meanwhile) runs after it, under
	// the lock, and the frame goes out only if the descriptor is still
	// where the write began.
	mbuf *m;
	// The null filter lets every frame through at this stage; the descriptor's own write filter is
	// applied below, under the lock.
	int error = bpf_movein(uio, dlt, mtu, &m, nullptr);
	if (error != 0)
		return error;
	int (*output)(ifd *, mbuf *);
	{
		// bpf_mtx keeps the point from going between the check and
		// the hold.
		mtx_guard gp(&bpf_mtx);
		mtx_guard g(&d->bd_mtx);
		if (d->bd_bif != bp)
			error = ENXIO;
		else if (bpf_filter(d->bd_wfilter, mtod<const uint8_t *>(m), uint32_t(m->len),
		    uint32_t(m->len)) == 0)
			error = EPERM;
		else if ((output = ifp->ifd_m.output) == nullptr)
			error = ENXIO;
		else
			bpf_write_hold_locked(bp);
	}
	if (error != 0) {
		m_freem(m);
		return error;
	}
	{
		// The frame is handed to output, and this function does not free it afterwards, whatever
		// the result. The hold taken above lasts until output returns, since ifp is reached
		// through that attach point.
		net_giant g;
		error = output(ifp, m);
	}
	bpf_write_release(bp);
	return error;
}

// Handles the control requests; addr is the kernel copy of the argument, read and written in
// place. Every request first cancels a pending or fired time-out, even one that only queries a
// value.
int
bpfioctl(cdev *dev, u_long cmd, caddr_t addr, int, thread *td)
{
	bpf_d *d = dev_d(dev);
	record_pid(d, td);
	{
		mtx_guard g(&d->bd_mtx);
		cancel_timeout(d);
	}
	// Once locked, a descriptor accepts only the requests listed here. Changing filters,
	// interface, link type or signal gives EPERM, and no request in this switch clears the lock
	// again.
	if (d->bd_locked) {
		switch (cmd) {
		case FIONREAD: case BIOCGBLEN: case BIOCFLUSH: case BIOCGDLT:
		case BIOCGDLTLIST: case BIOCGETIF: case BIOCSRTIMEOUT: case BIOCGRTIMEOUT:
		case BIOCGSTATS: case BIOCIMMEDIATE: case BIOCGRSIG: case BIOCGHDRCMPLT:
		case BIOCLOCK: case TIOCGPGRP:
			break;
		default:
			return EPERM;
		}
	}
	auto *ip = reinterpret_cast<int32_t *>(addr);
	auto *up = reinterpret_cast<uint32_t *>(addr);
	switch (cmd) {
	// Counts stored and held bytes together, with headers and padding. With 4000 held and 200
	// stored it reports 4200, although a single read returns the held buffer only.
	case FIONREAD: {
		mtx_guard g(&d->bd_mtx);
		*ip = d->bd_slen + (d->bd_hbuf != nullptr ? d->bd_hlen : 0);
		return 0;
	}
	case BPF_SIOCGIFADDR:
		if (d->bd_bif == nullptr)
			return EINVAL;
		bpf_copy_ifaddr(bpf_point_ifd(d->bd_bif)->ifd_lladdr, addr);
		return 0;
	case BIOCGBLEN:
		*ip = d->bd_bufsize;
		return 0;
	case BIOCSBLEN: {
		// The size is fixed once an interface is attached: catchpacket checks its writes against
		// bd_bufsize, which must agree with the buffers allocated. The value actually used is
		// written back, so with the defaults 10 becomes 32 and 1000000 becomes 524288.
		if (d->bd_bif != nullptr)
			return EINVAL;
		int32_t size = *ip;
		if (size > bpf_maxbufsize)
			size = bpf_maxbufsize;
		if (size < BPF_MINBUFSIZE)
			size = BPF_MINBUFSIZE;
		*ip = d->bd_bufsize = size;
		return 0;
	}
	case BIOCSETF:
	case BIOCSETWF:
		return bpf_setf(d, reinterpret_cast<const bpf_program *>(addr), cmd);
	case BIOCFLUSH: {
		mtx_guard g(&d->bd_mtx);
		reset_d(d);
		return 0;
	}
	case BIOCPROMISC: {
		if (d->bd_bif == nullptr)
			return EINVAL;
		// Each descriptor asks for promiscuous mode at most once, so repeated requests do not add
		// further references on the interface.
		if (d->bd_promisc)
			return 0;
		net_giant g;
		int error = ifpromisc(bpf_point_ifd(d->bd_bif), 1);
		if (error == 0)
			d->bd_promisc = 1;
		return error;
	}
	case BIOCGDLT:
		if (d->bd_bif == nullptr)
			return EINVAL;
		*up = d->bd_bif->bif_dlt;
		return 0;
	case BIOCGDLTLIST:
		if (d->bd_bif == nullptr)
			return EINVAL;
		return bpf_getdltlist(d, reinterpret_cast<bpf_dltlist *>(addr));
	case BIOCSDLT:
		if (d->bd_bif == nullptr)
			return EINVAL;
		return bpf_setdlt(d, *up);
	case BIOCGETIF:
		if (d->bd_bif == nullptr)
			return EINVAL;
		bpf_ifname(d, reinterpret_cast<bpf_ifreq *>(addr));
		return 0;
	case BIOCSETIF: {
		auto *rq = reinterpret_cast<bpf_ifreq *>(addr);
		// The name comes from the user and may lack a terminator; the last byte is forced to zero
		// before it is used as a string.
		rq->ifr_name[sizeof(rq->ifr_name) - 1] = '\0';
		return bpf_setif(d, rq->ifr_name);
	}
	case BIOCSRTIMEOUT: {
		auto *tv = reinterpret_cast<timeval *>(addr);
		if (int error = itimerfix(tv); error != 0)
			return error;
		d->bd_rtout = bpf_rtimeout_ticks(tv);
		return 0;
	}
	case BIOCGRTIMEOUT: {
		auto *tv = reinterpret_cast<timeval *>(addr);
		// Turns ticks back into time. With hz 1000 and a tick of 1000 microseconds, 1500 ticks
		// give 1 second and 500000 microseconds.
		tv->tv_sec = time_t(d->bd_rtout / uint32_t(hz));
		tv->tv_usec = decltype(tv->tv_usec)((d->bd_rtout % uint32_t(hz)) * uint32_t(tick));
		return 0;
	}
	case BIOCGSTATS: {
		auto *bs = reinterpret_cast<bpf_stat *>(addr);
		bs->bs_recv = d->bd_rcount;
		bs->bs_drop = d->bd_dcount;
		return 0;
	}
	case BIOCIMMEDIATE:
		d->bd_immediate = uint8_t(*up);
		return 0;
	case BIOCVERSION: {
		auto *bv = reinterpret_cast<bpf_version *>(addr);
		bv->bv_major = BPF_MAJOR_VERSION;
		bv->bv_minor = BPF_MINOR_VERSION;
		return 0;
	}
	case BIOCGRSIG:
		*ip = d->bd_sig;
		return 0;
	case BIOCSRSIG:
		// Signal numbers up to 31 are accepted. 0 is allowed as well and turns the signal off,
		// because bpf_wakeup sends none when bd_sig is 0.
		if (*up >= 32)
			return EINVAL;
		d->bd_sig = int32_t(*up);
		return 0;
	case BIOCGHDRCMPLT:
		*ip = d->bd_hdrcmplt;
		return 0;
	case BIOCSHDRCMPLT:
		d->bd_hdrcmplt = *ip != 0;
		return 0;
	case BIOCGSEESENT:
		*ip = d->bd_seesent;
		return 0;
	case BIOCSSEESENT:
		d->bd_seesent = *ip;
		return 0;
	case BIOCLOCK:
		d->bd_locked = 1;
		return 0;
	// Nothing to store here: bpfread learns of non-blocking mode from IO_NDELAY on each call.
	case FIONBIO:
		return 0;
	case FIOASYNC:
		d->bd_async = *ip;
		return 0;
	case FIOSETOWN:
		return fsetown(*ip, &d->bd_sigio);
	case FIOGETOWN:
		*ip = fgetown(&d->bd_sigio);
		return 0;
	case TIOCSPGRP:
		// A process group is passed to fsetown as a negative number, so group 123 is stored as
		// -123; TIOCGPGRP negates it again on the way out.
		return fsetown(-*ip, &d->bd_sigio);
	case TIOCGPGRP:
		*ip = -fgetown(&d->bd_sigio);
		return 0;
	default:
		return EINVAL;
	}
}

int
bpfpoll(cdev *dev, int events, thread *td)
{
	bpf_d *d = dev_d(dev);
	if (d->bd_bif == nullptr)
		return POLLOUT | POLLPRI;	// 6: the bits of an unattached descriptor
	record_pid(d, td);
	int revents = events & POLLOUT;
	if (events & (POLLIN | POLLRDNORM)) {
		// The readable test, selrecord and the timer start share one lock hold. A packet arriving
		// in between could otherwise wake nobody and leave the poller asleep.
		mtx_guard g(&d->bd_mtx);
		if (readable(d)) {
			revents |= events & (POLLIN | POLLRDNORM);
		} else {
			selrecord(td, &d->bd_sel);
			arm_timeout(d);
		}
	}
	return revents;
}

void
filt_bpfdetach(struct knote *kn)
{
	auto *d = static_cast<bpf_d *>(kn->kn_hook);
	knlist_remove(&d->bd_sel.si_note, kn, 0);
}

// Runs with bd_mtx held, as the lock of the knote list. It reports the same condition as poll, and
// starts the time-out when there is nothing to read yet.
int
filt_bpfread(struct knote *kn, long)
{
	auto *d = static_cast<bpf_d *>(kn->kn_hook);
	const bool ready = readable(d);
	if (ready) {
		kn->kn_data = d->bd_slen + (d->bd_hbuf != nullptr ? d->bd_hlen : 0);
	} else {
		arm_timeout(d);
	}
	return ready;
}

// The attach slot is null because bpfkqfilter itself puts the knote on the list.
filterops bpfread_filtops = {1, nullptr, filt_bpfdetach, filt_bpfread};

int
bpfkqfilter(cdev *dev, struct knote *kn)
{
	bpf_d *d = dev_d(dev);
	if (kn->kn_filter != EVFILT_READ)
		return 1;
	record_pid(d, curthread);
	kn->kn_fop = &bpfread_filtops;
	kn->kn_hook = d;
	knlist_add(&d->bd_sel.si_note, kn, 0);
	return 0;
}

// Copies one descriptor into its user-visible record. The record is zeroed first, so the padding
// carries no kernel memory out. The descriptor must be attached, since the interface name is read
// through bd_bif.
void
bpfstats_fill_xbpf(xbpf_d *x, bpf_d *d)
{
	bzero(x, sizeof(*x));
	x->bd_promisc = d->bd_promisc;
	x->bd_immediate = d->bd_immediate;
	x->bd_hdrcmplt = d->bd_hdrcmplt;
	x->bd_seesent = d->bd_seesent;
	x->bd_async = d->bd_async;
	x->bd_rcount = d->bd_rcount;
	x->bd_dcount = d->bd_dcount;
	x->bd_fcount = d->bd_fcount;
	x->bd_sig = d->bd_sig;
	x->bd_slen = d->bd_slen;
	x->bd_hlen = d->bd_hlen;
	x->bd_bufsize = d->bd_bufsize;
	x->bd_pid = d->bd_pid;
	strlcpy(x->bd_ifname, bpf_point_ifd(d->bd_bif)->ifd_name, sizeof(x->bd_ifname));
	strlcpy(x->bd_pcomm, d->bd_pcomm, 19);
	x->bd_locked = d->bd_locked;
}

int
bpf_stats_sysctl(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (int error = suser(req->td); error != 0)
		return error;
	// A call without a buffer asks for the size needed: three descriptors at 132 bytes each give
	// 396.
	if (req->oldptr == nullptr)
		return SYSCTL_OUT(req, nullptr, size_t(bpf_bpfd_cnt) * BPF_XBPF_LEN);
	if (bpf_bpfd_cnt == 0)
		return SYSCTL_OUT(req, nullptr, 0);
	const size_t len = req->oldlen;
	auto *xbd = static_cast<xbpf_d *>(malloc(len ? len : 1, M_BPF, M_WAITOK));
	if (xbd == nullptr)
		return ENOMEM;
	size_t n = 0;
	{
		mtx_guard g(&bpf_mtx);
		// The buffer was allocated before the lock, because malloc may sleep, and the count may
		// have changed since. Checking it again under bpf_mtx makes sure that the records written
		// below fit.
		if (len < size_t(bpf_bpfd_cnt) * BPF_XBPF_LEN) {
			free(xbd, M_BPF);
			return ENOMEM;
		}
		for (bpf_if *bp = bpf_iflist.first(); bp != nullptr; bp = bpf_if_list::next(bp))
			for (bpf_d *d = bp->bif_dlist.first(); d != nullptr; d = bpf_d_list::next(d)) {
				mtx_guard gd(&d->bd_mtx);
				bpfstats_fill_xbpf(&xbd[n++], d);
			}
	}
	int error = SYSCTL_OUT(req, xbd, n * BPF_XBPF_LEN);
	free(xbd, M_BPF);
	return error;
}

} // namespace

// Copies the address part of a link-level socket address to out and returns its length, or 0 when
// there is none.
uint32_t
bpf_copy_ifaddr(const void *lladdr, void *out)
{
	if (lladdr == nullptr)
		return 0;
	// The link-level socket address: length, family, zero (2), index (4),
	// type, name length, address length, selector length, then the name
	// and the address.
	const auto *sdl = static_cast<const uint8_t *>(lladdr);
	uint32_t nlen = sdl[offsetof(sockaddr_dl, sdl_nlen)];
	uint32_t alen = sdl[offsetof(sockaddr_dl, sdl_alen)];
	uint32_t reclen = sdl[offsetof(sockaddr_dl, sdl_len)];
	uint32_t head = offsetof(sockaddr_dl, sdl_data);
	// Never read past the record, nor write past the request.
	if (head + nlen >= reclen)
		return 0;
	// The test above proved head + nlen smaller than reclen, so this subtraction cannot wrap. With
	// head 12, a 3-byte name and a record of 20 bytes, a claimed address length of 6 is cut to 5.
	if (alen > reclen - head - nlen)
		alen = reclen - head - nlen;
	if (alen > sizeof(bpf_ifreq))
		alen = sizeof(bpf_ifreq);
	bcopy(sdl + head + nlen, out, alen);
	return alen;
}

// Converts a time-out to ticks. Zero stays 0, which the rest of the code takes as no time-out; a
// tvtohz result of 11 gives 10, and a result of 1 gives 1 rather than 0.
uint32_t
bpf_rtimeout_ticks(const timeval *tv)
{
	if (tv->tv_sec == 0 && tv->tv_usec == 0)
		return 0;
	// tvtohz counts the tick in progress; a time-out of one tick or less
	// still waits one tick, never "forever".
	int t = tvtohz(tv) - 1;
	return t < 1 ? 1 : uint32_t(t);
}

// Creates a bpf device on demand when a name such as bpf3 is looked up. It leaves *dev alone if
// another handler has already supplied a device or the name does not match.
void
bpf_clone(void *, ucred *, char *name, int namelen, cdev **dev)
{
	if (*dev != nullptr)
		return;
	int unit;
	if (dev_stdclone(name, nullptr, "bpf", &unit) != 1)
		return;
	(void)namelen;
	*dev = make_dev(&bpf_cdevsw, unit2minor(unit), 0, 0, 0600, "bpf%d", unit);
	if (*dev == nullptr)
		return;
	dev_ref(*dev);
	(*dev)->si_flags |= SI_CHEAPCLONE;
}

void
bpf_drvinit(void *)
{
	// The global state is set up before the clone handler is registered, because from then on a
	// lookup can create a device and lead to an open.
	bpf_global_init();
	(void)EVENTHANDLER_REGISTER(dev_clone, bpf_clone, static_cast<void *>(nullptr), 1000);
}

SYSINIT(bpfdev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, bpf_drvinit, nullptr);

SYSCTL_NODE(_net, OID_AUTO, bpf, CTLFLAG_RW, nullptr, "bpf sysctl");
SYSCTL_INT(_net_bpf, OID_AUTO, bufsize, CTLFLAG_RW, &bpf_bufsize, 0, "");
SYSCTL_INT(_net_bpf, OID_AUTO, maxbufsize, CTLFLAG_RW, &bpf_maxbufsize, 0, "");
SYSCTL_INT(_net_bpf, OID_AUTO, maxinsns, CTLFLAG_RW, &bpf_maxinsns, 0, "");
SYSCTL_PROC(_net_bpf, OID_AUTO, stats, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    bpf_stats_sysctl, "bpf_xstats", "bpf statistics portal");

} // namespace kernel
