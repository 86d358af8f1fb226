// Terminal control operations: the device-level ioctl entry with its mode
// locks and driver commands, and the generic discipline's command set.

#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/ucred.h"
#include "sys/vnode.h"
#include "sys/ioctl_compat.h"

namespace kernel {

// Commands pass from ttyioctl to the driver's t_ioctl, then to the line discipline's l_ioctl, then
// to ttioctl; the first result other than ENOIOCTL ends the walk. For the set-mode commands
// apply_lock first edits the caller's termios, so each handler sees the locked values. ttioctl
// holds background processes back, offers the command to the t_break, t_modem and t_pps hooks,
// runs its own switch and leaves the rest to ttcompat. set_modes does the set-mode work and shares
// the tty's flags, queues and sleep channels with the output path.
void constty_set(tty *tp);
void constty_clear();

namespace {

// A null group is accepted because a terminal need not have a foreground group. The function takes
// pg_mtx itself, so call it without that mutex.
void
signal_group(pgrp *pg, int sig)
{
	if (pg == nullptr)
		return;
	mtx_lock(&pg->pg_mtx);
	pgsignal(pg, sig, 1);
	mtx_unlock(&pg->pg_mtx);
}

// A command on this list makes ttioctl stop a background caller first. Queries such as TIOCGETA
// are not on it. The last two rows have no case in ttioctl and end in ttcompat, but they wait here
// like the others.
bool
is_background_cmd(u_long cmd)
{
	switch (cmd) {
	case TIOCFLUSH: case TIOCSETD: case TIOCSETA: case TIOCSETAW: case TIOCSETAF:
	case TIOCSWINSZ: case TIOCEXCL: case TIOCNXCL: case TIOCHPCL: case TIOCDRAIN:
	case TIOCSTART: case TIOCSTOP: case TIOCCBRK: case TIOCSBRK: case TIOCSCTTY:
	case TIOCSTAT: case TIOCSPGRP: case TIOCSTI: case TIOCCONS: case TIOCSDRAINWAIT:
	case OTIOCSETD: case TIOCSETP: case TIOCSETN: case TIOCSETC: case TIOCSLTC:
	case TIOCLSET: case TIOCLBIS: case TIOCLBIC:
		return true;
	default:
		return false;
	}
}

// The null test on t_session keeps a process and a terminal that both lack a session from counting
// as a match.
bool
is_controlling(proc *p, tty *tp)
{
	return (p->p_flag & P_CONTROLT) && p->p_pgrp != nullptr &&
	    p->p_pgrp->pg_session == tp->t_session && tp->t_session != nullptr;
}

// Whether the caller may read /dev/console (the rule for redirecting
// console output to a terminal).
int
console_readable(thread *td)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, LOCKLEAF | FOLLOW, UIO_SYSSPACE, "/dev/console", td);
	int error = namei(&nd);
	if (error != 0)
		return error;
	// Frees only the path buffer: the vnode, returned locked because of LOCKLEAF, is still needed
	// for the access check, and vput then unlocks and releases it.
	NDFREE(&nd, NDF_ONLY_PNBUF);
	error = VOP_ACCESS(nd.ni_vp, VREAD, td->td_ucred, td);
	vput(nd.ni_vp);
	return error;
}

