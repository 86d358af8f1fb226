// The UHCI schedule: a frame list whose entries lead to 128 virtual
// frames; each frame's head TD leads to its interrupt QHs, then to the one
// chain every frame shares: low-speed control, full-speed control, bulk,
// and a last QH that closes the loop back to full-speed control while bulk
// traffic waits. Completion is found from the interrupt (or by polling),
// time-outs by a callout per transfer whose abort runs in the task thread.

#include "dev/usb/uhcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// One block yields 4096 / 32 = 128 slots. Slots are laid at this stride without a size check, so a
// slot type must fit in 32 bytes.
constexpr unsigned UHCI_SLOT_BLOCK = 4096;
constexpr unsigned UHCI_SLOT_SIZE = 32;

const char *
uhci_name(uhci_controller_record *sc)
{
	return sc->dev != nullptr ? device_get_nameunit(sc->dev) : "uhci";
}

void
uwrite4(uhci_controller_record *sc, unsigned r, uint32_t v)
{
	outl(u_int(sc->iobase + r), v);
}

// A 4096-byte block cut into 32-byte slots, each knowing its address and
// handed to push; blocks are never given back.
template <typename Slot, typename Push>
bool
uhci_grow(Push push)
{
	usbd_dma_slice dma;
	if (usb_allocmem(UHCI_SLOT_BLOCK, UHCI_TD_ALIGN, &dma) != USBD_NORMAL_COMPLETION)
		return false;
	auto *k = static_cast<char *>(usb_dma_kaddr(&dma));
	for (unsigned off = 0; off < UHCI_SLOT_BLOCK; off += UHCI_SLOT_SIZE) {
		// No constructor runs: only physaddr is set here, and the hardware part holds whatever the
		// block held until the allocators zero it.
		auto *slot = reinterpret_cast<Slot *>(k + off);
		slot->physaddr = usb_dma_paddr(&dma) + off;
		push(slot);
	}
	return true;
}

} // namespace

uint16_t
uhci_read2(uhci_controller_record *sc, unsigned r)
{
	return inw(u_int(sc->iobase + r));
}

void
uhci_write2(uhci_controller_record *sc, unsigned r, uint16_t v)
{
	outw(u_int(sc->iobase + r), v);
}

// The controller does not end a global reset by itself, so the bit is held for 100 ms and then
// cleared by writing 0, which also clears the rest of the command register.
void
uhci_globalreset(uhci_controller_record *sc)
{
	uhci_write2(sc, UHCI_CMD, UHCI_CMD_GRESET);
	usb_delay_ms(&sc->bus, 100);
	uhci_write2(sc, UHCI_CMD, 0);
}

// Unlike the global reset, the controller clears this bit itself when done. It is polled about
// once a millisecond for up to 100 rounds; running out only prints a message, and the caller is
// not told.
void
uhci_reset(uhci_controller_record *sc)
{
	uhci_write2(sc, UHCI_CMD, UHCI_CMD_HCRESET);
	unsigned n = 0;
	for (; n < 100 && (uhci_read2(sc, UHCI_CMD) & UHCI_CMD_HCRESET); n++)
		usb_delay_ms(&sc->bus, 1);
	if (n >= 100)
		printf("%s: controller did not reset\n", uhci_name(sc));
}

// Changes only the run bit, keeping the other command bits, then waits until the halted bit
// agrees: clear after a start, set after a stop. It looks up to 10 times, a millisecond apart,
// before returning USBD_IOERROR.
usbd_status
uhci_run(uhci_controller_record *sc, int run)
{
	uint16_t cmd = uhci_read2(sc, UHCI_CMD);
	cmd = run ? uint16_t(cmd | UHCI_CMD_RS) : uint16_t(cmd & ~UHCI_CMD_RS);
	uhci_write2(sc, UHCI_CMD, cmd);
	for (int n = 0; n < 10; n++) {
		bool halted = uhci_read2(sc, UHCI_STS) & UHCI_STS_HCH;
		if (run ? !halted : halted)
			return USBD_NORMAL_COMPLETION;
		usb_delay_ms(&sc->bus, 1);
	}
	printf("%s: cannot %s\n", uhci_name(sc), run ? "start" : "stop");
	return USBD_IOERROR;
}

// Free TDs are threaded through link.std, and an empty list is refilled a block at a time. Only
// the hardware part is zeroed, because physaddr must survive every reuse. Returns null when no
// block can be had.
uhci_td_slot *
uhci_alloc_std(uhci_controller_record *sc)
{
	if (sc->freetds == nullptr &&
	    !uhci_grow<uhci_td_slot>([sc](uhci_td_slot *p) { uhci_free_std(sc, p); }))
		return nullptr;
	uhci_td_slot *std = sc->freetds;
	sc->freetds = std->link.std;
	memset(const_cast<uhci_td *>(&std->td), 0, sizeof(std->td));
	std->link.std = nullptr;
	return std;
}

