#pragma once
// Host tests that pass packets through the link-services world.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ls_world.h"

namespace lstest {

// Tests that pass packets: the mbuf zones up, and every packet given
// back (a packet a failure must free is checked that way).
struct ls_packets : ::testing::Test {
	void SetUp() override
	{
		host_mbuf_boot();
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override { EXPECT_EQ(mbstat.m_mbufs, mbufs) << "mbufs leaked"; }
	u_int mbufs = 0;
};

// A one-buffer packet of the bytes, lead bytes of room in front.
inline mbuf *
ls_test_packet(const std::vector<uint8_t> &b, int lead = 0)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->data += lead;
	memcpy(m->data, b.data(), b.size());
	m->len = int(b.size());
	m_pkthdr(m).len = int(b.size());
	return m;
}

} // namespace lstest
