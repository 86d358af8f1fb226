// The 8254 timer, least form: channel 0 interrupts hz times a second and
// drives the callouts; channel 2 calibrates the time-stamp counter.

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/md_var.h"

namespace kernel {

void atpic_setup_handler(int irq, void (*fn)(void *, trapframe *), void *arg);

namespace {

constexpr u_int TIMER_FREQ = 1193182;
constexpr u_int TIMER_CNTR0 = 0x40, TIMER_CNTR2 = 0x42, TIMER_MODE = 0x43;
constexpr u_int PPI_PORT = 0x61;

void
clkintr(void *, trapframe *)
{
	thread *td = curthread;
	td->td_intr_nesting_level++;
	callout_tick();
	td->td_intr_nesting_level--;
}

// 10 ms on channel 2 (mode 0, gate from the speaker port), counted in
// time-stamp ticks.
void
calibrate_tsc()
{
	if (!(cpu_feature & 0x10))
		return;
	u_int count = TIMER_FREQ / 100;
	outb(PPI_PORT, (inb(PPI_PORT) & ~0x02) | 0x01);
	outb(TIMER_MODE, 0xb0);	// channel 2, lsb/msb, mode 0
	outb(TIMER_CNTR2, count & 0xff);
	outb(TIMER_CNTR2, count >> 8);
	uint64_t start = rdtsc();
	while (!(inb(PPI_PORT) & 0x20))
		;
	tsc_freq = (rdtsc() - start) * 100;
	outb(PPI_PORT, inb(PPI_PORT) & ~0x01);
}

} // namespace

void
clock_startup()
{
	calibrate_tsc();
	u_int count = (TIMER_FREQ + hz / 2) / hz;
	outb(TIMER_MODE, 0x34);	// channel 0, lsb/msb, rate generator
	outb(TIMER_CNTR0, count & 0xff);
	outb(TIMER_CNTR0, count >> 8);
	atpic_setup_handler(0, clkintr, nullptr);
}

} // namespace kernel
