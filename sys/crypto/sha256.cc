// SHA-256 as FIPS 180-2 gives it.

#include "crypto/sha256.h"

#include "crypto/sha2_rounds.h"

namespace kernel {

namespace {

// Supplies SHA-256's constants to the compression function in sha2_rounds.h and the result to the
// buffering of md_pad.h. The length of K also sets the number of rounds, 64, and its element type
// the word size. A context goes through Init, any number of Updates and Final, which wipes it.
constexpr uint32_t K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
	0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
	0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
	0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
	0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
	0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
	0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
	0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
	0xc67178f2,
};

// In the order big0, big1, small0, small1. The 3 and the 10 that end the small sigmas are shifts,
// not rotations.
constexpr sha2_sigmas SIGMAS = {{2, 13, 22}, {6, 11, 25}, {7, 18, 3}, {17, 19, 10}};

void
transform(uint32_t st[8], const uint8_t block[64])
{
	sha2_transform(st, block, K, SIGMAS);
}

} // namespace

void
SHA256_Init(SHA256_CTX *ctx)
{
	static constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
		0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
	// md_start copies as many words as the state holds, so H0 must have all eight.
	md_start(ctx, H0);
}

void
SHA256_Update(SHA256_CTX *ctx, const void *data, size_t len)
{
	md_update(ctx, data, len, transform);
}

void
SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX *ctx)
{
	// Big-endian here covers both the length field and the digest, and must agree with how
	// sha2_transform loads words.
	md_final(digest, SHA256_DIGEST_LENGTH, ctx, true, transform);
}

} // namespace kernel
