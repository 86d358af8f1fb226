#pragma once
// The compression function SHA-256 and SHA-512 share (FIPS 180-4): one
// message schedule and one round over 32- or 64-bit words, each digest
// giving its round constants and the rotations of its sigma functions.

#include <cstddef>

#include "crypto/md_pad.h"

namespace kernel {

// The rotations of the four sigma functions; the last amount of a small
// sigma is a shift.
struct sha2_sigmas {
	int big0[3], big1[3], small0[3], small1[3];
};

template <class W>
constexpr W
sha2_ror(W x, int n)
{
	return (x >> n) | (x << (8 * sizeof(W) - n));
}

// In line in each digest's own transform, so that its rotations are
// constants there rather than amounts read for every round.
template <class W, size_t R>
[[gnu::always_inline]] inline void
sha2_transform(W st[8], const uint8_t *block, const W (&k)[R], const sha2_sigmas &s)
{
	auto big = [](W x, const int (&r)[3]) {
		return sha2_ror(x, r[0]) ^ sha2_ror(x, r[1]) ^ sha2_ror(x, r[2]);
	};
	auto small = [](W x, const int (&r)[3]) {
		return sha2_ror(x, r[0]) ^ sha2_ror(x, r[1]) ^ (x >> r[2]);
	};
	W w[R];
#pragma GCC unroll 16
	for (size_t i = 0; i < 16; i++)
		w[i] = md_word<W>(block + sizeof(W) * i, true);
#pragma GCC unroll 64
	for (size_t i = 16; i < R; i++)
		w[i] = w[i - 16] + small(w[i - 15], s.small0) + w[i - 7] + small(w[i - 2], s.small1);
	W a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
	// Unrolled, the words' shift from round to round is a renaming and
	// each round's constant is in its instructions.
#pragma GCC unroll 80
	for (size_t i = 0; i < R; i++) {
		W t1 = h + big(e, s.big1) + (g ^ (e & (f ^ g))) + k[i] + w[i];
		W t2 = big(a, s.big0) + ((a & b) | (c & (a | b)));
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

} // namespace kernel
