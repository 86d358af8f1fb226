// An input cut into an mbuf chain of pieces of one size, as a stream
// arrives: for targets whose parsers must take a message across mbufs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/mbuf.h"

namespace kernel {

// An input over a chain: its first head bytes (all of it when shorter) in
// the packet-header buffer, then pieces of piece bytes; with grow, piece
// doubles (up to 200) after every buffer, the head's too, as a driver's
// scattered buffers hand a packet up.
inline mbuf *
fuzz_mbuf_chain(const uint8_t *data, size_t size, size_t head, size_t piece, bool grow)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), *last = top;
	if (top == nullptr)
		return nullptr;
	top->len = 0;
	for (size_t at = 0; at < size;) {
		size_t n = at == 0 ? head : piece;
		if (n > size - at)
			n = size - at;
		if (at != 0) {
			mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			if (m == nullptr) {
				m_freem(top);
				return nullptr;
			}
			last->next = m;
			last = m;
		}
		memcpy(last->data, data + at, n);
		last->len = int32_t(n);
		at += n;
		if (grow)
			piece = piece * 2 > 200 ? 200 : piece * 2;
	}
	m_pkthdr(top).len = int32_t(size);
	return top;
}

// Pieces of one size, as a stream arrives.
inline mbuf *
fuzz_mbuf_pieces(const uint8_t *data, size_t size, size_t piece)
{
	return fuzz_mbuf_chain(data, size, piece, piece, false);
}

} // namespace kernel
