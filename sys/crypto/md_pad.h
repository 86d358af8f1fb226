#pragma once
// The block buffering and the final padding that MD5, SHA-1, SHA-2 and
// RIPEMD-160 share: bytes are gathered into blocks of B bytes for the
// compression function; the last block gets 0x80, zeros and the message
// length in bits (B / 8 bytes, big- or little-endian).

#include <cstddef>

#include "crypto/crypto_wipe.h"
#include "sys/endian.h"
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

// A word of the message or the state, W being uint32_t or uint64_t, in the
// digest's byte order: one load, swapped for a big-endian digest (both
// machines are little-endian), where a loop over its bytes cost SHA-1 a
// sixth of its block.
template <class W>
W
md_word(const uint8_t *p, bool big_endian)
{
	W w = host_get<W>(p);
	if (!big_endian)
		return w;
	if constexpr (sizeof(W) == 8)
		return W(__builtin_bswap64(w));
	else
		return W(__builtin_bswap32(w));
}

// The context of each digest: state words, the count of bytes taken and
// the partial block.
template <class Ctx, class W>
void
md_start(Ctx *ctx, const W *h0)
{
	for (size_t i = 0; i < sizeof(ctx->state) / sizeof(W); i++)
		ctx->state[i] = h0[i];
	ctx->bytes = 0;
}

// The starting words of MD5 (the first four), SHA-1 and RIPEMD-160.
inline constexpr uint32_t MD_H0[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
	0xc3d2e1f0};

template <class Ctx, class W>
void
md_update(Ctx *ctx, const void *data, size_t len, void (*transform)(W *, const uint8_t *))
{
	md_absorb<sizeof(ctx->buffer)>(ctx->buffer, &ctx->bytes, data, len,
	    [ctx, transform](const uint8_t *b) { transform(ctx->state, b); });
}

// Pads the last block, writes the first len bytes of the state in the
// digest's byte order and wipes the context.
template <class Ctx, class W>
void
md_final(uint8_t *digest, size_t len, Ctx *ctx, bool big_endian,
    void (*transform)(W *, const uint8_t *))
{
	md_pad<sizeof(ctx->buffer)>(ctx->buffer, ctx->bytes, big_endian,
	    [ctx, transform](const uint8_t *b) { transform(ctx->state, b); });
	for (size_t i = 0; i < len; i++) {
		size_t byte = big_endian ? sizeof(W) - 1 - i % sizeof(W) : i % sizeof(W);
		digest[i] = uint8_t(ctx->state[i / sizeof(W)] >> (8 * byte));
	}
	crypto_wipe(ctx, sizeof(*ctx));
}

} // namespace kernel
