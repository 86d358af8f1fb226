// The speaker's timer on the host machine: one owner at a time at the
// PC's rate, as the i386 clock gives it; the counter's bytes go to the
// port bus like any other.

#include "machine/clock.h"

namespace kernel {

u_int timer_freq = 1193182;

namespace {

bool timer2_owned;

} // namespace

int
acquire_timer2(int)
{
	if (timer2_owned)
		return -1;
	timer2_owned = true;
	return 0;
}

int
release_timer2()
{
	timer2_owned = false;
	return 0;
}

} // namespace kernel
