#pragma once
// The encryption algorithm table: the ciphers ESP finds by SADB number,
// with their pad boundary, key bounds, maturity check and IV length. The
// cipher members run CBC over the packet's buffer chain where it lies.

#include <cstddef>

#include "netipsec/xform.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

struct esp_algorithm {
	int padbound;				// bytes
	int (*mature)(const xform_sa *sa);	// 0 usable, 1 refused (logged)
	int keymin, keymax;			// key bits, inclusive
	const char *name;
	int (*ivlen)(const esp_algorithm *row, const xform_sa *sa);
	// The payload after the ESP header (8 bytes at off) and the IV, in
	// place: 0, or 22 with a log line. Neither releases the packet.
	int (*decrypt)(mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row, int ivlen);
	int (*encrypt)(mbuf *m, size_t off, size_t plen, xform_sa *sa, const esp_algorithm *row,
	    int ivlen);
};
static_assert(sizeof(esp_algorithm) == 8 * sizeof(void *));

// 0 gives the empty row (every member zero); 2 des-cbc, 3 3des-cbc,
// 6 cast128-cbc, 7 blowfish-cbc, 8 rc5-cbc, 11 null; any other number,
// AES's included, gives null.
const esp_algorithm *esp_algorithm_lookup(int alg);

int esp_null_mature(const xform_sa *sa);	// always 0
int esp_descbc_mature(const xform_sa *sa);
int esp_cbc_mature(const xform_sa *sa);
int esp_null_ivlen(const esp_algorithm *row, const xform_sa *sa);	// 0
int esp_descbc_ivlen(const esp_algorithm *row, const xform_sa *sa);	// 8 for each
int esp_3descbc_ivlen(const esp_algorithm *row, const xform_sa *sa);
int esp_blowfish_cbc_ivlen(const esp_algorithm *row, const xform_sa *sa);
int esp_cast128cbc_ivlen(const esp_algorithm *row, const xform_sa *sa);
int esp_rc5cbc_ivlen(const esp_algorithm *row, const xform_sa *sa);

// The cipher members. Decryption reads the IV at off + 8 and decrypts the
// rest of the packet; encryption takes a fresh random IV for the SA, writes
// it at off + 8 and encrypts plen bytes after it. The null cipher's
// members do nothing and return 0.
#define ESP_CIPHER_MEMBERS(n)                                                               \
	int esp_##n##_decrypt(mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row,   \
	    int ivlen);                                                                    \
	int esp_##n##_encrypt(mbuf *m, size_t off, size_t plen, xform_sa *sa,              \
	    const esp_algorithm *row, int ivlen);
ESP_CIPHER_MEMBERS(null)
ESP_CIPHER_MEMBERS(descbc)
ESP_CIPHER_MEMBERS(3descbc)
ESP_CIPHER_MEMBERS(blowfish_cbc)
ESP_CIPHER_MEMBERS(cast128cbc)
ESP_CIPHER_MEMBERS(rc5cbc)
#undef ESP_CIPHER_MEMBERS

} // namespace kernel
