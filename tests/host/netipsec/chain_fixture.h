#pragma once
// Packet chains of given buffer lengths for the transforms' tests, and
// their bytes read back.

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"

namespace kernel::testvec {

// Where the ESP tests' header starts: an IPv4 header before it.
constexpr size_t ESP_OFF = 20;

struct ChainTest : ::testing::Test {
	void SetUp() override
	{
		host_mbuf_boot();
		static bool random_up;
		if (!random_up)
			arc4_init(nullptr);	// start-up seeds the generator
		random_up = true;
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override { EXPECT_EQ(mbstat.m_mbufs, mbufs) << "mbufs leaked"; }
	u_int mbufs = 0;
};

// The bytes laid over buffers of the given lengths (0 allowed); the last
// length is stretched to hold what remains. The header length is the
// bytes' count.
inline mbuf *
chain_of(const std::vector<uint8_t> &bytes, std::vector<int> lens)
{
	if (lens.empty())
		lens.push_back(int(bytes.size()));
	mbuf *top = nullptr, **p = &top;
	size_t at = 0;
	for (size_t i = 0; i < lens.size(); i++) {
		size_t left = bytes.size() - at;
		size_t n = i + 1 == lens.size() ? left : std::min(size_t(lens[i]), left);
		mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		if (n > size_t(MHLEN))
			m_clget(m, M_DONTWAIT);
		memcpy(m->data, bytes.data() + at, n);
		m->len = int32_t(n);
		at += n;
		*p = m;
		p = &m->next;
	}
	m_pkthdr(top).len = int32_t(bytes.size());
	return top;
}

inline std::vector<uint8_t>
chain_bytes(mbuf *m)
{
	std::vector<uint8_t> v;
	for (; m != nullptr; m = m->next)
		v.insert(v.end(), m->data, m->data + m->len);
	return v;
}

} // namespace kernel::testvec
