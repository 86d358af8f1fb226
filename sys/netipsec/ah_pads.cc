// The HMAC pad export for the encryption card: the card continues HMAC
// from the states after each pad block, so the pads are those of the
// whole key, as the kernel's own HMAC makes them (RFC 2104).

#include "crypto/crypto_wipe.h"
#include "crypto/hmac.h"
#include "netipsec/ah_algorithm.h"

namespace kernel {

namespace {

void
put_words(uint8_t *out, const uint32_t *words, int n)
{
	for (int i = 0; i < n; i++)
		for (int j = 0; j < 4; j++)
			out[4 * i + j] = uint8_t(words[i] >> (24 - 8 * j));
}

} // namespace

void
ah_get_auth_pads(const uint8_t *blob, size_t blob_len, uint8_t *inner, uint8_t *outer)
{
	key_blob k;
	if (!key_blob_read(blob, blob_len, &k) || (k.alg != 2 && k.alg != 3))
		return;
	const hash_alg *alg = k.alg == 2 ? &hash_md5 : &hash_sha1;
	uint8_t pad[2][HASH_MAX_BLOCK];
	hmac_pads(alg, k.key, k.bits / 8, pad[0], pad[1]);
	uint8_t *const out[2] = {inner, outer};
	for (int i = 0; i < 2; i++) {
		hash_ctx h;
		alg->init(&h);
		alg->update(&h, pad[i], alg->block);
		// One whole block: the chaining words hold its state.
		if (k.alg == 2)
			put_words(out[i], h.md5.state, 4);
		else
			put_words(out[i], h.sha1.state, 5);
		crypto_wipe(&h, sizeof h);
	}
	crypto_wipe(pad, sizeof pad);
}

} // namespace kernel
