// An input cut into an mbuf chain of pieces of one size, as a stream
// arrives: for targets whose parsers must take a message across mbufs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/mbuf.h"

namespace kernel {

inline mbuf *
fuzz_mbuf_pieces(const uint8_t *data, size_t size, size_t piece)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	mbuf *last = m;
	m->len = 0;
	for (size_t off = 0; off < size; off += piece) {
		size_t n = size - off < piece ? size - off : piece;
		if (off != 0) {
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			if (x == nullptr) {
				m_freem(m);
				return nullptr;
			}
			last->next = x;
			last = x;
		}
		memcpy(last->data, data + off, n);
		last->len = int(n);
	}
	m_pkthdr(m).len = int(size);
	return m;
}

} // namespace kernel
