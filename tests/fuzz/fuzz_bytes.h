#pragma once
// An input taken a byte at a time (zeros once it has run out), or a run
// of bytes at a time.

#include <cstddef>
#include <cstdint>

struct fuzz_bytes {
	const uint8_t *p;
	size_t n;

	uint8_t next()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
	// The next len bytes; null when the input has fewer.
	const uint8_t *take(size_t len)
	{
		if (len > n)
			return nullptr;
		const uint8_t *at = p;
		p += len;
		n -= len;
		return at;
	}
};
