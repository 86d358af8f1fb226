// Redundant lsq devices: joins, leaves, PIC health and the switch command
// move the active child and tell the engines; a redundant bundle's child
// bundles learn its links, share their next hops and carry its packets
// on the active PIC.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../net/ml_members.h"
#include "ls_packets.h"
#include "ls_peer_world.h"
#include "net/ml/if_mlops.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_agg.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_sendmsg.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using lstest::bytes;
using pfetest::rd32;

struct LsRlsqDev : lstest::ls_peer_world {
	lstest::ls_pic rl{"rlsq0", 2, 3, LS_PT_RLSQ, LS_TEST_PICTYPE};
	lstest::ls_pic second{"lsq-2/2/0", 2, 2, 64, LS_TEST_PICTYPE};

	void SetUp() override
	{
		lstest::ls_peer_world::SetUp();
		rl.dev.ifd_index = 60;
		second.dev.ifd_index = 61;
		ASSERT_EQ(ls_rlsq_attach(&rl.dev), 0);
		// Both PICs report themselves up before they join.
		if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_UP);
		if_pfe_ls_health_status(&second.dev, RLSQ_HEALTH_UP);
	}
	void TearDown() override
	{
		ls_rlsq_detach(&rl.dev);
		lstest::ls_peer_world::TearDown();
	}
	// The only member link the multilink layer knows of: an up MLPPP
	// link, unit index on a serial device dev, at link index 0.
	static void up_member(uint32_t index, ifd &dev, ifl &unit)
	{
		mltest::members.clear();
		ml_member_of = mltest::fake_member;
		dev.ifd_encaps = 17;
		unit.ifl_index = index;
		unit.ifl_ifd = &dev;
		ml_member m = {};
		m.mm_kind = ML_MEMBER_MLPPP;
		m.mm_lindex = 0;
		m.mm_up = true;
		m.mm_bandwidth = 1536000;
		m.mm_dev_mtu = 1504;
		m.mm_ifl = &unit;
		mltest::members[index] = m;
	}
	// The redundancy requests the engine got: their state flags.
	std::vector<int> updates()
	{
		std::vector<int> out;
		for (const bytes &m : got()) {
			if (m[4] != IOCTL_RLSQ_IFD_UPDATE)
				continue;
			EXPECT_EQ(rd32(m.data() + 8), 60u);
			EXPECT_EQ(rd32(m.data() + 8 + 4), 42u) << "the primary";
			out.push_back(m[8 + 12]);
		}
		return out;
	}
};

TEST_F(LsRlsqDev, EventsMoveTheActiveChildAndTellTheEngines)
{
	enum act { JOIN_P, JOIN_S, UP_P, DOWN_P, UP_S, DOWN_S, SWITCH_TO_P, LEAVE_S };
	struct row {
		act a;
		uint8_t state;
		int active;		// -1 none, 0 primary, 1 secondary
		std::vector<int> sent;	// state flags of the requests sent
	};
	const row rows[] = {
		{JOIN_S, RLSQ_WAIT_FOR_PRIMARY, -1, {}},	// a secondary waits
		{JOIN_P, RLSQ_PRIMARY_ACTIVE, 0, {0x04}},
		{DOWN_P, RLSQ_SECONDARY_ACTIVE, 1, {0x08}},
		{UP_P, RLSQ_SECONDARY_ACTIVE, 1, {}},		// no return by itself
		{SWITCH_TO_P, RLSQ_PRIMARY_ACTIVE, 0, {0x04}},
		{DOWN_S, RLSQ_PRIMARY_ACTIVE, 0, {}},		// the standby went
		{DOWN_P, RLSQ_READY, -1, {0}},
		{UP_S, RLSQ_SECONDARY_ACTIVE, 1, {0x08}},
		{LEAVE_S, RLSQ_READY, -1, {0}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.a));
		switch (r.a) {
		case JOIN_P: ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0); break;
		case JOIN_S:
			ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
			break;
		case UP_P: if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_UP); break;
		case DOWN_P: if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_DOWN); break;
		case UP_S: if_pfe_ls_health_status(&second.dev, RLSQ_HEALTH_UP); break;
		case DOWN_S: if_pfe_ls_health_status(&second.dev, RLSQ_HEALTH_DOWN); break;
		case SWITCH_TO_P: ASSERT_EQ(if_pfe_rlsq_switch(&rl.dev, RLSQ_PRIMARY_ACTIVE, 2), 0); break;
		case LEAVE_S: ASSERT_EQ(ls_rlsq_child_leave(&second.dev), 0); break;
		}
		EXPECT_EQ(ls_rlsq_of(&rl.dev)->rd_state, r.state);
		EXPECT_EQ(ls_rlsq_active_of(&rl.dev), r.active);
		EXPECT_EQ(updates(), r.sent);
	}
}

