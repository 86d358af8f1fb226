// Member links joining and leaving a bundle: the bundle's messages to its
// device, minimum links, the fragmentation check, bandwidth and keepalive.

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/host_console.h"
#include "ml_members.h"
#include "net_fixture.h"
#include "net/if_alias.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "sys/cons.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

using mltest::fake_member;
using mltest::members;
// Every fake device callback appends here in call order, and the tests compare the whole list. A
// message that is missing, extra or out of order therefore fails a test, so clear the list just
// before the step being measured.
std::vector<std::string> msgs;
// Op number whose message the matching fake refuses with EIO; -1 refuses none of the ops used
// here.
int fail_bundle = -1, fail_link = -1;

// The message is recorded before the result is chosen, so a refused message still shows in the
// log.
int
fake_bundle_msg(ifl *, int op)
{
	msgs.push_back("bundle " + std::to_string(op));
	return op == fail_bundle ? EIO : 0;
}

// Writes the op first and the slot index second: "link 8 1" is op 8 for the link in slot 1.
int
fake_link_msg(ifl *, int op, int lindex)
{
	msgs.push_back("link " + std::to_string(op) + " " + std::to_string(lindex));
	return op == fail_link ? EIO : 0;
}

// Returns nothing, so unlike the other two fakes it has no failure to inject.
void
fake_link_op_msg(ifl *, int op)
{
	msgs.push_back("linkop " + std::to_string(op));
}

// The initializers are positional and must follow the member order of ml_dev_ops; the third
// callback is left null.
const ml_dev_ops dev_ops = {fake_bundle_msg, fake_link_msg, nullptr, fake_link_op_msg};

// The bundle points at the unit and the unit at the device. All three live in the fixture, so they
// last exactly as long as one test.
struct MlOpsTest : ::testing::Test {
	ifd dev = {};
	ifl unit = {};
	ml_bundle b = {};
	// Can be called again inside a test to start over with another port type or minimum. It leaves
	// the member table and the message log alone. A failed ASSERT here only returns from this
	// helper; the test body goes on.
	void make(uint16_t porttype, uint8_t min_links)
	{
		// The release has to come before the bundle is zeroed, since zeroing would lose whatever
		// the bundle still refers to. On the first call it is given an all-zero bundle.
		ml_bundle_release(&b);
		b = {};
		strcpy(dev.ifd_name, "ml-0/0/0");
		unit.ifl_ifd = &dev;
		unit.ifl_unit = 1;
		// Starting hard down lets a test prove that the bundle came up by seeing this bit cleared.
		unit.ifl_flags = ML_HARD_DOWN;
		ASSERT_EQ(ml_bundle_init(&b, &unit, porttype), 0);
		b.mb_dev = &dev_ops;
		b.mb_kind = 15;
		// Pairs with the 1504 device MTU that member() gives: 1496 + 8 = 1504 just fits, so
		// ordinary adds cause no fragmentation change and no extra "bundle 5" message.
		b.mb_link_mtu = 1496;
		b.mb_opts.mo_min_links = min_links;
	}
	void SetUp() override
	{
		cninit();
		members.clear();
		msgs.clear();
		fail_bundle = fail_link = -1;
		// The member lookup is a global hook, so it must be in place before the first link
		// operation and is taken away again in TearDown.
		ml_member_of = fake_member;
		make(23, 1);
	}
	void TearDown() override
	{
		ml_member_of = nullptr;
		ml_bundle_release(&b);
	}
	// Only fills the lookup table; the link joins the bundle with a later ML_OP_ADD. Calling it
	// again for the same link replaces the entry, which puts the member back to down and to the
	// default MLPPP kind.
	void member(uint32_t link, int16_t lindex, uint64_t bw = 1000)
	{
		ml_member m = {};
		m.mm_kind = ML_MEMBER_MLPPP;
		m.mm_lindex = lindex;
		m.mm_bandwidth = bw;
		m.mm_dev_mtu = 1504;
		m.mm_ka_interval = 10;
		m.mm_ka_down = 3;
		members[link] = m;
	}
	int up(uint32_t link)
	{
		// The table changes before the operation is sent, so that the code under test already
		// finds the new state when it looks the member up.
		members[link].mm_up = true;
		return ml_linkstate_op(&b, link, ML_LINK_UP);
	}
	int down(uint32_t link)
	{
		members[link].mm_up = false;
		return ml_linkstate_op(&b, link, ML_LINK_DOWN);
	}
};

