// Labelled twins of ARP neighbours: made as a gateway with a label is
// resolved, shared per label, held until the neighbour answers, released
// with the entry they ride on or with their last user, and found by the
// route layer's next-hop lookup for a labelled gateway.

#include "tag_fixture.h"
#include "../netinet/arp_fixture.h"

#include "net/route/route.h"
#include "nettag/tag_output.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace {

using namespace kernel;
using namespace arptest;
using tagtest::desc;

const ip4_t gw = {10, 1, 0, 9};
const mac_t gw_mac = {0x02, 0x99, 0x00, 0x00, 0x00, 0x09};

// Every test gets a fresh link and is judged twice: by its own checks, and by TearDown, which
// compares the number of label table entries with the number taken in SetUp. A test that leaves a
// twin behind therefore fails even when its own checks pass.
class TagArp : public ::testing::Test {
protected:
	void SetUp() override
	{
		arp_stats = {};
		arp_cache_size_threshold = 0;
		link = new arp_link;
		(void)callout_stop(&arp_expire_thandle);
		(void)callout_stop(&arp_retry_thandle);
		// Counted after the link is made and before the test body runs, so whatever already sits
		// in the table cancels out of TearDown's comparison.
		entries = label_entries();
	}
	void TearDown() override
	{
		// The link has to go before the two checks: they look at what its teardown left in the ARP
		// cache and in the label table.
		delete link;
		EXPECT_EQ(arp_cache_size, 0u);
		EXPECT_EQ(label_entries(), entries) << "every twin left the label table";
	}
	static size_t label_entries()
	{
		size_t n = 0;
		for (patnode *p = patricia_find_next(tag_nhroot, nullptr); p != nullptr;
		    p = patricia_find_next(tag_nhroot, p))
			n++;
		return n;
	}
	size_t entries = 0;
	// As the family's resolve slot is asked for the gateway with a label,
	// found being the next hop that covers it.
	rnh *twin(rnh *found, const tagt &d, int want = 0)
	{
		// Starts null, so the tests that expect a refusal can check that no next hop was handed
		// out along with the error.
		rnh *out = nullptr;
		EXPECT_EQ(arp_nhresolve(link->t, found, 32, gw.data(), &out,
		    reinterpret_cast<const uint8_t *>(&d)), want);
		return out;
	}
	void answer()
	{
		// An ARP reply (operation 2) in which the gateway gives its hardware address, fed in on
		// the link's unit as if received there.
		arp_frame f;
		f.op = 2;
		f.spa = gw;
		f.sha = gw_mac;
		f.tha = our_mac;
		receive(f, link->ifl());
	}
	static tagt push(uint32_t label) { return desc(TAGOP_PUSH, {label}); }
	arp_link *link = nullptr;
};

TEST_F(TagArp, AGatewayOfASubnetGetsAnEntryAskedForAndAHeldTwinOnIt)
{
	// Resolving through the subnet's next hop makes two things in one call: the neighbour's own
	// entry, looked up just below, and the twin riding on it, which is what comes back.
	rnh *t = twin(link->resolve, push(100));
	ASSERT_NE(t, nullptr);
	arp_node *e = link->entry(gw);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->base.rnh_type, RNH_HOLD);
	EXPECT_EQ(link->sent.size(), 1u) << "the entry asks for the gateway";
	EXPECT_EQ(t->rnh_type, RNH_HOLD);
	EXPECT_EQ(t->rnh_output, ifoutput_discard);
	// An exact comparison rather than a test of single bits: any further flag on a twin fails
	// here.
	EXPECT_EQ(t->rnh_flags, ARPF_LABELLED | ARPF_REFTRACK | ARPF_ARP);
	EXPECT_EQ(t->rnh_ifa, nullptr) << "a twin has no address of its own";
	EXPECT_TRUE(rnh_has_valid_tag(t));
	EXPECT_EQ(tagt_label(tag_nh_desc(t), 0), 100u);
	EXPECT_EQ(AN(t)->arp_parent, &e->base);
	EXPECT_EQ(tag_ipnhfind(t), &e->base) << "output finds the neighbour's rewrite by it";
	EXPECT_EQ(tag_twin_find(rnh_get_tag(t), e->base.rnh_index, 0), t);
}

