// USB serial ports as terminals: bytes move between the terminal's queues
// and the two bulk pipes; the modem-control lines, carrier changes and RTS
// input flow control follow the terminal layer; a port whose modem the
// modem interface owns hands it its input, carrier and drained output.

#include "dev/usb/ucom.h"
#include "sys/bus.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/timepps.h"

namespace kernel {

// Connects the terminal layer's calls to USB transfers and to the port driver's callback table.
// For output, ucomstart sends one transfer at a time and ucomwritecb takes the sent bytes off the
// queue and starts the next. Input cycles between ucomstartread and ucomreadcb, with UCS_RXSTOP
// set while no read is pending. ucom_attach creates the terminal, ucomopen sets up pipes and
// buffers, ucomclose releases them, and ucom_detach leaves the terminal pointing at a shared dead
// state. The modem interface joins in through the bitmap and hooks here, which ucom_owned tests
// together.
u_int ucom_open_bitmap;
const ucom_modem_hooks *ucom_modem;

bool
ucom_owned(int unit)
{
	// The range test comes before the shift, which must stay within the bitmap's width. A true
	// result also means ucom_modem is not null, and the callers rely on that when they use the
	// hooks.
	return unit >= 0 && unit < UCOM_MAX_OWNED_UNITS && (ucom_open_bitmap & (1u << unit)) &&
	    ucom_modem != nullptr;
}

namespace {

// A detached port's terminal may outlive it in open descriptors: its
// operations then find this state, dying, with nothing to send to.
const ucom_callback_table ucom_no_callbacks = {};
// The empty table keeps ucom_set from calling a driver, and UCS_RXSTOP with null pipes makes
// ucomstopread and ucomstartread return without touching a device.
ucom_port_state ucom_dead = [] {
	ucom_port_state s{};
	s.sc_callback = &ucom_no_callbacks;
	s.sc_state = UCS_RXSTOP;
	s.sc_dying = 1;
	return s;
}();

ucom_port_state *
ucom_of(tty *tp)
{
	return static_cast<ucom_port_state *>(tp->t_sc);
}

const char *
ucom_name(ucom_port_state *sc)
{
	return device_get_nameunit(sc->sc_dev);
}

int
ucom_unit(ucom_port_state *sc)
{
	return device_get_unit(sc->sc_dev);
}

void
ucom_set(ucom_port_state *sc, int which, int on)
{
	if (sc->sc_callback->ucom_set != nullptr)
		sc->sc_callback->ucom_set(sc->sc_parent, sc->sc_portno, which, on);
}

int
ucommodem(tty *tp, int on, int off)
{
	ucom_port_state *sc = ucom_of(tp);
	// Two zero masks are a query, answered from the stored register copies without asking the
	// device.
	if (on == 0 && off == 0) {
		int lines = sc->sc_mcr & (UMCR_DTR | UMCR_RTS);
		return lines | (sc->sc_msr & (UMSR_CTS | UMSR_DCD | UMSR_RI | UMSR_DSR));
	}
	// The off mask is applied last, so a line named in both masks ends up low. SER_ bits are
	// stored here and tested as UMCR_ bits, so the two sets must keep equal values for DTR and
	// RTS.
	uint8_t mcr = sc->sc_mcr;
	mcr |= uint8_t(on & (SER_DTR | SER_RTS));
	mcr &= uint8_t(~(off & (SER_DTR | SER_RTS)));
	sc->sc_mcr = mcr;
	ucom_set(sc, UCOM_SET_DTR, (mcr & UMCR_DTR) != 0);
	ucom_set(sc, UCOM_SET_RTS, (mcr & UMCR_RTS) != 0);
	return 0;
}

void
ucombreak(tty *tp, int on)
{
	ucom_set(ucom_of(tp), UCOM_SET_BREAK, on);
}

void ucomreadcb(usbd_xfer_record *xfer, void *priv, usbd_status status);
void ucomwritecb(usbd_xfer_record *xfer, void *priv, usbd_status status);

usbd_status
ucomstartread(ucom_port_state *sc)
{
	// A read is queued only when none is pending, so callers may ask again without risk of reusing
	// a busy transfer; a missing pipe counts as success.
	if (sc->sc_bulkin_pipe == nullptr || !(sc->sc_state & UCS_RXSTOP))
		return USBD_NORMAL_COMPLETION;
	// Cleared before the transfer is queued, so that ucomreadcb, whenever it runs, has the last
	// word on the flag.
	sc->sc_state &= ~UCS_RXSTOP;
	usbd_setup_xfer(sc->sc_ixfer, sc->sc_bulkin_pipe, sc, sc->sc_ibuf,
	    uint32_t(sc->sc_ibufsize), USBD_NO_COPY | USBD_SHORT_XFER_OK, 0, ucomreadcb);
	usbd_status err = usbd_transfer(sc->sc_ixfer);
	if (err != USBD_IN_PROGRESS && err != USBD_NORMAL_COMPLETION) {
		sc->sc_state |= UCS_RXSTOP;
		return err;
	}
	return USBD_NORMAL_COMPLETION;
}

void
ucomstopread(ucom_port_state *sc)
{
	if (!(sc->sc_state & UCS_RXSTOP)) {
		// Set before the abort, so that ucomreadcb sees a wanted stop and does not report the
		// aborted transfer as an error.
		sc->sc_state |= UCS_RXSTOP;
		if (sc->sc_bulkin_pipe != nullptr)
			(void)usbd_abort_pipe(sc->sc_bulkin_pipe);
	}
}

void
ucom_close_pipe(usbd_pipe_record **pipe)
{
	if (*pipe == nullptr)
		return;
	(void)usbd_abort_pipe(*pipe);
	(void)usbd_close_pipe(*pipe);
	*pipe = nullptr;
}

// The transfer and the DMA buffer it owns.
void
ucom_free_xfer(usbd_xfer_record **xfer, uint8_t **buf)
{
	if (*xfer != nullptr)
		usbd_free_xfer(*xfer);
	*xfer = nullptr;
	*buf = nullptr;
}

void
ucom_cleanup(ucom_port_state *sc)
{
	tty *tp = sc->sc_tty;
	// Hanging up holds DTR low for hz ticks, which is one second, so callers must be able to
	// sleep.
	if (tp->t_cflag & HUPCL) {
		(void)ucommodem(tp, 0, SER_DTR);
		(void)tsleep(sc, TTIPRI, "ucomsd", hz);
	}
	// Pipes go first, because closing them aborts transfers that still use the buffers freed
	// afterwards. Null pipes and transfers are skipped, which lets ucomopen call this after a
	// failure at any stage.
	sc->sc_state |= UCS_RXSTOP;
	ucom_close_pipe(&sc->sc_bulkin_pipe);
	ucom_close_pipe(&sc->sc_bulkout_pipe);
	ucom_free_xfer(&sc->sc_ixfer, &sc->sc_ibuf);
	ucom_free_xfer(&sc->sc_oxfer, &sc->sc_obuf);
}

int
ucomopen(tty *tp, cdev *)
{
	ucom_port_state *sc = ucom_of(tp);
	if (sc->sc_dying)
		return ENXIO;
	sc->sc_isopen = 0;
	sc->sc_lsr = sc->sc_msr = sc->sc_mcr = 0;
	(void)ucommodem(tp, SER_DTR | SER_RTS, 0);
	if (sc->sc_callback->ucom_open != nullptr) {
		int error = sc->sc_callback->ucom_open(sc->sc_parent, sc->sc_portno);
		if (error != 0) {
			ucom_cleanup(sc);
			return error;
		}
	}
	usbd_status err = usbd_open_pipe(sc->sc_iface, uint8_t(sc->sc_bulkin_no), 0,
	    &sc->sc_bulkin_pipe);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: open bulk in error (addr %d): %s\n", ucom_name(sc), sc->sc_bulkin_no,
		    usbd_errstr(err));
		sc->sc_bulkin_pipe = nullptr;
		ucom_cleanup(sc);
		return EIO;
	}
	err = usbd_open_pipe(sc->sc_iface, uint8_t(sc->sc_bulkout_no), USBD_EXCLUSIVE_USE,
	    &sc->sc_bulkout_pipe);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("%s: open bulk out error (addr %d): %s\n", ucom_name(sc),
		    sc->sc_bulkout_no, usbd_errstr(err));
		sc->sc_bulkout_pipe = nullptr;
		ucom_cleanup(sc);
		return EIO;
	}
	sc->sc_ixfer = usbd_alloc_xfer(sc->sc_udev);
	sc->sc_oxfer = usbd_alloc_xfer(sc->sc_udev);
	if (sc->sc_ixfer != nullptr)
		sc->sc_ibuf = static_cast<uint8_t *>(usbd_alloc_buffer(sc->sc_ixfer,
		    uint32_t(sc->sc_ibufsizepad)));
	if (sc->sc_oxfer != nullptr)
		sc->sc_obuf = static_cast<uint8_t *>(usbd_alloc_buffer(sc->sc_oxfer,
		    uint32_t(sc->sc_obufsize + sc->sc_opkthdrlen)));
	if (sc->sc_ixfer == nullptr || sc->sc_oxfer == nullptr || sc->sc_ibuf == nullptr ||
	    sc->sc_obuf == nullptr) {
		ucom_cleanup(sc);
		return ENOMEM;
	}
	// ucomstartread does nothing unless this flag says that no read is pending.
	sc->sc_state |= UCS_RXSTOP;
	(void)ucomstartread(sc);
	sc->sc_isopen = 1;
	return 0;
}

