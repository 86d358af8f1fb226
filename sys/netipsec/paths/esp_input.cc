// ESP input (RFC 4303 section 3.4). Every refusal releases the packet
// and counts; none stops the system, whatever the bytes claim. The SA,
// replay, ICV, decryption and trailer steps serve both families; each
// family's entry checks its own header first and delivers the result.

#include "netipsec/paths/esp_input.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec6_log.h"
#include "netipsec/ah_algorithm.h"
#include "netipsec/esp_algorithm.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/esp_auth.h"
#include "netipsec/paths/ipsec_policy.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ESP_HDRLEN = 8, AH_MAXSUMSIZE = 16, IP4_HLEN = 20, IP6_HLEN = 40;

int32_t no_sa_stamp, tunnel_sa_stamp, no_sa6_stamp, tunnel_sa6_stamp;

const uint8_t *
ip_of(const mbuf *m)
{
	return reinterpret_cast<const uint8_t *>(m->data);
}

// What differs between the families in the shared steps.
struct esp_family {
	int v;					// 4 or 6
	ipsecstat &st;
	int len_at;				// the header's 16-bit length field
	const char *(*pkt)(const uint8_t *ip, uint32_t spi, uint32_t seq);
	const char *(*sastr)(const uint8_t *ip, const ipsec_sadb_entry *sa);
	int (*icv)(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out);
	uint64_t ipsecstat::*bad_ivlen;
	// The first len bytes in the first buffer: false with the packet
	// released and counted.
	bool (*contig)(mbuf **mp, int len);
};

int
module_icv(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out)
{
	return ipsec_module_vector->esp_icv(m, off, len, sa, out);
}

bool
contig4(mbuf **mp, int len)
{
	if ((*mp)->len >= len)
		return true;
	if ((*mp = m_pullup(*mp, len)) == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 ESP input: can't pullup\n");
		ipsecstat_v4.in_invalid++;
		return false;
	}
	return true;
}

bool
contig6(mbuf **mp, int len)
{
	return ip6_exthdr_check(mp, 0, len) == 0;
}

const esp_family fam4 = {4, ipsecstat_v4, 2, ipsec4_logpacketstr, ipsec_logsastr, module_icv,
    &ipsecstat::in_invalid, contig4};
const esp_family fam6 = {6, ipsec6stat, 4, ipsec6_logpacketstr, ipsec6_logsastr, esp_auth,
    &ipsecstat::in_bad_spi, contig6};

void
shrink(const esp_family &f, mbuf *m, int n)
{
	auto *p = reinterpret_cast<uint8_t *>(m->data) + f.len_at;
	be16_put(p, uint16_t(be16_get(p) - n));
}

// What the shared steps leave: the packet decrypted, without its ICV and
// trailer; the ESP header and IV still at off.
struct esp_opened {
	ipsec_sadb_entry *sa;
	int ivlen;
	int nxt;
};