// A backup engine's children take their active flags from the state its
// master switched to; a device that is no child has none to take.
TEST_F(LsRlsqDev, ABackupsChildrenFollowTheSwitchedState)
{
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
	ASSERT_NE(vlx_cap_p, nullptr);
	vlx_cap_p->is_state_replica = 1;
	struct row {
		uint8_t state;
		int active;
	};
	const row rows[] = {{RLSQ_SECONDARY_ACTIVE, 1}, {RLSQ_PRIMARY_ACTIVE, 0}, {RLSQ_READY, -1},
	    {RLSQ_SECONDARY_ACTIVE, 1}, {RLSQ_WAIT_FOR_PRIMARY, -1}};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.state));
		EXPECT_EQ(if_pfe_rlsq_switch(&rl.dev, r.state, 0), 0);
		EXPECT_EQ(ls_rlsq_active_of(&rl.dev), r.active);
	}
	vlx_cap_p->is_state_replica = 0;
	lstest::ls_pic other{"lsq-2/0/0", 2, 0, 64, LS_TEST_PICTYPE};
	EXPECT_EQ(if_pfe_rlsq_activate_ml_ifd(&other.dev), ENOENT);
	(void)got();
}

// The aggregate leaves out whichever child does not carry the bundles:
// both while no child is active, the standby while the active one is up,
// and nobody when the other child is down or absent.
TEST_F(LsRlsqDev, TheAggregateLeavesOutTheChildThatIsNotCarrying)
{
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
	(void)got();
	struct row {
		uint8_t state;
		bool ask_primary;	// C is the primary (else the secondary)
		uint32_t other_flags;	// the other child's device flags
		bool other_gone;	// the other child left
		bool ignored;
	};
	const row rows[] = {
		{RLSQ_WAIT_FOR_PRIMARY, true, 0, false, true},
		{RLSQ_READY, false, 0, false, true},
		{RLSQ_PRIMARY_ACTIVE, false, 0, false, true},
		{RLSQ_PRIMARY_ACTIVE, true, 0, false, false},
		{RLSQ_PRIMARY_ACTIVE, false, 0x1, false, false},	// the primary is down
		{RLSQ_PRIMARY_ACTIVE, false, 0x8, false, false},
		{RLSQ_PRIMARY_ACTIVE, false, 0x4, false, true},		// not a down bit
		{RLSQ_SECONDARY_ACTIVE, true, 0, false, true},
		{RLSQ_SECONDARY_ACTIVE, false, 0, false, false},
		{RLSQ_SECONDARY_ACTIVE, true, 0x2, false, false},	// the secondary is down
		{RLSQ_SECONDARY_ACTIVE, true, 0, true, false},		// no secondary at all
		{0, true, 0, false, false},				// an unknown state
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.state) << " " << r.ask_primary << " "
		    << r.other_flags << " " << r.other_gone);
		ls_rlsq_dev *d = ls_rlsq_of(&rl.dev);
		ifd *c = r.ask_primary ? &pic.dev : &second.dev;
		ifd *o = r.ask_primary ? &second.dev : &pic.dev;
		ifd *kept = d->rd_child[r.ask_primary ? 1 : 0];
		if (r.other_gone)
			d->rd_child[r.ask_primary ? 1 : 0] = nullptr;
		d->rd_state = r.state;
		const uint32_t flags = o->ifd_ifflags;
		o->ifd_ifflags = r.other_flags;
		EXPECT_EQ(if_pfe_rlsq_ignore_link(&rl.dev, c), r.ignored);
		o->ifd_ifflags = flags;
		d->rd_child[r.ask_primary ? 1 : 0] = kept;
	}
}

