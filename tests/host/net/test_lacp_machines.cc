// The kernel's 802.3ad machines against IEEE 802.1AX behaviour on the
// callout clock: receive machine timeouts and defaults, selection with
// loopback and partner checks, mux attach and collecting/distributing,
// periodic transmission rates, the transmitted LACPDU, and the engine's
// stillness under the daemon and on a replicated engine.

#include "lacp_fixture.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"

namespace lacptest {
namespace {

// A partner that answers each of our LACPDUs and reflects what it learnt:
// with in_sync set it reports Synchronization once it sees our port.
void
partner_says(bundle_world &w, int i, uint8_t state, const uint8_t *sys = PEER_SYS, uint16_t key = 0x22)
{
	peer_pdu pdu(w.port(i), state, sys, key, uint16_t(7 + i));
	lacp_process_lacpdu_receive_event(&w.port(i), pdu.b);
}

TEST(LacpReceive, SilentPartnerExpiresThenDefaults)
{
	bundle_world w;
	w.start(0);
	lacp_port &p = w.port(0);
	ASSERT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	EXPECT_TRUE(p.lp_actor_oper_state & LACP_STATE_EXPIRED);
	EXPECT_TRUE(p.lp_partner_oper.state & TMO);
	w.run(2.9);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	w.run(0.2);
	ASSERT_EQ(p.lp_rcv_state, LACP_RCV_DEFAULTED);
	EXPECT_FALSE(p.lp_actor_oper_state & LACP_STATE_EXPIRED);
	EXPECT_TRUE(p.lp_actor_oper_state & LACP_STATE_DEFAULTED);
	// The partner admin values: priority 1, state 0x46, port and key as
	// configured.
	EXPECT_EQ(p.lp_partner_oper.sys_prio, 1);
	EXPECT_EQ(p.lp_partner_oper.state, 0x46);
	EXPECT_EQ(p.lp_partner_oper.port, 1);
	EXPECT_EQ(p.lp_partner_oper.key, 0x11);
	// Only CURRENT ports are selected.
	EXPECT_EQ(p.lp_selected, LACP_UNSELECTED);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_DETACHED);
}

TEST(LacpReceive, PduMovesExpiredAndDefaultedToCurrent)
{
	for (double wait : {0.0, 4.0}) {
		bundle_world w;
		w.start(0);
		w.run(wait);
		partner_says(w, 0, ACT | AGG);
		lacp_port &p = w.port(0);
		EXPECT_EQ(p.lp_rcv_state, LACP_RCV_CURRENT) << wait;
		EXPECT_FALSE(p.lp_actor_oper_state & LACP_STATE_DEFAULTED);
		EXPECT_EQ(memcmp(p.lp_partner_oper.system, PEER_SYS, 6), 0);
		EXPECT_EQ(p.lp_partner_oper.key, 0x22);
		EXPECT_EQ(p.lp_partner_oper.port, 7);
	}
}

TEST(LacpReceive, CurrentWhileFollowsOurTimeout)
{
	struct {
		uint16_t periodic;
		double expires;
	} cases[] = {{LACP_PERIODIC_FAST, 3}, {LACP_PERIODIC_SLOW, 90}};
	for (auto &c : cases) {
		bundle_world w(1, LACP_MODE_ACTIVE, c.periodic);
		w.start(0);
		partner_says(w, 0, ACT | AGG);
		lacp_port &p = w.port(0);
		ASSERT_EQ(p.lp_rcv_state, LACP_RCV_CURRENT);
		w.run(c.expires - 0.1);
		EXPECT_EQ(p.lp_rcv_state, LACP_RCV_CURRENT) << c.expires;
		w.run(0.2);
		EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED) << c.expires;
		// EXPIRED always waits the short timeout.
		w.run(3.1);
		EXPECT_EQ(p.lp_rcv_state, LACP_RCV_DEFAULTED) << c.expires;
	}
}

TEST(LacpReceive, SwitchToSlowRestartsCurrentWhileAtNinetySeconds)
{
	bundle_world w;
	w.start(0);
	partner_says(w, 0, ACT | AGG);
	w.run(2);
	w.lacp.al_periodic = LACP_PERIODIC_SLOW;
	lacp_process_aggr_event(&w.port(0), &w.lacp);
	EXPECT_FALSE(w.port(0).lp_actor_oper_state & TMO);
	w.run(89.8);
	EXPECT_EQ(w.port(0).lp_rcv_state, LACP_RCV_CURRENT);
	w.run(0.4);
	EXPECT_EQ(w.port(0).lp_rcv_state, LACP_RCV_EXPIRED);
}

