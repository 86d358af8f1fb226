// Pseudo-terminals: a master "pty%c%c" made on demand when its name is
// looked up, and its slave "tty%c%c", an ordinary terminal whose output
// the master reads and whose input the master writes.
//
// Both devices' si_drv1 is the slave terminal (the terminal layer's poll
// and kqueue filter find it there); the pair record is the terminal's
// driver pointer. Everything runs under Giant.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/ioctl_compat.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/poll.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

// Both sides work on one tty: slave writes collect in t_outq until ptcread takes them, and
// ptcwrite feeds its characters to the discipline as if typed. pty_clone makes the master node,
// and the first ptcopen has ptyinit build the slave node, the tty and the pair record. ptcopen
// sets t_oproc and ptcclose clears it, so that pointer also tells the slave side whether a master
// is open. ptsstart and ptsstop take the place of a hardware driver: they leave notices in pt_send
// and wake the master, which fetches the data itself.
MALLOC_DEFINE(M_PTY, "ptys", "pty data structures");

namespace {

// Must match the name alphabet: 8 letters in names times 32 in digits make 256 pairs.
constexpr int NPTY = 256;
constexpr uid_t UID_ROOT = 0;
constexpr gid_t GID_WHEEL = 0;
constexpr int imin(int a, int b) { return a < b ? a : b; }
constexpr int BUFSIZ = 100;	// chunk size of master reads and writes
const char names[] = "pqrsPQRS";
const char digits[] = "0123456789abcdefghijklmnopqrstuv";

// PF_PKT and PF_UCNTL exclude each other; ptcioctl refuses to set one while the other is on.
// PF_NOSTOP remembers which flow-control state was last noted for the master.
enum : int {
	PF_PKT = 0x08, PF_STOPPED = 0x10, PF_REMOTE = 0x20, PF_NOSTOP = 0x40, PF_UCNTL = 0x80,
};

// One record per pair, allocated by ptyinit and reached through the tty's t_sc. It stays in place
// when the master closes.
struct pt_ioctl {
	int pt_flags;
	selinfo pt_selr;
	selinfo pt_selw;
	// Notice bits collect here until a packet-mode read delivers and clears them all.
	u_char pt_send;
	// Holds one code only: a second one stored before the master reads replaces the first.
	u_char pt_ucntl;
	tty *pt_tty;
	cdev *devs;
	cdev *devc;
	// Taken from the process that opened the master; ptsopen compares it when the slave is already
	// open.
	prison *pt_prison;
};

int ptsopen(cdev *dev, int flag, int devtype, thread *td);
int ptsclose(cdev *dev, int flag, int mode, thread *td);
int ptsread(cdev *dev, uio *uio, int flag);
int ptswrite(cdev *dev, uio *uio, int flag);
int ptsioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
int ptcopen(cdev *dev, int flag, int devtype, thread *td);
int ptcclose(cdev *dev, int flags, int fmt, thread *td);
int ptcread(cdev *dev, uio *uio, int flag);
int ptcwrite(cdev *dev, uio *uio, int flag);
int ptcioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
int ptcpoll(cdev *dev, int events, thread *td);

cdevsw pts_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "pts",
	.d_open = ptsopen,
	.d_close = ptsclose,
	.d_read = ptsread,
	.d_write = ptswrite,
	.d_ioctl = ptsioctl,
	.d_poll = ttypoll,
	.d_kqfilter = ttykqfilter,
};

cdevsw ptc_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "ptc",
	.d_open = ptcopen,
	.d_close = ptcclose,
	.d_read = ptcread,
	.d_write = ptcwrite,
	.d_ioctl = ptcioctl,
	.d_poll = ptcpoll,
};

// Returns null until the first master open, because ptyinit is what sets si_drv1.
pt_ioctl *
pair_of(cdev *dev)
{
	auto *tp = static_cast<tty *>(dev->si_drv1);
	return tp != nullptr ? static_cast<pt_ioctl *>(tp->t_sc) : nullptr;
}

prison *
td_prison(thread *td)
{
	return td != nullptr && td->td_ucred != nullptr ? td->td_ucred->cr_prison : nullptr;
}

// The flag says what the master can do now: FREAD wakes a sleeping ptcread, FWRITE a sleeping
// ptcwrite. The channels must stay the same as in those two functions.
void
ptcwakeup(tty *tp, int flag)
{
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	if (flag & FREAD) {
		selwakeuppri(&pt->pt_selr, TTIPRI);
		wakeup(&tp->t_outq.c_cf);
	}
	if (flag & FWRITE) {
		selwakeuppri(&pt->pt_selw, TTOPRI);
		wakeup(&tp->t_rawq.c_cl);
	}
}

