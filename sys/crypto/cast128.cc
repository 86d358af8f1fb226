// CAST-128 as RFC 2144 gives it: three round-function types in turn over
// the S-boxes, subkeys from the key schedule's S5 to S8.

#include "crypto/cast128.h"

#include "crypto/crypto_wipe.h"
#include "sys/endian.h"

namespace kernel {

namespace {

const uint32_t (&S1)[256] = cast128_sbox[0];
const uint32_t (&S2)[256] = cast128_sbox[1];
const uint32_t (&S3)[256] = cast128_sbox[2];
const uint32_t (&S4)[256] = cast128_sbox[3];
const uint32_t (&S5)[256] = cast128_sbox[4];
const uint32_t (&S6)[256] = cast128_sbox[5];
const uint32_t (&S7)[256] = cast128_sbox[6];
const uint32_t (&S8)[256] = cast128_sbox[7];

constexpr uint32_t rol(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// The schedule's two steps: z from x, and x from z (RFC 2144 2.4).
void
z_from_x(uint8_t *z, const uint8_t *x)
{
	be32_put(z + 0, be32_get(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
	be32_put(z + 4, be32_get(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
	be32_put(z + 8, be32_get(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
	be32_put(z + 12, be32_get(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
}

void
x_from_z(uint8_t *x, const uint8_t *z)
{
	be32_put(x + 0, be32_get(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
	be32_put(x + 4, be32_get(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
	be32_put(x + 8, be32_get(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
	be32_put(x + 12, be32_get(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
}

// Four subkeys from the bytes b: the S5..S8 indexes of each, then the
// fifth term's S-box index.
struct subkey_rule {
	uint8_t i[4];
	uint8_t extra;
};

void
subkeys(uint32_t *out, const uint8_t *b, const subkey_rule (&r)[4])
{
	const uint32_t(*extra[4])[256] = {&S5, &S6, &S7, &S8};
	for (int n = 0; n < 4; n++)
		out[n] = S5[b[r[n].i[0]]] ^ S6[b[r[n].i[1]]] ^ S7[b[r[n].i[2]]] ^ S8[b[r[n].i[3]]] ^
		    (*extra[n])[b[r[n].extra]];
}

constexpr subkey_rule RULES[4][4] = {
	{{{8, 9, 7, 6}, 2}, {{10, 11, 5, 4}, 6}, {{12, 13, 3, 2}, 9}, {{14, 15, 1, 0}, 12}},
	{{{3, 2, 12, 13}, 8}, {{1, 0, 14, 15}, 13}, {{7, 6, 8, 9}, 3}, {{5, 4, 10, 11}, 7}},
	{{{3, 2, 12, 13}, 9}, {{1, 0, 14, 15}, 12}, {{7, 6, 8, 9}, 2}, {{5, 4, 10, 11}, 6}},
	{{{8, 9, 7, 6}, 3}, {{10, 11, 5, 4}, 7}, {{12, 13, 3, 2}, 8}, {{14, 15, 1, 0}, 13}},
};

// The three round-function types (RFC 2144 2.2).
inline uint32_t
f1(uint32_t d, uint32_t km, int kr)
{
	const uint32_t i = rol(km + d, kr);
	return ((S1[i >> 24] ^ S2[(i >> 16) & 0xff]) - S3[(i >> 8) & 0xff]) + S4[i & 0xff];
}

inline uint32_t
f2(uint32_t d, uint32_t km, int kr)
{
	const uint32_t i = rol(km ^ d, kr);
	return ((S1[i >> 24] - S2[(i >> 16) & 0xff]) + S3[(i >> 8) & 0xff]) ^ S4[i & 0xff];
}

inline uint32_t
f3(uint32_t d, uint32_t km, int kr)
{
	const uint32_t i = rol(km - d, kr);
	return ((S1[i >> 24] + S2[(i >> 16) & 0xff]) ^ S3[(i >> 8) & 0xff]) - S4[i & 0xff];
}

// Round i (0-based) of the schedule k on the halves; T is i mod 3, its type.
template <int T>
inline void
round(const cast128_key *k, int i, uint32_t &l, uint32_t &r)
{
	const uint32_t d = T == 0 ? f1(r, k->km[i], k->kr[i]) :
	    T == 1 ? f2(r, k->km[i], k->kr[i]) : f3(r, k->km[i], k->kr[i]);
	const uint32_t t = l ^ d;
	l = r;
	r = t;
}

} // namespace

void
cast128_set_key(cast128_key *k, const uint8_t *key, size_t len)
{
	uint8_t x[16] = {}, z[16];
	if (len > 16)
		len = 16;
	for (size_t i = 0; i < len; i++)
		x[i] = key[i];
	uint32_t all[32];
	for (int half = 0; half < 2; half++) {
		uint32_t *out = all + 16 * half;
		z_from_x(z, x);
		subkeys(out, z, RULES[0]);
		x_from_z(x, z);
		subkeys(out + 4, x, RULES[1]);
		z_from_x(z, x);
		subkeys(out + 8, z, RULES[2]);
		x_from_z(x, z);
		subkeys(out + 12, x, RULES[3]);
	}
	for (int i = 0; i < 16; i++) {
		k->km[i] = all[i];
		k->kr[i] = uint8_t(all[16 + i] & 31);
	}
	k->rounds = len <= 10 ? 12 : 16;
	crypto_wipe(x, sizeof x);
	crypto_wipe(z, sizeof z);
	crypto_wipe(all, sizeof all);
}

void
cast128_crypt(const cast128_key *k, const uint8_t in[8], uint8_t out[8], int enc)
{
	uint32_t l = be32_get(in), r = be32_get(in + 4);
	// Unrolled, so that every round's type is known where it is built.
	if (enc) {
		for (int i = 0; i < 12; i += 3) {
			round<0>(k, i, l, r);
			round<1>(k, i + 1, l, r);
			round<2>(k, i + 2, l, r);
		}
		if (k->rounds == 16) {
			round<0>(k, 12, l, r);
			round<1>(k, 13, l, r);
			round<2>(k, 14, l, r);
			round<0>(k, 15, l, r);
		}
	} else {
		if (k->rounds == 16) {
			round<0>(k, 15, l, r);
			round<2>(k, 14, l, r);
			round<1>(k, 13, l, r);
			round<0>(k, 12, l, r);
		}
		for (int i = 9; i >= 0; i -= 3) {
			round<2>(k, i + 2, l, r);
			round<1>(k, i + 1, l, r);
			round<0>(k, i, l, r);
		}
	}
	be32_put(out, r);
	be32_put(out + 4, l);
}

} // namespace kernel
