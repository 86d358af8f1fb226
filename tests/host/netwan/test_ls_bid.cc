// Bundle ids of link-services PICs: allocation by port type and PIC
// identifier, exhaustion, deferred release and its confirmation,
// replicated ids, and the tree leading an id back to its bundle unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ls_world.h"

#include "sys/errno.h"

namespace {

using namespace kernel;
using lstest::ls_pic;

TEST(LsBid, FirstIdFollowsThePortType)
{
	struct row {
		uint16_t porttype;
		uint16_t first, second;
	};
	// Port types 64 and 73 number their bundles from 1, the other two from 0. The ids are preset
	// to 0xaaaa so that one left unwritten shows.
	const row rows[] = {{51, 0, 1}, {64, 1, 2}, {73, 1, 2}, {79, 0, 1}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.porttype);
		ls_pic p("ls-1/0/0", 1, 0, r.porttype, 566);
		uint16_t a = 0xaaaa, b = 0xaaaa;
		ASSERT_EQ(p.take(0, &a), 0);
		ASSERT_EQ(p.take(1, &b), 0);
		EXPECT_EQ(a, r.first);
		EXPECT_EQ(b, r.second);
		EXPECT_EQ(p.cb()->cb_active, 2);
	}
}

TEST(LsBid, ThePicIdentifierBoundsTheBundles)
{
	struct row {
		uint16_t pictype;
		int limit;
	};
	// The last row is an identifier that allows no bundles, so its very first take is refused.
	const row rows[] = {{581, 4}, {613, 4}, {580, 32}, {612, 32}, {660, 48}, {566, 1023},
	    {680, 1023}, {1, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.pictype);
		ls_pic p("ls-2/1/0", 2, 1, 51, r.pictype);
		EXPECT_EQ(if_pfe_ls_get_max_bundle(&p.dev), r.limit);
		std::vector<uint16_t> got;
		for (int i = 0; i < r.limit; i++) {
			uint16_t id;
			ASSERT_EQ(p.take(uint32_t(i), &id), 0);
			got.push_back(id);
		}
		// The PIC is full: no deletes pending, so no retry helps.
		uint16_t id = 0x5555;
		// ENOSPC means that waiting won't help, and the caller's id is left as it was.
		EXPECT_EQ(p.take(5000, &id), ENOSPC);
		EXPECT_EQ(id, 0x5555);
		// Ids are given lowest first without gaps; with port type 51 and a limit of 4 they are 0,
		// 1, 2, 3.
		for (int i = 0; i < r.limit; i++)
			EXPECT_EQ(got[size_t(i)], i);
	}
	EXPECT_EQ(if_pfe_ls_get_max_bundle(nullptr), 0);
}

TEST(LsBid, AFullPicWithDeletesPendingAsksForARetry)
{
	ls_pic p("lsq-3/0/0", 3, 0, 64, 581);
	uint16_t ids[4];
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(p.take(uint32_t(i), &ids[i]), 0);
	EXPECT_EQ(ids[0], 1);
	EXPECT_EQ(ids[3], 4);
	// The false asks for a deferred release: id 3 stays taken until it is confirmed, so the PIC is
	// still full.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(2), 3, &ids[2], false), 0);
	uint16_t id;
	// ENOMEM, unlike ENOSPC, tells the caller that an id is on its way back.
	EXPECT_EQ(p.take(9, &id), ENOMEM);
	EXPECT_EQ(p.cb()->cb_pending, 1);
	// The confirmation takes the PIC slot before the FPC slot, the reverse of the ls_pic
	// constructor.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_del(0, 3, ids[2], 64), 0);
	EXPECT_EQ(p.cb()->cb_pending, 0);
	ASSERT_EQ(p.take(9, &id), 0);
	EXPECT_EQ(id, ids[2]);
}

// Only a released id's confirmation ends a pending release: a
// confirmation of another id, or a second release of the same one, leaves
// the count of releases in flight as it was.
TEST(LsBid, OnlyTheReleasedIdsConfirmationEndsItsRelease)
{
	ls_pic p("lsq-7/0/0", 7, 0, 64, 581);
	uint16_t ids[3];
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(p.take(uint32_t(i), &ids[i]), 0);
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &ids[0], false), 0);
	// The repeated release succeeds but isn't counted again; otherwise one confirmation would
	// leave cb_pending at 1 for good.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &ids[0], false), 0);
	EXPECT_EQ(p.cb()->cb_pending, 1);
	// This id is in use but was not released, so its confirmation returns 0 and changes no count.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_del(0, 7, ids[1], 64), 0);
	EXPECT_EQ(p.cb()->cb_pending, 1) << "another id's confirmation";
	ASSERT_EQ(if_pfe_ls_bid_bitstring_del(0, 7, ids[0], 64), 0);
	EXPECT_EQ(p.cb()->cb_pending, 0);
}