void
ucomclose(tty *tp)
{
	ucom_port_state *sc = ucom_of(tp);
	// ucom_detach has already closed an open port, so a later last close of the terminal finds the
	// dead state and has nothing left to undo.
	if (sc == &ucom_dead)
		return;
	ucom_cleanup(sc);
	if (sc->sc_callback->ucom_close != nullptr)
		sc->sc_callback->ucom_close(sc->sc_parent, sc->sc_portno);
}

void
ucomstart(tty *tp)
{
	ucom_port_state *sc = ucom_of(tp);
	if (sc->sc_dying)
		return;
	bool iflow = sc->sc_state & UCS_RTS_IFLOW;
	// With RTS flow control, blocked input lowers RTS to hold off the sender, and RTS rises again
	// once the raw queue has drained to its low mark.
	if ((tp->t_state & TS_TBLOCK) && (sc->sc_mcr & UMCR_RTS) && iflow)
		(void)ucommodem(tp, 0, SER_RTS);
	else if (!(sc->sc_mcr & UMCR_RTS) && iflow && tp->t_rawq.c_cc <= tp->t_ilowat)
		(void)ucommodem(tp, SER_RTS, 0);
	// Only one write may be in flight: it occupies sc_obuf, and its bytes stay on the output queue
	// until ucomwritecb removes them, so a second start would send them twice.
	if (tp->t_state & (TS_BUSY | TS_TTSTOP))
		return;
	if (tp->t_outq.c_cc <= tp->t_olowat)
		ttwwakeup(tp);		// also the waiter for an empty queue
	if (tp->t_outq.c_cc == 0 || sc->sc_bulkout_pipe == nullptr)
		return;
	// The bytes up to the end of the first block.
	u_char *data = tp->t_outq.c_cf;
	// The queue is a chain of blocks, so the data is contiguous only up to the end of its block.
	// If CBLOCK were 128 and the data began 100 bytes into a block, this transfer would carry at
	// most 28 bytes and the rest would wait for the next one.
	uintptr_t end = (reinterpret_cast<uintptr_t>(data) & ~CROUND) + CBLOCK;
	uint32_t cnt = uint32_t(end - reinterpret_cast<uintptr_t>(data));
	if (cnt > uint32_t(tp->t_outq.c_cc))
		cnt = uint32_t(tp->t_outq.c_cc);
	if (cnt > uint32_t(sc->sc_obufsize))
		cnt = uint32_t(sc->sc_obufsize);
	tp->t_state |= TS_BUSY;
	// The count goes by pointer so that the driver can add a packet header, for which ucomopen
	// allocated sc_opkthdrlen extra bytes.
	if (sc->sc_callback->ucom_write != nullptr)
		sc->sc_callback->ucom_write(sc->sc_parent, sc->sc_portno, sc->sc_obuf, data, &cnt);
	else
		memcpy(sc->sc_obuf, data, cnt);
	usbd_setup_xfer(sc->sc_oxfer, sc->sc_bulkout_pipe, sc, sc->sc_obuf, cnt, USBD_NO_COPY, 0,
	    ucomwritecb);
	usbd_status err = usbd_transfer(sc->sc_oxfer);
	if (err != USBD_IN_PROGRESS) {
		printf("ucomstart: err=%s\n", usbd_errstr(err));
		tp->t_state &= ~TS_BUSY;
	}
	ttwwakeup(tp);
}

