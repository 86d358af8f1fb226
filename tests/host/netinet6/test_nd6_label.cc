// Label next hops of IPv6 neighbours: derived from a neighbour or from a
// subnet's resolve next hop (which makes the neighbour first), the
// reference each holds on its neighbour, the neighbour's link header
// they send with, and a neighbour's release detaching them first.

#include "media/mpls6_fixture.h"
#include "nd6_fixture.h"
#include "net/rnh/rnh_twin.h"
#include "net/route/route.h"

namespace {

using namespace kernel;
using namespace nd6test;

struct Nd6Label : ::testing::Test {
	nd_link link;
	media6test::with_mpls mpls{&link.unit};
	tagt push = media6test::lbl(TAGOP_PUSH, 100);

	rnh *label_of(rnh *base, const addr6 &a, const tagt &tag)
	{
		nd6_nh *n = nd6_rtclone(base, a.data(), 0, nullptr, &tag, 0, 1, 0);
		return n != nullptr ? &n->base : nullptr;
	}
	// A resolved neighbour, as a solicited advertisement leaves it.
	nd6_nh *resolved(const addr6 &a)
	{
		nd6_nh *n = nd6_rtclone(link.resolve_nh(), a.data(), 0, peer_mac.data(), nullptr, 0,
		    1, 0);
		if (n != nullptr)
			nd6_list_insert(n, ND6_LIST_DYNAMIC);
		return n;
	}
};

TEST_F(Nd6Label, FromTheResolveNextHopTheNeighbourIsMadeFirst)
{
	const addr6 a = peer(5);
	rnh *out = nullptr;
	ASSERT_EQ(nd6_nhresolve(link.t, link.resolve_nh(), 128, a.data(), &out, &push), 0);
	ASSERT_NE(out, nullptr);
	nd6_nh *under = link.entry(a);
	ASSERT_NE(under, nullptr) << "the neighbour under the label next hop";
	EXPECT_EQ(ND(out)->nd_underlying, &under->base);
	EXPECT_EQ(out->rnh_flags & 0x84, 0x84);
	EXPECT_EQ(out->rnh_type, RNH_HOLD);
	EXPECT_EQ(out->rnh_output, ifoutput_discard);
	EXPECT_EQ(ND(out)->nd_list, ND6_NOLIST);
	EXPECT_EQ(out->rnh_ifa, nullptr);
	// The neighbour resolves: held by its route and the label next hop,
	// on the dynamic list, its first solicitation sent.
	EXPECT_EQ(under->base.rnh_refcnt, 2u);
	EXPECT_EQ(under->nd_list, ND6_LIST_DYNAMIC);
	ASSERT_EQ(link.nd.size(), 1u);
	EXPECT_EQ(link.nd[0].type(), ND_NEIGHBOR_SOLICIT);
	// Asked again for the same label and neighbour: the same next hop.
	rnh *again = nullptr;
	ASSERT_EQ(nd6_nhresolve(link.t, &under->base, 128, a.data(), &again, &push), 0);
	EXPECT_EQ(again, out);
	EXPECT_EQ(under->base.rnh_refcnt, 2u);
	// Unanswered, the neighbour is still held by its label next hop: it
	// waits as a reject entry instead of going.
	for (int i = 0; i < 6; i++)
		link.tick(1);
	ASSERT_EQ(link.entry(a), under);
	EXPECT_EQ(under->nd_state, ND6_LLINFO_RETRY);
	EXPECT_EQ(under->base.rnh_type, RNH_REJECT);
	nd6_drop(under);
	EXPECT_EQ(link.entry(a), nullptr);
}

TEST_F(Nd6Label, FromAResolvedNeighbourItSendsWithItsLinkHeader)
{
	const addr6 a = peer(6);
	nd6_nh *n = resolved(a);
	ASSERT_NE(n, nullptr);
	const uint32_t routes = link.t->rtb_routes;
	rnh *l = label_of(&n->base, a, push);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(link.t->rtb_routes, routes) << "a label next hop adds no route";
	EXPECT_EQ(ND(l)->nd_underlying, &n->base);
	EXPECT_EQ(l->rnh_type, RNH_UNICAST);
	EXPECT_EQ(l->rnh_output, tag_derived.output);
	EXPECT_EQ(n->base.rnh_refcnt, 2u);
	const uint8_t *rw = nullptr;
	ASSERT_GT(nd6_getrewrite(l, 0, &rw), 0);
	EXPECT_EQ(rw, n->nd_rewrite);
	EXPECT_EQ(std::memcmp(rw, peer_mac.data(), 6), 0);
	EXPECT_EQ(nd6_getrewrite(l, 2, &rw), 6);
	// A second label on the same neighbour is a second next hop.
	tagt other = media6test::lbl(TAGOP_PUSH, 200);
	rnh *l2 = label_of(&n->base, a, other);
	ASSERT_NE(l2, nullptr);
	EXPECT_NE(l2, l);
	EXPECT_EQ(n->base.rnh_refcnt, 3u);
	// The neighbour goes: both label next hops are released first
	// (the fixture finds no next hop left behind).
	const uint32_t index = n->base.rnh_index;
	nd6_drop(n);
	EXPECT_EQ(link.entry(a), nullptr);
	EXPECT_EQ(tag_nhfind(&push, index, RNH_TWIN_KEY), nullptr);
	EXPECT_EQ(tag_nhfind(&other, index, RNH_TWIN_KEY), nullptr);
}

TEST_F(Nd6Label, AHeldLabelNextHopOutlivesItsNeighbourAsADiscard)
{
	const addr6 a = peer(7);
	nd6_nh *n = resolved(a);
	ASSERT_NE(n, nullptr);
	rnh *l = label_of(&n->base, a, push);
	ASSERT_NE(l, nullptr);
	rnh_ref(l);	// a route of another table uses it
	const int64_t with_label = live(M_RTNEXTHOP);
	nd6_drop(n);
	// The neighbour is gone; its reference went with the label's entry.
	EXPECT_EQ(live(M_RTNEXTHOP), with_label - 1);
	EXPECT_EQ(ND(l)->nd_underlying, nullptr);
	EXPECT_EQ(l->rnh_type, RNH_DISCARD);
	EXPECT_EQ(l->rnh_output, ifoutput_discard);
	const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
	EXPECT_EQ(nd6_getrewrite(l, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	rnh_unref(l);	// the last holder lets go: it is freed
	EXPECT_EQ(live(M_RTNEXTHOP), with_label - 2);
}

TEST_F(Nd6Label, ALabelNextHopOnItsOwnReleasesItsNeighbourReference)
{
	const addr6 a = peer(8);
	nd6_nh *n = resolved(a);
	ASSERT_NE(n, nullptr);
	rnh *l = label_of(&n->base, a, push);
	ASSERT_NE(l, nullptr);
	const uint32_t index = n->base.rnh_index;
	// The family's free slot, as the last holder's release reaches it.
	nd6_nhfree(l);
	EXPECT_EQ(n->base.rnh_refcnt, 1u);
	EXPECT_EQ(tag_nhfind(&push, index, RNH_TWIN_KEY), nullptr);
	// Made again, it is a new next hop with its own reference.
	rnh *l2 = label_of(&n->base, a, push);
	ASSERT_NE(l2, nullptr);
	EXPECT_EQ(n->base.rnh_refcnt, 2u);
	nd6_drop(n);
}

TEST_F(Nd6Label, RefusedLabelsLeaveNothingBehind)
{
	const addr6 a = peer(9);
	const uint32_t routes = link.t->rtb_routes;
	const int64_t nhs = live(M_RTNEXTHOP);
	rnh *out = nullptr;
	// A pop toward the customer needs the unit's label family.
	tagt pop = media6test::lbl(TAGOP_POP);
	EXPECT_EQ(nd6_nhresolve(link.t, link.resolve_nh(), 128, a.data(), &out, &pop), ENOMEM);
	// The neighbour cannot be made (the driver refuses it).
	link.driver_fail = 1;
	EXPECT_EQ(nd6_nhresolve(link.t, link.resolve_nh(), 128, a.data(), &out, &push), ENOMEM);
	link.driver_fail = 0;
	EXPECT_EQ(link.t->rtb_routes, routes);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(link.entry(a), nullptr);
	// With the label family attached the pop is taken.
	mpls.family();
	ASSERT_EQ(nd6_nhresolve(link.t, link.resolve_nh(), 128, a.data(), &out, &pop), 0);
	nd6_nh *under = link.entry(a);
	ASSERT_NE(under, nullptr);
	EXPECT_EQ(ND(out)->nd_underlying, &under->base);
	nd6_drop(under);
}

} // namespace
