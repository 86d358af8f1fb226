// The neighbours of a family through the family's own changes: going
// down (alone or with its unit) and up again, a new link address of the
// device, and a subnet's last plain address going while addresses with
// their own MAC stay.

#include "nd6_fixture.h"
#include "net/route/route.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "machine/early_alloc.h"
#include "sys/patricia.h"

namespace nd6ifftest {

using namespace kernel;
using namespace nd6test;

constexpr uint64_t FAMILY_HARD_DOWN = 0x4;

std::array<uint8_t, 20>
link_gw(const mac_t &mac)
{
	std::array<uint8_t, 20> gw = {20, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0};
	memcpy(gw.data() + 12, mac.data(), 6);
	return gw;
}

// A neighbour resolved by a solicited advertisement: REACHABLE.
nd6_nh *
reachable(nd_link &l, const addr6 &p, const mac_t &mac)
{
	nd6_nh *n = l.resolve(p);
	if (n == nullptr)
		return nullptr;
	answer(l, p, 0x60, mac);
	return n->nd_state == ND6_LLINFO_REACHABLE ? n : nullptr;
}

uint8_t
route_type(const nd6_nh *n)
{
	auto *r = static_cast<const rt *>(n->base.rnh_link);
	return r != nullptr ? r->rt_type : 0;
}

uint8_t
own_route_type(nd_link &l)
{
	rt *r = ip6_rtfind(our_addr.data(), 9 << 4 | 12, l.iflidx(), 0, 0, l.t);
	return r != nullptr ? r->rt_type : 0;
}

uint8_t
subnet_route_type(nd_link &l)
{
	auto *r = static_cast<rt *>(l.resolve_nh()->rnh_link);
	return r != nullptr ? r->rt_type : 0;
}

// Down alone (level 1) every dynamic neighbour forgets its link address
// and waits in RETRY; with the unit down too (level 2) the ones only
// their routes hold go. Configured entries keep theirs. Up again, the
// routes take their up types and the parked entries are learnt anew.
TEST(Nd6Family, DownAndUpAgain)
{
	struct {
		const char *what;
		bool unit_down;
		bool sole_kept;
	} cases[] = {
	    {"the family alone", false, true},
	    {"the family with its unit", true, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		nd_link l;
		const addr6 sole = peer(0x41), held = peer(0x42), fixed = peer(0x43);
		nd6_nh *s = reachable(l, sole, peer_mac);
		nd6_nh *h = reachable(l, held, other_mac);
		ASSERT_NE(s, nullptr);
		ASSERT_NE(h, nullptr);
		rnh_ref(&h->base);	// as a label next hop or another table would
		auto gw = link_gw(peer_mac);
		rt *r = nullptr;
		ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, fixed.data(), 9, l.iflidx(), 2, ND6F_STATIC,
		    gw.data(), &r), 0);
		nd6_nh *st = l.entry(fixed);
		ASSERT_NE(st, nullptr);
		ASSERT_EQ(own_route_type(l), 9);
		ASSERT_EQ(subnet_route_type(l), 7);

		if (c.unit_down)
			l.unit.ifl_flags |= 0x1;
		const uint64_t up_flags = l.f()->iff_flags;
		ASSERT_EQ(nd6_iffchange(l.f(), 1500, up_flags | FAMILY_HARD_DOWN, 0), 0);
		EXPECT_EQ(subnet_route_type(l), 10);
		EXPECT_EQ(own_route_type(l), 12);
		if (c.sole_kept) {
			ASSERT_EQ(l.entry(sole), s);
			EXPECT_EQ(s->nd_state, ND6_LLINFO_RETRY);
			EXPECT_EQ(s->base.rnh_type, RNH_REJECT);
			EXPECT_EQ(s->nd_rwlen, 0);
			EXPECT_EQ(route_type(s), 12);
		} else {
			EXPECT_EQ(l.entry(sole), nullptr) << "only its route held it";
		}
		ASSERT_EQ(l.entry(held), h);
		EXPECT_EQ(h->nd_state, ND6_LLINFO_RETRY);
		EXPECT_EQ(h->base.rnh_type, RNH_REJECT);
		EXPECT_EQ(h->nd_rwlen, 0);
		EXPECT_EQ(h->nd_expire, fake_now + uint32_t(nd6_delay));
		EXPECT_EQ(route_type(h), 12);
		ASSERT_EQ(l.entry(fixed), st);
		EXPECT_EQ(st->nd_state, ND6_LLINFO_REACHABLE);
		EXPECT_EQ(st->base.rnh_type, RNH_UNICAST);
		EXPECT_EQ(0, memcmp(st->nd_rewrite, peer_mac.data(), 6)) << "configured, kept";
		EXPECT_EQ(route_type(st), 12);
		// A second down report changes nothing.
		ASSERT_EQ(nd6_iffchange(l.f(), 1500, up_flags | FAMILY_HARD_DOWN | 0x8, 0), 0);
		EXPECT_EQ(route_type(h), 12);

		l.unit.ifl_flags &= ~0x1u;
		ASSERT_EQ(nd6_iffchange(l.f(), 1500, up_flags, 0), 0);
		EXPECT_EQ(subnet_route_type(l), 7);
		EXPECT_EQ(own_route_type(l), 9);
		EXPECT_EQ(route_type(h), 9);
		EXPECT_EQ(route_type(st), 9);
		EXPECT_EQ(st->nd_state, ND6_LLINFO_REACHABLE);
		// RETRY: the one only its route holds goes at its expiry; the held
		// one is solicited by multicast and learnt again.
		const size_t sent = l.nd.size();
		l.tick(uint32_t(nd6_delay));
		EXPECT_EQ(l.entry(sole), nullptr);
		ASSERT_EQ(l.entry(held), h);
		ASSERT_EQ(l.nd.size(), sent + 1);
		EXPECT_EQ(l.nd.back().type(), ND_NEIGHBOR_SOLICIT);
		EXPECT_EQ(l.nd.back().target(), held);
		EXPECT_EQ(l.nd.back().dst, a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 0x42}));
		answer(l, held, 0x60, other_mac);
		EXPECT_EQ(h->nd_state, ND6_LLINFO_REACHABLE);
		EXPECT_EQ(h->base.rnh_type, RNH_UNICAST);
		EXPECT_EQ(0, memcmp(h->nd_rewrite, other_mac.data(), 6));
		rnh_unref(&h->base);
		ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, fixed.data(), 9, l.iflidx(), 2, 0, nullptr, &r),
		    0);
	}
}

