// Redundant Ethernet bundles: the FPC read from a member's name, and which
// members are active for the bundle's redundancy group as members join and
// the group changes.

#include "ae_dev_fixture.h"
#include "netl2/if_agg_ae_reth.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

TEST(AeReth, FpcFromTheMembersName)
{
	const struct { const char *name; int fpc; } cases[] = {
	    {"ge-0/0/1", 0}, {"xe-7/1/0", 7}, {"ge-13/0/0", 13}, {"ge-14/2/3", 14},
	    {"ge-7", -1}, {"ge-x/0/0", -1}, {"ge-", -1},
	};
	for (auto c : cases) {
		ifd d = {};
		snprintf(d.ifd_name, sizeof(d.ifd_name), "%s", c.name);
		EXPECT_EQ(reth_get_fpc(&d), c.fpc) << c.name;
	}
}

// The members carry other names while a test runs (the device tree
// knows them by the ones they were attached with, given back at the end).
struct reth_world : ae_dev_world {
	char attached[2][sizeof(ifd::ifd_name)];
	// Members on FPCs 0 and 7 (chassis 1 and 2), in slots 0 and 1.
	explicit reth_world(const char *m0 = "ge-0/0/0", const char *m1 = "ge-7/0/0")
	{
		const char *names[2] = {m0, m1};
		for (int i = 0; i < 2; i++) {
			memcpy(attached[i], member[i].ifd_name, sizeof(attached[i]));
			snprintf(member[i].ifd_name, sizeof(member[i].ifd_name), "%s", names[i]);
		}
	}
	~reth_world()
	{
		for (int i = 0; i < 2; i++) {
			(void)ae_delete_cifd_from_pifd(&member[i], &ae);
			memcpy(member[i].ifd_name, attached[i], sizeof(attached[i]));
		}
	}
	int join(int i)
	{
		uint8_t opts[LACP_OPTS_LEN] = {};
		opts[0] = uint8_t(i + 1);
		return ae_add_cifd_to_pifd(&member[i], &ae, opts, 0);
	}
	int group(uint32_t g)
	{
		std::vector<uint8_t> v(4);
		memcpy(v.data(), &g, 4);
		return tlv(198, v);
	}
	std::vector<int> active() const
	{
		return {dev.ad_lacp.al_ports[0].lp_active, dev.ad_lacp.al_ports[1].lp_active};
	}
};

TEST(AeReth, MembersOfTheGroupsChassisAreActive)
{
	reth_world w;
	// Not yet redundant: joining changes no active byte.
	ASSERT_EQ(w.join(0), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{0, 0}));
	EXPECT_FALSE(w.dev.ad_bundle.ae_redundant);
	// Group 2: the member on chassis 2 is active, and the bundle counts it.
	ASSERT_EQ(w.group(2), 0);
	EXPECT_TRUE(w.dev.ad_bundle.ae_redundant);
	EXPECT_EQ(w.dev.ad_reth_group, 2u);
	ASSERT_EQ(w.join(1), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{0, 1}));
	EXPECT_FALSE(w.ae.ifd_ifflags & 0x1);
	EXPECT_EQ(w.ae.ifd_speed, 1000000000ull);
	EXPECT_EQ(w.dev.ad_bundle.ae_children[1].acr_active, 1);
	// Group 1 moves the role to chassis 1.
	ASSERT_EQ(w.group(1), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{1, 0}));
	EXPECT_EQ(w.dev.ad_bundle.ae_children[0].acr_active, 1);
	EXPECT_EQ(w.dev.ad_bundle.ae_children[1].acr_active, 0);
	// A group naming no chassis leaves none active: the bundle goes down.
	ASSERT_EQ(w.group(3), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{0, 0}));
	EXPECT_TRUE(w.ae.ifd_ifflags & 0x1);
	// The redundant-Ethernet byte is kept; short values are refused.
	ASSERT_EQ(w.tlv(197, {5}), 0);
	EXPECT_EQ(w.dev.ad_reth_byte, 5);
	EXPECT_EQ(w.tlv(197, {}), EINVAL);
	EXPECT_EQ(w.tlv(198, {1, 0}), EINVAL);
	EXPECT_EQ(w.dev.ad_reth_group, 3u);
}

TEST(AeReth, AMemberOfAThirdChassisIsLoggedAndLeftAlone)
{
	reth_world w("ge-14/0/0", "ge-7/0/0");
	ASSERT_EQ(w.group(2), 0);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(w.join(i), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{0, 1}));
	// Events of devices outside a bundle, and other events, change nothing.
	ifd stray = {};
	snprintf(stray.ifd_name, sizeof(stray.ifd_name), "%s", "ge-7/0/5");
	EXPECT_EQ(if_pfe_reth_handle_event(&stray, AE_CIFF_ADD), 0);
	EXPECT_EQ(if_pfe_reth_handle_event(&w.member[0], AE_CIFD_UP), 0);
	EXPECT_EQ(if_pfe_reth_handle_event(nullptr, AE_CIFF_ADD), 0);
	EXPECT_EQ(w.active(), (std::vector<int>{0, 1}));
}

} // namespace
} // namespace lacptest
