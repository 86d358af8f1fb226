// A Yukon-2 port's start routine and link reports on the register model:
// the send queue drained into the port's ring once its link is up,
// output that stalls resumed from the interrupt, and the change masks a
// port's interface hears.

#include "yk_fixture.h"

#include "dev/yukon/port/if_yk_port.h"

using namespace kernel;
using yktest::YkTest;

namespace {

// The change mask of each interface report, in order of arrival. It is shared by all tests here,
// so SetUp empties it and the link test empties it again before each case.
std::vector<uint32_t> masks;
void
record_ifd(int, ifd *, uint32_t mask)
{
	masks.push_back(mask);
}

// Wires two ports to the fixture's controller by hand instead of attaching them, so in_model stays
// false until a test sets it.
class YkPortTest : public YkTest {
protected:
	yk_port pt[2]{};
	if_report_hooks hooks{};
	const if_report_hooks *saved = nullptr;

	void SetUp() override
	{
		YkTest::SetUp();
		for (int p = 0; p < 2; p++) {
			pt[p].index = p;
			pt[p].ctx = &c;
			pt[p].ifd.ifd_softc = &pt[p];
			// ifq_len counts bytes and ifq_packets counts packets. Both limits sit far above what
			// the tests queue, so no packet is lost to a full queue.
			pt[p].ifd.ifd_snd.ifq_maxlen = 1u << 30;
			pt[p].ifd.ifd_snd.ifq_maxpackets = 1000;
			mtx_init(&pt[p].ifd.ifd_snd.ifq_mtx, "yk_snd_q", nullptr, MTX_DEF);
			c.ports[p] = &pt[p];
		}
		c.restart_output = yk_restart_output;
		saved = if_reports;
		// Starts from a copy of the installed hooks, so that only the interface report is
		// replaced.
		if (saved != nullptr)
			hooks = *saved;
		hooks.ifd = record_ifd;
		if_reports = &hooks;
		masks.clear();
	}
	void TearDown() override
	{
		// hooks is a member of this fixture, so the global pointer must leave it before the object
		// goes away.
		if_reports = saved;
		for (auto &p : pt) {
			// A test may end with packets still queued; they are freed while the queue's mutex
			// still exists.
			ifd_sndq_flush(&p.ifd.ifd_snd);
			mtx_destroy(&p.ifd.ifd_snd.ifq_mtx);
		}
		YkTest::TearDown();
	}
	// Only enqueues: nothing is sent until a test calls SkGeOutput or raises an interrupt.
	void queue(int port, int len, uint8_t seed)
	{
		ifd_sndq_enqueue(&pt[port].ifd.ifd_snd, packet({len}, seed));
	}
};

} // namespace

TEST_F(YkPortTest, SendQueueWaitsForTheLinkThenDrainsInOrder)
{
	c.operational[1] = false;
	queue(1, 60, 1);
	queue(1, 1514, 2);
	queue(1, 300, 3);
	SkGeOutput(&pt[1].ifd);
	EXPECT_TRUE(fake.sent.empty());
	EXPECT_EQ(pt[1].ifd.ifd_snd.ifq_packets, 3u);

	c.operational[1] = true;
	SkGeOutput(&pt[1].ifd);
	ASSERT_EQ(fake.sent.size(), 3u);
	// The same length and seed build the same bytes, so a fresh packet serves as the expected
	// frame.
	EXPECT_EQ(fake.sent[0], nictest::chain_bytes(packet({60}, 1)));
	EXPECT_EQ(fake.sent[1].size(), 1514u);
	EXPECT_EQ(fake.sent[2].size(), 300u);
	EXPECT_EQ(pt[1].ifd.ifd_opackets, 3u);
	EXPECT_EQ(pt[1].ifd.ifd_obytes, 60u + 1514u + 300u);
	EXPECT_EQ(pt[1].ifd.ifd_snd.ifq_packets, 0u);
	EXPECT_EQ(pt[1].ifd.ifd_snd.ifq_len, 0u);
	EXPECT_EQ(pt[0].ifd.ifd_opackets, 0u);
}

TEST_F(YkPortTest, RefusedPacketGoesBackAtTheHeadAndTheInterruptResumes)
{
	// A full ring: the transmit function takes nothing.
	c.xmit[0] = NoXmitFrame;
	queue(0, 100, 1);
	queue(0, 200, 2);
	SkGeOutput(&pt[0].ifd);
	EXPECT_TRUE(fake.sent.empty());
	EXPECT_TRUE(pt[0].ifd.ifd_flags & IFD_OACTIVE);
	EXPECT_EQ(pt[0].ifd.ifd_snd.ifq_packets, 2u);
	// 100 + 200 bytes: the refused packet is counted in the queue again, in bytes as well as
	// packets.
	EXPECT_EQ(pt[0].ifd.ifd_snd.ifq_len, 300u);
	EXPECT_EQ(pt[0].ifd.ifd_opackets, 0u);

	// Space again: the next interrupt clears output-busy and sends, in order.
	c.xmit[0] = XmitFrame;
	fake.int_src = 1;
	interrupt();
	EXPECT_FALSE(pt[0].ifd.ifd_flags & IFD_OACTIVE);
	ASSERT_EQ(fake.sent.size(), 2u);
	EXPECT_EQ(fake.sent[0].size(), 100u);
	EXPECT_EQ(fake.sent[1].size(), 200u);
	EXPECT_EQ(pt[0].ifd.ifd_opackets, 2u);
}

