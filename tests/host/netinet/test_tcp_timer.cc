// The connection timers under a fake clock: the retransmission back-off
// and its drop, the keepalive sequence, replication roles and lost races.

#include "tcb_fixture.h"

#include <utility>

#include "sys/endian.h"
#include "sys/errno.h"

namespace tcbtest {
namespace {

class TcpTimer : public TcbTest {
protected:
	struct tcpstat before = {};
	void SetUp() override
	{
		TcbTest::SetUp();
		before = tcpstat;
		ticks = 1000;
	}
	// A block whose timeout base (larger of estimate and rttmin) is 1 s.
	tcpcb *one_second_base(int state)
	{
		tcpcb *tp = connected(ip4(10, 0, 0, 1), 1000, ip4(10, 0, 0, 2), 2000, state);
		tp->t_srtt = 0;
		tp->t_rttvar = 0;
		tp->t_rttmin = uint32_t(hz);
		tp->t_maxseg = 1000;
		tp->snd_wnd = tp->snd_cwnd = 64000;
		return tp;
	}
};

// Timeouts after each expiry, in tenths of a second, for a 1 s base (the
// first SYN went out with the table's first factor).
struct backoff_case {
	int state;
	std::vector<int> tenths;
};

TEST_F(TcpTimer, RetransmitBackOffFollowsItsTableAndDropsAtTheThirteenth)
{
	const std::vector<backoff_case> cases = {
	    {TCPS_ESTABLISHED, {22, 42, 82, 162, 322, 640, 640, 640, 640, 640, 640, 640}},
	    {TCPS_SYN_SENT, {12, 12, 12, 12, 22, 42, 82, 162, 322, 640, 640, 640}},
	};
	for (const backoff_case &c : cases) {
		tcpcb *tp = one_second_base(c.state);
		socket *so = socket_of(tp);
		tp->t_flags |= TF_REQ_SCALE | TF_REQ_TSTMP;
		for (size_t i = 0; i < c.tenths.size(); i++) {
			fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
			ASSERT_EQ(tp->t_rxtshift, int(i + 1));
			EXPECT_EQ(tp->t_rxtcur, c.tenths[i] * hz / 10) << "state " << c.state << " #" << i;
			EXPECT_EQ(tp->snd_cwnd, tp->t_maxseg);
			bool options = tp->t_flags & (TF_REQ_SCALE | TF_REQ_TSTMP);
			// A SYN goes without window scale and timestamps from the
			// third retransmission on.
			EXPECT_EQ(options, !(c.state == TCPS_SYN_SENT && i + 1 >= 3)) << i;
		}
		uint32_t drops = tcpstat.tcps_timeoutdrop;
		// Output may have noted why nothing got through (no route here).
		int error = tp->t_softerror != 0 ? tp->t_softerror : ETIMEDOUT;
		fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
		EXPECT_EQ(tcpstat.tcps_timeoutdrop, drops + 1);
		EXPECT_EQ(so->so_pcb, nullptr) << "dropped and closed";
		EXPECT_EQ(so->so_error, error);
	}
}

TEST_F(TcpTimer, RetransmitDropCarriesTheSoftError)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	socket *so = socket_of(tp);
	tp->t_rxtshift = TCP_MAXRXTSHIFT;
	tp->t_softerror = EHOSTUNREACH;
	fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(so->so_error, EHOSTUNREACH);
}

TEST_F(TcpTimer, FirstRetransmitSavesTheWindowAndLaterOnesResetTheEstimate)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	tp->t_srtt = 64 * hz;	// 2 s, x 32
	tp->t_rttvar = 0;
	tp->snd_cwnd = 20000;
	tp->snd_ssthresh = 30000;
	tp->snd_una = 500;
	tp->snd_nxt = tp->snd_max = 900;
	fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
	EXPECT_EQ(tp->snd_cwnd_prev, 20000u);
	EXPECT_EQ(tp->snd_ssthresh_prev, 30000u);
	EXPECT_EQ(tp->snd_nxt, 500u);
	EXPECT_EQ(tp->snd_recover, 900u);
	EXPECT_EQ(tp->snd_ssthresh, 10000u) << "half the smaller window, in segments";
	EXPECT_EQ(tp->t_rtttime, 0);
	for (int i = 2; i <= 3; i++)
		fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
	EXPECT_EQ(tp->t_srtt, 64 * hz) << "kept through the third";
	fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
	EXPECT_EQ(tp->t_srtt, 0);
	EXPECT_EQ(tp->t_rttvar, 2 * hz);
}

