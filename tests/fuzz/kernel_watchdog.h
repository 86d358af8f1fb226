#pragma once
// A watchdog on the kernel's clock over one input. On the host the clock
// moves only while every thread sleeps, so a thread left asleep for good
// while some timer keeps the clock going would spin the process without
// end: past the bound the input is reported, with what the kernel printed.

#include <cstdio>
#include <cstdlib>

#include "machine/host_console.h"
#include "sys/callout.h"
#include "sys/kernel.h"

namespace fuzzwatch {

inline kernel::callout watchdog;
inline int watchdog_seconds;

inline void
watchdog_fired(void *)
{
	std::fprintf(stderr, "the input ran past %d seconds of kernel time\n%s", watchdog_seconds,
	    kernel::host_console_text());
	std::abort();
}

// Armed for the seconds of kernel time the input may take.
inline void
watchdog_arm(int seconds)
{
	watchdog_seconds = seconds;
	kernel::callout_init(&watchdog, kernel::CALLOUT_MPSAFE);
	kernel::callout_reset(&watchdog, seconds * kernel::hz, watchdog_fired, nullptr);
}

inline void
watchdog_disarm()
{
	callout_stop(&watchdog);
}

} // namespace fuzzwatch