TEST(LsBid, ADeferredReleaseKeepsTheIdUntilConfirmed)
{
	ls_pic p("ls-4/0/0", 4, 0, 51, 566);
	uint16_t a, b, c, d;
	ASSERT_EQ(p.take(0, &a), 0);
	ASSERT_EQ(p.take(1, &b), 0);
	ASSERT_EQ(p.take(2, &c), 0);
	// With no device given, the PIC is found through the unit.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(nullptr, p.unit(1), 3, &b, false), 0);
	ASSERT_EQ(p.take(3, &d), 0);
	// Id 1 is released but unconfirmed, so the next free id is 3. It also still counts as active,
	// which makes four.
	EXPECT_EQ(d, 3);
	EXPECT_EQ(p.cb()->cb_active, 4);
	ASSERT_EQ(if_pfe_ls_bid_bitstring_del(0, 4, b, 51), 0);
	EXPECT_EQ(p.cb()->cb_active, 3);
	ASSERT_EQ(p.take(4, &d), 0);
	EXPECT_EQ(d, b);
	// An immediate release frees at once.
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &a, true), 0);
	ASSERT_EQ(p.take(5, &d), 0);
	EXPECT_EQ(d, a);
}

TEST(LsBid, TheLastConfirmedIdOfAnLsqPicStartsItAfresh)
{
	ls_pic p("lsq-5/2/0", 5, 2, 73, 566);
	uint16_t a;
	ASSERT_EQ(p.take(0, &a), 0);
	ASSERT_EQ(a, 1);
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &a, false), 0);
	ASSERT_EQ(if_pfe_ls_bid_bitstring_del(2, 5, a, 73), 0);
	// The confirmation of the last id drops the whole bit string, and the next take has to build a
	// new one that again begins at 1 for this port type.
	EXPECT_EQ(p.cb()->cb_bits, nullptr);
	EXPECT_EQ(p.cb()->cb_active, 0);
	ASSERT_EQ(p.take(1, &a), 0);
	EXPECT_EQ(a, 1);
}

TEST(LsBid, ReleasesOfIdsNotInUseAreRefused)
{
	ls_pic p("ls-6/0/0", 6, 0, 51, 566);
	// Id 17 is within the PIC's limit but was never taken; 4000, further down, is beyond it. Both
	// give ENOENT and leave the counts alone.
	uint16_t a, stray = 17;
	ASSERT_EQ(p.take(0, &a), 0);
	EXPECT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &stray, false), ENOENT);
	EXPECT_EQ(if_pfe_ls_bid_bitstring_del(0, 6, stray, 51), ENOENT);
	uint16_t far = 4000;
	EXPECT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 3, &far, false), ENOENT);
	EXPECT_EQ(p.cb()->cb_active, 1);
	EXPECT_EQ(p.cb()->cb_pending, 0);
	// Other ops do nothing.
	EXPECT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(0), 2, &a, false), 0);
	EXPECT_EQ(p.cb()->cb_active, 1);
}

TEST(LsBid, ReplicatedIdsAreTakenAsGiven)
{
	struct row {
		int replicated;
		int result;
		uint16_t id;
	};
	ls_pic p("ls-7/0/0", 7, 0, 51, 566);
	uint16_t first;
	ASSERT_EQ(p.take(0, &first), 0);
	// The rows build on one another: 9 is free, then taken; first is held by the local take; 2000
	// is out of range. 1023 is still accepted, although 1023 local takes on this port type reach
	// only 0 to 1022. A refused request leaves id at 0x7777.
	const row rows[] = {{9, 0, 9}, {9, ENOMEM, 0x7777}, {first, ENOMEM, 0x7777},
	    {2000, EINVAL, 0x7777}, {1023, 0, 1023}};
	uint32_t u = 1;
	for (const row &r : rows) {
		SCOPED_TRACE(r.replicated);
		const int active = p.cb()->cb_active;
		uint16_t id = 0x7777;
		EXPECT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(u++), 1, &id, false, r.replicated),
		    r.result);
		EXPECT_EQ(id, r.id);
		EXPECT_EQ(p.cb()->cb_active, active + (r.result == 0));
	}
	// The primary's next choice skips what replicas took.
	uint16_t id;
	// Ids 0, 9 and 1023 are held by now, so the lowest free one is 1.
	ASSERT_EQ(p.take(99, &id), 0);
	EXPECT_EQ(id, 1);
}

