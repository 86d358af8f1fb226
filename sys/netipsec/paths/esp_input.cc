// ESP input (RFC 4303 section 3.4). Every refusal releases the packet
// and counts; none stops the system, whatever the bytes claim.

#include "netipsec/paths/esp_input.h"

#include "net/ipsec_sadb.h"
#include "net/ipsec_sadb_sainfo.h"
#include "net/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ESP_HDRLEN = 8, AH_MAXSUMSIZE = 16, IP4_HLEN = 20;

int32_t no_sa_stamp, tunnel_sa_stamp;

const uint8_t *
ip_of(const mbuf *m)
{
	return reinterpret_cast<const uint8_t *>(m->data);
}

void
ip4_shrink(mbuf *m, int n)
{
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	int len = (p[2] << 8 | p[3]) - n;
	p[2] = uint8_t(len >> 8);
	p[3] = uint8_t(len);
}

} // namespace

void
esp4_input(mbuf *m, int off)
{
	ipsecstat &st = ipsecstat_v4;
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		m_freem(m);
	};
	if (ipsec_module_vector == nullptr)
		return drop(nullptr);
	if (off % 4 != 0 || m_pkthdr(m).len % 4 != 0) {
		ipseclog(LOG_ERR, "IPv4 ESP input: packet alignment problem (off=%d, pktlen=%d)\n",
		    off, m_pkthdr(m).len);
		return drop(&st.in_invalid);
	}
	if (m_pkthdr(m).len < off + ESP_HDRLEN || m->len < IP4_HLEN) {
		ipseclog(LOG_DEBUG, "IPv4 ESP input: can't pullup in esp4_input\n");
		return drop(&st.in_invalid);
	}
	if (m->len < off + ESP_HDRLEN && (m = m_pullup(m, off + ESP_HDRLEN)) == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 ESP input: can't pullup in esp4_input\n");
		st.in_invalid++;
		return;
	}
	uint32_t spi, seq_be;
	memcpy(&spi, ip_of(m) + off, 4);
	memcpy(&seq_be, ip_of(m) + off + 4, 4);
	const uint32_t seq = be32_get(&seq_be);
	uint8_t dst[8] = {8, 2, 0, 0};
	memcpy(dst + 4, ip_of(m) + 16, 4);
	ipsec_sadb_entry *sa = ipsec_sadb_inbound_lookup(spi, SADB_PROTO_ESP, dst);
	if (sa == nullptr) {
		st.in_no_sa++;
		if (ipsec_log_due(st.in_no_sa, &no_sa_stamp))
			ipseclog(LOG_WARNING, "IPv4 ESP input: no key association found for %s \n",
			    ipsec4_logpacketstr(ip_of(m), spi, seq));
		return drop(nullptr);
	}
	xform_sa x = ipsec_sa_xform(sa);
	key_blob ek;
	const int alg = key_blob_read(x.key_enc, x.key_enc_len, &ek) ? ek.alg : 11;
	const esp_algorithm *row = esp_algorithm_lookup(alg);
	if (row == nullptr || row->decrypt == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 ESP input: unsupported encryption algorithm for spi %u\n",
		    unsigned(be32_get(&spi)));
		return drop(&st.in_bad_spi);
	}
	const int ivlen = row->ivlen(row, &x);
	if (ivlen < 0) {
		ipseclog(LOG_ERR, "IPv4 ESP input: inproper ivlen, %s %s\n",
		    ipsec4_logpacketstr(ip_of(m), spi, seq), ipsec_logsastr(ip_of(m), sa));
		return drop(&st.in_invalid);
	}
	ipseclog(LOG_DEBUG, "IPv4 ESP input: %s \n", ipsec4_logpacketstr(ip_of(m), spi, seq));

	key_blob ak;
	if (key_blob_read(x.key_auth, x.key_auth_len, &ak) && ak.alg != 0 && ak.alg != 251) {
		if (ipsec_chkreplay(seq, sa) == 0) {
			ipseclog(LOG_WARNING, "IPv4 ESP input: replay packet, %s %s\n",
			    ipsec4_logpacketstr(ip_of(m), spi, seq), ipsec_logsastr(ip_of(m), sa));
			return drop(&st.in_esp_replay);
		}
		const ah_algorithm *arow = ah_algorithm_lookup(ak.alg);
		if (arow == nullptr)
			return drop(&st.in_no_sa);	// no ICV could be checked
		const int siz4 = (arow->sumsiz(&x) + 3) & ~3;
		if (m_pkthdr(m).len < off + ESP_HDRLEN + siz4)
			return drop(&st.in_invalid);
		if (siz4 > AH_MAXSUMSIZE) {
			ipseclog(LOG_DEBUG, "IPv4 ESP input: AH_MAXSUMSIZE must be larger than %lu\n",
			    (unsigned long)siz4);
			return drop(&st.in_invalid);
		}
		uint8_t got[AH_MAXSUMSIZE], want[AH_MAXSUMSIZE] = {};
		const int icvoff = m_pkthdr(m).len - siz4;
		m_copydata(m, icvoff, siz4, got);
		if (ipsec_module_vector->esp_icv(m, size_t(off), size_t(icvoff - off), &x, want) != 0 ||
		    ipsec_icv_compare(got, want, size_t(siz4)) != 0) {
			ipseclog(LOG_WARNING, "IPv4 ESP input: auth fail, %s %s\n",
			    ipsec4_logpacketstr(ip_of(m), spi, seq), ipsec_logsastr(ip_of(m), sa));
			return drop(&st.in_esp_auth_fail);
		}
		m_adj(m, -siz4);
		ip4_shrink(m, siz4);
		st.in_esp_auth_ok++;
		if (sa->replay.wsize != 0 && ipsec_updatereplay(seq, sa) != 0)
			return drop(&st.in_esp_replay);
	}

	const int hdr = off + ESP_HDRLEN + ivlen;
	if (m_pkthdr(m).len < hdr + 2) {
		ipseclog(LOG_WARNING, "IPv4 ESP input: packet too short\n");
		return drop(&st.in_invalid);
	}
	// The ciphertext fills whole blocks: anything else is not ours to
	// decrypt.
	if (row->padbound > 1 && (m_pkthdr(m).len - hdr) % row->padbound != 0) {
		ipseclog(LOG_WARNING, "IPv4 ESP input: packet too short\n");
		return drop(&st.in_invalid);
	}
	if (m->len < hdr && (m = m_pullup(m, hdr)) == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 ESP input: can't pullup\n");
		st.in_invalid++;
		return;
	}
	if (row->decrypt(m, size_t(off), &x, row, ivlen) != 0) {
		ipseclog(LOG_ERR, "IPv4 ESP input: decrypt fail, %s\n", ipsec_logsastr(ip_of(m), sa));
		return drop(&st.in_invalid);
	}
	st.in_esp_by_alg[alg & 0xff]++;

	uint8_t trailer[2];
	m_copydata(m, m_pkthdr(m).len - 2, 2, trailer);
	const int tail = trailer[0] + 2, nxt = trailer[1];
	if (m_pkthdr(m).len < tail || m_pkthdr(m).len - tail < hdr + 2) {
		ipseclog(LOG_WARNING, "IPv4 ESP input: bad pad length, %s %s\n",
		    ipsec4_logpacketstr(ip_of(m), spi, seq), ipsec_logsastr(ip_of(m), sa));
		return drop(&st.in_invalid);
	}
	m_adj(m, -tail);
	ip4_shrink(m, tail);

	if (ipsec4_tunnel_validate(m, hdr, uint32_t(nxt), sa)) {
		m_adj(m, hdr);
		if (m->len < IP4_HLEN && (m = m_pullup(m, IP4_HLEN)) == nullptr) {
			st.in_invalid++;
			return;
		}
		if (netisr_queue(NETISR_IP, m) != 0) {
			st.in_invalid++;
			return;
		}
		st.in_ok++;
		return;
	}

	if (sa->mode == SADB_MODE_TUNNEL) {
		// A tunnel SA carries whole packets to its own endpoint only.
		st.in_invalid++;
		if (ipsec_log_due(st.in_invalid, &tunnel_sa_stamp))
			ipseclog(LOG_DEBUG, "IPv4 ESP input: Tunnel mode SA cannot be used for "
			    "transport mode services. %s %s\n", ipsec4_logpacketstr(ip_of(m), spi, seq),
			    ipsec_logsastr(ip_of(m), sa));
		return drop(nullptr);
	}
	if (inetsw[ip_protox[nxt]].pr_input == nullptr)
		return drop(&st.in_invalid);

	// Transport: the IPv4 header moves forward over the ESP header and IV.
	const int strip = ESP_HDRLEN + ivlen;
	if (m->len < hdr && (m = m_pullup(m, hdr)) == nullptr) {
		st.in_invalid++;
		return;
	}
	memmove(m->data + strip, m->data, size_t(off));
	m->data += strip;
	m->len -= strip;
	m_pkthdr(m).len -= strip;
	ip4_shrink(m, strip);
	reinterpret_cast<uint8_t *>(m->data)[9] = uint8_t(nxt);
	ipsec_set_sa_in_mbuf(m, sa);
	st.in_ok++;
	inetsw[ip_protox[nxt]].pr_input(m, off);
}

} // namespace kernel
