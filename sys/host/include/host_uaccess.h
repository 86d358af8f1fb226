#pragma once
// Host machine: user memory for tests. By default user addresses are the
// process's own and only the null page faults; a test may instead give a
// window, so that user addresses [0, size) are the bytes of its buffer and
// everything outside faults.

#include "sys/types.h"

namespace kernel {
void host_set_user_window(void *base, size_t size);
void host_clear_user_window();
}
