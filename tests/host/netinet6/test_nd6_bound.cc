// The bounds of the IPv6 neighbour cache: solicitations and router
// messages with a source link-address option from forged on-link sources,
// each of which makes an entry, leave at most nd6_cache_max_size dynamic
// entries (the oldest unconfirmed going first, each counted); with none
// that can go the new one is refused and counted; the packets held on all
// entries together stay within nd6_holdpkts_total_max; both are settings.

#include "../net/nbr_bound_settings.h"
#include "nd6_fixture.h"

// Named, so that the fixtures' names stay out of the sources compiled
// with this one.
namespace nd6_bound_test {
namespace {

using namespace kernel;
using namespace nd6test;

// The bounds and their counters as a test found them, given back after.
struct bound_guard {
	nbr_bound saved = nd6_bound;
	bound_guard()
	{
		nd6_bound.max_drops = nd6_bound.refused = nd6_bound.holdpkts_total_drops = 0;
		EXPECT_EQ(nd6_dynamic, 0u);
		EXPECT_EQ(nd6_bound.holdpkts_total, 0u);
	}
	~bound_guard()
	{
		EXPECT_EQ(nd6_dynamic, 0u) << "entries left behind";
		EXPECT_EQ(nd6_bound.holdpkts_total, 0u) << "held packets miscounted";
		nd6_bound = saved;
	}
};

const addr6 all_nodes = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
const addr6 all_routers = a6({0xff02, 0, 0, 0, 0, 0, 0, 2});
const addr6 our_solicited = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
const addr6 our_linklocal = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1});

// A message of the type from the i-th forged source, with the source's
// link address: an NS for our address and an RS from the subnet, an RA
// from a link-local source that carries no parameters.
nd_msg
forged(uint8_t type, uint16_t i)
{
	nd_msg m;
	m.type = type;
	m.src = peer(uint16_t(0x1000 + i));
	m.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, mac_t{0x02, 0x66, 0, 0, uint8_t(i >> 8),
	    uint8_t(i)});
	switch (type) {
	case ND_NEIGHBOR_SOLICIT:
		m.target = our_addr;
		m.dst = our_solicited;
		break;
	case ND_ROUTER_SOLICIT:
		m.body = 8;
		m.dst = all_routers;
		break;
	case ND_ROUTER_ADVERT:
		m.body = 16;
		m.src = a6({0xfe80, 0, 0, 0, 0, 0, 0x1000, i});
		m.dst = all_nodes;
		m.ra.assign(12, 0);
		break;
	}
	return m;
}

void
receive(nd_link &l, const nd_msg &msg)
{
	mbuf *m = msg.packet(l.iflidx());
	int len = m_pkthdr(m).len - 40;
	switch (msg.type) {
	case ND_NEIGHBOR_SOLICIT:
		nd6_ns_input(m, 40, len);
		break;
	case ND_ROUTER_SOLICIT:
		nd6_rs_input(m, 40, len);
		break;
	case ND_ROUTER_ADVERT:
		nd6_ra_input(m, 40, len);
		break;
	}
}

