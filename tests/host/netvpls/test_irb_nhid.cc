// The next hops resolved through an IRB unit: queued per layer-2 unit and
// per (VPLS table, MAC); a node lives while it is on a queue, a MAC node
// while its queue is not empty; a layer-2 unit going down or a MAC route
// moving or going offers the queued next hops to their resolver.

#include "irb_fixture.h"

namespace irbtest {
namespace nhid {

const uint8_t mac1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t mac2[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

struct tracking : ::testing::Test {
	vrtb *t = make_vrtb();
	l2_port a{"irbq-a", 1514}, b{"irbq-b", 1514};
	irb_ifl irb;
	resolver_scope scope;
	void SetUp() override
	{
		a.join(t);
		b.join(t);
		ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	}
	uint16_t table() const { return t->vrtb_rtb.rtb_index; }
	std::vector<uint32_t> l2_queue(const l2_port &p) const { return l2_queue_of(p); }
	std::vector<uint32_t> mac_queue(const uint8_t *mac) const
	{
		return mac_queue_of(table(), mac);
	}
	// Takes a next hop off both queues, as its resolver does when it goes.
	void forget(const fake_nh &n, const l2_port &p, const uint8_t *mac)
	{
		irb_remove_nhid_from_l2ifl(n.id(), p.index());
		irb_remove_nhid_from_mac(n.id(), mac, &irb.unit);
	}
};

TEST_F(tracking, NodesLiveWhileQueued)
{
	fake_nh n1(&irb.inet), n2(&irb.inet);
	irb_add_nhid_to_l2ifl(n1.id(), a.index());
	irb_add_nhid_to_l2ifl(n2.id(), a.index());
	irb_add_nhid_to_mac(&irb.unit, n1.id(), mac1);
	irb_add_nhid_to_mac(&irb.unit, n2.id(), mac1);
	EXPECT_EQ(l2_queue(a), (std::vector<uint32_t>{n1.id(), n2.id()}));
	EXPECT_EQ(mac_queue(mac1), (std::vector<uint32_t>{n1.id(), n2.id()}));
	const irb_nhid_node *node = irb_nhid_get(n1.id());
	ASSERT_NE(node, nullptr);
	EXPECT_TRUE(node->in_onl2q && node->in_onmacq);
	EXPECT_EQ(node->in_l2_iflidx, a.index());
	EXPECT_EQ(node->in_rtb_index, table());

	irb_remove_nhid_from_l2ifl(n1.id(), a.index());
	ASSERT_NE(irb_nhid_get(n1.id()), nullptr);	// still on the MAC queue
	irb_remove_nhid_from_mac(n1.id(), mac1, &irb.unit);
	EXPECT_EQ(irb_nhid_get(n1.id()), nullptr);
	EXPECT_EQ(mac_queue(mac1), (std::vector<uint32_t>{n2.id()}));
	// The last next hop takes the MAC node with it.
	irb_remove_nhid_from_mac(n2.id(), mac1, &irb.unit);
	EXPECT_EQ(irb_mac_node_get(table(), mac1), nullptr);
	irb_remove_nhid_from_l2ifl(n2.id(), a.index());
	EXPECT_EQ(irb_nhid_get(n2.id()), nullptr);
}

TEST_F(tracking, NothingQueuedWithoutPlaceToQueue)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_l2ifl(n.id(), 0);
	irb_add_nhid_to_mac(&irb.unit, n.id(), nullptr);
	irb_ifl unbound;
	irb_add_nhid_to_mac(&unbound.unit, n.id(), mac1);
	// A unit without a VPLS family record.
	irb_add_nhid_to_l2ifl(n.id(), irb.unit.ifl_index);
	EXPECT_EQ(irb_nhid_get(n.id()), nullptr);
	// Removing what is not there changes nothing.
	irb_remove_nhid_from_l2ifl(n.id(), a.index());
	irb_remove_nhid_from_mac(n.id(), mac1, &irb.unit);
	EXPECT_EQ(irb_nhid_get(n.id()), nullptr);
}

TEST_F(tracking, RemovalByTheNodesOwnKey)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_mac(&irb.unit, n.id(), mac1);
	irb_add_nhid_to_l2ifl(n.id(), a.index());
	// A caller with the wrong MAC or layer-2 unit still takes it off where
	// it is.
	irb_remove_nhid_from_mac(n.id(), mac2, &irb.unit);
	EXPECT_EQ(irb_mac_node_get(table(), mac1), nullptr);
	irb_remove_nhid_from_l2ifl(n.id(), b.index());
	EXPECT_TRUE(l2_queue(a).empty());
	EXPECT_EQ(irb_nhid_get(n.id()), nullptr);
}

TEST_F(tracking, UnbindingDropsTheTablesMacNodes)
{
	fake_nh n1(&irb.inet), n2(&irb.inet);
	irb_add_nhid_to_mac(&irb.unit, n1.id(), mac1);
	irb_add_nhid_to_mac(&irb.unit, n2.id(), mac2);
	irb_add_nhid_to_l2ifl(n2.id(), a.index());
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, IRB_RTB_NONE), 0);
	EXPECT_EQ(irb_mac_node_get(table(), mac1), nullptr);
	EXPECT_EQ(irb_mac_node_get(table(), mac2), nullptr);
	EXPECT_EQ(irb_nhid_get(n1.id()), nullptr);
	ASSERT_NE(irb_nhid_get(n2.id()), nullptr);
	EXPECT_FALSE(irb_nhid_get(n2.id())->in_onmacq);
	irb_remove_nhid_from_l2ifl(n2.id(), a.index());
}

