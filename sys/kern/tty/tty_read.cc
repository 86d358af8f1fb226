// Terminal reads: the background rule, canonical lines and the VMIN and
// VTIME timers of non-canonical reads.

#include "sys/param.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/tty.h"
#include "sys/uio.h"

namespace kernel {

// Copies terminal input to a caller's uio, first deciding whether the caller may read and whether
// enough input is queued. ttread re-evaluates everything from its loop label after each sleep,
// because modes, the foreground group and the queues may all change meanwhile. Canonical reads
// draw on t_canq, other reads on t_rawq, and both end by unblocking input once the queues have
// drained. ttnread answers the related question of how much could be read now.
constexpr int IBUFSIZ = 384;

// True only for a process whose controlling terminal is this one but whose group is not the
// foreground group. A null process, group or session yields false, so such callers are not
// stopped.
bool
isbackground(proc *p, tty *tp)
{
	return p != nullptr && (p->p_flag & P_CONTROLT) && p->p_pgrp != nullptr &&
	    p->p_pgrp->pg_session == tp->t_session && tp->t_session != nullptr &&
	    p->p_pgrp != tp->t_pgrp;
}

// Raw characters count only outside canonical mode, where no line has to be complete. With VMIN 5,
// VTIME 0 and 3 characters queued the answer is 0, since ttread would sleep too.
int
ttnread(tty *tp)
{
	if (tp->t_lflag & PENDIN)
		ttypend(tp);
	int nread = tp->t_canq.c_cc;
	if (!(tp->t_lflag & ICANON)) {
		nread += tp->t_rawq.c_cc;
		if (nread < tp->t_cc[VMIN] && tp->t_cc[VTIME] == 0)
			nread = 0;
	}
	return nread;
}

static bool
tv_less(const timeval &a, const timeval &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

int
ttread(tty *tp, uio *uio, int flag)
{
	cc_t *cc = tp->t_cc;
	int error = 0;
	bool first = true;
	bool has_stime = false;
	bool has_etime = false;
	int last_cc = 0;
	timeval stime = {}, timecopy = {};
	int slp = 0;
	tcflag_t lflag;
	clist *qp;
	thread *td = curthread;
	proc *p = td->td_proc;

loop:
	lflag = tp->t_lflag;
	if (lflag & PENDIN)
		ttypend(tp);
	// Background readers get SIGTTIN, or EIO when no one can continue them.
	if (isbackground(p, tp)) {
		if (SIGISMEMBER(p->p_sigacts->ps_sigignore, SIGNO_TTIN) ||
		    SIGISMEMBER(td->td_sigmask, SIGNO_TTIN) || (p->p_flag & P_PPWAIT) ||
		    p->p_pgrp->pg_jobc == 0)
			return EIO;
		mtx_lock(&p->p_pgrp->pg_mtx);
		pgsignal(p->p_pgrp, SIGNO_TTIN, 1);
		mtx_unlock(&p->p_pgrp->pg_mtx);
		// A stopped process resumes here and repeats the test, as it may be in the foreground by
		// now.
		error = ttysleep(tp, &lbolt, TTIPRI | PCATCH, "ttybg2", 0);
		if (error != 0)
			return error;
		goto loop;
	}
	if (tp->t_state & TS_ZOMBIE)
		return 0;

	qp = (lflag & ICANON) ? &tp->t_canq : &tp->t_rawq;
	if (flag & IO_NDELAY) {
		if (qp->c_cc > 0)
			goto read;
		if (!(lflag & ICANON) && cc[VMIN] == 0)
			return 0;
		return EWOULDBLOCK;
	}
	if (!(lflag & ICANON)) {
		int m = cc[VMIN];
		long t = cc[VTIME];
		if (t == 0) {
			if (qp->c_cc < m)
				goto sleep;
			goto read;
		}
		t *= 100000;	// microseconds
		if (m > 0) {
			// An inter-character timer from the first character on.
			if (qp->c_cc <= 0)
				goto sleep;
			if (qp->c_cc >= m)
				goto read;
			getmicrouptime(&timecopy);
			// Each arrival restarts the timer; a wakeup without new characters keeps the old
			// start.
			if (!has_stime || qp->c_cc > last_cc) {
				has_stime = true;
				stime = timecopy;
				last_cc = qp->c_cc;
			}
		} else {
			if (qp->c_cc > 0)
				goto read;
			getmicrouptime(&timecopy);
			if (!has_stime) {
				has_stime = true;
				stime = timecopy;
			}
		}
		// Remaining time of the timer.
		timeval etime = stime;
		// VTIME 15 gives t = 1500000: a start of 10 s 700000 us becomes 11 s 1200000 us,
		// normalized to 12 s 200000 us.
		etime.tv_sec += t / 1000000;
		etime.tv_usec += t % 1000000;
		if (etime.tv_usec >= 1000000) {
			etime.tv_usec -= 1000000;
			etime.tv_sec++;
		}
		if (!tv_less(timecopy, etime)) {
			if (m > 0 && qp->c_cc > 0)
				goto read;
			return 0;
		}
		timeval left = {etime.tv_sec - timecopy.tv_sec, etime.tv_usec - timecopy.tv_usec};
		if (left.tv_usec < 0) {
			left.tv_usec += 1000000;
			left.tv_sec--;
		}
		slp = tvtohz(&left);
		has_etime = true;
		goto sleep;
	}
	if (qp->c_cc <= 0) {
sleep:
		error = ttysleep(tp, &tp->t_rawq.c_cf, TTIPRI | PCATCH,
		    (tp->t_state & TS_CONNECTED) ? "ttyin" : "ttyhup", has_etime ? slp : 0);
		// Expiry is not the result itself: the loop reads the clock again and returns either the
		// queued characters or 0.
		if (error == EWOULDBLOCK) {
			error = 0;
			if (!has_etime)
				return 0;
			has_etime = false;
		} else if (error != 0) {
			return error;
		}
		has_etime = false;
		goto loop;
	}
read:
	// Raw reads without signals move chunks; otherwise one character at
	// a time for the EOF, line-break and delayed-suspend rules.
	if (!(lflag & (ICANON | ISIG))) {
		char ibuf[IBUFSIZ];
		while (uio->uio_resid > 0 && qp->c_cc > 0) {
			int icc = MIN(uio->uio_resid, IBUFSIZ);
			icc = q_to_b(qp, ibuf, icc);
			if (icc <= 0)
				break;
			error = uiomove(ibuf, icc, uio);
			if (error != 0)
				break;
		}
	} else {
		int c;
		while ((c = getc(qp)) >= 0) {
			if ((c == cc[VDSUSP] && cc[VDSUSP] != TTY_VDISABLE) && (lflag & (IEXTEN | ISIG)) == (IEXTEN | ISIG)) {
				if (tp->t_pgrp != nullptr) {
					mtx_lock(&tp->t_pgrp->pg_mtx);
					pgsignal(tp->t_pgrp, SIGNO_TSTP, 1);
					mtx_unlock(&tp->t_pgrp->pg_mtx);
				}
				// With nothing delivered yet the read starts over after the suspend; otherwise it
				// returns what was already copied.
				if (first) {
					error = ttysleep(tp, &lbolt, TTIPRI | PCATCH, "ttybg3", 0);
					if (error != 0)
						break;
					goto loop;
				}
				break;
			}
			// The EOF character is consumed but not copied, so at the start of a line the read
			// returns zero bytes.
			if ((lflag & ICANON) && c == cc[VEOF] && cc[VEOF] != TTY_VDISABLE)
				break;
			error = ureadc(c & TTY_CHARMASK, uio);
			if (error != 0)
				break;
			if (uio->uio_resid == 0)
				break;
			if ((lflag & ICANON) && ttbreakc(tp, c))
				break;
			first = false;
		}
	}
	if ((tp->t_state & TS_TBLOCK) && tp->t_rawq.c_cc + tp->t_canq.c_cc <= tp->t_ilowat)
		ttyunblock(tp);
	return error;
}

} // namespace kernel
