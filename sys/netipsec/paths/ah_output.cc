// AH output for IPv4 and IPv6: [headers in front][AH: next header,
// length, reserved, SPI, sequence, ICV][the rest of the packet].

#include "netipsec/paths/ah_output.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet/ip/ip_output.h"
#include "netinet6/ipsec6_log.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ah_icv.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Inserts an Authentication Header into an outgoing packet and computes its ICV, with two size
// queries alongside. Both output paths resolve the SA to an algorithm row, make room in the chain,
// write the header through fill_ah, adjust the IP length and next-header values, and compute the
// ICV after that, because it covers those fields. The SA's replay counter is shared state that
// fill_ah advances, so a packet refused later has still used up its number. Every error return
// frees the packet.
constexpr int AH_ESTIMATE = 28, IP6_HLEN = 40, IPV4_MAXLEN = 65535, IPV6_MAXPLEN = 65535;

uint8_t *
bytes(mbuf *m)
{
	return reinterpret_cast<uint8_t *>(m->data);
}

int
ah_len(const ah_algorithm *row, const xform_sa *x)
{
	// Rounded up because the AH length field counts 32-bit words: a 10-byte sum takes 12 bytes.
	return ((row->sumsiz(x) + 3) & ~3) + AH_HDRLEN;
}

// The AH's fixed part and a zero ICV field; false when the sequence
// counter has run out on an SA with a replay window.
bool
fill_ah(uint8_t *ah, uint8_t nxt, int len, ipsec_sadb_entry *sa)
{
	// Tested before anything is written, so a refusal leaves the counter as it was. An SA without
	// a window may wrap to 0.
	if (sa->sadbe_replay.wsize != 0 && sa->sadbe_replay.count == 0xffffffffu)
		return false;
	ah[0] = nxt;
	// Length in 32-bit words less two: a 24-byte AH gives 24 / 4 - 2 = 4.
	ah[1] = uint8_t(len / 4 - 2);
	ah[2] = ah[3] = 0;
	memcpy(ah + 4, &sa->sadbe_spi, 4);
	// The counter holds the last number used, so it is incremented before the write.
	be32_put(ah + 8, ++sa->sadbe_replay.count);
	// The ICV also covers the AH, so its own field must be zero during the computation.
	memset(ah + AH_HDRLEN, 0, size_t(len - AH_HDRLEN));
	return true;
}

} // namespace

int
ah_hdrsiz(const ipsec_sadb_entry *sa)
{
	if (sa == nullptr || ipsec_module_vector == nullptr)
		return AH_ESTIMATE;
	if (sa->sadbe_proto != SADB_PROTO_AH)
		panic("unsupported mode passed to ah_hdrsiz");
	const xform_sa x = ipsec_sa_xform(sa);
	const ah_algorithm *row;
	int alg;
	if (ah_sa_row(&x, &row, &alg) != AH_ROW_OK)
		return AH_ESTIMATE;
	return ah_len(row, &x);
}

// Unlike ah_hdrsiz, this needs a non-null SA and does not check its protocol.
int
ah_hdrlen(const ipsec_sadb_entry *sa)
{
	if (ipsec_module_vector == nullptr)
		return 0;
	const xform_sa x = ipsec_sa_xform(sa);
	const ah_algorithm *row;
	int alg;
	if (ah_sa_row(&x, &row, &alg) != AH_ROW_OK)
		return 0;
	return ah_len(row, &x);
}