TEST_F(tracking, Layer2DownOffersEveryQueuedNextHop)
{
	fake_nh n1(&irb.inet), n2(&irb.inet), other(&irb.inet, 28);
	for (const fake_nh *n : {&n1, &n2, &other})
		irb_add_nhid_to_l2ifl(n->id(), a.index());
	// Without release nothing leaves the queue.
	irb_process_l2ifl_down(a.aux(), 0);
	EXPECT_EQ(recording_resolver::down, (std::vector<uint32_t>{n1.id(), n2.id()}));
	EXPECT_EQ(recording_resolver::post, 1);
	EXPECT_EQ(l2_queue(a).size(), 3u);
	// With release, those that let go leave (an IPv6 one with no resolver
	// counts as let go).
	recording_resolver::reset();
	recording_resolver::let_go = false;
	irb_process_l2ifl_state(a.aux(), 0, 1);
	EXPECT_EQ(l2_queue(a), (std::vector<uint32_t>{n1.id(), n2.id()}));
	EXPECT_EQ(irb_nhid_get(other.id()), nullptr);
	recording_resolver::let_go = true;
	irb_process_l2ifl_state(a.aux(), 0, 1);
	EXPECT_TRUE(l2_queue(a).empty());
	EXPECT_EQ(irb_nhid_get(n1.id()), nullptr);
}

TEST_F(tracking, Layer2UpOnlyForAUnitServingAnIrbUnit)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_l2ifl(n.id(), a.index());
	irb_process_l2ifl_state(a.aux(), 1, 0);
	EXPECT_EQ(recording_resolver::up, (std::vector<uint32_t>{n.id()}));
	a.unit.ifl_irb_iflidx = 0;
	irb_process_l2ifl_up(a.aux());
	EXPECT_EQ(recording_resolver::up.size(), 1u);
	a.unit.ifl_irb_iflidx = irb.unit.ifl_index;
	irb_remove_nhid_from_l2ifl(n.id(), a.index());
}

TEST_F(tracking, AlternateMovesTheNextHopsTheResolverTakes)
{
	fake_nh n1(&irb.inet), n2(&irb.inet);
	irb_add_nhid_to_l2ifl(n1.id(), a.index());
	irb_add_nhid_to_l2ifl(n2.id(), a.index());
	recording_resolver::refused = {n2.id()};
	irb_process_l2ifl_alternate(a.aux(), b.aux());
	EXPECT_EQ(recording_resolver::moved, (std::vector<uint32_t>{n1.id()}));
	EXPECT_EQ(l2_queue(a), (std::vector<uint32_t>{n2.id()}));
	EXPECT_EQ(l2_queue(b), (std::vector<uint32_t>{n1.id()}));
	EXPECT_EQ(irb_nhid_get(n1.id())->in_l2_iflidx, b.index());
	irb_remove_nhid_from_l2ifl(n1.id(), b.index());
	irb_remove_nhid_from_l2ifl(n2.id(), a.index());
}

