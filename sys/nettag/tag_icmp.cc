// ICMP errors for labelled packets whose TTL expired here: the received
// label stack goes with the time-exceeded error as an MPLS extension
// object (RFC 4950) in the RFC 4884 extension structure.

#include "nettag/tag_icmp.h"
#include "nettag/tag_input.h"
#include "nettag/tag_var.h"

#include "netinet/icmp/icmp_var.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

int
tag_icmp_ext_build(const uint8_t *entries, int count, uint8_t *out, bool checksum)
{
	if (count < 0)
		count = 0;
	if (count > TAG_ICMP_EXT_ENTRIES)
		count = TAG_ICMP_EXT_ENTRIES;
	int objlen = 4 + 4 * count;
	out[0] = 0x20;	// version 2
	out[1] = 0;
	out[2] = out[3] = 0;
	be16_put(out + 4, uint16_t(objlen));
	out[6] = 1;	// class: MPLS label stack
	out[7] = 1;	// C-type: incoming label stack
	if (count > 0)	// an empty stack may come without entries
		memcpy(out + 8, entries, size_t(4 * count));
	int len = objlen + 4;
	if (checksum) {
		in_cksum_state st = {};
		in_cksum_add(&st, out, len);
		uint16_t sum = in_cksum_finish(&st);
		memcpy(out + 2, &sum, 2);
	}
	return len;
}

void
tag_icmp_error(mbuf *m)
{
	uint8_t entries[4 * TAG_ICMP_EXT_ENTRIES];
	int kept = 0;
	if ((m = tag_pullup(m, 4)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	const uint8_t ttl = mtod<const uint8_t *>(m)[3];
	for (bool bottom = false; !bottom;) {
		if ((m = tag_pullup(m, 4)) == nullptr) {
			tagstat.tags_toosmall++;
			return;
		}
		const uint8_t *e = mtod<const uint8_t *>(m);
		bottom = (e[2] & 0x1) != 0;
		if (kept < TAG_ICMP_EXT_ENTRIES)
			memcpy(entries + 4 * kept++, e, 4);
		m_adj(m, 4);
	}
	uint8_t ext[TAG_ICMP_EXT_MAX];
	int extlen = tag_icmp_ext_build(entries, kept, ext, tag_mpls_ttl_checksum != 0);
	if ((m = tag_pullup(m, 20)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	auto *ip = mtod<uint8_t *>(m);
	int hlen = (ip[0] & 0xf) * 4;
	if ((ip[0] >> 4) != 4 || hlen < 20) {
		tagstat.tags_dropped++;
		m_freem(m);
		return;
	}
	if ((m = tag_pullup(m, hlen)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	ip = mtod<uint8_t *>(m);
	if (!tag_ipv4_sum_ok(ip, hlen)) {
		tagstat.tags_dropped++;
		m_freem(m);
		return;
	}
	ip[8] = ttl;
	tag_ipv4_set_sum(ip, hlen);
	icmp_error(m, ICMP_TIMXCEED, 0, 0, 0, ext, uint16_t(extlen));
}

} // namespace kernel
