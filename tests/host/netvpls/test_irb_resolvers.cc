// The IRB tracking reaching ARP and neighbour discovery through the
// resolvers the module installs: a layer-2 unit replaced by another moves
// and re-tags the ARP entries queued on it, a layer-2 unit going down
// sends dynamic neighbours off its queue, and a moved MAC route does the
// same for the next hops queued on that MAC.

#include "irb_fixture.h"

#include "netinet/arp/arp_irb.h"
#include "netinet/in_procs.h"
#include "netinet6/nd6.h"

namespace irbtest {
namespace resolvers {

const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};

int
driver_ok(int, rnh *)
{
	return 0;
}

// The resolvers and tracking slots of the module for one test.
struct installed {
	installed() { irb_install_resolvers(); }
	~installed()
	{
		irb_inet_resolver = irb_inet6_resolver = nullptr;
		irb_nh_ops = nullptr;
	}
};

class Resolvers : public ::testing::Test {
protected:
	vrtb *t = make_vrtb(0x8);	// one bridge tag
	l2_port a{"irbr-a", 1514}, b{"irbr-b", 1514};
	irb_ifl irb;
	iff inet6 = {};
	in_link_procs arp_procs = {};
	installed scope;
	std::vector<rnh *> made;

	void SetUp() override
	{
		const uint16_t rec[4] = {100, 200, 0x88a8, 0x8100};
		std::memcpy(t->vrtb_bridge_vtag, rec, sizeof rec);
		a.join(t);
		b.join(t);
		ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
		arp_procs.driver_nh = driver_ok;
		arp_procs.linkhdr_bound = 22;
		irb.inet.iff_proc = &arp_procs.base;
		inet6.iff_ifl = &irb.unit;
		inet6.iff_af = 28;
	}
	void TearDown() override
	{
		for (rnh *nh : made) {
			irb_nh_unbind(nh);
			rnh_free(nh);
		}
		irb.inet.iff_proc = nullptr;
	}
	// A resolved ARP entry of the IRB unit, heard on a with the peer's MAC.
	arp_node *arp_entry(uint8_t flags = 0)
	{
		rnh *nh = rnh_alloc2(ARP_NODE_BASE + 22, 0, 0);
		EXPECT_NE(nh, nullptr);
		nh->rnh_af = 2;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = uint8_t(ARPF_ARP | flags);
		nh->rnh_iff = &irb.inet;
		arp_node *an = AN(nh);
		an->arp_queue = ARP_NOQUEUE;
		std::memcpy(an->arp_rewrite, peer, 6);
		std::memcpy(an->arp_rewrite + 6, irb_mac, 6);
		an->arp_rewrite[12] = 0x08;
		an->arp_rewrite_len = 14;
		heard(nh, flags & ARPF_PERMANENT);
		return an;
	}
	nd6_nh *nd6_entry(int16_t state)
	{
		rnh *nh = rnh_alloc2(ND6_NH_BASE + 22, 0, 0);
		EXPECT_NE(nh, nullptr);
		nh->rnh_af = 28;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = ND6F_ND;
		nh->rnh_iff = &inet6;
		ND(nh)->nd_state = state;
		ND(nh)->nd_list = ND6_NOLIST;
		heard(nh, false);
		return ND(nh);
	}
	void heard(rnh *nh, bool is_static)
	{
		made.push_back(nh);
		irb_nh_set_l2(nh, a.index());
		irb_nh_set_mac(nh, peer, is_static);
	}
	std::vector<uint32_t> queue(const l2_port &p) const { return l2_queue_of(p); }
	std::vector<uint32_t> mac_queue() const
	{
		return mac_queue_of(t->vrtb_rtb.rtb_index, peer);
	}
};

TEST_F(Resolvers, AReplacedUnitMovesAndReTagsItsArpEntries)
{
	arp_node *dyn = arp_entry();
	arp_node *cfg = arp_entry(ARPF_PERMANENT);
	const uint32_t d = dyn->base.rnh_index, c = cfg->base.rnh_index;
	EXPECT_EQ(queue(a), (std::vector<uint32_t>{d, c}));
	EXPECT_EQ(mac_queue(), (std::vector<uint32_t>{d}));	// configured: not by MAC

	irb_process_l2ifl_alternate(a.aux(), b.aux());
	// The dynamic entry now goes out on b behind the domain's tag.
	EXPECT_EQ(queue(b), (std::vector<uint32_t>{d}));
	EXPECT_EQ(queue(a), (std::vector<uint32_t>{c}));
	EXPECT_EQ(dyn->base.rnh_iflidx, b.index());
	ASSERT_EQ(dyn->arp_rewrite_len, 18);
	const uint8_t tag[6] = {0x88, 0xa8, 0x00, 100, 0x08, 0x00};
	EXPECT_EQ(std::memcmp(dyn->arp_rewrite + 12, tag, 6), 0);
	EXPECT_EQ(std::memcmp(dyn->arp_rewrite, peer, 6), 0);
	EXPECT_EQ(cfg->arp_rewrite_len, 14);
	EXPECT_EQ(cfg->base.rnh_iflidx, a.index());
}

TEST_F(Resolvers, AUnitGoingDownReleasesTheNeighboursThatLetGo)
{
	arp_node *dyn = arp_entry();
	arp_node *cfg = arp_entry(ARPF_PERMANENT);
	nd6_nh *reach = nd6_entry(ND6_LLINFO_REACHABLE);
	nd6_nh *incomplete = nd6_entry(ND6_LLINFO_INCOMPLETE);
	ASSERT_EQ(queue(a).size(), 4u);

	irb_process_l2ifl_down(a.aux(), 1);
	// Only the configured entry keeps its unit; the others left both queues.
	EXPECT_EQ(queue(a), (std::vector<uint32_t>{cfg->base.rnh_index}));
	EXPECT_TRUE(mac_queue().empty());
	EXPECT_EQ(irb_mac_node_get(t->vrtb_rtb.rtb_index, peer), nullptr);
	for (rnh *nh : {&dyn->base, &reach->base, &incomplete->base}) {
		EXPECT_EQ(nh->rnh_iflidx, 0u);
		EXPECT_EQ(irb_nhid_get(nh->rnh_index), nullptr);
	}
	EXPECT_EQ(reach->nd_state, ND6_LLINFO_STALE);
	EXPECT_LE(reach->nd_expire, nd6_now() + 2);
	EXPECT_EQ(incomplete->nd_state, ND6_LLINFO_INCOMPLETE);
}

TEST_F(Resolvers, AMovedMacRouteSendsItsNextHopsOffTheirUnit)
{
	arp_node *dyn = arp_entry();
	nd6_nh *nd = nd6_entry(ND6_LLINFO_REACHABLE);
	// Learnt again on a: nothing moved.
	irb_route_watcher(t, 2, 48, peer, a.index());
	EXPECT_EQ(queue(a).size(), 2u);
	// Learnt on b: both leave a and their MAC until heard again.
	irb_route_watcher(t, 2, 48, peer, b.index());
	EXPECT_TRUE(queue(a).empty());
	EXPECT_TRUE(mac_queue().empty());
	EXPECT_EQ(dyn->base.rnh_iflidx, 0u);
	EXPECT_EQ(nd->nd_state, ND6_LLINFO_STALE);
}

} // namespace resolvers
} // namespace irbtest
