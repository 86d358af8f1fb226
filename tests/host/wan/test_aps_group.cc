// SONET APS groups: ids, the group TLV, the choice of the active circuit
// on changes and deletes, the engines' messages and the switchover
// statistics. Two ports stand for the working and protect root
// controllers (the groups read only their names, types, levels and flags).

#include "sonet_fixture.h"

#include "netwan/if_aps_group.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace sonet {

using namespace kernel;

struct ApsGroup : fixture {
	gepeer::port_request req2;
	ifd *w = nullptr, *p = nullptr;	// working and protect controllers
	apsg_conf *wconf = nullptr, *pconf = nullptr;
	pfe_peer *peer = nullptr;

	void SetUp() override
	{
		fixture::SetUp();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		peer = gepeer::online_peer();
		ASSERT_NE(peer, nullptr);
		pfe_listeners[0] = peer;	// the engine of every FPC slot
		peer->pfe_listener_slot = &pfe_listeners[0];
		w = d;
		p = req2.add("ge-0/2/0", 7, 0x62);
		ASSERT_NE(p, nullptr);
		for (ifd *c : {w, p}) {
			c->ifd_type = 46;
			c->ifd_level = 0;
		}
		if_pfe_sonet_apsg_init();
	}
	void TearDown() override
	{
		for (const char *g : {"g1", "g2", "g3", "grp"})
			if_pfe_sonet_apsg_delete(w, g);
		free(wconf, M_DEVBUF);
		free(pconf, M_DEVBUF);
		p->ifd_type = saved_type;
		EXPECT_EQ(req2.remove(p), 0);
		pfe_listeners[0] = nullptr;
		pfe_peer_free(peer);
		pfe_listener_init();
		gepeer::wires.clear();
		fixture::TearDown();
	}
	int group_tlv(ifd *c, apsg_conf **slot, const char *name, int working, int conf,
	    uint16_t id = 0)
	{
		uint8_t b[4 + sizeof(apsg_conf)] = {};
		auto *t = reinterpret_cast<if_tlv *>(b);
		t->it_type = SONET_TLV_APS_GROUP;
		t->it_len = sizeof(b);
		apsg_conf v{};
		kernel::strlcpy(v.ac_name, name, sizeof(v.ac_name));
		v.ac_working = uint8_t(working);
		v.ac_conf = uint8_t(conf);
		v.ac_id = id;
		memcpy(b + 4, &v, sizeof(v));
		return if_pfe_sonet_apsg_ifdconfig_tlv(c, slot, t);
	}
	void pair(const char *name)
	{
		ASSERT_EQ(group_tlv(w, &wconf, name, 1, 1), 0);
		ASSERT_EQ(group_tlv(p, &pconf, name, 0, 1), 0);
	}
	std::vector<gepeer::wire> sent()
	{
		EXPECT_EQ(peer_flush(peer), 0);
		std::vector<gepeer::wire> v = gepeer::wires;
		gepeer::wires.clear();
		return v;
	}
};

TEST_F(ApsGroup, IdsRunFromOneAndAreReused)
{
	ASSERT_EQ(group_tlv(w, &wconf, "g1", 1, 1), 0);
	ASSERT_EQ(group_tlv(p, &pconf, "g2", 1, 1), 0);
	ASSERT_NE(if_pfe_sonet_apsg_lookup("g1"), nullptr);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g1")->ag_id, 1);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g2")->ag_id, 2);
	EXPECT_EQ(wconf->ac_id, 1);
	// Conf cleared: the group has no side left and goes with its id.
	ASSERT_EQ(group_tlv(w, &wconf, "g1", 1, 0), 0);
	EXPECT_EQ(wconf, nullptr);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g1"), nullptr);
	ASSERT_EQ(group_tlv(w, &wconf, "g3", 1, 1), 0);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g3")->ag_id, 1);
}

TEST_F(ApsGroup, ReplicatedIdOutOfRangeOrTakenCreatesNothing)
{
	ASSERT_EQ(group_tlv(w, &wconf, "g1", 1, 1), 0);
	apsg_conf c{};
	kernel::strlcpy(c.ac_name, "g2", sizeof(c.ac_name));
	c.ac_id = 128;
	EXPECT_EQ(if_pfe_sonet_apsg_process_add(p, &c), EINVAL);
	c.ac_id = 1;	// g1's
	EXPECT_EQ(if_pfe_sonet_apsg_process_add(p, &c), EINVAL);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g2"), nullptr);
	// Through the TLV the controller keeps no configuration of it.
	EXPECT_EQ(group_tlv(p, &pconf, "g2", 0, 1, 200), EINVAL);
	EXPECT_EQ(pconf, nullptr);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g2"), nullptr);
	// The refused ids stay as they were: the next free id is still 2.
	c.ac_id = 0;
	EXPECT_EQ(if_pfe_sonet_apsg_process_add(p, &c), 0);
	EXPECT_EQ(c.ac_id, 2);
}