TEST(LacpReceive, PortDownDisablesAndPduWithPortZeroIsIgnored)
{
	bundle_world w;
	w.start(0);
	lacp_port &p = w.port(0);
	peer_pdu zero(p, ACT | AGG, PEER_SYS, 0x22, 0);
	lacp_process_lacpdu_receive_event(&p, zero.b);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	w.member[0].ifd_ifflags |= 0x1;
	lacp_process_port_event(&p);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_PORT_DISABLED);
	EXPECT_FALSE(p.lp_partner_oper.state & SYN);
	w.member[0].ifd_ifflags &= ~0x1u;
	lacp_process_port_event(&p);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
}

TEST(LacpReceive, ModeOffIsLacpDisabled)
{
	bundle_world w(1, LACP_MODE_OFF);
	w.start(0);
	EXPECT_EQ(w.port(0).lp_rcv_state, LACP_RCV_LACP_DISABLED);
	EXPECT_FALSE(w.port(0).lp_partner_oper.state & AGG);
	w.lacp.al_mode = LACP_MODE_ACTIVE;
	lacp_process_aggr_event(&w.port(0), &w.lacp);
	EXPECT_EQ(w.port(0).lp_rcv_state, LACP_RCV_EXPIRED);
}

// ----- selection and mux

TEST(LacpMux, AttachesAfterWaitAndCollectsOncePartnerIsInSync)
{
	bundle_world w;
	w.start(0);
	lacp_port &p = w.port(0);
	partner_says(w, 0, ACT | AGG);
	ASSERT_EQ(p.lp_selected, LACP_SELECTED);
	EXPECT_EQ(w.lacp.al_nselected, 1u);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_WAITING);
	w.run(1.9);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_WAITING);
	w.run(0.2);
	ASSERT_EQ(p.lp_mux_state, LACP_MUX_ATTACHED);
	EXPECT_TRUE(p.lp_actor_oper_state & SYN);
	EXPECT_EQ(p.lp_actor_oper_state & (COL | DIS), 0);
	EXPECT_EQ(p.lp_actor_sync_trans, 1u);
	// The partner reports sync once it has seen our port in sync.
	partner_says(w, 0, ACT | AGG | SYN);
	ASSERT_EQ(p.lp_mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	EXPECT_EQ(p.lp_actor_oper_state & (COL | DIS), COL | DIS);
	EXPECT_GT(w.linkstate_calls, 0);
	// Losing the partner's sync goes back to ATTACHED.
	const int calls = w.linkstate_calls;
	partner_says(w, 0, ACT | AGG);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_ATTACHED);
	EXPECT_EQ(p.lp_actor_oper_state & (COL | DIS), 0);
	EXPECT_EQ(w.linkstate_calls, calls + 1);
}

TEST(LacpMux, PartnerChangeUnselectsAndDetaches)
{
	bundle_world w;
	w.start(0);
	lacp_port &p = w.port(0);
	partner_says(w, 0, ACT | AGG);
	w.run(2.1);
	partner_says(w, 0, ACT | AGG | SYN);
	ASSERT_EQ(p.lp_mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	const uint32_t unselects = p.lp_unselect_events;
	partner_says(w, 0, ACT | AGG | SYN, PEER_SYS, 0x33);	// a new key
	EXPECT_EQ(p.lp_unselect_events, unselects + 1);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_ATTACHED);
	EXPECT_EQ(w.lacp.al_nselected, 0u);
	w.run(0.1);
	// The next run detaches it and it is selected again with the new key.
	partner_says(w, 0, ACT | AGG | SYN, PEER_SYS, 0x33);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_DETACHED);
	partner_says(w, 0, ACT | AGG | SYN, PEER_SYS, 0x33);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_WAITING);
}

// A partner that changes its key in every LACPDU (claiming sync each
// time) cannot make the member carry traffic, however often it sends:
// each change unselects the port, and a port selected again waits
// Aggregate_Wait_Time (2 s) before it attaches. The same partner keeping
// its key collects once and stays.
TEST(LacpMux, APartnerChangingKeysEveryPduNeverCollects)
{
	struct {
		double every;		// seconds between the partner's PDUs
		int pdus;
		bool new_keys;
		int entries;		// times the port entered COLLECTING_DISTRIBUTING
	} rows[] = {
	    {0.05, 200, true, 0}, {0.5, 40, true, 0}, {1.0, 20, true, 0}, {3.0, 8, true, 0},
	    {1.0, 20, false, 1},
	};
	for (auto r : rows) {
		bundle_world w;
		w.start(0);
		lacp_port &p = w.port(0);
		int entries = 0;
		uint32_t last = p.lp_mux_state;
		for (int i = 0; i < r.pdus; i++) {
			partner_says(w, 0, ACT | AGG | SYN, PEER_SYS, uint16_t(r.new_keys ? 0x100 + i : 0x22));
			// Sampled each tenth of a second, as the link would be seen.
			for (double t = 0; t < r.every; t += 0.1) {
				w.run(r.every < 0.1 ? r.every : 0.1);
				if (p.lp_mux_state == LACP_MUX_COLLECTING_DISTRIBUTING &&
				    last != LACP_MUX_COLLECTING_DISTRIBUTING)
					entries++;
				last = p.lp_mux_state;
			}
		}
		EXPECT_EQ(entries, r.entries) << r.every << (r.new_keys ? " new keys" : " one key");
		EXPECT_LE(p.lp_unselect_events, uint32_t(r.pdus)) << r.every;
	}
}

