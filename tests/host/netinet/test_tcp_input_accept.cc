// Segment acceptance: the header checks, the answers to segments nobody
// listens for, the listener's hand-off to the SYN cache, and time-wait.

#include <cctype>
#include <functional>
#include <string>

#include "tcp_input_fixture.h"

#include "sys/mutex.h"

namespace tcpin {
namespace {

enum class answer { none, rst, rstack };

struct accept_case {
	const char *name;
	std::function<void(seg &)> shape;	// from an ACK to closed port 81
	std::function<void()> settings;		// may be empty
	answer want;
	int counter;				// position grown by one, -1 none
	tcp_seq want_seq, want_ack;		// of the reset
};

const accept_case closed_port[] = {
	{"bad checksum", [](seg &s) { s.bad_sum = true; }, {}, answer::none, 30, 0, 0},
	{"data offset below 5", [](seg &s) { s.off_words = 4; }, {}, answer::none, 31, 0, 0},
	{"data offset past the packet", [](seg &s) { s.off_words = 15; }, {}, answer::none, 31, 0,
	    0},
	{"ACK gets a reset at its ACK", [](seg &) {}, {}, answer::rst, -1, 3000, 0},
	{"SYN gets RST+ACK past the SYN", [](seg &s) { s.flags = TH_SYN; }, {}, answer::rstack,
	    -1, 0, 701},
	{"SYN with data", [](seg &s) { s.flags = TH_SYN; s.len = 5; }, {}, answer::rstack, -1, 0,
	    706},
	{"RST is never answered", [](seg &s) { s.flags = TH_RST | TH_ACK; }, {}, answer::none, -1,
	    0, 0},
	{"SYN+FIN answered by default", [](seg &s) { s.flags = TH_SYN | TH_FIN; }, {},
	    answer::rstack, -1, 0, 701},
	{"SYN+FIN dropped with drop_synfin", [](seg &s) { s.flags = TH_SYN | TH_FIN; },
	    [] { tcp_drop_synfin = 1; }, answer::none, -1, 0, 0},
	{"blackhole 1 keeps quiet on SYN", [](seg &s) { s.flags = TH_SYN; },
	    [] { tcp_blackhole = 1; }, answer::none, -1, 0, 0},
	{"blackhole 1 still resets an ACK", [](seg &) {}, [] { tcp_blackhole = 1; }, answer::rst,
	    -1, 3000, 0},
	{"blackhole 2 keeps quiet on ACK", [](seg &) {}, [] { tcp_blackhole = 2; }, answer::none,
	    -1, 0, 0},
	{"from a multicast source", [](seg &s) { s.src[0] = 224; s.src[1] = 1; }, {},
	    answer::none, 90, 0, 0},
	{"to a multicast group", [](seg &s) { s.dst[0] = 239; }, {}, answer::none, 90, 0, 0},
	{"from the limited broadcast",
	    [](seg &s) { s.src[0] = s.src[1] = s.src[2] = s.src[3] = 255; }, {}, answer::none, 90,
	    0, 0},
	{"marked link broadcast", [](seg &s) { s.mflags = M_LINK_BMCAST; }, {}, answer::none, 90,
	    0, 0},
};

void PrintTo(const accept_case &k, std::ostream *os) { *os << k.name; }

class ClosedPort : public ::testing::TestWithParam<accept_case> {
protected:
	void SetUp() override { reset_world(); }
};

TEST_P(ClosedPort, Answer)
{
	const accept_case &k = GetParam();
	if (k.settings)
		k.settings();
	seg s;
	s.dport = 81;
	s.seq = 700;
	s.ack = 3000;
	k.shape(s);
	uint32_t before = k.counter >= 0 ? stat(k.counter) : 0;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(stat(27), 1u);
	if (k.counter >= 0)
		EXPECT_EQ(stat(k.counter), before + 1);
	const auto &r = fk().responds;
	if (k.want == answer::none) {
		EXPECT_TRUE(r.empty());
		return;
	}
	ASSERT_EQ(r.size(), 1u);
	EXPECT_FALSE(r[0].with_tp);
	EXPECT_TRUE(r[0].reused);
	EXPECT_EQ(r[0].flags, k.want == answer::rst ? TH_RST : TH_RST | TH_ACK);
	EXPECT_EQ(r[0].seq, k.want_seq);
	EXPECT_EQ(r[0].ack, k.want_ack);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, ClosedPort, ::testing::ValuesIn(closed_port), case_name<accept_case>);

// A packet shorter than the TCP header, and one whose IP length claims
// more than it holds.
TEST(TcpInputShort, CountedAndDropped)
{
	reset_world();
	seg s;
	mbuf *m = s.packet();
	m_adj(m, -(m_pkthdr(m).len - 30));
	tcp_input(m, 20);
	EXPECT_EQ(stat(33), 1u);
	EXPECT_TRUE(fk().responds.empty());
}

// What a listening socket does with each kind of segment.
struct listen_case {
	const char *name;
	std::function<void(seg &, tcp_sock &)> shape;	// from a SYN to the listener
	int adds, expands, chkrsts, badacks;
	answer want;
	int counter;
};

const listen_case listen_cases[] = {
	{"SYN goes to the SYN cache", [](seg &, tcp_sock &) {}, 1, 0, 0, 0, answer::none, -1},
	{"SYN from a multicast source", [](seg &s, tcp_sock &) { s.src[0] = 224; }, 0, 0, 0, 0,
	    answer::none, 90},
	{"SYN from ourselves to ourselves",
	    [](seg &s, tcp_sock &) {
		    std::memcpy(s.src, s.dst, 4);
		    s.sport = s.dport;
	    },
	    0, 0, 0, 0, answer::none, 90},
	{"SYN marked link broadcast", [](seg &s, tcp_sock &) { s.mflags = M_LINK_BMCAST; }, 0, 0,
	    0, 0, answer::none, 90},
	{"SYN past the listen queue", [](seg &, tcp_sock &l) { l.so.so_qlen = 9; }, 0, 0, 0, 0,
	    answer::none, -1},
	{"SYN the SYN cache refuses",
	    [](seg &, tcp_sock &) { fk().syncache_add_result = 0; }, 1, 0, 0, 0, answer::none, -1},
	{"ACK without an entry", [](seg &s, tcp_sock &) { s.flags = TH_ACK; }, 0, 1, 0, 0,
	    answer::rst, 60},
	{"ACK the SYN cache keeps",
	    [](seg &s, tcp_sock &) {
		    s.flags = TH_ACK;
		    fk().syncache_expand_result = 1;
	    },
	    0, 1, 0, 0, answer::none, -1},
	{"SYN+ACK", [](seg &s, tcp_sock &) { s.flags = TH_SYN | TH_ACK; }, 0, 0, 0, 1,
	    answer::rst, 60},
	{"SYN+ACK failing its entry's authentication",
	    [](seg &s, tcp_sock &) {
		    s.flags = TH_SYN | TH_ACK;
		    fk().syncache_badack_result = 0;
	    },
	    0, 0, 0, 1, answer::none, -1},
	{"RST", [](seg &s, tcp_sock &) { s.flags = TH_RST; }, 0, 0, 1, 0, answer::none, -1},
	{"FIN alone", [](seg &s, tcp_sock &) { s.flags = TH_FIN; }, 0, 0, 0, 0, answer::none, -1},
};

void PrintTo(const listen_case &k, std::ostream *os) { *os << k.name; }

class Listener : public ::testing::TestWithParam<listen_case> {
protected:
	void SetUp() override { reset_world(); }
};

TEST_P(Listener, Segment)
{
	const listen_case &k = GetParam();
	tcp_sock l(false, SO_ACCEPTCONN);
	seg s;
	s.flags = TH_SYN;
	s.seq = 700;
	s.ack = 3000;
	k.shape(s, l);
	uint32_t before = k.counter >= 0 ? stat(k.counter) : 0;
	int64_t live = inettest::mbufs_live();
	tcp_input(s.packet(), 20);
	EXPECT_EQ(inettest::mbufs_live(), live);
	EXPECT_EQ(fk().sc_add, k.adds);
	EXPECT_EQ(fk().sc_expand, k.expands);
	EXPECT_EQ(fk().sc_chkrst, k.chkrsts);
	EXPECT_EQ(fk().sc_badack, k.badacks);
	if (k.counter >= 0)
		EXPECT_EQ(stat(k.counter), before + 1);
	const auto &r = fk().responds;
	if (k.want == answer::none) {
		EXPECT_TRUE(r.empty());
	} else {
		ASSERT_EQ(r.size(), 1u);
		EXPECT_EQ(r[0].flags, TH_RST);
		EXPECT_EQ(r[0].seq, 3000u);
	}
	EXPECT_EQ(l.tp->t_state, TCPS_LISTEN);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, Listener, ::testing::ValuesIn(listen_cases), case_name<listen_case>);

// The handshake's ACK: the SYN cache makes the connection, and the same
// segment goes on to complete it.
TEST(TcpInputListener, ExpandedConnectionCompletes)
{
	reset_world();
	tcp_sock l(false, SO_ACCEPTCONN);
	tcp_sock n;
	n.inp->inp_fport = __builtin_bswap16(9999);	// not found by the lookup itself
	n.tp->t_state = TCPS_SYN_RECEIVED;
	n.tp->snd_una = n.tp->snd_nxt = n.tp->snd_max = n.tp->iss;
	fk().syncache_expand_result = 1;
	fk().syncache_expand_so = &n.so;
	seg s;
	s.seq = n.tp->rcv_nxt;
	s.ack = 1001;
	s.win = 3000;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(fk().sc_expand, 1);
	EXPECT_EQ(n.tp->snd_max, 1001u);
	EXPECT_EQ(n.tp->snd_nxt, 1001u);
	EXPECT_EQ(n.tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(n.tp->snd_wnd, 3000u);
	EXPECT_EQ(stat(2), 1u);
}

// The handshake's ACK carries a window in the peer's scale: a connection
// the SYN cache made with the peer's shift 7 starts with the window the
// peer meant, and keeps the shift.
TEST(TcpInputListener, ExpandedConnectionScalesTheWindow)
{
	reset_world();
	tcp_sock l(false, SO_ACCEPTCONN);
	tcp_sock n;
	n.inp->inp_fport = __builtin_bswap16(9999);
	n.tp->t_state = TCPS_SYN_RECEIVED;
	n.tp->snd_una = n.tp->snd_nxt = n.tp->snd_max = n.tp->iss;
	// As the cache installs them: our shift requested, the peer's taken.
	n.tp->t_flags |= TF_REQ_SCALE | TF_RCVD_SCALE;
	n.tp->snd_scale = 7;
	n.tp->request_r_scale = 3;
	fk().syncache_expand_result = 1;
	fk().syncache_expand_so = &n.so;
	seg s;
	s.seq = n.tp->rcv_nxt;
	s.ack = 1001;
	s.win = 502;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(n.tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(n.tp->snd_scale, 7);
	EXPECT_EQ(n.tp->rcv_scale, 3);
	EXPECT_EQ(n.tp->snd_wnd, 502u << 7);
}

// A connection that sent its SYN (iss 1000) asking for window scaling,
// timestamps and SACK, answered with all of them and a small MSS: only an
// answer that passes authentication and the ACK check sets them.
struct syn_sent_case {
	const char *name;
	uint8_t flags;
	tcp_seq ack;
	int auth_ok;
	bool applied;
	int state;
};

const syn_sent_case syn_sent_cases[] = {
	{"an authenticated SYN+ACK", TH_SYN | TH_ACK, 1001, 1, true, TCPS_ESTABLISHED},
	{"a SYN+ACK failing authentication", TH_SYN | TH_ACK, 1001, 0, false, TCPS_SYN_SENT},
	{"a SYN+ACK of nothing sent", TH_SYN | TH_ACK, 1000, 1, false, TCPS_SYN_SENT},
	{"a SYN+ACK of more than was sent", TH_SYN | TH_ACK, 1002, 1, false, TCPS_SYN_SENT},
	{"a SYN failing authentication", TH_SYN, 0, 0, false, TCPS_SYN_SENT},
	{"an authenticated SYN: simultaneous open", TH_SYN, 0, 1, true, TCPS_SYN_RECEIVED},
};

void PrintTo(const syn_sent_case &k, std::ostream *os) { *os << k.name; }

class SynSent : public ::testing::TestWithParam<syn_sent_case> {
protected:
	void SetUp() override { reset_world(); }
};

TEST_P(SynSent, OptionsOnlyFromAnAcceptedAnswer)
{
	const syn_sent_case &k = GetParam();
	tcp_sock c;
	tcpcb *tp = c.tp;
	tp->t_state = TCPS_SYN_SENT;
	tp->snd_una = tp->iss;
	tp->snd_nxt = tp->snd_max = tp->iss + 1;
	tp->rcv_nxt = tp->rcv_adv = tp->irs = 0;
	tp->t_flags |= TF_REQ_SCALE | TF_REQ_TSTMP;
	tp->request_r_scale = 2;
	tp->sack_enable = 1;
	fk().auth_ok = k.auth_ok;
	fk().opts.to_flags = TOF_SCALE | TOF_TS | TOF_MSS | TOF_SACK;
	fk().opts.to_wscale = 3;
	fk().opts.to_tsval = 77;
	fk().opts.to_mss = 60;
	seg s;
	s.flags = k.flags;
	s.seq = 7000;
	s.ack = k.ack;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(tp->t_state, k.state);
	const uint32_t got = TF_RCVD_SCALE | TF_RCVD_TSTMP | TF_SACK_PERMIT;
	EXPECT_EQ(tp->t_flags & got, k.applied ? got : 0u);
	EXPECT_EQ(tp->ts_recent, k.applied ? 77u : 0u);
	EXPECT_EQ(tp->t_maxseg, k.applied ? 60u : 100u);
	EXPECT_EQ(tp->sack_enable, 1);
	EXPECT_EQ(stat(92), k.auth_ok ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, SynSent, ::testing::ValuesIn(syn_sent_cases),
    case_name<syn_sent_case>);

// A segment that fails authentication on an established connection
// leaves its idle time, keepalive and small-segment guard alone: a flood
// of unsigned tiny segments cannot drop it.
TEST(TcpInputAuth, FailedSegmentTouchesNoCounters)
{
	reset_world();
	tcp_sock c;
	tcpcb *tp = c.tp;
	tcp_minmss = 216;
	tcp_minmssoverload = 1;
	tp->rcv_second = uint32_t(ticks) + uint32_t(hz) / 2;
	tp->rcv_pps = 5;
	tp->rcv_byps = 5 * 21;
	tp->t_rcvtime = uint32_t(ticks) - 500;
	fk().auth_ok = 0;
	seg s;
	s.seq = tp->rcv_nxt;
	s.ack = tp->snd_una;
	s.len = 1;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_TRUE(fk().drops.empty());
	EXPECT_EQ(tp->rcv_pps, 5u);
	EXPECT_EQ(tp->t_rcvtime, uint32_t(ticks) - 500);
	EXPECT_EQ(timer_armed(tp->keep_timer), 0);
	EXPECT_EQ(stat(92), 1u);
	// The same segment authenticated is the one too many.
	fk().auth_ok = 1;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(fk().drops, std::vector<int>{ECONNRESET});
}

// A time-wait record for 192.0.2.1:1234, in place of a control block.
struct tw_sock {
	tcp_sock c;
	tcptw tw = {};
	tw_sock()
	{
		c.so.so_pcb = nullptr;		// the PCB outlives the socket now
		c.inp->inp_socket = nullptr;
		c.inp->inp_vflag |= INP_TIMEWAIT;
		c.inp->inp_ppcb = &tw;
		tw.tw_inpcb = c.inp;
		tw.rcv_nxt = 5001;
		tw.snd_nxt = 1001;
	}
	~tw_sock()
	{
		if (fk().twcloses == 0)
			in_pcbdetach(c.inp);
	}
};

struct tw_case {
	const char *name;
	uint8_t flags;
	tcp_seq seq, ack;
	int len;
	int result;
	bool answered;		// an ACK from the record
	bool restarted;		// the 2MSL wait begins again
};

const tw_case tw_cases[] = {
	{"RST", TH_RST, 5001, 1001, 0, 0, false, false},
	{"new SYN above rcv_nxt", TH_SYN, 9000, 0, 0, 1, false, false},
	{"old SYN", TH_SYN | TH_ACK, 5000, 1001, 0, 0, true, false},
	{"no ACK", TH_FIN, 5000, 0, 0, 0, false, false},
	{"retransmitted FIN", TH_FIN | TH_ACK, 5000, 1001, 0, 0, true, true},
	{"the exact last ACK", TH_ACK, 5001, 1001, 0, 0, false, false},
	{"data", TH_ACK | TH_PUSH, 5001, 1001, 10, 0, true, false},
	{"ACK of something else", TH_ACK, 5001, 1000, 0, 0, true, false},
};

void PrintTo(const tw_case &k, std::ostream *os) { *os << k.name; }

class TimeWait : public ::testing::TestWithParam<tw_case> {
protected:
	void SetUp() override { reset_world(); }
};

TEST_P(TimeWait, Segment)
{
	const tw_case &k = GetParam();
	tw_sock t;
	tcphdr th = {};
	th.th_flags = k.flags;
	th.th_seq = k.seq;
	th.th_ack = k.ack;
	tcpopt to = {};
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	INP_LOCK(t.c.inp);
	EXPECT_EQ(tcp_timewait(&t.tw, &to, &th, m, k.len), k.result);
	if (k.result == 1) {
		EXPECT_EQ(fk().twcloses, 1);
		m_freem(m);
	} else {
		EXPECT_FALSE(mtx_owned(&t.c.inp->inp_mtx));
	}
	EXPECT_EQ(fk().twresponds.size(), k.answered ? 1u : 0u);
	if (k.answered)
		EXPECT_EQ(fk().twresponds[0], TH_ACK);
	EXPECT_EQ(fk().msl_resets.size(), k.restarted ? 1u : 0u);
	if (k.restarted)
		EXPECT_EQ(fk().msl_resets[0], 2 * tcp_msl);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, TimeWait, ::testing::ValuesIn(tw_cases), case_name<tw_case>);

// A new SYN closes the time-wait record and reaches the listener on the
// second lookup.
TEST(TcpInputTimeWait, NewSynReachesTheListener)
{
	reset_world();
	tcp_sock l(false, SO_ACCEPTCONN);
	tw_sock t;
	seg s;
	s.flags = TH_SYN;
	s.seq = 9000;
	tcp_input(s.packet(), 20);
	EXPECT_EQ(fk().twcloses, 1);
	EXPECT_EQ(fk().sc_add, 1);
	EXPECT_TRUE(fk().responds.empty());
}

} // namespace
} // namespace tcpin

namespace tcpin {
namespace {

// The IPv6 entry: the 20 header bytes behind the offset must be in the
// first buffer, pulled there only for a looped-back packet.
struct v6_case {
	const char *name;
	int bytes, split, off;
	bool looped;
	int want;
};

const v6_case v6_cases[] = {
	{"one buffer holding the header", 60, 0, 40, false, 257},
	{"one buffer too short", 50, 0, 40, false, 258},
	{"a chain split inside the header", 80, 45, 40, false, 258},
	{"a looped-back chain is pulled up", 80, 45, 40, true, 257},
	{"a chain whose first buffer holds the header", 80, 64, 40, false, 257},
};

class Tcp6Entry : public ::testing::TestWithParam<v6_case> {
protected:
	void SetUp() override { reset_world(); }
};

void PrintTo(const v6_case &k, std::ostream *os) { *os << k.name; }

TEST_P(Tcp6Entry, Contiguity)
{
	const v6_case &k = GetParam();
	std::vector<uint8_t> b(size_t(k.bytes), 0);
	b[0] = 0x60;
	mbuf *m = inettest::make_mbuf(b, 0, k.split);
	if (k.looped)
		m->flags |= M_SKIP_FIREWALL;
	int64_t live = inettest::mbufs_live();
	int off = k.off;
	int64_t held = k.split > 0 ? 2 : 1;
	EXPECT_EQ(tcp6_input(&m, &off, IPPROTO_TCP), k.want);
	// Taken on every path: refused, or handed to input (which has no
	// IPv6 connections to give it to).
	EXPECT_EQ(inettest::mbufs_live(), live - held);
}

INSTANTIATE_TEST_SUITE_P(TcpInput, Tcp6Entry, ::testing::ValuesIn(v6_cases),
    case_name<v6_case>);

} // namespace
} // namespace tcpin
