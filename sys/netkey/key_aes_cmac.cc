// AES-128-CMAC (RFC 4493) for key-chain authentication algorithm 9; keys
// of another length are first reduced to 16 bytes as RFC 4615 does.

#include "netkey/key.h"
#include "netkey/key_aes.h"
#include "netkey/key_var.h"
#include "sys/systm.h"

// libcrypto's processor-capability words: all zero, so its AES object
// takes the plain integer path (see key_aes.h).
extern "C" {
unsigned int OPENSSL_ia32cap_P[4];
}

namespace kernel {

namespace {
constexpr int AES_BLOCK = 16;

struct cmac_state {
	uint8_t x[AES_BLOCK];		// running chaining value
	uint8_t k1[AES_BLOCK];
	uint8_t k2[AES_BLOCK];
	uint8_t pending[AES_BLOCK];	// the last bytes, kept for the result
	uint32_t npending;		// 0 to 16
	AES_KEY sched;
};
static_assert(sizeof(cmac_state) <= sizeof(ah_mac_ctx));
static_assert(alignof(cmac_state) <= alignof(ah_mac_ctx));

cmac_state *
state_of(ah_mac_ctx *ctx)
{
	return reinterpret_cast<cmac_state *>(ctx->state);
}

void
leftshift_onebit(const uint8_t *in, uint8_t *out)
{
	uint8_t carry = 0;
	for (int i = AES_BLOCK - 1; i >= 0; i--) {
		uint8_t b = in[i];
		out[i] = uint8_t(b << 1 | carry);
		carry = b >> 7;
	}
}

// K1 and K2 from L = AES(K, 0).
void
generate_subkey(cmac_state *st)
{
	uint8_t l[AES_BLOCK] = {};
	libcrypto::AES_encrypt(l, l, &st->sched);
	leftshift_onebit(l, st->k1);
	if (l[0] & 0x80)
		st->k1[AES_BLOCK - 1] ^= 0x87;
	leftshift_onebit(st->k1, st->k2);
	if (st->k1[0] & 0x80)
		st->k2[AES_BLOCK - 1] ^= 0x87;
	key_wipe(l, sizeof l);
}

void
cmac_start(cmac_state *st, const uint8_t key[AES_BLOCK])
{
	memset(st, 0, sizeof *st);
	libcrypto::AES_set_encrypt_key(key, 128, &st->sched);
	generate_subkey(st);
}

void
cmac_block(cmac_state *st, const uint8_t *b)
{
	for (int i = 0; i < AES_BLOCK; i++)
		st->x[i] ^= b[i];
	libcrypto::AES_encrypt(st->x, st->x, &st->sched);
}

// A full pending block is processed only once more data follows, so the
// last block always reaches the result with its subkey.
void
cmac_update(cmac_state *st, const uint8_t *data, int len)
{
	while (len > 0) {
		if (st->npending == AES_BLOCK) {
			cmac_block(st, st->pending);
			st->npending = 0;
		}
		int n = AES_BLOCK - int(st->npending);
		if (n > len)
			n = len;
		memcpy(st->pending + st->npending, data, size_t(n));
		st->npending += uint32_t(n);
		data += n;
		len -= n;
	}
}

void
cmac_finish(cmac_state *st, uint8_t out[AES_BLOCK])
{
	uint8_t last[AES_BLOCK] = {};
	if (st->npending == AES_BLOCK) {
		for (int i = 0; i < AES_BLOCK; i++)
			last[i] = st->pending[i] ^ st->k1[i];
	} else {
		memcpy(last, st->pending, st->npending);
		last[st->npending] = 0x80;
		for (int i = 0; i < AES_BLOCK; i++)
			last[i] ^= st->k2[i];
	}
	cmac_block(st, last);
	memcpy(out, st->x, AES_BLOCK);
	key_wipe(last, sizeof last);
}
} // namespace

void
ah_aes_cmac_init(ah_mac_ctx *ctx, const uint8_t *key, int key_len)
{
	cmac_state *st = state_of(ctx);
	if (key_len == AES_BLOCK) {
		cmac_start(st, key);
		return;
	}
	static const uint8_t zero_key[AES_BLOCK] = {};
	uint8_t derived[AES_BLOCK];
	cmac_start(st, zero_key);
	cmac_update(st, key, key_len);
	cmac_finish(st, derived);
	cmac_start(st, derived);
	key_wipe(derived, sizeof derived);
}

void
ah_aes_cmac_loop(ah_mac_ctx *ctx, const uint8_t *data, int len)
{
	cmac_update(state_of(ctx), data, len);
}

void
ah_aes_cmac_result(ah_mac_ctx *ctx, uint8_t *out, int len)
{
	uint8_t mac[AES_BLOCK];
	cmac_finish(state_of(ctx), mac);
	int n = len < AES_BLOCK ? len : AES_BLOCK;
	if (n > 0)
		memcpy(out, mac, size_t(n));
	key_wipe(mac, sizeof mac);
	key_wipe(ctx, sizeof *ctx);
}

} // namespace kernel