void
uhci_free_std(uhci_controller_record *sc, uhci_td_slot *std)
{
	std->link.std = sc->freetds;
	sc->freetds = std;
}

// Works like uhci_alloc_std, with hlink as the free-list thread. The software links and pos are
// cleared too, so an interrupt QH needs its pos set again before uhci_add_intr.
uhci_qh_slot *
uhci_alloc_sqh(uhci_controller_record *sc)
{
	if (sc->freeqhs == nullptr &&
	    !uhci_grow<uhci_qh_slot>([sc](uhci_qh_slot *p) { uhci_free_sqh(sc, p); }))
		return nullptr;
	uhci_qh_slot *sqh = sc->freeqhs;
	sc->freeqhs = sqh->hlink;
	memset(const_cast<uhci_qh *>(&sqh->qh), 0, sizeof(sqh->qh));
	sqh->hlink = nullptr;
	sqh->elink = nullptr;
	sqh->pos = 0;
	return sqh;
}

void
uhci_free_sqh(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	sqh->hlink = sc->freeqhs;
	sc->freeqhs = sqh;
}

// Frees from std up to but not including stdend; a null stdend frees the whole chain.
void
uhci_free_std_chain(uhci_controller_record *sc, uhci_td_slot *std, uhci_td_slot *stdend)
{
	while (std != stdend) {
		// Read before the free, which overwrites link.std with the free-list link.
		uhci_td_slot *next = std->link.std;
		uhci_free_std(sc, std);
		std = next;
	}
}

// Cuts a transfer into TDs of one packet each and hands back the first and last. No TD here asks
// for an interrupt; a caller wanting one must set that on the last. A zero length without
// USBD_FORCE_SHORT_XFER succeeds with both pointers null, so callers must allow for an empty
// chain.
usbd_status
uhci_alloc_std_chain(uhci_pipe_state *upipe, uhci_controller_record *sc, unsigned len, int rd,
    uint16_t flags, usbd_dma_slice *dma, uhci_td_slot **sp, uhci_td_slot **ep)
{
	usbd_device_record *dev = upipe->pipe.device;
	const usb_endpoint_descriptor *ed = upipe->pipe.endpoint->edesc;
	unsigned maxp = usb_getw(ed->wMaxPacketSize);
	if (maxp == 0) {
		printf("uhci_alloc_std_chain: maxp=0\n");
		return USBD_INVAL;
	}
	// Rounds up: 130 bytes at maxp 64 need 3 TDs. With a forced short packet, 128 bytes also need
	// 3, the last one empty, since 128 divides evenly.
	unsigned ntd = (len + maxp - 1) / maxp;
	if ((flags & USBD_FORCE_SHORT_XFER) && len % maxp == 0)
		ntd++;
	*sp = *ep = nullptr;
	if (ntd == 0)
		return USBD_NORMAL_COMPLETION;
	// The chain is built backwards, so this works out the last TD's toggle. Starting from 0, three
	// TDs go 0, 1, 0: the last has 0 and the pipe goes on with 1. Two TDs go 0, 1: the last has 1
	// and the pipe goes on with 0.
	unsigned tog = upipe->nexttoggle;
	if (ntd % 2 == 0)
		tog ^= 1;
	upipe->nexttoggle = tog ^ 1;
	uint32_t status = UHCI_TD_CERR3 | UHCI_TD_ACTIVE | UHCI_TD_ZERO_ACTLEN;
	if (dev->speed == USB_SPEED_LOW)
		status |= UHCI_TD_LS;
	if (flags & USBD_SHORT_XFER_OK)
		status |= UHCI_TD_SPD;
	unsigned addr = dev->address, endpt = ed->bEndpointAddress & UE_ADDR;
	// Without a buffer the base is 0, which suits only TDs that carry no data.
	uint32_t base = dma != nullptr && dma->block != nullptr ? usb_dma_paddr(dma) : 0;
	uhci_td_slot *lastp = nullptr;
	uint32_t lastlink = UHCI_PTR_T;
	// Built from the last TD back to the first.
	for (int i = int(ntd) - 1; i >= 0; i--) {
		uhci_td_slot *p = uhci_alloc_std(sc);
		if (p == nullptr) {
			uhci_free_std_chain(sc, lastp, nullptr);
			return USBD_NOMEM;
		}
		// The chain is kept twice: link.std for the driver to walk, td_link with physical
		// addresses for the controller. UHCI_PTR_VF makes the controller go on down this chain
		// before moving to the next QH.
		p->link.std = lastp;
		p->td.td_link = lastlink;
		lastp = p;
		lastlink = p->physaddr | UHCI_PTR_VF;
		p->td.td_status = status;
		unsigned l = maxp;
		// Only the last TD may be short. At maxp 64, 130 bytes leave 2 for it; 128 bytes leave 0,
		// which means a full 64 unless the empty packet was asked for.
		if (unsigned(i) == ntd - 1) {
			l = len % maxp;
			if (l == 0 && !(flags & USBD_FORCE_SHORT_XFER))
				l = maxp;
			*ep = p;
		}
		p->td.td_token = uhci_td_token(rd ? UHCI_PID_IN : UHCI_PID_OUT, addr, endpt, tog, l);
		p->td.td_buffer = base + unsigned(i) * maxp;
		tog ^= 1;
	}
	*sp = lastp;
	return USBD_NORMAL_COMPLETION;
}

