// Neighbours of an IPv6 family on an IRB unit: tracked under the layer-2
// unit and MAC they were heard with, re-tagged when the MAC moves to
// another layer-2 unit of the bridge domain, and following a layer-2 unit
// that goes down or up.

#include "nd6_fixture.h"
#include "../netinet/irb_resolver_fixture.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/route/route_ifdest.h"

namespace nd6irb {

using namespace kernel;
using namespace nd6test;
using irbres::irb_scope;
using irbres::tracking;

using calls_t = std::vector<std::string>;

std::array<uint8_t, 20>
gw_of(const mac_t &mac)
{
	std::array<uint8_t, 20> gw = {20, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0};
	memcpy(gw.data() + 12, mac.data(), 6);
	return gw;
}

struct Nd6Irb : ::testing::Test {
	nd_link l;
	ifl l2unit = {};
	iff l2fam = {};
	Nd6Irb()
	{
		l2unit.ifl_index = 4343;
		l2fam.iff_ifl = &l2unit;
	}
	// A dynamic neighbour with the peer's link address, REACHABLE.
	nd6_nh *neighbour(uint16_t host, uint8_t flags = 0)
	{
		auto gw = gw_of(peer_mac);
		rt *r = nullptr;
		const addr6 p = peer(host);
		EXPECT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), 2, flags, gw.data(), &r),
		    0);
		nd6_nh *n = l.entry(p);
		if (n != nullptr && !(flags & ND6F_STATIC)) {
			EXPECT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, 0, gw.data(), &r),
			    0);
			EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
		}
		return n;
	}
	void remove(uint16_t host)
	{
		rt *r = nullptr;
		const addr6 p = peer(host);
		EXPECT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	}
	std::vector<uint8_t> rewrite(const nd6_nh *n) const
	{
		return {n->nd_rewrite, n->nd_rewrite + n->nd_rwlen};
	}
	static std::string id(const nd6_nh *n) { return std::to_string(n->base.rnh_index); }
};

TEST_F(Nd6Irb, TrackingFollowsTheUnitAndTheMac)
{
	irb_scope scope(&l.dev, 0);
	nd6_nh *n = neighbour(0x40);
	ASSERT_NE(n, nullptr);
	rnh *nh = &n->base;
	tracking::calls.clear();
	nd6_set_underlying_iflindex(nh, 7);
	// The same index again is tracked afresh; another one is a change.
	nd6_set_underlying_iflindex(nh, 7);
	nd6_set_underlying_iflindex(nh, 9);
	nd6_update_irb_mac(nh, peer_mac.data());
	EXPECT_EQ(tracking::calls, (calls_t{"add_l2 " + id(n) + " 7", "remove_l2 " + id(n) + " 7",
	    "add_l2 " + id(n) + " 7", "changed " + id(n), "remove_l2 " + id(n) + " 7",
	    "add_l2 " + id(n) + " 9", "remove_mac " + id(n), "add_mac " + id(n)}));
	EXPECT_EQ(nh->rnh_iflidx, 9u);
	// A configured entry is not tracked by its MAC.
	tracking::calls.clear();
	nh->rnh_flags |= ND6F_STATIC;
	nd6_update_irb_mac(nh, peer_mac.data());
	nh->rnh_flags &= uint8_t(~ND6F_STATIC);
	EXPECT_EQ(tracking::calls, (calls_t{"remove_mac " + id(n)}));
	// Its end unbinds it.
	tracking::calls.clear();
	const std::string was = id(n);
	remove(0x40);
	EXPECT_EQ(tracking::calls, (calls_t{"changed " + was, "remove_l2 " + was + " 9",
	    "remove_mac " + was}));
}

TEST_F(Nd6Irb, OffAnIrbUnitNothingIsTracked)
{
	nd6_nh *n = neighbour(0x41);
	ASSERT_NE(n, nullptr);
	tracking::calls.clear();
	irb_nh_ops = &tracking::ops;
	nd6_set_underlying_iflindex(&n->base, 7);
	nd6_update_irb_mac(&n->base, peer_mac.data());
	irb_nh_ops = nullptr;
	EXPECT_TRUE(tracking::calls.empty());
	EXPECT_EQ(n->base.rnh_iflidx, 0u);
	remove(0x41);
}