// The tree is of the Patricia kind: a node names the bit it tests, and a link that leads back up,
// or to the node itself, ends the descent. Here the root 2 tests bit 1, which sends 1 left and
// both 2 and 3 right.
TEST(LsBid, TheTreeOfOneTwoThree)
{
	ls_pic p("lsq-8/0/0", 8, 0, 64, 566);
	for (uint16_t id : {1, 2, 3})
		ASSERT_EQ(if_pfe_ls_bidtree_add(nullptr, p.unit(id), id), 0);
	ls_bn *root = p.cb()->cb_root;
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(root->bn_bid, 2);
	EXPECT_EQ(root->bn_bit, 1);
	ASSERT_NE(root->bn_left, nullptr);
	EXPECT_EQ(root->bn_left->bn_bid, 1);
	ls_bn *three = root->bn_right;
	ASSERT_NE(three, nullptr);
	EXPECT_EQ(three->bn_bid, 3);
	EXPECT_EQ(three->bn_bit, 0);
	// Node 3 tests bit 0: id 3 goes right to the node itself, and id 2 goes left, back up to the
	// root that holds it.
	EXPECT_EQ(three->bn_right, three);
	EXPECT_EQ(three->bn_left, root);
	for (uint32_t id : {1, 2, 3}) {
		ifl *l = p.unit(id);
		EXPECT_EQ(if_pfe_ls_bid2ifl(&p.dev, uint16_t(id)), l);
		ASSERT_NE(l->ifl_counters, nullptr);
		// The unit's tree node hangs from ifl_counters and is told by its mark; a delete sets the
		// pointer to null again.
		EXPECT_EQ(static_cast<ls_bn *>(l->ifl_counters)->bn_mark, LS_BN_MARK);
	}
}

TEST(LsBid, EveryDeleteOrderEmptiesTheTree)
{
	std::array<uint16_t, 5> ids = {1, 2, 3, 300, 1023};
	// The order must start sorted, since next_permutation returns false on wrapping round to the
	// sorted order. That gives all 5! = 120 orders.
	std::array<int, 5> order = {0, 1, 2, 3, 4};
	int runs = 0;
	do {
		ls_pic p("ls-9/3/0", 9, 3, 51, 566);
		for (uint16_t id : ids)
			ASSERT_EQ(if_pfe_ls_bidtree_add(nullptr, p.unit(id), id), 0);
		for (size_t k = 0; k < order.size(); k++) {
			const uint16_t id = ids[size_t(order[k])];
			ifl *l = p.unit(id);
			ASSERT_EQ(if_pfe_ls_bidtree_delete(nullptr, l, id), l);
			EXPECT_EQ(l->ifl_counters, nullptr);
			// Removing a node may mean relinking others that pointed back to it, so the remaining
			// ids are looked up after each delete.
			for (size_t j = k + 1; j < order.size(); j++) {
				const uint16_t rest = ids[size_t(order[j])];
				EXPECT_EQ(if_pfe_ls_bid2ifl(&p.dev, rest), p.unit(rest));
			}
			EXPECT_EQ(if_pfe_ls_bid2ifl(&p.dev, id), nullptr);
		}
		EXPECT_EQ(p.cb()->cb_root, nullptr);
		runs++;
	} while (std::next_permutation(order.begin(), order.end()));
	EXPECT_EQ(runs, 120);
}

TEST(LsBid, AnIdHeldByAnotherOwnerIsInUse)
{
	ls_pic p("ls-10/0/0", 10, 0, 51, 566);
	// A second owner in the same slots shares the PIC's control block, and so its tree of ids.
	ifd mfr{};
	mfr.ifd_fpc = 10;
	ASSERT_EQ(if_pfe_ls_bidtree_add(nullptr, p.unit(0), 4), 0);
	EXPECT_EQ(if_pfe_ls_bidtree_add(&mfr, p.unit(1), 4), EADDRINUSE);
	// A delete naming the wrong owner changes nothing.
	EXPECT_EQ(if_pfe_ls_bidtree_delete(&mfr, p.unit(0), 4), nullptr);
	EXPECT_EQ(if_pfe_ls_bid2ifl(&p.dev, 4), p.unit(0));
}