TEST_F(tracking, AlternateToAUnitOfAnotherIrbUnitIsADown)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_l2ifl(n.id(), a.index());
	b.unit.ifl_irb_iflidx = 0;
	irb_process_l2ifl_alternate(a.aux(), b.aux());
	EXPECT_TRUE(recording_resolver::moved.empty());
	EXPECT_EQ(recording_resolver::down, (std::vector<uint32_t>{n.id()}));
	EXPECT_EQ(l2_queue(a), (std::vector<uint32_t>{n.id()}));
	b.unit.ifl_irb_iflidx = irb.unit.ifl_index;
	irb_remove_nhid_from_l2ifl(n.id(), a.index());
}

// A MAC route of the table: which events re-offer the next hops of its MAC.
TEST_F(tracking, MacRouteMoveOrDeleteReoffers)
{
	fake_nh n1(&irb.inet), n2(&irb.inet);
	for (const fake_nh *n : {&n1, &n2}) {
		irb_add_nhid_to_l2ifl(n->id(), a.index());
		irb_add_nhid_to_mac(&irb.unit, n->id(), mac1);
	}
	struct {
		int op;
		uint16_t plen;
		const uint8_t *mac;
		uint32_t l2;
		bool offered;
	} const cases[] = {
		{2, 48, mac1, a.index(), false},	// same unit: no move
		{2, 48, mac1, b.index(), true},		// moved
		{1, 48, mac1, b.index(), true},
		{3, 48, mac1, a.index(), true},		// deleted
		{4, 48, mac1, b.index(), false},
		{2, 40, mac1, b.index(), false},
		{2, 48, mac2, b.index(), false},
		{2, 48, mac1, 0, false},
	};
	for (const auto &c : cases) {
		recording_resolver::reset();
		irb_route_watcher(t, c.op, c.plen, c.mac, c.l2);
		const std::vector<uint32_t> want =
		    c.offered ? std::vector<uint32_t>{n1.id(), n2.id()} : std::vector<uint32_t>{};
		EXPECT_EQ(recording_resolver::down, want)
		    << "op " << c.op << " plen " << c.plen << " l2 " << c.l2;
	}
	for (const fake_nh *n : {&n1, &n2})
		forget(*n, a, mac1);
}

TEST_F(tracking, MacRouteOfANextHopOfAnotherUnitIsNotOffered)
{
	irb_ifl other;
	fake_nh foreign(&other.inet);
	irb_add_nhid_to_mac(&irb.unit, foreign.id(), mac1);
	irb_route_watcher(t, 3, 48, mac1, a.index());
	EXPECT_TRUE(recording_resolver::down.empty());
	irb_remove_nhid_from_mac(foreign.id(), mac1, &irb.unit);
}

TEST_F(tracking, Layer2RouteChangeIsADown)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_l2ifl(n.id(), a.index());
	irb_mpls_route_watcher(&a.fam, 1);
	EXPECT_TRUE(recording_resolver::down.empty());
	irb_mpls_route_watcher(&a.fam, 2);
	irb_mpls_route_watcher(&a.fam, 3);
	EXPECT_EQ(recording_resolver::down, (std::vector<uint32_t>{n.id(), n.id()}));
	EXPECT_EQ(l2_queue(a).size(), 1u);
	irb_remove_nhid_from_l2ifl(n.id(), a.index());
}

TEST_F(tracking, LeavingLayer2UnitIsProcessedDown)
{
	fake_nh n(&irb.inet);
	irb_add_nhid_to_l2ifl(n.id(), b.index());
	b.leave();
	EXPECT_EQ(recording_resolver::down, (std::vector<uint32_t>{n.id()}));
	EXPECT_EQ(b.unit.ifl_irb_iflidx, 0u);
	irb_remove_nhid_from_l2ifl(n.id(), b.index());
}

} // namespace nhid
} // namespace irbtest
