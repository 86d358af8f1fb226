#pragma once
// RIPEMD-160 (Dobbertin, Bosselaers and Preneel; ISO/IEC 10118-3): init,
// update and final.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct RMD160_CTX {
	uint32_t state[5];
	uint64_t bytes;
	uint8_t buffer[64];
};

constexpr int RMD160_DIGEST_LENGTH = 20;
constexpr int RMD160_BLOCK_LENGTH = 64;

void RMD160_Init(RMD160_CTX *ctx);
void RMD160_Update(RMD160_CTX *ctx, const void *data, size_t len);
// Writes the digest and wipes the state.
void RMD160_Final(uint8_t digest[RMD160_DIGEST_LENGTH], RMD160_CTX *ctx);

} // namespace kernel
