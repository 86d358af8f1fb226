// The MFR bundle's member table: minimum links, engine messages, the
// differential delay and the LMI header.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "netwan/fr/mfr_bundle.h"

namespace {

using namespace kernel;

struct op {
	uint8_t code, lid;	// lid 0xFF: a bundle operation
	bool operator==(const op &) const = default;
};

struct bundle_world {
	mfr_mb mb;
	mfr_mb_env env;
	mfr_bl links[10] = {};	// by ifl index
	std::vector<op> ops;
	int fail_op = -1;
	uint32_t now = 50, changes = 0, tx_off = 0;
	uint64_t bw = 0, speed = 0;	// what the bundle was last given
	int rate_sets = 0, copies = 0;
	std::vector<std::pair<uint32_t, uint8_t>> reqs;	// member requests
	static bundle_world *self;

	bundle_world()
	{
		self = this;
		env = {
		    [](mfr_mb *) { return "lsq-0/0/0"; },
		    [](mfr_mb *, uint8_t o) {
			    self->ops.push_back({o, 0xFF});
			    return o == self->fail_op ? EIO : 0;
		    },
		    [](mfr_mb *, uint8_t o, uint8_t lid) {
			    self->ops.push_back({o, lid});
			    return o == self->fail_op ? EIO : 0;
		    },
		    [](mfr_mb *, uint8_t, uint8_t) {},
		    [](mfr_mb *, uint32_t ix) { return ix < 10 ? &self->links[ix] : nullptr; },
		    [](mfr_mb *, uint32_t) { return "t1-0/0/1"; },
		    [](mfr_mb *, uint32_t, bool off) { self->tx_off += off; },
		    [](mfr_mb *) { self->changes++; },
		    [] { return self->now; },
		    [] { return false; },
		    // Member ix has ix Mb/s on a device of 10 * ix Mb/s.
		    [](mfr_mb *, uint32_t ix, uint64_t *b, uint64_t *v) {
			    *b = ix * 1000000ull;
			    *v = ix * 10000000ull;
		    },
		    [](mfr_mb *, uint64_t b, uint64_t v) {
			    self->bw = b;
			    self->speed = v;
			    self->rate_sets++;
		    },
		    [](mfr_mb *) {
			    self->copies++;
			    return 0;
		    },
		    [](mfr_mb *, uint32_t ix, uint8_t o) {
			    self->reqs.emplace_back(ix, o);
			    // A leave empties the member's slot, as the link's own delete does.
			    if (o == MFR_LINK_DELETE)
				    (void)mfr_mb_link_op(&self->mb, nullptr, ix, MFR_LINK_DELETE);
		    },
		};
		mfr_mb_init(&mb, &env, nullptr);
	}
	// ifl index ix joined and up.
	void join_up(uint32_t ix)
	{
		ASSERT_EQ(mfr_mb_link_op(&mb, &links[ix], ix, MFR_LINK_ADD), 0);
		links[ix].bl_lflags = MFR_BL_JOINED | MFR_BL_UP;
		(void)mfr_mb_link_state_op(&mb, ix, MFR_LINK_UP);
	}
};

bundle_world *bundle_world::self;

TEST(MfrBundle, MembersTakeTheFirstFreeSlotAndANinthIsRefused)
{
	bundle_world w;
	for (uint32_t ix = 1; ix <= 8; ix++)
		ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[ix], ix, MFR_LINK_ADD), 0);
	EXPECT_EQ(w.links[8].link_index, 7);
	EXPECT_EQ(w.mb.slots[7].flags, MFR_SLOT_ADDED);
	EXPECT_EQ(mfr_mb_link_op(&w.mb, &w.links[9], 9, MFR_LINK_ADD), EMLINK);
	// Adding again is no new slot.
	EXPECT_EQ(mfr_mb_link_op(&w.mb, &w.links[3], 3, MFR_LINK_ADD), 0);
	EXPECT_EQ(mfr_mb_link_op(&w.mb, nullptr, 3, MFR_LINK_DELETE), 0);
	EXPECT_EQ(w.mb.slots[2].ifl_index, 0u);
	EXPECT_EQ(mfr_mb_link_op(&w.mb, nullptr, 3, MFR_LINK_DELETE), ENOENT);
	EXPECT_EQ(mfr_mb_link_op(&w.mb, &w.links[9], 9, MFR_LINK_ADD), 0);
	EXPECT_EQ(w.mb.slots[2].ifl_index, 9u);
	EXPECT_EQ(mfr_mb_lid_add(&w.mb, 1, 8), EINVAL);
}

