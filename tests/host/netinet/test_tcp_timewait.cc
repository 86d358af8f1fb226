// The time-wait record: its recycling test, entry into TIME_WAIT, and the
// two 2MSL lists with their sweep and reuse.

#include "tcb_fixture.h"

namespace tcbtest {
namespace {

// snd_nxt and rcv_nxt are given relative to where the elapsed time moves
// iss (1048576 bytes a second) and irs (250000 a second).
struct recycle_case {
	const char *what;
	int elapsed_s;
	uint32_t iss, irs;
	int32_t snd_off, rcv_off;
	int recyclable;
};

TEST(TcpTwRecycle, BothSequenceSpacesMustHaveMovedOn)
{
	const recycle_case cases[] = {
	    {"no time passed, nothing sent after", 0, 1000, 5000, 0, 0, 0},
	    {"both beyond", 1, 0, 0, -1, -1, 1},
	    {"send side reached, not beyond", 1, 0, 0, 0, -1, 0},
	    {"receive side reached, not beyond", 1, 0, 0, -1, 0, 0},
	    {"send side short", 2, 0, 0, 5000, -100, 0},
	    {"receive side short", 2, 0, 0, -100, 5000, 0},
	    {"across the wrap", 1, 0xfff00000u, 0xffffff00u, -1000, -10, 1},
	    {"ten seconds of a quiet connection", 10, 7, 9, -9000000, -2000000, 1},
	};
	for (const recycle_case &c : cases) {
		tcptw tw = {};
		tw.t_starttime = 5000;
		ticks = 5000 + c.elapsed_s * hz;
		uint32_t t = uint32_t(c.elapsed_s * hz);
		tw.iss = c.iss;
		tw.snd_nxt = c.iss + t * uint32_t(1048576 / hz) + uint32_t(c.snd_off);
		tw.irs = c.irs;
		tw.rcv_nxt = c.irs + t * uint32_t(250000 / hz) + uint32_t(c.rcv_off);
		EXPECT_EQ(tcp_twrecycleable(&tw), c.recyclable) << c.what;
	}
}

class TcpTimewait : public TcbTest {
protected:
	// A connection put into TIME_WAIT; its socket is left to the test.
	tcptw *enter(int port, uint32_t flags = 0)
	{
		tcpcb *tp = connected(ip4(10, 0, 0, 1), port, ip4(10, 0, 0, 2), 80, TCPS_TIME_WAIT);
		inpcb *inp = tp->t_inpcb;
		socket *so = socket_of(tp);
		so->so_options = SO_REUSEADDR | SO_KEEPALIVE;
		tp->t_flags = flags;
		tp->snd_nxt = 111;
		tp->rcv_nxt = 2000;
		tp->rcv_adv = 2000 + 4096;
		tp->rcv_scale = 2;
		tp->ts_recent = 77;
		tp->iss = 10;
		tp->irs = 20;
		tp->t_starttime = uint32_t(ticks);
		INP_LOCK(inp);
		tcp_twstart(tp);
		EXPECT_EQ(so->so_pcb, nullptr) << "the socket left its block";
		EXPECT_TRUE(inp->inp_vflag & INP_TIMEWAIT);
		return intotw(inp);
	}
	static std::vector<tcptw *> list(int i)
	{
		std::vector<tcptw *> v;
		for (tcptw *tw = twl_2msl[i].tw_next; tw != &twl_2msl[i]; tw = tw->tw_next)
			v.push_back(tw);
		return v;
	}
};

TEST_F(TcpTimewait, StartKeepsWhatLateSegmentsNeed)
{
	ticks = 100;
	tcptw *tw = enter(1001, TF_REQ_TSTMP | TF_RCVD_TSTMP);
	EXPECT_EQ(tw->snd_nxt, 111u);
	EXPECT_EQ(tw->rcv_nxt, 2000u);
	EXPECT_EQ(tw->last_win, 1024u) << "shifted by the receive scale";
	EXPECT_EQ(tw->t_recent, 77u);
	EXPECT_EQ(tw->tw_so_options, uint16_t(SO_REUSEADDR | SO_KEEPALIVE));
	EXPECT_EQ(tw->tw_cred, root);
	EXPECT_EQ(tw->tw_time, 100 + 2 * tcp_msl);
	EXPECT_EQ(tcbinfo.ipi_count, 1u);
	// The bind test reads the record's options.
	ASSERT_NE(in_pcb_tw_so_options, nullptr);
	EXPECT_EQ(in_pcb_tw_so_options(tw->tw_inpcb), SO_REUSEADDR | SO_KEEPALIVE);
	tcptw *none = enter(1002, TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_NOOPT);
	EXPECT_EQ(none->t_recent, 0u) << "no timestamps without options";
}

TEST_F(TcpTimewait, ListsKeepExpiryOrderAndTheSweepClosesBoth)
{
	ticks = 1000;
	tcptw *a = enter(2001);
	ticks = 1010;
	tcptw *b = enter(2002);
	tcptw *c = enter(2003);
	EXPECT_EQ(list(0), (std::vector<tcptw *>{}));
	EXPECT_EQ(list(1), (std::vector<tcptw *>{a, b, c})) << "2 x MSL is longer than one MSL";
	// Rescheduled for one MSL: moves to list 0.
	tcp_timer_2msl_reset(b, tcp_msl);
	EXPECT_EQ(list(0), (std::vector<tcptw *>{b}));
	EXPECT_EQ(list(1), (std::vector<tcptw *>{a, c}));
	// Nothing is due yet.
	tcp_slowtimo();
	EXPECT_EQ(tcbinfo.ipi_count, 3u);
	// b is due (1010 + MSL) and a (1000 + 2 MSL), c not (1010 + 2 MSL).
	ticks = 1000 + 2 * tcp_msl;
	tcp_slowtimo();
	EXPECT_EQ(list(0), (std::vector<tcptw *>{}));
	EXPECT_EQ(list(1), (std::vector<tcptw *>{c}));
	EXPECT_EQ(tcbinfo.ipi_count, 1u);
	tcp_timer_2msl_stop(c);
	EXPECT_EQ(list(1), (std::vector<tcptw *>{}));
	EXPECT_EQ(c->tw_time, 0);
	(void)tcp_twclose(c, 0);
}

TEST_F(TcpTimewait, ReuseHandsBackTheOldestRecord)
{
	ticks = 500;
	tcptw *a = enter(3001);
	ticks = 600;
	enter(3002);
	uint32_t closed = tcpstat.tcps_closed;
	EXPECT_EQ(tcp_timer_2msl_tw(1), a) << "the oldest, not yet due";
	EXPECT_EQ(tcpstat.tcps_closed, closed + 1);
	EXPECT_EQ(a->tw_inpcb, nullptr);
	EXPECT_EQ(a->tw_cred, nullptr) << "credential released";
	EXPECT_EQ(tcbinfo.ipi_count, 1u);
	uma_zfree(tcptw_zone, a);
}

TEST_F(TcpTimewait, TheLookupReapsARecyclableRecord)
{
	ticks = 700;
	tcptw *tw = enter(4001);
	inpcb *inp = tw->tw_inpcb;
	ASSERT_NE(in_pcb_tw_reap, nullptr);
	INP_LOCK(inp);
	EXPECT_EQ(in_pcb_tw_reap(inp), 0) << "not yet: sequence spaces unmoved";
	INP_UNLOCK(inp);
	advance(10 * hz);
	INP_LOCK(inp);
	EXPECT_EQ(in_pcb_tw_reap(inp), 1);
	EXPECT_EQ(tcbinfo.ipi_count, 0u);
}

} // namespace
} // namespace tcbtest
