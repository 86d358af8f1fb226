// The encryption table, its lookup, and its maturity and IV-length
// members.

#include "netipsec/esp_algorithm.h"

#include "crypto/des.h"
#include "netipsec/ipsec_log.h"
#include "sys/syslog.h"

namespace kernel {

namespace {

// Maps SADB cipher numbers to rows of limits and function pointers, and decides whether an SA's
// key may be used with its cipher. A maturity member reads the key blob, finds the row by the
// algorithm number inside it, checks the key's bit length against that row, and for DES and triple
// DES also refuses weak keys. The tables are constant, so lookups share no changing state.
int
ivlen_8(const esp_algorithm *, const xform_sa *)
{
	return 8;
}

const esp_algorithm esp_algorithms[] = {
	{},
	{8, esp_descbc_mature, 64, 64, "des-cbc", esp_descbc_ivlen, esp_descbc_decrypt,
	    esp_descbc_encrypt},
	{8, esp_cbc_mature, 192, 192, "3des-cbc", esp_3descbc_ivlen, esp_3descbc_decrypt,
	    esp_3descbc_encrypt},
	{1, esp_null_mature, 0, 2048, "null", esp_null_ivlen, esp_null_decrypt,
	    esp_null_encrypt},
	{8, esp_cbc_mature, 40, 448, "blowfish-cbc", esp_blowfish_cbc_ivlen,
	    esp_blowfish_cbc_decrypt, esp_blowfish_cbc_encrypt},
	{8, esp_cbc_mature, 40, 128, "cast128-cbc", esp_cast128cbc_ivlen,
	    esp_cast128cbc_decrypt, esp_cast128cbc_encrypt},
	{8, esp_cbc_mature, 40, 2040, "rc5-cbc", esp_rc5cbc_ivlen, esp_rc5cbc_decrypt,
	    esp_rc5cbc_encrypt},
};

// SADB number of each row, in the table's order.
constexpr uint16_t esp_numbers[] = {0, 2, 3, 11, 7, 6, 8};
// This catches a row added without its number, but not a wrong order: the two arrays are matched
// by index alone, so they must be edited together.
static_assert(sizeof(esp_numbers) / sizeof(esp_numbers[0]) ==
    sizeof(esp_algorithms) / sizeof(esp_algorithms[0]));

// The checks both CBC maturity members make: a key, of a known algorithm,
// within the row's bounds. Logs with prefix and returns null on failure.
const esp_algorithm *
key_checked(const xform_sa *sa, const char *prefix, key_blob *k)
{
	if (!key_blob_read(sa->key_enc, sa->key_enc_len, k)) {
		ipseclog(LOG_ERR, "%s: no key is given.\n", prefix);
		return nullptr;
	}
	const esp_algorithm *row = esp_algorithm_lookup(k->alg);
	// Number 0 finds the empty row rather than null, so the name is tested too; otherwise its zero
	// bounds would be applied as if it were a cipher.
	if (row == nullptr || row->name == nullptr) {
		ipseclog(LOG_ERR, "%s: unsupported algorithm.\n", prefix);
		return nullptr;
	}
	if (k->bits < row->keymin || k->bits > row->keymax) {
		ipseclog(LOG_ERR, "%s: invalid key length %d.\n", prefix, k->bits);
		return nullptr;
	}
	return row;
}

} // namespace

const esp_algorithm *
esp_algorithm_lookup(int alg)
{
	// The position found in esp_numbers is the row's index: 7 sits at index 4, which is
	// blowfish-cbc.
	for (size_t i = 0; i < sizeof(esp_numbers) / sizeof(esp_numbers[0]); i++)
		if (esp_numbers[i] == alg)
			return &esp_algorithms[i];
	return nullptr;
}

int
esp_null_mature(const xform_sa *)
{
	return 0;
}

int
esp_descbc_mature(const xform_sa *sa)
{
	key_blob k;
	if (key_checked(sa, "esp_descbc_mature", &k) == nullptr)
		return 1;
	if (des_is_weak_key(k.key)) {
		ipseclog(LOG_ERR, "esp_descbc_mature: weak key was passed.\n");
		return 1;
	}
	return 0;
}

int
esp_cbc_mature(const xform_sa *sa)
{
	key_blob k;
	if (key_checked(sa, "esp_cbc_mature", &k) == nullptr)
		return 1;
	// Triple DES alone gets the weak-key test here. Its row admits exactly 192 bits, so the three
	// 8-byte keys at offsets 0, 8 and 16 are all present, and one weak key among them refuses the
	// whole.
	if (k.alg == 3) {
		for (int i = 0; i < 3; i++)
			if (des_is_weak_key(k.key + 8 * i)) {
				ipseclog(LOG_ERR, "esp_cbc_mature: weak key was passed.\n");
				return 1;
			}
	}
	return 0;
}

int
esp_null_ivlen(const esp_algorithm *, const xform_sa *)
{
	return 0;
}

int
esp_descbc_ivlen(const esp_algorithm *row, const xform_sa *sa)
{
	return ivlen_8(row, sa);
}

int
esp_3descbc_ivlen(const esp_algorithm *row, const xform_sa *sa)
{
	return ivlen_8(row, sa);
}

int
esp_blowfish_cbc_ivlen(const esp_algorithm *row, const xform_sa *sa)
{
	return ivlen_8(row, sa);
}

int
esp_cast128cbc_ivlen(const esp_algorithm *row, const xform_sa *sa)
{
	return ivlen_8(row, sa);
}

int
esp_rc5cbc_ivlen(const esp_algorithm *row, const xform_sa *sa)
{
	return ivlen_8(row, sa);
}

} // namespace kernel