// The device takes a new link address: resolved neighbours, also one
// learnt outside every subnet, send from it, and our ready addresses are
// announced with it; a tentative one is not.
TEST(Nd6Family, NewLinkAddress)
{
	nd_link l;
	const addr6 p = peer(0x51);
	nd6_nh *n = reachable(l, p, peer_mac);
	ASSERT_NE(n, nullptr);
	const addr6 far = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 9});
	rt *lr = nd6_intf_rtadd(far.data(), other_mac.data(), our_addr.data(), l.f());
	ASSERT_NE(lr, nullptr);
	nd6_nh *learnt = ND(lr->rt_nh);
	const addr6 waiting = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1});
	ip6_dad_count = 3;
	ASSERT_NE(l.add_address(waiting, 64), nullptr);
	ip6_dad_count = 0;

	const mac_t next_mac = {0x02, 0x00, 0x5e, 0x00, 0x06, 0x77};
	uint8_t *dev_mac = ether_of(&l.dev)->ed_lladdr.sdl_data;
	memcpy(dev_mac, next_mac.data(), 6);
	const size_t sent = l.nd.size();
	nd6_ifaddrchange(l.f());
	EXPECT_EQ(0, memcmp(n->nd_rewrite, peer_mac.data(), 6));
	EXPECT_EQ(0, memcmp(n->nd_rewrite + 6, next_mac.data(), 6));
	EXPECT_EQ(0, memcmp(learnt->nd_rewrite + 6, next_mac.data(), 6));
	ASSERT_EQ(l.nd.size(), sent + 1) << "only the ready address is announced";
	const sent_nd &na = l.nd.back();
	EXPECT_EQ(na.type(), ND_NEIGHBOR_ADVERT);
	EXPECT_EQ(na.dst, a6({0xff02, 0, 0, 0, 0, 0, 0, 1}));
	EXPECT_EQ(na.target(), our_addr);
	EXPECT_EQ(na.pkt[44], ip6_forwarding ? 0xa0 : 0x20) << "override, no solicited";
	ASSERT_GE(na.pkt.size(), 72u);
	EXPECT_EQ(na.pkt[64], ND_OPT_TARGET_LINKADDR);
	EXPECT_EQ(0, memcmp(&na.pkt[66], next_mac.data(), 6));
	// Without unsolicited advertisements only the rewrites follow.
	const int saved = ip6_unsolicited_na;
	ip6_unsolicited_na = 0;
	memcpy(dev_mac, link_mac.data(), 6);
	nd6_ifaddrchange(l.f());
	ip6_unsolicited_na = saved;
	EXPECT_EQ(l.nd.size(), sent + 1);
	EXPECT_EQ(0, memcmp(n->nd_rewrite + 6, link_mac.data(), 6));
}

// The address the subnet's resolve next hop names goes while another
// address of the subnet stays: the subnet and its neighbours move to the
// remaining address (none keeps a record that is gone); when that goes
// too the neighbours go with the subnet.
TEST(Nd6Family, SubnetMovesToTheRemainingAddress)
{
	nd_link l;
	const addr6 second = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x61});
	ifa *b = l.add_address(second, 64);
	ASSERT_NE(b, nullptr);
	rnh *res = l.resolve_nh();
	ASSERT_EQ(res->rnh_ifa, l.addr);
	const addr6 p = peer(0x62);
	nd6_nh *n = reachable(l, p, peer_mac);
	ASSERT_NE(n, nullptr);
	ASSERT_EQ(n->base.rnh_ifa, l.addr);

	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	EXPECT_EQ(res->rnh_ifa, b);
	ASSERT_EQ(l.entry(p), n);
	EXPECT_EQ(n->base.rnh_ifa, b);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, peer_mac.data(), 6));

	ASSERT_EQ(l.remove_address(second.data()), 0);
	EXPECT_EQ(l.entry(p), nullptr);
	rt *left = ip6_rtmatch(3, p.data(), l.iflidx(), l.t);
	EXPECT_TRUE(left == nullptr || left->rt_plen < 64) << "the subnet went too";
}

