#pragma once
// Clears key material and digest state in a way the compiler cannot drop
// as a dead store.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

// By memset, a word at a time (the byte loop cost four instructions a
// byte), then an empty asm that the compiler must take as reading the
// bytes, so that the zeros stay.
inline void
crypto_wipe(void *p, size_t len)
{
	__builtin_memset(p, 0, len);
	__asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace kernel
