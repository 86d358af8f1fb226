#pragma once
// The digests behind one interface, for the constructions built over any
// of them (HMAC, the IPsec keyed digests).

#include <cstddef>

#include "crypto/md5.h"
#include "crypto/rmd160.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "sys/types.h"

namespace kernel {

// Room for the context of any digest.
union hash_ctx {
	MD5_CTX md5;
	SHA1_CTX sha1;
	SHA256_CTX sha256;
	SHA512_CTX sha512;
	RMD160_CTX rmd160;
};

constexpr int HASH_MAX_BLOCK = 128;
constexpr int HASH_MAX_DIGEST = 64;

struct hash_alg {
	uint16_t block;			// bytes the compression function takes
	uint16_t digest;		// bytes of the result
	void (*init)(hash_ctx *ctx);
	void (*update)(hash_ctx *ctx, const void *data, size_t len);
	void (*final)(uint8_t *digest, hash_ctx *ctx);	// wipes the context
};

extern const hash_alg hash_md5, hash_sha1, hash_sha256, hash_sha384, hash_sha512, hash_rmd160;

} // namespace kernel
