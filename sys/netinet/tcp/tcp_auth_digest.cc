// Segment digests: the RFC 2385 MD5 signature and the key-chain MAC
// (HMAC-SHA-1-96 or AES-CMAC-96), computed straight over the packet's
// buffer chain; only the pseudo-header and the header are copied.

#include "geom/part/geom_md5.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/ip/ip_view.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr int MD5_DIGEST_LEN = 16;
constexpr int TCP_MAXHLEN = 60;

// What a digest runs on: MD5 for the signature, else the keyed MAC.
struct digest_ctx {
	uint8_t alg;
	MD5_CTX md5;
	ah_mac_ctx mac;
};

void
auth_init(digest_ctx *d, uint8_t alg, const uint8_t *key, int key_len)
{
	d->alg = alg;
	if (alg == SADB_AALG_SHA1HMAC)
		ah_hmac_sha1_init(&d->mac, key, key_len);
	else if (alg == SADB_AALG_AES_CMAC)
		ah_aes_cmac_init(&d->mac, key, key_len);
	else
		MD5Init(&d->md5);
}

void
digest_update(digest_ctx *d, const uint8_t *p, int len)
{
	if (d->alg == SADB_AALG_SHA1HMAC)
		ah_hmac_sha1_loop(&d->mac, p, len);
	else if (d->alg == SADB_AALG_AES_CMAC)
		ah_aes_cmac_loop(&d->mac, p, len);
	else
		MD5Update(&d->md5, p, size_t(len));
}

// Feeds len bytes of the chain from offset; false when the chain is short.
bool
tcp_digest_mbuf(digest_ctx *d, mbuf *m, int offset, int length)
{
	for (; m != nullptr && offset >= m->len; m = m->next)
		offset -= m->len;
	while (length > 0) {
		if (m == nullptr)
			return false;
		int n = m->len - offset;
		if (n > length)
			n = length;
		digest_update(d, reinterpret_cast<const uint8_t *>(m->data) + offset, n);
		length -= n;
		offset = 0;
		m = m->next;
	}
	return true;
}

// Zeroes the MAC of every key-chain option in a header copy: the MAC
// covers the options with its own field as zeros.
void
zero_auth_macs(uint8_t *hdr, int hlen)
{
	for (int i = int(sizeof(tcphdr)); i < hlen;) {
		uint8_t kind = hdr[i];
		if (kind == TCPOPT_EOL)
			break;
		if (kind == TCPOPT_NOP) {
			i++;
			continue;
		}
		if (i + 1 >= hlen || hdr[i + 1] < 2 || i + hdr[i + 1] > hlen)
			break;
		int olen = hdr[i + 1];
		if (kind == TCPOPT_AUTH && olen > 3)
			memset(hdr + i + 3, 0, size_t(olen - 3));
		i += olen;
	}
}

// The digest over a header given as bytes (checksum and MAC already
// zeroed by the caller); its length, or -1.
int
digest_over(mbuf *m, const void *ip, const uint8_t *hdr, int hlen, int tcp_len, int data_off,
    uint8_t *out, secasvar *sav, const keychain_elem *element)
{
	const uint8_t *key;
	int key_len;
	uint8_t alg;
	if (key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN) {
		if (element == nullptr)
			return -1;
		alg = key_sa_alg(sav);
		if (alg != SADB_AALG_SHA1HMAC && alg != SADB_AALG_AES_CMAC)
			return -1;
		key = element->kce_key;
		key_len = element->kce_keylen;
	} else {
		alg = SADB_AALG_TCP_MD5;
		key = key_sa_key(sav, &key_len);
	}

	digest_ctx d;
	auth_init(&d, alg, key, key_len);
	const auto *iph = static_cast<const uint8_t *>(ip);
	if (ip_version(iph) == 6) {
		uint8_t ph[40] = {};
		memcpy(ph, iph + 8, 32);
		be32_put(ph + 32, uint32_t(tcp_len));
		ph[39] = IPPROTO_TCP;
		digest_update(&d, ph, sizeof ph);
	} else {
		uint8_t ph[12] = {};
		memcpy(ph, ipv4_view(iph).src(), 8);	// source and destination
		ph[9] = IPPROTO_TCP;
		be16_put(ph + 10, uint16_t(tcp_len));
		digest_update(&d, ph, sizeof ph);
	}
	// The signature covers the fixed header only; the MAC all options.
	digest_update(&d, hdr, alg == SADB_AALG_TCP_MD5 ? int(sizeof(tcphdr)) : hlen);
	bool whole = tcp_digest_mbuf(&d, m, data_off, tcp_len - hlen);
	if (alg == SADB_AALG_TCP_MD5) {
		if (key_len > 0)
			MD5Update(&d.md5, key, size_t(key_len));
		uint8_t md[MD5_DIGEST_LEN];
		MD5Final(md, &d.md5);
		memcpy(out, md, sizeof md);
		return whole ? MD5_DIGEST_LEN : -1;
	}
	int len = key_digestlen(alg);
	if (alg == SADB_AALG_SHA1HMAC)
		ah_hmac_sha1_result(&d.mac, out, len);
	else
		ah_aes_cmac_result(&d.mac, out, len);
	return whole ? len : -1;
}