TEST(MfrBundle, AFailedAddEmptiesTheSlotAgain)
{
	bundle_world w;
	w.fail_op = MFR_PFE_LINK_ADD;
	EXPECT_EQ(mfr_mb_link_op(&w.mb, &w.links[1], 1, MFR_LINK_ADD), EIO);
	EXPECT_EQ(w.mb.slots[0].ifl_index, 0u);
}

TEST(MfrBundle, MinimumLinks)
{
	struct {
		uint8_t min;
		int configured, up;
		bool want;
	} cases[] = {
	    {1, 2, 0, false}, {1, 2, 1, true}, {2, 3, 1, false}, {2, 3, 2, true},
	    {8, 3, 3, true}, {8, 3, 2, false}, {0, 1, 1, true}, {0, 1, 0, false},
	};
	for (auto &c : cases) {
		bundle_world w;
		w.mb.opt.min_links = c.min;
		for (int i = 1; i <= c.configured; i++) {
			ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[i], uint32_t(i), MFR_LINK_ADD), 0);
			w.links[i].bl_lflags = i <= c.up ? MFR_BL_UP : 0;
		}
		EXPECT_EQ(mfr_mb_min_links_up(&w.mb), c.want) << int(c.min) << " " << c.up;
	}
}

TEST(MfrBundle, EnoughLinksUpBringTheBundleUpAndTooFewTakeItDown)
{
	bundle_world w;
	w.mb.opt.min_links = 2;
	w.join_up(1);
	EXPECT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	w.ops.clear();
	w.join_up(2);
	EXPECT_EQ(w.mb.flags & MFR_MB_DOWN, 0u);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_LINK_ADD, 1}, {MFR_PFE_LINK_UP, 1},
	    {MFR_PFE_BUNDLE_UP, 0xFF}}));
	w.ops.clear();
	w.links[1].bl_lflags = MFR_BL_JOINED;
	EXPECT_EQ(mfr_mb_link_state_op(&w.mb, 1, MFR_LINK_DOWN), 0);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_LINK_DOWN, 0}, {MFR_PFE_BUNDLE_DOWN, 0xFF}}));
	EXPECT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	// A failed bundle up leaves it down.
	w.fail_op = MFR_PFE_BUNDLE_UP;
	w.links[1].bl_lflags = MFR_BL_JOINED | MFR_BL_UP;
	EXPECT_EQ(mfr_mb_link_state_op(&w.mb, 1, MFR_LINK_UP), EIO);
	EXPECT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	EXPECT_EQ(mfr_mb_link_state_op(&w.mb, 7, MFR_LINK_UP), ENOENT);
}

// A new minimum takes the bundle up (each member up in it hears its link
// up again) or down; a refused bundle message leaves it as it was.
TEST(MfrBundle, ConfiguredMinimumMovesTheBundle)
{
	bundle_world w;
	w.mb.opt.min_links = 3;
	w.join_up(1);
	w.join_up(2);
	ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[3], 3, MFR_LINK_ADD), 0);	// joined, not up
	ASSERT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	w.ops.clear();
	w.fail_op = MFR_PFE_BUNDLE_UP;
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 2, 8, 0), EIO);
	EXPECT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	w.fail_op = -1;
	w.ops.clear();
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 2, 8, 0), 0);
	EXPECT_EQ(w.mb.flags & MFR_MB_DOWN, 0u);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_BUNDLE_UP, 0xFF}, {MFR_PFE_LINK_UP, 0},
	    {MFR_PFE_LINK_UP, 1}}));
	w.ops.clear();
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 2, 8, 0), 0);
	EXPECT_TRUE(w.ops.empty()) << "the same minimum says nothing";
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 3, 8, 0), 0);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_BUNDLE_DOWN, 0xFF}}));
	EXPECT_NE(w.mb.flags & MFR_MB_DOWN, 0u);
	EXPECT_EQ(w.mb.opt.min_links, 3);
}

TEST(MfrBundle, DisableAndRedDelayFromTheConfiguration)
{
	bundle_world w;
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 1, 20, MFR_MB_DISABLED | 0x4), 0);
	EXPECT_NE(w.mb.flags & MFR_MB_DISABLED, 0u);
	EXPECT_NE(w.mb.flags & 0x4, 0u);
	EXPECT_EQ(w.mb.opt.max_dd, 20);
	EXPECT_EQ(mfr_mb_ifdconfig_change(&w.mb, 1, 20, 0), 0);
	EXPECT_EQ(w.mb.flags & (MFR_MB_DISABLED | 0x4), 0u);
}

