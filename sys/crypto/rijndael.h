#pragma once
// AES (FIPS-197) encryption with 128-, 192- and 256-bit keys, and CBC
// mode with an all-zero initialisation vector over whole blocks.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

// The key as given, then its schedule; built is 0 until a key is set.
struct rijndael_key {
	uint8_t key[32];
	uint32_t rk[60];
	int built;
	int rounds;		// 10, 12 or 14
};

// bits 128, 192 or 256: 0; any other: -1, the key left unbuilt.
int rijndael_set_key(rijndael_key *k, const uint8_t *key, int bits);

void rijndael_set_key256(rijndael_key *k, const uint8_t key[32]);
void rijndael_encrypt_block(const rijndael_key *k, const uint8_t in[16], uint8_t out[16]);
// len a multiple of 16; in and out may be the same. Refuses (writing
// nothing) with a key not built.
void rijndael_cbc_encrypt(const rijndael_key *k, const uint8_t *in, uint8_t *out, size_t len);

} // namespace kernel
