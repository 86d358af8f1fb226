#pragma once
// The Internet checksum (16-bit one's-complement sum, RFC 1071) over a
// packet chain. The chain type only needs m_next, m_data and m_len, so the
// packet buffers and any test chain use the same code.

#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {

// Running sum over a byte stream cut anywhere into buffers. Words are taken
// in memory (little-endian) order; `odd` says the next byte is the high
// byte of a word.
struct in_cksum_state {
	uint64_t acc;
	bool odd;
};

void in_cksum_add(in_cksum_state *st, const void *data, int len);
uint16_t in_cksum_finish(const in_cksum_state *st);

template <class M>
uint16_t
in_cksum_chain(M *m, int len, int off, uint32_t sum, const char *who)
{
	in_cksum_state st = {sum, false};
	// Buffers wholly inside the offset are passed over.
	while (m != nullptr && off >= m->m_len) {
		off -= m->m_len;
		m = m->m_next;
	}
	for (; m != nullptr && len > 0; m = m->m_next, off = 0) {
		int n = m->m_len - off;
		if (n <= 0)
			continue;
		if (n > len)
			n = len;
		in_cksum_add(&st, reinterpret_cast<const char *>(m->m_data) + off, n);
		len -= n;
	}
	if (len > 0)
		printf("%s: out of data by %d\n", who, len);
	return in_cksum_finish(&st);
}

// Sums len bytes from off bytes into the chain, starting from sum (for
// example a pseudo-header's partial sum).
template <class M>
uint16_t
in_checksum(M *m, int len, int off, uint32_t sum)
{
	return in_cksum_chain(m, len, off, sum, "in_checksum");
}

// Sums bytes skip .. len - 1 of the chain.
template <class M>
uint16_t
in_cksum_skip(M *m, int len, int skip)
{
	return in_cksum_chain(m, len - skip, skip, 0, "in_cksum_skip");
}

} // namespace kernel
