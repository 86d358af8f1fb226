#pragma once
// Chains of wire words for the NFS marshalling tests.

#include <cstdint>
#include <vector>

#include "../mbuf/mbuf_fixture.h"
#include "sys/endian.h"

// The bytes of the words, in network order.
inline std::vector<uint8_t>
wire(std::initializer_list<uint32_t> words)
{
	std::vector<uint8_t> v;
	for (uint32_t w : words)
		for (int s = 24; s >= 0; s -= 8)
			v.push_back(uint8_t(w >> s));
	return v;
}

// A chain holding bytes, cut into mbufs of the given lengths (the last
// takes what is left).
inline kernel::mbuf *
chain_of(const std::vector<uint8_t> &bytes, std::initializer_list<int> cuts = {})
{
	using namespace kernel;
	mbuf *top = nullptr, **p = &top;
	size_t off = 0;
	auto it = cuts.begin();
	do {
		size_t n = it != cuts.end() ? size_t(*it++) : bytes.size() - off;
		if (n > bytes.size() - off)
			n = bytes.size() - off;
		mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (n > size_t(MHLEN))
			m_clget(m, M_DONTWAIT);
		for (size_t i = 0; i < n; i++)
			m->data[i] = char(bytes[off + i]);
		m->len = int(n);
		off += n;
		*p = m;
		p = &m->next;
	} while (off < bytes.size() || it != cuts.end());
	m_pkthdr(top).len = int(bytes.size());
	return top;
}