// Link messages for all go only to members up in the bundle, and a failed
// one does not stop the others.
TEST(MfrBundle, LinkMessagesForEveryUpMember)
{
	bundle_world w;
	w.join_up(1);
	w.join_up(2);
	ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[3], 3, MFR_LINK_ADD), 0);
	w.ops.clear();
	w.fail_op = MFR_PFE_LINK_DOWN;
	mfr_mb_send_pfe_link_msg(&w.mb, MFR_PFE_LINK_DOWN);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_LINK_DOWN, 0}, {MFR_PFE_LINK_DOWN, 1}}));
}

TEST(MfrBundle, ALinkOverRedForTenSecondsIsTakenOut)
{
	bundle_world w;
	w.mb.opt.max_dd = 1;	// red at 1 ms
	w.mb.opt.dd_action = 2;	// stop its transmission
	for (uint32_t ix = 1; ix <= 3; ix++)
		w.join_up(ix);
	ASSERT_EQ(w.mb.flags & MFR_MB_DOWN, 0u);
	(void)mfr_mb_report_link_delay(&w.mb, 1, 20);
	(void)mfr_mb_report_link_delay(&w.mb, 2, 20);
	(void)mfr_mb_report_link_delay(&w.mb, 3, 80);
	EXPECT_EQ(w.mb.slots[0].diff, 10);
	EXPECT_EQ(w.mb.slots[1].diff, 10);
	EXPECT_EQ(w.mb.slots[2].diff, 20);
	EXPECT_EQ(w.mb.slots[2].below_red, 0);
	EXPECT_EQ(w.mb.slots[2].flags & MFR_SLOT_OOS, 0);
	w.now += 11;
	w.ops.clear();
	(void)mfr_mb_report_link_delay(&w.mb, 3, 80);
	EXPECT_EQ(w.mb.slots[2].flags & (MFR_SLOT_OOS | MFR_SLOT_ACTIVE), MFR_SLOT_OOS);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_TX_OFF, 2}}));
	EXPECT_EQ(w.tx_off, 1u);
	EXPECT_EQ(w.mb.slots[0].flags & MFR_SLOT_OOS, 0);
	// Back under red for more than ten seconds, it is restored.
	(void)mfr_mb_report_link_delay(&w.mb, 3, 20);
	w.now += 11;
	w.ops.clear();
	(void)mfr_mb_report_link_delay(&w.mb, 3, 20);
	EXPECT_EQ(w.ops, (std::vector<op>{{MFR_PFE_TX_ON, 2}}));
	EXPECT_EQ(w.mb.slots[2].flags & (MFR_SLOT_OOS | MFR_SLOT_ACTIVE), MFR_SLOT_ACTIVE);
}

TEST(MfrBundle, OneMeasuredLinkIsNeverTakenOut)
{
	bundle_world w;
	w.mb.opt.max_dd = 1;
	w.join_up(1);
	w.join_up(2);
	(void)mfr_mb_report_link_delay(&w.mb, 1, 2000);
	w.now += 100;
	(void)mfr_mb_report_link_delay(&w.mb, 1, 2000);
	EXPECT_EQ(w.mb.slots[0].diff, 0);
	EXPECT_EQ(w.mb.slots[0].flags & MFR_SLOT_OOS, 0);
	EXPECT_EQ(mfr_mb_report_link_delay(&w.mb, 5, 10), -1);
}

