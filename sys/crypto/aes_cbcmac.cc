// AES-CMAC and AES-XCBC-MAC over one CBC-MAC core.

#include "crypto/aes_cbcmac.h"

#include "crypto/crypto_wipe.h"

namespace kernel {

namespace {

// An init call schedules the chaining key, sets the two last-block subkeys and clears the running
// state; update then takes the message in pieces of any size, and final folds in the held-back
// block. CMAC and XCBC differ only in how those keys are derived, so update and final serve both.
// Final wipes the keys too, so each message needs its own init.
void
start(aes_cbcmac_ctx *ctx)
{
	for (int i = 0; i < AES_CBCMAC_LEN; i++)
		ctx->x[i] = ctx->pending[i] = 0;
	ctx->npending = 0;
}

// K1 and K2 from L = AES(K, 0): a doubling in GF(2^128) each.
void
double_block(const uint8_t in[AES_CBCMAC_LEN], uint8_t out[AES_CBCMAC_LEN])
{
	leftshift_onebit(in, out);
	// in is read again after out is written, so the two must be different arrays. A top bit
	// shifted out comes back as 0x87: 0x80 and fifteen zeros become fifteen zeros and 0x87.
	if (in[0] & 0x80)
		out[AES_CBCMAC_LEN - 1] ^= 0x87;
}

void
chain_block(aes_cbcmac_ctx *ctx, const uint8_t *b)
{
	for (int i = 0; i < AES_CBCMAC_LEN; i++)
		ctx->x[i] ^= b[i];
	rijndael_encrypt_block(&ctx->chain, ctx->x, ctx->x);
}

} // namespace

void
leftshift_onebit(const uint8_t in[AES_CBCMAC_LEN], uint8_t out[AES_CBCMAC_LEN])
{
	uint8_t carry = 0;
	// Last byte first, as the carry moves toward the most significant end: a final 0x00 0x80
	// becomes 0x01 0x00.
	for (int i = AES_CBCMAC_LEN - 1; i >= 0; i--) {
		uint8_t b = in[i];
		out[i] = uint8_t(b << 1 | carry);
		carry = b >> 7;
	}
}

void
generate_subkey(const rijndael_key *key, uint8_t k1[AES_CBCMAC_LEN], uint8_t k2[AES_CBCMAC_LEN])
{
	uint8_t l[AES_CBCMAC_LEN] = {};
	rijndael_encrypt_block(key, l, l);
	double_block(l, k1);
	double_block(k1, k2);
	crypto_wipe(l, sizeof l);
}

void
aes_cmac_init(aes_cbcmac_ctx *ctx, const uint8_t key[AES_CBCMAC_LEN])
{
	rijndael_set_key(&ctx->chain, key, 128);
	generate_subkey(&ctx->chain, ctx->whole, ctx->padded);
	start(ctx);
}

void
aes_cmac_init_anykey(aes_cbcmac_ctx *ctx, const uint8_t *key, size_t len)
{
	if (len == AES_CBCMAC_LEN) {
		aes_cmac_init(ctx, key);
		return;
	}
	static const uint8_t zero_key[AES_CBCMAC_LEN] = {};
	uint8_t derived[AES_CBCMAC_LEN];
	// The caller's context serves for the reduction as well; final wipes it, and the second init
	// sets it up afresh with the derived key.
	aes_cmac_init(ctx, zero_key);
	aes_cbcmac_update(ctx, key, len);
	aes_cbcmac_final(ctx, derived, sizeof derived);
	aes_cmac_init(ctx, derived);
	crypto_wipe(derived, sizeof derived);
}

void
aes_xcbc_init(aes_cbcmac_ctx *ctx, const uint8_t key[AES_CBCMAC_LEN])
{
	rijndael_key k;
	rijndael_set_key(&k, key, 128);
	uint8_t k1[AES_CBCMAC_LEN];
	for (int i = 0; i < AES_CBCMAC_LEN; i++) {
		k1[i] = 0x01;
		ctx->whole[i] = 0x02;
		ctx->padded[i] = 0x03;
	}
	rijndael_encrypt_block(&k, k1, k1);
	rijndael_encrypt_block(&k, ctx->whole, ctx->whole);
	rijndael_encrypt_block(&k, ctx->padded, ctx->padded);
	// Message blocks are chained under the derived k1, not under the caller's key.
	rijndael_set_key(&ctx->chain, k1, 128);
	crypto_wipe(&k, sizeof k);
	crypto_wipe(k1, sizeof k1);
	start(ctx);
}

// A whole pending block is chained only once more data follows, so the
// last block always reaches the result with its subkey.
void
aes_cbcmac_update(aes_cbcmac_ctx *ctx, const uint8_t *data, size_t len)
{
	while (len > 0) {
		if (ctx->npending == AES_CBCMAC_LEN) {
			chain_block(ctx, ctx->pending);
			ctx->npending = 0;
		}
		// From an empty buffer, 32 bytes chain one block and hold 16, while 40 chain two and hold
		// 8.
		if (ctx->npending == 0) {
			// Whole blocks straight from the data, all but a last one.
			for (; len > AES_CBCMAC_LEN; data += AES_CBCMAC_LEN, len -= AES_CBCMAC_LEN)
				chain_block(ctx, data);
		}
		size_t n = AES_CBCMAC_LEN - ctx->npending;
		if (n > len)
			n = len;
		for (size_t i = 0; i < n; i++)
			ctx->pending[ctx->npending + i] = data[i];
		ctx->npending += uint32_t(n);
		data += n;
		len -= n;
	}
}

void
aes_cbcmac_final(aes_cbcmac_ctx *ctx, uint8_t *out, size_t len)
{
	uint8_t last[AES_CBCMAC_LEN] = {};
	for (uint32_t i = 0; i < ctx->npending; i++)
		last[i] = ctx->pending[i];
	const uint8_t *sub = ctx->whole;
	// An empty message comes this way too, as 0x80 and fifteen zeros.
	if (ctx->npending < AES_CBCMAC_LEN) {
		last[ctx->npending] = 0x80;
		sub = ctx->padded;
	}
	for (int i = 0; i < AES_CBCMAC_LEN; i++)
		last[i] ^= sub[i];
	chain_block(ctx, last);
	size_t n = len < AES_CBCMAC_LEN ? len : AES_CBCMAC_LEN;
	for (size_t i = 0; i < n; i++)
		out[i] = ctx->x[i];
	crypto_wipe(last, sizeof last);
	crypto_wipe(ctx, sizeof(*ctx));
}

} // namespace kernel
