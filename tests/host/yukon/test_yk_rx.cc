// The receive side on the model: posting, frames handed up intact, the
// length and status checks, what the device may write wrongly, the
// status-order check and recovery.

#include "yk_fixture.h"

using namespace kernel;
using namespace yktest;

TEST_F(YkTest, RingsAreLoadedAlignedAndReceiveRingsFilled)
{
	for (int p = 0; p < 2; p++) {
		const yk_ring &r = c.rx[p];
		EXPECT_EQ(r.paddr % YK_RING_ALIGN, 0u);
		EXPECT_EQ(c.tx[p].paddr % YK_RING_ALIGN, 0u);
		// Two free elements per buffer are kept: 126 of 128 go out.
		EXPECT_EQ(r.inflight, 126);
		EXPECT_EQ(working(r), 126);
		EXPECT_EQ(fake.posted(p), 126);
		uint32_t ctl = r.block + YK_PREF_CTRL;
		EXPECT_EQ(fake.writes[ctl], (std::vector<uint32_t>{1, 2, 8}));
		EXPECT_EQ(fake.writes[ctl + 8].back(), r.paddr);
		EXPECT_EQ(fake.writes[ctl + 4].back(), 127u);
		EXPECT_EQ(fake.writes[r.block + YK_PREF_PUT].back(), 126u);
		const yk_le &e = r.le[0];
		EXPECT_EQ(e.opcode, YK_OP_PACKET);
		EXPECT_EQ(e.len, YK_RX_BUF);
		EXPECT_EQ(e.ctrl, 0x41);
	}
	EXPECT_EQ(c.status_paddr % YK_RING_ALIGN, 0u);
}

TEST_F(YkTest, FramesArriveIntactOnTheirPortAndBuffersAreReplaced)
{
	auto f0 = frame(station, 60, 1), f1 = frame(station, 1514, 2);
	ASSERT_TRUE(fake.receive(0, f0));
	ASSERT_TRUE(fake.receive(1, f1));
	ASSERT_TRUE(fake.receive(0, f1));
	interrupt();
	ASSERT_EQ(handed_up.size(), 3u);
	EXPECT_EQ(handed_up[0].port, 0);
	EXPECT_EQ(handed_up[0].bytes, f0);
	EXPECT_EQ(handed_up[1].port, 1);
	EXPECT_EQ(handed_up[1].bytes, f1);
	EXPECT_EQ(handed_up[2].bytes, f1);
	EXPECT_EQ(c.port[0].ipackets, 2u);
	EXPECT_EQ(c.port[0].ibytes, 60u + 1514u);
	EXPECT_EQ(c.port[1].rx_events, 1u);
	// The refill at the end of the interrupt posts new buffers.
	EXPECT_EQ(c.rx[0].inflight, 126);
	EXPECT_EQ(fake.posted(0), 126);
	EXPECT_EQ(fake.writes[YK_REG_INT_CTRL].back(), 2u);
}

TEST_F(YkTest, LengthAndStatusChecks)
{
	struct Case {
		size_t len;
		uint16_t type;
		uint32_t word;	// 0: good, with the length
		bool delivered;
	} cases[] = {
		{59, 0x88b6, 0, false},
		{60, 0x88b6, 0, true},
		{1514, 0x88b6, 0, true},
		{1515, 0x88b6, 0, false},
		{1518, 0x8100, 0, true},
		{1519, 0x8100, 0, false},
		{100, 0x88b6, 100u << 16, false},		// not marked good
		{100, 0x88b6, YK_RX_GOOD | 0x2 | 100u << 16, false},	// error bit
		{100, 0x88b6, YK_RX_GOOD | 0x1000 | 100u << 16, false},
		{100, 0x88b6, YK_RX_GOOD | 99u << 16, false},	// lengths disagree
	};
	for (const Case &k : cases) {
		handed_up.clear();
		uint32_t before = c.port[0].ierrors;
		ASSERT_TRUE(fake.receive(0, frame(station, k.len, 3, k.type), k.word));
		interrupt();
		EXPECT_EQ(handed_up.size(), k.delivered ? 1u : 0u) << k.len << " " << std::hex << k.word;
		EXPECT_EQ(c.port[0].ierrors - before, k.delivered ? 0u : 1u) << k.len;
		EXPECT_EQ(c.recoveries, 0u);
		EXPECT_EQ(c.rx[0].inflight, 126);
	}
}