using strs = std::vector<std::string>;

TEST_F(MlOpsTest, MinimumTwoRaisesOnTheSecondLinkUp)
{
	make(23, 2);
	member(100, 0);
	member(101, 1);
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_ADD), 0);
	EXPECT_EQ(msgs, (strs{"link 8 0", "link 8 1"}));
	EXPECT_EQ(b.mb_bandwidth, 2000u) << "membership counts on an ml- bundle";
	msgs.clear();
	// One of the two required links is up, so nothing is sent at all, not even a message for the
	// link itself.
	EXPECT_EQ(up(100), 0);
	EXPECT_EQ(b.mb_up, 0u);
	EXPECT_TRUE(msgs.empty());
	EXPECT_EQ(up(101), 0);
	EXPECT_EQ(msgs, (strs{"bundle 3", "linkop 10"}));
	EXPECT_EQ(b.mb_up, 1u);
	EXPECT_EQ(unit.ifl_flags & ML_HARD_DOWN, 0u);
	// One link down: under the minimum, the bundle goes down.
	msgs.clear();
	EXPECT_EQ(down(100), 0);
	// Going down, the bundle message comes last, after the link's own message; going up it came
	// first.
	EXPECT_EQ(msgs, (strs{"link 11 0", "linkop 11", "bundle 4"}));
	EXPECT_EQ(b.mb_up, 0u);
	EXPECT_EQ(unit.ifl_flags & ML_HARD_DOWN, uint32_t(ML_HARD_DOWN));
}

TEST_F(MlOpsTest, LastMemberLeavingTakesTheBundleDown)
{
	member(100, 0);
	member(101, 1);
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	ASSERT_EQ(up(100), 0);
	ASSERT_EQ(b.mb_up, 1u);
	// An up bundle tells the device of each added and up link.
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_ADD), 0);
	// Set in the table directly, without an ML_LINK_UP operation, so the delete meets a member
	// that counts as up.
	members[101].mm_up = true;
	msgs.clear();
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_DELETE), 0);
	EXPECT_EQ(msgs, (strs{"link 9 1"})) << "one member left meets the minimum";
	msgs.clear();
	// Link 100 is the last one up. Its delete message goes out first, then the same pair of
	// messages as for any bundle that falls below its minimum.
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_DELETE), 0);
	EXPECT_EQ(msgs, (strs{"link 9 0", "linkop 11", "bundle 4"}));
	EXPECT_EQ(b.mb_up, 0u);
	EXPECT_EQ(unit.ifl_flags & ML_HARD_DOWN, uint32_t(ML_HARD_DOWN));
	EXPECT_FALSE(ml_link_present(&b));
	EXPECT_EQ(b.mb_bandwidth, 0u);
}

// A redundant-lsq bundle goes up and down on the child bundle unit of
// each of its lsq devices, itself taking the hard-down reason too.
struct RlsqChildren {
	// The hooks are plain function pointers with no context argument, so what they answer from has
	// to be static. It outlives a test, which is why the test fills both entries before installing
	// the hooks.
	static inline ifl *child[2];
	static inline ml_bundle area[2];
	static ifl *of(const ifl *, int i) { return child[i]; }
	// Finds the area by the unit's address, not by its name or number, so each child has its own
	// up mark, apart from the parent's.
	static ml_bundle *bundle(const ifl *l)
	{
		for (int i = 0; i < 2; i++)
			if (l == child[i])
				return &area[i];
		return nullptr;
	}
};

