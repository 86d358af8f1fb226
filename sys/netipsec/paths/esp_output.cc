// ESP output (RFC 4303): [clear headers][SPI][sequence][IV][payload]
// [padding][pad length][next header][ICV].

#include "netipsec/paths/esp_output.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet/ip/ip_output.h"
#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns an outgoing packet into an ESP packet within its mbuf chain. The two family entries check
// that the first buffer holds the fixed IP header and hand over to esp_output, which inserts the
// ESP header, pads, encrypts and then authenticates; that order matters because the ICV covers the
// ciphertext. While the packet grows, append_room maintains the chain's packet length and ip4_grow
// the IPv4 total length, so a change at the tail needs both. The SA's replay counter advances
// before encryption, and a later failure does not give the number back.
constexpr int ESP_HDRLEN = 8, ESP_TRAILER = 2, ESP_MAXPAD = 232, AH_MAXSUMSIZE = 16;
constexpr int IPV4_MAXLEN = 65535;

// The authentication row of an SA's key blob, or null for none, algorithm
// 0 or an unknown one.
const ah_algorithm *
auth_row(const xform_sa &x)
{
	key_blob k;
	if (!key_blob_read(x.key_auth, x.key_auth_len, &k) || k.alg == 0)
		return nullptr;
	return ah_algorithm_lookup(k.alg);
}

int
enc_alg(const xform_sa &x)
{
	key_blob k;
	// An unreadable key blob is not an error here: it selects algorithm 11, and the caller's table
	// lookup decides whether that can be used.
	return key_blob_read(x.key_enc, x.key_enc_len, &k) ? k.alg : 11;
}

int
ip4_len(const mbuf *m)
{
	const auto *p = reinterpret_cast<const uint8_t *>(m->data);
	return be16_get(p + 2);
}

// Adds n to the IPv4 total length unless it would pass the limit.
bool
ip4_grow(mbuf *m, int n)
{
	int len = ip4_len(m);
	// The sum must stay below 65535. On refusal the header is left untouched.
	if (n >= IPV4_MAXLEN - len)
		return false;
	len += n;
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	p[2] = uint8_t(len >> 8);
	p[3] = uint8_t(len);
	return true;
}

// Room for n bytes at the chain's end: the last buffer's own space when
// it has it, else a new buffer. Null when none could be had.
uint8_t *
append_room(mbuf *m, int n)
{
	mbuf *last = m;
	while (last->next != nullptr)
		last = last->next;
	// External storage may be shared, so it is never extended. The comparison is strict: a last
	// buffer with exactly n free bytes still gets a new one after it. Either way the n bytes are
	// contiguous, which the trailer and ICV writes rely on.
	if (!(last->flags & M_EXT) && m_trailingspace(last) > n) {
		uint8_t *p = reinterpret_cast<uint8_t *>(last->data) + last->len;
		last->len += n;
		m_pkthdr(m).len += n;
		return p;
	}
	mbuf *n_ = m_get(M_DONTWAIT, MT_DATA);
	if (n_ == nullptr)
		return nullptr;
	n_->len = n;
	last->next = n_;
	m_pkthdr(m).len += n;
	return reinterpret_cast<uint8_t *>(n_->data);
}

} // namespace

int
esp_hdrsiz(const ipsec_sadb_entry *sa)
{
	if (sa == nullptr || ipsec_module_vector == nullptr)
		return ESP_HDRLEN + 8 + 7 + ESP_TRAILER + 16;
	if (sa->sadbe_proto != SADB_PROTO_ESP)
		panic("unsupported mode passed to esp_hdrsiz");
	const xform_sa x = ipsec_sa_xform(sa);
	int ivlen = 0;
	key_blob k;
	if (key_blob_read(x.key_enc, x.key_enc_len, &k)) {
		const esp_algorithm *row = esp_algorithm_lookup(k.alg);
		if (row == nullptr || row->ivlen == nullptr)
			return ESP_HDRLEN + 8 + 7 + ESP_TRAILER + 16;
		uint8_t *iv;
		uint32_t n;
		ivlen = xform_sa_iv(&x, &iv, &n) ? int(n) : 0;
	}
	int size = ivlen + ESP_HDRLEN + 7 + ESP_TRAILER;
	if (const ah_algorithm *a = auth_row(x))
		size += a->sumsiz(&x);
	return size;
}

