// The slow-protocol receive path: subtype sorting, length and subtype
// checks with their counters, the LACPDU queue bound and the software
// interrupt's budget, delivery to the daemon's raw sockets, the marker
// responder, and the daemon's LACPDU output.

#include "lacp_fixture.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

// Feeds built frames to the slow-protocol entry points and checks the port's counters, the LACP
// input queue, the frames sent and the daemon's socket. LACPDUs that come in through the
// demultiplexer or i802_3_slow_recv_input only wait in lacp_intrq, so lacp_softintr has to run
// before lacpdu_rx moves. The fixture compares the mbuf count before and after each test, so a
// path that refuses a frame must free it too.
void
drain_lacp_queue()
{
	while (mbuf *m = ifq_dequeue(&lacp_intrq))
		m_freem(m);
}

class SlowRecv : public ::testing::Test {
protected:
	void SetUp() override
	{
		lacp_initialize();
		drain_lacp_queue();
		// Read after the drain, so frames an earlier test left queued don't raise the baseline.
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		// The flood test ends with 449 frames still queued; without this drain they would count as
		// leaked.
		drain_lacp_queue();
		EXPECT_EQ(mbstat.m_mbufs, mbufs);	// every frame ended
	}
	u_int mbufs = 0;
};

TEST_F(SlowRecv, LacpduLengthMustMatchTheHeader)
{
	// The PDU is 110 bytes, so 14 + 110 = 124 and 18 + 110 = 128 are the accepted lengths. The
	// last row has the tagged header but is 4 bytes short.
	struct {
		int len;
		bool tagged;
		uint8_t hdrlen;
		bool accepted;
	} cases[] = {
	    {123, false, 14, false}, {125, false, 14, false}, {124, false, 14, true},
	    {128, true, 18, true}, {124, true, 18, false},
	};
	for (auto &c : cases) {
		bundle_world w(1);
		w.start(0);
		ether_of(&w.member[0])->ed_hdrlen = c.hdrlen;
		lacp_port &p = w.port(0);
		peer_pdu pdu(p, ACT | AGG);
		i802_3ad_recv_lacp_pdu(slow_frame(w, 0, c.len, 1, c.tagged, pdu.b));
		EXPECT_EQ(p.lacpdu_rx, c.accepted ? 1u : 0u) << c.len;
		EXPECT_EQ(p.illegal_rx, c.accepted ? 0u : 1u) << c.len;
		// A refused PDU must not reach the receive machine: the port stays EXPIRED, and only an
		// accepted one makes it CURRENT.
		EXPECT_EQ(p.lp_rcv_state, c.accepted ? LACP_RCV_CURRENT : LACP_RCV_EXPIRED) << c.len;
	}
}

TEST_F(SlowRecv, LacpduGoesToTheDaemonWithoutItsHeaderByDefault)
{
	bundle_world w(0);
	lacp_init(&w.port(0));
	rawif_sock daemon(RAWIF_PROTO_LACP);
	ASSERT_EQ(daemon.error, 0);
	peer_pdu pdu(w.port(0), ACT | AGG);
	// Through the Ethernet demultiplexer, as the device hands it up.
	mbuf *m = slow_frame(w, 0, 124, 1, false, pdu.b);
	m_pkthdr(m).rcv_ifl_index = 0;
	EXPECT_EQ(ether_input(&w.member[0], m), 0);
	// ether_input only queues the frame; the counter and the socket are checked after the software
	// interrupt.
	EXPECT_EQ(lacp_intrq.ifq_count, 1);
	lacp_softintr(nullptr);
	EXPECT_EQ(w.port(0).lacpdu_rx, 1u);
	EXPECT_EQ(w.port(0).lp_rcv_state, LACP_RCV_INITIALIZE);	// the machines stay idle
	// The socket holds the PDU from its subtype byte.
	std::vector<uint8_t> got = daemon.take();
	// 124 bytes less the 14-byte header.
	ASSERT_EQ(got.size(), size_t(LACPDU_LEN));
	EXPECT_EQ(got[0], 1);
	EXPECT_EQ(memcmp(got.data() + LACPDU_ACTOR_SYS, PEER_SYS, 6), 0);
}

TEST_F(SlowRecv, MarkerIsAnsweredOnceWithOurSourceEvenWithLacpOff)
{
	bundle_world w(1, LACP_MODE_OFF);
	uint8_t pdu[LACPDU_LEN] = {};
	pdu[0] = 2;
	pdu[1] = 1;
	pdu[2] = 1;
	pdu[3] = 16;
	// Bytes 0xa4 to 0xb1 all differ, so the comparison below notices a changed or shifted byte in
	// the echo.
	for (int i = 4; i < 18; i++)
		pdu[i] = uint8_t(0xa0 + i);
	mbuf *m = slow_frame(w, 1, 124, 2, false, pdu);
	// Copied first, because the receive call takes the frame over.
	std::vector<uint8_t> in(124);
	m_copydata(m, 0, 124, in.data());
	i802_3_slow_recv_input(m);
	ASSERT_EQ(w.sent.size(), 1u);
	const std::vector<uint8_t> &out = w.sent[0].bytes;
	ASSERT_EQ(out.size(), 124u);
	EXPECT_EQ(w.sent[0].member, 1);
	const uint8_t own[6] = {0x52, 0x54, 0, 0, 0, 0x11};
	EXPECT_EQ(memcmp(out.data() + 6, own, 6), 0);
	// Offset 16 is the header's 14 bytes plus 2: the TLV type, 1 in the marker and 2 in its
	// response.
	EXPECT_EQ(out[16], 2);
	// Everything else as received.
	for (size_t i = 0; i < 124; i++)
		if ((i < 6 || i >= 12) && i != 16)
			EXPECT_EQ(out[i], in[i]) << i;
	EXPECT_EQ(w.port(1).marker_rx, 1u);
	EXPECT_EQ(w.port(1).marker_response_tx, 1u);
}

