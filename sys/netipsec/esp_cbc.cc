// The CBC cipher members of the encryption table: the checks ESP input
// and output make of the SA and the packet, the IV handling, and the run
// of each cipher's chain processor with a schedule built for the packet
// and wiped after it.

#include "netipsec/cbc_chain.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/rc5.h"
#include "crypto/crypto_wipe.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/stdarg.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr size_t ESP_HDR = 8;	// SPI and sequence number

// One cipher: its members' names and lines, and its run over the chain.
struct cbc_member {
	const char *dec_name, *enc_name;
	// Key-length refusals (bits, the row's minimum and maximum).
	const char *keylen_dec, *keylen_enc;
	bool short_iv;		// a 4-byte IV is taken (DES)
	int (*run)(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8],
	    int mode);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void
refuse(const char *name, const char *fmt, ...)
{
	char line[128];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(line, sizeof line, fmt, ap);
	va_end(ap);
	ipseclog(LOG_ERR, "%s: %s", name, line);
}
#pragma GCC diagnostic pop

int
run_des(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8], int mode)
{
	des_key_schedule ks;
	des_set_key(k.key, &ks);
	int error = des_cbc_encrypt(m, skip, len, &ks, iv, mode);
	crypto_wipe(&ks, sizeof ks);
	return error;
}

int
run_3des(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8], int mode)
{
	des_key_schedule ks[3];
	for (int i = 0; i < 3; i++)
		des_set_key(k.key + 8 * i, &ks[i]);
	int error = des_3cbc_process(m, skip, len, ks, iv, mode);
	crypto_wipe(ks, sizeof ks);
	return error;
}

// Too large for a kernel stack; the network stack's lock serialises its users.
BF_KEY bf_schedule;

int
run_blowfish(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8], int mode)
{
	BF_set_key(&bf_schedule, k.key, k.bits / 8);
	int error = BF_cbc_encrypt_m(m, skip, len, &bf_schedule, iv, mode);
	crypto_wipe(&bf_schedule, sizeof bf_schedule);
	return error;
}

int
run_cast128(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8], int mode)
{
	cast128_key ks;
	cast128_set_key(&ks, k.key, k.bits / 8);
	int error = cast128_cbc_process(m, skip, len, &ks, iv, mode);
	crypto_wipe(&ks, sizeof ks);
	return error;
}

int
run_rc5(mbuf *m, size_t skip, size_t len, const key_blob &k, const uint8_t iv[8], int mode)
{
	uint32_t rk[2 * RC5_ROUNDS + 2];
	set_rc5_expandkey(rk, k.key, k.bits / 8, RC5_ROUNDS);
	int error = rc5_cbc_process(m, skip, len, rk, iv, mode);
	crypto_wipe(rk, sizeof rk);
	return error;
}

const cbc_member DES = {"esp_descbc_decrypt", "esp_descbc_encrypt", "bad keylen %d\n",
	"bad keylen %d\n", true, run_des};
const cbc_member DES3 = {"esp_3descbc_decrypt", "esp_3descbc_encrypt", "bad keylen %d\n",
	"bad keylen %d\n", false, run_3des};
const cbc_member BLOWFISH = {"esp_blowfish_cbc_decrypt", "esp_blowfish_cbc_encrypt",
	"unsupported key length %d: need %d to %d bits\n",
	"unsupported key length %d: need %d to %d bits\n", false, run_blowfish};
const cbc_member CAST128 = {"esp_cast128cbc_decrypt", "esp_cast128cbc_encrypt",
	"unsupported key length %d: need %d to %d bits\n",
	"unsupported key length %d: needs %d to %d bits\n", false, run_cast128};
const cbc_member RC5 = {"esp_rc5cbc_decrypt", "esp_rc5cbc_encrypt",
	"unsupported key length %d: need %d to %d bit\n",
	"unsupported key length %d: need %d to %d bit\n", false, run_rc5};

// The checks both directions make: the IV length against the SA's, the
// key against the row's bounds, the IV length the cipher takes. 0 with the
// key, or 22 logged.
int
checked(const cbc_member &c, const char *name, const xform_sa *sa, const esp_algorithm *row,
    int ivlen, bool dec, key_blob *k)
{
	uint8_t *sa_iv = nullptr;
	uint32_t sa_ivlen = 0;
	(void)xform_sa_iv(sa, &sa_iv, &sa_ivlen);
	if (ivlen < 0 || uint32_t(ivlen) != sa_ivlen) {
		refuse(name, "bad ivlen %d/%d\n", ivlen, int(sa_ivlen));
		return EINVAL;
	}
	if (!key_blob_read(sa->key_enc, sa->key_enc_len, k) || k->bits < row->keymin ||
	    k->bits > row->keymax) {
		refuse(name, dec ? c.keylen_dec : c.keylen_enc, int(k->bits), row->keymin,
		    row->keymax);
		return EINVAL;
	}
	if (ivlen != 8 && !(c.short_iv && ivlen == 4)) {
		refuse(name,
		    c.short_iv ? "unsupported ivlen %d\n" :
				 "unsupported ivlen %d (this should never happen)\n",
		    ivlen);
		return EINVAL;
	}
	return 0;
}