TEST_F(ApsGroup, OnlyRootControllersOfTheThreeTypesTakeTheTlv)
{
	struct {
		uint16_t type;
		uint8_t level;
		bool taken;
	} const cases[] = {{46, 0, true}, {66, 0, true}, {47, 0, true}, {85, 0, false},
	    {46, 1, false}, {49, 0, false}};
	for (auto c : cases) {
		w->ifd_type = c.type;
		w->ifd_level = c.level;
		host_console_clear();
		ASSERT_EQ(group_tlv(w, &wconf, "g1", 1, 1), 0);
		EXPECT_EQ(if_pfe_sonet_apsg_lookup("g1") != nullptr, c.taken) << c.type;
		if (!c.taken) {
			EXPECT_TRUE(console_has("if_pfe_sonet_apsg_ifdconfig_tlv: tlv 170 not supported "
			    "for ifd ge-0/1/0 type"));
			EXPECT_EQ(wconf, nullptr);
		}
		if_pfe_sonet_apsg_delete(w, "g1");
		free(wconf, M_DEVBUF);
		wconf = nullptr;
	}
	w->ifd_level = 0;
}

TEST_F(ApsGroup, SecondConfSetChangesNothing)
{
	ASSERT_EQ(group_tlv(w, &wconf, "g1", 1, 1), 0);
	device_changes.clear();
	ASSERT_EQ(group_tlv(w, &wconf, "g2", 0, 1, 9), 0);
	EXPECT_TRUE(device_changes.empty());
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g2"), nullptr);
	EXPECT_STREQ(wconf->ac_name, "g1");
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("g1")->ag_state, APSG_WORKING_CONF);
}

TEST_F(ApsGroup, DeletingTheWorkingSideMakesProtectActive)
{
	pair("grp");
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->ag_state, APSG_WORKING_CONF | APSG_PROTECT_CONF);	// an add selects nothing
	int working = -1;
	EXPECT_EQ(if_pfe_sonet_apsg_lookup_by_ifd(p, &working), g);
	EXPECT_EQ(working, 0);
	(void)sent();
	// The working controller's change selects it and tells the engines.
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(w, wconf, APSG_OP_CHANGE), 0);
	EXPECT_EQ(g->ag_state, APSG_WORKING_CONF | APSG_PROTECT_CONF | APSG_WORKING_ACTIVE);
	auto m = sent();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].subtype, IF_MSG_IFD_APS_GROUP_UPDATE);
	ASSERT_EQ(m[0].payload.size(), 8u);
	EXPECT_EQ(gepeer::be32(&m[0].payload[0]), w->ifd_index);
	EXPECT_EQ(gepeer::be16(&m[0].payload[4]), g->ag_id);
	EXPECT_EQ(gepeer::be16(&m[0].payload[6]), 0x5);
	// Working deleted: protect takes over, the group stays.
	ASSERT_EQ(group_tlv(w, &wconf, "grp", 1, 0), 0);
	g = if_pfe_sonet_apsg_lookup("grp");
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->ag_state, APSG_PROTECT_CONF | APSG_PROTECT_ACTIVE);
	EXPECT_STREQ(g->ag_working, "");
	m = sent();
	ASSERT_GE(m.size(), 1u);
	EXPECT_EQ(m[0].subtype, IF_MSG_IFD_APS_GROUP_UPDATE);
	EXPECT_EQ(gepeer::be32(&m[0].payload[0]), p->ifd_index);
	EXPECT_EQ(gepeer::be16(&m[0].payload[6]), 0x6);
	// And the protect side goes too: so does the group.
	ASSERT_EQ(group_tlv(p, &pconf, "grp", 0, 0), 0);
	EXPECT_EQ(if_pfe_sonet_apsg_lookup("grp"), nullptr);
}

TEST_F(ApsGroup, DisabledControllerHandsOverAndGetsNoUpdate)
{
	pair("grp");
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	(void)sent();
	// Protect disabled and working disabled: each change selects the other.
	p->ifd_ifflags |= 0x1;
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(p, pconf, APSG_OP_CHANGE), 0);
	EXPECT_EQ(g->ag_state & (APSG_WORKING_ACTIVE | APSG_PROTECT_ACTIVE), APSG_WORKING_ACTIVE);
	(void)sent();
	w->ifd_ifflags |= 0x1;
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(w, wconf, APSG_OP_CHANGE), 0);
	// The protect side is disabled too: neither is active, nothing sent.
	EXPECT_EQ(g->ag_state & (APSG_WORKING_ACTIVE | APSG_PROTECT_ACTIVE), 0);
	EXPECT_TRUE(sent().empty());
	if_pfe_sonet_apsg_update_pfe(w, 1, g->ag_id);
	EXPECT_TRUE(console_has("if_pfe_sonet_apsg_update_pfe: IFD cannot be updated"));
	EXPECT_TRUE(sent().empty());
	w->ifd_ifflags &= ~0x1u;
	p->ifd_ifflags &= ~0x1u;
}

