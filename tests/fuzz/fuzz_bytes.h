#pragma once
// An input taken a byte at a time: zeros once it has run out.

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
};
