// The serial driver's two software interrupts, both running siopoll: the
// fast one on the terminal thread for status, output-done and hot
// characters, the slow one on the clock thread for ordinary input.

#include "sys/interrupt.h"

namespace kernel {

void siopoll(void *);

intr_event *tty_intr_event;

namespace {

void *sio_fast_ih;
void *sio_slow_ih;

} // namespace

void
sio_swi_setup()
{
	if (sio_fast_ih != nullptr)
		return;
	(void)swi_add(&tty_intr_event, "sio", siopoll, nullptr, SWI_TTY, 0, &sio_fast_ih);
	(void)swi_add(&clk_ithd, "sio", siopoll, nullptr, SWI_CLOCK, 0, &sio_slow_ih);
}

void
sio_swi_sched_fast()
{
	swi_sched(sio_fast_ih, 0);
}

void
sio_swi_sched_slow()
{
	swi_sched(sio_slow_ih, SWI_DELAY);
}

} // namespace kernel