TEST_F(LsRlsqDev, JoinsThatAreRefused)
{
	lstest::ls_pic ls{"ls-2/0/0", 2, 0, 51, LS_TEST_PICTYPE};
	ifd none{};
	EXPECT_EQ(ls_rlsq_child_join(&none, &pic.dev, true), ENOENT);
	EXPECT_EQ(ls_rlsq_child_join(&rl.dev, &ls.dev, true), EINVAL);
	if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_DOWN);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	EXPECT_EQ(ls_rlsq_of(&rl.dev)->rd_state, RLSQ_WAIT_FOR_PRIMARY) << "a primary that is down";
	EXPECT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, true), EEXIST);
	EXPECT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, false), EEXIST);
	EXPECT_EQ(ls_rlsq_parent_of(&pic.dev), &rl.dev);
	EXPECT_EQ(ls_rlsq_child_leave(&second.dev), ENOENT);
	// A PIC that is no child: its health changes nothing.
	if_pfe_ls_health_status(&second.dev, RLSQ_HEALTH_DOWN);
	EXPECT_EQ(ls_rlsq_of(&rl.dev)->rd_state, RLSQ_WAIT_FOR_PRIMARY);
	EXPECT_TRUE(updates().empty());
	// Only lsq PICs report health; the engines' reports reach it.
	if_pfe_ls_health_status(&ls.dev, RLSQ_HEALTH_UP);
	EXPECT_EQ(ls_pic_health(&ls.dev), RLSQ_HEALTH_DOWN);
	EXPECT_EQ(if_pfe_ls_health_hook, &if_pfe_ls_health_status);
	// The primary's PIC comes up: it takes the bundles.
	if_pfe_ls_health_hook(&pic.dev, RLSQ_HEALTH_UP);
	EXPECT_EQ(ls_rlsq_of(&rl.dev)->rd_state, RLSQ_PRIMARY_ACTIVE);
	EXPECT_EQ(updates(), std::vector<int>{0x04});
}

// Both children learn the redundant bundle's member link with one next
// hop counted twice; packets go out with the active child's id, and a
// health flap moves them without losing or doubling a link.
TEST_F(LsRlsqDev, ChildBundlesCarryTheRedundantBundle)
{
	ifd mdev{};
	ifl munit{};
	up_member(500, mdev, munit);

	ifl *parent = rl.bundle(1);
	// The secondary's child bundle takes the second id of its PIC.
	ASSERT_NE(second.bundle(0), nullptr);
	ifl *c2 = second.bundle(1);
	ASSERT_NE(parent, nullptr);
	ASSERT_NE(c2, nullptr);
	ASSERT_NE(ls_bundle_bid(l), ls_bundle_bid(c2));
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
	(void)got();
	ASSERT_EQ(ls_rlsq_bundle_join(parent, l, true), 0);
	ASSERT_EQ(ls_rlsq_bundle_join(parent, c2, false), 0);
	EXPECT_EQ(ls_rlsq_bundle_join(parent, c2, false), EEXIST);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(l), parent);

	ml_bundle *pb = ls_bundle_area(parent);
	pb->mb_opts.mo_min_links = 1;
	ASSERT_EQ(ml_link_op(pb, 500, ML_OP_ADD), 0);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	std::vector<bytes> w = got();
	settle();
	// The primary child's record: its link add carries the shared hop.
	uint32_t nh = 0;
	for (const bytes &x : w) {
		if (x[4] != IOCTL_ML_LINK_ADD)
			continue;
		nh = rd32(x.data() + 8 + 16);
		EXPECT_EQ(rd32(x.data() + 8 + 28), parent->ifl_index);
		EXPECT_EQ(x[8 + 32], 0x05) << "primary, active";
	}
	ASSERT_NE(nh, 0u);
	ASSERT_NE(rnh_lookup(nh), nullptr);
	EXPECT_EQ(rnh_lookup(nh)->rnh_refcnt, 2u) << "one reference per child";
	EXPECT_EQ(ls_bundle_area(c2)->mb_slots[0].mls_nhidx, nh);

	// Packets on the active PIC: the header names the child's id.
	auto header_bid = [&] {
		uint8_t hdr[LS_COOKIE_MAX];
		int len = 0;
		mbuf *pk = lstest::ls_test_packet(bytes(40, 0xab), 16);
		EXPECT_EQ(lsq_add_cookie_header(&pk, parent, 2, 28, 0, hdr, &len), 0);
		m_freem(pk);
		return uint16_t((hdr[6] << 8 | hdr[7]) >> 4);
	};
	EXPECT_EQ(header_bid(), ls_bundle_bid(l));
	if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_DOWN);
	EXPECT_EQ(header_bid(), ls_bundle_bid(c2));
	if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_UP);
	EXPECT_EQ(header_bid(), ls_bundle_bid(c2)) << "the secondary keeps the traffic";
	EXPECT_EQ(rnh_lookup(nh)->rnh_refcnt, 2u) << "no link lost or doubled by the flap";

	// The secondary leaves: its link delete drops its reference.
	ls_rlsq_bundle_leave(c2);
	EXPECT_EQ(ls_bundle_area(c2)->mb_link_nh[0], nullptr);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(c2), c2);
	ml_member_of = nullptr;
}

