// Terminal input: every received character passes ttyinput, which applies
// the input modes, echoes, erases, signals the foreground process group
// and fills the raw and canonical queues.

#include "sys/param.h"
#include "sys/file.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

namespace {

// A control character slot matches c unless it is disabled; c carries the
// quote flag, so a quoted character never matches.
bool
CCEQ(cc_t v, int c)
{
	return c == v && v != TTY_VDISABLE;
}

bool
is_erase(tty *tp, int c)
{
	cc_t *cc = tp->t_cc;
	if (CCEQ(cc[VERASE], c) || CCEQ(cc[VERASE2], c))
		return true;
	auto bsdel = [](int x) { return x == 0x08 || x == 0x7f; };
	// With IBSDEL, backspace and delete stand for each other as long as one erase slot holds
	// either: VERASE at 0x7f then accepts 0x08 as well.
	return (tp->t_iflag & IBSDEL) && bsdel(c) && (bsdel(cc[VERASE]) || bsdel(cc[VERASE2]));
}

bool
is_alpha(int c)
{
	// The mask removes the quote flag, which would otherwise push the index past the character
	// range.
	return char_type[c & TTY_CHARMASK] & CC_ALPHA;
}

void
signal_foreground(tty *tp, int sig)
{
	pgrp *pg = tp->t_pgrp;
	if (pg == nullptr)
		return;
	mtx_lock(&pg->pg_mtx);
	pgsignal(pg, sig, 1);
	mtx_unlock(&pg->pg_mtx);
}

void
ttyrubo(tty *tp, int cnt)
{
	// Each round steps back, blanks the column and steps back again, leaving the cursor cnt
	// columns to the left.
	while (cnt-- > 0) {
		(void)ttyoutput('\b', tp);
		(void)ttyoutput(' ', tp);
		(void)ttyoutput('\b', tp);
	}
}

bool
line_break(tty *tp, int c)
{
	cc_t *cc = tp->t_cc;
	if (c == '\n')
		return true;
	// A character quoted with VLNEXT carries TTY_QUOTE, so it matches neither these slots nor the
	// newline above and does not end the line.
	return (c == cc[VEOF] || c == cc[VEOL] || (c == cc[VEOL2] && (tp->t_lflag & IEXTEN))) &&
	    c != TTY_VDISABLE;
}

} // namespace

bool
ttbreakc(tty *tp, int c)
{
	return line_break(tp, c);
}

// Replays held input after ICANON was switched on.
void
ttypend(tty *tp)
{
	// Must be cleared before the replay, or each ttyinput call below would enter ttypend again.
	tp->t_lflag &= ~PENDIN;
	tp->t_state |= TS_TYPEN;
	// The held characters leave from tq, which owns their blocks, and
	// come back through the empty raw queue, which keeps the reservation.
	clist tq = tp->t_rawq;
	tq.c_cbreserved = 0;
	int reserved = tp->t_rawq.c_cbreserved;
	// Used for the surplus correction at the end: with 5 blocks held and 3 reserved, 3 are taken
	// back.
	int held = tq.c_cbcount;
	// Emptied by hand, not flushed, because tq now owns the blocks and flushing would free them a
	// first time here.
	tp->t_rawq.c_cc = 0;
	tp->t_rawq.c_cf = tp->t_rawq.c_cl = nullptr;
	tp->t_rawq.c_cbcount = 0;
	int c;
	while ((c = getc(&tq)) >= 0)
		(void)ttyinput(c, tp);
	// tq returned every block to the surplus; those the reservation
	// covered were never the surplus's.
	clist_adjust_slush(-MIN(held, reserved));
	tp->t_state &= ~TS_TYPEN;
}

