// The retransmit bookkeeping the NFS and RPC clients share: time-outs,
// the round-trip estimators, and the window a call joins, leaves and
// halves on a resend.
#include <gtest/gtest.h>

#include "nfs/rpc_rexmit.h"

using namespace kernel;

namespace {

constexpr int backoff[8] = { 2, 4, 8, 16, 32, 64, 128, 256 };
constexpr uint32_t SENT = 0x02, TIMING = 0x01, OTHER = 0x40;

struct Call {
	uint32_t flags = 0;
	int32_t rexmit = 0, rtt = 0;
	int32_t srtt[REXMIT_TIMER_CLASSES] = {}, sdrtt[REXMIT_TIMER_CLASSES] = {};
	int32_t sent = 0, cwnd = 16 * REXMIT_CWNDSCALE, timeouts = 0;

	rexmit_view view()
	{
		return {&flags, SENT, TIMING, &rexmit, &rtt, srtt, sdrtt, &sent, &cwnd, &timeouts};
	}
};

TEST(RexmitTimeout, EstimatedOrFixedThenBackedOff)
{
	const int32_t srtt[4] = { 800, 800, 800, 160 }, sdrtt[4] = { 10, 0, 10, 3 };
	const struct { int cls, timeouts, want; } cases[] = {
		{ 0, 0, 100 },				// not estimated: the fixed time-out
		{ 5, 0, 100 },				// beyond the classes: likewise
		{ -1, 0, 100 },
		{ 1, 0, (((800 + 3) >> 2) + 10 + 1) >> 1 },	// small calls: half
		{ 2, 0, (((800 + 3) >> 2) + 0 + 1) >> 1 },
		{ 3, 0, ((800 + 7) >> 3) + 10 + 1 },		// large calls: whole
		{ 4, 0, ((160 + 7) >> 3) + 3 + 1 },
		{ 0, 1, 200 },
		{ 0, 3, 800 },
		{ 0, 8, 25600 },
		{ 3, 2, (((800 + 7) >> 3) + 10 + 1) * 4 },
	};
	for (auto c : cases)
		EXPECT_EQ(rexmit_timeout(c.cls, 100, srtt, sdrtt, c.timeouts, backoff), c.want)
		    << c.cls << " " << c.timeouts;
}

TEST(RexmitRtt, SamplesMoveTheEstimatorsOfTheirClassOnly)
{
	const struct { int cls; int32_t rtt, srtt, sdrtt, want_srtt, want_sdrtt; } cases[] = {
		// d = rtt + 1 - srtt/8; srtt += d; sdrtt += |d| - sdrtt/4
		{ 1, 99, 800, 0, 800, 0 },		// on the estimate: no change
		{ 2, 149, 800, 40, 850, 40 + 50 - 10 },
		{ 3, 49, 800, 40, 750, 40 + 50 - 10 },	// faster: the deviation grows too
		{ 4, 0, 0, 0, 1, 1 },
	};
	for (auto c : cases) {
		int32_t srtt[4] = { -1, -1, -1, -1 }, sdrtt[4] = { -1, -1, -1, -1 };
		srtt[c.cls - 1] = c.srtt;
		sdrtt[c.cls - 1] = c.sdrtt;
		rexmit_rtt_sample(srtt, sdrtt, c.cls, c.rtt);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(srtt[i], i == c.cls - 1 ? c.want_srtt : -1) << c.cls << " " << i;
			EXPECT_EQ(sdrtt[i], i == c.cls - 1 ? c.want_sdrtt : -1) << c.cls << " " << i;
		}
	}
	for (int cls : { 0, 5, -3 }) {
		int32_t srtt[4] = { 7, 7, 7, 7 }, sdrtt[4] = { 7, 7, 7, 7 };
		rexmit_rtt_sample(srtt, sdrtt, cls, 1000);
		for (int i = 0; i < 4; i++)
			EXPECT_TRUE(srtt[i] == 7 && sdrtt[i] == 7) << cls;
	}
}

