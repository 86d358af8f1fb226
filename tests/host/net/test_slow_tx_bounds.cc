// What a peer's flood of slow-protocol frames can draw from a port: at
// most three LACPDUs in any Fast_Periodic_Time, seven marker responses
// and ten slow-protocol frames in all in any second, a LACPDU held back
// going out once it fits with the latest state, markers never starving
// the LACPDUs; and a bounded number of log lines for refused ones.

#include <string>

#include "lacp_fixture.h"
#include "../support/log_capture.h"
#include "vlx/vlx_ratelimit.h"

namespace lacptest {
namespace {

TEST(SlowTxWindow, AtMostNInAnySpan)
{
	slow_tx_window<3> w = {};
	const int span = 100;
	struct {
		int now, wait;
	} const steps[] = {
	    {0, 0}, {10, 0}, {20, 0},	// three fit at once
	    {30, 70}, {99, 1},		// the fourth waits for the first to age
	    {100, 0}, {105, 5}, {110, 0},
	};
	for (const auto &s : steps) {
		const int wait = w.wait(s.now, span);
		EXPECT_EQ(wait, s.wait) << s.now;
		if (wait == 0)
			w.record(s.now);
	}
	// Across the wrap of the tick counter.
	slow_tx_window<1> one = {};
	one.record(INT32_MAX - 10);
	EXPECT_EQ(one.wait(INT32_MIN + 9, span), 80);
	EXPECT_EQ(one.wait(INT32_MIN + 89, span), 0);
}

// The number of frames member 0 sent in each tick, as the flood ran.
struct flood_log {
	std::vector<int> per_tick;
	// The most frames in any window of span ticks.
	int most_in(int span) const
	{
		int most = 0;
		for (size_t i = 0; i < per_tick.size(); i++) {
			int n = 0;
			for (size_t j = i; j < per_tick.size() && j < i + size_t(span); j++)
				n += per_tick[j];
			most = n > most ? n : most;
		}
		return most;
	}
};

// Each tick, frames(w, k) makes the tick's k-th frame of the flood.
template <typename F>
flood_log
flood(bundle_world &w, double secs, int per_tick, F frames)
{
	flood_log log;
	const int n = int(secs * hz);
	for (int t = 0; t < n; t++) {
		const size_t before = w.sent_by(0);
		for (int k = 0; k < per_tick; k++)
			frames(w, t * per_tick + k);
		callout_tick();
		log.per_tick.push_back(int(w.sent_by(0) - before));
	}
	return log;
}

// Port 0 running LACP for a while, what it sent forgotten.
lacp_port &
settled(bundle_world &w)
{
	w.start(0);
	w.run(3);
	w.sent.clear();
	return w.port(0);
}

// A LACPDU from the partner that has us wrong (another port number of
// ours, so it asks for an answer), telling of port priority prio.
void
asks_answer(lacp_port &p, int i, uint16_t prio = 0x80)
{
	peer_pdu pdu(p, ACT | AGG | TMO);
	peer_pdu::put16(pdu.b + LACPDU_PARTNER_PORT, uint16_t(100 + i % 50));
	peer_pdu::put16(pdu.b + LACPDU_ACTOR_PORT_PRIO, prio);
	lacp_process_lacpdu_receive_event(&p, pdu.b);
}

TEST(SlowTxBounds, ALacpduFloodDrawsAtMostThreeAFastPeriod)
{
	bundle_world w;
	lacp_port &p = settled(w);
	const uint32_t tx = p.lacpdu_tx;
	// 600 over two seconds, each with another port priority.
	uint16_t last = 0;
	const flood_log log = flood(w, 2, 600 / (2 * hz) + 1, [&](bundle_world &, int i) {
		last = uint16_t(0x100 + i);
		asks_answer(p, i, last);
	});
	EXPECT_LE(log.most_in(Fast_Periodic_Time * hz), LACPDUS_PER_FAST_PERIOD);
	EXPECT_GE(w.sent_by(0), 4u) << "answers still go, within the bound";
	EXPECT_EQ(p.lacpdu_tx - tx, uint32_t(w.sent_by(0)));
	// The answer held last goes once it fits, with what we know now.
	w.run(1.1);
	EXPECT_FALSE(p.lp_ntt);
	const std::vector<uint8_t> &f = w.sent.back().bytes;
	EXPECT_EQ(f[14 + LACPDU_PARTNER_PORT_PRIO] << 8 | f[14 + LACPDU_PARTNER_PORT_PRIO + 1], last);
}

TEST(SlowTxBounds, AMarkerFloodDrawsAtMostSevenResponsesASecond)
{
	bundle_world w(1, LACP_MODE_OFF);
	uint8_t pdu[LACPDU_LEN] = {2, 1, 1, 16};
	const flood_log log = flood(w, 2, 400 / (2 * hz) + 1, [&](bundle_world &ww, int) {
		i802_3_slow_recv_input(slow_frame(ww, 0, 124, 2, false, pdu));
	});
	EXPECT_EQ(log.most_in(hz), MARKER_RESPONSES_PER_SECOND);
	EXPECT_GT(w.port(0).marker_rx, 400u);
	EXPECT_EQ(w.port(0).marker_response_tx, uint32_t(w.sent_by(0)));
	// A new second, new answers.
	w.run(1);
	w.sent.clear();
	i802_3_slow_recv_input(slow_frame(w, 0, 124, 2, false, pdu));
	EXPECT_EQ(w.sent_by(0), 1u);
}

TEST(SlowTxBounds, LacpdusAndMarkerResponsesShareTenASecond)
{
	bundle_world w;
	lacp_port &p = settled(w);
	uint8_t marker[LACPDU_LEN] = {2, 1, 1, 16};
	const flood_log log = flood(w, 3, 4, [&](bundle_world &ww, int i) {
		if (i % 2 == 0) {
			i802_3_slow_recv_input(slow_frame(ww, 0, 124, 2, false, marker));
			return;
		}
		asks_answer(p, i);
	});
	EXPECT_LE(log.most_in(hz), SLOW_FRAMES_PER_SECOND);
	// The markers never starve the LACPDUs: they still go out, a second
	// apart at most.
	size_t lacpdus = 0;
	for (const sent_frame &f : w.sent)
		lacpdus += f.bytes.size() > 14 && f.bytes[14] == SLOW_SUBTYPE_LACP;
	EXPECT_GE(lacpdus, 3u);
}

// Lines of refused LACPDUs are throttled; the counter counts them all.
TEST(SlowTxBounds, RefusedLacpduLinesAreThrottled)
{
	bundle_world w;
	w.start(0);
	lacp_rx_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
	LogCapture log;
	peer_pdu pdu(w.port(0), ACT | AGG);
	for (int i = 0; i < 500; i++)
		i802_3ad_recv_lacp_pdu(slow_frame(w, 0, 123, 1, false, pdu.b));
	const std::string text = log.take();
	size_t lines = 0;
	for (size_t at = 0; (at = text.find("length mismatch for lacp", at)) != std::string::npos; at++)
		lines++;
	EXPECT_GE(lines, 1u);
	EXPECT_LE(lines, 11u) << "a burst of ten, then about one a second";
	EXPECT_EQ(w.port(0).illegal_rx, 500u);
}

} // namespace
} // namespace lacptest
