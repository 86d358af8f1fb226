// The IPv6 upper-layer checksum: the ones'-complement sum of the
// pseudo-header and the data, read in place across the buffer chain. A
// buffer ending on an odd byte leaves it pending for the next one, so the
// data's word alignment holds across buffers.

#include "netinet6/ip6_id.h"
#include "netinet6/ip6_view.h"

#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint32_t
sum_words(const uint8_t *p, size_t n)
{
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		s += uint32_t(p[i]) << 8 | p[i + 1];
	return s;
}

uint32_t
fold(uint64_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return uint32_t(s);
}

} // namespace

uint16_t
in6_cksum(mbuf *m, uint8_t nxt, uint32_t off, uint32_t len)
{
	uint32_t total = uint32_t(m_pkthdr(m).len);
	if (total < off + len)
		kern_log(LOG_ERR, "%s: mbuf len (%d) < off+len (%d+%d)", "in6_cksum", int(total),
		    int(off), int(len));
	const uint8_t *ip = mtod<const uint8_t *>(m);
	uint64_t sum = sum_words(ip + offsetof(ip6_wire, src), 32);
	const uint8_t pseudo[8] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
	    uint8_t(len), 0, 0, 0, nxt};
	sum += sum_words(pseudo, 8);
	while (m != nullptr && off >= uint32_t(m->len)) {
		off -= uint32_t(m->len);
		m = m->next;
	}
	int pending = -1;	// the byte waiting for its partner
	uint32_t left = len;
	for (; m != nullptr && left > 0; m = m->next, off = 0) {
		const uint8_t *p = mtod<const uint8_t *>(m) + off;
		uint32_t n = uint32_t(m->len) - off;
		if (n > left)
			n = left;
		left -= n;
		if (n == 0)
			continue;
		if (pending >= 0) {
			sum += uint32_t(pending) << 8 | p[0];
			p++;
			n--;
			pending = -1;
		}
		sum += sum_words(p, n);
		if (n & 1)
			pending = p[n - 1];
	}
	if (left > 0)
		kern_log(LOG_ERR, "%s: out of data", "in6_cksum");
	if (pending >= 0)
		sum += uint32_t(pending) << 8;
	return uint16_t(~fold(sum));
}

} // namespace kernel
