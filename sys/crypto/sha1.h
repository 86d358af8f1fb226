#pragma once
// SHA-1 (FIPS 180-4): init, update and final.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct SHA1_CTX {
	uint32_t state[5];
	uint64_t bytes;
	uint8_t buffer[64];
};

constexpr int SHA1_DIGEST_LENGTH = 20;
constexpr int SHA1_BLOCK_LENGTH = 64;

void SHA1_Init(SHA1_CTX *ctx);
void SHA1_Update(SHA1_CTX *ctx, const void *data, size_t len);
// Writes the digest and wipes the state.
void SHA1_Final(uint8_t digest[SHA1_DIGEST_LENGTH], SHA1_CTX *ctx);

} // namespace kernel
