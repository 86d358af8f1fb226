// RDP: connections over the loopback path, and the state machine against
// a board whose segments are built by hand.

#include <algorithm>

#include "../tnp/tnp_fixture.h"

namespace kernel {
namespace tnptest {
namespace {

struct seg {
	uint8_t flags;
	uint16_t sport, dport, dlen;
	uint32_t seq, ack;
};

seg
parse(const frame &f)
{
	const uint8_t *h = f.data() + 14 + 16;
	return {h[0], be16_get(h + 2), be16_get(h + 4), be16_get(h + 6), be32_get(h + 8),
		be32_get(h + 12)};
}

std::vector<seg>
sent_rdp()
{
	std::vector<seg> out;
	for (auto &f : sent_proto(TNP_PROTO_RDP))
		out.push_back(parse(f));
	sent.clear();
	return out;
}

frame
board_rdp(uint8_t flags, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
    const std::vector<uint8_t> &data = {}, uint16_t outstanding = 16)
{
	bool syn = flags & RDP_SYN;
	int hl = syn ? 24 : 20;
	std::vector<uint8_t> p(hl + data.size(), 0);
	p[0] = uint8_t(flags | RDP_VERSION);
	p[1] = uint8_t(hl / 2);
	be16_put(&p[2], sport);
	be16_put(&p[4], dport);
	be16_put(&p[6], uint16_t(data.size()));
	be32_put(&p[8], seq);
	be32_put(&p[12], ack);
	if (syn) {
		be16_put(&p[18], outstanding);
		be16_put(&p[20], 1500);
		be16_put(&p[22], 3);
	}
	if (!data.empty())	// an empty vector's data() may be null
		memcpy(p.data() + hl, data.data(), data.size());
	return board_packet(TNP_PROTO_RDP, 0, 0, p);
}

struct RdpTest : TnpTest {
	// RDP sockets are non-blocking here: nothing runs the input while a
	// test thread sleeps in connect or accept.
	int rsock()
	{
		int s = sock(AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
		if (s >= 0)
			nbio(s);
		return s;
	}
	int rconnect(int s, uint32_t a, uint16_t port)
	{
		int e = connect_tnp(s, a, port);
		return e == EINPROGRESS ? 0 : e;
	}
	rdp_conn *conn(int s) { return sototcb(so_of(s))->tcb_conn; }
	// The sequence numbers of the data segments sent since the last look.
	std::vector<uint32_t> data_seqs()
	{
		std::vector<uint32_t> seqs;
		for (auto &x : sent_rdp())
			if (x.dlen != 0)
				seqs.push_back(x.seq);
		return seqs;
	}
	void in(const frame &f)
	{
		feed(f);
		pump();
	}
	// A connection from this side to the board's port 900, Open.
	int open_to_board(uint16_t *lport, uint32_t *board_iss)
	{
		sent.clear();
		int s = rsock();
		EXPECT_EQ(rconnect(s, BOARD, 900), 0);
		auto out = sent_rdp();
		EXPECT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0].flags, RDP_SYN | RDP_VERSION);
		*lport = out[0].sport;
		*board_iss = 5000;
		in(board_rdp(RDP_SYN | RDP_ACK, 900, *lport, 5000, out[0].seq));
		EXPECT_EQ(conn(s)->rc_state, RDP_STATE_OPEN);
		sent.clear();
		return s;
	}
};

TEST_F(RdpTest, LoopbackConnectionCarriesRecordsBothWays)
{
	int l = rsock();
	ASSERT_GE(l, 0);
	ASSERT_EQ(bind_tnp(l, LOCAL, 1020), 0);
	ASSERT_EQ(do_listen(l, 4), 0);
	int c = rsock();
	ASSERT_EQ(rconnect(c, LOCAL, 1020), 0);
	pump();
	EXPECT_EQ(conn(c)->rc_state, RDP_STATE_OPEN);
	int a = do_accept(l);
	ASSERT_GE(a, 0);
	EXPECT_EQ(conn(a)->rc_state, RDP_STATE_OPEN);
	EXPECT_TRUE(sent_proto(TNP_PROTO_RDP).empty()) << "nothing reached the device";
	ASSERT_EQ(send_bytes(c, "first", 5), 5);
	ASSERT_EQ(send_bytes(c, "second record", 13), 13);
	pump();
	char buf[64];
	EXPECT_EQ(recv_bytes(a, buf, sizeof(buf)), 5) << "one record per read";
	EXPECT_EQ(recv_bytes(a, buf, sizeof(buf)), 13);
	EXPECT_EQ(memcmp(buf, "second record", 13), 0);
	ASSERT_EQ(send_bytes(a, "reply", 5), 5);
	pump();
	EXPECT_EQ(recv_bytes(c, buf, sizeof(buf)), 5);
	EXPECT_EQ(so_of(c)->so_snd.sb_mb, nullptr) << "acknowledged records leave the buffer";
	EXPECT_EQ(rdpstat[RDPS_CONNECTS], 2u);
	do_close(c);
	pump();
	do_close(a);
	do_close(l);
}

TEST_F(RdpTest, SegmentForNoConnectionIsAnsweredWithReset)
{
	in(board_rdp(RDP_SYN, 700, 1234, 77, 41));
	auto out = sent_rdp();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].flags, 0x52);
	EXPECT_EQ(out[0].ack, 42u);
	EXPECT_EQ(out[0].seq, 0u);
	EXPECT_EQ(out[0].sport, 1234);
	EXPECT_EQ(out[0].dport, 700);
	in(board_rdp(RDP_RST, 700, 1234, 77, 41));
	EXPECT_TRUE(sent_rdp().empty()) << "a reset is never answered";
	EXPECT_EQ(rdpstat[RDPS_NOCONN], 2u);
}

