// ESP's AES counter mode over the packet's chain, in place: each 16-byte
// keystream block is XORed into the body bytes where they lie. Like the
// other cipher members it never releases the packet: the ESP paths that
// call a row's members free it on an error.

#include "netipsec/esp_aesctr.h"

#include "crypto/crypto_wipe.h"
#include "netipsec/ipsec_log.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr size_t ESP_HDR = 8;
constexpr size_t NONCE = 4;
constexpr size_t AES_BLOCK = 16;

// The next IV of the SA: its IV as a big-endian counter, one up. A
// counter never repeats a counter block under a key (RFC 3686 2.1) where
// random IVs meet again after about 2^32 packets.
void
iv_step(uint8_t *iv, uint32_t len)
{
	for (uint32_t i = len; i-- > 0;)
		if (++iv[i] != 0)
			return;
}

bool
key_of(const xform_sa *sa, key_blob *k)
{
	return key_blob_read(sa->key_enc, sa->key_enc_len, k) &&
	    (k->bits == 160 || k->bits == 224 || k->bits == 288);
}

int
crypt(const char *name, mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row, int ivlen,
    bool encrypt, size_t plen)
{
	uint8_t *sa_iv = nullptr;
	uint32_t sa_ivlen = 0;
	(void)xform_sa_iv(sa, &sa_iv, &sa_ivlen);
	key_blob k{};
	rijndael_key sched;
	if (ivlen != 8 || uint32_t(ivlen) != sa_ivlen) {
		ipseclog(LOG_ERR, "%s %s: unsupported ivlen %d\n", name, row->name, ivlen);
		return EINVAL;
	}
	if (!key_of(sa, &k) || esp_aesctr_schedule(row, sa, &sched) != 0) {
		ipseclog(LOG_ERR, "%s %s: invalid key length %d.\n", name, row->name, k.bits);
		return EINVAL;
	}
	const size_t pktlen = size_t(m_pkthdr(m).len);
	const size_t body = off + ESP_HDR + size_t(ivlen);
	if (pktlen < body) {
		ipseclog(LOG_ERR, "%s %s: bad len %d/%lu\n", name, row->name, int(body),
		    (unsigned long)pktlen);
		crypto_wipe(&sched, sizeof sched);
		return EINVAL;
	}
	const size_t len = encrypt ? plen : pktlen - body;
	const size_t blocklen = size_t(row->padbound > 0 ? row->padbound : 1);
	if (len % blocklen != 0 || body + len > pktlen) {
		ipseclog(LOG_ERR, "%s %s: payload length must be multiple of %lu\n", name,
		    row->name, (unsigned long)blocklen);
		crypto_wipe(&sched, sizeof sched);
		return EINVAL;
	}
	if (encrypt)
		m_copyback(m, int(off + ESP_HDR), ivlen, sa_iv);
	uint8_t ctr[AES_BLOCK], stream[AES_BLOCK];
	memcpy(ctr, k.key + k.bits / 8 - NONCE, NONCE);
	m_copydata(m, int(off + ESP_HDR), ivlen, ctr + NONCE);
	uint32_t count = 1;
	// Walk the body a byte at a time across buffers, a keystream block
	// at a time.
	mbuf *cur = m;
	size_t at = body;
	for (size_t done = 0; done < len; done++) {
		if (done % AES_BLOCK == 0) {
			for (int i = 0; i < 4; i++)
				ctr[12 + i] = uint8_t(count >> (24 - 8 * i));
			count++;
			rijndael_encrypt_block(&sched, ctr, stream);
		}
		while (cur != nullptr && at >= size_t(cur->len)) {
			at -= size_t(cur->len);
			cur = cur->next;
		}
		if (cur == nullptr) {
			ipseclog(LOG_ERR, "%s %s: mbuf chain?\n", name, row->name);
				crypto_wipe(&sched, sizeof sched);
			return EINVAL;
		}
		cur->data[at++] ^= char(stream[done % AES_BLOCK]);
	}
	crypto_wipe(ctr, sizeof ctr);
	crypto_wipe(stream, sizeof stream);
	crypto_wipe(&sched, sizeof sched);
	if (encrypt)
		iv_step(sa_iv, sa_ivlen);
	return 0;
}

} // namespace

int
esp_aesctr_mature(const xform_sa *sa)
{
	key_blob k;
	const esp_algorithm *row = nullptr;
	if (key_blob_read(sa->key_enc, sa->key_enc_len, &k))
		row = esp_algorithm_lookup(k.alg);
	if (row == nullptr || row->name == nullptr) {
		ipseclog(LOG_ERR, "esp_aesctr_mature: unsupported algorithm.\n");
		return 1;
	}
	if (k.bits < row->keymin || k.bits > row->keymax || !key_of(sa, &k)) {
		ipseclog(LOG_ERR, "esp_aesctr_mature %s: invalid key length %d.\n", row->name, k.bits);
		return 1;
	}
	return 0;
}

size_t
esp_aesctr_schedlen(const esp_algorithm *)
{
	return sizeof(rijndael_key);
}

int
esp_aesctr_schedule(const esp_algorithm *, const xform_sa *sa, rijndael_key *sched)
{
	key_blob k;
	if (!key_of(sa, &k))
		return -1;
	return rijndael_set_key(sched, k.key, k.bits - 32);
}

int
esp_aesctr_decrypt(mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row, int ivlen)
{
	return crypt("esp_aesctr_decrypt", m, off, sa, row, ivlen, false, 0);
}

int
esp_aesctr_encrypt(mbuf *m, size_t off, size_t plen, xform_sa *sa, const esp_algorithm *row,
    int ivlen)
{
	return crypt("esp_aesctr_encrypt", m, off, sa, row, ivlen, true, plen);
}

} // namespace kernel
