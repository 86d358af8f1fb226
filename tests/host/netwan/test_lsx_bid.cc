// The extended module's bundle ids: the first id by port type, deferred
// releases that keep an id out of use until the PIC confirms, a PIC full
// of active or of pending ids, replicated ids, the bit strings of PICs
// taking few bundles, and the tree from an id to its unit.

#include <vector>

#include "lsx_world.h"

#include "net/route/radix.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace {

using namespace kernel;
using lsxtest::lsx_pic;

int
take(ifd *d, uint8_t *bid, int replicated = LS_BID_PRIMARY)
{
	return if_pfe_lsx_bid_bitstring_op(d, nullptr, 1, bid, false, replicated);
}

int
release(ifd *d, uint8_t bid, bool immediate)
{
	return if_pfe_lsx_bid_bitstring_op(d, nullptr, 3, &bid, immediate);
}

TEST(LsxBid, TheFirstIdFollowsThePortType)
{
	struct row {
		const char *name;
		uint16_t porttype;
		uint8_t first;
	};
	const row rows[] = {{"ls-2/0/0", 51, 0}, {"lsq-2/0/0", 64, 1}, {"lsq-2/0/0", 73, 1}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.porttype);
		lsx_pic p(2, 0);
		ifd *d;
		ASSERT_EQ(p.add(r.name, r.porttype, &d), 0);
		ASSERT_NE(p.cb(), nullptr);
		EXPECT_EQ(p.cb()->nids, 256);
		EXPECT_EQ(p.cb()->max_lsx_bundle, 1023);
		uint8_t a = 0xaa, b = 0xaa;
		ASSERT_EQ(take(d, &a), 0);
		ASSERT_EQ(take(d, &b), 0);
		EXPECT_EQ(a, r.first);
		EXPECT_EQ(b, r.first + 1);
		EXPECT_EQ(p.cb()->nactive, 2);
		EXPECT_EQ(release(d, a, true), 0);
		EXPECT_EQ(release(d, b, true), 0);
	}
}

TEST(LsxBid, AReleasedIdWaitsForThePicsConfirmation)
{
	lsx_pic p(2, 1);
	ifd *d;
	ASSERT_EQ(p.add("ls-2/1/0", 51, &d), 0);
	std::vector<uint8_t> ids(5);
	for (uint8_t &id : ids)
		ASSERT_EQ(take(d, &id), 0);
	ASSERT_EQ(ids[3], 3);
	ASSERT_EQ(release(d, 3, false), 0);
	EXPECT_EQ(p.cb()->nactive, 4);
	EXPECT_EQ(p.cb()->npending, 1);
	uint8_t next;
	ASSERT_EQ(take(d, &next), 0);
	EXPECT_EQ(next, 5) << "a pending id is not given out";
	// A release of the pending id again finds it inactive.
	EXPECT_EQ(release(d, 3, false), ENOENT);
	ASSERT_EQ(if_pfe_lsx_bid_bitstring_alldone(1, 2, 3, 51), 0);
	EXPECT_EQ(p.cb()->npending, 0);
	// A repeated confirmation is refused and moves no count.
	EXPECT_EQ(if_pfe_lsx_bid_bitstring_alldone(1, 2, 3, 51), ENOENT);
	EXPECT_EQ(p.cb()->npending, 0);
	EXPECT_EQ(if_pfe_lsx_bid_bitstring_alldone(3, 2, 3, 51), ENOENT) << "no block";
	uint8_t again;
	ASSERT_EQ(take(d, &again), 0);
	EXPECT_EQ(again, 3);
	for (uint8_t id : {0, 1, 2, 3, 4, 5})
		EXPECT_EQ(release(d, id, true), 0) << int(id);
	EXPECT_EQ(p.cb()->nactive, 0);
}

TEST(LsxBid, APicFullOfIdsRefusesByWhyItIsFull)
{
	// A PIC taking 4 bundles still numbers them over every 8-bit id: its
	// strings hold all 256 (the sanitizers watch the bounds).
	for (uint16_t pictype : {566, 581}) {
		SCOPED_TRACE(pictype);
		lsx_pic p(3, 2);
		ifd *d;
		ASSERT_EQ(p.add("lsq-3/2/0", 64, &d, pictype), 0);
		std::vector<uint8_t> got;
		for (int i = 1; i < 256; i++) {
			uint8_t id;
			ASSERT_EQ(take(d, &id), 0) << i;
			got.push_back(id);
		}
		EXPECT_EQ(got.front(), 1);
		EXPECT_EQ(got.back(), 255);
		uint8_t id = 0x77;
		EXPECT_EQ(take(d, &id), ENOSPC) << "every id active";
		EXPECT_EQ(id, 0x77);
		ASSERT_EQ(release(d, 200, false), 0);
		EXPECT_EQ(take(d, &id), ENOMEM) << "free only once the delete is confirmed";
		EXPECT_EQ(p.cb()->nactive, 254);
		ASSERT_EQ(if_pfe_ls_bid_bitstring_del(2, 3, 200, 64), 0)
		    << "the link-services confirmation hands the id over";
		ASSERT_EQ(take(d, &id), 0);
		EXPECT_EQ(id, 200);
		for (uint8_t x : got)
			ASSERT_EQ(release(d, x, true), 0);
	}
}