TEST_F(ApsGroup, SwitchoverMovesBundlesUnlessReplicated)
{
	pair("grp");
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(p, pconf, APSG_OP_CHANGE), 0);
	EXPECT_EQ(g->ag_state & APSG_PROTECT_ACTIVE, APSG_PROTECT_ACTIVE);
	EXPECT_EQ(g->ag_stats.as_count, 0u);
	(void)sent();
	// Replicated: the side is kept and the engines told, nothing more.
	vlx_cap_p->is_state_replica = 1;
	device_changes.clear();
	host_console_clear();
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(p, pconf, APSG_OP_CHANGE), 0);
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(g->ag_stats.as_count, 0u);
	EXPECT_TRUE(device_changes.empty());
	EXPECT_FALSE(console_has("Bulk link switchover"));
	// On the master the active side that has not been switched to is.
	EXPECT_EQ(if_pfe_sonet_apsg_process_event(p, pconf, APSG_OP_CHANGE), 0);
	EXPECT_TRUE(console_has("if_pfe_sonet_apsg_process_event: Bulk link switchover "
	    "(ge-0/2/0 -> ge-0/1/0) for SONET APS group grp"));
	EXPECT_EQ(g->ag_stats.as_count, 1u);
	EXPECT_STREQ(g->ag_stats.as_from, "ge-0/2/0");
	EXPECT_STREQ(g->ag_stats.as_to, "ge-0/1/0");
	EXPECT_EQ(device_changes, std::vector<uint32_t>{0x1000});
	auto m = sent();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].subtype, IF_MSG_BULK_ENABLE_IFD_STREAMS);
	EXPECT_EQ(gepeer::be32(&m[0].payload[0]), w->ifd_index);
}

TEST_F(ApsGroup, ControllerMediaAndFamilyDownReachTheGroup)
{
	pair("grp");
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	const uint16_t encaps = w->ifd_encaps;
	w->ifd_encaps = IFD_ENCAPS_CONTROLLER;
	// Media down of the enabled working controller keeps it active.
	if_pfe_ctlr_mdown(w, nullptr);
	EXPECT_EQ(g->ag_state & (APSG_WORKING_ACTIVE | APSG_PROTECT_ACTIVE), APSG_WORKING_ACTIVE);
	// Disabled, its family down hands over to the protect side.
	w->ifd_ifflags |= 0x1;
	EXPECT_EQ(if_pfe_ctlr_ifd_iffdown(w, 0), 0);
	EXPECT_EQ(g->ag_state & (APSG_WORKING_ACTIVE | APSG_PROTECT_ACTIVE), APSG_PROTECT_ACTIVE);
	// Below the root, or of another type, a controller has no group to tell.
	w->ifd_ifflags &= ~0x1u;
	w->ifd_type = 85;
	if_pfe_ctlr_mdown(w, nullptr);
	EXPECT_EQ(g->ag_state & (APSG_WORKING_ACTIVE | APSG_PROTECT_ACTIVE), APSG_PROTECT_ACTIVE);
	w->ifd_type = 46;
	w->ifd_encaps = encaps;
}

TEST_F(ApsGroup, ChannelFindsItsRootsGroup)
{
	pair("grp");
	ifd chan{};
	kernel::strlcpy(chan.ifd_name, "t3-0/1/0:1", sizeof(chan.ifd_name));
	chan.ifd_level = 1;
	chan.ifd_controller = w;
	int working = 0;
	EXPECT_EQ(if_pfe_sonet_apsg_lookup_by_ifd(&chan, &working), if_pfe_sonet_apsg_lookup("grp"));
	EXPECT_EQ(working, 1);
	chan.ifd_controller = nullptr;
	EXPECT_EQ(if_pfe_sonet_apsg_lookup_by_ifd(&chan, &working), nullptr);
	EXPECT_EQ(working, 0);
}

TEST_F(ApsGroup, SwitchoverStatisticsTable)
{
	pair("grp");
	apsg_info *g = if_pfe_sonet_apsg_lookup("grp");
	struct {
		long start_s, start_us, end_s, end_us;
		uint32_t last, min, max, total;
	} const cases[] = {
		{100, 0, 100, 30000, 30, 30, 30, 30},
		{200, 990000, 201, 0, 10, 10, 30, 40},	// across a second
		{300, 0, 300, 20999, 20, 10, 30, 60},	// whole milliseconds
	};
	uint32_t n = 0;
	for (auto c : cases) {
		kernel::timeval s{c.start_s, c.start_us}, e{c.end_s, c.end_us};
		if_pfe_sonet_apsg_switchover_update(w, g, 1, &s, &e);
		EXPECT_EQ(g->ag_stats.as_count, ++n);
		EXPECT_EQ(g->ag_stats.as_start_sec, uint32_t(c.start_s));
		EXPECT_EQ(g->ag_stats.as_last_ms, c.last);
		EXPECT_EQ(g->ag_stats.as_min_ms, c.min);
		EXPECT_EQ(g->ag_stats.as_max_ms, c.max);
		EXPECT_EQ(g->ag_stats.as_total_ms, c.total);
	}
	EXPECT_TRUE(if_pfe_sonet_apsg_is_link_switchover_done(p, g));
	EXPECT_FALSE(if_pfe_sonet_apsg_is_link_switchover_done(w, g));
}

} // namespace sonet
