// The console break sequence without an interrupt-driven serial driver:
// a callout polls the console for received characters and feeds them to
// the debugger's break recogniser.

#include "sys/callout.h"
#include "sys/cons.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {


namespace {

callout sio_break_callout;
int sio_break_state;

void
sio_break_poll(void *)
{
	if (!kdb_active && kdb_dbbe != nullptr) {
		int c;
		while ((c = cncheckc()) != -1) {
			if (kdb_alt_break(c, &sio_break_state)) {
				kdb_enter("Break sequence on console");
				break;
			}
		}
	}
	callout_reset(&sio_break_callout, hz / 20 > 0 ? hz / 20 : 1, sio_break_poll, nullptr);
}

void
sio_break_start(void *)
{
	callout_init(&sio_break_callout, CALLOUT_MPSAFE);
	callout_reset(&sio_break_callout, 1, sio_break_poll, nullptr);
}

} // namespace

SYSINIT(sio_break, SI_SUB_CLOCKS, SI_ORDER_ANY, sio_break_start, nullptr);

} // namespace kernel
