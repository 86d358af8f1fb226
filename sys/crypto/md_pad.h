#pragma once
// The block buffering and the final padding that MD5, SHA-1, SHA-2 and
// RIPEMD-160 share: bytes are gathered into blocks of B bytes for the
// compression function; the last block gets 0x80, zeros and the message
// length in bits (B / 8 bytes, big- or little-endian).

#include <cstddef>

#include "sys/types.h"

namespace kernel {

template <size_t B, class Compress>
void
md_absorb(uint8_t *buffer, uint64_t *bytes, const void *data, size_t len, Compress compress)
{
	const auto *p = static_cast<const uint8_t *>(data);
	size_t used = size_t(*bytes % B);
	*bytes += len;
	if (used > 0) {
		size_t n = B - used < len ? B - used : len;
		for (size_t i = 0; i < n; i++)
			buffer[used + i] = p[i];
		used += n;
		p += n;
		len -= n;
		if (used < B)
			return;
		compress(buffer);
	}
	for (; len >= B; p += B, len -= B)
		compress(p);
	for (size_t i = 0; i < len; i++)
		buffer[i] = p[i];
}

template <size_t B, class Compress>
void
md_pad(uint8_t *buffer, uint64_t bytes, bool big_endian, Compress compress)
{
	constexpr size_t lenbytes = B / 8;
	size_t used = size_t(bytes % B);
	buffer[used++] = 0x80;
	if (used > B - lenbytes) {
		while (used < B)
			buffer[used++] = 0;
		compress(buffer);
		used = 0;
	}
	while (used < B)
		buffer[used++] = 0;
	// The bit count: bytes * 8 as a 128-bit number when the field is 16 bytes.
	uint64_t lo = bytes << 3, hi = bytes >> 61;
	for (size_t i = 0; i < lenbytes; i++) {
		size_t pos = big_endian ? B - 1 - i : B - lenbytes + i;
		uint64_t w = i < 8 ? lo : hi;
		buffer[pos] = uint8_t(w >> (8 * (i % 8)));
	}
	compress(buffer);
}

} // namespace kernel
