// The line-discipline table: slot 0 (and the old slot 2) is the terminal
// layer's own discipline; slots 7 and 8 take loadable ones.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/tty.h"

namespace kernel {

namespace {

// Maps a discipline number to a linesw through linesw_table. Unclaimed slots point at nodisc,
// whose open, close, read, write and start entries return ENODEV, so a call through such a slot
// fails cleanly instead of meeting a null pointer. ldisc_register swaps a slot's pointer and
// ldisc_deregister puts nodisc back.
int l_noopen(cdev *, tty *) { return ENODEV; }
int l_noclose(tty *, int) { return ENODEV; }
int l_noread(tty *, uio *, int) { return ENODEV; }
int l_nowrite(tty *, uio *, int) { return ENODEV; }
int l_norint(int, tty *) { return 0; }
int l_nostart(tty *) { return ENODEV; }
int ttylclose_disc(tty *tp, int flag) { return ttylclose(tp, flag); }

constexpr int LOADABLE_FIRST = 7;

} // namespace

int
l_nullioctl(tty *, u_long, caddr_t, int, thread *)
{
	return ENOIOCTL;
}

linesw termios_disc = {tty_open, ttylclose_disc, ttread, ttwrite, l_nullioctl, ttyinput, ttstart, ttymodem};
linesw nodisc = {l_noopen, l_noclose, l_noread, l_nowrite, l_nullioctl, l_norint, l_nostart,
    ttymodem};

linesw *linesw_table[MAXLDISC] = {
	&termios_disc, &nodisc, &termios_disc, &nodisc, &nodisc,
	&nodisc, &nodisc, &nodisc, &nodisc,
};
int nlinesw = MAXLDISC;

int
ldisc_register(int discipline, linesw *linesw_p)
{
	int slot = -1;
	// -1 asks for the first loadable slot still holding nodisc: with 7 taken and 8 free, 8 is
	// returned.
	if (discipline == -1) {
		for (int i = LOADABLE_FIRST; i < MAXLDISC; i++) {
			if (linesw_table[i] == &nodisc) {
				slot = i;
				break;
			}
		}
	} else if (discipline >= 0 && discipline < MAXLDISC) {
		slot = discipline;
	}
	// A null linesw_p changes nothing, yet the slot number is still returned.
	if (slot != -1 && linesw_p != nullptr)
		linesw_table[slot] = linesw_p;
	return slot;
}

void
ldisc_deregister(int discipline)
{
	if (discipline >= 0 && discipline < MAXLDISC)
		linesw_table[discipline] = &nodisc;
}

} // namespace kernel