TEST_F(RdpTest, PassiveOpenStates)
{
	int l = rsock();
	ASSERT_EQ(bind_tnp(l, 0, 1020), 0);
	ASSERT_EQ(do_listen(l, 4), 0);
	in(board_rdp(RDP_SYN, 800, 1020, 9000, 0, {}, 8));
	auto out = sent_rdp();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].flags, RDP_SYN | RDP_ACK | RDP_VERSION);
	EXPECT_EQ(out[0].ack, 9000u);
	tcb *cb = nullptr;
	for (tcb *t = tcblist; t != nullptr; t = t->tcb_next)
		if (t->tcb_raddr.stnp_addr == BOARD && t->tcb_raddr.stnp_port == tnp_htons(800))
			cb = t;
	ASSERT_NE(cb, nullptr);
	EXPECT_EQ(cb->tcb_conn->rc_state, RDP_STATE_SYN_RCVD);
	EXPECT_EQ(cb->tcb_conn->snd_max, 8);
	// An acknowledgement of anything else resets; of our SYN opens.
	in(board_rdp(RDP_ACK, 800, 1020, 9001, out[0].seq + 5));
	EXPECT_EQ(sent_rdp().at(0).flags & RDP_RST, RDP_RST);
	in(board_rdp(RDP_SYN, 801, 1020, 100, 0));
	out = sent_rdp();
	ASSERT_EQ(out.size(), 1u);
	in(board_rdp(RDP_ACK, 801, 1020, 101, out[0].seq));
	int a = do_accept(l);
	ASSERT_GE(a, 0);
	EXPECT_EQ(conn(a)->rc_state, RDP_STATE_OPEN);
	do_close(a);
	do_close(l);
}

