// The periodic machine of IEEE 802.1AX (6.4.13) when the partner asks for
// the short timeout while we run the slow period: PERIODIC_TX sets NTT, so
// one LACPDU leaves at once, and the machine goes on to the fast period
// with its timer running, sending every second from then on.

#include "../net/lacp_fixture.h"

namespace lacptest {
namespace {

void
partner_says(bundle_world &w, uint8_t state)
{
	peer_pdu pdu(w.port(0), state);
	lacp_process_lacpdu_receive_event(&w.port(0), pdu.b);
}

// The partner's PDUs, one a second for secs seconds: it stays current
// under our short timeout and, reflecting what we last sent, raises no
// NTT of its own.
void
keep_current(bundle_world &w, uint8_t state, int secs)
{
	for (int s = 0; s < secs; s++) {
		w.run(1);
		partner_says(w, state);
	}
}

// A bundle whose partner runs the long timeout, settled in the slow
// period with nothing left to send.
void
settle_slow(bundle_world &w)
{
	w.start(0);
	partner_says(w, ACT | AGG);
	keep_current(w, ACT | AGG | SYN, 6);
	ASSERT_EQ(w.port(0).lp_periodic_state, uint32_t(LACP_SLOW_PERIODIC));
	ASSERT_FALSE(w.port(0).lp_ntt);
	w.sent.clear();
}

TEST(LacpPeriodicEarly, PartnerAskingForFastPeriodGetsOneLacpduAtOnce)
{
	bundle_world w;
	settle_slow(w);
	const uint32_t tx = w.port(0).lacpdu_tx;
	// The same information, the timeout bit alone changed: nothing for
	// the receive machine's NTT.
	partner_says(w, ACT | AGG | SYN | TMO);
	ASSERT_EQ(w.sent_by(0), 1u) << "no LACPDU when the partner asked for the fast period";
	EXPECT_EQ(w.port(0).lacpdu_tx, tx + 1);
	EXPECT_FALSE(w.port(0).lp_ntt);
	EXPECT_EQ(w.port(0).lp_periodic_state, uint32_t(LACP_FAST_PERIODIC));
	// From then on one every Fast_Periodic_Time.
	for (int sec = 1; sec <= 6; sec++) {
		keep_current(w, ACT | AGG | SYN | TMO, 1);
		EXPECT_EQ(w.sent_by(0), size_t(1 + sec)) << "after " << sec << " s";
	}
}

TEST(LacpPeriodicEarly, PartnerStayingSlowWaitsForTheSlowPeriod)
{
	bundle_world w;
	settle_slow(w);
	partner_says(w, ACT | AGG | SYN);
	EXPECT_EQ(w.sent_by(0), 0u);
	EXPECT_EQ(w.port(0).lp_periodic_state, uint32_t(LACP_SLOW_PERIODIC));
	keep_current(w, ACT | AGG | SYN, Slow_Periodic_Time + 1);
	EXPECT_EQ(w.sent_by(0), 1u) << "the slow period's LACPDU";
}

TEST(LacpPeriodicEarly, PassivePairSendsNothingWhenTheTimeoutChanges)
{
	bundle_world w(1, LACP_MODE_PASSIVE);
	w.start(0);
	partner_says(w, AGG);
	w.run(5);
	w.sent.clear();
	partner_says(w, AGG | TMO);
	w.run(5);
	EXPECT_EQ(w.sent_by(0), 0u);
	EXPECT_EQ(w.port(0).lp_periodic_state, uint32_t(LACP_NO_PERIODIC));
}

} // namespace
} // namespace lacptest