TEST_F(TagArp, OneTwinALabelSharedThroughTheEntry)
{
	rnh *a = twin(link->resolve, push(100));
	ASSERT_NE(a, nullptr);
	arp_node *e = link->entry(gw);
	ASSERT_NE(e, nullptr);
	// Read when the first twin already holds the entry. Asking for label 100 again adds no hold
	// and label 200 adds one, hence refs + 1 after three requests.
	uint32_t refs = e->base.rnh_refcnt;
	EXPECT_EQ(twin(&e->base, push(100)), a);
	rnh *b = twin(&e->base, push(200));
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, a);
	EXPECT_EQ(e->base.rnh_refcnt, refs + 1) << "each twin holds the entry once";
	EXPECT_EQ(link->sent.size(), 1u) << "the entry is asked for once";
}

TEST_F(TagArp, TheTwinsTurnUsableWhenTheNeighbourAnswers)
{
	rnh *a = twin(link->resolve, push(100));
	// The second twin is asked for through the entry instead of the subnet's next hop, and swaps
	// instead of pushing. One answer has to turn both.
	rnh *b = twin(&link->entry(gw)->base, desc(TAGOP_SWAP, {300}));
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	answer();
	arp_node *e = link->entry(gw);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->base.rnh_type, RNH_UNICAST);
	for (rnh *t : {a, b}) {
		EXPECT_EQ(t->rnh_type, RNH_UNICAST);
		EXPECT_EQ(t->rnh_output, tag_output);
	}
	// Made on a resolved entry, a twin is usable at once.
	rnh *c = twin(&e->base, push(400));
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->rnh_type, RNH_UNICAST);
	EXPECT_EQ(c->rnh_output, tag_output);
}

TEST_F(TagArp, TheTwinsGoWithTheirEntryAndNoneOfAnotherEntrys)
{
	rnh *a = twin(link->resolve, push(100));
	rnh *b = twin(&link->entry(gw)->base, push(200));
	ASSERT_NE(b, nullptr);
	// The indexes are saved because the twins are gone after arp_free, when their pointers may no
	// longer be followed; rnh_lookup on an index still tells whether a next hop exists.
	uint32_t ai = a->rnh_index, bi = b->rnh_index;
	const ip4_t other = {10, 1, 0, 10};
	rnh *o = nullptr;
	// The same label as the first twin, but on another neighbour. Twins are told apart by entry as
	// well as by label, so this one must survive when the first entry goes.
	tagt d = push(100);
	ASSERT_EQ(arp_nhresolve(link->t, link->resolve, 32, other.data(), &o,
	    reinterpret_cast<const uint8_t *>(&d)), 0);
	arp_node *e = link->entry(gw);
	uint32_t ei = e->base.rnh_index;
	EXPECT_EQ(arp_free(e, 1, 1), 1);
	EXPECT_EQ(rnh_lookup(ai), nullptr);
	EXPECT_EQ(rnh_lookup(bi), nullptr);
	EXPECT_EQ(rnh_lookup(ei), nullptr) << "nothing holds the entry once its twins went";
	EXPECT_EQ(link->entry(gw), nullptr);
	EXPECT_EQ(tag_twin_find(reinterpret_cast<const uint8_t *>(&d), ei, 0), nullptr);
	EXPECT_EQ(rnh_lookup(o->rnh_index), o) << "the other neighbour's twin stays";
	EXPECT_EQ(tag_ipnhfind(o), &link->entry(other)->base);
}

TEST_F(TagArp, AHeldTwinBecomesADiscardWhenItsEntryGoes)
{
	rnh *a = twin(link->resolve, push(100));
	ASSERT_NE(a, nullptr);
	// Stands in for a route using the twin. Without this reference the twin would go together with
	// its entry, as in the test before.
	rnh_ref(a);
	arp_node *e = link->entry(gw);
	(void)arp_free(e, 1, 1);
	EXPECT_EQ(rnh_lookup(a->rnh_index), a) << "a route still uses it";
	EXPECT_EQ(a->rnh_output, ifoutput_discard);
	// The entry is gone, so a pointer to it left in the twin would dangle.
	EXPECT_EQ(AN(a)->arp_parent, nullptr);
	// Drops the last reference, which releases the twin; TearDown's count of label entries depends
	// on it.
	rnh_unref(a);
}

