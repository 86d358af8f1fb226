// HMAC-SHA-1 (RFC 2104) over the kernel's SHA-1, for key-chain
// authentication algorithm 3.

#include "netkey/key.h"
#include "netkey/key_var.h"
#include "sys/systm.h"
#include "sys/veriexec.h"

namespace kernel {

namespace {
constexpr int SHA1_BLOCK = 64;

struct hmac_sha1_state {
	sha1_ctx inner;
	uint8_t opad_key[SHA1_BLOCK];	// key XOR 0x5c, for the outer hash
};
static_assert(sizeof(hmac_sha1_state) <= sizeof(ah_mac_ctx));
static_assert(alignof(hmac_sha1_state) <= alignof(ah_mac_ctx));

hmac_sha1_state *
state_of(ah_mac_ctx *ctx)
{
	return reinterpret_cast<hmac_sha1_state *>(ctx->state);
}
} // namespace

void
ah_hmac_sha1_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len)
{
	hmac_sha1_state *st = state_of(ctx);
	uint8_t k[SHA1_BLOCK] = {};
	if (key_len > SHA1_BLOCK) {
		sha1_ctx h;
		sha1_init(&h);
		sha1_loop(&h, key, size_t(key_len));
		sha1_result(&h, k);
	} else if (key_len > 0) {
		memcpy(k, key, size_t(key_len));
	}
	uint8_t ipad[SHA1_BLOCK];
	for (int i = 0; i < SHA1_BLOCK; i++) {
		ipad[i] = k[i] ^ 0x36;
		st->opad_key[i] = k[i] ^ 0x5c;
	}
	sha1_init(&st->inner);
	sha1_loop(&st->inner, ipad, sizeof ipad);
	key_wipe(k, sizeof k);
	key_wipe(ipad, sizeof ipad);
}

void
ah_hmac_sha1_loop(ah_mac_ctx *ctx, const uint8_t *data, int len)
{
	if (len > 0)
		sha1_loop(&state_of(ctx)->inner, data, size_t(len));
}

void
ah_hmac_sha1_result(ah_mac_ctx *ctx, uint8_t *out, int len)
{
	hmac_sha1_state *st = state_of(ctx);
	uint8_t digest[SHA1_FINGERPRINT_LEN];
	sha1_result(&st->inner, digest);
	sha1_ctx outer;
	sha1_init(&outer);
	sha1_loop(&outer, st->opad_key, sizeof st->opad_key);
	sha1_loop(&outer, digest, sizeof digest);
	sha1_result(&outer, digest);
	int n = len < int(sizeof digest) ? len : int(sizeof digest);
	if (n > 0)
		memcpy(out, digest, size_t(n));
	key_wipe(digest, sizeof digest);
	key_wipe(&outer, sizeof outer);
	key_wipe(ctx, sizeof *ctx);
}

} // namespace kernel
