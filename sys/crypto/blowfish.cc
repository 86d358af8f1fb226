// Blowfish: sixteen Feistel rounds over key-dependent S-boxes.

#include "crypto/blowfish.h"

#include "crypto/crypto_wipe.h"

namespace kernel {

namespace {

// Expands a key into the P and S tables and runs the 64-bit block function over them. BF_set_key
// has to fill a BF_KEY before BF_encrypt_words can use it: it copies the constant tables, XORs the
// key into P, then replaces both tables with successive outputs of encipher. Decryption uses the
// same F and walks P from the other end.
uint32_t
F(const BF_KEY *k, uint32_t x)
{
	return ((k->S[0][x >> 24] + k->S[1][(x >> 16) & 0xff]) ^ k->S[2][(x >> 8) & 0xff]) +
	    k->S[3][x & 0xff];
}

void
encipher(const BF_KEY *k, uint32_t *xl, uint32_t *xr)
{
	uint32_t l = *xl, r = *xr;
#pragma GCC unroll 8
	for (int i = 0; i < BF_ROUNDS; i += 2) {
		l ^= k->P[i];
		r ^= F(k, l);
		r ^= k->P[i + 1];
		l ^= F(k, r);
	}
	*xl = r ^ k->P[BF_ROUNDS + 1];
	*xr = l ^ k->P[BF_ROUNDS];
}

void
decipher(const BF_KEY *k, uint32_t *xl, uint32_t *xr)
{
	uint32_t l = *xl, r = *xr;
#pragma GCC unroll 8
	for (int i = BF_ROUNDS + 1; i > 1; i -= 2) {
		l ^= k->P[i];
		r ^= F(k, l);
		r ^= k->P[i - 1];
		l ^= F(k, r);
	}
	*xl = r ^ k->P[0];
	*xr = l ^ k->P[1];
}

} // namespace

void
BF_set_key(BF_KEY *key, const uint8_t *data, size_t len)
{
	for (int i = 0; i < BF_ROUNDS + 2; i++)
		key->P[i] = bf_init_p[i];
	for (int b = 0; b < 4; b++)
		for (int i = 0; i < 256; i++)
			key->S[b][i] = bf_init_s[b][i];
	if (len > 0) {
		size_t j = 0;
		for (int i = 0; i < BF_ROUNDS + 2; i++) {
			uint32_t w = 0;
			for (int n = 0; n < 4; n++) {
				w = w << 8 | data[j];
				// The key repeats to fill all 72 bytes of P: three bytes a b c give the words
				// abca, bcab and so on. Bytes past the 72nd have no effect.
				j = (j + 1) % len;
			}
			key->P[i] ^= w;
		}
	}
	uint32_t l = 0, r = 0;
	for (int i = 0; i < BF_ROUNDS + 2; i += 2) {
		encipher(key, &l, &r);
		key->P[i] = l;
		key->P[i + 1] = r;
	}
	// l and r carry on from the P loop, and each pair stored changes the tables the next call
	// reads, so the order is fixed.
	for (int b = 0; b < 4; b++)
		for (int i = 0; i < 256; i += 2) {
			encipher(key, &l, &r);
			key->S[b][i] = l;
			key->S[b][i + 1] = r;
		}
	crypto_wipe(&l, sizeof l);
	crypto_wipe(&r, sizeof r);
}

void
BF_encrypt_words(uint32_t data[2], const BF_KEY *key, int enc)
{
	if (enc)
		encipher(key, &data[0], &data[1]);
	else
		decipher(key, &data[0], &data[1]);
}

} // namespace kernel