int
set_modes(tty *tp, u_long cmd, termios *t)
{
	// A zero input speed falls back to the requested output speed, then to the tty's present one.
	// With both requested speeds 0 and t_ospeed 9600 it becomes 9600; if that is 0 too, the
	// request fails before anything has changed.
	if (t->c_ispeed == 0)
		t->c_ispeed = t->c_ospeed;
	if (t->c_ispeed == 0)
		t->c_ispeed = tp->t_ospeed;
	if (t->c_ispeed == 0)
		return EINVAL;
	// Draining comes first so that queued output leaves under the old settings. If the wait fails,
	// no mode has changed yet.
	if (cmd == TIOCSETAW || cmd == TIOCSETAF) {
		int error = ttywait(tp);
		if (error != 0)
			return error;
		if (cmd == TIOCSETAF)
			ttyflush(tp, FREAD);
	}
	// CIGNORE leaves the control flags, the speeds and the connected state alone; the input,
	// output and local flags and the control characters below still apply.
	if (!(t->c_cflag & CIGNORE)) {
		// The driver may refuse. Its error returns before the tty's fields are updated, though
		// TIOCSETAF has thrown the pending input away by then.
		if (tp->t_param != nullptr) {
			int error = tp->t_param(tp, t);
			if (error != 0)
				return error;
		}
		// Turning CLOCAL on makes carrier irrelevant, so a zombie line revives. The sleepers must
		// look again; ttwrite, for one, sleeps on tp while the line is not connected.
		if ((t->c_cflag & CLOCAL) && !(tp->t_cflag & CLOCAL)) {
			tp->t_state &= ~TS_ZOMBIE;
			wakeup(tp);
			ttwakeup(tp);
			ttwwakeup(tp);
		}
		// TS_CONNECTED is derived: carrier or CLOCAL, and not a zombie. ttwrite and ttywait test
		// only this flag, so it must be recomputed when CLOCAL changes.
		if (((tp->t_state & TS_CARR_ON) || (t->c_cflag & CLOCAL)) &&
		    !(tp->t_state & TS_ZOMBIE))
			tp->t_state |= TS_CONNECTED;
		else
			tp->t_state &= ~TS_CONNECTED;
		tp->t_cflag = t->c_cflag;
		tp->t_ispeed = t->c_ispeed;
		if (t->c_ospeed != 0)
			tp->t_ospeed = t->c_ospeed;
		ttsetwater(tp);
	}
	// TIOCSETAF has just emptied the input queues, so it has nothing to convert.
	if ((t->c_lflag & ICANON) != (tp->t_lflag & ICANON) && cmd != TIOCSETAF) {
		if (t->c_lflag & ICANON) {
			tp->t_lflag |= PENDIN;
		} else {
			// Everything typed becomes raw input at once.
			if (tp->t_rawq.c_cbreserved > 0 && tp->t_canq.c_cbreserved > 0) {
				// Two moves keep the typing order: with "ab" in t_canq and "cd" in t_rawq, the
				// first makes "abcd" in t_canq and the second puts it all in t_rawq.
				catq(&tp->t_rawq, &tp->t_canq);
				catq(&tp->t_canq, &tp->t_rawq);
			}
			tp->t_lflag &= ~PENDIN;
		}
		ttwakeup(tp);
	}
	tp->t_iflag = t->c_iflag;
	tp->t_oflag = t->c_oflag;
	// A set-mode request cannot change EXTPROC; the caller's bit is replaced by the current one.
	// The pty code changes it through TIOCEXT.
	if (tp->t_lflag & EXTPROC)
		t->c_lflag |= EXTPROC;
	else
		t->c_lflag &= ~EXTPROC;
	// PENDIN is carried over from the tty, or the mark set above would be lost.
	tp->t_lflag = t->c_lflag | (tp->t_lflag & PENDIN);
	if (t->c_cc[VMIN] != tp->t_cc[VMIN] || t->c_cc[VTIME] != tp->t_cc[VTIME])
		ttwakeup(tp);
	bcopy(t->c_cc, tp->t_cc, sizeof(t->c_cc));
	return 0;
}

} // namespace

