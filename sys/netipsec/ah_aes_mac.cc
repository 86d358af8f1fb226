// The AES-128 block MACs in the authentication members' shape: AES-XCBC-MAC
// (RFC 3566), the member of row "aes-xcbc-mac", and AES-CMAC (RFC 4493),
// which TCP segment authentication calls itself.

#include "crypto/aes_cbcmac.h"
#include "crypto/crypto_wipe.h"
#include "netipsec/ah_algorithm.h"
#include "netipsec/ah_aes_mac.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

aes_cbcmac_ctx *
mac_of(ah_algorithm_state *state, const char *what)
{
	if (state == nullptr || state->foo == nullptr)
		panic("%s", what);
	return static_cast<aes_cbcmac_ctx *>(state->foo);
}

void
mac_result(ah_algorithm_state *state, uint8_t *out, size_t len, const char *what)
{
	aes_cbcmac_final(mac_of(state, what), out, len);
	free(state->foo, M_TEMP);
	state->foo = nullptr;
}

// A context keyed from the SA's authentication key by start, once the key
// passes usable; bad_key when it does not, 55 without memory.
int
mac_init(ah_algorithm_state *state, const xform_sa *sa, const char *what, int bad_key,
    bool (*usable)(const key_blob &k), void (*start)(aes_cbcmac_ctx *c, const key_blob &k))
{
	if (state == nullptr)
		panic("%s", what);
	key_blob k;
	if (sa == nullptr || !key_blob_read(sa->key_auth, sa->key_auth_len, &k) || !usable(k))
		return bad_key;
	auto *c = static_cast<aes_cbcmac_ctx *>(malloc(sizeof(aes_cbcmac_ctx), M_TEMP, M_NOWAIT));
	if (c == nullptr)
		return ENOBUFS;
	state->sav = sa;
	state->foo = c;
	start(c, k);
	return 0;
}

} // namespace

int
ah_aes_xcbc_mac_init(ah_algorithm_state *state, const xform_sa *sa)
{
	// Only a 128-bit key can be scheduled.
	return mac_init(state, sa, "ah_aes_xcbc_mac_init: what?", -1,
	    [](const key_blob &k) { return k.bits == 128; },
	    [](aes_cbcmac_ctx *c, const key_blob &k) { aes_xcbc_init(c, k.key); });
}

void
ah_aes_xcbc_mac_loop(ah_algorithm_state *state, const uint8_t *data, size_t len)
{
	aes_cbcmac_update(mac_of(state, "ah_aes_xcbc_mac_loop: what?"), data, len);
}

void
ah_aes_xcbc_mac_result(ah_algorithm_state *state, uint8_t *out, size_t len)
{
	mac_result(state, out, len, "ah_aes_xcbc_mac_result: what?");
}

int
ah_aes_cmac_init(ah_algorithm_state *state, const xform_sa *sa)
{
	return mac_init(state, sa, "ah_aes_cmac_init: NULL state passed", EINVAL,
	    [](const key_blob &) { return true; },
	    [](aes_cbcmac_ctx *c, const key_blob &k) { aes_cmac_init_anykey(c, k.key, k.bits / 8); });
}

void
ah_aes_cmac_loop(ah_algorithm_state *state, const uint8_t *data, size_t len)
{
	aes_cbcmac_update(mac_of(state, "ah_aes_cmac_loop: NULL state or context"), data, len);
}

void
ah_aes_cmac_result(ah_algorithm_state *state, uint8_t *out, size_t len)
{
	mac_result(state, out, len, "ah_aes_cmac_result: NULL state or context");
}

} // namespace kernel
