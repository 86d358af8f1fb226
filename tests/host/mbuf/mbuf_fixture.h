#pragma once
// Brings the zone allocator and the mbuf zones up once in a test process.

#include <gtest/gtest.h>

#include "sys/cons.h"
#include "sys/mbuf.h"
#include "machine/host_console.h"
#include "machine/early_alloc.h"
#include "machine/host_mbuf.h"
#include "machine/md_shutdown.h"
#include "vm/uma.h"

struct MbufTest : ::testing::Test {
	void SetUp() override
	{
		kernel::host_mbuf_boot();
		kernel::cninit();
		kernel::host_console_clear();
		mbufs = kernel::mbstat.m_mbufs;
		clusters = kernel::mbstat.m_mclusts;
	}
	// Every test gives back what it took.
	void TearDown() override
	{
		EXPECT_EQ(kernel::mbstat.m_mbufs, mbufs) << "mbufs leaked";
		EXPECT_EQ(kernel::mbstat.m_mclusts, clusters) << "clusters leaked";
	}
	u_int mbufs = 0, clusters = 0;
};

// A chain of plain mbufs holding the given lengths, bytes counting up.
kernel::mbuf *make_chain(std::initializer_list<int> lens, bool hdr = true);
int chain_mbufs(kernel::mbuf *m);
std::vector<uint8_t> chain_bytes(kernel::mbuf *m);
