#pragma once
// RC5-32 (RFC 2040): 32-bit words, 8-byte blocks; ESP runs 16 rounds
// (34 round-key words).

#include <cstddef>

#include "sys/types.h"

namespace kernel {

constexpr int RC5_ROUNDS = 16;
constexpr int RC5_MAXROUNDS = 16;

// The 2 * rounds + 2 round keys of a key of len bytes (at most 255).
void set_rc5_expandkey(uint32_t *rk, const uint8_t *key, size_t len, int rounds);
// The block as two words read least significant byte first.
void rc5_encrypt_round16(uint32_t out[2], const uint32_t in[2], const uint32_t *rk);
void rc5_decrypt_round16(uint32_t out[2], const uint32_t in[2], const uint32_t *rk);
// Any round count, for the cipher's published 12-round vectors.
void rc5_encrypt_rounds(uint32_t out[2], const uint32_t in[2], const uint32_t *rk, int rounds);
void rc5_decrypt_rounds(uint32_t out[2], const uint32_t in[2], const uint32_t *rk, int rounds);

} // namespace kernel
