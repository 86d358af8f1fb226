#pragma once
// The kernel touches user memory only through these. A fault or a range
// above the top of user space (0xbfc00000) gives EFAULT, or -1 for the
// word routines, never a panic.

#include "sys/types.h"

namespace kernel {

extern "C" {
[[nodiscard]] int copyin(const void *udaddr, void *kaddr, size_t len);
[[nodiscard]] int copyout(const void *kaddr, void *udaddr, size_t len);
int fubyte(const void *base);
long fuword(const void *base);
int subyte(void *base, int byte);
int suword(void *base, long word);
}

} // namespace kernel
