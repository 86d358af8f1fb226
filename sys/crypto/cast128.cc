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

// A big-endian word by one swapped load or store.
inline uint32_t load(const uint8_t *p) { return be32(host32_get(p)); }
inline void store(uint8_t *p, uint32_t v) { host32_put(p, be32(v)); }

// The schedule's two steps: z from x, and x from z (RFC 2144 2.4).
void
z_from_x(uint8_t *z, const uint8_t *x)
{
	store(z + 0, load(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
	store(z + 4, load(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
	store(z + 8, load(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
	store(z + 12, load(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
}

void
x_from_z(uint8_t *x, const uint8_t *z)
{
	store(x + 0, load(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
	store(x + 4, load(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
	store(x + 8, load(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
	store(x + 12, load(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
}

// Four subkeys from the bytes b: the S5..S8 indexes of each, then the
// fifth term's S-box index.
struct subkey_rule {
	uint8_t i[4];
	uint8_t extra;
};

constexpr subkey_rule RULES[4][4] = {
	{{{8, 9, 7, 6}, 2}, {{10, 11, 5, 4}, 6}, {{12, 13, 3, 2}, 9}, {{14, 15, 1, 0}, 12}},
	{{{3, 2, 12, 13}, 8}, {{1, 0, 14, 15}, 13}, {{7, 6, 8, 9}, 3}, {{5, 4, 10, 11}, 7}},
	{{{3, 2, 12, 13}, 9}, {{1, 0, 14, 15}, 12}, {{7, 6, 8, 9}, 2}, {{5, 4, 10, 11}, 6}},
	{{{8, 9, 7, 6}, 3}, {{10, 11, 5, 4}, 7}, {{12, 13, 3, 2}, 8}, {{14, 15, 1, 0}, 13}},
};

// Rule set R's four subkeys, its byte indexes fixed where the loop is
// unrolled.
template <int R>
inline void
subkeys(uint32_t *out, const uint8_t *b)
{
#pragma GCC unroll 4
	for (int n = 0; n < 4; n++) {
		const subkey_rule &r = RULES[R][n];
		out[n] = S5[b[r.i[0]]] ^ S6[b[r.i[1]]] ^ S7[b[r.i[2]]] ^ S8[b[r.i[3]]] ^
		    cast128_sbox[4 + n][b[r.extra]];
	}
}

// By 0 to 31 bits, with no branch for 0: the form compilers make one
// rotate instruction of.
constexpr uint32_t rol(uint32_t x, unsigned n) { return (x << n) | (x >> (-n & 31)); }

// The three round-function types (RFC 2144 2.2), each over its four S-box
// words of the rotated value's bytes, most significant first.
template <int T>
inline uint32_t
mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	if constexpr (T == 0)
		return ((a ^ b) - c) + d;
	else if constexpr (T == 1)
		return ((a - b) + c) ^ d;
	else
		return ((a + b) ^ c) - d;
}

// Round I (0-based) of the schedule k: l takes f(r) in, the halves'
// exchange is left to the caller's order of arguments.
template <int I>
inline void
round(const cast128_key *k, uint32_t &l, uint32_t r)
{
	constexpr int T = I % 3;
	const uint32_t km = k->km[I], d = T == 0 ? km + r : T == 1 ? km ^ r : km - r;
	const uint32_t i = rol(d, k->kr[I]);
	l ^= mix<T>(S1[i >> 24], S2[uint8_t(i >> 16)], S3[uint8_t(i >> 8)], S4[uint8_t(i)]);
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
		subkeys<0>(out, z);
		x_from_z(x, z);
		subkeys<1>(out + 4, x);
		z_from_x(z, x);
		subkeys<2>(out + 8, z);
		x_from_z(x, z);
		subkeys<3>(out + 12, x);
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

namespace {

// The rounds on the halves, written out round by round with the halves
// taking turns, so that every round's subkeys lie at a fixed offset and no
// exchange is made: the result is r then l. Each caller's loop holds one
// direction only; a body with both has the compiler load every subkey
// before the choice and spill them.
[[gnu::always_inline]] inline void
encrypt_words(const cast128_key *k, uint32_t &l, uint32_t &r)
{
	round<0>(k, l, r);
	round<1>(k, r, l);
	round<2>(k, l, r);
	round<3>(k, r, l);
	round<4>(k, l, r);
	round<5>(k, r, l);
	round<6>(k, l, r);
	round<7>(k, r, l);
	round<8>(k, l, r);
	round<9>(k, r, l);
	round<10>(k, l, r);
	round<11>(k, r, l);
	if (k->rounds == 16) {
		round<12>(k, l, r);
		round<13>(k, r, l);
		round<14>(k, l, r);
		round<15>(k, r, l);
	}
}

[[gnu::always_inline]] inline void
decrypt_words(const cast128_key *k, uint32_t &l, uint32_t &r)
{
	if (k->rounds == 16) {
		round<15>(k, l, r);
		round<14>(k, r, l);
		round<13>(k, l, r);
		round<12>(k, r, l);
	}
	round<11>(k, l, r);
	round<10>(k, r, l);
	round<9>(k, l, r);
	round<8>(k, r, l);
	round<7>(k, l, r);
	round<6>(k, r, l);
	round<5>(k, l, r);
	round<4>(k, r, l);
	round<3>(k, l, r);
	round<2>(k, r, l);
	round<1>(k, l, r);
	round<0>(k, r, l);
}

// The chain's halves stay in registers through the run.
template <bool Enc>
[[gnu::noinline]] void
cbc_run(const cast128_key *k, uint8_t *p, size_t n, uint8_t chain[8])
{
	uint32_t cl = load(chain), cr = load(chain + 4);
	for (; n > 0; n--, p += 8) {
		const uint32_t il = load(p), ir = load(p + 4);
		uint32_t l = il, r = ir;
		if constexpr (Enc) {
			l ^= cl;
			r ^= cr;
			encrypt_words(k, l, r);
			cl = r;
			cr = l;
		} else {
			decrypt_words(k, l, r);
			r ^= cl;
			l ^= cr;
			cl = il;
			cr = ir;
		}
		store(p, r);
		store(p + 4, l);
	}
	store(chain, cl);
	store(chain + 4, cr);
}

} // namespace

void
cast128_crypt(const cast128_key *k, const uint8_t in[8], uint8_t out[8], int enc)
{
	uint32_t l = load(in), r = load(in + 4);
	if (enc)
		encrypt_words(k, l, r);
	else
		decrypt_words(k, l, r);
	store(out, r);
	store(out + 4, l);
}

void
cast128_cbc(const cast128_key *k, uint8_t *p, size_t n, uint8_t chain[8], int enc)
{
	if (enc)
		cbc_run<true>(k, p, n, chain);
	else
		cbc_run<false>(k, p, n, chain);
}

} // namespace kernel