// Moves no data: the output stays in t_outq until the master reads it, so starting output only
// means waking the reader.
void
ptsstart(tty *tp)
{
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	if (tp->t_state & TS_TTSTOP)
		return;
	if (pt->pt_flags & PF_STOPPED) {
		pt->pt_flags &= ~PF_STOPPED;
		pt->pt_send = TIOCPKT_START;
	}
	ptcwakeup(tp, FREAD);
}

void
ptsstop(tty *tp, int flush)
{
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	int flag;
	// A flush of 0 is a plain suspend and becomes TIOCPKT_STOP. Otherwise the FREAD and FWRITE
	// bits go into pt_send as they are and serve as the packet-mode flush bits.
	if (flush == 0) {
		flush = TIOCPKT_STOP;
		pt->pt_flags |= PF_STOPPED;
	} else
		pt->pt_flags &= ~PF_STOPPED;
	pt->pt_send |= u_char(flush);
	// A read flush wakes the writers, a write flush (or a stop) the readers.
	flag = 0;
	if (flush & FREAD)
		flag |= FWRITE;
	if (flush & (FWRITE | int(TIOCPKT_STOP)))
		flag |= FREAD;
	ptcwakeup(tp, flag);
}

// Creates the pair behind a master node at its first open.
pt_ioctl *
ptyinit(cdev *devc, thread *td)
{
	int n = minor(devc);
	if (n >= NPTY)
		return nullptr;
	// The node is in use from now on, so it loses the mark pty_clone gave it.
	devc->si_flags &= ~SI_CHEAPCLONE;
	auto *pt = static_cast<pt_ioctl *>(malloc(sizeof(pt_ioctl), M_PTY, M_WAITOK | M_ZERO));
	cdev *devs = make_dev_cred(&pts_cdevsw, n, td->td_ucred, UID_ROOT, GID_WHEEL, 0666,
	    "tty%c%c", names[n / 32], digits[n % 32]);
	if (devs == nullptr) {
		free(pt, M_PTY);
		return nullptr;
	}
	tty *tp = ttymalloc(nullptr);
	pt->pt_tty = tp;
	pt->devs = devs;
	pt->devc = devc;
	tp->t_sc = pt;
	tp->t_dev = devs;
	// The nodes are linked last, so a pair found through pair_of is complete.
	devs->si_drv1 = devc->si_drv1 = tp;
	return pt;
}

int
ptsopen(cdev *dev, int flag, int, thread *td)
{
	pt_ioctl *pt = pair_of(dev);
	if (pt == nullptr)
		return ENXIO;
	tty *tp = pt->pt_tty;
	if (!(tp->t_state & TS_ISOPEN)) {
		ttyinitmode(tp, 1, 0);
	} else if ((tp->t_state & TS_XCLUDE) && suser(td) != 0) {
		return EBUSY;
	} else if (pt->pt_prison != td_prison(td) && suser(td) != 0) {
		return EBUSY;
	}
	// Brings carrier up for a slave opened while the master is there; otherwise the loop below
	// would wait for it.
	if (tp->t_oproc != nullptr)	// the master is open
		(void)ttyld_modem(tp, 1);
	while (!(tp->t_state & TS_CARR_ON)) {
		if (flag & FNONBLOCK)
			break;
		int error = ttysleep(tp, &tp->t_rawq, TTIPRI | PCATCH, "ptsopn", 0);
		if (error != 0)
			return error;
	}
	int error = ttyld_open(tp, dev);
	// A master may be asleep in ptcread or ptcwrite because the slave was not open, so both
	// directions are woken.
	if (error == 0)
		ptcwakeup(tp, FREAD | FWRITE);
	return error;
}

int
ptsclose(cdev *dev, int flag, int, thread *)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	int error = ttyld_close(tp, flag);
	(void)tty_close(tp);
	return error;
}

int
ptsread(cdev *dev, uio *uio, int flag)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	int error = 0;
	// Without a master a read returns 0, end of file, while ptswrite fails with EIO.
	if (tp->t_oproc != nullptr)
		error = ttyld_read(tp, uio, flag);
	// The read may have made room in the input queues, for which a ptcwrite can be waiting.
	ptcwakeup(tp, FWRITE);
	return error;
}

