// The data path on the model: initialisation runs the configure and
// address commands and starts both units; packets of the output method
// leave in order with the 120th outstanding asking for an interrupt;
// received frames go up whole; frame areas as a faulty device might
// write them (lengths past the buffer, CRC errors, runts) are dropped and
// counted, never read past the cluster, and a buffer shortage drops the
// frame but keeps the ring whole.

#include "fxp_fixture.h"

using namespace kernel;
using namespace fxptest;

class FxpData : public FxpAdapter {};

TEST_F(FxpData, InitialisationConfiguresAndStartsBothUnits)
{
	attach(8);
	up();
	ASSERT_EQ(fake.config.size(), size_t(FXP_CONFIG_LEN));
	uint8_t want[FXP_CONFIG_LEN_EXT];
	fxp_build_config(sc, want);
	EXPECT_EQ(memcmp(fake.config.data(), want, FXP_CONFIG_LEN), 0);
	EXPECT_EQ(memcmp(fake.ias, STATION, 6), 0);
	EXPECT_EQ(fake.stats_addr, sc->stats_area.paddr);
	EXPECT_TRUE(fake.ru_ready);
	EXPECT_EQ(fake.ru_ptr, sc->rx_head->rx_addr);
	EXPECT_EQ(fake.cu_state, 1);	// suspended on the ring's no-op
	ASSERT_EQ(fake.mcs_lists.size(), 1u);
	EXPECT_TRUE(fake.mcs_lists[0].empty());	// the station and broadcast only
	EXPECT_EQ(sc->link_state, FXP_LINK_WAIT_FIRST);
}

TEST_F(FxpData, PacketsLeaveInOrderAndTheRingIsReclaimed)
{
	attach(8);
	up();
	// The first link seen lets output start.
	sc->link_state = FXP_LINK_CHECK;
	const size_t sizes[] = {60, 61, 1514, 100, 999};
	for (size_t i = 0; i < 5; i++)
		ASSERT_EQ(output(sizes[i], uint8_t(i)), 0);
	ASSERT_EQ(fake.sent.size(), 5u);
	const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x99};
	for (size_t i = 0; i < 5; i++)
		EXPECT_EQ(fake.sent[i], frame(dst, sizes[i], uint8_t(i), 0x88b5)) << i;
	interrupt();
	EXPECT_EQ(sc->tx_queued, 0);
	EXPECT_EQ(sc->ifd.ifd_opackets, 5u);
	EXPECT_EQ(sc->ifd.ifd_obytes, uint64_t(60 + 61 + 1514 + 100 + 999));
}

TEST_F(FxpData, TheHundredTwentiethOutstandingBlockInterruptsAndArmsTheWatchdog)
{
	attach(8);
	up();
	sc->link_state = FXP_LINK_CHECK;
	// The model completes blocks as they come; taking the interrupt only
	// at the end keeps them all outstanding for the driver.
	for (int i = 0; i < 130; i++)
		ASSERT_EQ(output(60, uint8_t(i)), 0);
	ASSERT_EQ(fake.sent_commands.size(), 130u);
	for (size_t i = 0; i < 130; i++) {
		// The multicast set-up and the ring's no-op are ahead of the
		// packets: packet 118 is the 120th block outstanding.
		bool want = i + 1 == 118;
		EXPECT_EQ((fake.sent_commands[i] & FXP_CB_COMMAND_I) != 0, want) << i;
	}
	EXPECT_EQ(sc->ifd_timer.it_timer, 5);
	interrupt();
	EXPECT_EQ(sc->ifd_timer.it_timer, 0);
	EXPECT_EQ(sc->tx_queued, 0);
}

TEST_F(FxpData, ReceivedFramesGoUpWhole)
{
	for (auto [rev, dev] : {std::pair{8, 0x1229}, std::pair{14, 0x1229}}) {
		SCOPED_TRACE(rev);
		attach(rev, uint16_t(dev));
		up();
		const size_t sizes[] = {60, 1514, 64, 200};
		for (size_t i = 0; i < 4; i++)
			ASSERT_TRUE(fake.deliver(frame(STATION, sizes[i], uint8_t(i)), sc->rfa_size));
		interrupt();
		ASSERT_EQ(handed_up.size(), 4u);
		for (size_t i = 0; i < 4; i++)
			EXPECT_EQ(handed_up[i], frame(STATION, sizes[i], uint8_t(i)));
		EXPECT_EQ(sc->ifd.ifd_ipackets, 4u);
		TearDown();
		sc = nullptr;
		fake = FakeFxp{6, STATION};
	}
}

