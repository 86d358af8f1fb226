// The transmit side on the model: a packet's mbufs become its elements,
// the controller's done index reclaims them in order, and the ring's
// limits stop a long chain without losing track of any packet.

#include "yk_fixture.h"

using namespace kernel;
using namespace yktest;

TEST_F(YkTest, PacketsGoOutWholeAndAreReclaimed)
{
	mbuf *a = packet({60}, 1), *b = packet({14, 100, 1400}, 2);
	std::vector<uint8_t> want_b;
	for (mbuf *m = b; m != nullptr; m = m->next)
		want_b.insert(want_b.end(), mtod<uint8_t *>(m), mtod<uint8_t *>(m) + m->len);
	a->nextpkt = b;
	EXPECT_EQ(XmitFrame(&c, 1, a), 2);
	ASSERT_EQ(fake.sent.size(), 2u);
	EXPECT_EQ(fake.sent[0].size(), 60u);
	EXPECT_EQ(fake.sent[1], want_b);
	EXPECT_EQ(fake.sent_ctrl[1], (std::vector<uint8_t>{0, 0, YK_CTRL_EOP}));
	EXPECT_EQ(fake.sent_opcodes, (std::vector<uint8_t>{YK_OP_PACKET, YK_OP_PACKET, YK_OP_BUFFER,
	    YK_OP_BUFFER}));
	EXPECT_EQ(c.tx[1].inflight, 2);
	// The done index arrives in the status ring.
	interrupt();
	EXPECT_EQ(c.tx[1].inflight, 0);
	EXPECT_EQ(working(c.tx[1]), 0);
	EXPECT_EQ(c.tx[1].done, 4);
	EXPECT_EQ(c.port[1].tx_events, 2u);	// one report per put-index write
}

TEST_F(YkTest, CompletionStopsAtTheDoneIndex)
{
	fake.auto_tx_done = false;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(XmitFrame(&c, 0, packet({20, 40})), 1);
	EXPECT_EQ(c.tx[0].inflight, 3);
	fake.tx_done(0, 3);	// half of the second frame: only the first is done
	interrupt();
	EXPECT_EQ(c.tx[0].inflight, 2);
	fake.tx_done(0, 6);
	interrupt();
	EXPECT_EQ(c.tx[0].inflight, 0);
	// An index outside the ring reclaims nothing.
	ASSERT_EQ(XmitFrame(&c, 0, packet({60})), 1);
	fake.tx_done(0, 0x900);
	interrupt();
	EXPECT_EQ(c.tx[0].inflight, 1);
	EXPECT_EQ(c.port[0].oerrors, 1u);
}

TEST_F(YkTest, FullRingStopsTheChainAndDropsTheRest)
{
	fake.auto_tx_done = false;
	mbuf *head = nullptr, **tail = &head;
	for (int i = 0; i < 200; i++) {
		*tail = packet({60}, uint8_t(i));
		tail = &(*tail)->nextpkt;
	}
	// 128 elements keep one free: 127 single-buffer frames fit.
	EXPECT_EQ(XmitFrame(&c, 0, head), 127);
	EXPECT_EQ(c.port[0].oerrors, 73u);
	EXPECT_EQ(c.port[0].tx_nobuf, 1u);
	EXPECT_EQ(fake.sent.size(), 127u);
	EXPECT_EQ(fake.sent[126][0], uint8_t(126));

	// Nothing fits: the packet stays the caller's.
	mbuf *more = packet({60});
	EXPECT_EQ(XmitFrame(&c, 0, more), 0);
	fake.tx_done(0, 127);
	interrupt();
	EXPECT_EQ(c.tx[0].inflight, 0);
	EXPECT_EQ(XmitFrame(&c, 0, more), 1);
}

TEST_F(YkTest, EmptyAndOverScatteredPacketsAreRefused)
{
	mbuf *empty = packet({0});
	EXPECT_EQ(XmitFrame(&c, 0, empty), 0);
	m_freem(empty);
	std::initializer_list<int> seventeen = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
	    10, 10, 10, 10, 10};
	mbuf *wide = packet(seventeen);
	EXPECT_EQ(XmitFrame(&c, 0, wide), 0);
	m_freem(wide);
	EXPECT_EQ(c.port[0].tx_nobuf, 2u);
	EXPECT_TRUE(fake.sent.empty());
	EXPECT_EQ(c.tx[0].inflight, 0);
	EXPECT_EQ(NoXmitFrame(&c, 0, nullptr), 0);
}
