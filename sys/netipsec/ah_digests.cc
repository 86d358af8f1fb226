// The digest members of the authentication table: keyed MD5 and SHA-1
// (RFC 1828's construction) and HMAC (RFC 2104) over MD5, SHA-1, SHA-256,
// SHA-384, SHA-512 and RIPEMD-160, each with its digest's own block. The
// context comes from the temporary malloc type without sleeping and is
// wiped when the result releases it.

#include "crypto/crypto_wipe.h"
#include "crypto/hmac.h"
#include "netipsec/ah_algorithm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Computes authentication digests in steps: init allocates a hash context and stores it in
// state->foo, loop feeds it data, and result writes the digest, then wipes and frees the context.
// The order is binding: loop and result panic when no context is there, and a successful init
// needs a result to give the memory back. The SA kept in state->sav must stay valid until result,
// since the keyed digests read the key from it a second time. A macro at the end defines the
// exported members for each digest.
void *
context_alloc(ah_algorithm_state *state, const xform_sa *sa, size_t size)
{
	void *ctx = malloc(size, M_TEMP, M_NOWAIT);
	if (ctx != nullptr) {
		state->sav = sa;
		state->foo = ctx;
	}
	return ctx;
}

// The size must be the one given to context_alloc, because the wipe covers exactly that many
// bytes. Clearing the pointer makes a later loop or result panic rather than touch freed memory.
void
context_free(ah_algorithm_state *state, size_t size)
{
	crypto_wipe(state->foo, size);
	free(state->foo, M_TEMP);
	state->foo = nullptr;
}

void
copy_out(uint8_t *out, size_t len, const uint8_t *digest, size_t digest_len)
{
	// The shorter length wins: 12 bytes asked of a 16-byte digest give its first 12, while 20
	// asked give 16 and leave the last 4 bytes of out untouched.
	size_t n = len < digest_len ? len : digest_len;
	for (size_t i = 0; i < n; i++)
		out[i] = digest[i];
}

// ---- keyed digests: key, the data, the key again ----

struct keyed_ctx {
	const hash_alg *alg;
	hash_ctx h;
};

// The key, then the fill MD5 gives a message of the key's length: 0x80,
// zeros to 56 bytes past a block boundary, the bit count least
// significant byte first.
void
keyed_fill(keyed_ctx *c, const key_blob &k)
{
	static const uint8_t zeros[32] = {};
	static const uint8_t one = 0x80;
	size_t keylen = k.bits / 8;
	c->alg->update(&c->h, k.key, keylen);
	c->alg->update(&c->h, &one, 1);
	// The 0x80 takes one byte, so a 16-byte key needs (55 + 64 - 16) % 64 = 39 zeros, sent as 32
	// and 7; 16 + 1 + 39 + 8 then fills one 64-byte block. A 56-byte key needs 63 and fills two
	// blocks.
	size_t run = (55 + 64 - keylen % 64) % 64;
	for (size_t n; run > 0; run -= n) {
		n = run < sizeof zeros ? run : sizeof zeros;
		c->alg->update(&c->h, zeros, n);
	}
	uint8_t bits[8];
	for (int i = 0; i < 8; i++)
		bits[i] = uint8_t(uint64_t(k.bits) >> (8 * i));
	c->alg->update(&c->h, bits, sizeof bits);
}

int
keyed_init(ah_algorithm_state *state, const xform_sa *sa, const hash_alg *alg, const char *name)
{
	if (state == nullptr)
		panic("%s: what?", name);
	auto *c = static_cast<keyed_ctx *>(context_alloc(state, sa, sizeof(keyed_ctx)));
	if (c == nullptr)
		return ENOBUFS;
	c->alg = alg;
	alg->init(&c->h);
	key_blob k;
	if (sa != nullptr && key_blob_read(sa->key_auth, sa->key_auth_len, &k))
		keyed_fill(c, k);
	return 0;
}

keyed_ctx *
keyed_of(ah_algorithm_state *state, const char *name)
{
	if (state == nullptr || state->foo == nullptr)
		panic("%s: what?", name);
	return static_cast<keyed_ctx *>(state->foo);
}