namespace {

void
uhci_add_qh(uhci_qh_slot *sqh, uhci_qh_slot **end)
{
	// The new QH goes in after *end, which must already be a QH in the list. Its onward link is
	// filled in first and the barrier keeps that order, so a controller walking the list meanwhile
	// never follows an unset link.
	uhci_qh_slot *eqh = *end;
	sqh->hlink = eqh->hlink;
	sqh->qh.qh_hlink = eqh->qh.qh_hlink;
	__sync_synchronize();
	eqh->hlink = sqh;
	eqh->qh.qh_hlink = sqh->physaddr | UHCI_PTR_QH;
	*end = sqh;
}

// Takes the QH out of the list from start; the two waits let the
// controller leave it before anyone reuses it. False when not there.
bool
uhci_remove_qh(uhci_qh_slot *sqh, uhci_qh_slot *start, uhci_qh_slot **end)
{
	// Ending the element list first keeps the controller from starting more of this queue's TDs
	// while the QH is being unlinked.
	if (!(sqh->qh.qh_elink & UHCI_PTR_T)) {
		sqh->qh.qh_elink = UHCI_PTR_T;
		DELAY(5);
	}
	// The search compares hlink, so the start QH itself can never be taken out; it stays as a
	// fixed placeholder that always gives uhci_add_qh something to insert after.
	uhci_qh_slot *pqh = start;
	while (pqh != nullptr && pqh->hlink != sqh)
		pqh = pqh->hlink;
	if (pqh == nullptr)
		return false;
	pqh->hlink = sqh->hlink;
	pqh->qh.qh_hlink = sqh->qh.qh_hlink;
	DELAY(5);
	// When the tail goes, its predecessor becomes the tail, or the next insertion would hang off a
	// QH no longer in the list.
	if (*end == sqh)
		*end = pqh;
	return true;
}

} // namespace

void
uhci_add_ls_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	uhci_add_qh(sqh, &sc->lsctl_end);
}

void
uhci_add_hs_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	uhci_add_qh(sqh, &sc->hsctl_end);
}

// loops counts the queued bulk QHs. The first one links the last QH back to full-speed control, so
// the controller keeps cycling through control and bulk for the rest of the frame. With two bulk
// QHs the count is 2, and the loop opens only when both are gone.
void
uhci_add_bulk(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	uhci_add_qh(sqh, &sc->bulk_end);
	if (sc->loops++ == 0)
		sc->last_qh->qh.qh_hlink = sc->hsctl_start->physaddr | UHCI_PTR_QH;
}

// sqh->pos selects the virtual frame and must not change while the QH is queued, since
// uhci_remove_intr searches the same frame by it. bandwidth counts the interrupt QHs in the frame.
void
uhci_add_intr(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	uhci_vframe *vf = &sc->vframes[sqh->pos];
	uhci_add_qh(sqh, &vf->eqh);
	vf->bandwidth++;
}

void
uhci_remove_ls_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	(void)uhci_remove_qh(sqh, sc->lsctl_start, &sc->lsctl_end);
}

void
uhci_remove_hs_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	(void)uhci_remove_qh(sqh, sc->hsctl_start, &sc->hsctl_end);
}

void
uhci_remove_bulk(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	// The count drops only when the QH was really in the list, so removing one twice does not open
	// the loop under other bulk traffic.
	if (!uhci_remove_qh(sqh, sc->bulk_start, &sc->bulk_end))
		return;
	if (--sc->loops == 0)
		sc->last_qh->qh.qh_hlink = UHCI_PTR_T;
}

void
uhci_remove_intr(uhci_controller_record *sc, uhci_qh_slot *sqh)
{
	uhci_vframe *vf = &sc->vframes[sqh->pos];
	if (uhci_remove_qh(sqh, vf->hqh, &vf->eqh))
		vf->bandwidth--;
}