void
ucomwritecb(usbd_xfer_record *xfer, void *priv, usbd_status status)
{
	auto *sc = static_cast<ucom_port_state *>(priv);
	tty *tp = sc->sc_tty;
	// A cancelled write or a departing port only gives up the busy mark; starting more output
	// would use a pipe that is being closed.
	if (status == USBD_CANCELLED || sc->sc_dying) {
		tp->t_state &= ~TS_BUSY;
		return;
	}
	if (status != USBD_NORMAL_COMPLETION) {
		printf("%s: ucomwritecb: %s\n", ucom_name(sc), usbd_errstr(status));
		if (status == USBD_STALLED && sc->sc_bulkout_pipe != nullptr)
			(void)usbd_clear_endpoint_stall_async(sc->sc_bulkout_pipe);
		tp->t_state &= ~TS_BUSY;
		return;
	}
	uint32_t cc;
	usbd_get_xfer_status(xfer, nullptr, nullptr, &cc, nullptr);
	if (cc <= uint32_t(sc->sc_opkthdrlen)) {
		printf("%s: sent size too small, cc = %d\n", ucom_name(sc), int(cc));
		tp->t_state &= ~TS_BUSY;
		return;
	}
	// The count includes the header, which never was on the queue: 65 bytes sent with a one-byte
	// header take 64 off it.
	cc -= uint32_t(sc->sc_opkthdrlen);
	tp->t_state &= ~TS_BUSY;
	// After a flush the bytes just sent are no longer queued, and removing that many would drop
	// newer output instead.
	if (sc->sc_state & UCS_OFLUSH)
		sc->sc_state &= ~UCS_OFLUSH;
	else
		ndflush(&tp->t_outq, int(cc));
	(void)ttyld_start(tp);
	// Tested after the restart, so the modem interface is told only when no output is left.
	if (tp->t_outq.c_cc == 0 && ucom_owned(ucom_unit(sc)))
		(void)ucom_modem->umodem_tx_done(ucom_unit(sc));
}

