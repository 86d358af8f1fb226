// SHA-1 as FIPS 180-4 gives it.

#include "crypto/sha1.h"

#include "crypto/md_pad.h"

namespace kernel {

namespace {

constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void
transform(uint32_t st[5], const uint8_t block[64])
{
	// The schedule in sixteen words, each made where its round takes it.
	uint32_t w[16];
#pragma GCC unroll 16
	for (int i = 0; i < 16; i++)
		w[i] = md_word<uint32_t>(block + 4 * i, true);
	auto word = [&](int i) {
		if (i < 16)
			return w[i];
		uint32_t &x = w[i & 15];
		x = rol(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ x, 1);
		return x;
	};
	uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
	// One loop per stage, so that no round tests which stage it is in.
	auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
		uint32_t t = rol(a, 5) + f + e + k + wi;
		e = d;
		d = c;
		c = rol(b, 30);
		b = a;
		a = t;
	};
	// Unrolled, the five words' shift from round to round is a renaming.
#pragma GCC unroll 20
	for (int i = 0; i < 20; i++)
		round(d ^ (b & (c ^ d)), 0x5a827999, word(i));
#pragma GCC unroll 20
	for (int i = 20; i < 40; i++)
		round(b ^ c ^ d, 0x6ed9eba1, word(i));
#pragma GCC unroll 20
	for (int i = 40; i < 60; i++)
		round((b & c) | (d & (b | c)), 0x8f1bbcdc, word(i));
#pragma GCC unroll 20
	for (int i = 60; i < 80; i++)
		round(b ^ c ^ d, 0xca62c1d6, word(i));
	st[0] += a;
	st[1] += b;
	st[2] += c;
	st[3] += d;
	st[4] += e;
}

} // namespace

void
SHA1_Init(SHA1_CTX *ctx)
{
	md_start(ctx, MD_H0);
}

void
SHA1_Update(SHA1_CTX *ctx, const void *data, size_t len)
{
	md_update(ctx, data, len, transform);
}

void
SHA1_Final(uint8_t digest[SHA1_DIGEST_LENGTH], SHA1_CTX *ctx)
{
	md_final(digest, SHA1_DIGEST_LENGTH, ctx, true, transform);
}

} // namespace kernel