TEST(RexmitWindow, FirstSendJoinsResendHalvesAndCounts)
{
	Call c;
	c.flags = TIMING | OTHER;
	c.rtt = -1;
	EXPECT_FALSE(rexmit_timer_sent(c.view()));
	EXPECT_EQ(c.flags, TIMING | OTHER | SENT);
	EXPECT_EQ(c.sent, REXMIT_CWNDSCALE);
	EXPECT_EQ(c.rexmit, 0);
	EXPECT_EQ(c.rtt, 0);

	c.rtt = -1;
	EXPECT_TRUE(rexmit_timer_sent(c.view()));
	EXPECT_EQ(c.flags, OTHER | SENT);	// a resent call is not timed
	EXPECT_EQ(c.sent, REXMIT_CWNDSCALE);
	EXPECT_EQ(c.rexmit, 1);
	EXPECT_EQ(c.cwnd, 8 * REXMIT_CWNDSCALE);
	EXPECT_EQ(c.rtt, 0);

	// The window halves down to one call and no further.
	for (int i = 0; i < 6; i++)
		(void)rexmit_timer_sent(c.view());
	EXPECT_EQ(c.cwnd, REXMIT_CWNDSCALE);
	EXPECT_EQ(c.rexmit, 7);
}

TEST(RexmitWindow, CountStopsAtTheLimit)
{
	Call c;
	c.rexmit = REXMIT_MAXREXMIT - 1;
	rexmit_count(c.view());
	EXPECT_EQ(c.rexmit, REXMIT_MAXREXMIT);
	rexmit_count(c.view());
	EXPECT_EQ(c.rexmit, REXMIT_MAXREXMIT);
}

TEST(RexmitWindow, ReleaseOnlyTakesBackWhatASentCallHolds)
{
	Call c;
	c.sent = 3 * REXMIT_CWNDSCALE;
	c.flags = OTHER;
	rexmit_release(c.view());
	EXPECT_EQ(c.sent, 3 * REXMIT_CWNDSCALE);
	c.flags = OTHER | SENT;
	rexmit_release(c.view());
	EXPECT_EQ(c.sent, 2 * REXMIT_CWNDSCALE);
	EXPECT_EQ(c.flags, OTHER);
	rexmit_release(c.view());
	EXPECT_EQ(c.sent, 2 * REXMIT_CWNDSCALE);
}

TEST(RexmitReply, OpensAFullWindowReleasesSamplesAndEndsTimeouts)
{
	const int S = REXMIT_CWNDSCALE;
	const struct {
		int32_t sent, cwnd;
		uint32_t flags;
		int cls;
		int32_t want_cwnd, want_sent, want_srtt;
	} cases[] = {
		// A full window grows by about one call: S*S/cwnd, rounded.
		{ 4 * S, 4 * S, SENT | TIMING, 1, 4 * S + (S * S + 2 * S) / (4 * S), 3 * S, 96 },
		// Not full: unchanged.
		{ 2 * S, 4 * S, SENT, 1, 4 * S, S, 80 },
		// At the top it stays there.
		{ REXMIT_MAXCWND, REXMIT_MAXCWND, SENT | TIMING, 3, REXMIT_MAXCWND,
		    REXMIT_MAXCWND - S, 96 },
		// Not timed, or of no class: the estimators are left alone
		// (srtt 80 plus the sample of 25: 80 + 26 - 80/8 = 96).
		{ 0, S, TIMING, 0, S, 0, 80 },
	};
	for (auto c : cases) {
		Call r;
		r.sent = c.sent;
		r.cwnd = c.cwnd;
		r.flags = c.flags;
		r.timeouts = 5;
		r.rtt = 25;
		for (int i = 0; i < 4; i++)
			r.srtt[i] = 80;
		rexmit_replied(r.view(), c.cls);
		EXPECT_EQ(r.cwnd, c.want_cwnd) << c.sent << " " << c.cwnd;
		EXPECT_EQ(r.sent, c.want_sent) << c.sent;
		EXPECT_EQ(r.flags & SENT, 0u);
		EXPECT_EQ(r.timeouts, 0);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(r.srtt[i], i == c.cls - 1 ? c.want_srtt : 80) << i;
	}
}

} // namespace