int
ah4_output(mbuf *m, ipsec_sadb_entry *sa)
{
	ipsecstat &st = ipsecstat_v4;
	auto refuse = [&](int e, bool count) {
		if (count)
			st.out_invalid++;
		m_freem(m);
		return e;
	};
	if (ipsec_module_vector == nullptr)
		return refuse(EINVAL, false);
	const xform_sa x = ipsec_sa_xform(sa);
	const ah_algorithm *row;
	int alg = 0;
	if (ah_sa_row(&x, &row, &alg) != AH_ROW_OK)
		return refuse(EINVAL, false);
	uint8_t *ip = bytes(m);
	const int hlen = (ip[0] & 0xf) << 2;
	// The AH goes in right after the first buffer, so that buffer must end exactly where the IPv4
	// header ends.
	if (m->len != hlen)
		panic("ah4_output: assumption failed (first mbuf length)");
	const int len = ah_len(row, &x);

	mbuf *n = m->next;
	// Headroom in the next buffer is used only when its storage is internal, since external
	// storage may be shared with another chain.
	if (n != nullptr && !(n->flags & M_EXT) && m_leadingspace(n) >= len) {
		n->data -= len;
		n->len += len;
	} else {
		if ((n = m_get(M_DONTWAIT, MT_DATA)) == nullptr) {
			ipseclog(LOG_DEBUG, "IPv4 AH output: ENOBUFS %d\n", 197);
			return refuse(ENOBUFS, false);
		}
		n->len = len;
		n->next = m->next;
		m->next = n;
	}
	m_pkthdr(m).len += len;
	if (ipseclog_on(LOG_DEBUG))
		ipseclog(LOG_DEBUG, "IPv4 AH Output: %s \n",
		    ipsec4_logpacketstr(ip, sa->sadbe_spi, sa->sadbe_replay.count + 1));

	uint8_t *ah = bytes(n);
	// ip[9] must be read into the AH before it is overwritten with the AH protocol number below.
	if (!fill_ah(ah, ip[9], len, sa)) {
		ipseclog(LOG_WARNING, "IPv4 AH output: replay counter overflowed %s \n",
		    ipsec_logsastr(ip, sa));
		return refuse(EINVAL, true);
	}
	ip[9] = SADB_PROTO_AH;
	const int total = be16_get(ip + 2);
	// The new total must stay below 65535: with a 24-byte AH, 65510 passes and 65511 is refused.
	if (len >= IPV4_MAXLEN - total) {
		ipseclog(LOG_ERR, "IPv4 AH output: size exceeds limit\n");
		return refuse(EMSGSIZE, true);
	}
	ip[2] = uint8_t((total + len) >> 8);
	ip[3] = uint8_t(total + len);

	// The receiver of a source-routed packet sees its final destination.
	uint8_t first_hop[4];
	uint8_t *finaldst = ah4_finaldst(m);
	if (finaldst != nullptr) {
		memcpy(first_hop, ip + 16, 4);
		memcpy(ip + 16, finaldst, 4);
	}
	const int e = ipsec_module_vector->ah4_icv(m, ah + AH_HDRLEN, size_t(len - AH_HDRLEN), row,
	    &x);
	// The first hop goes back before the error test, as the packet must still be sent there.
	if (finaldst != nullptr)
		memcpy(ip + 16, first_hop, 4);
	if (e != 0) {
		ipseclog(LOG_ERR, "IPv4 AH output: error after ah4_calccksum\n");
		return refuse(e, true);
	}
	ip_header_cksum(ip);
	st.out_ok++;
	st.out_ah_by_alg[alg & 0xff]++;
	return 0;
}

int
ah6_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa)
{
	ipsecstat &st = ipsec6stat;
	auto refuse = [&](int e, bool count) {
		if (count)
			st.out_invalid++;
		m_freem(m);
		return e;
	};
	if (m->len < IP6_HLEN) {
		ipseclog(LOG_DEBUG, "IPv6 AH output: first mbuf too short\n");
		return refuse(EINVAL, false);
	}
	const xform_sa x = ipsec_sa_xform(sa);
	const ah_algorithm *row = nullptr;
	int alg = 0;
	// Only a missing key is refused here. Other failures make ah_hdrlen return 0 below, where they
	// are logged and counted, so past that point row is valid.
	const int usable = ah_sa_row(&x, &row, &alg);
	if (usable == AH_ROW_NO_KEY)
		return refuse(EINVAL, false);
	const int len = ah_hdrlen(sa);
	if (len == 0) {
		if (ipsec_module_vector == nullptr)
			return refuse(EINVAL, false);
		ipseclog(LOG_ERR, "IPv6 AH output: unsupported algorithm, SPI=%u\n",
		    unsigned(be32_get(&sa->sadbe_spi)));
		return refuse(EINVAL, true);
	}
	mbuf *mprev = m;
	// A null md matches the last buffer, so the AH is appended at the end. If md is m itself there
	// is no predecessor and the packet is refused.
	while (mprev != nullptr && mprev->next != md)
		mprev = mprev->next;
	if (mprev == nullptr) {
		ipseclog(LOG_DEBUG, "IPv6 AH output: md is not in chain\n");
		return refuse(EINVAL, false);
	}
	mbuf *h = len > MLEN ? m_getcl(M_DONTWAIT, MT_DATA, 0) : m_get(M_DONTWAIT, MT_DATA);
	if (h == nullptr)
		return refuse(ENOBUFS, false);
	h->len = len;
	h->next = md;
	mprev->next = h;
	m_pkthdr(m).len += len;

	uint8_t *ip6 = bytes(m);
	// The AH is already in the packet length; the fixed 40-byte header does not count as payload.
	const int plen = m_pkthdr(m).len - IP6_HLEN;
	if (plen > IPV6_MAXPLEN) {
		ipseclog(LOG_ERR, "IPv6 AH output: AH with IPv6 jumbogram is not supported\n");
		return refuse(EINVAL, true);
	}
	ip6[4] = uint8_t(plen >> 8);
	ip6[5] = uint8_t(plen);
	if (ipseclog_on(LOG_DEBUG))
		ipseclog(LOG_DEBUG, "IPv6 AH output: %s \n",
		    ipsec6_logpacketstr(ip6, sa->sadbe_spi, sa->sadbe_replay.count + 1));

	uint8_t *ah = bytes(h);
	if (!fill_ah(ah, *nexthdrp, len, sa)) {
		ipseclog(LOG_WARNING, "IPv6 AH output: replay counter overflowed. %s\n",
		    ipsec6_logsastr(ip6, sa));
		return refuse(EINVAL, true);
	}
	*nexthdrp = SADB_PROTO_AH;
	const int e = ah6_calccksum(m, ah + AH_HDRLEN, size_t(len - AH_HDRLEN), row, &x);
	st.out_ah_by_alg[alg & 0xff]++;
	if (e != 0)
		return refuse(e, true);
	st.out_ok++;
	return 0;
}

} // namespace kernel