// Window edges saturate: a start time near either end of the clock must
// not wrap its window around to the other end.
uint32_t
sat_add(uint32_t a, uint32_t b)
{
	uint32_t r;
	return __builtin_add_overflow(a, b, &r) ? 0xffffffffu : r;
}

// Copies the header for digesting: checksum zero, key-chain MACs zero.
int
header_copy(const tcphdr *th, int tcp_len, uint8_t hdr[TCP_MAXHLEN])
{
	int hlen = th_off(th) * 4;
	if (hlen < int(sizeof(tcphdr)) || hlen > tcp_len)
		return -1;
	memcpy(hdr, th, size_t(hlen));
	memset(hdr + offsetof(tcphdr, th_sum), 0, sizeof th->th_sum);
	zero_auth_macs(hdr, hlen);
	return hlen;
}

} // namespace

int
tcp_compute_digest(mbuf *m, const void *ip, const tcphdr *th, int tcp_len, int data_off,
    uint8_t *out, secasvar *sav, const keychain_elem *element)
{
	if (sav == nullptr)
		return -1;
	uint8_t hdr[TCP_MAXHLEN];
	int hlen = header_copy(th, tcp_len, hdr);
	if (hlen < 0)
		return -1;
	return digest_over(m, ip, hdr, hlen, tcp_len, data_off, out, sav, element);
}

int
tcp_digest_ok(mbuf *m, const void *ip, const tcphdr *th, int tcp_len, int data_off,
    const tcpopt *to, secasvar *sav, int is_auth)
{
	if (sav == nullptr)
		return 0;
	const keychain_elem *element = nullptr;
	int want = MD5_DIGEST_LEN;
	if (is_auth) {
		int name_len;
		const char *name = key_sa_chain(sav, &name_len);
		if (key_sa_kind(sav) != SADB_SAKIND_KEYCHAIN || name == nullptr || name_len == 0)
			return 0;
		keychain_elem *e = nullptr;
		keychain *chain = nullptr;
		if (keychain_elem_get_byid(name, name_len, to->to_keyid, &e, &chain) != 0 ||
		    e == nullptr || chain == nullptr)
			return 0;
		want = key_digestlen(key_sa_alg(sav));
		if (want == 0 || to->to_digest_len != want)
			return 0;
		// From tol seconds before its start until tol seconds after the
		// start of the element that follows it.
		uint32_t now = uint32_t(time_second);
		uint32_t start = be32_get(&e->kce_start);
		uint32_t tol = keychain_tolerance(chain);
		if (start >= tol && now < start - tol)
			return 0;
		if (now > sat_add(start, tol)) {
			keychain_elem *next = keychain_elem_time_next(chain, e);
			if (next != nullptr && now > sat_add(be32_get(&next->kce_start), tol))
				return 0;
		}
		element = e;
	} else if (key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN) {
		return 0;
	}

	// Input holds these fields in host order; the sender digested them
	// in network order.
	uint8_t hdr[TCP_MAXHLEN];
	int hlen = header_copy(th, tcp_len, hdr);
	if (hlen < 0)
		return 0;
	be32_put(hdr + offsetof(tcphdr, th_seq), th->th_seq);
	be32_put(hdr + offsetof(tcphdr, th_ack), th->th_ack);
	be16_put(hdr + offsetof(tcphdr, th_win), th->th_win);
	be16_put(hdr + offsetof(tcphdr, th_urp), th->th_urp);
	uint8_t got[28];
	if (digest_over(m, ip, hdr, hlen, tcp_len, data_off, got, sav, element) != want)
		return 0;
	uint8_t diff = 0;
	for (int i = 0; i < want; i++)
		diff |= uint8_t(got[i] ^ to->to_digest[i]);
	return diff == 0;
}

} // namespace kernel