TEST_F(RdpTest, OpenStateTable)
{
	struct row {
		const char *name;
		uint8_t flags;
		int seq_delta;
		size_t data;
		uint8_t answer;	// flags of the answer, 0 none
		int state;
		bool delivered;
	};
	const row rows[] = {
	    {"data in order", RDP_ACK, 1, 10, RDP_ACK | RDP_VERSION, RDP_STATE_OPEN, true},
	    {"data out of window", RDP_ACK, 100, 10, RDP_ACK | RDP_VERSION, RDP_STATE_OPEN, false},
	    {"data ahead in window", RDP_ACK, 3, 10, 0, RDP_STATE_OPEN, false},
	    {"keepalive", RDP_ACK | RDP_KEEPALIVE, 1, 0, RDP_ACK | RDP_VERSION, RDP_STATE_OPEN,
		false},
	    {"nul", RDP_NUL, 1, 0, RDP_ACK | RDP_VERSION, RDP_STATE_OPEN, false},
	    {"second syn", RDP_SYN, 1, 0, RDP_RST | RDP_VERSION, RDP_STATE_CLOSE_WAIT, false},
	    {"reset", RDP_RST, 1, 0, 0, RDP_STATE_CLOSE_WAIT, false},
	};
	for (const row &r : rows) {
		uint16_t lport;
		uint32_t iss;
		int s = open_to_board(&lport, &iss);
		rdp_conn *rc = conn(s);
		uint32_t cur = rc->rcv_cur;
		in(board_rdp(r.flags, 900, lport, cur + r.seq_delta, rc->snd_iss,
		    std::vector<uint8_t>(r.data, 0x33)));
		auto out = sent_rdp();
		if (r.answer == 0) {
			EXPECT_TRUE(out.empty()) << r.name;
		} else {
			ASSERT_FALSE(out.empty()) << r.name;
			EXPECT_EQ(out[0].flags, r.answer) << r.name;
		}
		EXPECT_EQ(rc->rc_state, r.state) << r.name;
		EXPECT_EQ(so_of(s)->so_rcv.sb_cc != 0, r.delivered) << r.name;
		do_close(s);
	}
}

TEST_F(RdpTest, SynSentStates)
{
	// A reset with acknowledgement refuses the connection.
	int s = rsock();
	ASSERT_EQ(rconnect(s, BOARD, 900), 0);
	auto out = sent_rdp();
	in(board_rdp(RDP_RST | RDP_ACK, 900, out[0].sport, 0, out[0].seq));
	EXPECT_EQ(so_of(s)->so_error, ECONNREFUSED);
	do_close(s);
	// A SYN|ACK that acknowledges something we never sent is refused
	// rather than taken.
	s = rsock();
	ASSERT_EQ(rconnect(s, BOARD, 900), 0);
	out = sent_rdp();
	in(board_rdp(RDP_SYN | RDP_ACK, 900, out[0].sport, 10, out[0].seq + 1000));
	EXPECT_NE(conn(s) ? conn(s)->rc_state : RDP_STATE_CLOSED, RDP_STATE_OPEN);
	EXPECT_EQ(sent_rdp().at(0).flags & RDP_RST, RDP_RST);
	do_close(s);
}

TEST_F(RdpTest, SynIsRetriedElevenTimesThenRefused)
{
	int s = rsock();
	ASSERT_EQ(rconnect(s, BOARD, 900), 0);
	sent.clear();
	for (int tick = 0; tick < 40 && sototcb(so_of(s)) != nullptr; tick++)
		rdp_fasttimo();
	EXPECT_EQ(sent_rdp().size(), 11u);
	EXPECT_EQ(sototcb(so_of(s)), nullptr) << "given up and detached";
	EXPECT_EQ(so_of(s)->so_error, ECONNREFUSED);
	do_close(s);
}

