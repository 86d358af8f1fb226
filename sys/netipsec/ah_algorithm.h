#pragma once
// The authentication algorithm table: the rows AH, ESP authentication and
// TCP segment authentication find their digest through, by SADB number.
// A computation runs init, then update any number of times, then result
// once, which ends it.

#include <cstddef>

#include "netipsec/xform.h"
#include "sys/types.h"

namespace kernel {

// The SA whose key is used and the context that init allocates and
// result releases.
struct ah_algorithm_state {
	const xform_sa *sav;
	void *foo;
};

struct ah_algorithm {
	int (*sumsiz)(const xform_sa *sa);	// ICV bytes
	int (*mature)(const xform_sa *sa);	// 0 usable, 1 refused (logged)
	int keymin, keymax;			// key bits, inclusive
	const char *name;
	int (*init)(ah_algorithm_state *state, const xform_sa *sa);	// 0 or errno
	void (*update)(ah_algorithm_state *state, const uint8_t *data, size_t len);
	// Writes min(len, digest length) bytes and releases the context.
	void (*result)(ah_algorithm_state *state, uint8_t *out, size_t len);
};
static_assert(sizeof(ah_algorithm) == 8 * sizeof(void *));

// The row of an SADB authentication number (2, 3, 5 to 9, 249 to 252),
// or null for any other.
const ah_algorithm *ah_algorithm_lookup(int alg);

// Members of the rows.
int ah_sumsiz_1216(const xform_sa *sa);		// 12; -1 for no SA
int ah_sumsiz_zero(const xform_sa *sa);
int ah_common_mature(const xform_sa *sa);
int ah_none_mature(const xform_sa *sa);		// refuses AH SAs
int ah_keyed_md5_mature(const xform_sa *sa);	// always 0
int ah_none_init(ah_algorithm_state *state, const xform_sa *sa);
void ah_none_loop(ah_algorithm_state *state, const uint8_t *data, size_t len);
void ah_none_result(ah_algorithm_state *state, uint8_t *out, size_t len);

#define AH_MEMBERS(n)                                                                       \
	int ah_##n##_init(ah_algorithm_state *state, const xform_sa *sa);                   \
	void ah_##n##_loop(ah_algorithm_state *state, const uint8_t *data, size_t len);     \
	void ah_##n##_result(ah_algorithm_state *state, uint8_t *out, size_t len);
AH_MEMBERS(keyed_md5)
AH_MEMBERS(keyed_sha1)
AH_MEMBERS(hmac_md5)
AH_MEMBERS(hmac_sha1)
AH_MEMBERS(hmac_sha2_256)
AH_MEMBERS(hmac_sha2_384)
AH_MEMBERS(hmac_sha2_512)
AH_MEMBERS(hmac_ripemd160)
AH_MEMBERS(aes_xcbc_mac)
#undef AH_MEMBERS

// The precomputed HMAC states for the encryption card: for HMAC-MD5 (2)
// and HMAC-SHA1 (3) the inner and outer pads of the whole key (RFC 2104)
// each hashed as one block, the chaining words written most significant
// byte first (16 or 20 bytes each); nothing is written for any other
// algorithm or a blob that does not hold its key.
void ah_get_auth_pads(const uint8_t *key_blob, size_t blob_len, uint8_t *inner, uint8_t *outer);

// Reverses the bytes of each whole 32-bit word in place; a trailing
// partial word is left alone.
void ah_byte_reverse(uint8_t *buf, size_t len);

// Equal in time independent of where the bytes differ: 0 when equal.
int ipsec_icv_compare(const uint8_t *a, const uint8_t *b, size_t len);

} // namespace kernel
