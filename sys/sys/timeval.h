#pragma once
// The uptime record the system-call path reads: whole seconds and
// microseconds, two 32-bit words.

#include "sys/types.h"

namespace kernel {

struct timeval {
	int32_t tv_sec;
	int32_t tv_usec;
};
static_assert(sizeof(timeval) == 8);

} // namespace kernel