TEST_F(RdpTest, WindowOfSixteenAndAcknowledgement)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(send_bytes(s, &i, sizeof(i)), int(sizeof(i)));
	auto out = sent_rdp();
	ASSERT_EQ(out.size(), 16u);
	rdp_conn *rc = conn(s);
	uint32_t first = out[0].seq;
	EXPECT_EQ(out[15].seq, first + 15);
	// The first four acknowledged: the four records left, and no
	// repeat of those still in flight.
	uint64_t resent = rdpstat[RDPS_RETRANSMIT];
	in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, first + 3));
	std::vector<uint32_t> seqs = data_seqs();
	ASSERT_EQ(seqs.size(), 4u);
	EXPECT_EQ(seqs[0], first + 16);
	EXPECT_EQ(seqs[3], first + 19);
	EXPECT_EQ(rdpstat[RDPS_RETRANSMIT], resent);
	EXPECT_EQ(rc->snd_una, first + 4);
	EXPECT_EQ(rc->rc_timer, 2) << "a fresh interval for the records outstanding";
	// An acknowledgement past what was sent moves nothing.
	in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, first + 500));
	EXPECT_EQ(rc->snd_una, first + 4);
	// The tick repeats every record outstanding, oldest first.
	rc->rc_timer = 1;
	rdp_fasttimo();
	std::vector<uint32_t> window;
	for (uint32_t k = 4; k < 20; k++)
		window.push_back(first + k);
	EXPECT_EQ(data_seqs(), window);
	EXPECT_EQ(rdpstat[RDPS_RETRANSMIT], resent + 16);
	EXPECT_EQ(rc->rc_timer, 2);
	do_close(s);
}

TEST_F(RdpTest, AcknowledgementsInTurnResendNothing)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	rdp_conn *rc = conn(s);
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(send_bytes(s, &i, sizeof(i)), int(sizeof(i)));
	uint32_t first = rc->snd_una;
	ASSERT_EQ(data_seqs().size(), 16u);
	uint64_t resent = rdpstat[RDPS_RETRANSMIT];
	// Each record acknowledged alone, as a peer reading them one by one
	// does: each advance sends one new record and repeats none.
	for (uint32_t k = 0; k < 40; k++) {
		in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, first + k));
		std::vector<uint32_t> seqs = data_seqs();
		if (k + 16 < 40) {
			ASSERT_EQ(seqs.size(), 1u) << "ack " << k;
			EXPECT_EQ(seqs[0], first + k + 16) << "ack " << k;
		} else {
			EXPECT_TRUE(seqs.empty()) << "ack " << k;
		}
		EXPECT_EQ(rc->rc_timer, k + 1 < 40 ? 2 : 0) << "ack " << k;
	}
	EXPECT_EQ(rdpstat[RDPS_RETRANSMIT], resent);
	EXPECT_EQ(so_of(s)->so_snd.sb_mb, nullptr);
	do_close(s);
}

// A stream to a peer that takes records only in order, some of their
// transmissions lost on the way. The peer acknowledges each record it
// takes and, if it is the kind that does, each one it drops.
struct stream_case {
	const char *name;
	std::vector<uint32_t> lost;	// indexes of the transmissions lost
	bool peer_acks_drops;
	uint32_t extra_sends;		// beyond one per record
	uint32_t ticks;			// retransmission ticks needed
	int early_tick = -1;		// a tick before this transmission arrives
};