// Received bytes straight onto the raw queue, the line discipline being
// one that would only queue them.
void
ucom_bypass(ucom_port_state *sc, const uint8_t *cp, uint32_t cc)
{
	tty *tp = sc->sc_tty;
	// Input is blocked before this batch is queued if it would pass the high mark, but only where
	// RTS or XOFF flow control can hold the sender.
	if (tp->t_rawq.c_cc + int(cc) > tp->t_ihiwat &&
	    ((sc->sc_state & UCS_RTS_IFLOW) || (tp->t_iflag & IXOFF)) &&
	    !(tp->t_state & TS_TBLOCK))
		ttyblock(tp);
	int lost = b_to_q(reinterpret_cast<const char *>(cp), int(cc), &tp->t_rawq);
	tp->t_rawcc += long(cc);
	ttwakeup(tp);
	// Skipping the line discipline also skips its restart of stopped output on input, so that is
	// done here when IXANY is set or start and stop are the same character.
	if ((tp->t_state & TS_TTSTOP) &&
	    ((tp->t_iflag & IXANY) || tp->t_cc[VSTART] == tp->t_cc[VSTOP])) {
		tp->t_state &= ~TS_TTSTOP;
		tp->t_lflag &= ~FLUSHO;
		ucomstart(tp);
	}
	if (lost > 0)
		printf("%s: lost %d chars\n", ucom_name(sc), lost);
}