TEST(LacpSelection, LoopedBackLinkIsNeverSelected)
{
	bundle_world w;
	w.start(0);
	for (int i = 0; i < 5; i++) {
		partner_says(w, 0, ACT | AGG | SYN, OUR_SYS, 0x11);
		w.run(1);
	}
	EXPECT_EQ(w.port(0).lp_selected, LACP_UNSELECTED);
	EXPECT_EQ(w.port(0).lp_mux_state, LACP_MUX_DETACHED);
}

TEST(LacpSelection, SecondPortNeedsTheSamePartnerAndAggregation)
{
	struct {
		const uint8_t *sys;
		uint16_t key;
		uint8_t state;
		bool selected;
	} cases[] = {
	    {PEER_SYS, 0x22, ACT | AGG, true},
	    {PEER_SYS, 0x23, ACT | AGG, false},
	    {OUR_SYS + 0, 0x22, ACT | AGG, false},	// another partner system
	    {PEER_SYS, 0x22, ACT, false},		// individual link
	};
	for (auto &c : cases) {
		bundle_world w;
		w.start(0);
		w.start(1);
		partner_says(w, 0, ACT | AGG);
		ASSERT_EQ(w.port(0).lp_mux_state, LACP_MUX_WAITING);
		const uint8_t other[6] = {0x02, 0xcc, 0, 0, 0, 3};
		partner_says(w, 1, c.state, c.sys == OUR_SYS ? other : c.sys, c.key);
		EXPECT_EQ(w.port(1).lp_selected == LACP_SELECTED, c.selected) << int(c.key) << " " << int(c.state);
	}
}

// ----- periodic transmission

TEST(LacpPeriodic, RateFollowsThePartnersTimeout)
{
	struct {
		uint16_t mode;
		uint8_t partner;
		double secs;
		size_t min, max;
	} cases[] = {
	    {LACP_MODE_ACTIVE, ACT | AGG | TMO, 10, 10, 13},	// every second
	    {LACP_MODE_ACTIVE, ACT | AGG, 95, 3, 6},		// every 30 s
	    {LACP_MODE_PASSIVE, AGG, 95, 0, 0},		// both passive
	};
	for (auto &c : cases) {
		bundle_world w(1, c.mode);
		w.start(0);
		partner_says(w, 0, c.partner);
		w.sent.clear();
		// Keep the partner current and in sync without new information.
		for (double t = 0; t < c.secs; t += 1) {
			w.run(1);
			if (int(t) % 2 == 0) {
				peer_pdu pdu(w.port(0), uint8_t(c.partner | SYN), PEER_SYS, 0x22, 7);
				// Matching what we last sent raises no NTT of its own.
				lacp_process_lacpdu_receive_event(&w.port(0), pdu.b);
			}
		}
		size_t periodic = 0;
		for (auto &f : w.sent)
			periodic += f.member == 0;
		EXPECT_GE(periodic, c.min) << c.secs;
		EXPECT_LE(periodic, c.max + (c.min ? 4 : 0)) << c.secs;
	}
}