TEST_F(RdpTest, AStreamRecoversFromLossesAWindowARoundTrip)
{
	const uint32_t total = 96;
	const stream_case cases[] = {
		{"no loss", {}, false, 0, 0},
		// Lost: the record and the fifteen dropped after it go again.
		{"one loss, silent peer", {0}, false, 16, 1},
		{"one loss mid-stream, silent peer", {40}, false, 16, 1},
		// The third repeated acknowledgement resends the window at
		// once; those still coming for the dropped records do not
		// resend it again.
		{"one loss, peer acknowledging drops", {0}, true, 16, 0},
		{"two losses apart, peer acknowledging drops", {5, 60}, true, 32, 0},
		// The resent record lost too: its window goes a third time, on
		// the tick (repeats of an acknowledgement unmoved since the
		// resend can be the first window's).
		{"a resend lost, silent peer", {0, 16}, false, 32, 2},
		{"a resend lost, peer acknowledging drops", {0, 16}, true, 32, 1},
		// A later resend lost: the repeats after the resent records
		// before it were taken say so, and the window goes again.
		{"a resend lost mid-window, peer acknowledging drops", {0, 21}, true, 32, 0},
		// A tick while nothing was lost (a slow peer): the window goes
		// twice, and the peer's answers to the repeats, all of records
		// it has, resend nothing more.
		{"a tick for nothing, peer acknowledging drops", {}, true, 16, 0, 20},
		{"a tick for nothing, silent peer", {}, false, 16, 0, 20},
	};
	for (const stream_case &c : cases) {
		SCOPED_TRACE(c.name);
		uint16_t lport;
		uint32_t iss;
		int s = open_to_board(&lport, &iss);
		rdp_conn *rc = conn(s);
		for (uint32_t i = 0; i < total; i++)
			ASSERT_EQ(send_bytes(s, &i, sizeof(i)), int(sizeof(i)));
		uint32_t first = rc->snd_una;
		uint32_t have = first - 1, sends = 0, ticks = 0;
		std::vector<uint32_t> wire = data_seqs();
		for (int step = 0; step < 5000 && have + 1 != first + total; step++) {
			if (wire.empty()) {
				ASSERT_LT(ticks, 10u);
				ticks++;
				rc->rc_timer = 1;
				rdp_fasttimo();
				wire = data_seqs();
				continue;
			}
			if (int(sends) == c.early_tick) {
				rc->rc_timer = 1;
				rdp_fasttimo();
				for (uint32_t n : data_seqs())
					wire.push_back(n);
			}
			uint32_t seq = wire.front();
			wire.erase(wire.begin());
			bool lost = std::find(c.lost.begin(), c.lost.end(), sends) != c.lost.end();
			sends++;
			if (lost)
				continue;
			if (seq == have + 1)
				have = seq;
			else if (!c.peer_acks_drops)
				continue;
			in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, have));
			for (uint32_t n : data_seqs())
				wire.push_back(n);
		}
		EXPECT_EQ(have, first + total - 1);
		EXPECT_EQ(sends, total + c.extra_sends);
		EXPECT_EQ(ticks, c.ticks);
		EXPECT_EQ(so_of(s)->so_snd.sb_mb, nullptr);
		do_close(s);
	}
}

// Repeated acknowledgements that are not a peer's word on a hole: one
// carrying data, a keepalive's, or only two in a row.
TEST_F(RdpTest, OtherRepeatedAcknowledgementsResendNothing)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	rdp_conn *rc = conn(s);
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(send_bytes(s, &i, sizeof(i)), int(sizeof(i)));
	ASSERT_EQ(data_seqs().size(), 4u);
	uint32_t una = rc->snd_una;
	uint32_t rseq = rc->rcv_cur;
	for (int i = 0; i < 3; i++)
		in(board_rdp(RDP_ACK, 900, lport, ++rseq, una - 1, {1, 2}));
	for (int i = 0; i < 3; i++)
		in(board_rdp(RDP_ACK | RDP_KEEPALIVE, 900, lport, rseq + 1, una - 1));
	for (int i = 0; i < 2; i++)
		in(board_rdp(RDP_ACK, 900, lport, rseq + 1, una - 1));
	EXPECT_TRUE(data_seqs().empty());
	// The third bare one does.
	in(board_rdp(RDP_ACK, 900, lport, rseq + 1, una - 1));
	EXPECT_EQ(data_seqs(), (std::vector<uint32_t>{una, una + 1, una + 2, una + 3}));
	do_close(s);
}

TEST_F(RdpTest, TickSendsARecordNeverSentAsNew)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	rdp_conn *rc = conn(s);
	// A record held with nothing outstanding, as when its first send
	// found no buffers.
	auto *so = so_of(s);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m->len = 4;
	m_pkthdr(m).len = 4;
	memcpy(m->data, "held", 4);
	SOCKBUF_LOCK(&so->so_snd);
	sbappendrecord_locked(&so->so_snd, m);
	SOCKBUF_UNLOCK(&so->so_snd);
	uint32_t next = rc->snd_nxt;
	ASSERT_EQ(rc->snd_una, next);
	rc->rc_timer = 1;
	rdp_fasttimo();
	ASSERT_EQ(data_seqs(), std::vector<uint32_t>{next});
	EXPECT_EQ(rc->snd_nxt, next + 1);
	// Its acknowledgement is taken.
	in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, next));
	EXPECT_EQ(rc->snd_una, next + 1);
	EXPECT_EQ(so->so_snd.sb_mb, nullptr);
	EXPECT_EQ(rc->rc_timer, 0);
	do_close(s);
}