TEST_F(MlOpsTest, RedundantBundleChangesOnEachChild)
{
	make(IFDP_RLSQ, 1);
	ifd lsq[2] = {};
	ifl kid[2] = {};
	for (int i = 0; i < 2; i++) {
		strcpy(lsq[i].ifd_name, i == 0 ? "lsq-1/0/0" : "lsq-2/0/0");
		kid[i].ifl_ifd = &lsq[i];
		kid[i].ifl_unit = 1;
		kid[i].ifl_flags = ML_HARD_DOWN;
		RlsqChildren::child[i] = &kid[i];
		RlsqChildren::area[i] = {};
	}
	ml_bundle_child = RlsqChildren::of;
	ml_bundle_of = RlsqChildren::bundle;
	ml_up(&b, ML_HARD_DOWN);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(kid[i].ifl_flags & ML_HARD_DOWN, 0u) << i;
		EXPECT_EQ(RlsqChildren::area[i].mb_up, 1u) << i;
	}
	EXPECT_EQ(unit.ifl_flags & ML_HARD_DOWN, 0u);
	EXPECT_EQ(b.mb_up, 1u);
	// A missing secondary is skipped; an admin-down device is left alone.
	RlsqChildren::child[1] = nullptr;
	// With the device admin down, the first ml_down must leave the child's flag clear. The same
	// call is repeated once the flag is removed, which shows that the admin state alone made the
	// difference.
	lsq[0].ifd_ifflags = ML_ADMIN_DOWN;
	ml_down(&b, ML_DOWN);
	EXPECT_EQ(kid[0].ifl_flags & ML_DOWN, 0u);
	lsq[0].ifd_ifflags = 0;
	ml_down(&b, ML_DOWN);
	EXPECT_EQ(kid[0].ifl_flags & ML_DOWN, uint32_t(ML_DOWN));
	EXPECT_EQ(unit.ifl_flags & ML_DOWN, uint32_t(ML_DOWN));
	EXPECT_EQ(kid[1].ifl_flags & ML_DOWN, 0u);
	// Still 1 from the first ml_up: the calls since then used ML_DOWN, which sets the flag but
	// does not touch mb_up.
	EXPECT_EQ(b.mb_up, 1u) << "only the hard-down reason moves the up marks";
	// A link-down reason marks the child's device, not the units.
	ml_down(&b, ML_LINK_DOWN_REASON);
	EXPECT_EQ(lsq[0].ifd_ifflags & ML_LINK_DOWN_REASON, uint32_t(ML_LINK_DOWN_REASON));
	ml_up(&b, ML_LINK_DOWN_REASON);
	EXPECT_EQ(lsq[0].ifd_ifflags & ML_LINK_DOWN_REASON, 0u);
	// Without the children's hook a redundant bundle has none to change.
	ml_bundle_child = nullptr;
	ml_up(&b, ML_DOWN);
	// ML_DOWN was set on the parent by the earlier ml_down. It stays set because, with no children
	// to go through, ml_up does not change the parent either.
	EXPECT_EQ(unit.ifl_flags & ML_DOWN, uint32_t(ML_DOWN));
	ml_bundle_of = nullptr;
}

TEST_F(MlOpsTest, SympatheticChangeReachesOnlyMlfrMembers)
{
	// A lambda without captures is needed to convert to the function pointer, and it can reach
	// this list only because the list is static. Being static, it must be cleared on entry.
	static std::vector<ifl *> told;
	told.clear();
	ifl fr = {}, ppp = {};
	member(100, 0);
	member(101, 1);
	members[100].mm_kind = ML_MEMBER_MLFR;
	members[100].mm_ifl = &fr;
	members[101].mm_ifl = &ppp;
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_ADD), 0);
	ml_mlfr_sympathetic_change = [](ifl *l, void *) { told.push_back(l); };
	ml_sympathetic_change(&b, nullptr);
	ml_mlfr_sympathetic_change = nullptr;
	EXPECT_EQ(told, (std::vector<ifl *>{&fr}));
}

TEST_F(MlOpsTest, RefusedAndFailedOperations)
{
	member(100, 0);
	// Adding it later fails with EEXIST because slot 0 is taken, although link 101 itself was
	// never added.
	member(101, 0);	// the same index as 100
	members[102] = {};
	members[102].mm_kind = ML_MEMBER_OTHER;
	EXPECT_EQ(ml_link_op(&b, 999, ML_OP_ADD), ENOENT);
	EXPECT_EQ(ml_link_op(&b, 102, ML_OP_ADD), 0) << "an invalid link is logged, not added";
	EXPECT_FALSE(ml_link_present(&b));
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	EXPECT_EQ(ml_link_op(&b, 100, ML_OP_ADD), EEXIST);
	EXPECT_EQ(ml_link_op(&b, 101, ML_OP_ADD), EEXIST);
	host_console_clear();
	// The lookup goes by link number, not by index: slot 0 is in use, but by link 100, so link 101
	// is not found.
	EXPECT_EQ(ml_link_op(&b, 101, ML_OP_DELETE), ENOENT);
	EXPECT_NE(std::string(host_console_text()).find("ml-0/0/0.1: could not find link index for"),
	    std::string::npos);
	EXPECT_EQ(ml_linkstate_op(&b, 101, ML_LINK_UP), ENOENT);
	EXPECT_EQ(ml_link_op(&b, 100, 2), EOPNOTSUPP);
	EXPECT_EQ(ml_linkstate_op(&b, 100, 12), EOPNOTSUPP);
	// A failed add message gives the slot back.
	member(103, 4);
	// Slot 4 is claimed before the device is told, so the failure has to undo it: the slot's link
	// returns to 0 and the bandwidth stays at link 100's 1000.
	fail_link = ML_LINK_ADD;
	host_console_clear();
	EXPECT_EQ(ml_link_op(&b, 103, ML_OP_ADD), EIO);
	EXPECT_EQ(b.mb_slots[4].mls_ifl, 0u);
	EXPECT_NE(std::string(host_console_text()).find("ml-0/0/0.1: link[4] add message failed\n"),
	    std::string::npos);
	EXPECT_EQ(b.mb_bandwidth, 1000u);
	// A failed bundle-up message leaves the bundle down.
	fail_bundle = ML_BUNDLE_UP;
	EXPECT_EQ(up(100), EIO);
	EXPECT_EQ(b.mb_up, 0u);
	EXPECT_EQ(unit.ifl_flags & ML_HARD_DOWN, uint32_t(ML_HARD_DOWN));
}

