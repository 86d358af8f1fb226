// The console break sequence while no serial terminal owns the console
// port: the clock interrupt polls the console for received characters and feeds
// them to the debugger's break recogniser, as the serial interrupt would.

#include "sys/cons.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

extern void (*hardclock_console_poll)();
struct tty *sio_console_tty();

namespace {

int sio_break_state;
int sio_break_countdown;

void
sio_break_poll()
{
	if (kdb_active || kdb_dbbe == nullptr || cn_readers > 0)
		return;
	if (--sio_break_countdown > 0)
		return;
	sio_break_countdown = hz / 50 > 0 ? hz / 50 : 1;
	int c;
	while ((c = cncheckc()) != -1) {
		if (kdb_alt_break(c, &sio_break_state)) {
			kdb_enter("Break sequence on console");
			break;
		}
	}
}

void
sio_break_start(void *)
{
	if (sio_console_tty() != nullptr)
		return;	// the console terminal's poll watches for breaks itself
	hardclock_console_poll = sio_break_poll;
}

} // namespace

SYSINIT(sio_break, SI_SUB_CLOCKS, SI_ORDER_ANY, sio_break_start, nullptr);

} // namespace kernel