TEST_F(TagArp, TheLastUserOfATwinReleasesItAndItsHoldOnTheEntry)
{
	rnh *a = twin(link->resolve, push(100));
	ASSERT_NE(a, nullptr);
	arp_node *e = link->entry(gw);
	// Taken while the twin still holds the entry. Taking and dropping one reference on the twin
	// ends its life, and the entry must come out one lower, at refs - 1, yet stay in place for the
	// new twin below.
	uint32_t refs = e->base.rnh_refcnt, ai = a->rnh_index;
	rnh_ref(a);
	rnh_unref(a);
	EXPECT_EQ(rnh_lookup(ai), nullptr);
	EXPECT_EQ(e->base.rnh_refcnt, refs - 1);
	tagt d = push(100);
	EXPECT_EQ(tag_twin_find(reinterpret_cast<const uint8_t *>(&d), e->base.rnh_index, 0),
	    nullptr);
	// The label is free again: a new twin, on the same entry.
	rnh *again = twin(&e->base, push(100));
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(AN(again)->arp_parent, &e->base);
}

TEST_F(TagArp, APopTowardTheCustomerNeedsAnMplsFamilyOnTheUnit)
{
	// The refusal comes from a call that would otherwise also create the neighbour's entry, so
	// both the lookup and the cache size must show that nothing was left half made.
	size_t before = arp_cache_size;
	EXPECT_EQ(twin(link->resolve, desc(TAGOP_POP), ENOMEM), nullptr);
	EXPECT_EQ(link->entry(gw), nullptr) << "a refused twin leaves no entry";
	EXPECT_EQ(arp_cache_size, before);
	iff mpls = {};
	mpls.iff_af = AF_TAG_RT;
	mpls.iff_ifl = &link->unit.unit;
	ASSERT_EQ(itable32_insert(iftable[AF_TAG_RT], &mpls, link->ifl()), 0);
	rnh *t = twin(link->resolve, desc(TAGOP_POP));
	// An EXPECT, so that a failure still reaches the cleanup below.
	EXPECT_NE(t, nullptr);
	(void)arp_free(link->entry(gw), 1, 1);
	// The interface table points at a local variable; it must be taken out before the function
	// returns, or later lookups would follow a dead pointer.
	itable32_remove(iftable[AF_TAG_RT], link->ifl());
}

TEST_F(TagArp, TheRouteLayerAsksForTheTwinOfALabelledGateway)
{
	link->procs.base.nh_resolve = arp_nhresolve;
	// An IPv4 socket address as raw bytes: length 16, the family, two bytes of port, then the
	// address from byte 4.
	uint8_t sin[16] = {16, AF_INET};
	std::memcpy(sin + 4, gw.data(), 4);
	tagt d = push(100);
	rnh *viaresolve = nullptr, *viaentry = nullptr, *plain = nullptr;
	// No entry exists yet, so the gateway is covered by the subnet's route and this lookup has to
	// create both the entry and the twin.
	ASSERT_EQ(rt_nhfind(link->t, 0, sin, 0, 0, 0, 0, &viaresolve, &d, AF_INET), 0);
	ASSERT_NE(viaresolve, nullptr);
	EXPECT_TRUE(rnh_has_valid_tag(viaresolve));
	// Now the entry's host route covers the gateway.
	ASSERT_EQ(rt_nhfind(link->t, 0, sin, 0, 0, 0, 0, &viaentry, &d, AF_INET), 0);
	EXPECT_EQ(viaentry, viaresolve);
	ASSERT_EQ(rt_nhfind(link->t, 0, sin, 0, 0, 0, 0, &plain, nullptr, AF_INET), 0);
	EXPECT_EQ(plain, &link->entry(gw)->base) << "without a label, the entry itself";
}

} // namespace
