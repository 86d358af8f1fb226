// PPPoE discovery frames from the Ethernet units to the PPPoE daemon's raw
// sockets: the short-frame rule, tagged frames, the queue's bound and the
// netisr's run budget.

#include "../net/lacp_fixture.h"
#include "net/raw_if.h"
#include "netwan/if_pppoe.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

// A PADI of len bytes from the peer, optionally behind an 802.1Q tag.
mbuf *
padi(int len, bool tagged = false, uint16_t type = 0x8863)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	auto *f = mtod<uint8_t *>(m);
	memset(f, 0, size_t(len));
	memset(f, 0xff, 6);
	memcpy(f + 6, PEER_SYS, 6);
	int at = 12;
	if (tagged) {
		f[12] = 0x81;
		f[14] = 0x00;
		f[15] = 0x07;
		at = 16;
	}
	f[at] = uint8_t(type >> 8);
	f[at + 1] = uint8_t(type);
	if (len > at + 3) {
		f[at + 2] = 0x11;	// version 1, type 1
		f[at + 3] = 0x09;	// PADI
	}
	m->len = m_pkthdr(m).len = len;
	return m;
}

void
drain()
{
	while (mbuf *m = ifq_dequeue(&pppoe_intrq))
		m_freem(m);
	netisr = 0;
}

class PppoeDiscovery : public ::testing::Test {
protected:
	void SetUp() override
	{
		pppoe_init();
		drain();
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		drain();
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	u_int mbufs = 0;
};

TEST_F(PppoeDiscovery, AFrameOfMoreThan20BytesReachesTheDaemonWithItsUnit)
{
	bundle_world w(0);
	rawif_sock daemon(RAWIF_PROTO_PPPOE);
	ASSERT_EQ(daemon.error, 0);
	EXPECT_EQ(ether_input(&w.member[0], padi(20)), 0);
	EXPECT_EQ(pppoe_intrq.ifq_count, 0);
	EXPECT_EQ(ether_input(&w.member[0], padi(21)), 0);
	ASSERT_EQ(pppoe_intrq.ifq_count, 1);
	EXPECT_EQ(m_pkthdr(pppoe_intrq.ifq_head).rcv_ifl_index, w.unit[0].ifl_index);
	EXPECT_TRUE(netisr & (1u << NETISR_PPPOE));
	pppoeintr(nullptr);
	const std::vector<uint8_t> got = daemon.take();
	ASSERT_EQ(got.size(), 21u);
	EXPECT_EQ(got[12], 0x88);
	EXPECT_EQ(got[13], 0x63);
	EXPECT_EQ(got[15], 0x09);
}

TEST_F(PppoeDiscovery, TheTypeIsReadBehindA8021QTag)
{
	bundle_world w(0);
	EXPECT_EQ(pppoe_control_input(&w.unit[0], padi(40, true), 18), 0);
	EXPECT_EQ(pppoe_intrq.ifq_count, 1);
	EXPECT_EQ(pppoe_control_input(&w.unit[0], padi(40, true, 0x8864), 18), 0);
	EXPECT_EQ(pppoe_intrq.ifq_count, 1);
}

TEST_F(PppoeDiscovery, TheQueueHolds200FramesAndARunHands51)
{
	bundle_world w(0);
	rawif_sock daemon(RAWIF_PROTO_PPPOE);
	const int drops = pppoe_intrq.ifq_drops;
	for (int i = 0; i < PPPOE_Q_MAXLEN + 1; i++)
		EXPECT_EQ(pppoe_control_input(&w.unit[0], padi(60), 14), 0);
	EXPECT_EQ(pppoe_intrq.ifq_count, PPPOE_Q_MAXLEN);
	EXPECT_EQ(pppoe_intrq.ifq_drops, drops + 1);
	netisr = 0;
	pppoeintr(nullptr);
	EXPECT_EQ(pppoe_intrq.ifq_count, PPPOE_Q_MAXLEN - pppoe_max_intr_pkts - 1);
	EXPECT_TRUE(netisr & (1u << NETISR_PPPOE));	// the rest in the next run
}

} // namespace
} // namespace lacptest