void
ucomreadcb(usbd_xfer_record *xfer, void *priv, usbd_status status)
{
	auto *sc = static_cast<ucom_port_state *>(priv);
	tty *tp = sc->sc_tty;
	if (status != USBD_NORMAL_COMPLETION) {
		if (!(sc->sc_state & UCS_RXSTOP))
			printf("%s: ucomreadcb: %s\n", ucom_name(sc), usbd_errstr(status));
		sc->sc_state |= UCS_RXSTOP;
		if (status == USBD_STALLED && sc->sc_bulkin_pipe != nullptr)
			(void)usbd_clear_endpoint_stall_async(sc->sc_bulkin_pipe);
		return;
	}
	// The finished read is no longer pending; without this the ucomstartread below would return
	// without queueing another.
	sc->sc_state |= UCS_RXSTOP;
	void *buf;
	uint32_t cc;
	usbd_get_xfer_status(xfer, nullptr, &buf, &cc, nullptr);
	auto *cp = static_cast<uint8_t *>(buf);
	if (sc->sc_callback->ucom_read != nullptr)
		sc->sc_callback->ucom_read(sc->sc_parent, sc->sc_portno, &cp, &cc);
	int unit = ucom_unit(sc);
	// Checked after the driver's ucom_read, which can move the pointer past a header and change
	// the count. Oversized data is dropped, yet reading goes on.
	if (cc > uint32_t(sc->sc_ibufsize)) {
		printf("%s: invalid receive data size, %d chars\n", ucom_name(sc), int(cc));
	} else if (cc != 0) {
		if (tp->t_state & TS_CAN_BYPASS_L_RINT) {
			ucom_bypass(sc, cp, cc);
		} else if (ucom_owned(unit)) {
			(void)ucom_modem->umodem_readcb(unit, cp, uint8_t(cc));
		} else {
			for (uint32_t i = 0; i < cc; i++)
				if (ttyld_rint(tp, cp[i]) == -1) {
					printf("%s: lost %d chars\n", ucom_name(sc), int(cc - i));
					break;
				}
		}
	}
	if (ucomstartread(sc) != USBD_NORMAL_COMPLETION)
		printf("%s: read start failed\n", ucom_name(sc));
	if ((sc->sc_state & UCS_RTS_IFLOW) && !(sc->sc_mcr & UMCR_RTS) &&
	    !(tp->t_state & TS_TBLOCK))
		(void)ucommodem(tp, SER_RTS, 0);
}

int
ucomparam(tty *tp, termios *t)
{
	ucom_port_state *sc = ucom_of(tp);
	if (sc->sc_dying)
		return EIO;
	// An input speed of 0 means the same as the output speed; different speeds for the two
	// directions are refused.
	if (t->c_ispeed != 0 && t->c_ispeed != t->c_ospeed)
		return EINVAL;
	if (tp->t_ospeed == t->c_ospeed && tp->t_cflag == t->c_cflag)
		return 0;
	tp->t_ispeed = 0;
	tp->t_ospeed = t->c_ospeed;
	tp->t_cflag = t->c_cflag;
	if (sc->sc_callback->ucom_param == nullptr)
		return 0;
	// No read is in flight while the driver changes the line settings; the ucomstartread at the
	// end resumes input.
	ucomstopread(sc);
	int error = sc->sc_callback->ucom_param(sc->sc_parent, sc->sc_portno, t);
	if (error != 0)
		return error;
	ttsetwater(tp);
	if (t->c_cflag & CRTS_IFLOW) {
		sc->sc_state |= UCS_RTS_IFLOW;
	} else if (sc->sc_state & UCS_RTS_IFLOW) {
		// RTS is raised on leaving flow control, because ucomstart and ucomreadcb raise it only
		// while the flag is set and a lowered line would stay down.
		sc->sc_state &= ~UCS_RTS_IFLOW;
		(void)ucommodem(tp, SER_RTS, 0);
	}
	ttyldoptim(tp);
	if (ucomstartread(sc) != USBD_NORMAL_COMPLETION)
		return EIO;
	return 0;
}