TEST_F(FxpData, FaultyFrameAreasAreDroppedAndCounted)
{
	attach(8);
	up();
	struct Case {
		const char *what;
		uint16_t actual;	// as the device writes it
		uint16_t status;
		bool up;
	};
	const Case cases[] = {
		{"sound frame", 0xc000 | 60, 0xa000, true},
		{"a runt", 0xc000 | 13, 0xa000, false},
		{"longer than the frame area", 0xc000 | 2031, 0xa000, false},
		{"length beyond the cluster", 0xffff, 0xa000, false},
		{"CRC error", 0xc000 | 60, 0xa000 | FXP_RFA_STATUS_CRC, false},
		{"the longest that fits", 0xc000 | 2030, 0xa000, true},
	};
	uint32_t ierrors = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		handed_up.clear();
		fxp_rx *head = sc->rx_head;
		fxp_rfa *rfa = fxp_rfa_of(head->rx_mbuf);
		ASSERT_EQ(reinterpret_cast<uintptr_t>(rfa), uintptr_t(head->rx_addr));
		// Whatever the length says, only the frame area's bytes exist.
		std::vector<uint8_t> f = frame(STATION, 2030, 7);
		std::memcpy(reinterpret_cast<uint8_t *>(rfa) + sc->rfa_size, f.data(), f.size());
		rfa->actual_size = c.actual;
		rfa->rfa_status = c.status;
		fake.statack |= FXP_SCB_STATACK_FR;
		interrupt();
		EXPECT_EQ(handed_up.size(), c.up ? 1u : 0u);
		if (c.up)
			EXPECT_EQ(handed_up[0].size(), size_t(c.actual & 0x3fff));
		else
			ierrors++;
		EXPECT_EQ(sc->ifd.ifd_ierrors, ierrors);
		EXPECT_NE(sc->rx_head, head);		// the ring moved on
		EXPECT_EQ(sc->rx_tail, head);		// with the descriptor re-posted at the tail
	}
	EXPECT_EQ(sc->rx_bad_len, 3u);
	EXPECT_EQ(sc->rx_bad_crc, 1u);
	// Every descriptor still holds a buffer.
	int posted = 0;
	for (fxp_rx *r = sc->rx_head; r != nullptr; r = r->rx_next)
		posted += r->rx_mbuf != nullptr;
	EXPECT_EQ(posted, FXP_NRFABUFS);
}

TEST_F(FxpData, ABufferShortageDropsTheFrameAndKeepsTheRing)
{
	attach(8);
	up();
	ASSERT_TRUE(fake.deliver(frame(STATION, 60, 1)));
	ASSERT_TRUE(fake.deliver(frame(STATION, 60, 2)));
	fxp_rx *first = sc->rx_head;
	sc->rx_alloc_fail_inject = 1;
	interrupt();
	// The first frame is dropped, its cluster back at the tail; the pass
	// stops there.
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(sc->rx_nobuf, 1u);
	EXPECT_EQ(sc->ifd.ifd_iqdrops, 1u);
	EXPECT_EQ(sc->rx_tail, first);
	fake.statack |= FXP_SCB_STATACK_FR;
	interrupt();
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0], frame(STATION, 60, 2));
	int posted = 0;
	for (fxp_rx *r = sc->rx_head; r != nullptr; r = r->rx_next)
		posted += r->rx_mbuf != nullptr;
	EXPECT_EQ(posted, FXP_NRFABUFS);
}

TEST_F(FxpData, TheReceiverIsRestartedAfterRunningOutOfFrameAreas)
{
	attach(8);
	up();
	// The device fills every frame area, then says it is not ready.
	for (int i = 0; i < FXP_NRFABUFS; i++)
		ASSERT_TRUE(fake.deliver(frame(STATION, 60, uint8_t(i))));
	EXPECT_FALSE(fake.ru_ready);
	EXPECT_FALSE(fake.deliver(frame(STATION, 60, 0)));
	interrupt();
	EXPECT_EQ(handed_up.size(), size_t(FXP_NRFABUFS));
	EXPECT_EQ(sc->rnr, 1u);
	EXPECT_TRUE(fake.ru_ready);
	EXPECT_EQ(fake.ru_ptr, sc->rx_head->rx_addr);
	ASSERT_TRUE(fake.deliver(frame(STATION, 61, 3)));
	interrupt();
	EXPECT_EQ(handed_up.back(), frame(STATION, 61, 3));
}

TEST_F(FxpData, ManagementFramesCarryOneIngressTag)
{
	attach(8);
	up();
	// The receive path knows the management port as device 1; the engine
	// is not a transit host.
	sc->ifd.ifd_index = 1;
	int transit = rt_pfe_transit_host;
	rt_pfe_transit_host = 0;
	static int tags_seen;
	tags_seen = -1;
	sc->ifd_model.ifd_input = [](ifd *, mbuf *m) {
		tags_seen = 0;
		for (m_tag *t = m_tag_first(m); t != nullptr; t = m_tag_next(m, t))
			tags_seen += t->type == 45 && t->cookie == 0;
		m_freem(m);
		return 0;
	};
	ASSERT_TRUE(fake.deliver(frame(STATION, 60)));
	interrupt();
	EXPECT_EQ(tags_seen, 1);
	// A frame that carries the tag already keeps just the one.
	fxp_rx *head = sc->rx_head;
	m_tag *t = m_tag_alloc(0, 45, 0, M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	m_tag_prepend(head->rx_mbuf, t);
	ASSERT_TRUE(fake.deliver(frame(STATION, 60)));
	tags_seen = -1;
	interrupt();
	EXPECT_EQ(tags_seen, 1);
	// A transit host tags nothing.
	rt_pfe_transit_host = 1;
	ASSERT_TRUE(fake.deliver(frame(STATION, 60)));
	interrupt();
	EXPECT_EQ(tags_seen, 0);
	rt_pfe_transit_host = transit;
}