// prevp holds the address of whichever pointer leads to this entry, the list head or a neighbour's
// next. That lets uhci_del_intr_info unlink it without a search or a special case for the head.
void
uhci_add_intr_info(uhci_controller_record *sc, uhci_intr_info_record *ii)
{
	ii->next = sc->intrhead;
	if (ii->next != nullptr)
		ii->next->prevp = &ii->next;
	ii->prevp = &sc->intrhead;
	sc->intrhead = ii;
}

void
uhci_del_intr_info(uhci_intr_info_record *ii)
{
	// A null prevp marks an entry that is on no list, so a second removal does nothing.
	if (ii->prevp == nullptr)
		return;
	*ii->prevp = ii->next;
	if (ii->next != nullptr)
		ii->next->prevp = ii->prevp;
	ii->next = nullptr;
	ii->prevp = nullptr;
}

namespace {

void
uhci_timeout(void *arg)
{
	auto *xfer = static_cast<usbd_xfer_record *>(arg);
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	// On a dying controller the abort takes its short path, which does not sleep, so it can run
	// straight from the callout.
	if (sc->dying) {
		uhci_abort_xfer(xfer, USBD_TIMEOUT);
		return;
	}
	// Aborting sleeps: the task thread does it.
	usb_add_task(xfer->pipe->device, &uhci_xfer_of(xfer)->abort_task);
}

void
uhci_timeout_task(void *arg)
{
	uhci_abort_xfer(static_cast<usbd_xfer_record *>(arg), USBD_TIMEOUT);
}

} // namespace

// A timeout of 0 means none. Milliseconds become ticks, rounded down: 250 ms at hz 100 gives 25.
// While polling no callout is set, as uhci_waitintr counts the time itself.
void
uhci_arm_timeout(uhci_controller_record *sc, usbd_xfer_record *xfer)
{
	if (xfer->timeout != 0 && !sc->bus.use_polling)
		callout_reset(&uhci_xfer_of(xfer)->timeout, int(xfer->timeout * uint32_t(hz) / 1000),
		    uhci_timeout, xfer);
}

// Works out the actual length and final status from the TDs and completes the transfer. Transfers
// with nframes set are isochronous and read their TDs from the pipe's ring; the others walk the
// chain from stdstart.
void
uhci_idone(uhci_intr_info_record *ii)
{
	usbd_xfer_record *xfer = ii->xfer;
	uhci_pipe_state *upipe = uhci_pipe_of(xfer->pipe);
	if (xfer->nframes != 0) {
		uhci_xfer_state *ux = uhci_xfer_of(xfer);
		// The ring has one TD per virtual frame and wraps at 128: four frames from curframe 126
		// use entries 126, 127, 0 and 1.
		unsigned n = unsigned(ux->curframe), actlen = 0;
		for (unsigned i = 0; i < xfer->nframes; i++) {
			uhci_td_slot *std = upipe->u.iso.stds[n];
			unsigned len = uhci_td_actlen(std->td.td_status);
			if (xfer->frlengths != nullptr)
				xfer->frlengths[i] = uint16_t(len);
			actlen += len;
			if (++n >= UHCI_VFRAMELIST_COUNT)
				n = 0;
		}
		// The frames are given back before completion, so whatever the completion starts already
		// sees them free.
		upipe->u.iso.inuse -= int(xfer->nframes);
		xfer->actlen = actlen;
		xfer->status = USBD_NORMAL_COMPLETION;
		usb_transfer_complete(xfer);
		return;
	}
	unsigned actlen = 0;
	uint32_t status = 0;
	uhci_td_slot *std = ii->stdstart;
	// The walk ends at the first TD still active, leaving status as that of the last one that ran.
	for (; std != nullptr; std = std->link.std) {
		uint32_t nstatus = std->td.td_status;
		if (nstatus & UHCI_TD_ACTIVE)
			break;
		status = nstatus;
		// The setup packet is not part of the data, so its bytes are not counted. A setup packet
		// that stalls or is NAKed can also show a CRC/time-out error; dropping that bit lets the
		// comparison below see a plain stall.
		if ((std->td.td_token & 0xff) != UHCI_PID_SETUP)
			actlen += uhci_td_actlen(status);
		else if (status & (UHCI_TD_STALLED | UHCI_TD_NAK))
			status &= ~UHCI_TD_CRCTO;
	}
	// The packet that never went tells the toggle the pipe goes on with.
	if (std != nullptr)
		upipe->nexttoggle = uhci_td_toggle(std->td.td_token);
	// Only a stall with no other error bit counts as USBD_STALLED; a stall together with another
	// error is USBD_IOERROR.
	status &= UHCI_TD_ERRORS;
	xfer->actlen = actlen;
	if (status == 0)
		xfer->status = USBD_NORMAL_COMPLETION;
	else
		xfer->status = status == UHCI_TD_STALLED ? USBD_STALLED : USBD_IOERROR;
	usb_transfer_complete(xfer);
}

