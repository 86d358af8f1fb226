// MD5 as RFC 1321 gives it.

#include "crypto/md5.h"

#include "crypto/md_pad.h"

namespace kernel {

namespace {

// Supplies MD5's compression function and hands it to the shared buffering of md_pad.h. Init loads
// the starting words, Update runs transform on each full block, and Final pads, writes the state
// and wipes the context, so a context needs Init before it is used again. The shift count of rol
// must be 1 to 31, since a shift by 32 is undefined.
constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// T[i] = floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t T[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
	0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
	0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
	0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
	0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
	0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
	0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
	0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
	0xeb86d391,
};
// One row for each round of 16 steps, its four amounts repeating every four steps.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void
transform(uint32_t st[4], const uint8_t block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = md_word<uint32_t>(block + 4 * i, false);
	uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
	for (int i = 0; i < 64; i++) {
		uint32_t f;
		int k;
		// k picks the message word, each round taking all 16 in its own order: step 16 reads word
		// (5 * 16 + 1) % 16 = 1 and step 32 word (3 * 32 + 5) % 16 = 5.
		switch (i / 16) {
		case 0: f = (b & c) | (~b & d); k = i; break;
		case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
		case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
		default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
		}
		// The old d is saved first because it becomes the next a once the words have moved along.
		uint32_t t = d;
		d = c;
		c = b;
		b = b + rol(a + f + x[k] + T[i], S[i / 16][i % 4]);
		a = t;
	}
	st[0] += a;
	st[1] += b;
	st[2] += c;
	st[3] += d;
}

} // namespace

void
MD5_Init(MD5_CTX *ctx)
{
	md_start(ctx, MD_H0);
}

void
MD5_Update(MD5_CTX *ctx, const void *data, size_t len)
{
	md_update(ctx, data, len, transform);
}

void
MD5_Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX *ctx)
{
	md_final(digest, MD5_DIGEST_LENGTH, ctx, false, transform);
}

} // namespace kernel
