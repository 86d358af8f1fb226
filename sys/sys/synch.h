#pragma once
// Sleep and wakeup: the contract through which every subsystem blocks.
//
// msleep(chan, mtx, pri, wmesg, timo): pri bits 0-7 are the priority while
// asleep and after, PCATCH (0x100) lets signals end the sleep, PDROP
// (0x200) leaves mtx released on return. timo 0 waits for ever. Returns 0
// (woken), EWOULDBLOCK (timed out), EINTR or ERESTART (signal), or the
// interrupt value of an abort.

#include "sys/proc.h"

namespace kernel {

[[nodiscard]] int msleep(void *chan, mtx *mtx, int pri, const char *wmesg, int timo);
inline int tsleep(void *chan, int pri, const char *wmesg, int timo)
{
	return msleep(chan, nullptr, pri, wmesg, timo);
}
void wakeup(void *chan);
void wakeup_one(void *chan);
void sleepinit();
void cpu_yield();
void uio_yield();

extern int lbolt;
extern u_int averunnable[4];	// three load averages and the scale
extern int cold;

} // namespace kernel

namespace kernel {

// Releases Giant as many times as the current thread holds it; returns the
// count for pickup_giant().
int drop_giant();
void pickup_giant(int count);

} // namespace kernel