TEST_F(TcpTimer, KeepaliveProbesEightTimesThenDrops)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	socket *so = socket_of(tp);
	tcp_maxidle = tcp_keepcnt * tcp_keepintvl;
	// Input arms the timer with the idle time at every segment.
	tp->t_rcvtime = uint32_t(ticks);
	tcp_timer_activate(tp->keep_timer, tcp_keepidle, tcp_timer_keep, tp);
	advance(tcp_keepidle);
	for (int probe = 1; probe <= 8; probe++) {
		fire(tp->keep_timer, tcp_timer_keep, tp);
		ASSERT_EQ(tcpstat.tcps_keepprobe, before.tcps_keepprobe + probe);
		EXPECT_EQ(tp->keep_timer->c_time - ticks, tcp_keepintvl);
		advance(tcp_keepintvl);
	}
	EXPECT_EQ(uint32_t(ticks) - tp->t_rcvtime, uint32_t(7800 * hz));
	fire(tp->keep_timer, tcp_timer_keep, tp);
	EXPECT_EQ(tcpstat.tcps_keepdrops, before.tcps_keepdrops + 1);
	EXPECT_EQ(tcpstat.tcps_keepprobe, before.tcps_keepprobe + 8);
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(so->so_error, ETIMEDOUT);
}

TEST_F(TcpTimer, KeepaliveBeforeEstablishedDropsTheEmbryo)
{
	tcpcb *tp = one_second_base(TCPS_SYN_SENT);
	socket *so = socket_of(tp);
	fire(tp->keep_timer, tcp_timer_keep, tp);
	EXPECT_EQ(tcpstat.tcps_conndrops, before.tcps_conndrops + 1);
	EXPECT_EQ(so->so_pcb, nullptr);
}

TEST_F(TcpTimer, KeepaliveWithoutTheOptionOnlyWaits)
{
	always_keepalive = 0;
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	advance(10 * tcp_keepidle);
	fire(tp->keep_timer, tcp_timer_keep, tp);
	always_keepalive = 1;
	EXPECT_EQ(tcpstat.tcps_keepprobe, before.tcps_keepprobe);
	EXPECT_NE(tp->t_inpcb, nullptr);
	EXPECT_EQ(tp->keep_timer->c_time - ticks, tcp_keepidle);
}

socket *notice_socket;
int notice_error;
bool notice_before_drop;

void
close_notice(socket *so, int error)
{
	notice_socket = so;
	notice_error = error;
	notice_before_drop = so->so_pcb != nullptr;
}

TEST_F(TcpTimer, ReplicationRoles)
{
	struct role_case {
		uint16_t flags;
		bool acts, notice;
	};
	const role_case cases[] = {
	    {0, true, false},
	    {KVR_REPLICATED | 0x1, true, true},
	    {KVR_REPLICATED | 0x4, true, true},
	    {0x1, true, false},	// primary, not active: nothing to tell
	    {KVR_REPLICATED | 0x2, false, false},
	    {0x8, false, false},
	};
	kvr_psrm_async_close_hook = close_notice;
	for (const role_case &c : cases) {
		tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
		socket *so = socket_of(tp);
		kvr_sdrl rec = {};
		rec.kvr_flags = c.flags;
		so->so_kvr = &rec;
		notice_socket = nullptr;
		using timer = std::pair<callout *, void (*)(void *)>;
		for (auto [c_, fn] : {timer{tp->delack_timer, tcp_timer_delack},
		    timer{tp->persist_timer, tcp_timer_persist}}) {
			fire(c_, fn, tp);
			if (!c.acts)
				EXPECT_TRUE(callout_active(c_)) << "a secondary leaves its timer alone";
		}
		// Output restarts the back-off when it leaves persist: the last
		// expiry is set up here.
		tp->t_rxtshift = TCP_MAXRXTSHIFT;
		int error = tp->t_softerror != 0 ? tp->t_softerror : ETIMEDOUT;
		fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
		EXPECT_EQ(so->so_pcb == nullptr, c.acts) << c.flags;
		EXPECT_EQ(notice_socket == so, c.notice) << c.flags;
		if (c.notice) {
			EXPECT_EQ(notice_error, error) << "the error the drop gives";
			EXPECT_TRUE(notice_before_drop);
		}
		so->so_kvr = nullptr;
	}
	kvr_psrm_async_close_hook = nullptr;
}

