// SHA-256 as FIPS 180-2 gives it.

#include "crypto/sha256.h"

#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
	0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
	0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
	0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
	0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
	0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
	0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
	0xc67178f2,
};

constexpr uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void
transform(uint32_t st[8], const uint8_t block[64])
{
	uint32_t w[64];
	for (int i = 0; i < 16; i++)
		w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
		    uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
	for (int i = 16; i < 64; i++) {
		uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
		uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}
	uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6],
	    h = st[7];
	for (int i = 0; i < 64; i++) {
		uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) +
		    K[i] + w[i];
		uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	st[0] += a;
	st[1] += b;
	st[2] += c;
	st[3] += d;
	st[4] += e;
	st[5] += f;
	st[6] += g;
	st[7] += h;
}

} // namespace

void
SHA256_Init(SHA256_CTX *ctx)
{
	static constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
		0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
	for (int i = 0; i < 8; i++)
		ctx->state[i] = H0[i];
	ctx->bitcount = 0;
	bzero(ctx->buffer, sizeof(ctx->buffer));
}

void
SHA256_Update(SHA256_CTX *ctx, const void *data, size_t len)
{
	const auto *p = static_cast<const uint8_t *>(data);
	size_t used = size_t(ctx->bitcount >> 3) % 64;
	ctx->bitcount += uint64_t(len) << 3;
	while (len > 0) {
		size_t n = 64 - used < len ? 64 - used : len;
		bcopy(p, ctx->buffer + used, n);
		used += n;
		p += n;
		len -= n;
		if (used == 64) {
			transform(ctx->state, ctx->buffer);
			used = 0;
		}
	}
}

void
SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX *ctx)
{
	uint64_t bits = ctx->bitcount;
	static const uint8_t pad = 0x80;
	static const uint8_t zeros[64] = {};
	SHA256_Update(ctx, &pad, 1);
	size_t used = size_t(ctx->bitcount >> 3) % 64;
	SHA256_Update(ctx, zeros, used <= 56 ? 56 - used : 120 - used);
	uint8_t len[8];
	for (int i = 0; i < 8; i++)
		len[i] = uint8_t(bits >> (56 - 8 * i));
	SHA256_Update(ctx, len, 8);
	for (int i = 0; i < 8; i++)
		for (int j = 0; j < 4; j++)
			digest[4 * i + j] = uint8_t(ctx->state[i] >> (24 - 8 * j));
	bzero(ctx, sizeof(*ctx));
}

} // namespace kernel