int
ttyinput(int c, tty *tp)
{
	// A snapshot: later changes to t_lflag, such as ttyecho clearing FLUSHO, do not show in lflag.
	tcflag_t lflag = tp->t_lflag;
	if (lflag & PENDIN)
		ttypend(tp);
	int err = c & TTY_ERRORMASK;
	c &= ~TTY_ERRORMASK;
	if (lflag & ICANON) {
		++tk_cancc;
		++tp->t_cancc;
	} else {
		++tk_rawcc;
		++tp->t_rawcc;
	}
	++tk_nin;

	// Block further input when the queues near their high water.
	if (tp->t_rawq.c_cc + tp->t_canq.c_cc > tp->t_ihiwat - 3 &&
	    (!(lflag & ICANON) || tp->t_canq.c_cc != 0) &&
	    ((tp->t_cflag & CRTS_IFLOW) || (tp->t_iflag & IXOFF)) &&
	    !(tp->t_state & TS_TBLOCK))
		ttyblock(tp);

	cc_t *cc = tp->t_cc;
	tcflag_t iflag = tp->t_iflag;
	bool parmrk = false;
	if (err != 0) {
		// A break is dropped, turned into an interrupt or marked in the input, in that order of
		// preference. With none of the three flags set, it goes on as an ordinary character.
		if (err & TTY_BI) {
			if (iflag & IGNBRK)
				return 0;
			if (iflag & BRKINT) {
				ttyflush(tp, FREAD | FWRITE);
				signal_foreground(tp, SIGNO_INT);
				goto endcase;
			}
			if (iflag & PARMRK)
				parmrk = true;
		} else if (((err & TTY_PE) && (iflag & INPCK)) || (err & TTY_FE)) {
			// Parity errors count only with INPCK, framing errors regardless. A bad character is
			// dropped, marked or replaced by a null.
			if (iflag & IGNPAR)
				return 0;
			if (iflag & PARMRK)
				parmrk = true;
			else
				c = 0;
		}
	}
	if (parmrk) {
		// The mark takes three places, 0377, 0 and the character, and is stored only when there is
		// room for the whole of it.
		if (tp->t_rawq.c_cc + tp->t_canq.c_cc > TTYHOG - 3)
			goto input_overflow;
		(void)putc(0377 | TTY_QUOTE, &tp->t_rawq);
		(void)putc(0 | TTY_QUOTE, &tp->t_rawq);
		(void)putc(c | TTY_QUOTE, &tp->t_rawq);
		goto endcase;
	}

	// Characters replayed by ttypend have been through this step before and are not stripped
	// again.
	if (!(tp->t_state & TS_TYPEN) && (iflag & ISTRIP))
		c &= ~0x80;

	if (!(lflag & EXTPROC)) {
		// The previous character was VLNEXT. The quote flag makes c fail the control character
		// tests below, and the carriage return and newline mapping too, so it is stored literally.
		if (tp->t_state & TS_LNCH) {
			c |= TTY_QUOTE;
			tp->t_state &= ~TS_LNCH;
		}
		if (lflag & IEXTEN) {
			if (CCEQ(cc[VLNEXT], c)) {
				if (lflag & ECHO) {
					// Shows a caret and steps back onto it, so that the echo of the quoted
					// character overwrites it.
					if (lflag & ECHOE) {
						(void)ttyoutput('^', tp);
						(void)ttyoutput('\b', tp);
					} else {
						ttyecho(c, tp);
					}
				}
				tp->t_state |= TS_LNCH;
				goto endcase;
			}
			if (CCEQ(cc[VDISCARD], c)) {
				if (lflag & FLUSHO) {
					tp->t_lflag &= ~FLUSHO;
				} else {
					ttyflush(tp, FWRITE);
					ttyecho(c, tp);
					if (tp->t_rawq.c_cc + tp->t_canq.c_cc)
						ttyretype(tp);
					// Set last, because ttyecho clears FLUSHO and the echo and retyped line should
					// still be shown. The jump goes past restartoutput, which would clear it
					// again.
					tp->t_lflag |= FLUSHO;
				}
				goto startoutput;
			}
		}
		if (lflag & ISIG) {
			if (CCEQ(cc[VINTR], c) || CCEQ(cc[VQUIT], c)) {
				if (!(lflag & NOFLSH))
					ttyflush(tp, FREAD | FWRITE);
				ttyecho(c, tp);
				signal_foreground(tp, CCEQ(cc[VINTR], c) ? SIGNO_INT : SIGNO_QUIT);
				goto endcase;
			}
			if (CCEQ(cc[VSUSP], c)) {
				// Suspending discards pending input only; output already queued is still printed.
				if (!(lflag & NOFLSH))
					ttyflush(tp, FREAD);
				ttyecho(c, tp);
				signal_foreground(tp, SIGNO_TSTP);
				goto endcase;
			}
		}
		if (iflag & IXON) {
			if (CCEQ(cc[VSTOP], c)) {
				if (!(tp->t_state & TS_TTSTOP)) {
					tp->t_state |= TS_TTSTOP;
					if (tp->t_stop != nullptr)
						tp->t_stop(tp, 0);
					return 0;
				}
				// When one character serves as both VSTOP and VSTART it toggles: the first stops
				// output above, and the next arrives with TS_TTSTOP set and restarts it.
				if (!CCEQ(cc[VSTART], c))
					return 0;
				goto restartoutput;
			}
			if (CCEQ(cc[VSTART], c))
				goto restartoutput;
		}
		if (c == '\r') {
			if (iflag & IGNCR)
				return 0;
			if (iflag & ICRNL)
				c = '\n';
		} else if (c == '\n' && (iflag & INLCR)) {
			c = '\r';
		}
	}

	if (!(tp->t_lflag & EXTPROC) && (lflag & ICANON)) {
		if (is_erase(tp, c)) {
			// Finished lines have been moved to t_canq by catq, so editing on t_rawq cannot reach
			// back beyond the current line.
			if (tp->t_rawq.c_cc)
				ttyrub(unputc(&tp->t_rawq), tp);
			goto endcase;
		}
		if (CCEQ(cc[VKILL], c)) {
			// Rubbing out character by character works only if the whole line is on the screen,
			// which is what equal counts mean. Otherwise the kill character is echoed and the
			// queue is simply emptied.
			if ((lflag & ECHOKE) && tp->t_rawq.c_cc == tp->t_rocount &&
			    !(lflag & ECHOPRT)) {
				while (tp->t_rawq.c_cc)
					ttyrub(unputc(&tp->t_rawq), tp);
			} else {
				ttyecho(c, tp);
				if (lflag & (ECHOK | ECHOKE))
					ttyecho('\n', tp);
				ndflush(&tp->t_rawq, tp->t_rawq.c_cc);
				tp->t_rocount = 0;
			}
			tp->t_state &= ~TS_LOCAL;
			goto endcase;
		}
		if (CCEQ(cc[VWERASE], c) && (lflag & IEXTEN)) {
			// Trailing blanks, then the word.
			while ((c = unputc(&tp->t_rawq)) == ' ' || c == '\t')
				ttyrub(c, tp);
			if (c == -1)
				goto endcase;
			ttyrub(c, tp);
			c = unputc(&tp->t_rawq);
			if (c == -1)
				goto endcase;
			// The word had a single character; the blank before it goes back on the queue.
			if (c == ' ' || c == '\t') {
				(void)putc(c, &tp->t_rawq);
				goto endcase;
			}
			// ALTWERASE also stops where the character class changes. For "foo.bar" the r is
			// already gone, a sets the class, and the dot ends the loop and is put back, leaving
			// "foo."; without the flag the whole text goes.
			bool ctype = is_alpha(c);
			do {
				ttyrub(c, tp);
				c = unputc(&tp->t_rawq);
				if (c == -1)
					goto endcase;
			} while (c != ' ' && c != '\t' &&
			    (!(lflag & ALTWERASE) || is_alpha(c) == ctype));
			(void)putc(c, &tp->t_rawq);
			goto endcase;
		}
		if (CCEQ(cc[VREPRINT], c) && (lflag & IEXTEN)) {
			ttyretype(tp);
			goto endcase;
		}
		if (CCEQ(cc[VSTATUS], c) && (lflag & IEXTEN)) {
			if (lflag & ISIG)
				signal_foreground(tp, SIGNO_INFO);
			if (!(lflag & NOKERNINFO))
				ttyinfo(tp);
			goto endcase;
		}
	}

	if (tp->t_rawq.c_cc + tp->t_canq.c_cc >= TTYHOG) {
input_overflow:
		// The character is dropped. The bell is sent only while the output queue is below its high
		// water mark, so a flood of input does not fill it with bells.
		tk_overflow++;
		if ((iflag & IMAXBEL) && tp->t_outq.c_cc < tp->t_ohiwat)
			(void)ttyoutput(0x07, tp);
		goto endcase;
	}

	// A genuine 0377 is stored twice, so that a reader can tell it from the start of an error
	// mark. Doubling is skipped where ISTRIP is set or errors and breaks are both ignored.
	if (c == 0377 && (iflag & PARMRK) && !(iflag & ISTRIP) &&
	    (iflag & (IGNPAR | IGNBRK)) != (IGNPAR | IGNBRK))
		(void)putc(0377 | TTY_QUOTE, &tp->t_rawq);

	if (putc(c, &tp->t_rawq) >= 0) {
		if (!(lflag & ICANON)) {
			ttwakeup(tp);
			ttyecho(c, tp);
			goto endcase;
		}
		if (line_break(tp, c)) {
			// The finished line can no longer be edited, so the count of erasable characters on
			// the screen starts over.
			tp->t_rocount = 0;
			catq(&tp->t_rawq, &tp->t_canq);
			ttwakeup(tp);
		} else if (tp->t_rocount++ == 0) {
			// Column where the echo of this line begins; ttyrub starts from it when measuring a
			// tab.
			tp->t_rocol = tp->t_column;
		}
		if (tp->t_state & TS_ERASE) {
			tp->t_state &= ~TS_ERASE;
			(void)ttyoutput('/', tp);
		}
		int i = tp->t_column;
		ttyecho(c, tp);
		// The echoed end-of-file character is backed over so that following output covers it: "^D"
		// moves the column from 5 to 7, and two backspaces return it to 5.
		if (CCEQ(cc[VEOF], c) && (lflag & ECHO)) {
			i = MIN(2, tp->t_column - i);
			while (i-- > 0)
				(void)ttyoutput('\b', tp);
		}
	} else {
		tk_overflow++;
	}

endcase:
	// Stopped output stays stopped after ordinary input, unless IXANY lets any character restart
	// it or VSTART and VSTOP are the same.
	if ((tp->t_state & TS_TTSTOP) && !(iflag & IXANY) && cc[VSTART] != cc[VSTOP])
		return 0;
restartoutput:
	tp->t_lflag &= ~FLUSHO;
	tp->t_state &= ~TS_TTSTOP;
startoutput:
	return ttstart(tp);
}