namespace {

// Whether the transfer is over: its last TD done, or an earlier one that
// stalled or came back short with short packet detect.
bool
uhci_check_intr(uhci_intr_info_record *ii)
{
	usbd_xfer_record *xfer = ii->xfer;
	// These belong to uhci_abort_xfer, which sets the status first and completes the transfer
	// itself; finishing them here would complete them twice.
	if (xfer->status == USBD_CANCELLED || xfer->status == USBD_TIMEOUT)
		return false;
	if (ii->stdstart == nullptr)
		return false;
	uhci_td_slot *lstd = ii->stdend;
	// The last TD is still waiting, so look for an earlier one that ended the transfer: a stall,
	// or with short packet detect a short packet such as 10 bytes where 64 were allowed. Meeting
	// an active TD first means the transfer is still running.
	if (lstd->td.td_status & UHCI_TD_ACTIVE) {
		uhci_td_slot *std = ii->stdstart;
		for (; std != lstd; std = std->link.std) {
			uint32_t status = std->td.td_status;
			if (status & UHCI_TD_ACTIVE)
				return false;
			if (status & UHCI_TD_STALLED)
				break;
			if ((status & UHCI_TD_SPD) &&
			    uhci_td_actlen(status) < uhci_td_maxlen(std->td.td_token))
				break;
		}
		if (std == lstd)
			return false;
	}
	uhci_xfer_state *ux = uhci_xfer_of(xfer);
	// Both time-out stages are withdrawn before completion, or a late one could abort a transfer
	// that is already finished or in use again.
	callout_stop(&ux->timeout);
	usb_rem_task(xfer->pipe->device, &ux->abort_task);
	uhci_idone(ii);
	return true;
}

} // namespace

// The argument is the bus pointer, so bus must stay the first member of the controller record.
// While intr_context is raised, uhci_abort_xfer panics on a controller that is not dying, since it
// would have to sleep.
void
uhci_softintr(void *v)
{
	auto *sc = static_cast<uhci_controller_record *>(v);
	sc->bus.intr_context++;
	// A completion may start, end or abort others: look again from the
	// head after each.
	bool again = true;
	while (again) {
		again = false;
		for (uhci_intr_info_record *ii = sc->intrhead; ii != nullptr; ii = ii->next)
			if (uhci_check_intr(ii)) {
				again = true;
				break;
			}
	}
	sc->bus.intr_context--;
}

// Returns 1 only when it acknowledged something and scanned for finished transfers. The interrupt
// handler, uhci_poll and uhci_waitintr all come through here.
int
uhci_intr1(uhci_controller_record *sc)
{
	// With no bus device attached nobody can take completions: clear every status bit, stop the
	// controller and mask its interrupts.
	if (sc->bus.bdev == nullptr) {
		uhci_write2(sc, UHCI_STS, 0xffff);
		(void)uhci_run(sc, 0);
		uhci_write2(sc, UHCI_INTR, 0);
		return 0;
	}
	uint16_t status = uint16_t(uhci_read2(sc, UHCI_STS) & UHCI_STS_ALLINTRS);
	if (status == 0)
		return 0;
	if (sc->suspend != 0) {
		printf("%s: interrupt while not operating ignored\n", uhci_name(sc));
		uhci_write2(sc, UHCI_STS, status);
		return 0;
	}
	// Status bits are cleared by writing ones. The halted bit reports a state rather than an event
	// and is not acknowledged; if it is the only bit set, the controller is marked dying and 0 is
	// returned.
	uint16_t ack = 0;
	if (status & UHCI_STS_USBINT)
		ack |= UHCI_STS_USBINT;
	if (status & UHCI_STS_USBEI)
		ack |= UHCI_STS_USBEI;
	if (status & UHCI_STS_RD)
		ack |= UHCI_STS_RD;
	if (status & UHCI_STS_HSE) {
		ack |= UHCI_STS_HSE;
		printf("%s: host system error\n", uhci_name(sc));
	}
	if (status & UHCI_STS_HCPE) {
		ack |= UHCI_STS_HCPE;
		printf("%s: host controller process error\n", uhci_name(sc));
	}
	if ((status & UHCI_STS_HCH) && !sc->dying) {
		// Stopped by itself: nothing more will run.
		printf("%s: host controller halted\n", uhci_name(sc));
		sc->dying = 1;
	}
	if (ack == 0)
		return 0;
	// Acknowledged before the scan, so a transfer that finishes during the scan raises a fresh
	// status bit instead of having it wiped afterwards.
	uhci_write2(sc, UHCI_STS, ack);
	sc->bus.no_intrs++;
	uhci_softintr(&sc->bus);
	return 1;
}

