#pragma once
// Host machine: user memory is the test process's own memory, except the
// first page and one range a test may mark as unmapped; copies touching
// either fail with EFAULT (-1 for the word routines), as on the real
// machine.

#include <cstddef>

namespace kernel {
// Marks [base, base + len) as unmapped; len 0 clears the mark.
void host_set_user_hole(const void *base, size_t len);
}