void
ttyecho(int c, tty *tp)
{
	// While ttyrub measures a tab, FLUSHO has to stay set so that the replayed line is not
	// printed.
	if (!(tp->t_state & TS_CNTTB))
		tp->t_lflag &= ~FLUSHO;
	tcflag_t lflag = tp->t_lflag;
	if ((!(lflag & ECHO) && (c != '\n' || !(lflag & ECHONL))) || (lflag & EXTPROC))
		return;
	if ((lflag & ECHOCTL) &&
	    (((c & TTY_CHARMASK) <= 037 && c != '\t' && c != '\n') ||
		(c & TTY_CHARMASK) == 0177)) {
		(void)ttyoutput('^', tp);
		c &= TTY_CHARMASK;
		// Control characters map to the letter shown after the caret: 3 + 'A' - 1 is 'C', so an
		// interrupt appears as ^C.
		c = c == 0177 ? '?' : c + 'A' - 1;
	}
	(void)ttyoutput(c, tp);
}

void
ttyrub(int c, tty *tp)
{
	tcflag_t lflag = tp->t_lflag;
	if (!(lflag & ECHO) || (lflag & EXTPROC))
		return;
	tp->t_lflag &= ~FLUSHO;
	if (lflag & ECHOE) {
		if (tp->t_rocount == 0) {
			// Nothing of this line is on the screen any more.
			ttyretype(tp);
			return;
		}
		if (c == ('\t' | TTY_QUOTE) || c == ('\n' | TTY_QUOTE)) {
			ttyrubo(tp, 2);
		} else {
			c &= ~TTY_QUOTE;
			switch (char_type[c] & CC_CLASSMASK) {
			case CC_ORDINARY:
				ttyrubo(tp, 1);
				break;
			case CC_BACKSPACE:
			case CC_CONTROL:
			case CC_NEWLINE:
			case CC_RETURN:
			case CC_VTAB:
				if (lflag & ECHOCTL)
					ttyrubo(tp, 2);
				break;
			case CC_TAB: {
				// Part of the line is not on the screen, so the tab's width cannot be worked out
				// from t_rocol.
				if (tp->t_rocount < tp->t_rawq.c_cc) {
					ttyretype(tp);
					return;
				}
				// Measure the tab by replaying the line unprinted.
				int savecol = tp->t_column;
				tp->t_state |= TS_CNTTB;
				tp->t_lflag |= FLUSHO;
				tp->t_column = tp->t_rocol;
				u_char *cp = tp->t_rawq.c_cf;
				int tabc = cp != nullptr ? clist_char_at(cp) : 0;
				for (; cp != nullptr; cp = nextc(&tp->t_rawq, cp, &tabc))
					ttyecho(tabc, tp);
				tp->t_lflag &= ~FLUSHO;
				tp->t_state &= ~TS_CNTTB;
				// The tab has already left the queue, so the replay ends where it began. With the
				// cursor at 16 and the replay ending at 11, savecol becomes 5; t_column goes back
				// to 16 and five backspaces follow.
				savecol -= tp->t_column;
				tp->t_column += savecol;
				if (savecol > 8)
					savecol = 8;
				while (--savecol >= 0)
					(void)ttyoutput('\b', tp);
				break;
			}
			default:
				break;
			}
		}
	} else if (lflag & ECHOPRT) {
		// Erased characters are printed in the order they go, after a backslash; ttyinput adds the
		// closing slash when the next ordinary character arrives.
		if (!(tp->t_state & TS_ERASE)) {
			tp->t_state |= TS_ERASE;
			(void)ttyoutput('\\', tp);
		}
		ttyecho(c, tp);
	} else {
		ttyecho(tp->t_cc[VERASE], tp);
	}
	--tp->t_rocount;
}