// The shared steps on the packet *mp whose ESP header at off names sa:
// false with the packet released and counted.
bool
esp_open(const esp_family &f, mbuf **mp, int off, ipsec_sadb_entry *sa, esp_opened *out)
{
	mbuf *&m = *mp;
	ipsecstat &st = f.st;
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		m_freem(m);
		m = nullptr;
		return false;
	};
	uint32_t spi, seq_be;
	memcpy(&spi, ip_of(m) + off, 4);
	memcpy(&seq_be, ip_of(m) + off + 4, 4);
	const uint32_t seq = be32_get(&seq_be);
	xform_sa x = ipsec_sa_xform(sa);
	key_blob ek;
	const int alg = key_blob_read(x.key_enc, x.key_enc_len, &ek) ? ek.alg : 11;
	const esp_algorithm *row = esp_algorithm_lookup(alg);
	if (row == nullptr || row->decrypt == nullptr) {
		ipseclog(LOG_DEBUG, "IPv%d ESP input: unsupported encryption algorithm for spi %u\n",
		    f.v, unsigned(be32_get(&spi)));
		return drop(&st.in_bad_spi);
	}
	const int ivlen = row->ivlen(row, &x);
	if (ivlen < 0) {
		ipseclog(LOG_ERR, "IPv%d ESP input: inproper ivlen, %s %s\n", f.v,
		    f.pkt(ip_of(m), spi, seq), f.sastr(ip_of(m), sa));
		return drop(&(st.*f.bad_ivlen));
	}
	if (ipseclog_on(LOG_DEBUG))
		ipseclog(LOG_DEBUG, "IPv%d ESP input: %s \n", f.v, f.pkt(ip_of(m), spi, seq));

	key_blob ak;
	if (key_blob_read(x.key_auth, x.key_auth_len, &ak) && ak.alg != 0 && ak.alg != 251) {
		if (ipsec_chkreplay(seq, sa) == 0) {
			ipseclog(LOG_WARNING, "IPv%d ESP input: replay packet, %s %s\n", f.v,
			    f.pkt(ip_of(m), spi, seq), f.sastr(ip_of(m), sa));
			return drop(&st.in_esp_replay);
		}
		const ah_algorithm *arow = ah_algorithm_lookup(ak.alg);
		if (arow == nullptr)
			return drop(&st.in_no_sa);	// no ICV could be checked
		const int siz4 = (arow->sumsiz(&x) + 3) & ~3;
		if (m_pkthdr(m).len < off + ESP_HDRLEN + siz4)
			return drop(&st.in_invalid);
		if (siz4 > AH_MAXSUMSIZE) {
			ipseclog(LOG_DEBUG, "IPv%d ESP input: AH_MAXSUMSIZE must be larger than %lu\n",
			    f.v, (unsigned long)siz4);
			return drop(&st.in_invalid);
		}
		uint8_t got[AH_MAXSUMSIZE], want[AH_MAXSUMSIZE] = {};
		const int icvoff = m_pkthdr(m).len - siz4;
		m_copydata(m, icvoff, siz4, got);
		if (f.icv(m, size_t(off), size_t(icvoff - off), &x, want) != 0 ||
		    ipsec_icv_compare(got, want, size_t(siz4)) != 0) {
			ipseclog(LOG_WARNING, "IPv%d ESP input: auth fail, %s %s\n", f.v,
			    f.pkt(ip_of(m), spi, seq), f.sastr(ip_of(m), sa));
			return drop(&st.in_esp_auth_fail);
		}
		m_adj(m, -siz4);
		shrink(f, m, siz4);
		st.in_esp_auth_ok++;
		if (sa->sadbe_replay.wsize != 0 && ipsec_updatereplay(seq, sa) != 0)
			return drop(&st.in_esp_replay);
	}

	const int hdr = off + ESP_HDRLEN + ivlen;
	if (m_pkthdr(m).len < hdr + 2) {
		ipseclog(LOG_WARNING, "IPv%d ESP input: packet too short\n", f.v);
		return drop(&st.in_invalid);
	}
	// The ciphertext fills whole blocks: anything else is not ours to
	// decrypt.
	if (row->padbound > 1 && (m_pkthdr(m).len - hdr) % row->padbound != 0) {
		ipseclog(LOG_WARNING, "IPv%d ESP input: packet too short\n", f.v);
		return drop(&st.in_invalid);
	}
	if (!f.contig(&m, hdr))
		return false;
	if (row->decrypt(m, size_t(off), &x, row, ivlen) != 0) {
		ipseclog(LOG_ERR, "IPv%d ESP input: decrypt fail, %s\n", f.v,
		    f.sastr(ip_of(m), sa));
		return drop(&st.in_invalid);
	}
	st.in_esp_by_alg[alg & 0xff]++;

	// The trailer may not reach back into the ESP header and IV.
	uint8_t trailer[2];
	m_copydata(m, m_pkthdr(m).len - 2, 2, trailer);
	const int tail = trailer[0] + 2;
	if (m_pkthdr(m).len < tail || m_pkthdr(m).len - tail < hdr + 2) {
		ipseclog(LOG_WARNING, "IPv%d ESP input: bad pad length, %s %s\n", f.v,
		    f.pkt(ip_of(m), spi, seq), f.sastr(ip_of(m), sa));
		return drop(&st.in_invalid);
	}
	m_adj(m, -tail);
	shrink(f, m, tail);
	*out = {sa, ivlen, trailer[1]};
	return true;
}

