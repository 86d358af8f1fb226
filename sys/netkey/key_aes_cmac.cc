// AES-128-CMAC (RFC 4493) for key-chain authentication algorithm 9, over
// the kernel's AES-CMAC; keys of another length are first reduced to 16
// bytes as RFC 4615 does.

#include "crypto/aes_cbcmac.h"
#include "netkey/key.h"
#include "netkey/key_var.h"

namespace kernel {

namespace {
static_assert(sizeof(aes_cbcmac_ctx) <= sizeof(ah_mac_ctx));
static_assert(alignof(aes_cbcmac_ctx) <= alignof(ah_mac_ctx));

aes_cbcmac_ctx *
state_of(ah_mac_ctx *ctx)
{
	return reinterpret_cast<aes_cbcmac_ctx *>(ctx->state);
}
} // namespace

void
ah_aes_cmac_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len)
{
	aes_cmac_init_anykey(state_of(ctx), key, key_len > 0 ? size_t(key_len) : 0);
}

void
ah_aes_cmac_loop(ah_mac_ctx *ctx, const uint8_t *data, int len)
{
	if (len > 0)
		aes_cbcmac_update(state_of(ctx), data, size_t(len));
}

void
ah_aes_cmac_result(ah_mac_ctx *ctx, uint8_t *out, int len)
{
	aes_cbcmac_final(state_of(ctx), out, len > 0 ? size_t(len) : 0);
	key_wipe(ctx, sizeof *ctx);
}

} // namespace kernel