int
ttioctl(tty *tp, u_long cmd, void *data, int flag)
{
	thread *td = curthread;
	proc *p = td->td_proc;

	// Background processes get SIGTTOU for commands that change the terminal.
	if (is_background_cmd(cmd)) {
		// The test repeats because a process can be continued while still in the background.
		// Ignoring or blocking SIGTTOU, or P_PPWAIT, lets the command through.
		while (isbackground(p, tp) && !(p->p_flag & P_PPWAIT) &&
		    !SIGISMEMBER(p->p_sigacts->ps_sigignore, SIGNO_TTOU) &&
		    !SIGISMEMBER(td->td_sigmask, SIGNO_TTOU)) {
			// A group with pg_jobc 0 is orphaned: no shell is left to continue it after a stop, so
			// the command fails instead.
			if (p->p_pgrp->pg_jobc == 0)
				return EIO;
			signal_group(p->p_pgrp, SIGNO_TTOU);
			int error = ttysleep(tp, &lbolt, TTOPRI | PCATCH, "ttybg1", 0);
			if (error != 0)
				return error;
		}
	}

	if (tp->t_break != nullptr) {
		switch (cmd) {
		case TIOCSBRK: tp->t_break(tp, 1); return 0;
		case TIOCCBRK: tp->t_break(tp, 0); return 0;
		default: break;
		}
	}
	if (tp->t_modem != nullptr) {
		switch (cmd) {
		case TIOCSDTR: tp->t_modem(tp, SER_DTR, 0); return 0;
		case TIOCCDTR: tp->t_modem(tp, 0, SER_DTR); return 0;
		case TIOCMSET: {
			int bits = *static_cast<int *>(data);
			// The second argument holds the lines to raise, the third those to lower. A request
			// with DTR set and RTS clear raises one and lowers the other in a single call.
			tp->t_modem(tp, (bits & (TIOCM_DTR | TIOCM_RTS)) >> 1,
			    ((~bits) & (TIOCM_DTR | TIOCM_RTS)) >> 1);
			return 0;
		}
		case TIOCMBIS:
			tp->t_modem(tp, (*static_cast<int *>(data) & (TIOCM_DTR | TIOCM_RTS)) >> 1, 0);
			return 0;
		case TIOCMBIC:
			tp->t_modem(tp, 0, (*static_cast<int *>(data) & (TIOCM_DTR | TIOCM_RTS)) >> 1);
			return 0;
		// Undoes the shift used for setting and adds bit 0, so a driver state of 3 is reported as
		// 7.
		case TIOCMGET:
			*static_cast<int *>(data) = 1 + 2 * tp->t_modem(tp, 0, 0);
			return 0;
		default:
			break;
		}
	}

	if (tp->t_pps != nullptr) {
		int error = pps_ioctl(cmd, data, tp->t_pps);
		// A result of -3 passes the command on to the switch below; other results, 0 included, end
		// it here.
		if (error != -3)
			return error;
	}

	switch (cmd) {
	case FIOASYNC:
		if (*static_cast<int *>(data))
			tp->t_state |= TS_ASYNC;
		else
			tp->t_state &= ~TS_ASYNC;
		return 0;
	case FIONBIO:
		return 0;
	case FIONREAD:
		*static_cast<int *>(data) = ttnread(tp);
		return 0;
	case FIOSETOWN:
		if (tp->t_session != nullptr && !is_controlling(p, tp))
			return ENOTTY;
		return fsetown(*static_cast<int *>(data), &tp->t_sigio);
	case FIOGETOWN:
		if (tp->t_session != nullptr && !is_controlling(p, tp))
			return ENOTTY;
		*static_cast<int *>(data) = fgetown(&tp->t_sigio);
		return 0;
	case TIOCEXCL:
		tp->t_state |= TS_XCLUDE;
		return 0;
	case TIOCNXCL:
		tp->t_state &= ~TS_XCLUDE;
		return 0;
	case TIOCHPCL:
		tp->t_cflag |= HUPCL;
		return 0;
	case TIOCFLUSH: {
		int f = *static_cast<int *>(data);
		ttyflush(tp, f == 0 ? FREAD | FWRITE : f & (FREAD | FWRITE));
		return 0;
	}
	case TIOCCONS:
		if (*static_cast<int *>(data)) {
			// Console output can be taken from another terminal only when that one is closed or
			// has lost its carrier.
			if (constty != nullptr && constty != tp &&
			    (constty->t_state & (TS_CARR_ON | TS_ISOPEN)) == (TS_CARR_ON | TS_ISOPEN))
				return EBUSY;
			int error = console_readable(td);
			if (error != 0)
				return error;
			constty_set(tp);
		} else if (tp == constty) {
			constty_clear();
		}
		return 0;
	case TIOCDRAIN:
		return ttywait(tp);
	case TIOCGETA:
		*static_cast<termios *>(data) = tp->t_termios;
		return 0;
	case TIOCGETD:
		*static_cast<int *>(data) = tp->t_line;
		return 0;
	case TIOCGWINSZ:
		*static_cast<winsize *>(data) = tp->t_winsize;
		return 0;
	case TIOCGPGRP:
		// A terminal without a foreground group answers 100000 instead of failing.
		if (!is_controlling(p, tp))
			return ENOTTY;
		*static_cast<int *>(data) = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : 100000;
		return 0;
	case TIOCOUTQ:
		*static_cast<int *>(data) = tp->t_outq.c_cc;
		return 0;
	case TIOCSETA:
	case TIOCSETAW:
	case TIOCSETAF:
		return set_modes(tp, cmd, static_cast<termios *>(data));
	case TIOCSETD: {
		int t = *static_cast<int *>(data);
		// The unsigned cast makes a negative number huge, so one comparison rejects both ends:
		// with nlinesw 9, -1 and 9 both give ENXIO.
		if (u_int(t) >= u_int(nlinesw))
			return ENXIO;
		if (t == tp->t_line)
			return 0;
		cdev *device = tp->t_dev;
		(void)ttyld_close(tp, flag);
		tp->t_line = t;
		int error = ttyld_open(tp, device);
		// The old discipline is already closed and might fail to reopen, so a failed switch ends
		// on TTYDISC. The caller still gets the error.
		if (error != 0) {
			tp->t_line = TTYDISC;
			(void)ttyld_open(tp, device);
		}
		return error;
	}
	case TIOCSTART:
		if ((tp->t_state & TS_TTSTOP) || (tp->t_lflag & FLUSHO)) {
			tp->t_state &= ~TS_TTSTOP;
			tp->t_lflag &= ~FLUSHO;
			(void)ttstart(tp);
		}
		return 0;
	case TIOCSTI: {
		if (!(flag & FREAD) && suser(td) != 0)
			return EPERM;
		if (!is_controlling(p, tp) && suser(td) != 0)
			return EACCES;
		(void)ttyld_rint(tp, *static_cast<u_char *>(data));
		return 0;
	}
	case TIOCSTOP:
		if (!(tp->t_state & TS_TTSTOP)) {
			tp->t_state |= TS_TTSTOP;
			if (tp->t_stop != nullptr)
				tp->t_stop(tp, 0);
		}
		return 0;
	case TIOCSCTTY: {
		session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		// A session that has a terminal, or a terminal that has a session, cannot be paired anew,
		// but a leader may repeat the call for the terminal it already has.
		if (s == nullptr || !SESS_LEADER(p) ||
		    ((s->s_ttyvp != nullptr || tp->t_session != nullptr) && tp->t_session != s))
			return EPERM;
		if (s->s_ttyp != tp) {
			// The new reference is taken before s_ttyp changes, and the old one is dropped only
			// afterwards, so s_ttyp does not name a terminal the session holds no reference to.
			ttyref(tp);
			tty *old = s->s_ttyp;
			s->s_ttyp = tp;
			if (old != nullptr)
				(void)ttyrel(old);
		}
		tp->t_session = s;
		tp->t_pgrp = p->p_pgrp;
		mtx_lock(&p->p_mtx);
		p->p_flag |= P_CONTROLT;
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	case TIOCSPGRP: {
		if (!is_controlling(p, tp))
			return ENOTTY;
		// pgfind is called under proctree_lock and returns the group with pg_mtx held, so the
		// session can still be compared after the tree lock is released.
		sx_slock(&proctree_lock);
		pgrp *pgrp = pgfind(*static_cast<int *>(data));
		sx_sunlock(&proctree_lock);
		if (pgrp == nullptr)
			return EPERM;
		bool ok = pgrp->pg_session == p->p_pgrp->pg_session;
		mtx_unlock(&pgrp->pg_mtx);
		if (!ok)
			return EPERM;
		tp->t_pgrp = pgrp;
		return 0;
	}
	case TIOCSTAT:
		ttyinfo(tp);
		return 0;
	case TIOCSWINSZ: {
		auto *ws = static_cast<winsize *>(data);
		// An unchanged size sends no SIGWINCH, which spares programs a needless redraw.
		if (bcmp(&tp->t_winsize, ws, sizeof(*ws)) != 0) {
			tp->t_winsize = *ws;
			signal_group(tp->t_pgrp, SIGNO_WINCH);
		}
		return 0;
	}
	case TIOCSDRAINWAIT: {
		int error = suser(td);
		if (error != 0)
			return error;
		tp->t_timeout = *static_cast<int *>(data) * hz;
		// ttywait and ttwrite sleep on these two channels with the old t_timeout; waking them
		// makes them wait again with the new one.
		wakeup(&tp->t_outq);
		wakeup(&tp->t_outq.c_cl);
		return 0;
	}
	case TIOCGDRAINWAIT:
		*static_cast<int *>(data) = tp->t_timeout / hz;
		return 0;
	case TIOCSDTRWAIT: {
		int error = suser(td);
		if (error != 0)
			return error;
		// The argument is in hundredths of a second: with hz 1000, 300 becomes 3000 ticks.
		tp->t_dtr_wait = *static_cast<int *>(data) * hz / 100;
		return 0;
	}
	case TIOCGDTRWAIT:
		*static_cast<int *>(data) = tp->t_dtr_wait * 100 / hz;
		return 0;
	default:
		return ttcompat(tp, cmd, static_cast<caddr_t>(data), flag);
	}
}

// Applies the node's lock modes to a set-mode request: locked bits,
// characters and speeds keep their current values.
static void
apply_lock(tty *tp, const termios *lt, termios *dt)
{
	// Locked bits come from the current value, the others from the request: current 1100, lock
	// 0110 and request 0011 give 0101.
	auto keep = [](tcflag_t &d, tcflag_t cur, tcflag_t lock) { d = (cur & lock) | (d & ~lock); };
	keep(dt->c_iflag, tp->t_iflag, lt->c_iflag);
	keep(dt->c_oflag, tp->t_oflag, lt->c_oflag);
	keep(dt->c_cflag, tp->t_cflag, lt->c_cflag);
	keep(dt->c_lflag, tp->t_lflag, lt->c_lflag);
	// For characters and speeds the lock field is only a switch; a nonzero value locks the entry.
	for (int cc = 0; cc < NCCS; cc++)
		if (lt->c_cc[cc])
			dt->c_cc[cc] = tp->t_cc[cc];
	if (lt->c_ispeed)
		dt->c_ispeed = tp->t_ispeed;
	if (lt->c_ospeed)
		dt->c_ospeed = tp->t_ospeed;
}

int
ttyioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr)
		return ENODEV;
	if (tp->t_state & TS_GONE)
		return ENODEV;
	if (cmd == TIOCSETA || cmd == TIOCSETAW || cmd == TIOCSETAF) {
		const termios *lt = (minor(dev) & MINOR_CALLOUT) ? &tp->t_lock_out : &tp->t_lock_in;
		apply_lock(tp, lt, reinterpret_cast<termios *>(data));
	}
	int error = ENOIOCTL;
	if (tp->t_ioctl != nullptr)
		error = tp->t_ioctl(tp, cmd, data, flag, td);
	if (error == ENOIOCTL)
		error = linesw_table[tp->t_line]->l_ioctl(tp, cmd, data, flag, td);
	if (error == ENOIOCTL)
		error = ttioctl(tp, cmd, data, flag);
	// Runs whatever the result, since a handler may have changed modes before it failed.
	ttyldoptim(tp);
	// ENOIOCTL is used only between the handlers. ptsioctl relies on seeing ENOTTY for an unknown
	// command.
	return error == ENOIOCTL ? ENOTTY : error;
}

} // namespace kernel