TEST(LacpTransmit, LacpduLayout)
{
	bundle_world w;
	w.start(0);
	EXPECT_TRUE(w.sent.empty());
	w.run(1.05);	// the first periodic LACPDU
	ASSERT_EQ(w.sent.size(), 1u);
	const sent_frame &f = w.sent.back();
	ASSERT_EQ(f.bytes.size(), 124u);
	EXPECT_TRUE(f.tagged);
	const uint8_t *b = f.bytes.data();
	EXPECT_EQ(memcmp(b, I802_SLOW_PROTOCOLS_MULTICAST_ADDR, 6), 0);
	const uint8_t src[6] = {0x52, 0x54, 0, 0, 0, 0x10};
	EXPECT_EQ(memcmp(b + 6, src, 6), 0);
	EXPECT_EQ(b[12] << 8 | b[13], 0x8809);
	EXPECT_EQ(b[14], 1);
	EXPECT_EQ(b[15], 1);
	EXPECT_EQ(b[16], 1);
	EXPECT_EQ(b[17], 20);
	EXPECT_EQ(b[18] << 8 | b[19], 0x8000);
	EXPECT_EQ(memcmp(b + 20, OUR_SYS, 6), 0);
	EXPECT_EQ(b[26] << 8 | b[27], 0x11);
	EXPECT_EQ(b[28] << 8 | b[29], 0x80);
	EXPECT_EQ(b[30] << 8 | b[31], 1);
	EXPECT_EQ(b[32], w.port(0).lp_actor_oper_state);
	EXPECT_EQ(b[36], 2);
	EXPECT_EQ(b[37], 20);
	EXPECT_EQ(b[56], 3);
	EXPECT_EQ(b[57], 16);
	EXPECT_EQ(b[72], 0);
	EXPECT_EQ(b[73], 0);
	auto zero = [&](int from, int n) {
		for (int i = from; i < from + n; i++)
			if (b[i] != 0)
				return false;
		return true;
	};
	EXPECT_TRUE(zero(33, 3));
	EXPECT_TRUE(zero(53, 3));
	EXPECT_TRUE(zero(58, 14));
	EXPECT_TRUE(zero(74, 50));
	EXPECT_EQ(w.port(0).lacpdu_tx, uint32_t(w.sent_by(0)));
}

// ----- who runs the machines

TEST(LacpEngine, DaemonInChargeLeavesMachinesStill)
{
	bundle_world w(0);
	lacp_port &p = w.port(0);
	lacp_init(&p);
	lacp_state_init_userspace(&p);
	partner_says(w, 0, ACT | AGG | SYN);
	lacp_process_port_event(&p);
	lacp_process_aggr_event(&p, &w.lacp);
	w.run(5);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_INITIALIZE);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_DETACHED);
	EXPECT_TRUE(w.sent.empty());
	// The daemon's state: collecting and distributing with its partner.
	uint8_t o[LACP_OPTS_LEN] = {};
	uint16_t flags = LACP_OPT_APPLY_STATE, mode = LACP_MODE_ACTIVE, key = 0x44;
	memcpy(o + LACP_OPT_FLAGS, &flags, 2);
	memcpy(o + LACP_OPT_MODE, &mode, 2);
	memcpy(o + LACP_OPT_PARTNER_SYS, PEER_SYS, 6);
	memcpy(o + LACP_OPT_PARTNER_KEY, &key, 2);
	o[LACP_OPT_ACTOR_STATE] = ACT | AGG | SYN | COL | DIS;
	lacp_update_state_userspace(&w.lacp, &p, o);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	EXPECT_EQ(w.lacp.al_nselected, 1u);
	EXPECT_EQ(w.lacp.al_agg.partner_key, 0x44u);
	EXPECT_EQ(w.linkstate_calls, 1);
	o[LACP_OPT_ACTOR_STATE] = ACT | AGG;
	lacp_update_state_userspace(&w.lacp, &p, o);
	EXPECT_EQ(p.lp_mux_state, LACP_MUX_DETACHED);
	EXPECT_EQ(w.lacp.al_nselected, 0u);
	EXPECT_EQ(w.linkstate_calls, 2);
}

TEST(LacpEngine, ReplicatedEngineHoldsStillThenRearmsOnce)
{
	bundle_world w;
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	w.start(0);
	lacp_port &p = w.port(0);
	ASSERT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	w.sent.clear();
	w.run(20);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	EXPECT_TRUE(w.sent.empty());
	caps.is_state_replica = 0;
	// The first expiry after the switch only re-arms (3 s), the next acts.
	w.run(3.1);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_EXPIRED);
	w.run(3.1);
	EXPECT_EQ(p.lp_rcv_state, LACP_RCV_DEFAULTED);
	vlx_cap_p = saved;
}

TEST(LacpEngine, SystemMacSysctlKeepsTheOldAddressOnBadText)
{
	bundle_world w;
	auto set = [](const char *text) {
		return kernel_sysctlbyname(nullptr, "net.link.ether.lacp.system_mac_address", nullptr,
		    nullptr, const_cast<char *>(text), strlen(text) + 1, nullptr, 0);
	};
	ASSERT_EQ(set("00:11:22:33:44:55"), 0);
	const uint8_t want[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
	EXPECT_EQ(memcmp(lacp_system_vars.mac, want, 6), 0);
	EXPECT_EQ(set("00:11:22:zz"), 0);
	EXPECT_EQ(memcmp(lacp_system_vars.mac, want, 6), 0);
	EXPECT_STREQ(lacp_system_vars.text, "00:11:22:zz");
}

} // namespace
} // namespace lacptest
