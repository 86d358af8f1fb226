#pragma once
// Clears key material and digest state in a way the compiler cannot drop
// as a dead store.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

inline void
crypto_wipe(void *p, size_t len)
{
	auto *b = static_cast<volatile uint8_t *>(p);
	for (size_t i = 0; i < len; i++)
		b[i] = 0;
}

} // namespace kernel
