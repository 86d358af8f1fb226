// The reassembly queue: overlaps cut at either end, duplicates, segments
// that swallow others, the FIN of the last segment presented, the global
// and per-connection limits with the gap-filling segment always taken,
// and presentation held back before the connection is established.

#include "tcp_conn_fixture.h"

#include "vm/uma.h"

namespace kernel {
namespace {

using namespace tcptest;

constexpr tcp_seq NXT = 1000;

struct seg {
	tcp_seq seq;
	int len;
	uint8_t flags = TH_ACK;
};
struct reass_case {
	const char *name;
	std::vector<seg> segs;		// given in this order
	tcp_seq rcv_nxt;		// afterwards
	int queued;			// entries left
	int last_flags;			// what the last call returned
	uint32_t dups, dupbytes;	// counted duplicates
	int last_tlen;			// the caller's length after the last call
};

class TcpReass : public ::testing::TestWithParam<reass_case> {
protected:
	static void SetUpTestSuite()
	{
		if (tcp_reass_zone == nullptr)
			tcp_reass_init();
	}
};

TEST_P(TcpReass, Queue)
{
	const reass_case &c = GetParam();
	conn k;
	k.tp->rcv_nxt = NXT;
	const int qsize = tcp_reass_qsize;
	const uint32_t dup0 = tcpstat.tcps_rcvduppack, dupb0 = tcpstat.tcps_rcvdupbyte;
	int flags = 0, tlen = 0;
	for (const seg &s : c.segs) {
		segment g(s.seq, s.len, s.flags);
		tlen = g.len;
		flags = tcp_reass(k.tp, g.th, &tlen, g.m);
	}
	EXPECT_EQ(k.tp->rcv_nxt, c.rcv_nxt);
	EXPECT_EQ(k.tp->reass_count, c.queued);
	EXPECT_EQ(tcp_reass_qsize - qsize, c.queued);
	EXPECT_EQ(flags, c.last_flags);
	EXPECT_EQ(tlen, c.last_tlen);
	EXPECT_EQ(tcpstat.tcps_rcvduppack - dup0, c.dups);
	EXPECT_EQ(tcpstat.tcps_rcvdupbyte - dupb0, c.dupbytes);
	EXPECT_EQ(k.received(), pattern(NXT, int(c.rcv_nxt - NXT)));
	// The queue stays ascending without overlaps.
	for (tseg_qent *q = k.tp->reass_queue; q != nullptr && q->tqe_next != nullptr; q = q->tqe_next)
		EXPECT_TRUE(SEQ_LEQ(q->tqe_th->th_seq + uint32_t(q->tqe_len), q->tqe_next->tqe_th->th_seq));
	// What is still queued still holds its own bytes.
	for (tseg_qent *q = k.tp->reass_queue; q != nullptr; q = q->tqe_next) {
		std::vector<uint8_t> b(size_t(q->tqe_len));
		m_copydata(q->tqe_m, 0, q->tqe_len, b.data());
		EXPECT_EQ(b, pattern(q->tqe_th->th_seq, q->tqe_len));
	}
	// Leave the global count as found.
	while (tseg_qent *q = k.tp->reass_queue) {
		k.tp->reass_queue = q->tqe_next;
		m_freem(q->tqe_m);
		uma_zfree(tcp_reass_zone, q);
		tcp_reass_qsize--;
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpReass, ::testing::Values(
    reass_case{"in_order", {{1000, 100}}, 1100, 0, 0, 0, 0, 100},
    reass_case{"gap_then_fill", {{1100, 100}, {1000, 100}}, 1200, 0, 0, 0, 0, 100},
    reass_case{"held_back", {{1100, 100}, {1300, 50}}, 1000, 2, 0, 0, 0, 50},
    reass_case{"reverse_order", {{1200, 50}, {1100, 100}, {1000, 100}}, 1250, 0, 0, 0, 0, 100},
    // The new segment's end overlaps the next entry, whose front is cut.
    reass_case{"cuts_next_front", {{1100, 100}, {1050, 100}, {1000, 50}}, 1200, 0, 0, 0, 0, 50},
    // The previous entry holds the new segment's front, which is cut.
    reass_case{"front_cut", {{1100, 100}, {1150, 100}}, 1000, 2, 0, 0, 0, 50},
    reass_case{"front_cut_then_fill", {{1100, 100}, {1150, 100}, {1000, 100}}, 1250, 0, 0, 0, 0,
        100},
    reass_case{"duplicate", {{1100, 100}, {1120, 50}}, 1000, 1, 0, 1, 50, 0},
    reass_case{"exact_duplicate", {{1100, 100}, {1100, 100}}, 1000, 1, 0, 1, 100, 0},
    reass_case{"swallows_several", {{1100, 10}, {1120, 10}, {1140, 10}, {1090, 100}}, 1000, 1, 0,
        0, 0, 100},
    reass_case{"swallows_then_fill",
        {{1100, 10}, {1120, 10}, {1140, 10}, {1090, 100}, {1000, 90}}, 1190, 0, 0, 0, 0, 90},
    reass_case{"fin_of_last", {{1100, 100, TH_ACK | TH_FIN}, {1000, 100}}, 1200, 0, TH_FIN, 0, 0,
        100},
    reass_case{"fin_beyond_gap", {{1200, 10, TH_ACK | TH_FIN}, {1000, 100}}, 1100, 1, 0, 0, 0,
        100}),
    [](const auto &i) { return std::string(i.param.name); });

class TcpReassLimits : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (tcp_reass_zone == nullptr)
			tcp_reass_init();
	}
	void TearDown() override
	{
		tcp_reass_maxseg = maxseg;
		tcp_reass_maxqlen = maxqlen;
	}
	int maxseg = tcp_reass_maxseg, maxqlen = tcp_reass_maxqlen;
};

// With 48 queued, a 49th out-of-order segment is refused and counted,
// but the one at rcv_nxt is taken and presents what it joins.
TEST_F(TcpReassLimits, PerConnection)
{
	ASSERT_EQ(tcp_reass_maxqlen, 48);
	if (tcp_reass_maxseg < 100)
		tcp_reass_maxseg = 100;
	conn k;
	k.tp->rcv_nxt = NXT;
	for (int i = 0; i < 48; i++) {
		segment g(NXT + 100 + 20 * uint32_t(i), 10);
		int tlen = g.len;
		EXPECT_EQ(tcp_reass(k.tp, g.th, &tlen, g.m), 0);
		EXPECT_EQ(tlen, 10);
	}
	const int ovf = tcp_reass_overflows;
	const uint32_t memdrop = tcpstat.tcps_rcvmemdrop;
	segment extra(NXT + 2000, 10);
	int tlen = extra.len;
	EXPECT_EQ(tcp_reass(k.tp, extra.th, &tlen, extra.m), 0);
	EXPECT_EQ(tlen, 0);
	EXPECT_EQ(tcp_reass_overflows, ovf + 1);
	EXPECT_EQ(tcpstat.tcps_rcvmemdrop, memdrop + 1);
	EXPECT_EQ(k.tp->reass_count, 48);

	segment fill(NXT, 100);
	tlen = fill.len;
	EXPECT_EQ(tcp_reass(k.tp, fill.th, &tlen, fill.m), 0);
	EXPECT_EQ(k.tp->rcv_nxt, NXT + 110);
	EXPECT_EQ(k.tp->reass_count, 47);
	EXPECT_EQ(tcp_reass_overflows, ovf + 1);
	EXPECT_EQ(k.received(), pattern(NXT, 110));

	// Each gap filled presents the entry after it.
	for (int j = 0; j < 47; j++) {
		segment g(NXT + 110 + 20 * uint32_t(j), 10);
		tlen = g.len;
		(void)tcp_reass(k.tp, g.th, &tlen, g.m);
	}
	EXPECT_EQ(k.tp->reass_count, 0);
	EXPECT_EQ(k.tp->rcv_nxt, NXT + 100 + 20 * 47 + 10);
	EXPECT_EQ(k.received(), pattern(NXT, 100 + 20 * 47 + 10));
}

// The global limit keeps one entry for the segment that fills a gap.
TEST_F(TcpReassLimits, Global)
{
	conn a, b;
	a.tp->rcv_nxt = b.tp->rcv_nxt = NXT;
	tcp_reass_maxseg = tcp_reass_qsize + 3;
	for (int i = 0; i < 2; i++) {
		segment g(NXT + 100 + 20 * uint32_t(i), 10);
		int tlen = g.len;
		(void)tcp_reass(a.tp, g.th, &tlen, g.m);
		EXPECT_EQ(tlen, 10);
	}
	const int ovf = tcp_reass_overflows;
	segment refused(NXT + 100, 10);
	int tlen = refused.len;
	(void)tcp_reass(b.tp, refused.th, &tlen, refused.m);
	EXPECT_EQ(tlen, 0);
	EXPECT_EQ(tcp_reass_overflows, ovf + 1);
	EXPECT_EQ(b.tp->reass_count, 0);

	// The other connection's in-order segment needs no entry of its own
	// once presented, and is never refused by the limit.
	segment next(NXT, 50);
	tlen = next.len;
	(void)tcp_reass(b.tp, next.th, &tlen, next.m);
	EXPECT_EQ(b.tp->rcv_nxt, NXT + 50);
	EXPECT_EQ(tcp_reass_overflows, ovf + 1);

	segment fill(NXT, 100);
	tlen = fill.len;
	(void)tcp_reass(a.tp, fill.th, &tlen, fill.m);
	EXPECT_EQ(a.tp->rcv_nxt, NXT + 110);
	segment rest(NXT + 110, 10);
	tlen = rest.len;
	(void)tcp_reass(a.tp, rest.th, &tlen, rest.m);
	EXPECT_EQ(a.tp->rcv_nxt, NXT + 130);
	EXPECT_EQ(a.tp->reass_count, 0);
	EXPECT_EQ(a.received(), pattern(NXT, 130));
}

// Before ESTABLISHED nothing is handed to the socket; a call without a
// segment presents once it is.
TEST_F(TcpReassLimits, PresentOnlyOnceEstablished)
{
	conn k;
	k.tp->t_state = TCPS_SYN_RECEIVED;
	k.tp->rcv_nxt = NXT;
	segment g(NXT, 40, TH_ACK | TH_FIN);
	int tlen = g.len;
	EXPECT_EQ(tcp_reass(k.tp, g.th, &tlen, g.m), 0);
	EXPECT_EQ(k.tp->rcv_nxt, NXT);
	EXPECT_EQ(k.tp->reass_count, 1);
	k.tp->t_state = TCPS_ESTABLISHED;
	EXPECT_EQ(tcp_reass(k.tp, nullptr, nullptr, nullptr), TH_FIN);
	EXPECT_EQ(k.tp->rcv_nxt, NXT + 40);
	EXPECT_EQ(k.tp->reass_count, 0);
	EXPECT_EQ(k.received(), pattern(NXT, 40));
}

// A socket that can receive no more drops what is presented.
TEST_F(TcpReassLimits, CantReceiveMoreDiscards)
{
	conn k;
	k.tp->rcv_nxt = NXT;
	k.so.so_rcv.sb_state |= SBS_CANTRCVMORE;
	segment g(NXT, 40);
	int tlen = g.len;
	(void)tcp_reass(k.tp, g.th, &tlen, g.m);
	EXPECT_EQ(k.tp->rcv_nxt, NXT + 40);
	EXPECT_EQ(k.so.so_rcv.sb_cc, 0u);
}

// The urgent byte leaves the data wherever it lies in the chain: a
// header buffer of 20 header and 5 data bytes, then 10 more data bytes.
TEST(TcpPullOutOfBand, AnyBufferOfTheChain)
{
	for (int urp = 1; urp <= 15; urp++) {
		conn k;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		std::memset(m->data, 0xee, 20);
		for (int i = 0; i < 5; i++)
			m->data[20 + i] = char(i);
		for (int i = 0; i < 10; i++)
			n->data[i] = char(5 + i);
		m->len = 25;
		n->len = 10;
		m->next = n;
		m_pkthdr(m).len = 35;
		tcphdr th = {};
		th.th_urp = uint16_t(urp);
		tcp_pulloutofband(&k.so, &th, m, 20);
		EXPECT_EQ(k.tp->t_iobc, urp - 1);
		EXPECT_EQ(k.tp->t_oobflags, TCPOOB_HAVEDATA);
		EXPECT_EQ(m_pkthdr(m).len, 34);
		EXPECT_EQ(m->len + n->len, 34);
		std::vector<uint8_t> got(34), want(20, 0xee);
		m_copydata(m, 0, 34, got.data());
		for (int i = 0; i < 15; i++)
			if (i != urp - 1)
				want.push_back(uint8_t(i));
		EXPECT_EQ(got, want) << urp;
		m_freem(m);
	}
}

} // namespace
} // namespace kernel
