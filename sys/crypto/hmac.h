#pragma once
// HMAC (RFC 2104) over any digest of hash_alg.h, with the digest's own
// block: the whole key is used, first replaced by its digest when it is
// longer than the block.

#include <cstddef>

#include "crypto/hash_alg.h"
#include "sys/types.h"

namespace kernel {

struct hmac_ctx {
	const hash_alg *alg;
	uint8_t opad[HASH_MAX_BLOCK];	// key XOR 0x5c, for the outer hash
	hash_ctx inner;			// the inner hash, its pad already taken
};

// The key's inner (XOR 0x36) and outer (XOR 0x5c) pads, alg->block bytes each.
void hmac_pads(const hash_alg *alg, const uint8_t *key, size_t keylen, uint8_t *ipad,
    uint8_t *opad);

void hmac_init(hmac_ctx *ctx, const hash_alg *alg, const uint8_t *key, size_t keylen);
void hmac_update(hmac_ctx *ctx, const void *data, size_t len);
// Writes min(outlen, digest length) bytes and wipes the context.
void hmac_final(hmac_ctx *ctx, uint8_t *out, size_t outlen);

} // namespace kernel
