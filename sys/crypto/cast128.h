#pragma once
// CAST-128 (RFC 2144): key schedule of 5 to 16 key bytes (12 rounds for
// keys of at most 10 bytes, 16 above) and the 64-bit block function.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct cast128_key {
	uint32_t km[16];	// masking subkeys
	uint8_t kr[16];		// rotation subkeys, 5 bits each
	int rounds;		// 12 or 16
};

extern const uint32_t cast128_sbox[8][256];

// A key of len bytes (at most 16), zero-padded to 16.
void cast128_set_key(cast128_key *k, const uint8_t *key, size_t len);
// enc 1 encrypts, 0 decrypts; in and out may be the same.
void cast128_crypt(const cast128_key *k, const uint8_t in[8], uint8_t out[8], int enc);
// CBC over n whole blocks at p, in place (enc as above): chain holds the
// IV and is left holding the last ciphertext block, the IV of a run that
// follows.
void cast128_cbc(const cast128_key *k, uint8_t *p, size_t n, uint8_t chain[8], int enc);

} // namespace kernel