TEST_F(SlowRecv, BadMarkersAndSubtypesAreCounted)
{
	// The second row has a TLV length of 15 instead of 16, the third a frame of 100 bytes instead
	// of 124. Subtype 10 is neither LACP nor marker, so it counts as unknown, not illegal.
	struct {
		int len;
		uint8_t subtype, tlv, tlvlen;
		uint32_t illegal, unknown;
	} cases[] = {
	    {124, 2, 2, 16, 1, 0},	// a marker response
	    {124, 2, 1, 15, 1, 0},
	    {100, 2, 1, 16, 1, 0},
	    {124, 10, 1, 16, 0, 1},
	};
	for (auto &c : cases) {
		bundle_world w(1);
		uint8_t pdu[LACPDU_LEN] = {};
		pdu[1] = 1;
		pdu[2] = c.tlv;
		pdu[3] = c.tlvlen;
		i802_3_slow_recv_input(slow_frame(w, 0, c.len, c.subtype, false, pdu));
		EXPECT_EQ(w.port(0).illegal_rx, c.illegal) << int(c.tlv);
		EXPECT_EQ(w.port(0).unknown_rx, c.unknown) << int(c.subtype);
		EXPECT_TRUE(w.sent.empty());
	}
	// A device that is no member: freed without a count.
	bundle_world w(1);
	w.member[0].ifd_bundle = nullptr;
	i802_3_slow_recv_input(slow_frame(w, 0, 124, 10));
	i802_3_slow_recv_input(slow_frame(w, 0, 124, 1));
	EXPECT_EQ(w.port(0).unknown_rx, 0u);
	// The LACPDU was not queued either; TearDown's mbuf count shows that both frames were freed.
	EXPECT_EQ(lacp_intrq.ifq_count, 0);
}

TEST_F(SlowRecv, FloodIsBoundedByTheQueueAndTheRunBudget)
{
	bundle_world w(1);
	w.start(0);
	peer_pdu pdu(w.port(0), ACT | AGG);
	// The drop counter runs on across tests, so only its growth is compared.
	const int drops = lacp_intrq.ifq_drops;
	for (int i = 0; i < 600; i++)
		i802_3_slow_recv_input(slow_frame(w, 0, 124, 1, false, pdu.b));
	// The queue holds 500 of the 600 frames and drops the other 100.
	EXPECT_EQ(lacp_intrq.ifq_count, 500);
	EXPECT_EQ(lacp_intrq.ifq_drops - drops, 100);
	const u_int saved_limit = netratelimit;
	lacp_softintr(nullptr);
	// One run handles 51 frames, leaves 500 - 51 = 449 and sets the protocol's bit in
	// netratelimit.
	EXPECT_EQ(w.port(0).lacpdu_rx, 51u);
	EXPECT_EQ(lacp_intrq.ifq_count, 449);
	EXPECT_TRUE(netratelimit & (1u << NETISR_LACP));
	// netratelimit is global; the bit would otherwise stay set for later tests.
	netratelimit = saved_limit;
}

TEST_F(SlowRecv, DaemonOutputTagsAndCounts)
{
	bundle_world w(0);
	lacp_init(&w.port(0));
	EXPECT_EQ(lacp_proto_output(nullptr, nullptr), ENOBUFS);
	mbuf *m = slow_frame(w, 0, 124, 1);
	// The output path finds its port by this unit index.
	m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
	ASSERT_EQ(lacp_proto_output(m, nullptr), 0);
	ASSERT_EQ(w.sent.size(), 1u);
	EXPECT_TRUE(w.sent[0].tagged);
	EXPECT_EQ(w.port(0).lacpdu_tx, 1u);
	w.member[1].ifd_bundle = nullptr;
	m = slow_frame(w, 1, 124, 1);
	m_pkthdr(m).lookup_ifl_index = w.unit[1].ifl_index;
	EXPECT_EQ(lacp_proto_output(m, nullptr), ENOENT);
	w.member[0].ifd_m.output = nullptr;
	m = slow_frame(w, 0, 124, 1);
	m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
	EXPECT_EQ(lacp_proto_output(m, nullptr), ENETDOWN);
	// Neither refused frame was counted as sent.
	EXPECT_EQ(w.port(0).lacpdu_tx, 1u);
}

} // namespace
} // namespace lacptest