// A child bundle that cannot learn the parent's links (a member link
// without a unit) is refused and keeps no parent, so it can join again.
TEST_F(LsRlsqDev, AFailedBundleJoinLeavesNoChild)
{
	mltest::members.clear();
	ml_member_of = mltest::fake_member;
	ml_member m = {};
	m.mm_kind = ML_MEMBER_MLPPP;
	m.mm_up = true;
	m.mm_ifl = nullptr;
	mltest::members[501] = m;
	ifl *parent = rl.bundle(2);
	ASSERT_NE(parent, nullptr);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ml_bundle *pb = ls_bundle_area(parent);
	ASSERT_EQ(ml_link_op(pb, 501, ML_OP_ADD), 0);
	EXPECT_EQ(ls_rlsq_bundle_join(parent, l, true), ENOENT);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(l), l) << "no parent kept";
	EXPECT_EQ(ls_bundle_of(parent)->lb_child[0], nullptr);
	// Once the link is gone the same child joins.
	ASSERT_EQ(ml_link_op(pb, 501, ML_OP_DELETE), 0);
	EXPECT_EQ(ls_rlsq_bundle_join(parent, l, true), 0);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(l), parent);
	ls_rlsq_bundle_leave(l);
	ml_member_of = nullptr;
}

// The devices' option TLVs: an lsq PIC's health, the switch command of a
// redundant device; short values and foreign types refused.
TEST_F(LsRlsqDev, OptionTlvsCarryHealthAndTheSwitch)
{
	lstest::ls_pic ls{"ls-2/0/0", 2, 0, 51, LS_TEST_PICTYPE};
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
	(void)updates();
	auto tlv = [](uint16_t type, const bytes &value) {
		bytes t(4 + value.size());
		const uint16_t len = uint16_t(t.size());
		memcpy(t.data(), &type, 2);
		memcpy(t.data() + 2, &len, 2);
		std::copy(value.begin(), value.end(), t.begin() + 4);
		return t;
	};
	auto word = [](uint32_t v) {
		bytes b(4);
		memcpy(b.data(), &v, 4);
		return b;
	};
	struct row {
		ifd *d;
		uint16_t type;
		bytes value;
		int result;
		uint8_t state;		// the redundant device's after
		std::vector<int> sent;
	};
	const row rows[] = {
		{&pic.dev, LS_TLV_HEALTH, word(RLSQ_HEALTH_DOWN), 0, RLSQ_SECONDARY_ACTIVE, {0x08}},
		{&pic.dev, LS_TLV_HEALTH, {1, 0}, EINVAL, RLSQ_SECONDARY_ACTIVE, {}},
		{&pic.dev, LS_TLV_HEALTH, word(RLSQ_HEALTH_UP), 0, RLSQ_SECONDARY_ACTIVE, {}},
		{&ls.dev, LS_TLV_HEALTH, word(RLSQ_HEALTH_DOWN), 0, RLSQ_SECONDARY_ACTIVE, {}},
		{&rl.dev, LS_TLV_REDUNDANCY, {RLSQ_PRIMARY_ACTIVE}, EINVAL, RLSQ_SECONDARY_ACTIVE, {}},
		{&rl.dev, LS_TLV_REDUNDANCY, {RLSQ_PRIMARY_ACTIVE, 1}, 0, RLSQ_SECONDARY_ACTIVE, {}},
		{&rl.dev, LS_TLV_REDUNDANCY, {RLSQ_PRIMARY_ACTIVE, 2}, 0, RLSQ_PRIMARY_ACTIVE, {0x04}},
		{&pic.dev, LS_TLV_REDUNDANCY, {RLSQ_SECONDARY_ACTIVE, 1}, 0, RLSQ_PRIMARY_ACTIVE, {}},
		{&pic.dev, 150, {0, 0, 0, 0}, ENODEV, RLSQ_PRIMARY_ACTIVE, {}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.d->ifd_name << " " << r.type << " "
					       << r.value.size());
		const bytes t = tlv(r.type, r.value);
		EXPECT_EQ(if_pfe_ls_ifdconfig_tlv(r.d, reinterpret_cast<const if_tlv *>(t.data())),
		    r.result);
		EXPECT_EQ(ls_rlsq_of(&rl.dev)->rd_state, r.state);
		EXPECT_EQ(updates(), r.sent);
	}
	EXPECT_EQ(ls_pic_health(&pic.dev), RLSQ_HEALTH_UP);
	EXPECT_EQ(ls_pic_health(&ls.dev), RLSQ_HEALTH_DOWN) << "an ls PIC reports none";
}

} // namespace