TEST_F(MlOpsTest, SmallMemberMtuFragmentsInternally)
{
	// The division is a whole-number one: 1500 - 12 = 1488, 1488 / 128 = 11, 11 * 64 = 704; for
	// 600 it is 588 / 128 = 4, giving 256. A threshold of 1400 is under 1488 and 1490 is over it.
	// An internal size of 0 means none is set.
	struct {
		uint32_t dev_mtu;
		uint16_t threshold;
		uint16_t internal;
	} cases[] = {
	    {1500, 0, 704},	// (1500 - 12) / 128 * 64
	    {1504, 0, 0},	// link MTU + 8 fits
	    {1500, 1400, 0},	// the configured threshold fits
	    {1500, 1490, 704},	// it does not
	    {600, 0, 256},
	};
	for (auto &c : cases) {
		// Each row needs a fresh bundle, or link 100 would still hold its slot and the add would
		// return EEXIST.
		make(23, 1);
		b.mb_link_mtu = 1496;
		b.mb_opts.mo_frag_threshold = c.threshold;
		member(100, 0);
		members[100].mm_dev_mtu = c.dev_mtu;
		msgs.clear();
		ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
		EXPECT_EQ(b.mb_frag_internal, c.internal) << c.dev_mtu << " " << c.threshold;
		// The change must be the first message, ahead of the link's own add message.
		bool changed = !msgs.empty() && msgs[0] == "bundle 5";
		EXPECT_EQ(changed, c.internal != 0) << c.dev_mtu << " " << c.threshold;
	}
}

TEST_F(MlOpsTest, KeepaliveOfTheLongestMember)
{
	// Members compare by interval times down count: 5 * 6 = 30 loses to 20 * 2 = 40, while 10 * 3
	// = 30 only ties with it, so slot order decides.
	struct {
		std::vector<std::pair<uint16_t, uint8_t>> up;	// in slot order
		uint16_t interval;
		uint8_t down;
	} cases[] = {
	    {{{10, 3}, {5, 6}}, 10, 3},	// equal products: the first
	    {{{5, 6}, {10, 3}}, 5, 6},
	    {{{5, 6}, {20, 2}}, 20, 2},
	    {{{0, 9}, {2, 1}}, 2, 1},
	    {{{0, 9}}, 10, 3},		// a product of 0 never wins
	    {{}, 10, 3},
	};
	for (auto &c : cases) {
		make(23, 1);
		// No row expects an interval of 1, so even the rows that end at the default 10 and 3 are a
		// change and must send "bundle 5".
		b.mb_opts.mo_keepalive = 1;
		members.clear();
		for (size_t i = 0; i < c.up.size(); i++) {
			uint32_t l = uint32_t(200 + i);
			member(l, int16_t(i));
			members[l].mm_ka_interval = c.up[i].first;
			members[l].mm_ka_down = c.up[i].second;
			members[l].mm_up = true;
			// The slot is filled directly instead of through ml_link_op, so that only
			// ml_update_bundle_ka acts on the bundle.
			b.mb_slots[i].mls_ifl = l;
		}
		msgs.clear();
		ml_update_bundle_ka(&b);
		EXPECT_EQ(b.mb_opts.mo_keepalive, c.interval);
		EXPECT_EQ(b.mb_opts.mo_keepalive_down, c.down);
		EXPECT_EQ(msgs, (strs{"bundle 5"}));
		msgs.clear();
		ml_update_bundle_ka(&b);
		EXPECT_TRUE(msgs.empty()) << "no change, no message";
	}
}