TEST(Nd6Bound, ForgedSourcesStayWithinTheBound)
{
	struct {
		const char *what;
		uint8_t type;
	} cases[] = {
	    {"neighbour solicitations", ND_NEIGHBOR_SOLICIT},
	    {"router solicitations", ND_ROUTER_SOLICIT},
	    {"router advertisements", ND_ROUTER_ADVERT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bound_guard g;
		nd_link l;
		ASSERT_NE(l.add_address(our_linklocal, 64), nullptr);
		nd6_bound.max_size = 16;
		const uint32_t routes = l.t->rtb_routes;
		const int64_t nhs = live(M_RTNEXTHOP);
		const int flood = 100;
		for (uint16_t i = 0; i < flood; i++) {
			receive(l, forged(c.type, i));
			ASSERT_LE(nd6_dynamic, 16u) << i;
		}
		EXPECT_EQ(nd6_dynamic, 16u);
		EXPECT_EQ(l.t->rtb_routes - routes, 16u) << "a host route each";
		EXPECT_EQ(live(M_RTNEXTHOP) - nhs, 16);
		EXPECT_EQ(nd6_bound.max_drops, uint32_t(flood - 16));
		EXPECT_EQ(nd6_bound.refused, 0u);
		// The oldest went: the last sixteen are the ones left, as STALE.
		EXPECT_EQ(l.entry(forged(c.type, 0).src), nullptr);
		EXPECT_EQ(l.entry(forged(c.type, flood - 17).src), nullptr);
		nd6_nh *last = l.entry(forged(c.type, flood - 1).src);
		ASSERT_NE(last, nullptr);
		EXPECT_EQ(last->nd_state, ND6_LLINFO_STALE);
		EXPECT_NE(l.entry(forged(c.type, flood - 16).src), nullptr);
	}
}

// A neighbour that answered is among the last to go, and one in use by
// another route never goes: with every entry in use the new one is
// refused, counted, and its solicitation not answered.
TEST(Nd6Bound, ConfirmedAndUsedNeighboursStay)
{
	bound_guard g;
	nd_link l;
	nd6_bound.max_size = 16;
	const addr6 p = peer(2);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	answer(l, p, 0x60, peer_mac);	// solicited, override
	ASSERT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	for (uint16_t i = 0; i < 100; i++)
		receive(l, forged(ND_NEIGHBOR_SOLICIT, i));
	EXPECT_EQ(nd6_dynamic, 16u);
	EXPECT_EQ(l.entry(p), n) << "the confirmed neighbour outlives the flood";
	EXPECT_EQ(nd6_bound.max_drops, 100u - 15u);
	std::vector<rnh *> used;
	for (nd6_nh *e = nd6_list_first(ND6_LIST_DYNAMIC); e != nullptr; e = nd6_list_next(e)) {
		rnh_ref(&e->base);	// as gateway routes would
		used.push_back(&e->base);
	}
	const size_t answered = l.nd.size();
	receive(l, forged(ND_NEIGHBOR_SOLICIT, 500));
	EXPECT_EQ(l.entry(forged(ND_NEIGHBOR_SOLICIT, 500).src), nullptr);
	EXPECT_EQ(nd6_bound.refused, 1u);
	EXPECT_EQ(nd6_bound.max_drops, 100u - 15u + 1u);
	EXPECT_EQ(l.nd.size(), answered) << "a solicitation not learnt is not answered";
	EXPECT_EQ(nd6_dynamic, 16u);
	// Our own resolutions are refused alike.
	rt *r = nullptr;
	EXPECT_EQ(nd6_resolve(nullptr, l.resolve_nh(), l.iflidx(), 128, peer(700).data(), &r),
	    ENOMEM);
	EXPECT_EQ(nd6_bound.refused, 2u);
	for (rnh *nh : used)
		rnh_unref(nh);
}

// Packets held on all unresolved entries together stay within their
// bound: an entry's own oldest packet goes first, and a packet for an
// entry holding nothing else pushes out the oldest of the oldest holder.
// Each drop is counted; resolution sends what is left.
TEST(Nd6Bound, HeldPacketsAreBoundedInTotal)
{
	bound_guard g;
	nd_link l;
	nd6_bound.holdpkts_total_max = 8;
	std::vector<nd6_nh *> e;
	for (uint16_t h = 30; h < 34; h++) {
		e.push_back(l.resolve(peer(h)));
		ASSERT_NE(e.back(), nullptr);
	}
	auto hold_on = [&](size_t k, int count) {
		for (int i = 0; i < count; i++)
			(void)nd6_output(l.f(), &e[k]->base,
			    data_packet(peer(uint16_t(30 + k)), uint8_t(i)), 0);
	};
	auto first_mark = [](nd6_nh *n) { return mtod<const uint8_t *>(n->nd_hold_head)[40]; };
	const uint64_t odropped = ip6stat.ip6s_odropped;
	hold_on(0, 3);
	hold_on(1, 3);
	hold_on(2, 3);	// the ninth: e[2] loses its own oldest
	EXPECT_EQ(nd6_bound.holdpkts_total, 8u);
	EXPECT_EQ(e[2]->nd_holdcount, 2);
	EXPECT_EQ(first_mark(e[2]), 1);
	hold_on(3, 1);	// holds nothing else: e[0], the oldest holder, loses its oldest
	EXPECT_EQ(nd6_bound.holdpkts_total, 8u);
	EXPECT_EQ(e[0]->nd_holdcount, 2);
	EXPECT_EQ(first_mark(e[0]), 1);
	EXPECT_EQ(e[3]->nd_holdcount, 1);
	EXPECT_EQ(nd6_bound.holdpkts_total_drops, 2u);
	EXPECT_EQ(ip6stat.ip6s_odropped - odropped, 2u) << "output drops, as the user reads them";
	const size_t out = l.out.size();
	answer(l, peer(31), 0x60, peer_mac);
	EXPECT_EQ(l.out.size() - out, 3u) << "the resolved entry sends what it held";
	EXPECT_EQ(nd6_bound.holdpkts_total, 5u);
	nd6_free(e[0], 1);
	EXPECT_EQ(nd6_bound.holdpkts_total, 3u);
}

// The hold count is a byte: a per-entry setting past 255 holds 255, the
// count never wraps and the total stays true.
TEST(Nd6Bound, HoldCountNeverWraps)
{
	bound_guard g;
	nd_link l;
	const int saved = nd6_holdpkts;
	nd6_holdpkts = 300;
	nd6_nh *n = l.resolve(peer(40));
	ASSERT_NE(n, nullptr);
	for (int i = 0; i < 300; i++)
		(void)nd6_output(l.f(), &n->base, data_packet(peer(40), uint8_t(i)), 0);
	EXPECT_EQ(n->nd_holdcount, 255);
	EXPECT_EQ(nd6_bound.holdpkts_total, 255u);
	EXPECT_EQ(mtod<const uint8_t *>(n->nd_hold_head)[40], uint8_t(300 - 255))
	    << "the oldest went";
	nd6_holdpkts = saved;
	nd6_free(n, 1);
}

TEST(Nd6Bound, TheBoundsAreSettings)
{
	bound_guard g;
	nbrtest::expect_int_settings({
	    {"net.inet6.icmp6.nd6_cache_max_size", &nd6_bound.max_size, 100, 0, 100},
	    {"net.inet6.icmp6.nd6_cache_max_size", &nd6_bound.max_size, 0, EINVAL, 100},
	    {"net.inet6.icmp6.nd6_holdpkts_total_max", &nd6_bound.holdpkts_total_max, 0, 0, 0},
	    {"net.inet6.icmp6.nd6_holdpkts_total_max", &nd6_bound.holdpkts_total_max, -1, EINVAL,
		0},
	});
	nd6_bound.max_drops = 7;
	nd6_bound.refused = 3;
	nbrtest::expect_counters({
	    {"net.inet6.icmp6.nd6_cache_size", 0},
	    {"net.inet6.icmp6.nd6_cache_max_drops", 7},
	    {"net.inet6.icmp6.nd6_cache_refused", 3},
	    {"net.inet6.icmp6.nd6_holdpkts_total", 0},
	    {"net.inet6.icmp6.nd6_holdpkts_total_drops", 0},
	});
}

} // namespace
} // namespace nd6_bound_test
