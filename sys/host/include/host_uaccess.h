#pragma once
// Host machine: user memory for tests. By default user addresses are the
// process's own and only the null page faults; a test may instead give a
// window, so that user addresses [0, size) are the bytes of its buffer and
// everything outside faults.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {
void host_set_user_window(void *base, size_t size);
void host_clear_user_window();

// A host address as the user address it is when no window is set.
template <typename T>
user_ptr<T>
host_user_ptr(T *p)
{
	return user_ptr<T>::from_raw(p);
}
}