void
keyed_loop(ah_algorithm_state *state, const uint8_t *data, size_t len, const char *name)
{
	keyed_ctx *c = keyed_of(state, name);
	c->alg->update(&c->h, data, len);
}

void
keyed_result(ah_algorithm_state *state, uint8_t *out, size_t len, const char *name)
{
	keyed_ctx *c = keyed_of(state, name);
	key_blob k;
	// Only the key's own bytes follow the data, without the fill that went in after the leading
	// key.
	if (state->sav != nullptr &&
	    key_blob_read(state->sav->key_auth, state->sav->key_auth_len, &k))
		c->alg->update(&c->h, k.key, k.bits / 8);
	uint8_t digest[HASH_MAX_DIGEST];
	c->alg->final(digest, &c->h);
	copy_out(out, len, digest, c->alg->digest);
	crypto_wipe(digest, sizeof digest);
	// The release comes last, as the final step and the digest length are both read through c.
	context_free(state, sizeof(keyed_ctx));
}

// ---- HMAC ----

int
hmac_member_init(ah_algorithm_state *state, const xform_sa *sa, const hash_alg *alg,
    const char *name)
{
	if (state == nullptr)
		panic("%s: what?", name);
	key_blob k;
	// The key is read before anything is allocated, so a refusal here leaves state unchanged and
	// nothing to free.
	if (sa == nullptr || !key_blob_read(sa->key_auth, sa->key_auth_len, &k))
		return EINVAL;
	auto *c = static_cast<hmac_ctx *>(context_alloc(state, sa, sizeof(hmac_ctx)));
	if (c == nullptr)
		return ENOBUFS;
	hmac_init(c, alg, k.key, k.bits / 8);
	return 0;
}

hmac_ctx *
hmac_of(ah_algorithm_state *state, const char *name)
{
	if (state == nullptr || state->foo == nullptr)
		panic("%s: what?", name);
	return static_cast<hmac_ctx *>(state->foo);
}

void
hmac_member_loop(ah_algorithm_state *state, const uint8_t *data, size_t len, const char *name)
{
	hmac_update(hmac_of(state, name), data, len);
}

void
hmac_member_result(ah_algorithm_state *state, uint8_t *out, size_t len, const char *name)
{
	hmac_final(hmac_of(state, name), out, len);
	context_free(state, sizeof(hmac_ctx));
}

} // namespace

// kind picks the helper family, and n names the member and its panic text: keyed with keyed_md5
// defines ah_keyed_md5_init, which calls keyed_init.
#define DIGEST_MEMBERS(kind, n, alg)                                                        \
	int ah_##n##_init(ah_algorithm_state *state, const xform_sa *sa)                    \
	{                                                                                   \
		return kind##_init(state, sa, &alg, "ah_" #n "_init");                      \
	}                                                                                   \
	void ah_##n##_loop(ah_algorithm_state *state, const uint8_t *data, size_t len)      \
	{                                                                                   \
		kind##_loop(state, data, len, "ah_" #n "_loop");                            \
	}                                                                                   \
	void ah_##n##_result(ah_algorithm_state *state, uint8_t *out, size_t len)           \
	{                                                                                   \
		kind##_result(state, out, len, "ah_" #n "_result");                         \
	}

DIGEST_MEMBERS(keyed, keyed_md5, hash_md5)
DIGEST_MEMBERS(keyed, keyed_sha1, hash_sha1)
DIGEST_MEMBERS(hmac_member, hmac_md5, hash_md5)
DIGEST_MEMBERS(hmac_member, hmac_sha1, hash_sha1)
DIGEST_MEMBERS(hmac_member, hmac_sha2_256, hash_sha256)
DIGEST_MEMBERS(hmac_member, hmac_sha2_384, hash_sha384)
DIGEST_MEMBERS(hmac_member, hmac_sha2_512, hash_sha512)
DIGEST_MEMBERS(hmac_member, hmac_ripemd160, hash_rmd160)
#undef DIGEST_MEMBERS

} // namespace kernel