TEST_F(YkPortTest, SingleNetworkModeSendsOnTheActivePort)
{
	c.dual = false;
	c.active = 1;
	// Both controller slots lead to the one interface, so a packet queued on pt[0] can leave
	// through ring 1, the active one.
	c.ports[0] = c.ports[1] = &pt[0];
	queue(0, 80, 4);
	SkGeOutput(&pt[0].ifd);
	ASSERT_EQ(fake.sent.size(), 1u);
	// Port 1's ring carried it.
	EXPECT_EQ(c.tx[1].inflight, 1);
	EXPECT_EQ(c.tx[0].inflight, 0);
	EXPECT_GT(fake.q[YK_Q_XA2].get, 0);
	EXPECT_EQ(fake.q[YK_Q_XA1].get, 0);
	c.dual = true;
	c.active = 0;
}

TEST_F(YkPortTest, LinkReportsOfADualNetworkPort)
{
	// The ifd_ fields and cfg_speed are the state before the event, the want_ fields the state
	// after it. A cfg_speed of 0 means automatic media. The mask is 0x4002 when only the link
	// state changes and gains 0x4 when the speed, the duplex or the configured speed changes too.
	struct Case {
		const char *what;
		bool up;
		uint64_t ifd_speed;
		uint8_t ifd_duplex;
		uint8_t speed_code, duplex_status;
		uint64_t cfg_speed;
		uint32_t want_mask;
		uint64_t want_speed;
		uint8_t want_duplex;
		uint64_t want_cfg_speed;
	} cases[] = {
	    {"100 full on a port that showed 1 Gbit/s", true, 1000000000, 2, 3, 5, 100000000,
		0x4006, 100000000, 2, 100000000},
	    {"same speed and duplex", true, 1000000000, 2, 4, 3, 1000000000, 0x4002, 1000000000, 2,
		1000000000},
	    {"duplex only changes", true, 1000000000, 2, 4, 1, 1000000000, 0x4006, 1000000000, 1,
		1000000000},
	    {"automatic media takes the link's outcome", true, 1000000000, 2, 4, 3, 0, 0x4006,
		1000000000, 2, 1000000000},
	    {"link down", false, 1000000000, 2, 4, 3, 1000000000, 0x4002, 1000000000, 2, 1000000000},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		masks.clear();
		yk_port &p = pt[1];
		p.in_model = true;
		p.ifd.ifd_speed = k.ifd_speed;
		p.ifd.ifd_duplex = k.ifd_duplex;
		// Starts in the opposite link state, so that each event is a real transition.
		p.ifd.ifd_flags = k.up ? IFD_LINKDOWN : 0;
		p.ifd.ifd_down_reason = k.up ? IFD_DOWN_LINK : 0;
		p.cfg_speed = k.cfg_speed;
		p.cfg_duplex = k.cfg_speed == 0 ? 0 : 2;
		p.cfg_media = 0x4;
		c.link_change = yk_port_link_change;
		c.link_speed[1] = k.speed_code;
		c.duplex_status[1] = k.duplex_status;
		SkGeDrvEvent(&c, k.up ? YK_EV_LINK_UP : YK_EV_LINK_DOWN, k.up ? 1 : 0, 1);
		ASSERT_EQ(masks.size(), 1u);
		EXPECT_EQ(masks[0], k.want_mask);
		EXPECT_EQ(p.ifd.ifd_speed, k.want_speed);
		EXPECT_EQ(p.ifd.ifd_duplex, k.want_duplex);
		EXPECT_EQ(p.cfg_speed, k.want_cfg_speed);
		EXPECT_EQ(bool(p.ifd.ifd_flags & IFD_LINKDOWN), !k.up);
		EXPECT_EQ(bool(p.ifd.ifd_down_reason & IFD_DOWN_LINK), !k.up);
		EXPECT_EQ(p.ifd_model.ifd_devflags, p.ifd.ifd_flags);
		// The port's transmit function follows its link: while the link is down, NoXmitFrame takes
		// no packet.
		EXPECT_EQ(c.xmit[1], k.up ? XmitFrame : NoXmitFrame);
		if (k.cfg_speed == 0)
			EXPECT_EQ(p.ifd.ifd_media_flags, 0x4);
	}
	// A port that is not in the interface model reports nothing.
	masks.clear();
	// The same event gave one report in the last case, where in_model was true.
	pt[1].in_model = false;
	SkGeDrvEvent(&c, YK_EV_LINK_DOWN, 0, 1);
	EXPECT_TRUE(masks.empty());
	EXPECT_TRUE(pt[1].ifd.ifd_flags & IFD_LINKDOWN);
}
