// The digests' rows of the common interface.

#include "crypto/hash_alg.h"

namespace kernel {

// Binds each digest's functions to the hash_alg shape, so that a caller such as hmac.cc can run
// any of them through a pointer. The lambdas capture nothing, which lets them convert to plain
// function pointers. The contexts overlay each other in hash_ctx, so init, update and final must
// come from the same row.
const hash_alg hash_md5 = {MD5_BLOCK_LENGTH, MD5_DIGEST_LENGTH,
	[](hash_ctx *c) { MD5_Init(&c->md5); },
	[](hash_ctx *c, const void *d, size_t n) { MD5_Update(&c->md5, d, n); },
	[](uint8_t *out, hash_ctx *c) { MD5_Final(out, &c->md5); }};

const hash_alg hash_sha1 = {SHA1_BLOCK_LENGTH, SHA1_DIGEST_LENGTH,
	[](hash_ctx *c) { SHA1_Init(&c->sha1); },
	[](hash_ctx *c, const void *d, size_t n) { SHA1_Update(&c->sha1, d, n); },
	[](uint8_t *out, hash_ctx *c) { SHA1_Final(out, &c->sha1); }};

// The 64 is the size of SHA256_CTX's buffer, as sha256.h names no block length.
const hash_alg hash_sha256 = {64, SHA256_DIGEST_LENGTH,
	[](hash_ctx *c) { SHA256_Init(&c->sha256); },
	[](hash_ctx *c, const void *d, size_t n) { SHA256_Update(&c->sha256, d, n); },
	[](uint8_t *out, hash_ctx *c) { SHA256_Final(out, &c->sha256); }};

// SHA-384 works in the sha512 member, with SHA-512's block and a shorter result.
const hash_alg hash_sha384 = {SHA512_BLOCK_LENGTH, SHA384_DIGEST_LENGTH,
	[](hash_ctx *c) { SHA384_Init(&c->sha512); },
	[](hash_ctx *c, const void *d, size_t n) { SHA384_Update(&c->sha512, d, n); },
	[](uint8_t *out, hash_ctx *c) { SHA384_Final(out, &c->sha512); }};

const hash_alg hash_sha512 = {SHA512_BLOCK_LENGTH, SHA512_DIGEST_LENGTH,
	[](hash_ctx *c) { SHA512_Init(&c->sha512); },
	[](hash_ctx *c, const void *d, size_t n) { SHA512_Update(&c->sha512, d, n); },
	[](uint8_t *out, hash_ctx *c) { SHA512_Final(out, &c->sha512); }};

const hash_alg hash_rmd160 = {RMD160_BLOCK_LENGTH, RMD160_DIGEST_LENGTH,
	[](hash_ctx *c) { RMD160_Init(&c->rmd160); },
	[](hash_ctx *c, const void *d, size_t n) { RMD160_Update(&c->rmd160, d, n); },
	[](uint8_t *out, hash_ctx *c) { RMD160_Final(out, &c->rmd160); }};

} // namespace kernel