TEST_F(TcpTimer, ALostRaceDoesNothing)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	// Rescheduled meanwhile: pending again.
	tcp_timer_activate(tp->rexmt_timer, 100, tcp_timer_rexmt, tp);
	tcp_timer_rexmt(tp);
	EXPECT_EQ(tp->t_rxtshift, 0);
	// Stopped meanwhile: no longer active.
	tcp_timer_activate(tp->rexmt_timer, 0, tcp_timer_rexmt, tp);
	EXPECT_FALSE(tcp_timer_active(tp->rexmt_timer));
	tcp_timer_rexmt(tp);
	EXPECT_EQ(tp->t_rxtshift, 0);
}

// A timer that lost its race leaves the SACK scoreboard alone: recovery
// in progress keeps its holes. One that runs starts afresh without them.
TEST_F(TcpTimer, ALostRaceKeepsTheScoreboard)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	tp->sack_enable = 1;
	tp->snd_una = 1000;
	tp->snd_nxt = tp->snd_max = 10000;
	uint8_t block[8];
	be32_put(block, 3000);
	be32_put(block + 4, 4000);
	tcpopt to = {};
	to.to_nsacks = 1;
	to.to_sacks = block;
	tcp_sack_doack(tp, &to, 1000);
	ASSERT_NE(tp->snd_holes_first, nullptr);
	using timer = std::pair<callout *, void (*)(void *)>;
	for (auto [c, fn] : {timer{tp->rexmt_timer, tcp_timer_rexmt},
	    timer{tp->msl2_timer, tcp_timer_2msl}}) {
		tcp_timer_activate(c, 100, fn, tp);	// rescheduled meanwhile
		fn(tp);
		EXPECT_NE(tp->snd_holes_first, nullptr);
		EXPECT_EQ(tp->snd_numholes, 1);
		tcp_timer_activate(c, 0, fn, tp);	// stopped meanwhile
		fn(tp);
		EXPECT_NE(tp->snd_holes_first, nullptr);
	}
	EXPECT_EQ(tp->t_rxtshift, 0);
	fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
	EXPECT_EQ(tp->snd_holes_first, nullptr);
	EXPECT_EQ(tp->snd_numholes, 0);
}

TEST_F(TcpTimer, FinWait2IdleLimit)
{
	tcpcb *tp = one_second_base(TCPS_FIN_WAIT_2);
	socket *so = socket_of(tp);
	tcp_maxidle = tcp_keepcnt * tcp_keepintvl;
	tp->t_rcvtime = uint32_t(ticks);
	advance(tcp_maxidle);
	fire(tp->msl2_timer, tcp_timer_2msl, tp);
	EXPECT_EQ(tp->msl2_timer->c_time - ticks, tcp_keepintvl) << "idle, not beyond the limit";
	advance(1);
	fire(tp->msl2_timer, tcp_timer_2msl, tp);
	EXPECT_EQ(so->so_pcb, nullptr);
}

TEST_F(TcpTimer, PersistDropsOnlyAfterAFullSilentBackOff)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	socket *so = socket_of(tp);
	tp->t_rcvtime = uint32_t(ticks);
	tp->t_rxtshift = TCP_MAXRXTSHIFT;
	advance(2558 * hz);	// below the back-off total of a 1 s base
	fire(tp->persist_timer, tcp_timer_persist, tp);
	EXPECT_EQ(tcpstat.tcps_persistdrop, before.tcps_persistdrop);
	EXPECT_FALSE(tp->t_flags & TF_FORCEDATA);
	advance(hz);
	tp->t_rxtshift = TCP_MAXRXTSHIFT;	// output restarted it on leaving persist
	(void)callout_stop(tp->rexmt_timer);
	fire(tp->persist_timer, tcp_timer_persist, tp);
	EXPECT_EQ(tcpstat.tcps_persistdrop, before.tcps_persistdrop + 1);
	EXPECT_EQ(so->so_pcb, nullptr);
}

TEST_F(TcpTimer, DelayedAckSetsAckNow)
{
	tcpcb *tp = one_second_base(TCPS_ESTABLISHED);
	fire(tp->delack_timer, tcp_timer_delack, tp);
	EXPECT_TRUE(tp->t_flags & TF_ACKNOW);
	EXPECT_EQ(tcpstat.tcps_delack, before.tcps_delack + 1);
}

} // namespace
} // namespace tcbtest