int
ptswrite(cdev *dev, uio *uio, int flag)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	if (tp->t_oproc == nullptr)
		return EIO;
	return ttyld_write(tp, uio, flag);
}

int
ptcopen(cdev *dev, int, int, thread *td)
{
	pt_ioctl *pt = pair_of(dev);
	if (pt == nullptr && (pt = ptyinit(dev, td)) == nullptr)
		return ENXIO;
	tty *tp = pt->pt_tty;
	// Only one master may be open at a time, and a set t_oproc shows that there is one.
	if (tp->t_oproc != nullptr)
		return EIO;
	tp->t_timeout = -1;
	tp->t_oproc = ptsstart;
	tp->t_stop = ptsstop;
	(void)ttyld_modem(tp, 1);
	tp->t_lflag &= ~EXTPROC;
	pt->pt_prison = td_prison(td);
	// The record outlives each master, so modes and unread notices of the previous one are
	// cleared.
	pt->pt_flags = 0;
	pt->pt_send = 0;
	pt->pt_ucntl = 0;
	return 0;
}

int
ptcclose(cdev *dev, int, int, thread *)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	(void)ttyld_modem(tp, 0);
	// Without a master the slave has no carrier: a zombie, without SIGHUP.
	if (tp->t_state & TS_ISOPEN) {
		// The state changes before the flush, because ttyflush wakes the sleepers and they must
		// find the line dead when they look.
		tp->t_state &= ~(TS_CARR_ON | TS_CONNECTED);
		tp->t_state |= TS_ZOMBIE;
		ttyflush(tp, FREAD | FWRITE);
	}
	tp->t_oproc = nullptr;
	return 0;
}

int
ptcread(cdev *dev, uio *uio, int flag)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	int error = 0;
	for (;;) {
		if (tp->t_state & TS_ISOPEN) {
			// A notice is returned by itself, before queued output: one status byte, followed for
			// TIOCPKT_IOCTL by as much of the termios as fits.
			if ((pt->pt_flags & PF_PKT) && pt->pt_send != 0) {
				error = ureadc(pt->pt_send, uio);
				if (error != 0)
					return error;
				if ((pt->pt_send & TIOCPKT_IOCTL) && uio->uio_resid > 0) {
					int cc = imin(int(uio->uio_resid), int(sizeof(tp->t_termios)));
					error = uiomove(&tp->t_termios, cc, uio);
				}
				pt->pt_send = 0;
				return error;
			}
			if ((pt->pt_flags & PF_UCNTL) && pt->pt_ucntl != 0) {
				error = ureadc(pt->pt_ucntl, uio);
				pt->pt_ucntl = 0;
				return error;
			}
			if (tp->t_outq.c_cc > 0 && !(tp->t_state & TS_TTSTOP))
				break;
		}
		// Tested after the queue, so output that an open, unstopped slave has queued is read
		// before end of file is reported.
		if (!(tp->t_state & TS_CONNECTED))
			return 0;	// end of file
		if (flag & O_NONBLOCK)
			return EWOULDBLOCK;
		error = tsleep(&tp->t_outq.c_cf, TTIPRI | PCATCH, "ptcin", 0);
		if (error != 0)
			return error;
	}
	// A zero byte marks the rest as plain data: with 10 characters queued and room enough, a
	// packet-mode read returns 11.
	if (pt->pt_flags & (PF_PKT | PF_UCNTL))
		error = ureadc(0, uio);
	char buf[BUFSIZ];
	while (uio->uio_resid > 0 && error == 0) {
		int cc = q_to_b(&tp->t_outq, buf, imin(int(uio->uio_resid), BUFSIZ));
		if (cc <= 0)
			break;
		error = uiomove(buf, cc, uio);
	}
	// The queue has shrunk, so slave writers and drains waiting for that may continue.
	ttwwakeup(tp);
	return error;
}

int
ptcwrite(cdev *dev, uio *uio, int flag)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	u_char locbuf[BUFSIZ];
	int cnt = 0;
	int error = 0;
again:
	if (tp->t_state & TS_ISOPEN) {
		while (uio->uio_resid > 0) {
			int cc = imin(int(uio->uio_resid), BUFSIZ);
			error = uiomove(locbuf, cc, uio);
			if (error != 0)
				return error;
			// uiomove can sleep on a page fault, and the slave may close in that time.
			if (!(tp->t_state & TS_ISOPEN)) {
				uio->uio_resid += cc;
				return EIO;
			}
			for (int i = 0; i < cc; i++) {
				// A canonical-mode slave with no finished line keeps accepting characters past the
				// limit: it cannot read before the line ends, so holding back the newline would
				// block both sides.
				if (tp->t_rawq.c_cc + tp->t_canq.c_cc >= TTYHOG - 2 &&
				    (tp->t_canq.c_cc > 0 || !(tp->t_lflag & ICANON))) {
					wakeup(&tp->t_rawq);
					uio->uio_resid += cc - i;
					goto block;
				}
				(void)ttyld_rint(tp, locbuf[i]);
				cnt++;
			}
		}
		return 0;
	}
