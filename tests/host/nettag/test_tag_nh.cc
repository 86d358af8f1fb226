// Labelled next hops: sharing by (parent, descriptor, filter), the
// replica's replacement, the descriptor checks, release by references,
// the parent walks and the aggregate-statistics groups.

#include "tag_fixture.h"

#include "../net/net_fixture.h"
#include <algorithm>

#include "sys/errno.h"

namespace tagtest {
namespace {

// A labelled next hop is allocated in one piece, the next hop followed by its descriptor, and
// tag_nhalloc is told the size of both.
constexpr size_t NHSIZE = sizeof(rnh) + sizeof(tagt);

void
release(rnh *nh)
{
	tag_nhfree1(nh);
}

// Asking for the node after null gives the first one in the tree, so null back means that no group
// is left.
bool
groups_empty()
{
	return patricia_find_next(tag_aggregate_stats_parent_tree, nullptr) == nullptr;
}

TEST(TagNh, SharedBySameParentDescriptorAndFilter)
{
	int64_t before = inettest::live(M_TAGNH);
	tag_unit u("ge-9/0/1");
	rnh *p = make_parent(u);
	bool shared = true;
	// shared starts out true, so the false expected here shows that the call really wrote it.
	rnh *a = labelled(p, desc(TAGOP_PUSH, {100}), 0, &shared);
	EXPECT_FALSE(shared);
	rnh *b = labelled(p, desc(TAGOP_PUSH, {100}), 0, &shared);
	EXPECT_TRUE(shared);
	EXPECT_EQ(a, b);
	rnh *c = labelled(p, desc(TAGOP_PUSH, {100}), 7, &shared);
	EXPECT_FALSE(shared);
	EXPECT_NE(c, a);
	rnh *d = labelled(p, desc(TAGOP_PUSH, {101}), 0, &shared);
	EXPECT_FALSE(shared);
	// What the new one carries.
	EXPECT_EQ(a->rnh_type, RNH_UNICAST);
	EXPECT_EQ(a->rnh_flags, 5);
	EXPECT_EQ(a->rnh_iff, &u.inet);
	EXPECT_TRUE(a->rnh_kflags & RNHKF_IS_TAG);
	EXPECT_EQ(tagt_label(tag_nh_desc(a), 0), 100u);
	EXPECT_EQ(tag_ipnhfind(a), p);
	EXPECT_EQ(tag_ipnhfind(p), nullptr);
	// Four requests made three entries, since a and b are one next hop holding two references.
	// Releasing all four pointers therefore drops both of them, and the parent's list ends empty.
	EXPECT_EQ(entries_of(p->rnh_index).size(), 3u);
	for (rnh *nh : {a, b, c, d})
		release(nh);
	EXPECT_TRUE(entries_of(p->rnh_index).empty());
	rnh_free(p);
	EXPECT_EQ(inettest::live(M_TAGNH), before);
}

TEST(TagNh, ReplicaReplacesAnEntryOfAnotherIndex)
{
	tag_unit u("ge-9/0/2");
	rnh *p = make_parent(u);
	rnh *old = labelled(p, desc(TAGOP_SWAP, {200}));
	// A global count that other tests may have raised, so only its change is compared.
	uint32_t replaced = tag_rnh_tree_replace;
	{
		// Puts the host in the backup role for this block only, where the index comes with the
		// request instead of being chosen here.
		nettest::as_backup backup;
		tagt d = desc(TAGOP_SWAP, {200});
		rnh *shared = nullptr, *created = nullptr;
		// The master's index of this very next hop: shared.
		tag_nhreq_info same = {0, old->rnh_index};
		ASSERT_EQ(tag_nhalloc(p, &d, NHSIZE, &same, &shared, &created), 0);
		EXPECT_EQ(shared, old);
		EXPECT_EQ(tag_rnh_tree_replace, replaced);
		// The same parent and descriptor under an index that differs from the local one: the
		// backup must follow the master, so a new next hop takes the entry's place instead of the
		// old one being shared.
		tag_nhreq_info other = {0, old->rnh_index + 1000};
		ASSERT_EQ(tag_nhalloc(p, &d, NHSIZE, &other, &shared, &created), 0);
		ASSERT_NE(created, nullptr);
		EXPECT_EQ(created->rnh_index, old->rnh_index + 1000);
		EXPECT_EQ(tag_rnh_tree_replace, replaced + 1);
		// Still referenced, the old one is a discard in place.
		EXPECT_TRUE(old->rnh_kflags & RNHKF_TAG_REPLACED);
		EXPECT_EQ(old->rnh_flags, 7);
		ASSERT_EQ(entries_of(p->rnh_index).size(), 1u);
		EXPECT_EQ(entries_of(p->rnh_index)[0]->nh, created);
		// Takes the reference that the release on the next line drops, which frees the new next
		// hop and its entry.
		rnh_ref(created);
		release(created);
	}
	// The replaced one's last release leaves the new entry alone.
	rnh_unref(old);
	EXPECT_TRUE(entries_of(p->rnh_index).empty());
	rnh_free(p);
}

TEST(TagNh, MtuCheck)
{
	struct row {
		uint8_t op;
		uint32_t desc_mtu;
		uint32_t fam_mtu;
		bool explicit_mtu;
		bool ok;
		uint32_t mtu_after;
	};
	// A push may exceed the family's MTU by 12 bytes as long as that MTU was not set explicitly:
	// with 1500, 1512 passes and 1513 fails. With an explicit MTU the limit is 1500 itself. A
	// descriptor MTU of 0 passes, and a refusal leaves the value as it was.
	const row rows[] = {
		{TAGOP_PUSH, 0, 1500, false, true, 0},
		{TAGOP_PUSH, 1512, 1500, false, true, 1512},
		{TAGOP_PUSH, 1513, 1500, false, false, 1513},
		{TAGOP_PUSH2, 1500, 1500, true, true, 1500},
		{TAGOP_PUSH3, 1501, 1500, true, false, 1501},
		{TAGOP_SWAP_PUSH, 1512, 1500, false, true, 1512},
		{TAGOP_SWAP_PUSH2, 1600, 1500, false, false, 1600},
		// A plain swap, a pop or IP: the MTU is cleared, never checked.
		{TAGOP_SWAP, 9000, 1500, true, true, 0},
		{TAGOP_POP, 9000, 1500, false, true, 0},
		{TAGOP_IP, 9000, 1500, false, true, 0},
	};
	for (const row &r : rows) {
		iff f = {};
		f.iff_mtu = r.fam_mtu;
		f.iff_flags = r.explicit_mtu ? IFFF_MTU_SET : 0;
		tagt d = desc(r.op, {}, r.desc_mtu);
		EXPECT_EQ(tag_mtu_check(&d, &f), r.ok) << int(r.op) << " " << r.desc_mtu;
		EXPECT_EQ(d.tagt_mtu, r.mtu_after) << int(r.op);
	}
}

TEST(TagNh, PolicerCheck)
{
	struct row {
		bool autopol;
		uint16_t filter;
		int cls;	// class whose action is set, or -1
		uint8_t action;
		int other_byte;	// another policer byte set, or -1
		bool ok;
	};
	// Without the automatic policer any policer byte that is set is refused. With it the filter
	// must be neither 0 nor 0xffff, and an action of 3 is accepted where 4 is not.
	const row rows[] = {
		{false, 0, -1, 0, -1, true},
		{false, 9, -1, 0, -1, true},
		{false, 0, -1, 0, 13, false},
		{false, 0, 2, 1, -1, false},
		{true, 5, 7, 3, 0, true},
		{true, 0, -1, 0, -1, false},
		{true, 0xffff, -1, 0, -1, false},
		{true, 5, 4, 4, -1, false},
		{true, 5, 0, 3, -1, true},
	};
	for (const row &r : rows) {
		tagt d = desc(TAGOP_PUSH, {1});
		if (r.autopol)
			d.tagt_policer_flags = TAGT_AUTO_POLICER;
		if (r.cls >= 0)
			d.tagt_policers[6 * r.cls + 5] = r.action;
		if (r.other_byte >= 0)
			d.tagt_policers[r.other_byte] = 0x40;
		EXPECT_EQ(tag_policer_check(&d, r.filter), r.ok)
		    << r.autopol << " " << r.filter << " " << r.cls;
	}
}

TEST(TagNh, RefusedRequestsLeaveNothing)
{
	int64_t before = inettest::live(M_TAGNH);
	tag_unit u("ge-9/0/3", 1500);
	rnh *p = make_parent(u);
	struct row {
		tagt d;
		size_t size;
		int error;
	};
	tagt badpol = desc(TAGOP_PUSH, {5});
	badpol.tagt_policers[3] = 1;
	// The first row fails on its size alone, as the other rows use NHSIZE. The second asks for
	// 1600, above the 1512 that a family MTU of 1500 allows, and badpol sets a policer byte
	// without the flag.
	const row rows[] = {
		{desc(TAGOP_PUSH, {5}), sizeof(rnh) + 75, EINVAL},
		{desc(TAGOP_PUSH, {5}, 1600), NHSIZE, EINVAL},
		{badpol, NHSIZE, EINVAL},
		{desc(TAGOP_NONE), NHSIZE, EINVAL},
		{desc(10), NHSIZE, EINVAL},
	};
	for (const row &r : rows) {
		// A copy, because the rows are const and tag_nhalloc takes a descriptor it may write to.
		tagt d = r.d;
		rnh *s = nullptr, *c = nullptr;
		EXPECT_EQ(tag_nhalloc(p, &d, r.size, nullptr, &s, &c), r.error);
		EXPECT_EQ(s, nullptr);
		EXPECT_EQ(c, nullptr);
	}
	rnh *s = nullptr, *c = nullptr;
	EXPECT_EQ(tag_nhalloc(p, nullptr, NHSIZE, nullptr, &s, &c), EINVAL);
	// A PE-CE pop goes out through the unit's MPLS family: none, no pop.
	itable32_remove(iftable[AF_TAG_RT], u.unit.ifl_index);
	tagt pop = desc(TAGOP_POP);
	EXPECT_EQ(tag_nhalloc(p, &pop, NHSIZE, nullptr, &s, &c), ENOENT);
	// The family is put back for the next request, which must succeed and use the MPLS family
	// instead of the parent's IPv4 one.
	ASSERT_EQ(itable32_insert(iftable[AF_TAG_RT], &u.mpls, u.unit.ifl_index), 0);
	rnh *popnh = labelled(p, desc(TAGOP_POP));
	EXPECT_EQ(popnh->rnh_iff, &u.mpls);
	EXPECT_EQ(popnh->rnh_af, AF_TAG_RT);
	release(popnh);
	EXPECT_TRUE(entries_of(p->rnh_index).empty());
	rnh_free(p);
	EXPECT_EQ(inettest::live(M_TAGNH), before);
}

TEST(TagNh, ReleaseCountsReferencesAndFreesTheLastGroup)
{
	tag_unit u("ge-9/0/4");
	rnh *p = make_parent(u);
	tagt d = desc(TAGOP_PUSH, {300});
	d.tagt_group = 11;
	d.tagt_parent_group = 10;
	// The three equal requests share one next hop, each adding a reference. The entry and its
	// group must survive two releases and go with the third.
	rnh *nh = labelled(p, d);
	(void)labelled(p, d);
	(void)labelled(p, d);
	ASSERT_EQ(nh->rnh_refcnt, 3u);
	tag_nhentry *e = tag_nhfind(&d, p->rnh_index, 0);
	ASSERT_NE(e, nullptr);
	ASSERT_NE(e->group, nullptr);
	release(nh);
	EXPECT_EQ(nh->rnh_refcnt, 2u);
	EXPECT_EQ(tag_nhfind(&d, p->rnh_index, 0), e);
	release(nh);
	EXPECT_FALSE(groups_empty());
	release(nh);
	EXPECT_EQ(tag_nhfind(&d, p->rnh_index, 0), nullptr);
	EXPECT_TRUE(groups_empty());
	rnh_free(p);
}

TEST(TagNh, DetachingAParentTakesOnlyItsEntries)
{
	tag_unit u("ge-9/0/5");
	// The three parents get the same three descriptors, so only the parent's index keeps their
	// entries apart. The middle one is detached, which would show a walk that ran on into its
	// neighbours.
	rnh *p[3] = {make_parent(u), make_parent(u), make_parent(u)};
	std::vector<rnh *> made[3];
	for (int i = 0; i < 3; i++)
		for (uint32_t l : {10u, 20u, 30u})
			made[i].push_back(labelled(p[i], desc(TAGOP_PUSH, {l})));
	// The middle one's next hops: one unreferenced, the others held.
	rnh_unref(made[1][0]);
	tag_rnh_detach(p[1]->rnh_index);
	EXPECT_TRUE(entries_of(p[1]->rnh_index).empty());
	EXPECT_EQ(entries_of(p[0]->rnh_index).size(), 3u);
	EXPECT_EQ(entries_of(p[2]->rnh_index).size(), 3u);
	for (size_t k = 1; k < 3; k++) {
		EXPECT_EQ(made[1][k]->rnh_type, RNH_DISCARD);
		EXPECT_EQ(made[1][k]->rnh_flags, 7);
		rnh_unref(made[1][k]);	// the last holder frees it
	}
	// Through the core's hook, as the families call it.
	rnh_derived_detach(p[0]->rnh_index);
	EXPECT_TRUE(entries_of(p[0]->rnh_index).empty());
	// These entries went with the detach, so a plain unref is enough. The third parent's are still
	// listed and go through release, which removes the entry as well.
	for (rnh *nh : made[0])
		rnh_unref(nh);
	for (rnh *nh : made[2])
		release(nh);
	for (rnh *x : p)
		rnh_free(x);
}

TEST(TagNh, ResolveMakesHeldNextHopsUsable)
{
	tag_unit u("ge-9/0/6");
	rnh *p = make_parent(u);
	rnh *a = labelled(p, desc(TAGOP_PUSH, {1}));
	rnh *b = labelled(p, desc(TAGOP_PUSH, {2}));
	// Set by hand to imitate a next hop waiting for its parent. The other one is already usable
	// and must come through the resolve unchanged.
	a->rnh_type = RNH_HOLD;
	rnh_derived_resolve(p->rnh_index);
	for (rnh *nh : {a, b}) {
		EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
		EXPECT_NE(nh->rnh_output, discard_output);
	}
	release(a);
	release(b);
	rnh_free(p);
}

TEST(TagNh, AggregateCollectionCountsPastTheArray)
{
	tag_unit u("ge-9/0/7");
	rnh *p = make_parent(u);
	std::vector<rnh *> members;
	// Five labels in the one group 501 under parent 500. Group 502 hangs below 501, so a walk from
	// 500 has to go down two levels to find its member.
	for (uint32_t l = 1; l <= 5; l++) {
		tagt d = desc(TAGOP_PUSH, {l});
		d.tagt_parent_group = 500;
		d.tagt_group = 501;
		members.push_back(labelled(p, d));
	}
	// A child group of 501 with one member, and a group of another
	// parent that is not visited.
	tagt child = desc(TAGOP_PUSH, {50});
	child.tagt_parent_group = 501;
	child.tagt_group = 502;
	members.push_back(labelled(p, child));
	tagt stranger = desc(TAGOP_PUSH, {60});
	stranger.tagt_parent_group = 499;
	stranger.tagt_group = 1;
	members.push_back(labelled(p, stranger));
	rnh *extra = make_parent(u);
	// The third element is a marker: the call is told there is room for two, and must leave it
	// alone.
	uint32_t out[3] = {0, 0, 0xdead};
	// With room for 2: 5 members of 501 plus 502's one, plus the given one.
	EXPECT_EQ(tag_find_aggregate_stats_nhs(500, out, 2, extra), 7u);
	std::vector<uint32_t> idx;
	for (rnh *m : members)
		idx.push_back(m->rnh_index);
	// The stranger was added last, so the search stops one short of the end and an index from its
	// group fails the check.
	for (int i = 0; i < 2; i++)
		EXPECT_NE(std::find(idx.begin(), idx.end() - 1, out[i]), idx.end() - 1) << out[i];
	EXPECT_EQ(out[2], 0xdeadu) << "written past the room given";
	// With no array and no extra next hop the call just counts: the 5 members of 501 and the one
	// of 502.
	EXPECT_EQ(tag_find_aggregate_stats_nhs(500, nullptr, 0, nullptr), 6u);
	// Parent group 0 matches no group, so only the next hop passed in is returned.
	EXPECT_EQ(tag_find_aggregate_stats_nhs(0, out, 2, extra), 1u);
	EXPECT_EQ(out[0], extra->rnh_index);
	for (rnh *m : members)
		release(m);
	EXPECT_TRUE(groups_empty());
	rnh_free(extra);
	rnh_free(p);
}

} // namespace
} // namespace tagtest
