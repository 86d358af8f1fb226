// The round-trip estimator: the scaled estimates after each sample, the
// retransmit timeout and its bounds, and what a sample resets.

#include "tcp_conn_fixture.h"

#include "sys/kernel.h"

namespace kernel {
namespace {

using namespace tcptest;

struct rtt_step {
	int rtt;
	int32_t srtt, rttvar;
	uint32_t rttbest;
	int32_t rxtcur;		// with no slop; -1: the 64-second cap
};
struct rtt_case {
	const char *name;
	uint32_t rttmin;
	std::vector<rtt_step> steps;
};

class TcpRtt : public ::testing::TestWithParam<rtt_case> {};

TEST_P(TcpRtt, Samples)
{
	const rtt_case &c = GetParam();
	const int slop = tcp_rexmit_slop;
	tcp_rexmit_slop = 0;
	conn k;
	k.tp->t_rttmin = c.rttmin;
	for (const rtt_step &s : c.steps) {
		tcp_xmit_timer(k.tp, s.rtt);
		EXPECT_EQ(k.tp->t_srtt, s.srtt) << s.rtt;
		EXPECT_EQ(k.tp->t_rttvar, s.rttvar) << s.rtt;
		EXPECT_EQ(k.tp->t_rttbest, s.rttbest) << s.rtt;
		EXPECT_EQ(k.tp->t_rxtcur, s.rxtcur < 0 ? 64 * hz : s.rxtcur) << s.rtt;
	}
	tcp_rexmit_slop = slop;
}

// srtt is ticks x 32 and rttvar ticks x 16; each later sample moves srtt
// by an eighth of its error and rttvar by a quarter of the change in the
// deviation; rxtcur = srtt + 4 x rttvar in ticks, no less than rtt + 2
// and rttmin, no more than 64 seconds.
INSTANTIATE_TEST_SUITE_P(Estimates, TcpRtt, ::testing::Values(
    rtt_case{"first_sample", 2, {{10, 320, 80, 400, 30}}},
    rtt_case{"second_larger", 2, {{10, 320, 80, 400, 30}, {20, 356, 96, 400, 35}}},
    rtt_case{"steady", 2, {{8, 256, 64, 320, 24}, {9, 256, 48, 304, 20}, {9, 256, 36, 292, 17}}},
    rtt_case{"smaller_best", 2, {{20, 640, 160, 800, 60}, {2, 564, 196, 760, 66}}},
    rtt_case{"rttmin_floor", 50, {{1, 32, 8, 40, 50}}},
    rtt_case{"one_tick", 1, {{1, 32, 8, 40, 3}}},
    rtt_case{"capped_at_64s", 1, {{100000, 3200000, 800000, 4000000, -1}}},
    // A peer's echo from far in the past counts as the longest sample
    // taken (2^17 ticks), never wrapping the estimates.
    rtt_case{"echo_far_in_the_past", 1,
        {{10, 320, 80, 400, 30}, {0x7fffffff, 524564, 524304, 400, -1}}},
    rtt_case{"echo_past_half_the_clock", 1, {{-5, 4194304, 1048576, 5242880, -1}}}),
    [](const auto &i) { return std::string(i.param.name); });

TEST(TcpRttState, SampleResetsTimingAndBackoff)
{
	conn k;
	k.tp->t_rttmin = 2;
	k.tp->t_rtttime = 77;
	k.tp->t_rxtshift = 5;
	k.tp->t_softerror = 65;
	const uint32_t before = tcpstat.tcps_rttupdated;
	tcp_xmit_timer(k.tp, 4);
	tcp_xmit_timer(k.tp, 4);
	EXPECT_EQ(k.tp->t_rtttime, 0);
	EXPECT_EQ(k.tp->t_rxtshift, 0);
	EXPECT_EQ(k.tp->t_softerror, 0);
	EXPECT_EQ(k.tp->t_rttupdated, 2u);
	EXPECT_EQ(tcpstat.tcps_rttupdated, before + 2);
}

TEST(TcpRttState, SlopAdded)
{
	const int slop = tcp_rexmit_slop;
	tcp_rexmit_slop = 20;
	conn k;
	k.tp->t_rttmin = 2;
	tcp_xmit_timer(k.tp, 10);
	EXPECT_EQ(k.tp->t_rxtcur, 30 + 20);
	tcp_rexmit_slop = slop;
}

} // namespace
} // namespace kernel
