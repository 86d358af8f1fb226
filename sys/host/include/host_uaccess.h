#pragma once
// Host machine: user memory for tests. By default user addresses are the
// process's own and only the null page and a range a test marks as
// unmapped fault; a test may instead give a window, so that user addresses
// [0, size) are the bytes of its buffer and everything outside faults.

#include "sys/types.h"

namespace kernel {
void host_set_user_window(void *base, size_t size);
void host_clear_user_window();
// Marks [base, base + len) as unmapped; len 0 clears the mark.
void host_set_user_hole(const void *base, size_t len);
}
