#pragma once
// SHA-512 and SHA-384 (FIPS 180-4): one core, two starting values and
// digest lengths.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct SHA512_CTX {
	uint64_t state[8];
	uint64_t bytes;		// messages below 2^64 bytes
	uint8_t buffer[128];
};

constexpr int SHA512_DIGEST_LENGTH = 64;
constexpr int SHA384_DIGEST_LENGTH = 48;
constexpr int SHA512_BLOCK_LENGTH = 128;

void SHA512_Init(SHA512_CTX *ctx);
void SHA512_Update(SHA512_CTX *ctx, const void *data, size_t len);
// Writes the digest and wipes the state.
void SHA512_Final(uint8_t digest[SHA512_DIGEST_LENGTH], SHA512_CTX *ctx);

void SHA384_Init(SHA512_CTX *ctx);
void SHA384_Update(SHA512_CTX *ctx, const void *data, size_t len);
void SHA384_Final(uint8_t digest[SHA384_DIGEST_LENGTH], SHA512_CTX *ctx);

} // namespace kernel