void
uhci_intr(void *arg)
{
	auto *sc = static_cast<uhci_controller_record *>(arg);
	if (sc->dying || sc->bus.use_polling)
		return;
	(void)uhci_intr1(sc);
}

void
uhci_waitintr(uhci_controller_record *sc, usbd_xfer_record *xfer)
{
	// USBD_IN_PROGRESS serves as the marker to wait on: any other status means the transfer ended.
	// The loop runs timeout + 1 times, so a timeout of 0 still gets one look.
	xfer->status = USBD_IN_PROGRESS;
	for (int timo = int(xfer->timeout); timo >= 0; timo--) {
		usb_delay_ms(&sc->bus, 1);
		if (uhci_read2(sc, UHCI_STS) & UHCI_STS_ALLINTRS)
			(void)uhci_intr1(sc);
		if (xfer->status != USBD_IN_PROGRESS)
			return;
	}
	// Out of time: it ends as it stands.
	for (uhci_intr_info_record *ii = sc->intrhead; ii != nullptr; ii = ii->next)
		if (ii->xfer == xfer) {
			uhci_idone(ii);
			return;
		}
}

// Ends a transfer early with the given status. The first caller quiets the TDs, waits for the
// controller to let go and completes the transfer. Except on a dying controller, it must run in a
// thread that may sleep.
void
uhci_abort_xfer(usbd_xfer_record *xfer, usbd_status status)
{
	uhci_controller_record *sc = uhci_sc_of(xfer->pipe);
	uhci_xfer_state *ux = uhci_xfer_of(xfer);
	if (sc->dying) {
		xfer->status = status;
		callout_stop(&ux->timeout);
		usb_rem_task(xfer->pipe->device, &ux->abort_task);
		usb_transfer_complete(xfer);
		return;
	}
	if (sc->bus.intr_context != 0 || curthread == nullptr)
		panic("uhci_abort_xfer: not in process context");
	// Another thread is already aborting this transfer. This one replaces the status, then sleeps
	// until the first has finished with the flags; only the first completes the transfer. The flag
	// is tested again after each wakeup.
	if (ux->uhci_xfer_flags & UHCI_XFER_ABORTING) {
		// A time-out during an abort has nothing to add.
		if (status == USBD_TIMEOUT)
			return;
		xfer->status = status;
		ux->uhci_xfer_flags |= UHCI_XFER_ABORTWAIT;
		while (ux->uhci_xfer_flags & UHCI_XFER_ABORTING)
			(void)tsleep(&ux->uhci_xfer_flags, PZERO, "uhciaw", 0);
		return;
	}
	// The flag and status are set before anything can sleep: the flag turns away a second abort,
	// and the status makes uhci_check_intr pass this transfer over.
	ux->uhci_xfer_flags |= UHCI_XFER_ABORTING;
	xfer->status = status;
	callout_stop(&ux->timeout);
	usb_rem_task(xfer->pipe->device, &ux->abort_task);
	for (uhci_td_slot *std = ux->iinfo.stdstart; std != nullptr; std = std->link.std)
		std->td.td_status = std->td.td_status & ~(UHCI_TD_ACTIVE | UHCI_TD_IOC);
	// A frame lasts 1 ms, so after 2 ms the controller has moved past any TD it was working on and
	// no longer touches the buffer.
	usb_delay_ms(&sc->bus, 2);
	// Collects other transfers that have finished meanwhile; this one is skipped because of its
	// status.
	uhci_softintr(&sc->bus);
	bool wake = ux->uhci_xfer_flags & UHCI_XFER_ABORTWAIT;
	ux->uhci_xfer_flags &= ~(UHCI_XFER_ABORTING | UHCI_XFER_ABORTWAIT);
	if (wake)
		wakeup(&ux->uhci_xfer_flags);
	usb_transfer_complete(xfer);
}

void
uhci_noop(usbd_pipe_record *)
{
}

