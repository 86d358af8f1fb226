#pragma once
// Posting signals to processes. Signal numbers are not named here: host
// test programs see the C library's macros.

#include "sys/proc.h"

namespace kernel {

// Marks sig pending for p. Caller holds p_mtx.
void psignal(proc *p, int sig);

} // namespace kernel
