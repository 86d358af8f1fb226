#pragma once
// SHA-256 (FIPS 180-2): init, update and final over a 104-byte state.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct SHA256_CTX {
	uint32_t state[8];
	uint64_t bytes;		// messages below 2^64 bytes
	uint8_t buffer[64];
};
static_assert(sizeof(SHA256_CTX) == 104);

constexpr int SHA256_DIGEST_LENGTH = 32;

void SHA256_Init(SHA256_CTX *ctx);
void SHA256_Update(SHA256_CTX *ctx, const void *data, size_t len);
// Writes the digest and wipes the state.
void SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX *ctx);

} // namespace kernel
