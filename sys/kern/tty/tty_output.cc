// Terminal output: output processing of one character, the write path,
// draining, flushing, and the wake-ups both directions share.

#include "sys/param.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/event.h"

namespace kernel {

// ttwrite fills the output queue t_outq, block by block for ordinary characters and through
// ttyoutput for those that need processing, and the driver's t_oproc empties it. A writer that
// finds the queue above t_ohiwat sets TS_SO_OLOWAT and sleeps; a drain sets TS_SO_OCOMPLETE.
// ttwwakeup clears these flags and wakes the sleepers when the queue is down to t_olowat or quite
// empty, so whoever removes output must call it. ttysleep is the form of sleep that also notices a
// terminal that went away or changed meanwhile.
constexpr int CEOT = 0x04;
constexpr int OBUFSIZ = 100;

// Returns -1 when the character is dealt with, which includes dropping it, and the character
// itself when the queue had no room, so that the caller can try again.
int
ttyoutput(int c, tty *tp)
{
	tcflag_t oflag = tp->t_oflag;
	if (!(oflag & OPOST)) {
		if (tp->t_lflag & FLUSHO)
			return -1;
		if (putc(c, &tp->t_outq) != 0)
			return c;
		tk_nout++;
		tp->t_outcc++;
		return -1;
	}
	c &= TTY_CHARMASK;
	if (c == '\t' && (oflag & OXTABS) && !(tp->t_lflag & EXTPROC)) {
		int n = 8 - (tp->t_column & 7);
		if (!(tp->t_lflag & FLUSHO)) {
			// b_to_q returns how many blanks did not fit, so n becomes the number queued. From
			// column 13, n starts as 8 - 5 = 3 and the column moves to 16. The tab is handed back
			// only if no blank went in.
			n -= b_to_q("        ", n, &tp->t_outq);
			tk_nout += n;
			tp->t_outcc += n;
		}
		tp->t_column += n;
		return n != 0 ? -1 : '\t';
	}
	if (c == CEOT && (oflag & ONOEOT))
		return -1;
	if (c == '\n' && (oflag & ONLCR)) {
		tk_nout++;
		tp->t_outcc++;
		if (!(tp->t_lflag & FLUSHO) && putc('\r', &tp->t_outq) != 0)
			return c;
	} else if (c == '\r' && (oflag & OCRNL)) {
		c = '\n';
	} else if (c == '\r' && (oflag & ONOCR) && tp->t_column == 0) {
		return -1;
	}
	tk_nout++;
	tp->t_outcc++;
	if (!(tp->t_lflag & FLUSHO) && putc(c, &tp->t_outq) != 0)
		return c;
	int col = tp->t_column;
	switch (char_type[c] & CC_CLASSMASK) {
	case CC_BACKSPACE:
		if (col > 0)
			--col;
		break;
	case CC_NEWLINE:
		if (oflag & (ONLCR | ONOCR))
			col = 0;
		break;
	case CC_RETURN:
		col = 0;
		break;
	case CC_ORDINARY:
		++col;
		break;
	case CC_TAB:
		// An unexpanded tab moves to the next multiple of 8: from 13, (13 + 8) & ~7 is 16.
		col = (col + 8) & ~7;
		break;
	default:
		break;
	}
	tp->t_column = col;
	return -1;
}

// A missing t_oproc is allowed; a pty has none while its master is closed.
int
ttstart(tty *tp)
{
	if (tp->t_oproc != nullptr)
		tp->t_oproc(tp);
	return 0;
}

void
nottystop(tty *, int)
{
}

// The table must end with an entry whose speed is -1, or the search runs past it. The same value
// is returned when the speed is not found.
int
ttspeedtab(int speed, const int (*table)[2])
{
	for (; table[0][0] != -1; table++)
		if (table[0][0] == speed)
			return table[0][1];
	return -1;
}

void
ttwakeup(tty *tp)
{
	selwakeuppri(&tp->t_rsel, TTIPRI);
	// SIGIO needs both the FIOASYNC setting and a registered owner.
	if ((tp->t_state & TS_ASYNC) && tp->t_sigio != nullptr)
		pgsigio(&tp->t_sigio, SIGNO_IO, tp->t_session != nullptr);
	wakeup(&tp->t_rawq.c_cf);
	knote(&tp->t_rsel.si_note, 0, 0);
}

void
ttwwakeup(tty *tp)
{
	if (tp->t_outq.c_cc <= tp->t_olowat) {
		selwakeuppri(&tp->t_wsel, TTOPRI);
		if ((tp->t_state & TS_ASYNC) && tp->t_sigio != nullptr)
			pgsigio(&tp->t_sigio, SIGNO_IO, tp->t_session != nullptr);
	}
	// An empty queue is not enough: with TS_BUSY set the driver is still sending, and a drain must
	// wait for that too.
	if ((tp->t_state & (TS_BUSY | TS_SO_OCOMPLETE)) == TS_SO_OCOMPLETE &&
	    tp->t_outq.c_cc == 0) {
		tp->t_state &= ~TS_SO_OCOMPLETE;
		wakeup(&tp->t_outq.c_cl);
	}
	if ((tp->t_state & TS_SO_OLOWAT) && tp->t_outq.c_cc <= tp->t_olowat) {
		tp->t_state &= ~TS_SO_OLOWAT;
		wakeup(&tp->t_outq);
	}
	knote(&tp->t_wsel.si_note, 0, 0);
}

int
ttysleep(tty *tp, void *chan, int pri, const char *wmesg, int timo)
{
	// A t_gen that changed during the sleep means the caller's view of the terminal is stale, so
	// ERESTART makes the system call begin again. TS_GONE is tested first, so a lost terminal
	// gives ENXIO even when a signal ended the sleep.
	int gen = tp->t_gen;
	int error = tsleep(chan, pri, wmesg, timo);
	if (tp->t_state & TS_GONE)
		return ENXIO;
	if (error != 0)
		return error;
	return tp->t_gen == gen ? 0 : ERESTART;
}

void
ttyflush(tty *tp, int rw)
{
	if (rw & FWRITE) {
		// The queue is emptied and the stop lifted before t_stop runs, so the driver is told of
		// the flush with nothing left to send.
		ndflush(&tp->t_outq, tp->t_outq.c_cc);
		tp->t_state &= ~TS_TTSTOP;
	}
	if (tp->t_stop != nullptr)
		tp->t_stop(tp, rw);
	if (rw & FREAD) {
		ndflush(&tp->t_canq, tp->t_canq.c_cc);
		ndflush(&tp->t_rawq, tp->t_rawq.c_cc);
		tp->t_lflag &= ~PENDIN;
		tp->t_rocount = 0;
		tp->t_rocol = 0;
		tp->t_state &= ~TS_LOCAL;
		ttwakeup(tp);
		if (tp->t_state & TS_TBLOCK) {
			// ttyunblock may queue a start character, so a flush of both directions clears room
			// for it first.
			if (rw & FWRITE)
				ndflush(&tp->t_outq, tp->t_outq.c_cc);
			ttyunblock(tp);
			// The start character may not fit; input is unblocked anyway.
			tp->t_state &= ~TS_TBLOCK;
		}
	}
	if (rw & FWRITE) {
		ndflush(&tp->t_outq, tp->t_outq.c_cc);	// the start character may be there
		ttwwakeup(tp);
	}
}

int
ttywait(tty *tp)
{
	int error = 0;
	while ((tp->t_outq.c_cc != 0 || (tp->t_state & TS_BUSY)) &&
	    (tp->t_state & TS_CONNECTED) && tp->t_oproc != nullptr) {
		tp->t_oproc(tp);
		if ((tp->t_outq.c_cc != 0 || (tp->t_state & TS_BUSY)) &&
		    (tp->t_state & TS_CONNECTED)) {
			// Must be set before the sleep: ttwwakeup wakes this channel only while the flag is
			// on.
			tp->t_state |= TS_SO_OCOMPLETE;
			error = ttysleep(tp, &tp->t_outq.c_cl, TTOPRI | PCATCH, "ttywai",
			    tp->t_timeout);
			if (error != 0) {
				// A timeout means that the output does not move, which the caller sees as EIO.
				if (error == EWOULDBLOCK)
					error = EIO;
				break;
			}
		} else {
			break;
		}
	}
	// The loop also ends without an error when the connection or t_oproc is gone; output still
	// unsent then becomes EIO.
	if (error == 0 && (tp->t_outq.c_cc != 0 || (tp->t_state & TS_BUSY)))
		error = EIO;
	return error;
}

int
ttywflush(tty *tp)
{
	int error = ttywait(tp);
	if (error == 0)
		ttyflush(tp, FWRITE);
	return error;
}

int
ttycheckoutq(tty *tp, int wait)
{
	int hiwat = tp->t_ohiwat;
	proc *p = curthread != nullptr ? curthread->td_proc : nullptr;
	sigset_t oldsig = {};
	if (wait && p != nullptr)
		sigpending_all(p, &oldsig);
	// The wait starts only 200 characters above the mark but then lasts down to the mark itself.
	// With hiwat 1000, a queue of 1200 passes at once, while 1201 has to fall to 1000.
	if (tp->t_outq.c_cc > hiwat + OBUFSIZ + 100) {
		while (tp->t_outq.c_cc > hiwat) {
			(void)ttstart(tp);
			if (tp->t_outq.c_cc <= hiwat)
				break;
			if (!wait)
				return 0;
			// The sleep below has no PCATCH, so signals do not interrupt it. Comparing the pending
			// set once a second lets a new signal end the wait, with 0 as the result.
			if (p != nullptr) {
				sigset_t now;
				sigpending_all(p, &now);
				if (!SIGSETEQ(now, oldsig))
					return 0;
			}
			tp->t_state |= TS_SO_OLOWAT;
			(void)tsleep(&tp->t_outq, PZERO - 1, "ttoutq", hz);
		}
	}
	return 1;
}

// Results of ttyoutput are ignored, so a character that finds the queue full is dropped instead of
// making the caller wait.
int
tputchar(int c, tty *tp)
{
	if (!(tp->t_state & TS_CONNECTED))
		return -1;
	if (c == '\n')
		(void)ttyoutput('\r', tp);
	(void)ttyoutput(c, tp);
	(void)ttstart(tp);
	return 0;
}

int
ttwrite(tty *tp, uio *uio, int flag)
{
	char obuf[OBUFSIZ];
	int error = 0;
	int hiwat = tp->t_ohiwat;
	int cc = 0;
	int ce;
	char *cp = nullptr;
	int resid = uio->uio_resid;
// Sleeps lead back here so that zombie, connection and background state are tested again. cp and
// cc keep their values across the jump, so characters already copied into obuf go out before new
// ones are fetched.
loop:
	if (tp->t_state & TS_ZOMBIE) {
		if (uio->uio_resid == resid)
			error = EIO;
		goto out;
	}
	if (!(tp->t_state & TS_CONNECTED)) {
		if (flag & IO_NDELAY) {
			error = EWOULDBLOCK;
			goto out;
		}
		error = ttysleep(tp, tp, TTIPRI | PCATCH, "ttywdcd", 0);
		if (error != 0)
			goto out;
		goto loop;
	}
	{
		proc *p = curthread->td_proc;
		if (isbackground(p, tp) && (tp->t_lflag & TOSTOP) && !(p->p_flag & P_PPWAIT) &&
		    !SIGISMEMBER(p->p_sigacts->ps_sigignore, SIGNO_TTOU) &&
		    !SIGISMEMBER(curthread->td_sigmask, SIGNO_TTOU)) {
			if (p->p_pgrp->pg_jobc == 0) {
				error = EIO;
				goto out;
			}
			mtx_lock(&p->p_pgrp->pg_mtx);
			pgsignal(p->p_pgrp, SIGNO_TTOU, 1);
			mtx_unlock(&p->p_pgrp->pg_mtx);
			error = ttysleep(tp, &lbolt, TTIPRI | PCATCH, "ttybg4", 0);
			if (error != 0)
				goto out;
			goto loop;
		}
	}
	while (uio->uio_resid > 0 || cc > 0) {
		if (tp->t_lflag & FLUSHO) {
			// Discarded output counts as written, so the caller sees full success.
			uio->uio_resid = 0;
			return 0;
		}
		if (tp->t_outq.c_cc > hiwat)
			goto ovhiwat;
		if (cc == 0) {
			cc = MIN(uio->uio_resid, OBUFSIZ);
			cp = obuf;
			error = uiomove(cp, cc, uio);
			if (error != 0) {
				cc = 0;
				break;
			}
		}
		while (cc > 0) {
			if (!(tp->t_oflag & OPOST)) {
				ce = cc;
			} else {
				ce = 0;
				// Finds the run of characters that need no processing. For "ab\n" the first pass
				// queues two as a block, and the next hands the newline to ttyoutput.
				while (ce < cc && (char_type[u_char(cp[ce])] & CC_CLASSMASK) == CC_ORDINARY)
					ce++;
				if (ce == 0) {
					tp->t_rocount = 0;
					if (ttyoutput(u_char(*cp), tp) >= 0) {
						// The queue is full: wait once a second.
						(void)ttstart(tp);
						if (flag & IO_NDELAY) {
							error = EWOULDBLOCK;
							goto out;
						}
						error = ttysleep(tp, &lbolt, TTOPRI | PCATCH, "ttybf1", 0);
						if (error != 0)
							goto out;
						goto loop;
					}
					cp++;
					cc--;
					if ((tp->t_lflag & FLUSHO) || tp->t_outq.c_cc > hiwat)
						goto ovhiwat;
					continue;
				}
			}
			tp->t_rocount = 0;
			// i is the number that did not fit; the position, column and counters advance only by
			// what was queued.
			int i = b_to_q(cp, ce, &tp->t_outq);
			ce -= i;
			tp->t_column += ce;
			cp += ce;
			cc -= ce;
			tk_nout += ce;
			tp->t_outcc += ce;
			if (i > 0) {
				(void)ttstart(tp);
				if (flag & IO_NDELAY) {
					error = EWOULDBLOCK;
					goto out;
				}
				error = ttysleep(tp, &lbolt, TTOPRI | PCATCH, "ttybf2", 0);
				if (error != 0)
					goto out;
				goto loop;
			}
			if ((tp->t_lflag & FLUSHO) || tp->t_outq.c_cc > hiwat)
				break;
		}
		(void)ttstart(tp);
	}
out:
	// Characters copied from the caller but not queued are added back, so the reported count
	// covers only what was accepted.
	uio->uio_resid += cc;
	return error;

ovhiwat:
	(void)ttstart(tp);
	// The driver may have emptied the queue during ttstart, and then there is nothing to wait for.
	if (tp->t_outq.c_cc <= hiwat)
		goto loop;
	if (flag & IO_NDELAY) {
		uio->uio_resid += cc;
		// A partial write succeeds with a short count; EWOULDBLOCK is returned only if nothing was
		// taken.
		return uio->uio_resid == resid ? EWOULDBLOCK : 0;
	}
	tp->t_state |= TS_SO_OLOWAT;
	error = ttysleep(tp, &tp->t_outq, TTOPRI | PCATCH, "ttywri", tp->t_timeout);
	if (error == EWOULDBLOCK)
		error = EIO;
	if (error != 0)
		goto out;
	goto loop;
}

// DTR wait: drivers hold off a reopen while DTR stays down after a close.
static void
ttydtrwaitwakeup(void *arg)
{
	auto *tp = static_cast<tty *>(arg);
	tp->t_state &= ~TS_DTR_WAIT;
	wakeup(&tp->t_dtr_wait);
}

void
ttydtrwaitstart(tty *tp)
{
	// A zero wait turns the hold-off off, and a timer already running is not started twice.
	if (tp->t_dtr_wait == 0 || (tp->t_state & TS_DTR_WAIT))
		return;
	(void)timeout(ttydtrwaitwakeup, tp, tp->t_dtr_wait);
	tp->t_state |= TS_DTR_WAIT;
}

int
ttydtrwaitsleep(tty *tp)
{
	// The flags are read again after each wake-up, so only an expired wait returns 0 and a lost
	// terminal gives ENXIO.
	for (;;) {
		if (tp->t_state & TS_GONE)
			return ENXIO;
		if (!(tp->t_state & TS_DTR_WAIT))
			return 0;
		int error = ttysleep(tp, &tp->t_dtr_wait, TTIPRI | PCATCH, "dtrwait", 0);
		if (error != 0)
			return error;
	}
}

} // namespace kernel