// The 8-byte CBC IV of a 4- or 8-byte ESP IV: a 4-byte one is followed by
// its complement.
void
cbc_iv(const uint8_t *iv, int ivlen, uint8_t out[8])
{
	for (int i = 0; i < 8; i++)
		out[i] = i < ivlen ? iv[i] : uint8_t(~iv[i - 4]);
}

int
cbc_decrypt(const cbc_member &c, mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row,
    int ivlen)
{
	key_blob k{};
	if (checked(c, c.dec_name, sa, row, ivlen, true, &k) != 0)
		return EINVAL;
	const size_t pktlen = size_t(m_pkthdr(m).len);
	const size_t body = off + ESP_HDR + size_t(ivlen);
	if (pktlen < body) {
		refuse(c.dec_name, "too short packet: len=%lu\n", (unsigned long)pktlen);
		return EINVAL;
	}
	if ((pktlen - body) % 8 != 0) {
		refuse(c.dec_name, "payload length must be multiple of 8\n");
		return EINVAL;
	}
	uint8_t wire[8], iv[8];
	m_copydata(m, int(off + ESP_HDR), ivlen, wire);
	cbc_iv(wire, ivlen, iv);
	int error = c.run(m, body, pktlen - body, k, iv, 0);
	crypto_wipe(wire, sizeof wire);
	crypto_wipe(iv, sizeof iv);
	return error;
}

// A fresh IV from the kernel's random generator for every packet
// (RFC 4303 3.2): the SA's IV bytes are replaced, then written into the
// packet and used.
int
cbc_encrypt(const cbc_member &c, mbuf *m, size_t off, size_t plen, xform_sa *sa,
    const esp_algorithm *row, int ivlen)
{
	if (plen % 8 != 0) {
		refuse(c.enc_name, "payload length must be multiple of 8\n");
		return EINVAL;
	}
	key_blob k{};
	if (checked(c, c.enc_name, sa, row, ivlen, false, &k) != 0)
		return EINVAL;
	const size_t body = off + ESP_HDR + size_t(ivlen);
	if (size_t(m_pkthdr(m).len) < body + plen) {
		refuse(c.enc_name, "assumption failed: mbuf too short\n");
		return EINVAL;
	}
	uint8_t *field = mbuf_find_offset(m, off + ESP_HDR, size_t(ivlen));
	if (field == nullptr) {
		refuse(c.enc_name, "assumption failed: bad mbuf chain\n");
		return EINVAL;
	}
	uint8_t *sa_iv;
	uint32_t sa_ivlen;
	(void)xform_sa_iv(sa, &sa_iv, &sa_ivlen);
	arc4rand(sa_iv, sa_ivlen, 0);
	memcpy(field, sa_iv, size_t(ivlen));
	uint8_t iv[8];
	cbc_iv(field, ivlen, iv);
	int error = c.run(m, body, plen, k, iv, 1);
	crypto_wipe(iv, sizeof iv);
	return error;
}

} // namespace

#define CBC_MEMBERS(n, c)                                                                  \
	int esp_##n##_decrypt(mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row,   \
	    int ivlen)                                                                     \
	{                                                                                  \
		return cbc_decrypt(c, m, off, sa, row, ivlen);                             \
	}                                                                                  \
	int esp_##n##_encrypt(mbuf *m, size_t off, size_t plen, xform_sa *sa,              \
	    const esp_algorithm *row, int ivlen)                                           \
	{                                                                                  \
		return cbc_encrypt(c, m, off, plen, sa, row, ivlen);                       \
	}

CBC_MEMBERS(descbc, DES)
CBC_MEMBERS(3descbc, DES3)
CBC_MEMBERS(blowfish_cbc, BLOWFISH)
CBC_MEMBERS(cast128cbc, CAST128)
CBC_MEMBERS(rc5cbc, RC5)
#undef CBC_MEMBERS

int
esp_null_decrypt(mbuf *, size_t, xform_sa *, const esp_algorithm *, int)
{
	return 0;
}

int
esp_null_encrypt(mbuf *, size_t, size_t, xform_sa *, const esp_algorithm *, int)
{
	return 0;
}

} // namespace kernel
