/*
 * Builds mbuf chains of chosen lengths filled with counting bytes, and reads a chain back as a
 * count or as flat bytes.
 */
#include <vector>

#include "mbuf_fixture.h"


using namespace kernel;

mbuf *
make_chain(std::initializer_list<int> lens, bool hdr)
{
	mbuf *top = nullptr, **p = &top;
	// Runs on across the mbufs and wraps at 256, so byte 256 of the chain is 0 again.
	uint8_t next = 0;
	int total = 0;
	for (int len : lens) {
		mbuf *m = (hdr && top == nullptr) ? m_gethdr(M_DONTWAIT, MT_DATA) :
		    m_get(M_DONTWAIT, MT_DATA);
		if (len > MLEN - 32)
			m_clget(m, M_DONTWAIT);
		for (int i = 0; i < len; i++)
			m->data[i] = static_cast<char>(next++);
		m->len = len;
		total += len;
		*p = m;
		p = &m->next;
	}
	if (hdr)
		m_pkthdr(top).len = total;
	return top;
}

int
chain_mbufs(mbuf *m)
{
	int n = 0;
	for (; m; m = m->next)
		n++;
	return n;
}

std::vector<uint8_t>
chain_bytes(mbuf *m)
{
	std::vector<uint8_t> v;
	for (; m; m = m->next)
		v.insert(v.end(), m->data, m->data + m->len);
	return v;
}