TEST_F(Nd6Irb, AMovedMacTakesTheBridgeTagsAndTheNewUnit)
{
	for (int tags : {0, 1, 2}) {
		SCOPED_TRACE(tags);
		irb_scope scope(&l.dev, tags);
		nd6_nh *n = neighbour(uint16_t(0x50 + tags));
		ASSERT_NE(n, nullptr);
		n->nd_lloff = 2;
		tracking::calls.clear();
		EXPECT_EQ(nd6_process_macmove(&n->base, &l2fam, l.f()), 0);
		EXPECT_EQ(rewrite(n), irbres::expected_header(peer_mac.data(), link_mac.data(), tags,
		    ETHERTYPE_IPV6));
		EXPECT_EQ(n->nd_rwlen, 14 + 4 * tags);
		EXPECT_EQ(n->nd_lloff, 0);
		EXPECT_EQ(n->base.rnh_iflidx, l2unit.ifl_index);
		EXPECT_EQ(tracking::calls, (calls_t{"changed " + id(n), "labels " + id(n)}));
		n->base.rnh_iflidx = 0;
		remove(uint16_t(0x50 + tags));
	}
}

TEST_F(Nd6Irb, AConfiguredEntryIsLeftAndItsRouteRetyped)
{
	irb_scope scope(&l.dev, 2);
	nd6_nh *n = neighbour(0x60, ND6F_STATIC);
	ASSERT_NE(n, nullptr);
	const auto before = rewrite(n);
	rt *r = static_cast<rt *>(n->base.rnh_link);
	tracking::calls.clear();
	EXPECT_EQ(nd6_process_macmove(&n->base, &l2fam, l.f()), 1);
	EXPECT_EQ(rewrite(n), before);
	EXPECT_EQ(nd6_process_l2ifl_down(&n->base), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE_DOWN);
	EXPECT_EQ(nd6_process_l2ifl_up(&n->base), 1);
	EXPECT_EQ(r->rt_type, RT_IFROUTE);
	EXPECT_TRUE(tracking::calls.empty());
	remove(0x60);
}

TEST_F(Nd6Irb, ADynamicNeighbourGoesStaleAndDueSoonOnDown)
{
	irb_scope scope(&l.dev, 0);
	struct row {
		int16_t state;
		uint32_t expire;	// from now; 0: none
		int16_t want_state;
		uint32_t want_expire;
	} rows[] = {
	    {ND6_LLINFO_REACHABLE, 30, ND6_LLINFO_STALE, 2},
	    {ND6_LLINFO_STALE, 1, ND6_LLINFO_STALE, 1},	// already sooner
	    {ND6_LLINFO_DELAY, 0, ND6_LLINFO_STALE, 2},
	    {ND6_LLINFO_INCOMPLETE, 30, ND6_LLINFO_INCOMPLETE, 30},	// still being resolved
	    {ND6_LLINFO_PROBE, 30, ND6_LLINFO_PROBE, 30},
	    {ND6_LLINFO_RETRY, 30, ND6_LLINFO_RETRY, 30},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.state);
		nd6_nh *n = neighbour(0x70);
		ASSERT_NE(n, nullptr);
		nd6_set_underlying_iflindex(&n->base, 11);
		n->nd_state = c.state;
		n->nd_expire = c.expire != 0 ? fake_now + c.expire : 0;
		tracking::calls.clear();
		EXPECT_EQ(nd6_process_l2ifl_down(&n->base), 0);
		EXPECT_EQ(n->nd_state, c.want_state);
		EXPECT_EQ(n->nd_expire, fake_now + c.want_expire);
		EXPECT_EQ(n->base.rnh_iflidx, 0u);
		EXPECT_EQ(tracking::calls, (calls_t{"changed " + id(n), "remove_l2 " + id(n) + " 11",
		    "remove_mac " + id(n), "labels " + id(n)}));
		EXPECT_EQ(nd6_process_l2ifl_up(&n->base), 0);
		n->nd_state = ND6_LLINFO_REACHABLE;
		remove(0x70);
	}
}

TEST_F(Nd6Irb, RouteRequestsRecordTheLayer2UnitTheGatewayNames)
{
	irb_scope scope(&l.dev, 0);
	// A gateway named "ge-1.0": the link address follows the name.
	std::array<uint8_t, 26> gw = {26, 18, 0, 0, 0, 0, 0, 0, 6, 6, 6, 0,
	    'g', 'e', '-', '1', '.', '0'};
	memcpy(gw.data() + 18, peer_mac.data(), 6);
	const addr6 p = peer(0x80);
	rt *r = nullptr;
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), 2, 0, gw.data(), &r), 0);
	nd6_nh *n = l.entry(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->base.rnh_iflidx, 77u);
	EXPECT_EQ(tracking::calls, (calls_t{"add_l2 " + id(n) + " 77", "remove_mac " + id(n),
	    "add_mac " + id(n)}));
	// Made static: tracked afresh on the unit, no longer by its MAC.
	tracking::calls.clear();
	ASSERT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, ND6F_STATIC, gw.data(),
	    &r), 0);
	EXPECT_EQ(tracking::calls, (calls_t{"remove_mac " + id(n), "remove_l2 " + id(n) + " 77",
	    "add_l2 " + id(n) + " 77", "remove_mac " + id(n)}));
	// Deleted while a label next hop still holds it: it only leaves its unit.
	n->base.rnh_refcnt++;
	tracking::calls.clear();
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	EXPECT_EQ(tracking::calls, (calls_t{"changed " + id(n), "remove_l2 " + id(n) + " 77",
	    "remove_mac " + id(n)}));
	EXPECT_EQ(n->base.rnh_iflidx, 0u);
	n->base.rnh_refcnt--;
	remove(0x80);
}

