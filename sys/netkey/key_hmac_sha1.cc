// HMAC-SHA-1 (RFC 2104) for key-chain authentication algorithm 3, over
// the kernel's HMAC.

#include "crypto/hmac.h"
#include "netkey/key.h"
#include "netkey/key_var.h"

namespace kernel {

namespace {
// state_of overlays an hmac_ctx on the caller's ah_mac_ctx, so the build stops if the HMAC state
// outgrows that context or needs stricter alignment.
static_assert(sizeof(hmac_ctx) <= sizeof(ah_mac_ctx));
static_assert(alignof(hmac_ctx) <= alignof(ah_mac_ctx));

hmac_ctx *
state_of(ah_mac_ctx *ctx)
{
	return reinterpret_cast<hmac_ctx *>(ctx->state);
}
} // namespace

void
ah_hmac_sha1_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len)
{
	hmac_init(state_of(ctx), &hash_sha1, key, key_len > 0 ? size_t(key_len) : 0);
}

void
ah_hmac_sha1_loop(ah_mac_ctx *ctx, const uint8_t *data, int len)
{
	if (len > 0)
		hmac_update(state_of(ctx), data, size_t(len));
}

void
ah_hmac_sha1_result(ah_mac_ctx *ctx, uint8_t *out, int len)
{
	hmac_final(state_of(ctx), out, len > 0 ? size_t(len) : 0);
	// The context still holds state derived from the key, so it is wiped once the MAC is out.
	key_wipe(ctx, sizeof *ctx);
}

} // namespace kernel
