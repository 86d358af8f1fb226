#pragma once
// Host tests that pass packets through the link-services world.

#include <gtest/gtest.h>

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

} // namespace lstest
