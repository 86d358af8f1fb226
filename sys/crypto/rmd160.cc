// RIPEMD-160: two parallel lines of five rounds each over the block.

#include "crypto/rmd160.h"

#include "crypto/md_pad.h"

namespace kernel {

namespace {

// Supplies RIPEMD-160's compression function and hands it to the shared buffering of md_pad.h.
// Both lines start from the same state and read the same 16 words, but with their own word orders,
// rotations and constants, and they meet only when transform adds them into the state. Init must
// come before Update, and again after Final, which wipes the context. The shift count of rol must
// be 1 to 31.
constexpr uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message word each step of the left line takes; RR serves the right line. Each row of 16 is a
// permutation, so a round uses every word once.
constexpr uint8_t RL[80] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
	3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
	1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
	4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13,
};
constexpr uint8_t RR[80] = {
	5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
	6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
	15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
	8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
	12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11,
};
// Left rotation amounts by step, with SR for the right line; all lie from 5 to 15, within what rol
// accepts.
constexpr uint8_t SL[80] = {
	11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
	7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
	11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
	11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
	9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6,
};
constexpr uint8_t SR[80] = {
	8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
	9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
	9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
	15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
	8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11,
};
// One constant a round for each line: the left has zero in its first round, the right in its last.
constexpr uint32_t KL[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t KR[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

constexpr uint32_t
f(int round, uint32_t x, uint32_t y, uint32_t z)
{
	switch (round) {
	case 0: return x ^ y ^ z;
	case 1: return (x & y) | (~x & z);
	case 2: return (x | ~y) ^ z;
	case 3: return (x & z) | (y & ~z);
	default: return x ^ (y | ~z);
	}
}

void
transform(uint32_t st[5], const uint8_t block[64])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = md_word<uint32_t>(block + 4 * i, false);
	uint32_t al = st[0], bl = st[1], cl = st[2], dl = st[3], el = st[4];
	uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
	for (int j = 0; j < 80; j++) {
		int round = j / 16;
		// At j = 16 the round is 1, so the left line adds x[7] and rotates by 7, while the right
		// adds x[6] and rotates by 9.
		uint32_t t = rol(al + f(round, bl, cl, dl) + x[RL[j]] + KL[round], SL[j]) + el;
		al = el;
		el = dl;
		dl = rol(cl, 10);
		cl = bl;
		bl = t;
		// The right line goes through the five functions in reverse, starting with f(4) and ending
		// with f(0).
		t = rol(ar + f(4 - round, br, cr, dr) + x[RR[j]] + KR[round], SR[j]) + er;
		ar = er;
		er = dr;
		dr = rol(cr, 10);
		cr = br;
		br = t;
	}
	// Each new word adds an old state word to one word from each line, shifted by one place. The
	// sum for st[0] waits in t because st[4] still needs the old st[0].
	uint32_t t = st[1] + cl + dr;
	st[1] = st[2] + dl + er;
	st[2] = st[3] + el + ar;
	st[3] = st[4] + al + br;
	st[4] = st[0] + bl + cr;
	st[0] = t;
}

} // namespace

void
RMD160_Init(RMD160_CTX *ctx)
{
	md_start(ctx, MD_H0);
}

void
RMD160_Update(RMD160_CTX *ctx, const void *data, size_t len)
{
	md_update(ctx, data, len, transform);
}

void
RMD160_Final(uint8_t digest[RMD160_DIGEST_LENGTH], RMD160_CTX *ctx)
{
	// The words are written little-endian, as transform read them; 20 bytes take all five.
	md_final(digest, RMD160_DIGEST_LENGTH, ctx, false, transform);
}

} // namespace kernel