// lsq MLPPP bundles count link state, other bundles membership.
TEST_F(MlOpsTest, BandwidthByKindOfBundle)
{
	// make() still names the device ml-0/0/0, so the port type, not the name, selects the counting
	// by link state.
	make(64, 1);
	member(100, 0, 1544);
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	EXPECT_EQ(b.mb_bandwidth, 0u);
	ASSERT_EQ(up(100), 0);
	EXPECT_EQ(b.mb_bandwidth, 1544u);
	fail_link = ML_LINK_DOWN;
	EXPECT_EQ(down(100), 0) << "a failed down message still takes the link down";
	EXPECT_EQ(b.mb_bandwidth, 0u);
	// A PPP-over-ATM member counts by membership even there.
	member(101, 1, 2000);
	// Link 100 is still a member but down and adds 0, so the 2000 that follows is all from link
	// 101, which was never brought up.
	members[101].mm_encaps = 55;
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_ADD), 0);
	EXPECT_EQ(b.mb_bandwidth, 2000u);
	ASSERT_EQ(ml_link_op(&b, 101, ML_OP_DELETE), 0);
	EXPECT_EQ(b.mb_bandwidth, 0u);
}

// The switchover form: the state moving between a redundant pair leaves
// an lsq bundle's bandwidth alone, a plain state change counts as ever;
// either recomputes the bundle's keepalive from the members up.
TEST_F(MlOpsTest, SwitchoverLinkStateKeepsTheBandwidth)
{
	make(64, 1);
	member(100, 0, 1544);
	members[100].mm_ka_interval = 4;
	members[100].mm_ka_down = 5;
	ASSERT_EQ(ml_link_op(&b, 100, ML_OP_ADD), 0);
	// Set by hand because up() would send the plain operation, and this step needs the switchover
	// form.
	members[100].mm_up = true;
	ASSERT_EQ(ml_sw_linkstate_op(&b, 100, ML_LINK_UP, true), 0);
	EXPECT_EQ(b.mb_bandwidth, 0u);
	EXPECT_EQ(b.mb_opts.mo_keepalive, 4);
	EXPECT_EQ(b.mb_opts.mo_keepalive_down, 5);
	members[100].mm_up = false;
	ASSERT_EQ(ml_sw_linkstate_op(&b, 100, ML_LINK_DOWN, false), 0);
	// The link's 1544 was never counted, so taking it down must still leave 0 and not subtract it.
	EXPECT_EQ(b.mb_bandwidth, 0u);
	EXPECT_EQ(b.mb_opts.mo_keepalive, 10) << "no member up: the default";
	members[100].mm_up = true;
	ASSERT_EQ(ml_sw_linkstate_op(&b, 100, ML_LINK_UP, false), 0);
	EXPECT_EQ(b.mb_bandwidth, 1544u);
	EXPECT_EQ(ml_sw_linkstate_op(&b, 999, ML_LINK_UP, false), ENOENT);
}

} // namespace

namespace {

std::vector<std::string> switches;
bool allow_switch;

// Records the units and the trigger before answering, so a refused switch leaves a "can" entry
// with no perform entry after it.
bool
fake_can(ifl *link, ifl *partner, int trigger)
{
	switches.push_back("can " + std::to_string(link->ifl_unit) + ">" +
	    std::to_string(partner->ifl_unit) + " " + std::to_string(trigger));
	return allow_switch;
}

// The "fr" or "ppp" prefix is what shows which medium's operations were chosen.
int
fake_perform_fr(ifl *from, ifl *to)
{
	switches.push_back("fr " + std::to_string(from->ifl_unit) + ">" + std::to_string(to->ifl_unit));
	return 0;
}

int
fake_perform_ppp(ifl *from, ifl *to)
{
	switches.push_back("ppp " + std::to_string(from->ifl_unit) + ">" + std::to_string(to->ifl_unit));
	return 0;
}

const ml_switch_ops fr_switch = {fake_can, fake_perform_fr};
const ml_switch_ops ppp_switch = {fake_can, fake_perform_ppp};

} // namespace

