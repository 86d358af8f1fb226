#pragma once
// What the IPsec transforms read of a security association: its protocol
// and its key and IV blobs as the SA database holds them. The packet paths
// fill one from their SA; TCP segment authentication fills only the
// authentication key.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

constexpr uint8_t IPPROTO_ESP_XFORM = 50;
constexpr uint8_t IPPROTO_AH_XFORM = 51;

struct xform_sa {
	uint8_t proto;			// 50 ESP, 51 AH, 0 neither
	// {u16 algorithm, u16 key bits, key bytes}, host order; null: none.
	const uint8_t *key_auth;
	size_t key_auth_len;
	const uint8_t *key_enc;
	size_t key_enc_len;
	// {u32 IV length, IV bytes}, host order; null: none. Encryption
	// advances the bytes.
	uint8_t *iv;
	size_t iv_len;
};

// A key blob read: its algorithm number, bit count and key bytes.
struct key_blob {
	uint16_t alg;
	uint16_t bits;
	const uint8_t *key;		// bits / 8 bytes
};

// False when the blob is absent or shorter than its header and key.
bool key_blob_read(const uint8_t *blob, size_t len, key_blob *out);

// The SA's IV bytes and their count; false when it has none that its
// blob holds whole.
bool xform_sa_iv(const xform_sa *sa, uint8_t **iv, uint32_t *len);

} // namespace kernel