// A neighbour heard on an IRB unit is tracked under the layer-2 unit its
// packet came in on; heard again on another one with the same address it
// moves there and the change reaches the driver.
TEST_F(Nd6Irb, ANeighbourFollowsTheLayer2UnitItIsHeardOn)
{
	irb_scope scope(&l.dev, 0);
	const addr6 p = peer(0x70);
	ASSERT_EQ(nd6_cache_lladdr(&l.fam.base, our_addr.data(), p.data(), peer_mac.data(),
	    ETHER_ADDR_LEN, ND_NEIGHBOR_SOLICIT, 0, 4343), 1);
	nd6_nh *n = l.entry(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->base.rnh_iflidx, 4343u);
	const calls_t learnt = {"add_l2 " + id(n) + " 4343", "remove_mac " + id(n), "add_mac " + id(n)};
	EXPECT_EQ(tracking::calls, learnt);
	struct row {
		const char *what;
		uint32_t l2idx;
		int driver_fail;
		calls_t calls;
		uint32_t want_l2;
		int result;
	} rows[] = {
	    {"the same unit again", 4343, 0,
		{"remove_l2 " + id(n) + " 4343", "add_l2 " + id(n) + " 4343"}, 4343, 1},
	    {"another unit", 5353, 0,
		{"changed " + id(n), "remove_l2 " + id(n) + " 4343", "add_l2 " + id(n) + " 5353",
		    "remove_mac " + id(n), "add_mac " + id(n)}, 5353, 1},
	    {"a move the driver refuses", 6363, EINVAL,
		{"changed " + id(n), "remove_l2 " + id(n) + " 5353", "add_l2 " + id(n) + " 6363",
		    "remove_mac " + id(n), "add_mac " + id(n)}, 6363, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		tracking::calls.clear();
		l.driver_fail = r.driver_fail;
		EXPECT_EQ(nd6_cache_lladdr(&l.fam.base, our_addr.data(), p.data(), peer_mac.data(),
		    ETHER_ADDR_LEN, ND_NEIGHBOR_SOLICIT, 0, r.l2idx), r.result);
		l.driver_fail = 0;
		EXPECT_EQ(l.entry(p), n);
		EXPECT_EQ(n->base.rnh_iflidx, r.want_l2);
		EXPECT_EQ(tracking::calls, r.calls);
	}
}

// Advertisements on an IRB unit: the answer that resolves a neighbour
// tracks it under the layer-2 unit it came in on, and a later one from
// another unit moves it there even without a link-address option.
TEST_F(Nd6Irb, AnAdvertisementTracksTheLayer2UnitItCameIn)
{
	irb_scope scope(&l.dev, 0);
	const addr6 p = peer(0x71);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	auto advertise = [&](bool with_option, uint32_t l2idx) {
		nd_msg na;
		na.src = na.target = p;
		na.flags = 0x40 | 0x20;		// solicited, override
		if (with_option)
			na.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, peer_mac);
		mbuf *m = na.packet(l.iflidx());
		m_tag *t = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof(l2idx), M_DONTWAIT);
		ASSERT_NE(t, nullptr);
		std::memcpy(t + 1, &l2idx, sizeof(l2idx));
		m_tag_prepend(m, t);
		nd6_na_input(l.f(), m, 40, with_option ? 32 : 24);
	};
	tracking::calls.clear();
	advertise(true, 4343);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(n->base.rnh_iflidx, 4343u);
	EXPECT_EQ(tracking::calls, (calls_t{"add_l2 " + id(n) + " 4343", "remove_mac " + id(n),
	    "add_mac " + id(n)}));
	tracking::calls.clear();
	advertise(false, 5353);
	EXPECT_EQ(n->base.rnh_iflidx, 5353u);
	EXPECT_EQ(tracking::calls, (calls_t{"changed " + id(n), "remove_l2 " + id(n) + " 4343",
	    "add_l2 " + id(n) + " 5353"}));
}

} // namespace nd6irb