namespace {

usbd_status
uhci_open(usbd_pipe_record *pipe)
{
	uhci_controller_record *sc = uhci_sc_of(pipe);
	uhci_pipe_state *upipe = uhci_pipe_of(pipe);
	const usb_endpoint_descriptor *ed = pipe->endpoint->edesc;
	upipe->aborting = 0;
	// Carries the data toggle over from the endpoint's last use, since the device expects the
	// sequence to go on.
	upipe->nexttoggle = unsigned(pipe->endpoint->savedtoggle);
	// The root hub has no real device behind it: its pipes get their own methods and need no QH or
	// TDs.
	if (pipe->device->address == sc->addr) {
		if (ed->bEndpointAddress == USB_START_ADDR)
			pipe->methods = &uhci_root_ctrl_methods;
		else if (ed->bEndpointAddress == (UE_DIR_IN | 1))
			pipe->methods = &uhci_root_intr_methods;
		else
			return USBD_INVAL;
		return USBD_NORMAL_COMPLETION;
	}
	switch (ed->bmAttributes & UE_XFERTYPE) {
	case UE_CONTROL: {
		pipe->methods = &uhci_device_ctrl_methods;
		auto &c = upipe->u.ctl;
		// Each allocation is tried only if the one before worked, so a non-null stat means all
		// three are held. On failure whatever was obtained goes back and the state is cleared,
		// leaving no stale pointers.
		c.sqh = uhci_alloc_sqh(sc);
		c.setup = c.sqh != nullptr ? uhci_alloc_std(sc) : nullptr;
		c.stat = c.setup != nullptr ? uhci_alloc_std(sc) : nullptr;
		if (c.stat == nullptr ||
		    usb_allocmem(sizeof(usb_device_request), 0, &c.reqdma) != USBD_NORMAL_COMPLETION) {
			if (c.stat != nullptr)
				uhci_free_std(sc, c.stat);
			if (c.setup != nullptr)
				uhci_free_std(sc, c.setup);
			if (c.sqh != nullptr)
				uhci_free_sqh(sc, c.sqh);
			c = {};
			return USBD_NOMEM;
		}
		return USBD_NORMAL_COMPLETION;
	}
	case UE_INTERRUPT:
		pipe->methods = &uhci_device_intr_methods;
		return uhci_device_setintr(sc, upipe, pipe->interval == USBD_DEFAULT_INTERVAL ?
		    ed->bInterval : pipe->interval);
	case UE_ISOCHRONOUS:
		pipe->methods = &uhci_device_isoc_methods;
		return uhci_setup_isoc(pipe);
	// The transfer type is a two-bit field and the other three values are handled above, so this
	// is bulk.
	default:
		pipe->methods = &uhci_device_bulk_methods;
		upipe->u.bulk.sqh = uhci_alloc_sqh(sc);
		return upipe->u.bulk.sqh != nullptr ? USBD_NORMAL_COMPLETION : USBD_NOMEM;
	}
}

void
uhci_poll(usbd_bus_record *bus)
{
	auto *sc = reinterpret_cast<uhci_controller_record *>(bus);
	if (uhci_read2(sc, UHCI_STS) & UHCI_STS_ALLINTRS)
		(void)uhci_intr1(sc);
}

usbd_status
uhci_allocm(usbd_bus_record *, usbd_dma_slice *dma, uint32_t size)
{
	return usbd_status(usb_allocmem(size, 0, dma));
}

void
uhci_freem(usbd_bus_record *, usbd_dma_slice *dma)
{
	usb_freemem(dma);
}

usbd_xfer_record *
uhci_allocx(usbd_bus_record *bus)
{
	auto *sc = reinterpret_cast<uhci_controller_record *>(bus);
	uhci_xfer_state *ux = sc->freexfers;
	if (ux != nullptr)
		sc->freexfers = ux->freenext;
	else
		ux = static_cast<uhci_xfer_state *>(malloc(sizeof(*ux), M_USB, M_NOWAIT));
	if (ux == nullptr)
		return nullptr;
	// Recycled transfers are wiped as well as new ones, which also clears prevp, so they start out
	// on no list. The task and callout must then be set up again.
	memset(ux, 0, sizeof(*ux));
	ux->iinfo.sc = sc;
	ux->iinfo.xfer = &ux->xfer;
	usb_init_task(&ux->abort_task, uhci_timeout_task, &ux->xfer);
	callout_init(&ux->timeout, 0);
	return &ux->xfer;
}

void
uhci_freex(usbd_bus_record *bus, usbd_xfer_record *xfer)
{
	auto *sc = reinterpret_cast<uhci_controller_record *>(bus);
	uhci_xfer_state *ux = uhci_xfer_of(xfer);
	// The callout and task point into this transfer, so both are withdrawn before it can be handed
	// out again. Its memory goes back only in uhci_detach.
	callout_stop(&ux->timeout);
	usb_rem_task(xfer->device, &ux->abort_task);
	ux->freenext = sc->freexfers;
	sc->freexfers = ux;
}

// Filled by position: the order must match the members of usbd_bus_methods.
const usbd_bus_methods uhci_bus_methods = {
	uhci_open, uhci_softintr, uhci_poll, uhci_allocm, uhci_freem, uhci_allocx, uhci_freex,
};

} // namespace

