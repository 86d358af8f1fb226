#pragma once
// Blowfish (Schneier, 1993): key schedule of 1 to 56 key bytes and the
// 64-bit block function.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

constexpr int BF_ROUNDS = 16;

struct BF_KEY {
	uint32_t P[BF_ROUNDS + 2];
	uint32_t S[4][256];
};

extern const uint32_t bf_init_p[BF_ROUNDS + 2];
extern const uint32_t bf_init_s[4][256];

void BF_set_key(BF_KEY *key, const uint8_t *data, size_t len);
// The block as two words, the first the block's first four bytes read most
// significant byte first; enc 1 encrypts, 0 decrypts, in place.
void BF_encrypt_words(uint32_t data[2], const BF_KEY *key, int enc);

} // namespace kernel
