// The authentication table, its lookup, and the members that need no
// digest: sizes, key-maturity checks and the null computation.

#include "netipsec/ah_algorithm.h"

#include "netipsec/ipsec_log.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Maps an SADB number to the row of functions that size, check and compute an authentication
// value. Callers get a row from ah_algorithm_lookup and go through its pointers; ah_common_mature
// uses the same lookup to find the key limits. The table is constant, and a running computation
// keeps its state in the caller's ah_algorithm_state. Rows and ah_numbers are tied by position
// alone, so a new row needs its number at the same index.
const ah_algorithm ah_algorithms[] = {
	{ah_sumsiz_1216, ah_common_mature, 128, 128, "hmac-md5", ah_hmac_md5_init,
	    ah_hmac_md5_loop, ah_hmac_md5_result},
	{ah_sumsiz_1216, ah_common_mature, 160, 160, "hmac-sha1", ah_hmac_sha1_init,
	    ah_hmac_sha1_loop, ah_hmac_sha1_result},
	{ah_sumsiz_1216, ah_keyed_md5_mature, 128, 128, "keyed-md5", ah_keyed_md5_init,
	    ah_keyed_md5_loop, ah_keyed_md5_result},
	{ah_sumsiz_1216, ah_common_mature, 160, 160, "keyed-sha1", ah_keyed_sha1_init,
	    ah_keyed_sha1_loop, ah_keyed_sha1_result},
	{ah_sumsiz_zero, ah_none_mature, 0, 2048, "none", ah_none_init, ah_none_loop,
	    ah_none_result},
	{ah_sumsiz_1216, ah_common_mature, 256, 256, "hmac-sha2-256", ah_hmac_sha2_256_init,
	    ah_hmac_sha2_256_loop, ah_hmac_sha2_256_result},
	{ah_sumsiz_1216, ah_common_mature, 384, 384, "hmac-sha2-384", ah_hmac_sha2_384_init,
	    ah_hmac_sha2_384_loop, ah_hmac_sha2_384_result},
	{ah_sumsiz_1216, ah_common_mature, 512, 512, "hmac-sha2-512", ah_hmac_sha2_512_init,
	    ah_hmac_sha2_512_loop, ah_hmac_sha2_512_result},
	{ah_sumsiz_1216, ah_common_mature, 160, 160, "hmac-ripemd160", ah_hmac_ripemd160_init,
	    ah_hmac_ripemd160_loop, ah_hmac_ripemd160_result},
	{ah_sumsiz_1216, ah_common_mature, 128, 128, "aes-xcbc-mac", ah_aes_xcbc_mac_init,
	    ah_aes_xcbc_mac_loop, ah_aes_xcbc_mac_result},
	// TCP computes its MD5 signature itself.
	{ah_sumsiz_1216, ah_none_mature, 1, 80, "TCP-MD5", ah_none_init, ah_none_loop,
	    ah_none_result},
};

// SADB number of each row, in the table's order.
constexpr uint16_t ah_numbers[] = {2, 3, 249, 250, 251, 5, 6, 7, 8, 9, 252};
// Catches a row added without a number or the reverse, but not two entries in a different order.
static_assert(sizeof(ah_numbers) / sizeof(ah_numbers[0]) ==
    sizeof(ah_algorithms) / sizeof(ah_algorithms[0]));

} // namespace

const ah_algorithm *
ah_algorithm_lookup(int alg)
{
	// The index found in one array is used in the other: 251 is at index 4, which is the "none"
	// row.
	for (size_t i = 0; i < sizeof(ah_numbers) / sizeof(ah_numbers[0]); i++)
		if (ah_numbers[i] == alg)
			return &ah_algorithms[i];
	return nullptr;
}

int
ah_sumsiz_1216(const xform_sa *sa)
{
	// Longer digests are cut to 12 bytes: HMAC-SHA1 yields 20, of which 8 are not sent.
	return sa == nullptr ? -1 : 12;
}

int
ah_sumsiz_zero(const xform_sa *sa)
{
	if (sa == nullptr)
		panic("ah_sumsiz_zero: what?");
	return 0;
}

int
ah_common_mature(const xform_sa *sa)
{
	key_blob k;
	// sa must not be null here. The blob is read first because it supplies both the algorithm
	// number and the key length tested below.
	if (!key_blob_read(sa->key_auth, sa->key_auth_len, &k)) {
		ipseclog(LOG_ERR, "ah_common_mature: no key is given.\n");
		return 1;
	}
	const ah_algorithm *row = ah_algorithm_lookup(k.alg);
	if (row == nullptr) {
		ipseclog(LOG_ERR, "ah_common_mature: unsupported algorithm.\n");
		return 1;
	}
	// Both limits are inclusive. For hmac-sha1 they are both 160, so a 128-bit key is refused.
	if (k.bits < row->keymin || k.bits > row->keymax) {
		ipseclog(LOG_ERR, "ah_common_mature: invalid key length %d for %s.\n", k.bits,
		    row->name);
		return 1;
	}
	return 0;
}

int
ah_none_mature(const xform_sa *sa)
{
	// AH exists only to authenticate, so an SA without a digest makes no sense there, while ESP
	// can go without. The TCP-MD5 row shares this check.
	if (sa->proto == IPPROTO_AH_XFORM) {
		ipseclog(LOG_ERR, "ah_none_mature: protocol and algorithm mismatch.\n");
		return 1;
	}
	return 0;
}

int
ah_keyed_md5_mature(const xform_sa *)
{
	return 0;
}

int
ah_none_init(ah_algorithm_state *state, const xform_sa *)
{
	// No context is allocated, so the matching result has nothing to release.
	state->foo = nullptr;
	return 0;
}

void
ah_none_loop(ah_algorithm_state *, const uint8_t *, size_t)
{
}

// Leaves the output buffer as it was; the "none" row reports a size of 0.
void
ah_none_result(ah_algorithm_state *, uint8_t *, size_t)
{
}

void
ah_byte_reverse(uint8_t *buf, size_t len)
{
	// With len 10 the words at 0 and 4 are reversed and bytes 8 and 9 stay; below 4 nothing
	// changes.
	for (size_t i = 0; i + 4 <= len; i += 4) {
		uint8_t t = buf[i];
		buf[i] = buf[i + 3];
		buf[i + 3] = t;
		t = buf[i + 1];
		buf[i + 1] = buf[i + 2];
		buf[i + 2] = t;
	}
}

int
ipsec_icv_compare(const uint8_t *a, const uint8_t *b, size_t len)
{
	// Collects the differing bits of all bytes without an early exit, which is what keeps the time
	// independent of the data. A length of 0 compares equal.
	uint8_t diff = 0;
	for (size_t i = 0; i < len; i++)
		diff |= uint8_t(a[i] ^ b[i]);
	return diff != 0;
}

} // namespace kernel