block:
	if (!(tp->t_state & TS_CONNECTED))
		return EIO;
	if (flag & O_NONBLOCK)
		return cnt == 0 ? EWOULDBLOCK : 0;
	error = tsleep(&tp->t_rawq.c_cl, TTOPRI | PCATCH, "ptcout", 0);
	if (error != 0)
		return error;
	goto again;
}

int
ptcpoll(cdev *dev, int events, thread *td)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	// A lost connection counts as ready, so that a poller wakes up and meets end of file or EIO
	// instead of waiting on.
	if (!(tp->t_state & TS_CONNECTED))
		return events & (POLLHUP | POLLIN | POLLRDNORM | POLLOUT);
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		if ((tp->t_state & TS_ISOPEN) &&
		    ((tp->t_outq.c_cc > 0 && !(tp->t_state & TS_TTSTOP)) ||
		    ((pt->pt_flags & PF_PKT) && pt->pt_send != 0) ||
		    ((pt->pt_flags & PF_UCNTL) && pt->pt_ucntl != 0)))
			revents |= events & (POLLIN | POLLRDNORM);
	}
	if (events & POLLOUT) {
		// Mirrors the limit in ptcwrite. If the two differ, poll can promise room for a write that
		// then sleeps.
		if ((tp->t_state & TS_ISOPEN) &&
		    (tp->t_rawq.c_cc + tp->t_canq.c_cc < TTYHOG - 2 ||
		    (tp->t_canq.c_cc == 0 && (tp->t_lflag & ICANON))))
			revents |= events & POLLOUT;
	}
	if ((events & POLLHUP) && !(tp->t_state & TS_CARR_ON))
		revents |= POLLHUP;
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM))
			selrecord(td, &pt->pt_selr);
		if (events & POLLOUT)
			selrecord(td, &pt->pt_selw);
	}
	return revents;
}

int
ptcioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	switch (cmd) {
	// Answered here because ttioctl demands that the terminal be the caller's controlling
	// terminal, which for a master's owner it normally is not. No group gives 0.
	case TIOCGPGRP:
		*reinterpret_cast<int *>(data) = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : 0;
		return 0;
	case TIOCPKT:
		if (*reinterpret_cast<int *>(data)) {
			if (pt->pt_flags & PF_UCNTL)
				return EINVAL;
			pt->pt_flags |= PF_PKT;
		} else
			pt->pt_flags &= ~PF_PKT;
		return 0;
	case TIOCUCNTL:
		if (*reinterpret_cast<int *>(data)) {
			if (pt->pt_flags & PF_PKT)
				return EINVAL;
			pt->pt_flags |= PF_UCNTL;
		} else
			pt->pt_flags &= ~PF_UCNTL;
		return 0;
	}
	// The commands above work before the slave is opened; those below need it open.
	if (!(tp->t_state & TS_ISOPEN))
		return EAGAIN;
	switch (cmd) {
	case TIOCSIG: {
		int sig = *reinterpret_cast<int *>(data);
		if (sig <= 0 || sig >= 32)
			return EINVAL;
		// Follows the rule for a typed signal character: pending input and output are thrown away
		// unless NOFLSH is set.
		if (!(tp->t_lflag & NOFLSH))
			ttyflush(tp, FREAD | FWRITE);
		if (tp->t_pgrp != nullptr) {
			mtx_lock(&tp->t_pgrp->pg_mtx);
			pgsignal(tp->t_pgrp, sig, 1);
			mtx_unlock(&tp->t_pgrp->pg_mtx);
		}
		if (sig == SIGNO_INFO && !(tp->t_lflag & NOKERNINFO))
			ttyinfo(tp);
		return 0;
	}
	case TIOCSETD:
	case TIOCSETA:
	case TIOCSETAW:
	case TIOCSETAF:
	case TIOCSETP:
	case TIOCSETN:
		// A drain would hang: nobody reads the output but the caller.
		ndflush(&tp->t_outq, tp->t_outq.c_cc);
		break;
	}
	// Other commands run as if issued on the slave, with its mode locks and the notices ptsioctl
	// sends.
	return ptsioctl(tp->t_dev, cmd, data, flag, td);
}

