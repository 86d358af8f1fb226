// The cluster record: its set-up from the chassis EEPROM's nibbles, the
// management software's updates through hw.re.mcluster_context_update,
// what they recompute and call, and the cluster's virtual TNP neighbour.

#include "vlx_fixture.h"

#include <vector>

#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace vlxtest {
namespace {

using ctx = mcluster_context_t;

// The kernel's version text names the KVR line for the scope's life.
struct kvr_kernel {
	char saved[3];
	kvr_kernel()
	{
		std::memcpy(saved, version, 3);
		std::memcpy(version, "KVR", 3);
	}
	~kvr_kernel() { std::memcpy(version, saved, 3); }
};

std::vector<int> switchovers;
void
record_switchover(int to_master)
{
	switchovers.push_back(to_master);
}

int
update(const void *rec, size_t len)
{
	return set_int("hw.re.mcluster_context_update", rec, len);
}

ctx
read_ctx()
{
	ctx c;
	std::memset(&c, 0xee, sizeof(c));
	size_t len = sizeof(c);
	EXPECT_EQ(get("hw.re.mcluster_context", &c, &len), 0);
	EXPECT_EQ(len, sizeof(c));
	return c;
}

bool
same(const ctx &a, const ctx &b)
{
	return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(VlxTest, InitFromTheClusterByte)
{
	const ctx alone = {0, 0, 0, 0, 1, 0, {0, 0}, 0};
	mcluster_context.mc_state = 2;
	mcluster_init(0, 1);
	EXPECT_TRUE(same(mcluster_context, alone)) << "not a KVR kernel";
	EXPECT_FALSE(is_kvr());

	kvr_kernel k;
	EXPECT_TRUE(is_kvr());
	struct row {
		int member, cluster;
		ctx expect;
	} rows[] = {
		{0, 1, {2, 1, 0, 0, 2, 7, {0, 0}, 1}},
		{1, 0, {1, 2, 0, 0, 2, 7, {0, 0}, 2}},
		{2, 14, {15, 3, 0, 0, 2, 7, {0, 0}, 4}},
		{3, 1, alone},
		{15, 15, alone},
		{0, 15, alone},
		{-1, 1, alone},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(::testing::Message() << r.member << "/" << r.cluster);
		std::memset(&mcluster_context, 0x5a, sizeof(mcluster_context));
		mcluster_init(r.member, r.cluster);
		EXPECT_TRUE(same(mcluster_context, r.expect));
	}
}

TEST_F(VlxTest, ContextNodesAndTheirErrors)
{
	kvr_kernel k;
	mcluster_init(0, 1);
	ctx c = read_ctx();
	EXPECT_TRUE(same(c, mcluster_context));

	// The record is read-only; its value needs all 12 bytes.
	EXPECT_EQ(set_int("hw.re.mcluster_context", &c, sizeof(c)), EPERM);
	char small[8];
	size_t len = sizeof(small);
	EXPECT_EQ(get("hw.re.mcluster_context", small, &len), ENOMEM);

	// An update of any other size is refused and changes nothing.
	ctx n = c;
	n.mc_state = 1;
	n.mc_primary = 1;
	uint8_t big[13] = {};
	std::memcpy(big, &n, sizeof(n));
	for (size_t bad : {size_t(0), size_t(1), size_t(11), size_t(13)}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(update(big, bad), EINVAL);
		EXPECT_TRUE(same(mcluster_context, c));
	}
	EXPECT_EQ(vlx_cap_p->is_primary_master, 0);

	// hw.re.mcluster_status: the four bytes from the state on.
	int status = -1;
	len = sizeof(status);
	ASSERT_EQ(get("hw.re.mcluster_status", &status, &len), 0);
	EXPECT_EQ(status, 0x07020000);
	EXPECT_EQ(set_int("hw.re.mcluster_status", &status, sizeof(status)), EPERM);
}

TEST_F(VlxTest, UpdateTakesStateAndMembersOnly)
{
	kvr_kernel k;
	mcluster_init(1, 3);
	tnp_master_re = 0;
	kvr_switchover_callback = record_switchover;
	switchovers.clear();
	ctx n;
	std::memset(&n, 0x77, sizeof(n));	// bytes 0, 1, 4 and 5 are not taken
	n.mc_state = 1;
	n.mc_primary = 2;
	n.mc_member_byte[0] = 9;
	n.mc_member_byte[1] = 8;
	n.mc_member_mask = 3;
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	const ctx want = {4, 2, 1, 2, 2, 7, {9, 8}, 3};
	EXPECT_TRUE(same(read_ctx(), want));
	// The cluster primary: master words, no switchover from state 0.
	EXPECT_EQ(vlx_cap_p->is_primary_master, 1);
	EXPECT_EQ(vlx_cap_p->peer_master, 1);
	EXPECT_EQ(vlx_cap_p->ttp_owner, 1);
	EXPECT_EQ(vlx_cap_p->is_master, 0) << "the TNP flag still says backup";
	EXPECT_EQ(vlx_cap_p->kkcm_server, 1);
	EXPECT_TRUE(switchovers.empty());
	int status = 0;
	size_t len = sizeof(status);
	ASSERT_EQ(get("hw.re.mcluster_status", &status, &len), 0);
	EXPECT_EQ(status, 0x07020201);

	// Only the member mask changes: nothing is recomputed or called.
	vlx_cap_p->is_primary_master = 0;
	n.mc_member_mask = 1;
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	EXPECT_EQ(mcluster_context.mc_member_mask, 1u);
	EXPECT_EQ(vlx_cap_p->is_primary_master, 0);
	EXPECT_TRUE(switchovers.empty());

	// Primary to secondary, secondary to none: the replication code is
	// told it left each state.
	n.mc_state = 2;
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 1);
	EXPECT_EQ(vlx_cap_p->is_primary_backup, 1);
	EXPECT_EQ(vlx_cap_p->kkcm_server, 0);
	n.mc_state = 0;
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	EXPECT_EQ(vlx_cap_p->is_state_replica, 0);
	EXPECT_EQ(vlx_cap_p->is_primary_backup, 1);
	n.mc_state = 9;		// unknown: counted as primary backup
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	EXPECT_EQ(vlx_cap_p->is_primary_master, 0);
	EXPECT_EQ(vlx_cap_p->is_primary_backup, 1);
	EXPECT_EQ(switchovers, (std::vector<int>{0, 1}));
}

// fxp1 with unit 0, as the board's internal port to the other member.
struct fxp1 {
	ifd dev = {};
	ifl unit = {};
	sockaddr_dl sdl = {};
	static constexpr uint8_t mac[6] = {0x02, 0, 0x01, 0, 0, 0x04};
	fxp1()
	{
		std::strcpy(dev.ifd_name, "fxp1");
		ether_sdl_init(&sdl, mac);
		dev.ifd_lladdr = &sdl;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}
	~fxp1()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

TEST_F(VlxTest, VirtualTnpNeighbourFollowsThePrimary)
{
	kvr_kernel k;
	mcluster_init(0, 1);
	const uint32_t v = 0xf200001;
	EXPECT_EQ(mcluster_virtual_tnp_addr(), v);
	uint32_t saved_server = tnp_addr_chassis_server, saved_local = tnp_local_addr;
	tnp_addr_chassis_server = 0x1234;
	EXPECT_EQ(mcluster_update_virtual_tnp(1), ENOENT) << "no fxp1";
	EXPECT_EQ(tnp_addr_chassis_server, 0x1234u);
	EXPECT_EQ(tnp_neighbor_lookup(v, nullptr), nullptr);

	fxp1 port;
	tnp_local_addr = 0x10000004;
	ctx n = mcluster_context;
	n.mc_state = 1;
	n.mc_primary = 1;	// this member
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	tnp_neighbor *nb = tnp_neighbor_lookup(v, &port.unit);
	ASSERT_NE(nb, nullptr);
	EXPECT_EQ(nb->local, 1);
	EXPECT_EQ(nb->preference, 0);
	EXPECT_EQ(nb->mtu, 1500);
	EXPECT_EQ(std::memcmp(nb->linkhdr, fxp1::mac, 6), 0) << "fxp1 own address";
	EXPECT_EQ(tnp_addr_chassis_server, v);
	// Staying primary through another state keeps the one entry.
	EXPECT_EQ(mcluster_update_virtual_tnp(1), 0);
	int copies = 0;
	for (const tnp_neighbor &e : tnp_neighbor_table)
		copies += e.address == v;
	EXPECT_EQ(copies, 1);

	n.mc_state = 2;
	n.mc_primary = 2;
	ASSERT_EQ(update(&n, sizeof(n)), 0);
	EXPECT_EQ(tnp_neighbor_lookup(v, nullptr), nullptr);
	EXPECT_EQ(tnp_addr_chassis_server, 0x10000004u);
	tnp_addr_chassis_server = saved_server;
	tnp_local_addr = saved_local;
}

} // namespace
} // namespace vlxtest
