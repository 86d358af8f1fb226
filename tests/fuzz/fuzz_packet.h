#pragma once
// A fuzz input as a received packet: a packet-header buffer with its
// first cut bytes (at most MHLEN) and a second buffer with the rest; null
// when the rest does not fit one buffer.

#include <cstddef>
#include <cstring>

#include "sys/mbuf.h"

inline kernel::mbuf *
fuzz_packet(const uint8_t *p, size_t n, size_t cut)
{
	using namespace kernel;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	size_t first = cut < n ? cut : n;
	if (first > size_t(MHLEN))
		first = MHLEN;
	memcpy(m->data, p, first);
	m->len = int(first);
	m_pkthdr(m).len = int(n);
	if (first < n) {
		mbuf *t = m_get(M_DONTWAIT, MT_DATA);
		if (t == nullptr || n - first > size_t(MLEN)) {
			if (t != nullptr)
				m_free(t);
			m_freem(m);
			return nullptr;
		}
		memcpy(t->data, p + first, n - first);
		t->len = int(n - first);
		m->next = t;
	}
	return m;
}
