// Terminal output as kernel printing uses it: queueing a character, the
// driver's start routine, and the room check that keeps kernel messages
// from piling up behind a stalled terminal. Output post-processing and the
// rest of the line discipline come with the terminal layer.

#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

long tk_nout;

int
ttyoutput(int c, tty *tp)
{
	if (putc(c, &tp->t_outq) != 0)
		return c;
	tk_nout++;
	tp->t_outcc++;
	return -1;
}

void
ttstart(tty *tp)
{
	if (tp->t_oproc != nullptr)
		tp->t_oproc(tp);
}

// Whether a signal came in since before was taken.
static bool
signal_arrived(proc *p, const sigset_t &before)
{
	sigset_t now;
	sigpending_all(p, &now);
	return !SIGSETEQ(now, before);
}

int
ttycheckoutq(tty *tp, int wait)
{
	int hiwat = tp->t_ohiwat;
	proc *p = curthread != nullptr ? curthread->td_proc : nullptr;
	sigset_t oldsig = {};
	if (wait && p != nullptr)
		sigpending_all(p, &oldsig);
	if (tp->t_outq.c_cc > hiwat + 200) {
		while (tp->t_outq.c_cc > hiwat) {
			ttstart(tp);
			if (tp->t_outq.c_cc <= hiwat)
				break;
			if (!wait || (p != nullptr && signal_arrived(p, oldsig)))
				return 0;
			tp->t_state |= TS_SO_OLOWAT;
			(void)tsleep(&tp->t_outq, PZERO - 1, "ttoutq", hz);
		}
	}
	return 1;
}

int
tputchar(int c, tty *tp)
{
	if (!(tp->t_state & TS_CONNECTED))
		return -1;
	if (c == '\n')
		(void)ttyoutput('\r', tp);
	(void)ttyoutput(c, tp);
	ttstart(tp);
	return 0;
}

} // namespace kernel