TEST(LsxBid, ReplicatedIdsAreTakenAsGivenAndBounded)
{
	lsx_pic p(1, 3);
	ifd *d;
	ASSERT_EQ(p.add("ls-1/3/0", 51, &d), 0);
	uint8_t id = 0;
	ASSERT_EQ(take(d, &id, 40), 0);
	EXPECT_EQ(id, 40);
	EXPECT_EQ(take(d, &id, 40), ENOMEM) << "in use";
	id = 9;
	EXPECT_EQ(take(d, &id, 256), EINVAL);
	EXPECT_EQ(id, 9);
	EXPECT_EQ(p.cb()->nactive, 1);
	EXPECT_EQ(release(d, 41, true), ENOENT);
	EXPECT_EQ(release(d, 40, true), 0);
	EXPECT_EQ(if_pfe_lsx_bid_bitstring_op(d, nullptr, 2, &id, true), 0) << "other ops: nothing";
}

TEST(LsxBid, BlocksNeedABlockAndABundleLimit)
{
	lsx_pic p(1, 0);
	ifd dev{};
	std::strcpy(dev.ifd_name, "ls-1/0/0");
	dev.ifd_fpc = 1;
	dev.ifd_type = 51;
	dev.ifd_pictype = 566;
	EXPECT_EQ(if_pfe_lsx_init_bdl_cb(&dev, nullptr), EINVAL);
	lsx_bdl_cb cb{};
	dev.ifd_pictype = 1;	// a PIC kind that takes none
	EXPECT_EQ(if_pfe_lsx_init_bdl_cb(&dev, &cb), EINVAL);
	EXPECT_EQ(cb.active, nullptr);
	EXPECT_EQ(if_pfe_lsx_delete_bdl_cb(&dev), EINVAL) << "no block on the PIC";
	dev.ifd_fpc = 5;	// no PIC record
	EXPECT_EQ(if_pfe_lsx_get_bdl_cb(&dev), nullptr);
	EXPECT_EQ(if_pfe_lsx_delete_bdl_cb(&dev), EINVAL);
	EXPECT_EQ(if_pfe_lsx_delete_bdl_cb(nullptr), EINVAL);
}

TEST(LsxBid, TheTreeLeadsAnIdToItsUnitOnlyForItsOwner)
{
	lsx_pic p(2, 2);
	ifd *d, *mfr;
	ASSERT_EQ(p.add("lsq-2/2/0", 64, &d), 0);
	ASSERT_EQ(p.add("lsq-2/2/0:1", 64, &mfr), 0);
	ifl units[6] = {};
	for (int i = 0; i < 6; i++) {
		units[i].ifl_ifd = d;
		units[i].ifl_unit = uint32_t(i);
		ASSERT_EQ(if_pfe_lsx_bidtree_add(nullptr, &units[i], uint8_t(10 * i + 1)), 0);
	}
	EXPECT_EQ(if_pfe_lsx_bidtree_add(mfr, &units[0], 11), EADDRINUSE);
	EXPECT_EQ(if_pfe_lsx_bidtree_add(nullptr, &units[0], 11), EEXIST);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(if_pfe_lsx_bid2ifl(d, uint32_t(10 * i + 1)), &units[i]);
	EXPECT_EQ(if_pfe_lsx_bid2ifl(d, 0x100 + 21), &units[2]) << "the low 8 bits name the id";
	EXPECT_EQ(if_pfe_lsx_bid2ifl(mfr, 31), &units[3]) << "one block for the PIC's devices";
	EXPECT_EQ(if_pfe_lsx_bid2ifl(d, 2), nullptr);
	units[4].ifl_flags = 0x1;
	EXPECT_EQ(if_pfe_lsx_bid2ifl(d, 41), nullptr) << "a unit that may not carry traffic";
	// Wrong owner, wrong id, wrong unit: nothing leaves the tree.
	EXPECT_EQ(if_pfe_lsx_bidtree_delete(mfr, &units[1], 11), nullptr);
	EXPECT_EQ(if_pfe_lsx_bidtree_delete(nullptr, &units[1], 12), nullptr);
	EXPECT_EQ(if_pfe_lsx_bidtree_delete(nullptr, &units[2], 11), nullptr);
	EXPECT_EQ(if_pfe_lsx_bid2ifl(d, 11), &units[1]);
	for (int i : {3, 0, 5, 1, 4, 2})
		EXPECT_EQ(if_pfe_lsx_bidtree_delete(nullptr, &units[i], uint8_t(10 * i + 1)), &units[i]);
	EXPECT_EQ(p.cb()->root, nullptr);
}

TEST(LsxBid, ANodeIsALeafOfItsIdOwnerAndUnit)
{
	ifd owner{};
	ifl unit{};
	ls_bn *n = if_pfe_lsx_bidnode_alloc(&owner, &unit, 77);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->bn_bit, 255);
	EXPECT_EQ(n->bn_bid, 77);
	EXPECT_EQ(n->bn_ifd, &owner);
	EXPECT_EQ(n->bn_ifl, &unit);
	EXPECT_EQ(n->bn_left, nullptr);
	kernel::free(n, M_RNODE);
}

} // namespace