void
ttyretype(tty *tp)
{
	if (tp->t_cc[VREPRINT] != TTY_VDISABLE)
		ttyecho(tp->t_cc[VREPRINT], tp);
	(void)ttyoutput('\n', tp);
	clist *queues[] = {&tp->t_canq, &tp->t_rawq};
	for (clist *q : queues) {
		u_char *cp = q->c_cf;
		int c = cp != nullptr ? clist_char_at(cp) : 0;
		for (; cp != nullptr; cp = nextc(q, cp, &c))
			ttyecho(c, tp);
	}
	tp->t_state &= ~TS_ERASE;
	// The whole unfinished line is on the screen again, so rubbing out characters and measuring
	// tabs can rely on the count.
	tp->t_rocount = tp->t_rawq.c_cc;
	tp->t_rocol = 0;
}

void
ttyblock(tty *tp)
{
	tp->t_state |= TS_TBLOCK;
	// The stop character goes straight into the output queue, past ttyoutput. If it does not fit,
	// the flag comes off again, since ttyinput calls here only while TS_TBLOCK is clear.
	if ((tp->t_iflag & IXOFF) && tp->t_cc[VSTOP] != TTY_VDISABLE &&
	    putc(tp->t_cc[VSTOP], &tp->t_outq) != 0)
		tp->t_state &= ~TS_TBLOCK;	// try again later
	(void)ttstart(tp);
}

void
ttyunblock(tty *tp)
{
	tp->t_state &= ~TS_TBLOCK;
	// The reverse case: if the start character cannot be queued, the line is still blocked at the
	// other end, so the flag must say so.
	if ((tp->t_iflag & IXOFF) && tp->t_cc[VSTART] != TTY_VDISABLE &&
	    putc(tp->t_cc[VSTART], &tp->t_outq) != 0)
		tp->t_state |= TS_TBLOCK;	// try again later
	(void)ttstart(tp);
}

} // namespace kernel