// A redundant bundle deleted while its children still stand for it: the
// children leave it first (its link is deleted for them, their own
// bundles stay on their PICs), their devices leave the pair, and a later
// health report of the PIC moves nothing.
TEST_F(LsRlsqDev, ADeletedRedundantBundleReleasesItsChildren)
{
	ifd mdev{};
	ifl munit{};
	up_member(502, mdev, munit);

	ifl *parent = rl.bundle(3);
	ifl *c2 = second.bundle(1);
	ASSERT_NE(parent, nullptr);
	ASSERT_NE(c2, nullptr);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &pic.dev, true), 0);
	ASSERT_EQ(ls_rlsq_child_join(&rl.dev, &second.dev, false), 0);
	ASSERT_EQ(ls_rlsq_bundle_join(parent, l, true), 0);
	ASSERT_EQ(ls_rlsq_bundle_join(parent, c2, false), 0);
	ASSERT_EQ(ml_link_op(ls_bundle_area(parent), 502, ML_OP_ADD), 0);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	(void)got();
	settle();
	const uint32_t nh = ls_bundle_area(l)->mb_slots[0].mls_nhidx;
	ASSERT_NE(nh, 0u);

	ls_bundle_retire(parent);
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(l), l) << "no child names the bundle gone";
	EXPECT_EQ(if_pfe_rlsq_get_parent_ifl(c2), c2);
	EXPECT_EQ(ls_rlsq_parent_of(&pic.dev), nullptr) << "the devices left the pair";
	EXPECT_EQ(ls_rlsq_parent_of(&second.dev), nullptr);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	std::vector<int> codes;
	for (const bytes &x : got())
		codes.push_back(x[4]);
	EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_ML_LINK_DELETE), 1);
	EXPECT_EQ(std::count(codes.begin(), codes.end(), IOCTL_ML_BUNDLE_DELETE), 0)
	    << "the child's own bundle stays on its PIC until its unit goes";
	EXPECT_NE(ls_bundle_of(l), nullptr);
	settle();

	// The PIC's health no longer reaches the pair.
	if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_DOWN);
	EXPECT_TRUE(updates().empty());
	if_pfe_ls_health_status(&pic.dev, RLSQ_HEALTH_UP);
	ml_member_of = nullptr;
}