TEST_F(YkTest, DeviceFaultsAreDroppedCountedAndRecovered)
{
	// A port number other than 0 or 1: dropped, counted, no buffer taken.
	fake.status(YK_RX_GOOD | 64u << 16, 64, 2, YK_ST_RXSTAT);
	interrupt();
	EXPECT_EQ(c.len_errors, 1u);
	EXPECT_EQ(c.rx[0].inflight, 126);
	EXPECT_EQ(c.recoveries, 0u);

	// A frame longer than a buffer spans two: dropped and the ports
	// recovered, with every buffer posted again.
	auto big = frame(station, 3000, 4);
	ASSERT_TRUE(fake.receive(0, big, YK_RX_GOOD | 3000u << 16));
	interrupt();
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(c.port[0].ierrors, 1u);
	EXPECT_EQ(c.recoveries, 1u);
	// The recovery switches the receive checksums on again: their start
	// element takes one place of the ring.
	EXPECT_EQ(c.rx[0].inflight, 125);
	EXPECT_EQ(fake.posted(0), 125);
	EXPECT_EQ(c.rx[0].le[0].opcode, YK_OP_RXCSUM_START);

	// After the recovery the path works again.
	auto f = frame(station, 200, 5);
	ASSERT_TRUE(fake.receive(0, f));
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].bytes, f);
}

TEST_F(YkTest, StatusForABufferNeverPostedRecovers)
{
	// Port 1's receive ring emptied behind the driver's back.
	ClearPortRxLeTable(&c, 1, false);
	fake.status(YK_RX_GOOD | 64u << 16, 64, 1, YK_ST_RXSTAT);
	interrupt();
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(c.recoveries, 1u);
}

TEST_F(YkTest, InvalidStatusElementRecovers)
{
	fake.status(0, 0, 0, YK_ST_INVALID);
	interrupt();
	EXPECT_EQ(c.recoveries, 1u);
	EXPECT_TRUE(c.operational[0] && c.operational[1]);
}

TEST_F(YkTest, InterruptOfAnotherDeviceTouchesNothing)
{
	ASSERT_TRUE(fake.receive(0, frame(station, 64)));
	fake.int_src = 0;
	Yk2IntServiceRoutine(&c);
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(fake.writes[YK_REG_INT_CTRL].back(), 2u);
	fake.int_src = 1;	// the element is still there for the next one of ours
	interrupt();
	EXPECT_EQ(handed_up.size(), 1u);
}

TEST_F(YkTest, StatusOrderCheck)
{
	// A checksum element followed by a time stamp: recovery reason 2 and
	// the element is taken as a receive status with an error bit.
	ASSERT_TRUE(fake.receive(0, frame(station, 100), YK_RX_GOOD | 100u << 16));
	// Turn the receive status after the checksums into a time stamp.
	auto *st = reinterpret_cast<yk_st *>(uintptr_t(fake.st_base));
	ASSERT_EQ(st[1].opcode, 0x80 | YK_ST_RXSTAT);
	st[1].opcode = 0x80 | YK_ST_RXTIMESTAMP;
	interrupt();
	EXPECT_EQ(c.recover_reason, 2);
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(c.port[0].ierrors, 1u);
	EXPECT_EQ(c.port[0].rx_events, 1u);

	// A time stamp followed by a receive status: the status shows an error.
	yk_st e{YK_RX_GOOD | 100u << 16, 100, 0, 0};
	c.hist_n = 1;
	c.hist[(c.hist_idx + 2) % 3] = YK_ST_RXTIMESTAMP;
	EXPECT_EQ(CheckListElement(&c, YK_ST_RXSTAT, &e), YK_ST_RXSTAT);
	EXPECT_EQ(e.word, 1u);
	EXPECT_EQ(c.hist_n, 0);

	// The expected order passes unchanged; other kinds are not looked at.
	yk_st g{0, 0, 0, 0};
	EXPECT_EQ(CheckListElement(&c, YK_ST_RXSTAT, &g), YK_ST_RXSTAT);
	EXPECT_EQ(CheckListElement(&c, YK_ST_RXTIMESTAMP, &g), YK_ST_RXTIMESTAMP);
	EXPECT_EQ(CheckListElement(&c, YK_ST_RXCSUM, &g), YK_ST_RXCSUM);
	EXPECT_EQ(CheckListElement(&c, YK_ST_TXINDEX, &g), YK_ST_TXINDEX);
	EXPECT_EQ(g.word, 0u);
	c.recover_reason = 0;
	// A checksum after a time stamp's successor out of place: reason 3.
	c.hist_n = 1;
	c.hist[(c.hist_idx + 2) % 3] = YK_ST_RXTIMESTAMP;
	EXPECT_EQ(CheckListElement(&c, YK_ST_RXTIMESTAMP, &g), YK_ST_RXTIMESTAMP);
	EXPECT_EQ(c.recover_reason, 3);
}

