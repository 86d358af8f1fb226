// ARP entries of an IRB unit following its bridge domain: a neighbour's
// MAC moving to another layer-2 unit re-tags the rewrite and moves the
// entry; a layer-2 unit going down or up leaves configured entries in
// place with their routes retyped and sends dynamic ones to expire soon.

#include "arp_fixture.h"
#include "irb_resolver_fixture.h"
#include "netinet/arp/arp_irb.h"

#include "net/ether/ethernet.h"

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
	arp_node *learn(uint8_t host) { return learn_neighbour(*link, host); }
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

// A neighbour heard on an IRB unit is tracked under the layer-2 unit its
// frame came in on; heard again on another one, it moves there, and the
// change reaches the driver before the request is answered.
TEST_F(ArpIrb, ANeighbourFollowsTheLayer2UnitItIsHeardOn)
{
	irb_scope scope(&link->unit.dev, 0);
	arp_frame f;
	f.spa = {10, 1, 0, 100};
	f.sha = {0x02, 0, 0, 0, 0, 100};
	receive_irb(f, link->ifl(), 4242);
	arp_node *a = link->entry(f.spa);
	ASSERT_NE(a, nullptr);
	const std::string id = std::to_string(a->base.rnh_index);
	EXPECT_EQ(a->base.rnh_iflidx, 4242u);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"add_l2 " + id + " 4242",
	    "remove_mac " + id, "add_mac " + id}));
	ASSERT_EQ(link->sent.size(), 1u) << "the request is answered";

	struct row {
		const char *what;
		uint32_t l2idx;
		int driver_fail;
		std::vector<std::string> calls;
		uint32_t want_l2;
		size_t replies;
	} rows[] = {
	    {"the same unit again", 4242, 0,
		{"remove_l2 " + id + " 4242", "add_l2 " + id + " 4242", "remove_mac " + id,
		    "add_mac " + id}, 4242, 2},
	    {"another unit", 5151, 0,
		{"changed " + id, "remove_l2 " + id + " 4242", "add_l2 " + id + " 5151",
		    "remove_mac " + id, "add_mac " + id}, 5151, 3},
	    {"a move the driver refuses goes unanswered", 6161, EINVAL,
		{"changed " + id, "remove_l2 " + id + " 5151", "add_l2 " + id + " 6161",
		    "remove_mac " + id, "add_mac " + id}, 6161, 3},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		tracking::calls.clear();
		link->driver_fail = r.driver_fail;
		receive_irb(f, link->ifl(), r.l2idx);
		link->driver_fail = 0;
		EXPECT_EQ(link->entry(f.spa), a);
		EXPECT_EQ(a->base.rnh_iflidx, r.want_l2);
		EXPECT_EQ(tracking::calls, r.calls);
		EXPECT_EQ(link->sent.size(), r.replies);
	}
}

// A static entry's gateway names the neighbour's layer-2 unit; a change
// with another gateway retracks it, and the entry that falls back to
// being learnt leaves its unit and MAC.
TEST_F(ArpIrb, ARouteRequestNamesTheLayer2Unit)
{
	irb_scope scope(&link->unit.dev, 0);
	const ip4_t host = {10, 1, 0, 110};
	const mac_t mac = {0x02, 0, 0, 0, 0, 110};
	const auto named = sdl(mac, 18, 6, 6, "ge-0/0/1.10"), nameless = sdl(mac, 18, 6, 6, "");
	auto request = [&](int op, uint8_t flags, const std::vector<uint8_t> *gw) {
		return arp_rtrequest(link->t, op, 32, host.data(), 9, link->ifl(), RNH_UNICAST, flags,
		    gw != nullptr ? gw->data() : nullptr, nullptr);
	};
	ASSERT_EQ(request(1, 0, &named), 0);
	arp_node *a = link->entry(host);
	ASSERT_NE(a, nullptr);
	const std::string id = std::to_string(a->base.rnh_index);
	EXPECT_EQ(a->base.rnh_iflidx, 77u);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"add_l2 " + id + " 77",
	    "remove_mac " + id, "add_mac " + id}));

	// Made permanent through a gateway that names no unit: untracked by
	// unit, and a configured entry is not tracked by its MAC.
	tracking::calls.clear();
	ASSERT_EQ(request(2, ARPF_PERMANENT, &nameless), 0);
	EXPECT_EQ(a->base.rnh_iflidx, 0u);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"remove_mac " + id,
	    "changed " + id, "remove_l2 " + id + " 77", "remove_mac " + id}));

	// Named again, then deleted while a second route still holds it: it
	// goes back to being learnt, free of its unit.
	ASSERT_EQ(request(2, ARPF_PERMANENT, &named), 0);
	EXPECT_EQ(a->base.rnh_iflidx, 77u);
	rnh_ref(&a->base);
	tracking::calls.clear();
	ASSERT_EQ(request(3, 0, nullptr), 0);
	EXPECT_EQ(a->base.rnh_iflidx, 0u);
	EXPECT_EQ(tracking::calls, (std::vector<std::string>{"changed " + id,
	    "remove_l2 " + id + " 77", "remove_mac " + id}));
	rnh_unref(&a->base);
}

} // namespace arpirb
