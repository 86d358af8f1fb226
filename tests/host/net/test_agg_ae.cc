// Aggregated Ethernet member ports and bundle device state: minimum
// links, LACP gating members until they collect and distribute, the
// active member of a protected bundle, member units sharing a port, and
// member device changes through the link-state dispatcher.

#include "lacp_fixture.h"
#include "net/agg/if_agg_linkstate.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

bool
bundle_up(const bundle_world &w)
{
	return !(w.ae.ifd_ifflags & 0x1);
}

TEST(AeBundle, MinimumLinksWithLacpOff)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	w.ae.ifd_minlinks = 2;
	ASSERT_EQ(w.join(0), 0);
	EXPECT_FALSE(bundle_up(w));
	EXPECT_EQ(w.member[0].ifd_bundle, &w.ae);
	EXPECT_EQ(w.port(0).lp_cfg_port, 1);
	ASSERT_EQ(w.join(1), 0);
	EXPECT_EQ(w.member[1].ifd_agg_slot, 1);
	EXPECT_TRUE(bundle_up(w));
	EXPECT_EQ(w.ae.ifd_speed, 2000000000ull);
	EXPECT_EQ(ae_num_child_links(&w.ae), 2u);
	// A member link going down takes the bundle below its minimum.
	w.member[0].ifd_ifflags |= 0x1;
	agg_linkstate_ifd_change(&w.member[0]);
	EXPECT_FALSE(bundle_up(w));
	EXPECT_EQ(w.ae.ifd_speed, 0u);
	EXPECT_EQ(ae_get_an_up_link(&w.ae), &w.member[1]);
	w.member[0].ifd_ifflags &= ~0x1u;
	agg_linkstate_ifd_change(&w.member[0]);
	EXPECT_TRUE(bundle_up(w));
}

TEST(AeBundle, LacpCountsOnlyCollectingDistributingMembers)
{
	bundle_world w(1, LACP_MODE_ACTIVE, LACP_PERIODIC_FAST, false);
	ASSERT_EQ(w.join(0), 0);
	ASSERT_EQ(w.join(1), 0);
	EXPECT_FALSE(bundle_up(w));
	EXPECT_EQ(ae_get_an_up_link(&w.ae), nullptr);
	for (int i = 0; i < 2; i++) {
		peer_pdu pdu(w.port(i), ACT | AGG, PEER_SYS, 0x22, uint16_t(7 + i));
		lacp_process_lacpdu_receive_event(&w.port(i), pdu.b);
	}
	w.run(2.1);
	EXPECT_FALSE(bundle_up(w));	// attached, but the partner is not in sync
	peer_pdu sync1(w.port(1), ACT | AGG | SYN, PEER_SYS, 0x22, 8);
	lacp_process_lacpdu_receive_event(&w.port(1), sync1.b);
	ASSERT_EQ(w.port(1).lp_mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	EXPECT_TRUE(bundle_up(w));
	EXPECT_EQ(w.ae.ifd_speed, 1000000000ull);
	EXPECT_EQ(ae_get_an_up_link(&w.ae), &w.member[1]);
	EXPECT_EQ(w.aeb.ae_children[1].acr_mux, 3u);
	EXPECT_EQ(w.aeb.ae_children[0].acr_mux, uint32_t(LACP_MUX_ATTACHED));
	// The member's link going down stops it counting at once.
	w.member[1].ifd_ifflags |= 0x1;
	agg_linkstate_ifd_change(&w.member[1]);
	EXPECT_EQ(w.port(1).lp_mux_state, LACP_MUX_DETACHED);
	EXPECT_FALSE(bundle_up(w));
}

TEST(AeBundle, ProtectedBundleCountsTheActiveMemberOnly)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	w.aeb.ae_link_protect = 1;
	ASSERT_EQ(w.join(0), 0);
	ASSERT_EQ(w.join(1), 0);
	EXPECT_FALSE(bundle_up(w));
	w.port(1).lp_active = 1;
	agg_linkstate_ifd_change(&w.member[1]);
	EXPECT_TRUE(bundle_up(w));
	EXPECT_EQ(w.ae.ifd_speed, 1000000000ull);
	EXPECT_EQ(w.aeb.ae_children[1].acr_active, 1);
}

TEST(AeBundle, UnitsOfOneDeviceShareItsPort)
{
	bundle_world w(0, LACP_MODE_ACTIVE, LACP_PERIODIC_FAST, false);
	ASSERT_EQ(w.join(0), 0);
	ASSERT_EQ(w.join(0), 0);
	EXPECT_EQ(w.port(0).lp_refcnt, 2u);
	EXPECT_EQ(ae_num_child_links(&w.ae), 1u);
	w.port(0).lacpdu_rx = 5;
	ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[0], &w.ae), 0);
	EXPECT_EQ(w.member[0].ifd_bundle, &w.ae);
	ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[0], &w.ae), 0);
	EXPECT_EQ(w.member[0].ifd_bundle, nullptr);
	EXPECT_EQ(w.port(0).lp_ifd, nullptr);
	EXPECT_EQ(w.port(0).lacpdu_rx, 0u);
	EXPECT_EQ(w.aeb.ae_children[0].acr_child, nullptr);
	EXPECT_EQ(ae_delete_cifd_from_pifd(&w.member[0], &w.ae), ENOENT);
	// The freed port takes the next member.
	ASSERT_EQ(w.join(1), 0);
	EXPECT_EQ(w.member[1].ifd_agg_slot, 0);
}

} // namespace
} // namespace lacptest