TEST(LsBid, LookupsOfUnusableBundlesAreCounted)
{
	ls_pic p("ls-11/0/0", 11, 0, 51, 566);
	ASSERT_EQ(if_pfe_ls_bidtree_add(nullptr, p.unit(0), 5), 0);
	struct row {
		uint32_t flags;
		uint16_t bid;
		bool found;
		uint64_t unknown;
	};
	// Flags 0x01, 0x02 and 0x08 each hide the unit, while 0x04 does not. A hidden unit isn't
	// counted in cb_unknown; ids missing from the tree are, and the count runs on from row to row:
	// 1 for id 6, 2 for id 1023.
	const row rows[] = {{0, 5, true, 0}, {0x01, 5, false, 0}, {0x02, 5, false, 0},
	    {0x08, 5, false, 0}, {0x04, 5, true, 0}, {0, 6, false, 1}, {0, 1023, false, 2}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.flags);
		p.unit(0)->ifl_flags = r.flags;
		EXPECT_EQ(if_pfe_ls_bid2ifl(&p.dev, r.bid) != nullptr, r.found);
		EXPECT_EQ(p.cb()->cb_unknown, r.unknown);
	}
	EXPECT_EQ(if_pfe_ls_bid2ifl(nullptr, 5), nullptr);
}

TEST(LsBid, SlotPairsPastTheTableHaveNoBlock)
{
	ASSERT_EQ(ls_bdl_cb_attach(), 0);
	EXPECT_NE(if_pfe_ls_get_bdl_cb_list(0, 3), nullptr);
	EXPECT_EQ(if_pfe_ls_get_bdl_cb_list(0, 4), nullptr);
	EXPECT_EQ(if_pfe_ls_get_bdl_cb_list(254, 0), nullptr);
	// Pseudo devices have a row of their own, bounded as the others.
	EXPECT_NE(if_pfe_ls_get_bdl_cb_list(LS_PSEUDO_FPC, 3), nullptr);
	EXPECT_EQ(if_pfe_ls_get_bdl_cb_list(LS_PSEUDO_FPC, 4), nullptr);
	EXPECT_NE(if_pfe_ls_get_bdl_cb_list(LS_PSEUDO_FPC, 0), if_pfe_ls_get_bdl_cb_list(0, 0));
	// FPC 250 has no control block: a take gives ENOMEM, a lookup finds nothing, and a
	// confirmation returns 0 instead of ENOENT.
	ls_pic far("ls-250/0/0", 250, 0, 51, 566);
	uint16_t id;
	EXPECT_EQ(far.take(0, &id), ENOMEM);
	EXPECT_EQ(if_pfe_ls_bid2ifl(&far.dev, 0), nullptr);
	EXPECT_EQ(if_pfe_ls_bid_bitstring_del(0, 250, 0, 51), 0);
}

TEST(LsBid, PeerCountsOfAFortyEightPeerMask)
{
	struct row {
		uint32_t lo, hi;
		uint16_t n;
	};
	// The mask is the 32 bits of lo and the low 16 of hi. In the last row lo has two bits set and
	// hi has bits 0, 15 and 16, of which 16 is ignored: 2 + 2 = 4.
	const row rows[] = {{0, 0, 0}, {1, 0, 1}, {0xffffffff, 0xffff, 48},
	    {0, 0xffff0000, 0}, {0x80000001, 0x18001, 4}};
	for (const row &r : rows)
		EXPECT_EQ(if_pfe_ls_peer_count(r.lo, r.hi), r.n);
}

TEST(LsBid, PeerRequestAndReplyCountsOfABundle)
{
	ls_pic p("ls-11/1/0", 11, 1, 51, 566);
	ifl *l = p.bundle(0);
	ASSERT_NE(l, nullptr);
	if_pfe_ls_set_peer_requests(l, 3);
	if_pfe_ls_set_peer_replies(l, 0);
	// The increment returns the new count, so a caller can compare it with the requests without a
	// second read.
	EXPECT_EQ(if_pfe_ls_inc_peer_replies(l), 1);
	EXPECT_EQ(if_pfe_ls_inc_peer_replies(l), 2);
	EXPECT_EQ(if_pfe_ls_get_peer_requests(l), 3);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 2);
	// A unit that is no bundle has none.
	ifl *other = p.unit(5);
	// On a plain unit the set is ignored, and reads and increments give 0.
	if_pfe_ls_set_peer_requests(other, 4);
	EXPECT_EQ(if_pfe_ls_get_peer_requests(other), 0);
	EXPECT_EQ(if_pfe_ls_inc_peer_replies(other), 0);
}

} // namespace