TEST_F(RdpTest, OutOfOrderDataIsAcknowledgedAfterSeventeen)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	rdp_conn *rc = conn(s);
	for (int i = 0; i < 17; i++)
		in(board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 2, rc->snd_iss, {1, 2}));
	auto out = sent_rdp();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].ack, rc->rcv_cur);
	do_close(s);
}

TEST_F(RdpTest, MalformedSegmentsAreDropped)
{
	uint16_t lport;
	uint32_t iss;
	int s = open_to_board(&lport, &iss);
	rdp_conn *rc = conn(s);
	frame shorthdr = board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, rc->snd_iss, {1, 2, 3});
	shorthdr[14 + 16 + 1] = 4;	// 8-byte header claimed
	in(shorthdr);
	frame longdata = board_rdp(RDP_ACK, 900, lport, rc->rcv_cur + 1, rc->snd_iss, {1, 2, 3});
	be16_put(&longdata[14 + 16 + 6], 3000);
	in(longdata);
	frame nowindow = board_rdp(RDP_SYN, 901, 1020, 1, 0, {}, 0);
	in(nowindow);
	EXPECT_TRUE(sent_rdp().empty());
	EXPECT_EQ(so_of(s)->so_rcv.sb_cc, 0u);
	EXPECT_EQ(rc->rc_state, RDP_STATE_OPEN);
	do_close(s);
}

TEST_F(RdpTest, KeepaliveOptions)
{
	int s = rsock();
	int v = 250;
	EXPECT_EQ(setopt(s, TNPPROTO_RDP, RDP_KEEPALIVE_INTERVAL, &v, sizeof(v)), EINVAL);
	v = 300;
	EXPECT_EQ(setopt(s, TNPPROTO_RDP, RDP_KEEPALIVE_INTERVAL, &v, sizeof(v)), 0);
	int got = 0, len = sizeof(got);
	EXPECT_EQ(getopt(s, TNPPROTO_RDP, RDP_KEEPALIVE_INTERVAL, &got, &len), 0);
	EXPECT_EQ(got, 300);
	EXPECT_EQ(setopt(s, TNPPROTO_RDP, 9, &v, sizeof(v)), ENOPROTOOPT);
	do_close(s);

	uint16_t lport;
	uint32_t iss;
	s = open_to_board(&lport, &iss);
	v = 500;
	EXPECT_EQ(setopt(s, TNPPROTO_RDP, RDP_KEEPALIVE_TIMEOUT, &v, sizeof(v)), EOPNOTSUPP);
	do_close(s);
}

TEST_F(RdpTest, KeepaliveExpiryDropsTheConnection)
{
	int s = rsock();
	int v = 300, on = 1;
	ASSERT_EQ(setopt(s, TNPPROTO_RDP, RDP_KEEPALIVE_INTERVAL, &v, sizeof(v)), 0);
	ASSERT_EQ(setopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)), 0);
	ASSERT_EQ(rconnect(s, BOARD, 900), 0);
	auto out = sent_rdp();
	in(board_rdp(RDP_SYN | RDP_ACK, 900, out[0].sport, 5000, out[0].seq));
	rdp_conn *rc = conn(s);
	ASSERT_EQ(rc->rc_state, RDP_STATE_OPEN);
	sent.clear();
	int keepalives = 0;
	for (int t = 0; t < 60 && rc->rc_state == RDP_STATE_OPEN; t++) {
		rdp_hpri_fast_timo();
		for (auto &x : sent_rdp())
			keepalives += (x.flags & RDP_KEEPALIVE) != 0;
	}
	EXPECT_EQ(rc->rc_state, RDP_STATE_CLOSE_WAIT);
	EXPECT_EQ(so_of(s)->so_error, EHOSTDOWN);
	EXPECT_EQ(keepalives, 49) << "from idle 3 to 51, every 100 ms";
	do_close(s);
}

} // namespace
} // namespace tnptest
} // namespace kernel
