// Packets a redundant lsq device receives: the bundle id is looked up on
// the child lsq PIC that is active now and the packet arrives on the
// redundant bundle; with no active child nothing is delivered.

#include <gtest/gtest.h>

#include "ls_packets.h"
#include "ls_peer_world.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_input.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using lstest::bytes;

struct LsVspInput : lstest::ls_peer_world {
	lstest::ls_pic rl{"rlsq1", 2, 2, LS_PT_RLSQ, LS_TEST_PICTYPE};
	lstest::ls_pic second{"lsq-2/3/0", 2, 3, 64, LS_TEST_PICTYPE};
	ifl *parent = nullptr, *c2 = nullptr;
	u_int mbufs = 0;

	void SetUp() override
	{
		lstest::ls_peer_world::SetUp();
		rl.dev.ifd_index = 70;
		second.dev.ifd_index = 71;
		ASSERT_EQ(ls_rlsq_attach(&rl.dev), 0);
		ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
		ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
		parent = rl.bundle(1);
		ASSERT_NE(second.bundle(0), nullptr);
		c2 = second.bundle(1);
		ASSERT_NE(parent, nullptr);
		ASSERT_NE(c2, nullptr);
		ASSERT_EQ(ls_rlsq_bundle_join(parent, l, true), 0);
		ASSERT_EQ(ls_rlsq_bundle_join(parent, c2, false), 0);
		(void)got();
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << "mbufs leaked";
		ls_rlsq_detach(&rl.dev);
		lstest::ls_peer_world::TearDown();
	}
	void set_active(bool primary, bool secondary)
	{
		ls_rlsq_of(&rl.dev)->rd_active[0] = primary;
		ls_rlsq_of(&rl.dev)->rd_active[1] = secondary;
	}
	// An LCP frame (not for the bundle: counted on the unit that took
	// it) to id bid, in the header's upper form.
	int send(uint16_t bid)
	{
		const uint16_t w = uint16_t(bid << 4);
		return if_pfe_ls_input(&rl.dev, lstest::ls_test_packet({0x47, 0xc2, 0, 0, 0, 0,
		    uint8_t(w >> 8), uint8_t(w), 0xc0, 0x21, 0x01}));
	}
	uint64_t counted() const
	{
		return static_cast<uint64_t *>(parent->ifl_counters)[LS_BN_UNKNOWN_PROTO];
	}
};

TEST_F(LsVspInput, TheActiveChildsIdsReachTheRedundantBundle)
{
	const uint16_t b1 = ls_bundle_bid(l), b2 = ls_bundle_bid(c2);
	ASSERT_NE(b1, b2);
	struct row {
		bool a0, a1;
		uint16_t bid;
		int result;
		uint64_t counted;	// on the redundant bundle after
	};
	const row rows[] = {
		// Neither child active: dropped silently, whatever the id.
		{false, false, b1, 0, 0},
		{false, false, 999, 0, 0},
		// The primary active: its child's id arrives, the other's is none.
		{true, false, b1, 0, 1},
		{true, false, b2, EINVAL, 1},
		// The secondary active.
		{false, true, b2, 0, 2},
		{false, true, uint16_t(b2 + 1), EINVAL, 2},
		// The primary child's id names another unit on the secondary's
		// PIC: that unit takes it, not the redundant bundle.
		{false, true, b1, 0, 2},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.a0 << r.a1 << " " << r.bid);
		set_active(r.a0, r.a1);
		EXPECT_EQ(send(r.bid), r.result);
		EXPECT_EQ(counted(), r.counted);
	}
}

TEST_F(LsVspInput, AShortPacketIsDroppedOnlyWithAnActiveChild)
{
	set_active(true, false);
	EXPECT_EQ(if_pfe_lsq_vsp_input(&rl.dev, lstest::ls_test_packet({0x47, 0xc2, 0, 0, 0, 0, 0,
	    0x10})), 0);
	ASSERT_NE(rl.cb(), nullptr);
	EXPECT_EQ(rl.cb()->cb_short, 1u);
	set_active(false, false);
	EXPECT_EQ(if_pfe_lsq_vsp_input(&rl.dev, lstest::ls_test_packet({0x47})), 0);
	EXPECT_EQ(rl.cb()->cb_short, 1u) << "no child: freed before the header is read";
}

} // namespace