int
esp_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa, int af)
{
	// Only af 2 means IPv4; any other value takes the IPv6 path.
	const int v = af == 2 ? 4 : 6;
	ipsecstat &st = af == 2 ? ipsecstat_v4 : ipsec6stat;
	auto refuse = [&](int err, bool count) {
		if (count)
			st.out_invalid++;
		m_freem(m);
		return err;
	};
	if (ipsec_module_vector == nullptr)
		return refuse(EINVAL, false);
	xform_sa x = ipsec_sa_xform(sa);
	const int alg = enc_alg(x);
	const esp_algorithm *row = esp_algorithm_lookup(alg);
	if (row == nullptr || row->encrypt == nullptr) {
		ipseclog(LOG_ERR, "IPv%d ESP Output: unsupported algorithm, SPI=%u\n", v,
		    unsigned(be32_get(&sa->sadbe_spi)));
		return refuse(EINVAL, false);
	}
	const int ivlen = row->ivlen(row, &x);
	if (ivlen < 0)
		panic("IPv%d ESP Output: invalid ivlen", v);
	if (ipseclog_on(LOG_DEBUG))
		ipseclog(LOG_DEBUG, "IPv%d ESP Output: %s \n", v,
		    ipsec4_logpacketstr(reinterpret_cast<const uint8_t *>(m->data), sa->sadbe_spi,
			sa->sadbe_replay.count + 1));

	mbuf *mprev = m;
	// With a null md this stops at the last buffer, and the payload length below is 0.
	while (mprev != nullptr && mprev->next != md)
		mprev = mprev->next;
	if (mprev == nullptr) {
		ipseclog(LOG_DEBUG, "IPv%d ESP Output: md is not in chain\n", v);
		return refuse(EINVAL, false);
	}
	int plen = 0;
	for (mbuf *n = md; n != nullptr; n = n->next)
		plen += n->len;
	if (md != nullptr) {
		// The chain is cut first, so if the copy fails only the front part is released here. On
		// success md names the replacement buffers, which are the ones encrypted below.
		mprev->next = nullptr;
		md = ipsec_copypkt(md);
		if (md == nullptr)
			return refuse(ENOBUFS, false);
		mprev->next = md;
	}
	// Everything in front of the payload: a 120-byte packet with 100 bytes of payload gives 20.
	// This must be worked out before the ESP header is added to the packet length.
	const int espoff = m_pkthdr(m).len - plen;

	const int esphlen = ESP_HDRLEN + ivlen;
	// Space for the header and IV goes directly before the payload, in its headroom or in a new
	// buffer. This routine writes only the SPI and sequence number there; the IV bytes are left
	// for the encrypt step.
	if (md == nullptr || (md->flags & M_EXT) || m_leadingspace(md) < esphlen) {
		mbuf *h = m_get(M_DONTWAIT, MT_DATA);
		if (h == nullptr)
			return refuse(ENOBUFS, false);
		h->len = esphlen;
		h->next = md;
		mprev->next = h;
		md = h;
	} else {
		md->data -= esphlen;
		md->len += esphlen;
	}
	m_pkthdr(m).len += esphlen;

	// Saved because the original protocol travels in the last byte of the ESP trailer.
	const uint8_t nxt = *nexthdrp;
	*nexthdrp = SADB_PROTO_ESP;
	if (af == 2 && !ip4_grow(m, esphlen)) {
		ipseclog(LOG_ERR, "IPv4 ESP output: size exceeds limit\n");
		return refuse(EMSGSIZE, true);
	}

	auto *esp = reinterpret_cast<uint8_t *>(md->data);
	memcpy(esp, &sa->sadbe_spi, 4);
	if (sa->sadbe_replay.wsize != 0 && sa->sadbe_replay.count == 0xffffffffu) {
		ipseclog(LOG_WARNING, "IPv%d ESP Output: replay counter overflowed. %s\n", v,
		    ipsec_logsastr(reinterpret_cast<const uint8_t *>(m->data), sa));
		return refuse(EINVAL, true);
	}
	be32_put(esp + 4, ++sa->sadbe_replay.count);

	// A bound of at least 4 keeps the authenticated length a multiple of 4, which esp_auth
	// requires.
	int padbound = row->padbound < 4 ? 4 : row->padbound;
	int extend = padbound - plen % padbound;
	// The pad length and next header need two bytes, so a single byte grows by a whole block. With
	// a bound of 8, a payload of 100 gets 4 bytes, and 103 gets 9 instead of 1, ending at 112.
	if (extend == 1)
		extend = padbound + 1;
	const int randpad = af == 2 ? ip4_esp_randpad : ip6_esp_randpad;
	if (randpad >= 0 && plen + extend < randpad) {
		// Adds a random number of whole blocks, which keeps the alignment. With a bound of 8,
		// payload 20, extend 4 and randpad 64, n is (64 + 4 - 20) / 8 = 6, so extend becomes 4 to
		// 44 and the total at most 64. A candidate above ESP_MAXPAD is dropped and the minimum
		// padding kept.
		int n = (padbound * (randpad / padbound) + extend - plen) / padbound;
		int cand = n >= 1 ? extend + padbound * int(arc4random() % uint32_t(n)) : extend;
		if (cand <= ESP_MAXPAD)
			extend = cand;
	}
	uint8_t *tail = append_room(m, extend);
	if (tail == nullptr) {
		ipseclog(LOG_DEBUG, "IPv%d ESP Output: can't alloc mbuf\n", v);
		return refuse(ENOBUFS, false);
	}
	// Padding counts up from 1, then the last two bytes are overwritten: an extend of 4 leaves 1,
	// 2, pad length 2, next header.
	for (int i = 0; i < extend; i++)
		tail[i] = uint8_t(i + 1);
	tail[extend - 2] = uint8_t(extend - ESP_TRAILER);
	tail[extend - 1] = nxt;
	if (af == 2 && !ip4_grow(m, extend)) {
		ipseclog(LOG_ERR, "IPv4 ESP output: size exceeds limit\n");
		return refuse(EMSGSIZE, true);
	}

	if (row->encrypt(m, size_t(espoff), size_t(plen + extend), &x, row, ivlen) != 0) {
		ipseclog(LOG_ERR, "IPv%d ESP Output: packet encryption failure\n", v);
		return refuse(EINVAL, true);
	}

	if (const ah_algorithm *a = auth_row(x)) {
		const int siz4 = (a->sumsiz(&x) + 3) & ~3;
		if (siz4 > AH_MAXSUMSIZE)
			panic("IPv%d ESP Output: assertion failed for AH_MAXSUMSIZE", v);
		uint8_t icv[AH_MAXSUMSIZE] = {};
		// Computed before room for the ICV is appended, so the range runs from the ESP header to
		// the end of the trailer and excludes the ICV itself.
		if (ipsec_module_vector->esp_icv(m, size_t(espoff),
			size_t(m_pkthdr(m).len - espoff), &x, icv) != 0) {
			ipseclog(LOG_ERR, "IPv%d ESP Output: ESP checksum generation failure\n", v);
			return refuse(EINVAL, true);
		}
		uint8_t *p = append_room(m, siz4);
		if (p == nullptr) {
			ipseclog(LOG_DEBUG, "IPv%d ESP Output: can't alloc mbuf\n", v);
			return refuse(ENOBUFS, false);
		}
		memcpy(p, icv, size_t(siz4));
		if (af == 2 && !ip4_grow(m, siz4)) {
			ipseclog(LOG_ERR, "IPv4 ESP Output: size exceeds limit\n");
			return refuse(EMSGSIZE, true);
		}
	}
	// Must follow the last ip4_grow, which changes the total length without updating the checksum.
	if (af == 2)
		ip_header_cksum(reinterpret_cast<uint8_t *>(m->data));
	st.out_ok++;
	st.out_esp_by_alg[alg & 0xff]++;
	return 0;
}

int
esp4_output(mbuf *m, ipsec_sadb_entry *sa)
{
	if (m->len < 20) {
		ipseclog(LOG_DEBUG, "IPv4 ESP Output: first mbuf too short\n");
		m_freem(m);
		return EINVAL;
	}
	// The payload is taken to start at the second buffer, so the first must hold all the headers
	// that stay in clear.
	return esp_output(m, reinterpret_cast<uint8_t *>(m->data) + 9, m->next, sa, 2);
}

int
esp6_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa)
{
	if (m->len < 40) {
		ipseclog(LOG_DEBUG, "IPv6 ESP Output: first mbuf too short\n");
		m_freem(m);
		return EINVAL;
	}
	return esp_output(m, nexthdrp, md, sa, 28);
}

} // namespace kernel