// Interrupts stay masked and the controller stopped until the whole schedule is linked, because it
// follows the frame list as soon as it runs.
usbd_status
uhci_init(uhci_controller_record *sc)
{
	uhci_write2(sc, UHCI_INTR, 0);
	uhci_globalreset(sc);
	uhci_reset(sc);
	if (usb_allocmem(UHCI_FRAMELIST_COUNT * 4, UHCI_FRAMELIST_ALIGN, &sc->dma) !=
	    USBD_NORMAL_COMPLETION)
		return USBD_NOMEM;
	sc->pframes = static_cast<volatile uint32_t *>(usb_dma_kaddr(&sc->dma));
	uhci_write2(sc, UHCI_FRNUM, 0);
	uwrite4(sc, UHCI_FLBASEADDR, usb_dma_paddr(&sc->dma));

	// The end of every frame: the last QH with an inactive dummy TD.
	uhci_td_slot *std = uhci_alloc_std(sc);
	uhci_qh_slot *lsqh = std != nullptr ? uhci_alloc_sqh(sc) : nullptr;
	if (lsqh == nullptr)
		return USBD_NOMEM;
	std->td.td_link = UHCI_PTR_T;
	lsqh->hlink = nullptr;
	lsqh->qh.qh_hlink = UHCI_PTR_T;
	lsqh->elink = std;
	lsqh->qh.qh_elink = std->physaddr;
	sc->last_qh = lsqh;
	// Bulk, full-speed control, low-speed control heads, each leading on.
	uhci_qh_slot *next = lsqh;
	uhci_qh_slot **heads[3][2] = {{&sc->bulk_start, &sc->bulk_end},
	    {&sc->hsctl_start, &sc->hsctl_end}, {&sc->lsctl_start, &sc->lsctl_end}};
	// Built from the back, so each head can point at one that already exists; a frame then meets
	// low-speed control, full-speed control, bulk and the last QH in that order. Start and end are
	// the same empty QH until something is queued.
	for (auto &h : heads) {
		uhci_qh_slot *sqh = uhci_alloc_sqh(sc);
		if (sqh == nullptr)
			return USBD_NOMEM;
		sqh->hlink = next;
		sqh->qh.qh_hlink = next->physaddr | UHCI_PTR_QH;
		sqh->qh.qh_elink = UHCI_PTR_T;
		*h[0] = *h[1] = sqh;
		next = sqh;
	}
	for (unsigned i = 0; i < UHCI_VFRAMELIST_COUNT; i++) {
		uhci_td_slot *htd = uhci_alloc_std(sc);
		uhci_qh_slot *hqh = htd != nullptr ? uhci_alloc_sqh(sc) : nullptr;
		if (hqh == nullptr)
			return USBD_NOMEM;
		htd->link.sqh = hqh;
		htd->td.td_link = hqh->physaddr | UHCI_PTR_QH;
		// Isochronous but not active, so the controller just passes through it to the interrupt
		// QH.
		htd->td.td_status = UHCI_TD_IOS;
		htd->td.td_token = 0;
		hqh->hlink = sc->lsctl_start;
		hqh->qh.qh_hlink = sc->lsctl_start->physaddr | UHCI_PTR_QH;
		hqh->qh.qh_elink = UHCI_PTR_T;
		uhci_vframe &vf = sc->vframes[i];
		vf.htd = vf.etd = htd;
		vf.hqh = vf.eqh = hqh;
		vf.bandwidth = 0;
		// Spreads one virtual frame over the real list: with 128 virtual frames and 1024 entries,
		// frame 5 fills entries 5, 133, 261 and on to 901, so it comes round every 128 ms.
		for (unsigned j = i; j < UHCI_FRAMELIST_COUNT; j += UHCI_VFRAMELIST_COUNT)
			sc->pframes[j] = htd->physaddr;
	}
	sc->intrhead = nullptr;
	sc->freexfers = nullptr;
	callout_init(&sc->poll_handle, 0);
	sc->bus.methods = &uhci_bus_methods;
	sc->bus.pipe_size = sizeof(uhci_pipe_state);
	uhci_write2(sc, UHCI_INTR, UHCI_INTR_ALL);
	// Written whole before uhci_run, which adds the run bit and keeps this one.
	uhci_write2(sc, UHCI_CMD, UHCI_CMD_MAXP);
	return uhci_run(sc, 1);
}

void
uhci_shutdown(uhci_controller_record *sc)
{
	(void)uhci_run(sc, 0);
}

int
uhci_detach(uhci_controller_record *sc, int)
{
	// Interrupts are masked and the controller stopped before the frame list is freed, since a
	// running controller reads it every millisecond. Only transfers already returned through
	// uhci_freex are freed here.
	uhci_write2(sc, UHCI_INTR, 0);
	(void)uhci_run(sc, 0);
	callout_stop(&sc->poll_handle);
	while (uhci_xfer_state *ux = sc->freexfers) {
		sc->freexfers = ux->freenext;
		free(ux, M_USB);
	}
	usb_freemem(&sc->dma);
	return 0;
}

} // namespace kernel