TEST(MfrBundle, LmiHeaderSequenceAndClassification)
{
	bundle_world w;
	uint8_t h[2];
	mfr_mb_lmi_header(&w.mb, h);
	EXPECT_EQ(h[0], 0xC1);
	EXPECT_EQ(h[1], 1);
	w.mb.lmi_seq = 0x122;
	mfr_mb_lmi_header(&w.mb, h);
	EXPECT_EQ(h[0], 0xC3);
	EXPECT_EQ(h[1], 0x23);
	w.mb.lmi_seq = 4095;
	mfr_mb_lmi_header(&w.mb, h);
	EXPECT_EQ(w.mb.lmi_seq, 0);
	struct {
		std::vector<uint8_t> f;
		int want;
		uint16_t seq;
	} cases[] = {
	    {{0xC3, 0x23, 0x00, 0x01, 0x03}, 1, 0x123},
	    {{0xDF, 0xFF, 0x02, 0x01, 0x03}, 1, 4095},
	    {{0x81, 0x05, 0x00, 0x01, 0x03}, -1, 0},	// no E bit: a fragment
	    {{0xC1, 0x05, 0x04, 0x01, 0x03}, 0, 0},	// not DLCI 0
	    {{0xC1, 0x05, 0x00, 0x11, 0x03}, 0, 0},
	    {{0xC1, 0x05, 0x00}, 0, 0},
	};
	for (auto &c : cases) {
		uint16_t seq = 0;
		EXPECT_EQ(mfr_mb_lmi_classify(c.f.data(), uint32_t(c.f.size()), &seq), c.want);
		EXPECT_EQ(seq, c.seq);
	}
}

// The bundle's bandwidth is the sum of its up members', its speed the sum
// of their devices'; a member going down or leaving takes its share away.
TEST(MfrBundle, BandwidthFollowsTheUpMembers)
{
	bundle_world w;
	w.join_up(1);
	w.join_up(3);
	EXPECT_EQ(w.bw, 4000000u);
	EXPECT_EQ(w.speed, 40000000u);
	ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[5], 5, MFR_LINK_ADD), 0);
	EXPECT_EQ(w.bw, 4000000u) << "a member not up adds nothing";
	w.links[3].bl_lflags = MFR_BL_JOINED;
	ASSERT_EQ(mfr_mb_link_state_op(&w.mb, 3, MFR_LINK_DOWN), 0);
	EXPECT_EQ(w.bw, 1000000u);
	EXPECT_EQ(w.speed, 10000000u);
	ASSERT_EQ(mfr_mb_link_op(&w.mb, nullptr, 1, MFR_LINK_DELETE), 0);
	EXPECT_EQ(w.bw, 0u);
	EXPECT_EQ(w.speed, 0u);
	// A link state op the bundle does not know changes nothing.
	const int sets = w.rate_sets;
	EXPECT_EQ(mfr_mb_link_state_op(&w.mb, 5, 12), 0);
	EXPECT_EQ(w.rate_sets, sets);
}

// Every member still a member link is asked; one whose link is gone is not.
TEST(MfrBundle, EveryMemberIsAskedToLeave)
{
	bundle_world w;
	for (uint32_t ix : {2u, 4u, 6u})
		ASSERT_EQ(mfr_mb_link_op(&w.mb, &w.links[ix], ix, MFR_LINK_ADD), 0);
	ASSERT_EQ(mfr_mb_lid_add(&w.mb, 12, 3), 0);	// no member link of index 12
	mfr_mb_send_linkreq(&w.mb, MFR_LINK_DELETE);
	EXPECT_EQ(w.reqs, (std::vector<std::pair<uint32_t, uint8_t>>{
	    {2, MFR_LINK_DELETE}, {4, MFR_LINK_DELETE}, {6, MFR_LINK_DELETE}}));
	for (int lid = 0; lid < 3; lid++)
		EXPECT_EQ(w.mb.slots[lid].ifl_index, 0u) << lid;
	EXPECT_EQ(w.mb.slots[3].ifl_index, 12u);
}

// The bundle device's LMI: up copies the members to its unit, LMI down
// leaves the engine alone, a device down takes the bundle down there.
TEST(MfrBundle, LmiStateOfTheBundleDevice)
{
	struct {
		int state;
		int copies;
		std::vector<op> ops;
	} cases[] = {
	    {MFR_STATE_UP, 1, {}},
	    {MFR_STATE_LMIDOWN, 0, {}},
	    {2, 0, {{MFR_PFE_BUNDLE_DOWN, 0xFF}}},
	};
	for (auto &c : cases) {
		bundle_world w;
		EXPECT_EQ(mfr_mb_bundle_state_op(&w.mb, c.state), 0) << c.state;
		EXPECT_EQ(w.copies, c.copies) << c.state;
		EXPECT_EQ(w.ops, c.ops) << c.state;
	}
	bundle_world w;
	w.fail_op = MFR_PFE_BUNDLE_DOWN;
	EXPECT_EQ(mfr_mb_bundle_state_op(&w.mb, 2), EIO) << "the engine's refusal is returned";
}

} // namespace
