// DES from FIPS 46-3. The key schedule's permutations and the S-boxes
// joined with P are tables made at compile time from the standard's own
// listings; IP and FP are exchanges of bit groups between the halves. The
// rounds keep both halves rotated left by one bit, so that each half's
// eight 6-bit windows of the expansion E are two words' bytes; triple DES
// runs its 48 rounds between one initial and one final permutation.

#include "crypto/des.h"

#include "crypto/crypto_wipe.h"
#include "sys/endian.h"

namespace kernel {

namespace {

// Bit numbers count from 1 at the most significant bit, as the standard does.
constexpr uint8_t P[32] = {
	16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
	2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};
constexpr uint8_t PC1[56] = {
	57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
	10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
	63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
	14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};
constexpr uint8_t PC2[48] = {
	14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
	23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
	41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
	44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
constexpr uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t S[8][64] = {
	{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
	 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
	 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
	 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
	{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
	 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
	 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
	 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
	{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
	 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
	 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
	 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
	{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
	 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
	 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
	 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
	{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
	 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
	 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
	 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
	{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
	 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
	 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
	 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
	{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
	 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
	 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
	 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
	{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
	 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
	 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
	 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// PC2 by 7-bit pieces of the key schedule's halves C (pieces 0 to 3, from
// the least significant) and D (4 to 7): each piece's bits placed as the
// round key's two words hold them (the even 6-bit groups in the first,
// the odd ones in the second, one a byte from the top).
struct pc2_table {
	uint32_t t[8][128][2];
};

constexpr pc2_table
make_pc2()
{
	pc2_table p{};
	for (int o = 0; o < 48; o++) {
		const int b = PC2[o];		// 1..28 in C, 29..56 in D, from the top
		const int h = b > 28, i = h ? 56 - b : 28 - b;
		const int g = o / 6, bit = 24 - 8 * (g / 2) + 5 - o % 6;
		for (int x = 0; x < 128; x++)
			if (x >> (i % 7) & 1)
				p.t[4 * h + i / 7][x][g % 2] |= uint32_t(1) << bit;
	}
	return p;
}

constexpr pc2_table PC2T = make_pc2();

// S-box i's output for each 6-bit input, placed and permuted by P.
struct sp_table {
	uint32_t t[8][64];
};

constexpr sp_table
make_sp()
{
	sp_table sp{};
	for (int i = 0; i < 8; i++)
		for (int x = 0; x < 64; x++) {
			int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
			uint32_t placed = uint32_t(S[i][16 * row + col]) << (28 - 4 * i);
			uint32_t out = 0;
			for (int j = 0; j < 32; j++)
				if (placed & (0x80000000u >> (P[j] - 1)))
					out |= 0x80000000u >> j;
			sp.t[i][x] = out;
		}
	return sp;
}

constexpr uint32_t rol(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// make_sp's outputs rotated left by one bit, as the rounds keep the halves.
constexpr sp_table
make_sp_rotated()
{
	sp_table sp = make_sp();
	for (auto &box : sp.t)
		for (uint32_t &v : box)
			v = rol(v, 1);
	return sp;
}

constexpr sp_table SP = make_sp_rotated();

constexpr uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// f of the half r (rotated left by one), its result rotated the same way.
// With q = r rotated, S-box i's window is bits 28 - 4i up of q for i 1 to
// 7 and bits 24 up of q rotated right by 4 for i 0: the odd boxes read the
// bytes of q, the even ones those of q rotated right by 4.
inline uint32_t
feistel(uint32_t q, const uint32_t k[2])
{
	const uint32_t t = q ^ k[1], u = ror(q, 4) ^ k[0];
	return SP.t[7][t & 63] ^ SP.t[5][(t >> 8) & 63] ^ SP.t[3][(t >> 16) & 63] ^
	    SP.t[1][(t >> 24) & 63] ^ SP.t[6][u & 63] ^ SP.t[4][(u >> 8) & 63] ^
	    SP.t[2][(u >> 16) & 63] ^ SP.t[0][(u >> 24) & 63];
}

// The 16 rounds on the rotated halves; l and r end as L16 and R16.
inline void
rounds(uint32_t &l, uint32_t &r, const des_key_schedule *ks, int enc)
{
	if (enc) {
		for (int i = 0; i < 16; i += 2) {
			l ^= feistel(r, ks->k[i]);
			r ^= feistel(l, ks->k[i + 1]);
		}
	} else {
		for (int i = 15; i > 0; i -= 2) {
			l ^= feistel(r, ks->k[i]);
			r ^= feistel(l, ks->k[i - 1]);
		}
	}
}

uint64_t
load64(const uint8_t *b)
{
	uint64_t x = 0;
	for (int i = 0; i < 8; i++)
		x = x << 8 | b[i];
	return x;
}

} // namespace

void
des_set_key(const uint8_t key[8], des_key_schedule *ks)
{
	uint64_t k = load64(key);
	uint32_t c = 0, d = 0;	// 28 bits each
	for (int i = 0; i < 28; i++) {
		c = c << 1 | uint32_t((k >> (64 - PC1[i])) & 1);
		d = d << 1 | uint32_t((k >> (64 - PC1[28 + i])) & 1);
	}
	for (int r = 0; r < 16; r++) {
		for (int s = 0; s < SHIFTS[r]; s++) {
			c = ((c << 1) | (c >> 27)) & 0x0fffffff;
			d = ((d << 1) | (d >> 27)) & 0x0fffffff;
		}
		uint32_t w[2] = {0, 0};
		for (int j = 0; j < 4; j++)
			for (int h = 0; h < 2; h++) {
				const uint32_t *t = PC2T.t[4 * h + j][((h ? d : c) >> (7 * j)) & 127];
				w[0] |= t[0];
				w[1] |= t[1];
			}
		ks->k[r][0] = w[0];
		ks->k[r][1] = w[1];
	}
	crypto_wipe(&k, sizeof k);
	crypto_wipe(&c, sizeof c);
	crypto_wipe(&d, sizeof d);
}

bool
des_is_weak_key(const uint8_t key[8])
{
	static constexpr uint8_t weak[16][8] = {
		{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
		{0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
		{0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e},
		{0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1},
		{0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe},
		{0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01},
		{0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1},
		{0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e},
		{0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1},
		{0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01},
		{0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe},
		{0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e},
		{0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e},
		{0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01},
		{0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe},
		{0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1},
	};
	for (const auto &w : weak) {
		int same = 0;
		for (int i = 0; i < 8; i++)
			same += (w[i] & 0xfe) == (key[i] & 0xfe);
		if (same == 8)
			return true;
	}
	return false;
}

namespace {

// Exchanges the bits of a under mask m << n with those of b under m.
inline void
swap_bits(uint32_t &a, uint32_t &b, int n, uint32_t m)
{
	const uint32_t t = ((a >> n) ^ b) & m;
	b ^= t;
	a ^= t << n;
}

// The block's halves after IP, rotated for the rounds: IP as a sequence of
// bit-group exchanges between the two words.
inline void
begin(const uint8_t in[8], uint32_t &l, uint32_t &r)
{
	l = be32_get(in);
	r = be32_get(in + 4);
	swap_bits(l, r, 4, 0x0f0f0f0f);
	swap_bits(l, r, 16, 0x0000ffff);
	swap_bits(r, l, 2, 0x33333333);
	swap_bits(r, l, 8, 0x00ff00ff);
	r = rol(r, 1);
	const uint32_t t = (l ^ r) & 0xaaaaaaaa;
	l ^= t;
	r ^= t;
	l = rol(l, 1);
}

// Swapped halves back through FP: the output block.
inline void
end(uint32_t l, uint32_t r, uint8_t out[8])
{
	r = ror(r, 1);
	const uint32_t t = (l ^ r) & 0xaaaaaaaa;
	l ^= t;
	r ^= t;
	l = ror(l, 1);
	swap_bits(l, r, 8, 0x00ff00ff);
	swap_bits(l, r, 2, 0x33333333);
	swap_bits(r, l, 16, 0x0000ffff);
	swap_bits(r, l, 4, 0x0f0f0f0f);
	be32_put(out, r);
	be32_put(out + 4, l);
}

} // namespace

void
des_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const des_key_schedule *ks, int enc)
{
	uint32_t l, r;
	begin(in, l, r);
	rounds(l, r, ks, enc);
	end(l, r, out);
}

void
des_ede3_encrypt(const uint8_t in[8], uint8_t out[8], const des_key_schedule *k1,
    const des_key_schedule *k2, const des_key_schedule *k3, int enc)
{
	// FP of one stage and IP of the next cancel: only the halves swap.
	uint32_t l, r;
	begin(in, l, r);
	const des_key_schedule *first = enc ? k1 : k3, *last = enc ? k3 : k1;
	rounds(l, r, first, enc);
	rounds(r, l, k2, !enc);
	rounds(l, r, last, enc);
	end(l, r, out);
}

} // namespace kernel
