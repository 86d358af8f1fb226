// A bundle unit's id on its PIC: kept once taken; an id the PIC's tree
// refuses is given back at once and the unit gets no record.

#include <gtest/gtest.h>

#include "ls_world.h"

namespace {

using namespace kernel;

TEST(LsMaddr, AUnitKeepsItsIdAndARefusedIdIsGivenBackAtOnce)
{
	lstest::ls_pic p("ls-10/1/0:1", 10, 1, 51, 566);
	ifl *u = p.bundle(0, 48);
	ASSERT_NE(u, nullptr);
	const uint16_t bid = ls_bundle_bid(u);
	ASSERT_NE(bid, LS_BID_NONE);
	EXPECT_EQ(if_pfe_ls_mfr_ifl_maddr_add(u), 0);
	EXPECT_EQ(ls_bundle_bid(u), bid) << "a unit with an id keeps it";
	EXPECT_EQ(if_pfe_ls_mfr_ifl_maddr_add(p.unit(5)), ENOENT) << "no record";

	// The next id is held in the tree by another device's unit.
	uint16_t next = LS_BID_NONE;
	ASSERT_EQ(p.take(7, &next), 0);
	ASSERT_EQ(if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(7), 3, &next, true), 0);
	ifd other{};
	other.ifd_fpc = 10;
	other.ifd_picslot = 1;
	ASSERT_EQ(if_pfe_ls_bidtree_add(&other, p.unit(8), next), 0);
	ifl *refused = p.unit(1);
	refused->ifl_encaps = 48;
	EXPECT_EQ(ls_bundle_attach(refused), EINVAL);
	EXPECT_EQ(ls_bundle_of(refused), nullptr);
	EXPECT_EQ(ls_bundle_bid(refused), LS_BID_NONE);
	uint16_t again = LS_BID_NONE;
	EXPECT_EQ(p.take(9, &again), 0);
	EXPECT_EQ(again, next) << "the refused id is free again";
	EXPECT_EQ(p.cb()->cb_pending, 0) << "released at once, not waiting on the PIC";
	EXPECT_EQ(if_pfe_ls_bidtree_delete(&other, p.unit(8), next), p.unit(8));
	(void)if_pfe_ls_bid_bitstring_op(&p.dev, p.unit(9), 3, &again, true);
}

} // namespace
