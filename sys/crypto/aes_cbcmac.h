#pragma once
// The AES-128 CBC MACs: AES-CMAC (RFC 4493, with RFC 4615's reduction of
// keys of other lengths) and AES-XCBC-MAC (RFC 3566). Both chain whole
// blocks and keep the last block back for the result, which XORs it with
// one subkey when it is whole and with another after 0x80 padding.

#include <cstddef>

#include "crypto/rijndael.h"
#include "sys/types.h"

namespace kernel {

constexpr int AES_CBCMAC_LEN = 16;

struct aes_cbcmac_ctx {
	rijndael_key chain;			// the key the blocks are chained under
	uint8_t x[AES_CBCMAC_LEN];		// chaining value
	uint8_t whole[AES_CBCMAC_LEN];		// subkey for a whole last block
	uint8_t padded[AES_CBCMAC_LEN];		// subkey for a padded last block
	uint8_t pending[AES_CBCMAC_LEN];
	uint32_t npending;			// 0 to 16
};

// AES-CMAC with a 16-byte key (RFC 4493).
void aes_cmac_init(aes_cbcmac_ctx *ctx, const uint8_t key[AES_CBCMAC_LEN]);
// A key of any length: used as it is when 16 bytes, else first reduced to
// AES-CMAC of it under the zero key (RFC 4615).
void aes_cmac_init_anykey(aes_cbcmac_ctx *ctx, const uint8_t *key, size_t len);
// AES-XCBC-MAC with a 16-byte key (RFC 3566).
void aes_xcbc_init(aes_cbcmac_ctx *ctx, const uint8_t key[AES_CBCMAC_LEN]);

void aes_cbcmac_update(aes_cbcmac_ctx *ctx, const uint8_t *data, size_t len);
// Writes min(len, 16) bytes and wipes the context.
void aes_cbcmac_final(aes_cbcmac_ctx *ctx, uint8_t *out, size_t len);

// AES-CMAC's subkeys K1 and K2 of a scheduled key (RFC 4493 2.3).
void generate_subkey(const rijndael_key *key, uint8_t k1[AES_CBCMAC_LEN],
    uint8_t k2[AES_CBCMAC_LEN]);

// The one-bit left shift of a 16-byte big-endian value (RFC 4493 2.3).
void leftshift_onebit(const uint8_t in[AES_CBCMAC_LEN], uint8_t out[AES_CBCMAC_LEN]);

} // namespace kernel
