#pragma once
// MD5 (RFC 1321): init, update and final.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct MD5_CTX {
	uint32_t state[4];
	uint64_t bytes;
	uint8_t buffer[64];
};

constexpr int MD5_DIGEST_LENGTH = 16;
constexpr int MD5_BLOCK_LENGTH = 64;

void MD5_Init(MD5_CTX *ctx);
void MD5_Update(MD5_CTX *ctx, const void *data, size_t len);
// Writes the digest and wipes the state.
void MD5_Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX *ctx);

} // namespace kernel