// Neighbours learnt from outside every subnet through one of our
// addresses go when that address goes (their record named it); those of
// another address stay.
TEST(Nd6Family, LearntNeighboursGoWithTheirAddress)
{
	nd_link l;
	const addr6 second = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1});
	ASSERT_NE(l.add_address(second, 64), nullptr);
	const addr6 far1 = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 1});
	const addr6 far2 = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 2});
	const uint32_t learnt = nd6_learnt;
	rt *r1 = nd6_intf_rtadd(far1.data(), peer_mac.data(), our_addr.data(), l.f());
	rt *r2 = nd6_intf_rtadd(far2.data(), other_mac.data(), second.data(), l.f());
	ASSERT_NE(r1, nullptr);
	ASSERT_NE(r2, nullptr);
	nd6_nh *n2 = ND(r2->rt_nh);
	EXPECT_EQ(nd6_learnt, learnt + 2);

	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	rt *left = ip6_rtmatch(3, far1.data(), l.iflidx(), l.t);
	EXPECT_TRUE(left == nullptr || left->rt_plen != 128) << "learnt through the address gone";
	rt *kept = ip6_rtmatch(3, far2.data(), l.iflidx(), l.t);
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->rt_nh, &n2->base);
	EXPECT_EQ(nd6_learnt, learnt + 1);
	// With keep the entry stays but no longer counts as learnt.
	nd6_intf_del_learntnh(l.f(), second.data(), n2, 1);
	EXPECT_EQ(nd6_learnt, learnt);
	EXPECT_EQ(ip6_rtmatch(3, far2.data(), l.iflidx(), l.t), kept);
	nd6_free(n2, 1);
}

uint64_t
registry_blocks()
{
	if (M_ND6INTFNH->ks_handle == nullptr)
		malloc_init(M_ND6INTFNH);
	auto *st = static_cast<malloc_type_stats *>(M_ND6INTFNH->ks_handle);
	return st->mts_numallocs - st->mts_numfrees;
}

// The registry files learnt neighbours under our address: one node per
// address with one element per neighbour; a node leaves the tree with its
// last element, whether the neighbour was freed or dropped from it.
TEST(Nd6Family, TheLearntRegistryHoldsOneNodePerLocalAddress)
{
	nd_link l;
	const addr6 far1 = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 1});
	const addr6 far2 = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 2});
	const uint64_t before = registry_blocks();
	rt *r1 = nd6_intf_rtadd(far1.data(), peer_mac.data(), our_addr.data(), l.f());
	rt *r2 = nd6_intf_rtadd(far2.data(), other_mac.data(), our_addr.data(), l.f());
	ASSERT_NE(r1, nullptr);
	ASSERT_NE(r2, nullptr);
	ASSERT_NE(intfnh_root, nullptr);
	EXPECT_NE(patricia_get(intfnh_root, 16, our_addr.data()), nullptr);
	EXPECT_EQ(registry_blocks(), before + 3) << "one node, two elements";
	nd6_free(ND(r1->rt_nh), 1);
	EXPECT_EQ(registry_blocks(), before + 2) << "freeing a neighbour unregisters it";
	nd6_intf_del_learntnh(l.f(), our_addr.data(), nullptr, 1);
	EXPECT_EQ(registry_blocks(), before) << "the emptied node went";
	EXPECT_EQ(patricia_get(intfnh_root, 16, our_addr.data()), nullptr);
	EXPECT_FALSE(r2->rt_nh->rnh_flags & ND6F_LEARNT);
	nd6_free(ND(r2->rt_nh), 1);

	// Without memory for the registry the neighbour is not learnt at all:
	// unregistered, it would outlive its address.
	const uint32_t learnt = nd6_learnt;
	for (long n = 0; n < 64; n++) {
		host_malloc_fail_after(n);
		rt *r = nd6_intf_rtadd(far1.data(), peer_mac.data(), our_addr.data(), l.f());
		host_malloc_fail_after(-1);
		if (r == nullptr) {
			EXPECT_EQ(nd6_learnt, learnt) << n;
			EXPECT_EQ(registry_blocks(), before) << n;
			rt *left = ip6_rtmatch(3, far1.data(), l.iflidx(), l.t);
			EXPECT_TRUE(left == nullptr || left->rt_plen != 128) << n;
			continue;
		}
		EXPECT_EQ(registry_blocks(), before + 2) << n;
		nd6_free(ND(r->rt_nh), 1);
		break;
	}
	EXPECT_EQ(nd6_learnt, learnt);
	EXPECT_EQ(registry_blocks(), before);
}

} // namespace nd6ifftest
