// HMAC as RFC 2104 gives it.

#include "crypto/hmac.h"

#include "crypto/crypto_wipe.h"

namespace kernel {

// Computes H(opad, H(ipad, message)) through any hash_alg row. hmac_init feeds the inner pad and
// keeps the outer one, hmac_update extends the inner hash, and hmac_final runs the outer hash in
// the same context, so each message needs its own hmac_init.
void
hmac_pads(const hash_alg *alg, const uint8_t *key, size_t keylen, uint8_t *ipad,
    uint8_t *opad)
{
	// The zeros fill a short key out to the block: a 20-byte key with a 64-byte block gets 44 of
	// them.
	uint8_t k[HASH_MAX_BLOCK] = {};
	if (keylen > alg->block) {
		hash_ctx h;
		alg->init(&h);
		alg->update(&h, key, keylen);
		alg->final(k, &h);
	} else {
		for (size_t i = 0; i < keylen; i++)
			k[i] = key[i];
	}
	for (size_t i = 0; i < alg->block; i++) {
		ipad[i] = uint8_t(k[i] ^ 0x36);
		opad[i] = uint8_t(k[i] ^ 0x5c);
	}
	crypto_wipe(k, sizeof k);
}

void
hmac_init(hmac_ctx *ctx, const hash_alg *alg, const uint8_t *key, size_t keylen)
{
	uint8_t ipad[HASH_MAX_BLOCK];
	ctx->alg = alg;
	hmac_pads(alg, key, keylen, ipad, ctx->opad);
	alg->init(&ctx->inner);
	alg->update(&ctx->inner, ipad, alg->block);
	crypto_wipe(ipad, sizeof ipad);
}

void
hmac_update(hmac_ctx *ctx, const void *data, size_t len)
{
	ctx->alg->update(&ctx->inner, data, len);
}

void
hmac_final(hmac_ctx *ctx, uint8_t *out, size_t outlen)
{
	const hash_alg *alg = ctx->alg;
	uint8_t digest[HASH_MAX_DIGEST];
	alg->final(digest, &ctx->inner);
	// The inner digest is out by now, so its context can be started afresh; opad lies outside it
	// and outlives the wipe in final.
	alg->init(&ctx->inner);
	alg->update(&ctx->inner, ctx->opad, alg->block);
	alg->update(&ctx->inner, digest, alg->digest);
	alg->final(digest, &ctx->inner);
	size_t n = outlen < alg->digest ? outlen : alg->digest;
	for (size_t i = 0; i < n; i++)
		out[i] = digest[i];
	crypto_wipe(digest, sizeof digest);
	crypto_wipe(ctx, sizeof(*ctx));
}

} // namespace kernel
