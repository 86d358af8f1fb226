// RC5-32: data-dependent rotations over a key table made from the key and
// the constants P32 and Q32 (e - 2 and the golden ratio - 1).

#include "netipsec/rc5.h"

#include "crypto/crypto_wipe.h"

namespace kernel {

namespace {

// Expands a key into a table of round keys, then uses it to encrypt or decrypt one block held as
// two 32-bit words. The caller owns the table and must give the expansion and the block routines
// the same round count. No state is kept between calls, and the round16 forms only fix the count.
constexpr uint32_t P32 = 0xb7e15163, Q32 = 0x9e3779b9;

constexpr uint32_t rol(uint32_t x, uint32_t n)
{
	// Zero needs its own case, as a 32-bit word may not be shifted by 32.
	n &= 31;
	return n == 0 ? x : (x << n) | (x >> (32 - n));
}
constexpr uint32_t ror(uint32_t x, uint32_t n)
{
	n &= 31;
	return n == 0 ? x : (x >> n) | (x << (32 - n));
}

} // namespace

void
set_rc5_expandkey(uint32_t *rk, const uint8_t *key, size_t len, int rounds)
{
	uint32_t l[64] = {};	// 255 key bytes at most
	if (len > 255)
		len = 255;
	// At least one word, even for an empty key, because j is reduced modulo c.
	const size_t c = len == 0 ? 1 : (len + 3) / 4;
	for (size_t i = 0; i < len; i++)
		l[i / 4] |= uint32_t(key[i]) << (8 * (i % 4));
	const size_t t = size_t(2 * rounds + 2);
	rk[0] = P32;
	for (size_t i = 1; i < t; i++)
		rk[i] = rk[i - 1] + Q32;
	uint32_t a = 0, b = 0;
	size_t i = 0, j = 0;
	// Three passes over the longer table: 16 rounds and a 16-byte key give t = 34, c = 4 and 102
	// steps.
	for (size_t k = 0; k < 3 * (t > c ? t : c); k++) {
		a = rk[i] = rol(rk[i] + a + b, 3);
		b = l[j] = rol(l[j] + a + b, a + b);
		i = (i + 1) % t;
		j = (j + 1) % c;
	}
	crypto_wipe(l, sizeof l);
	crypto_wipe(&a, sizeof a);
	crypto_wipe(&b, sizeof b);
}

void
rc5_encrypt_rounds(uint32_t out[2], const uint32_t in[2], const uint32_t *rk, int rounds)
{
	uint32_t a = in[0] + rk[0], b = in[1] + rk[1];
	for (int r = 1; r <= rounds; r++) {
		a = rol(a ^ b, b) + rk[2 * r];
		b = rol(b ^ a, a) + rk[2 * r + 1];
	}
	out[0] = a;
	out[1] = b;
}

void
rc5_decrypt_rounds(uint32_t out[2], const uint32_t in[2], const uint32_t *rk, int rounds)
{
	uint32_t a = in[0], b = in[1];
	for (int r = rounds; r >= 1; r--) {
		// b is undone first: encryption rotated it by the a that is still at hand.
		b = ror(b - rk[2 * r + 1], a) ^ a;
		a = ror(a - rk[2 * r], b) ^ b;
	}
	out[0] = a - rk[0];
	out[1] = b - rk[1];
}

void
rc5_encrypt_round16(uint32_t out[2], const uint32_t in[2], const uint32_t *rk)
{
	rc5_encrypt_rounds(out, in, rk, RC5_ROUNDS);
}

void
rc5_decrypt_round16(uint32_t out[2], const uint32_t in[2], const uint32_t *rk)
{
	rc5_decrypt_rounds(out, in, rk, RC5_ROUNDS);
}

} // namespace kernel