TEST_F(YkTest, SyncCheckComparesTheHardwareSum)
{
	auto f = frame(station, 100, 9);
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	ASSERT_NE(m, nullptr);
	memcpy(mtod<uint8_t *>(m), f.data(), f.size());
	m->len = m->M_dat.mh.hdr.len = int(f.size());
	uint16_t sum = SkCsCalculateChecksum(f.data() + 14, int(f.size()) - 14);

	c.sync_armed = true;
	c.rx_csum[0][0] = 1;
	c.rx_csum[0][1] = 0;
	EXPECT_EQ(SyncCheck(&c, m, 0), -1);
	EXPECT_TRUE(c.sync_armed);	// stays armed
	c.rx_csum[0][0] = sum;
	EXPECT_EQ(SyncCheck(&c, m, 0), 1);
	EXPECT_FALSE(c.sync_armed);
	c.rx_csum[0][0] = uint16_t(sum + 1);
	EXPECT_EQ(SyncCheck(&c, m, 0), -1);
	m->M_dat.mh.hdr.len = 13;
	EXPECT_EQ(SyncCheck(&c, m, 0), 0);
	m_freem(m);

	// Armed by every second special interrupt; a failing frame recovers.
	c.sync_armed = false;
	c.every_other = 0;
	fake.main_src = 1;
	fake.int_src = 1;
	interrupt();
	EXPECT_FALSE(c.sync_armed);
	fake.int_src = 1;
	interrupt();
	EXPECT_TRUE(c.sync_armed);
	fake.main_src = 0;
	ASSERT_TRUE(fake.receive(0, f, 0, sum + 1));
	interrupt();
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(c.recoveries, 1u);
}

TEST_F(YkTest, LinkManagementFramesAreKeptFromTheRouter)
{
	const uint8_t rlmt[6] = {0x01, 0x00, 0x5A, 0x52, 0x4C, 0x4D};
	const uint8_t bridge[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
	memcpy(c.rlmt_addr[0], station, 6);
	uint32_t mc = YK_RX_GOOD | YK_RX_MCAST;
	struct Case {
		const uint8_t *dst;
		size_t len;
		uint32_t word;
		uint8_t mode;
		bool delivered;
	} cases[] = {
		{rlmt, 60, mc, 0, false},
		{rlmt, 61, mc, 0, true},	// longer frames are never the module's
		{bridge, 60, mc, 0, true},
		{bridge, 60, mc, 0x10, false},
		{station, 60, YK_RX_GOOD, 0, false},
		{station, 100, YK_RX_GOOD, 0, true},
	};
	for (const Case &k : cases) {
		handed_up.clear();
		c.rlmt_mode[0] = k.mode;
		auto f = frame(k.dst, k.len);
		ASSERT_TRUE(fake.receive(0, f, k.word | uint32_t(k.len) << 16));
		interrupt();
		EXPECT_EQ(handed_up.size(), k.delivered ? 1u : 0u) << int(k.dst[0]) << " " << k.len;
	}
	EXPECT_EQ(c.port[0].rlmt, 3u);
	EXPECT_EQ(c.port[0].stp, 2u);
}

TEST_F(YkTest, StandbyPortFramesAreDroppedInSingleNetworkMode)
{
	c.dual = false;
	c.active = 0;
	ASSERT_TRUE(fake.receive(1, frame(station, 64)));
	ASSERT_TRUE(fake.receive(0, frame(station, 64)));
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].port, 0);
}

TEST_F(YkTest, BufferShortageIsCountedAndRetried)
{
	ClearPortRxLeTable(&c, 0, false);
	LoadPortLeTable(&c, &c.rx[0]);
	c.rx_alloc_fail_inject = 1;
	FillRxLeTable(&c, 0);
	EXPECT_EQ(c.rx[0].inflight, 0);
	EXPECT_EQ(c.port[0].rx_nobuf, 1u);
	fake.int_src = 1;
	interrupt();	// the refill retries
	EXPECT_EQ(c.rx[0].inflight, 126);
}