void
ucomstop(tty *tp, int which)
{
	ucom_port_state *sc = ucom_of(tp);
	// Aborting and restarting the pending read discards input that it has gathered but not
	// delivered.
	if ((which & FREAD) && !(sc->sc_state & UCS_RXSTOP)) {
		ucomstopread(sc);
		(void)ucomstartread(sc);
	}
	// A write in flight is left to finish, and the flag tells ucomwritecb not to count its bytes
	// against the flushed queue.
	if ((which & FWRITE) && (tp->t_state & TS_BUSY) && !(tp->t_state & TS_TTSTOP))
		sc->sc_state |= UCS_OFLUSH;
	ucomstart(tp);
}

int
ucomioctl(tty *tp, u_long cmd, void *data, int flag, thread *td)
{
	ucom_port_state *sc = ucom_of(tp);
	if (sc->sc_dying)
		return EIO;
	// Not ours: the terminal layer goes on to the line discipline and its
	// own commands, and answers ENOTTY for what nobody knows.
	if (sc->sc_callback->ucom_ioctl == nullptr)
		return ENOIOCTL;
	return sc->sc_callback->ucom_ioctl(sc->sc_parent, sc->sc_portno, cmd,
	    static_cast<caddr_t>(data), flag, td);
}

} // namespace

int
ucom_attach(ucom_port_state *sc)
{
	tty *tp = ttyalloc();
	sc->sc_tty = tp;
	tp->t_sc = sc;
	tp->t_oproc = ucomstart;
	tp->t_param = ucomparam;
	tp->t_stop = ucomstop;
	tp->t_break = ucombreak;
	tp->t_open = ucomopen;
	tp->t_close = ucomclose;
	tp->t_modem = ucommodem;
	tp->t_ioctl = ucomioctl;
	(void)ttycreate(tp, nullptr, 0, MINOR_CALLOUT, "U%d", ucom_unit(sc));
	return 0;
}

int
ucom_detach(ucom_port_state *sc)
{
	tty *tp = sc->sc_tty;
	// Set before anything is torn down, so that opens, parameter changes and requests fail from
	// now on and ucomstart queues nothing more.
	sc->sc_dying = 1;
	if (tp == nullptr)
		return 0;
	ttygone(tp);
	if (tp->t_state & TS_ISOPEN)
		ucomclose(tp);
	ucom_close_pipe(&sc->sc_bulkin_pipe);
	ucom_close_pipe(&sc->sc_bulkout_pipe);
	// The terminal must stop referring to this port before the function returns, since open
	// descriptors can still call its operations afterwards.
	tp->t_sc = &ucom_dead;
	ttyfree(tp);
	// The port's own reference; a descriptor still open keeps the
	// terminal until its last close.
	(void)ttyrel(tp);
	// A repeated detach finds no terminal and returns at once.
	sc->sc_tty = nullptr;
	return 0;
}

void
ucom_status_change(ucom_port_state *sc)
{
	tty *tp = sc->sc_tty;
	if (sc->sc_callback->ucom_get_status == nullptr) {
		sc->sc_lsr = sc->sc_msr = 0;
		return;
	}
	uint8_t old = sc->sc_msr;
	sc->sc_callback->ucom_get_status(sc->sc_parent, sc->sc_portno, &sc->sc_lsr,
	    &sc->sc_msr);
	// The exclusive or keeps only the bits that changed, so carrier going from 0 to 1 or back is
	// passed on, while a steady carrier or a change of CTS alone is not.
	if (((old ^ sc->sc_msr) & UMSR_DCD) && sc->sc_isopen) {
		int dcd = (sc->sc_msr & UMSR_DCD) != 0;
		int unit = ucom_unit(sc);
		if (ucom_owned(unit))
			(void)ucom_modem->umodem_call_connect(unit, dcd);
		(void)ttyld_modem(tp, dcd);
	}
}

} // namespace kernel