int
ptsioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	auto *pt = static_cast<pt_ioctl *>(tp->t_sc);
	// Handled ahead of ttyioctl, as set_modes keeps EXTPROC unchanged. In packet mode the master
	// gets a notice with the termios.
	if (cmd == TIOCEXT) {
		if (*reinterpret_cast<int *>(data)) {
			if (pt->pt_flags & PF_PKT) {
				pt->pt_send |= TIOCPKT_IOCTL;
				ptcwakeup(tp, FREAD);
			}
			tp->t_lflag |= EXTPROC;
		} else {
			if ((tp->t_lflag & EXTPROC) && (pt->pt_flags & PF_PKT)) {
				pt->pt_send |= TIOCPKT_IOCTL;
				ptcwakeup(tp, FREAD);
			}
			tp->t_lflag &= ~EXTPROC;
		}
		return 0;
	}
	int error = ttyioctl(dev, cmd, data, flag, td);
	// The low byte is the code for the master: 0x20007503 stores 3 for its next read. A zero byte
	// succeeds but reports nothing.
	if (error == ENOTTY && (pt->pt_flags & PF_UCNTL) && (cmd & ~0xffUL) == 0x20007500UL) {
		if (cmd & 0xff) {
			pt->pt_ucntl = u_char(cmd & 0xff);
			ptcwakeup(tp, FREAD);
		}
		return 0;
	}
	bool setmode = cmd == TIOCSETA || cmd == TIOCSETAW || cmd == TIOCSETAF ||
	    cmd == TIOCSETP || cmd == TIOCSETN;
	// Under EXTPROC the master does the line processing, so it has to hear about new modes.
	if ((tp->t_lflag & EXTPROC) && (pt->pt_flags & PF_PKT) && setmode) {
		pt->pt_send |= TIOCPKT_IOCTL;
		ptcwakeup(tp, FREAD);
	}
	bool stop = (tp->t_iflag & IXON) && tp->t_cc[VSTOP] == 0x13 && tp->t_cc[VSTART] == 0x11;
	// Notices go out only when the state differs from PF_NOSTOP. Clearing the opposite bit means
	// that two changes between reads leave just the latest one.
	if (pt->pt_flags & PF_NOSTOP) {
		if (stop) {
			pt->pt_send &= ~TIOCPKT_NOSTOP;
			pt->pt_send |= TIOCPKT_DOSTOP;
			pt->pt_flags &= ~PF_NOSTOP;
			ptcwakeup(tp, FREAD);
		}
	} else if (!stop) {
		pt->pt_send &= ~TIOCPKT_DOSTOP;
		pt->pt_send |= TIOCPKT_NOSTOP;
		pt->pt_flags |= PF_NOSTOP;
		ptcwakeup(tp, FREAD);
	}
	return error;
}

void
pty_clone(void *, ucred *cr, char *name, int namelen, cdev **dev)
{
	// A non-null *dev means the lookup already has its device. Names must be "pty" plus exactly
	// two characters.
	if (*dev != nullptr || namelen != 5 || bcmp(name, "pty", 3) != 0)
		return;
	// strchr also matches the terminating zero of names, so a zero character needs its own test.
	const char *g = strchr(names, name[3]);
	if (g == nullptr || name[3] == '\0')
		return;
	int u;
	if (name[4] >= '0' && name[4] <= '9')
		u = name[4] - '0';
	else if (name[4] >= 'a' && name[4] <= 'v')
		u = name[4] - 'a' + 10;
	else
		return;
	// For "ptyQ3" the letter has index 5 and the digit is 3, so the unit is 5 * 32 + 3 = 163;
	// ptyinit turns 163 back into "ttyQ3".
	u += int(g - names) * 32;
	*dev = make_dev_cred(&ptc_cdevsw, u, cr, UID_ROOT, GID_WHEEL, 0666, "pty%c%c",
	    names[u / 32], digits[u % 32]);
	if (*dev == nullptr)
		return;
	dev_ref(*dev);
	(*dev)->si_flags |= SI_CHEAPCLONE;
}

} // namespace

void
ptc_drvinit(void *)
{
	(void)EVENTHANDLER_REGISTER(dev_clone, pty_clone, static_cast<void *>(nullptr), 1000);
}

SYSINIT(ptydev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, ptc_drvinit, nullptr);

} // namespace kernel