// Tunnel mode: the inner packet from hdr on, queued for its family's
// input and its checks; it carries the SA, which a receiving socket's
// bindings ask for.
bool
esp_decapsulate(ipsecstat &st, mbuf *m, int hdr, int hlen, int isr, ipsec_sadb_entry *sa)
{
	m_adj(m, hdr);
	(void)ipsec_set_sa_in_mbuf(m, sa);
	if (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		st.in_invalid++;
		return false;
	}
	if (netisr_queue(isr, m) != 0) {
		st.in_invalid++;
		return false;
	}
	st.in_ok++;
	return true;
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
	ipsec_inbound_hold held;
	ipsec_sadb_entry *sa =
	    ipsec_inbound_sa(2, ip_of(m), spi, SADB_PROTO_ESP, uint32_t(m_pkthdr(m).len), &held);
	if (sa == nullptr) {
		st.in_no_sa++;
		if (ipsec_log_due(st.in_no_sa, &no_sa_stamp))
			ipseclog(LOG_WARNING, "IPv4 ESP input: no key association found for %s \n",
			    ipsec4_logpacketstr(ip_of(m), spi, seq));
		return drop(nullptr);
	}
	esp_opened o;
	if (!esp_open(fam4, &m, off, sa, &o))
		return;
	const int hdr = off + ESP_HDRLEN + o.ivlen;
	if (ipsec4_tunnel_validate(m, hdr, uint32_t(o.nxt), sa)) {
		(void)esp_decapsulate(st, m, hdr, IP4_HLEN, NETISR_IP, sa);
		return;
	}

	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		// A tunnel SA carries whole packets to its own endpoint only.
		st.in_invalid++;
		if (ipsec_log_due(st.in_invalid, &tunnel_sa_stamp))
			ipseclog(LOG_DEBUG, "IPv4 ESP input: Tunnel mode SA cannot be used for "
			    "transport mode services. %s %s\n", ipsec4_logpacketstr(ip_of(m), spi, seq),
			    ipsec_logsastr(ip_of(m), sa));
		return drop(nullptr);
	}
	if (inetsw[ip_protox[o.nxt]].pr_input == nullptr)
		return drop(&st.in_invalid);

	// Transport: the IPv4 header moves forward over the ESP header and IV.
	const int strip = ESP_HDRLEN + o.ivlen;
	if (m->len < hdr && (m = m_pullup(m, hdr)) == nullptr) {
		st.in_invalid++;
		return;
	}
	memmove(m->data + strip, m->data, size_t(off));
	m->data += strip;
	m->len -= strip;
	m_pkthdr(m).len -= strip;
	shrink(fam4, m, strip);
	reinterpret_cast<uint8_t *>(m->data)[9] = uint8_t(o.nxt);
	(void)ipsec_set_sa_in_mbuf(m, sa);
	st.in_ok++;
	inetsw[ip_protox[o.nxt]].pr_input(m, off);
}

int
esp6_input(mbuf **mp, int *offp, int)
{
	ipsecstat &st = ipsec6stat;
	const int off = *offp;
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		m_freem(*mp);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	};
	if (off % 4 != 0 || m_pkthdr(*mp).len % 4 != 0) {
		ipseclog(LOG_ERR, "IPv6 ESP input: packet alignment problem (off=%d, pktlen=%d)\n",
		    off, m_pkthdr(*mp).len);
		return drop(&st.in_invalid);
	}
	if (ip6_exthdr_check(mp, off, ESP_HDRLEN) != 0)
		return IP6_INPUT_DROPPED;
	if (be16_get(ip_of(*mp) + 4) == 0) {
		ipseclog(LOG_ERR, "IPv6 ESP input: ESP with IPv6 jumbogram is not supported.\n");
		return drop(&st.in_invalid);
	}
	uint32_t spi;
	memcpy(&spi, ip_of(*mp) + off, 4);
	ipsec_inbound_hold held;
	ipsec_sadb_entry *sa =
	    ipsec_inbound_sa(28, ip_of(*mp), spi, SADB_PROTO_ESP, uint32_t(m_pkthdr(*mp).len), &held);
	if (sa == nullptr) {
		st.in_no_sa++;
		if (ipsec_log_due(st.in_no_sa, &no_sa6_stamp))
			ipseclog(LOG_WARNING, "IPv6 ESP input: no key association found for spi %u\n",
			    unsigned(be32_get(&spi)));
		return drop(nullptr);
	}
	esp_opened o;
	if (!esp_open(fam6, mp, off, sa, &o))
		return IP6_INPUT_DROPPED;
	mbuf *m = *mp;
	const int strip = ESP_HDRLEN + o.ivlen, hdr = off + strip;
	if (ipsec6_tunnel_validate(m, hdr, uint32_t(o.nxt), sa)) {
		*mp = nullptr;
		(void)esp_decapsulate(st, m, hdr, IP6_HLEN, NETISR_IPV6, sa);
		return IP6_INPUT_TAKEN;
	}
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		st.in_invalid++;
		if (ipsec_log_due(st.in_invalid, &tunnel_sa6_stamp))
			ipseclog(LOG_DEBUG, "IPv6 ESP input: Tunnel mode SA cannot be used for "
			    "transport mode services. %s\n", ipsec6_logsastr(ip_of(m), sa));
		return drop(nullptr);
	}

	// Transport: the headers move forward over the ESP header and IV, and
	// as much of the packet as a cluster holds lands in the first buffer,
	// where the next header's input looks for it.
	const int whole = m_pkthdr(m).len < MCLBYTES ? m_pkthdr(m).len : MCLBYTES;
	if (m->len < whole && (m = m_pullup(m, whole)) == nullptr) {
		printf("IPv6 ESP input: mbuf allocation failed\n");
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	}
	*mp = m;
	uint8_t *prev = ip6_get_prevhdr(m, off);
	if (prev == nullptr || m->len < hdr)
		return drop(&st.in_invalid);
	*prev = uint8_t(o.nxt);
	memmove(m->data + strip, m->data, size_t(off));
	m->data += strip;
	m->len -= strip;
	m_pkthdr(m).len -= strip;
	shrink(fam6, m, strip);
	(void)ipsec_set_sa_in_mbuf(m, sa);
	st.in_ok++;
	return o.nxt;
}

} // namespace kernel