// A member switches to its partner through its own medium, when that
// medium allows it; a device still in the hardware keeps its member.
TEST(MlSwitchover, ByKindTriggerAndPartner)
{
	// Static because the device and units are attached to the kernel's interface tables and not
	// detached here, so they must outlive the test body.
	static ifd dev;
	strcpy(dev.ifd_name, "se-1/0/0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl a, partner, lonely;
	a.ifl_unit = 1;
	partner.ifl_unit = 2;
	lonely.ifl_unit = 3;
	ASSERT_EQ(ifl_attach(&dev, &a, 0), 0);
	ASSERT_EQ(ifl_attach(&dev, &partner, 0), 0);
	ASSERT_EQ(ifl_attach(&dev, &lonely, 0), 0);
	ASSERT_EQ(ifl_alloc_redundancy_state(&a), 0);
	auto *s = static_cast<ifl_redundancy_state *>(a.ifl_redundancy);
	// The partner is found by device name and unit number: se-1/0/0 unit 2 is the partner attached
	// above. The unit called lonely gets no such state.
	strcpy(s->irs_ifd_name, "se-1/0/0");
	s->irs_unit = 2;
	ml_member_of = fake_member;
	ml_switch_mlfr = &fr_switch;
	ml_switch_mlppp = &ppp_switch;

	// An MLFR member needs the redundant mark, an MLPPP member does not. Hardware still present
	// stops only the delete path: that row expects nothing on delete, but a full switch on the APS
	// trigger.
	struct {
		uint8_t kind;
		bool redundant, hw_present, allow;
		strs on_delete, on_aps;
	} cases[] = {
	    {ML_MEMBER_MLPPP, false, false, true, {"can 1>2 0", "ppp 1>2"}, {"can 1>2 1", "ppp 1>2"}},
	    {ML_MEMBER_MLPPP, false, false, false, {"can 1>2 0"}, {"can 1>2 1"}},
	    {ML_MEMBER_MLPPP, false, true, true, {}, {"can 1>2 1", "ppp 1>2"}},
	    {ML_MEMBER_MLFR, true, false, true, {"can 1>2 0", "fr 1>2"}, {"can 1>2 1", "fr 1>2"}},
	    {ML_MEMBER_MLFR, false, false, true, {}, {}},	// not one of a pair
	    {ML_MEMBER_OTHER, false, false, true, {}, {}},
	};
	for (auto &c : cases) {
		members.clear();
		ml_member m = {};
		m.mm_kind = c.kind;
		m.mm_redundant = c.redundant;
		m.mm_hw_present = c.hw_present;
		members[a.ifl_index] = m;
		// The same entry as the first unit's, so the lack of a partner is the only reason why
		// nothing happens for it.
		members[lonely.ifl_index] = m;
		allow_switch = c.allow;
		switches.clear();
		EXPECT_EQ(ml_handle_delete_from_link(&a), 0);
		EXPECT_EQ(switches, c.on_delete) << int(c.kind) << c.hw_present << c.allow;
		switches.clear();
		EXPECT_EQ(ml_handle_sonet_aps_active_down(&a), 0);
		EXPECT_EQ(switches, c.on_aps) << int(c.kind) << c.hw_present << c.allow;
		switches.clear();
		EXPECT_EQ(ml_attempt_link_switchover(&lonely, ML_SW_DELETE), 0);
		EXPECT_TRUE(switches.empty()) << "no partner";
	}
	EXPECT_EQ(ml_perform_switchover(nullptr, &a), 0);
	EXPECT_EQ(ml_handle_delete_from_link(nullptr), 0);
	// This test does not use the fixture, so it has to clear the global hooks itself.
	ml_member_of = nullptr;
	ml_switch_mlfr = ml_switch_mlppp = nullptr;
}

namespace {

// Options a change request moves, and whom the change concerns.
TEST_F(MlOpsTest, OptionChangesTellBundleAndLinks)
{
	struct {
		const char *what;
		void (*change)(ml_options &);
		bool bundle, links;
	} cases[] = {
	    {"nothing", [](ml_options &) {}, false, false},
	    {"MRRU", [](ml_options &o) { o.mo_mrru = 1600; }, true, true},
	    {"short sequence", [](ml_options &o) { o.mo_short_seq = 1; }, true, true},
	    {"TCP contexts", [](ml_options &o) { o.mo_hc_tcp = 16; }, true, true},
	    {"fragmentation threshold", [](ml_options &o) { o.mo_frag_threshold = 256; }, true, false},
	    {"option 30", [](ml_options &o) { o.mo_opt30 = 1; }, true, false},
	    {"force user space", [](ml_options &o) { o.mo_flags |= ML_OPT_FORCE_USER; }, true, false},
	    {"keepalive is the kernel's", [](ml_options &o) { o.mo_keepalive = 99; }, false, false},
	    {"minimum links", [](ml_options &o) { o.mo_min_links = 2; }, false, false},
	};
	for (auto &c : cases) {
		make(23, 1);
		ml_options o = ml_options_default(8);
		// Operation 1 first installs the defaults, so the later operation 2 differs from them by
		// just the one option the row changes.
		ASSERT_EQ(ml_setoptions(&b, &o, 1, nullptr, nullptr), 0);
		c.change(o);
		// Seeded with the opposite of the expected answers, so the row fails unless the call
		// writes both flags.
		bool bundle = !c.bundle, links = !c.links;
		ASSERT_EQ(ml_setoptions(&b, &o, 2, &bundle, &links), 0) << c.what;
		EXPECT_EQ(bundle, c.bundle) << c.what;
		EXPECT_EQ(links, c.links) << c.what;
		// Holds in every row, also in the one that asks for 99: the requested keepalive is not
		// taken over.
		EXPECT_EQ(b.mb_opts.mo_keepalive, 10) << c.what;
	}
	// The operation is what is refused; null options with operation 2 are valid and mean the
	// defaults.
	EXPECT_EQ(ml_setoptions(&b, nullptr, 3, nullptr, nullptr), EINVAL);
}

// The member walk: MLPPP members leave their PPP bundle unless kept, and
// only when bundled; MLFR members get the walk's op from their medium.
std::vector<std::string> walked;

int
walk_fr(ifl *link, int op)
{
	walked.push_back("fr " + std::to_string(link->ifl_unit) + " " + std::to_string(op));
	return 0;
}

int
walk_ppp(ifl *link, int op)
{
	walked.push_back("ppp " + std::to_string(link->ifl_unit) + " " + std::to_string(op));
	return 0;
}

// The walk uses only the third entry, so the check and perform entries stay null.
const ml_switch_ops fr_walk = {nullptr, nullptr, walk_fr};
const ml_switch_ops ppp_walk = {nullptr, nullptr, walk_ppp};

TEST_F(MlOpsTest, TheMemberWalkByKindOfMember)
{
	static ifl fr, ppp, loose;
	fr.ifl_unit = 1;
	ppp.ifl_unit = 2;
	loose.ifl_unit = 3;
	member(100, 0);
	member(101, 1);
	member(102, 2);
	members[100].mm_kind = ML_MEMBER_MLFR;
	members[100].mm_ifl = &fr;
	members[101].mm_ifl = &ppp;
	members[101].mm_bundled = true;
	members[102].mm_ifl = &loose;	// in the table, not bundled
	for (uint32_t link : {100u, 101u, 102u})
		ASSERT_EQ(ml_link_op(&b, link, ML_OP_ADD), 0);
	ml_switch_mlfr = &fr_walk;
	ml_switch_mlppp = &ppp_walk;
	// MLFR members receive the op of the walk, but PPP members are sent 3, the delete op, even
	// when the walk's op is 2. The member that is not bundled appears in no row.
	struct {
		int op;
		bool keep_ppp;
		strs want;
	} rows[] = {
	    {2, true, {"fr 1 2"}},
	    {ML_OP_DELETE, false, {"fr 1 3", "ppp 2 3"}},
	    {2, false, {"fr 1 2", "ppp 2 3"}},
	};
	for (const auto &r : rows) {
		walked.clear();
		ml_walk_links(&b, r.op, r.keep_ppp);
		EXPECT_EQ(walked, r.want) << r.op << r.keep_ppp;
	}
	// A change of the links' options walks them with op 2, the PPP
	// members kept; one the links do not negotiate walks nothing.
	ml_options o = b.mb_opts;
	// The threshold concerns the bundle alone, so no member is visited; the MRRU set next is
	// negotiated by the links and reaches the MLFR member.
	o.mo_frag_threshold = 256;
	walked.clear();
	ASSERT_EQ(ml_setoptions(&b, &o, 2, nullptr, nullptr), 0);
	EXPECT_EQ(walked, strs{});
	o.mo_mrru = 1600;
	ASSERT_EQ(ml_setoptions(&b, &o, 2, nullptr, nullptr), 0);
	EXPECT_EQ(walked, strs{"fr 1 2"});
	walked.clear();
	ASSERT_EQ(ml_setoptions(&b, nullptr, 2, nullptr, nullptr), 0);
	EXPECT_EQ(walked, strs{"fr 1 2"}) << "back to the defaults";
	// A null bundle must be accepted and walk nothing.
	ml_walk_links(nullptr, 3, false);
	ml_switch_mlfr = ml_switch_mlppp = nullptr;
}

TEST_F(MlOpsTest, OptionsCreateAndRemove)
{
	make(64, 1);
	ml_options o = ml_options_default(16);
	o.mo_hc_udp = 8;
	o.mo_hc_tcp = 4;
	o.mo_mrru = 2000;
	ASSERT_EQ(ml_setoptions(&b, &o, 1, nullptr, nullptr), 0);
	EXPECT_EQ(b.mb_opts.mo_hc_kind, 6) << "UDP contexts bring their defaults";
	// The working copy follows the options: the kind of 6 that the UDP contexts brought in, then
	// the 4 TCP contexts asked for.
	EXPECT_EQ(b.mb_hc_cur[0], 6);
	EXPECT_EQ(b.mb_hc_cur[1], 4);
	EXPECT_EQ(b.mb_hc_cur[5], 168);
	EXPECT_EQ(mlppp_getmrru(&b), 2000);
	// No options any more: the defaults, and both told.
	bool bundle = false, links = false;
	ASSERT_EQ(ml_setoptions(&b, nullptr, 2, &bundle, &links), 0);
	EXPECT_TRUE(bundle);
	EXPECT_TRUE(links);
	EXPECT_EQ(mlppp_getmrru(&b), 1504);
	EXPECT_EQ(b.mb_opts.mo_opt6, -1);
	EXPECT_EQ(b.mb_hc_cur[0], 0);
	// Defaults again: nothing to tell.
	ASSERT_EQ(ml_setoptions(&b, nullptr, 2, &bundle, &links), 0);
	// Both flags were left true by the call before, so false here proves that they are written
	// even when nothing changed.
	EXPECT_FALSE(bundle);
	EXPECT_FALSE(links);
}

} // namespace

namespace {

using namespace kernel;

// What a member's failover parameters are as the request served carries
// them: a backup's unit and family requests in their own slots, nothing
// from a primary or a request without entries, -1 without a request, and
// no change from another kind of request.
TEST(MlFailover, TheRequestServedCarriesTheMastersParameters)
{
	// The request always holds both sets of entries: 3 and 900 for the unit, 2 and 77 for the
	// family. The request's kind picks the set, so a mix-up would show as the other pair.
	const struct {
		const char *what;
		bool backup, request, entries;
		uint8_t kind;
		uint32_t nh;
		int16_t lindex;
	} cases[] = {
		{"primary, no request", false, false, false, 0, 0, -1},
		{"backup, no request", true, false, false, 0, 0, -1},
		{"primary, unit request", false, true, true, IF_OBJ_IFL, 0, 0},
		{"backup, unit request", true, true, true, IF_OBJ_IFL, 900, 3},
		{"backup, family request", true, true, true, IF_OBJ_IFF, 77, 2},
		{"backup, request without entries", true, true, false, IF_OBJ_IFL, 0, 0},
		{"backup, address request", true, true, true, IF_OBJ_IFA, 55, 9},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The optional sets up the backup state only in rows that want it and ends it with the
		// row. The request is declared after it and so is destroyed first.
		std::optional<nettest::as_backup> backup;
		if (c.backup)
			backup.emplace();
		std::optional<nettest::replica_request> rq;
		if (c.request)
			rq.emplace(c.kind, std::initializer_list<if_obj_entry>{
			    {4, ML_IFL_OBJ_LINDEX, 3}, {4, ML_IFL_OBJ_NH, 900},
			    {5, ML_IFF_OBJ_LINDEX, 2}, {5, ML_IFF_OBJ_NH, 77}});
		if (c.request && !c.entries)
			net_req_set_addi(&rq->req, nullptr);
		// Starting values that differ from 0 and -1, so a result of 0 or -1 must have been
		// written. Only the address request leaves 55 and 9 in place.
		uint32_t nh = 55;
		int16_t lindex = 9;
		EXPECT_EQ(ml_get_link_failover_params_from_rtcb(&nh, &lindex), 0);
		EXPECT_EQ(nh, c.nh);
		EXPECT_EQ(lindex, c.lindex);
	}
}

} // namespace
