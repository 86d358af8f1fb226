// The system-state record: every word for each combination of inputs, the
// cluster variant over the default one, the nodes that set the inputs and
// the triggers that recompute it.

#include "vlx_fixture.h"

#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"

static ::testing::Environment *const vlx_env =
    ::testing::AddGlobalTestEnvironment(new vlxtest::VlxEnv);

namespace vlxtest {
namespace {

struct inputs {
	uint32_t cid;
	int master;		// tnp_master_re
	int32_t failover, multichassis;
	int slaves;
};

void
apply(const inputs &in)
{
	tnp_chassis_id = in.cid;
	tnp_master_re = in.master;
	vlx_failover_state = in.failover;
	vlx_multichassis_state = in.multichassis;
	vlx_set_slave_peers(in.slaves);
	vlx_update_system_state();
}

// Word order: main_chassis multichassis main_master lcc_master master
// backup_synced lcc_master_mc main_master_mc state_replica (9)
// has_slave_peers special_linklocal lcc lcc_backup not_backup_synced
// lcc_relay ttp_owner primary_master primary_backup peer_master
// commit_master kkcm_server.
struct row {
	const char *what;
	inputs in;
	words expect;
};

const row default_rows[] = {
	{"single chassis master", {0, 1, 0, 0, 0},
	    {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0}},
	{"single chassis backup, failover 1", {0, 0, 1, 0, 0},
	    {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
	{"single chassis backup, failover 3, slave peer", {0, 0, 3, 0, 1},
	    {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
	{"single chassis backup, failover 2", {0, 0, 2, 0, 0},
	    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
	{"no TNP master yet", {0, -1, 0, 0, 0},
	    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
	{"master flag 2 is not master", {0, 2, 1, 0, 0},
	    {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
	{"master of a master with slave peers", {0, 1, 1, 0, 1},
	    {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0}},
	{"LCC master, multichassis 1", {2, 1, 0, 1, 0},
	    {0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0}},
	{"LCC master, multichassis 0", {2, 1, 0, 0, 0},
	    {0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0}},
	{"LCC master, multichassis -1", {4, 1, 0, -1, 0},
	    {0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0}},
	{"LCC backup, failover 1", {2, 0, 1, 1, 0},
	    {0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
	{"switch chassis master, multichassis 1", {16, 1, 0, 1, 0},
	    {1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0}},
	{"switch chassis backup", {16, 0, 0, 0, 0},
	    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
};

TEST_F(VlxTest, DefaultVariantSetsEveryWord)
{
	for (const row &r : default_rows) {
		SCOPED_TRACE(r.what);
		*vlx_cap_p = {};
		apply(r.in);
		EXPECT_EQ(record(), r.expect);
		// The same inputs from a record full of ones: every word is
		// rewritten but the two the rules leave alone.
		for (int32_t *w = &vlx_cap_p->is_main_chassis; w <= &vlx_cap_p->kkcm_server; w++)
			*w = 1;
		vlx_update_system_state();
		words ones = r.expect;
		ones[9] = 1;
		ones[21] = 1;
		EXPECT_EQ(record(), ones);
	}
}

struct cluster_row {
	const char *what;
	inputs in;
	uint8_t state;
	words expect;
};

// The cluster variant runs over the default record of the same inputs and
// leaves the words it does not name as they were.
const cluster_row cluster_rows[] = {
	{"primary over a master", {0, 1, 0, 0, 0}, 1,
	    {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0}},
	{"secondary over a synced backup", {0, 0, 1, 0, 0}, 2,
	    {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
	{"no state over a master: primary backup", {0, 1, 0, 0, 0}, 0,
	    {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0}},
	{"unknown state 7: as no state", {0, 1, 0, 0, 0}, 7,
	    {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0}},
	{"secondary over an LCC master", {2, 1, 0, 1, 0}, 2,
	    {0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0}},
};

TEST_F(VlxTest, ClusterVariantDecidesByTheClusterState)
{
	for (const cluster_row &r : cluster_rows) {
		SCOPED_TRACE(r.what);
		reset();
		apply(r.in);
		mcluster_context.mc_cluster = 1;
		mcluster_context.mc_state = r.state;
		vlx_update_system_state();
		EXPECT_EQ(record(), r.expect);
	}
}

TEST_F(VlxTest, FailoverAndMultichassisNodesRecompute)
{
	tnp_master_re = 0;
	vlx_update_system_state();
	EXPECT_EQ(vlx_cap_p->is_state_replica, 0);
	int v = 1;
	ASSERT_EQ(set_int("hw.re.failover", &v, sizeof(v)), 0);
	EXPECT_EQ(vlx_failover_state, 1);
	EXPECT_EQ(vlx_cap_p->is_backup_synced, 1);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 1);
	int got = 0;
	size_t len = sizeof(got);
	ASSERT_EQ(get("hw.re.failover", &got, &len), 0);
	EXPECT_EQ(got, 1);
	EXPECT_EQ(len, sizeof(got));
	// A value too short for an int is refused and changes nothing.
	int16_t shortv = 0;
	EXPECT_EQ(set_int("hw.re.failover", &shortv, sizeof(shortv)), EINVAL);
	EXPECT_EQ(vlx_failover_state, 1);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 1);
	v = 0;
	ASSERT_EQ(set_int("hw.re.failover", &v, sizeof(v)), 0);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 0);

	// An LCC master becomes a replica with the multichassis state.
	tnp_chassis_id = 2;
	tnp_master_re = 1;
	vlx_update_system_state();
	EXPECT_EQ(vlx_cap_p->is_lcc_master_mc, 0);
	v = 1;
	ASSERT_EQ(set_int("hw.re.multichassis", &v, sizeof(v)), 0);
	EXPECT_EQ(vlx_cap_p->is_lcc_master_mc, 1);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 1);
	EXPECT_EQ(vlx_cap_p->lcc_relay, 1);
	EXPECT_EQ(vlx_cap_p->has_slave_peers, 1);
	EXPECT_EQ(set_int("hw.re.multichassis", &shortv, 1), EINVAL);
	EXPECT_EQ(vlx_multichassis_state, 1);
	// A read into a buffer too small for the value.
	char small[2];
	len = sizeof(small);
	EXPECT_EQ(get("hw.re.multichassis", small, &len), ENOMEM);
}

TEST_F(VlxTest, StoredNodesKeepTheirValues)
{
	struct node {
		const char *name;
		int initial;
	} nodes[] = {
		{"hw.re.failover_error", 0}, {"hw.re.multichassis_error", 0},
		{"hw.re.multichassis_reconnect_error", 0}, {"hw.re.config_sync_error", 0},
		{"hw.re.issu_state", 0}, {"hw.re.ggsn_package", 0},
		{"hw.re.mcl_primary_nsr_ipv4addr", 0}, {"hw.ore.present", 0},
		{"hw.ore.alive", 0}, {"hw.ore.shadow_creg", 0x1f}, {"hw.lcc.alive_mask", 0},
	};
	for (const node &n : nodes) {
		SCOPED_TRACE(n.name);
		int got = -1;
		size_t len = sizeof(got);
		ASSERT_EQ(get(n.name, &got, &len), 0);
		EXPECT_EQ(got, n.initial);
		int v = 0x1234;
		ASSERT_EQ(set_int(n.name, &v, sizeof(v)), 0);
		len = sizeof(got);
		ASSERT_EQ(get(n.name, &got, &len), 0);
		EXPECT_EQ(got, 0x1234);
		ASSERT_EQ(set_int(n.name, &n.initial, sizeof(n.initial)), 0);
	}
	const char mac[] = "00:11:22:33:44:55";
	ASSERT_EQ(set_int("hw.ore.fxp0_hw_addr", mac, sizeof(mac)), 0);
	char buf[24] = {};
	size_t len = sizeof(buf);
	ASSERT_EQ(get("hw.ore.fxp0_hw_addr", buf, &len), 0);
	EXPECT_STREQ(buf, mac);
	// The string node holds 23 characters and the terminator.
	char longer[25];
	std::memset(longer, 'a', sizeof(longer));
	longer[24] = '\0';
	EXPECT_NE(set_int("hw.ore.fxp0_hw_addr", longer, sizeof(longer)), 0);
}

TEST_F(VlxTest, TnpAndPeerChangesRecompute)
{
	tnp_set_master_re(1);
	EXPECT_EQ(vlx_cap_p->is_master, 1);
	EXPECT_EQ(vlx_cap_p->is_main_master, 1);
	tnp_sys_set_cid(2);
	EXPECT_EQ(vlx_cap_p->is_lcc, 1);
	EXPECT_EQ(vlx_cap_p->is_lcc_master, 1);
	EXPECT_EQ(vlx_cap_p->is_main_master, 0);
	tnp_set_master_re(0x100);	// the low byte: none
	EXPECT_EQ(vlx_cap_p->is_master, 0);
	EXPECT_EQ(vlx_cap_p->is_lcc_backup, 1);
	tnp_sys_set_cid(0);
	EXPECT_EQ(vlx_cap_p->is_lcc, 0);
	EXPECT_EQ(vlx_cap_p->is_primary_backup, 1);

	vlx_set_slave_peers(1);
	EXPECT_EQ(vlx_cap_p->has_slave_peers, 1);
	// The peer code's clearing of its slave peer reaches the record.
	clear_slave_peer();
	EXPECT_EQ(vlx_cap_p->has_slave_peers, 0);
}

TEST_F(VlxTest, ReplicationServerIsSlotZeroOrTheClusterPrimary)
{
	vlx_setup_kkcm_server_cap();
	EXPECT_EQ(vlx_cap_p->kkcm_server, 1) << "slot 0";
	vlx_re_slotid = 1;
	vlx_setup_kkcm_server_cap();
	EXPECT_EQ(vlx_cap_p->kkcm_server, 0);
	vlx_re_slotid = 0;

	mcluster_context.mc_cluster = 1;
	vlx_cap_p->is_primary_master = 0;
	vlx_setup_kkcm_server_cap();
	EXPECT_EQ(vlx_cap_p->kkcm_server, 0);
	vlx_cap_p->is_primary_master = 1;
	vlx_setup_kkcm_server_cap();
	EXPECT_EQ(vlx_cap_p->kkcm_server, 1);
}

TEST_F(VlxTest, ReplicationServerAddress)
{
	iri_ipv4addr_ore = 0x0500000a;
	vlx_mcl_primary_nsr_ipv4addr = 0xc0a80001;
	EXPECT_EQ(vlx_get_kvr_server_ipv4addr(), 0x0500000au);
	mcluster_context.mc_cluster = 2;
	EXPECT_EQ(vlx_get_kvr_server_ipv4addr(), 0x0100a8c0u) << "network order";
	iri_ipv4addr_ore = 0;
	vlx_mcl_primary_nsr_ipv4addr = 0;
}

} // namespace
} // namespace vlxtest
