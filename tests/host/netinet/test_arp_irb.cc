// ARP entries of an IRB unit following its bridge domain: a neighbour's
// MAC moving to another layer-2 unit re-tags the rewrite and moves the
// entry; a layer-2 unit going down or up leaves configured entries in
// place with their routes retyped and sends dynamic ones to expire soon.

#include "arp_fixture.h"
#include "irb_resolver_fixture.h"
#include "netinet/arp/arp_irb.h"

#include "net/ethernet.h"

namespace arpirb {

using namespace kernel;
using namespace arptest;
using irbres::irb_scope;
using irbres::tracking;

class ArpIrb : public ::testing::Test {
protected:
	void SetUp() override
	{
		arp_stats = {};
		link = new arp_link;
		(void)callout_stop(&arp_expire_thandle);
		arpt_expire_time = arpt_retry_time = 0;
		l2unit.ifl_index = 4242;
		l2fam.iff_ifl = &l2unit;
	}
	void TearDown() override { delete link; }
	arp_node *learn(uint8_t host)
	{
		arp_frame f;
		f.op = 2;
		f.spa = {10, 1, 0, host};
		f.sha = {0x02, 0, 0, 0, 0, host};
		f.tha = our_mac;
		receive(f, link->ifl());
		return link->entry(f.spa);
	}
	std::vector<uint8_t> rewrite(const arp_node *a) const
	{
		return {a->arp_rewrite, a->arp_rewrite + a->arp_rewrite_len};
	}
	iff *irb_family() { return &link->unit.fam; }
	arp_link *link = nullptr;
	ifl l2unit = {};
	iff l2fam = {};
};

TEST_F(ArpIrb, AMovedMacTakesTheBridgeTagsAndTheNewUnit)
{
	for (int tags : {0, 1, 2}) {
		SCOPED_TRACE(tags);
		irb_scope scope(&link->unit.dev, tags);
		arp_node *a = learn(uint8_t(40 + tags));
		ASSERT_NE(a, nullptr);
		const uint8_t peer[6] = {0x02, 0, 0, 0, 0, uint8_t(40 + tags)};
		a->arp_mac_offset = 3;
		tracking::calls.clear();
		EXPECT_EQ(arp_process_macmove(a, &l2fam, irb_family()), 0);
		EXPECT_EQ(rewrite(a), irbres::expected_header(peer, our_mac.data(), tags, ETHERTYPE_IP));
		EXPECT_EQ(a->arp_rewrite_len, 14 + 4 * tags);
		EXPECT_EQ(a->arp_mac_offset, 0);
		EXPECT_EQ(a->base.rnh_iflidx, l2unit.ifl_index);
		const std::string id = std::to_string(a->base.rnh_index);
		// The queues are the tracking's to move; the entry only announces.
		EXPECT_EQ(tracking::calls, (std::vector<std::string>{"changed " + id, "labels " + id}));
	}
}

TEST_F(ArpIrb, AMoveTheDriverRefusesLeavesTheLabelsAlone)
{
	irb_scope scope(&link->unit.dev, 1);
	arp_node *a = learn(50);
	ASSERT_NE(a, nullptr);
	link->driver_fail = EINVAL;
	tracking::calls.clear();
	EXPECT_EQ(arp_process_macmove(a, &l2fam, irb_family()), 0);
	link->driver_fail = 0;
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{
	    "changed " + std::to_string(a->base.rnh_index)}));
}

TEST_F(ArpIrb, EntriesAMoveDoesNotConcern)
{
	irb_scope scope(&link->unit.dev, 2);
	arp_node *a = learn(60);
	ASSERT_NE(a, nullptr);
	const auto before = rewrite(a);
	tracking::calls.clear();
	// A configured entry keeps its rewrite and unit.
	a->base.rnh_flags |= ARPF_PERMANENT;
	EXPECT_EQ(arp_process_macmove(a, &l2fam, irb_family()), 1);
	a->base.rnh_flags &= uint8_t(~ARPF_PERMANENT);
	// No families, no rewrite room for two tags.
	EXPECT_EQ(arp_process_macmove(a, nullptr, irb_family()), 0);
	EXPECT_EQ(arp_process_macmove(a, &l2fam, nullptr), 0);
	link->procs.linkhdr_bound = 18;
	EXPECT_EQ(arp_process_macmove(a, &l2fam, irb_family()), 0);
	link->procs.linkhdr_bound = 22;
	EXPECT_EQ(rewrite(a), before);
	EXPECT_EQ(a->base.rnh_iflidx, 0u);
	EXPECT_TRUE(tracking::calls.empty());
}

TEST_F(ArpIrb, AConfiguredEntryStaysWithItsRouteRetyped)
{
	irb_scope scope(&link->unit.dev, 0);
	arp_node *a = learn(70);
	ASSERT_NE(a, nullptr);
	a->base.rnh_flags |= ARPF_PERMANENT;
	a->base.rnh_iflidx = l2unit.ifl_index;
	rt *r = static_cast<rt *>(a->base.rnh_link);
	tracking::calls.clear();
	EXPECT_EQ(arp_process_l2ifl_down(a), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(a->base.rnh_iflidx, l2unit.ifl_index);
	EXPECT_EQ(arp_process_l2ifl_up(a), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE);
	EXPECT_TRUE(tracking::calls.empty());
	// A dynamic entry is not touched by up.
	a->base.rnh_flags &= uint8_t(~ARPF_PERMANENT);
	EXPECT_EQ(arp_process_l2ifl_up(a), 0);
}

TEST_F(ArpIrb, ADynamicEntryLeavesItsUnitAndExpiresSoon)
{
	irb_scope scope(&link->unit.dev, 0);
	arp_node *a = learn(80);
	ASSERT_NE(a, nullptr);
	a->base.rnh_iflidx = l2unit.ifl_index;
	tracking::calls.clear();
	EXPECT_EQ(arp_process_l2ifl_down(a), 0);
	const std::string id = std::to_string(a->base.rnh_index);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"changed " + id,
	    "remove_l2 " + id + " 4242", "remove_mac " + id, "labels " + id}));
	EXPECT_EQ(a->base.rnh_iflidx, 0u);
	const uint32_t left = a->arp_expiry - fake_tenths;
	EXPECT_TRUE(left == 3 || left == 4) << left;
	arp_l2ifl_down_post_process();
	EXPECT_EQ(arpt_expire_time, a->arp_expiry);
	// Its end drops whatever tracking is left.
	tracking::calls.clear();
	(void)arp_free(a, 1, 1);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"remove_mac " + id}));
}

TEST_F(ArpIrb, ALearntEntryIsTrackedByItsMacOnIrbUnitsOnly)
{
	{
		irb_scope scope(&link->unit.dev, 0);
		arp_node *a = learn(90);
		ASSERT_NE(a, nullptr);
		const std::string id = std::to_string(a->base.rnh_index);
		EXPECT_EQ(tracking::calls, (std::vector<std::string>{"remove_mac " + id,
		    "add_mac " + id}));
	}
	tracking::calls.clear();
	irb_nh_ops = &tracking::ops;
	EXPECT_NE(learn(91), nullptr);
	irb_nh_ops = nullptr;
	EXPECT_TRUE(tracking::calls.empty());
}

} // namespace arpirb
