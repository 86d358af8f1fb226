// The multilink layer's bundle and member changes on a link-services
// bundle reach the PIC as IFD-ioctl requests: the members' fields in the
// link bodies, one link next hop per link index, released with the last
// child's completed delete.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "../net/ml_members.h"
#include "ls_peer_world.h"
#include "net/ml/if_mlops.h"
#include "machine/host_console.h"
#include "net/rnh/rnh.h"
#include "netwan/ls/ls_bundle_state.h"
#include "netwan/ls/ls_sendmsg.h"
#include "sys/cons.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using lstest::bytes;
using pfetest::rd16;
using pfetest::rd32;

using mltest::fake_member;
using mltest::members;

struct LsSendmsg : lstest::ls_peer_world {
	ifd mdev{};
	ifl munit[2]{};
	iff mfam{};

	void SetUp() override
	{
		lstest::ls_peer_world::SetUp();
		members.clear();
		ml_member_of = fake_member;
		mdev.ifd_encaps = 17;	// a PPP member device
		for (uint32_t i = 0; i < 2; i++) {
			munit[i].ifl_index = 500 + i;
			munit[i].ifl_ifd = &mdev;
			munit[i].ifl_flags = ML_MEMBER_FLAG_ACFC | (i == 1 ? ML_MEMBER_FLAG_PFC : 0);
			ml_member m = {};
			m.mm_kind = ML_MEMBER_MLPPP;
			m.mm_lindex = int16_t(i);
			m.mm_up = true;
			m.mm_bandwidth = 1536000 * (i + 1);
			m.mm_dev_mtu = 1504;
			m.mm_ifl = &munit[i];
			members[500 + i] = m;
		}
		mfam.iff_mtu = 1400;
		munit[1].ifl_families = &mfam;
		bundle()->mb_opts.mo_min_links = 1;
	}
	void TearDown() override
	{
		ml_member_of = nullptr;
		lstest::ls_peer_world::TearDown();
	}
	ml_bundle *bundle() { return ml_bundle_of(l); }
	// What the engine was offered since the last look, the record settled.
	std::vector<bytes> deliver()
	{
		EXPECT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
		std::vector<bytes> w = got();
		settle();
		return w;
	}
};

// An MFR bundle unit's link messages: an add the PIC already holds and a
// delete of a link it does not hold send nothing; the transmit switch
// of a link carries its next hop like its add.
TEST_F(LsSendmsg, MfrLinkMessagesAddOnceAndSwitchTransmit)
{
	bundle()->mb_slots[0].mls_ifl = 500;
	const int ops[] = {ML_LINK_DELETE, ML_LINK_ADD, ML_LINK_ADD, MFR_LINK_TX_ON_OP,
	    MFR_LINK_TX_OFF_OP, 12, ML_LINK_DELETE, ML_LINK_DELETE};
	for (int op : ops)
		ASSERT_EQ(if_pfe_ls_mfr_sendmsg_link(l, op, 0), 0) << op;
	const std::vector<bytes> w = deliver();
	std::vector<uint8_t> codes;
	for (const bytes &m : w)
		codes.push_back(m[4]);
	EXPECT_EQ(codes, (std::vector<uint8_t>{IOCTL_ML_LINK_ADD, IOCTL_MFR_LINK_TX_UP,
	    IOCTL_MFR_LINK_TX_DOWN, IOCTL_ML_LINK_DELETE}));
	ASSERT_EQ(w.size(), 4u);
	const uint32_t nh = rd32(w[0].data() + 8 + 16);
	EXPECT_NE(nh, 0u);
	for (size_t i = 1; i < 3; i++) {
		const uint8_t *b = w[i].data() + 8;
		EXPECT_EQ(rd32(b + 0), l->ifl_index);
		EXPECT_EQ(rd16(b + 8), ls_bundle_bid(l));
		uint32_t got_nh;
		memcpy(&got_nh, b + 16, 4);
		EXPECT_EQ(got_nh, nh) << "the switch names the link's next hop";
	}
	EXPECT_EQ(if_pfe_ls_mfr_sendmsg_link_child_ifd(l, nullptr, ML_LINK_ADD, 0), ENXIO);
	// MFR bundle units carry these operations.
	ifl *mfr = pic.bundle(7, 48);
	ASSERT_NE(mfr, nullptr);
	EXPECT_EQ(ml_bundle_of(mfr)->mb_dev, &mfr_bundle_dev_ops);
	EXPECT_EQ(bundle()->mb_dev, &ml_bundle_dev_ops);
}

// A bundle unit's add reaches its PIC; one that cannot be sent (here a
// unit without its record) is logged in its medium's words.
TEST_F(LsSendmsg, BundleAddsAreSentAndTheirFailuresLogged)
{
	ASSERT_EQ(ls_bundle_add(l), 0);
	const std::vector<bytes> w = deliver();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0][4], IOCTL_ML_BUNDLE_ADD);
	ifl bare{};
	bare.ifl_ifd = &pic.dev;
	bare.ifl_unit = 9;
	bare.ifl_index = 4242;
	struct row {
		uint8_t encaps;
		const char *msg;
	};
	const row rows[] = {{28, "lsq-2/1/0.9: bundle[65535] add message failed"},
	    {48, "lsq-2/1/0 bundle[65535] add message failed"}};
	cninit();	// kern_log reaches the console while no one reads the log
	for (const row &r : rows) {
		bare.ifl_encaps = r.encaps;
		host_console_clear();
		EXPECT_EQ(ls_bundle_add(&bare), ENOENT);
		EXPECT_NE(std::string(host_console_text()).find(r.msg), std::string::npos)
		    << host_console_text();
	}
}

TEST_F(LsSendmsg, MembersJoiningAndLeavingSendTheirRequests)
{
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(bundle(), 501, ML_OP_ADD), 0);
	std::vector<bytes> w = deliver();
	std::vector<uint8_t> codes;
	for (const bytes &m : w)
		codes.push_back(m[4]);
	// With the first member up in it the bundle meets the minimum: it
	// comes up as the second joins, and its member up with it.
	EXPECT_EQ(codes, (std::vector<uint8_t>{IOCTL_ML_LINK_ADD, IOCTL_ML_BUNDLE_UP,
	    IOCTL_ML_LINK_UP, IOCTL_ML_LINK_ADD}));
	ASSERT_EQ(w.size(), 4u);
	const uint16_t bid = ls_bundle_bid(l);
	struct row {
		size_t msg;
		uint32_t member;
		uint8_t lindex;
		uint16_t bw, mtu, overhead;
		uint8_t pfc, flags;
	};
	// ACFC set on both: 4 bytes of header, the MLPPP flag kept.
	const row rows[] = {{0, 500, 0, 24, 1504, 4, 0, 0x08}, {2, 500, 0, 24, 1504, 4, 0, 0x08},
	    {3, 501, 1, 48, 1400, 4, 1, 0x08}};
	uint32_t nh[2];
	for (const row &r : rows) {
		const uint8_t *b = w[r.msg].data() + 8;
		EXPECT_EQ(rd32(w[r.msg].data()), 42u);
		EXPECT_EQ(rd32(b + 0), l->ifl_index);
		EXPECT_EQ(rd32(b + 4), r.member);
		EXPECT_EQ(rd16(b + 8), bid);
		EXPECT_EQ(b[10], r.lindex);
		EXPECT_EQ(rd16(b + 12), r.bw);
		EXPECT_EQ(rd16(b + 20), r.mtu);
		EXPECT_EQ(rd16(b + 22), r.overhead);
		EXPECT_EQ(b[24], r.pfc);
		EXPECT_EQ(b[25], r.flags);
		EXPECT_EQ(rd32(b + 28), l->ifl_index) << "its own parent";
		EXPECT_EQ(b[36], 255) << "no standby link";
		nh[r.lindex] = rd32(b + 16);
		ASSERT_NE(rnh_lookup(nh[r.lindex]), nullptr);
		EXPECT_EQ(rnh_lookup(nh[r.lindex])->rnh_refcnt, 1u);
		EXPECT_EQ(bundle()->mb_slots[r.lindex].mls_nhidx, nh[r.lindex]);
	}
	EXPECT_NE(nh[0], nh[1]);
	EXPECT_EQ(rnh_lookup(nh[0])->rnh_refcnt, 1u) << "the up takes no reference";
	const uint8_t *up = w[1].data() + 8;
	EXPECT_EQ(rd32(up + 0), l->ifl_index);
	EXPECT_EQ(rd16(up + 4), bid);
	EXPECT_EQ(rd32(up + 52), 1u) << "the unit";

	// The first member leaves, the bundle staying up on the second; the
	// link's next hop goes only once the engine took the delete.
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_DELETE), 0);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	w = got();
	codes.clear();
	for (const bytes &m : w)
		codes.push_back(m[4]);
	EXPECT_EQ(codes, (std::vector<uint8_t>{IOCTL_ML_LINK_DELETE}));
	ASSERT_FALSE(w.empty());
	EXPECT_EQ(rd32(w[0].data() + 8 + 16), nh[0]);
	EXPECT_NE(rnh_lookup(nh[0]), nullptr);
	EXPECT_EQ(bundle()->mb_link_nh[0], nullptr) << "out of the table at once";
	settle();
	EXPECT_EQ(rnh_lookup(nh[0]), nullptr);
	EXPECT_NE(rnh_lookup(nh[1]), nullptr);
}

// An engine learning the unit hears the whole bundle from the start, and
// none of what was queued before.
TEST_F(LsSendmsg, AnEngineLearningTheBundleIsResynchronised)
{
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(bundle(), 501, ML_OP_ADD), 0);
	members[501].mm_up = false;
	struct row {
		uint8_t min_links;
		std::vector<uint8_t> codes;
		std::vector<uint8_t> lindex;	// of the link requests, in order
	};
	const row rows[] = {
		{1, {IOCTL_ML_BUNDLE_ADD, IOCTL_ML_LINK_ADD, IOCTL_ML_LINK_UP, IOCTL_ML_LINK_ADD,
		    IOCTL_ML_BUNDLE_UP}, {0, 0, 1}},
		{2, {IOCTL_ML_BUNDLE_ADD, IOCTL_ML_LINK_ADD, IOCTL_ML_LINK_UP, IOCTL_ML_LINK_ADD},
		    {0, 0, 1}},
	};
	for (const row &r : rows) {
		bundle()->mb_opts.mo_min_links = r.min_links;
		ASSERT_EQ(if_pfe_ml_ifl_update(l, IFS_OP_ADD, p), 0);
		const std::vector<bytes> w = got();
		std::vector<uint8_t> codes, lindex;
		for (const bytes &m : w) {
			codes.push_back(m[4]);
			if (m[4] == IOCTL_ML_LINK_ADD || m[4] == IOCTL_ML_LINK_UP) {
				lindex.push_back(m[8 + 10]);
				EXPECT_EQ(rd32(m.data() + 8 + 16), bundle()->mb_slots[m[8 + 10]].mls_nhidx);
			}
		}
		EXPECT_EQ(codes, r.codes) << int(r.min_links);
		EXPECT_EQ(lindex, r.lindex) << int(r.min_links);
		// The queued requests were marked taken.
		ASSERT_EQ(if_pfe_ml_ifl_update(l, IFS_OP_CHG, p), 0);
		EXPECT_TRUE(got().empty());
		settle();
	}
	// Its own links: no reference taken twice.
	EXPECT_EQ(rnh_lookup(bundle()->mb_slots[0].mls_nhidx)->rnh_refcnt, 1u);
}

TEST_F(LsSendmsg, BundleOperationsSendTheirCodes)
{
	struct row {
		int op;
		int code;	// -1: nothing sent
	};
	const row rows[] = {{ML_BUNDLE_ADD_OP, IOCTL_ML_BUNDLE_ADD},
	    {ML_BUNDLE_CHANGE, IOCTL_ML_BUNDLE_CHANGE}, {ML_BUNDLE_UP, IOCTL_ML_BUNDLE_UP},
	    {ML_BUNDLE_DOWN, IOCTL_ML_BUNDLE_DOWN},
	    {ML_DIALER_DISCONNECT_OP, IOCTL_DIALER_DISCONNECT}, {6, -1}};
	for (const row &r : rows) {
		ASSERT_EQ(if_pfe_ml_sendmsg_bundle(l, r.op), 0) << r.op;
		const std::vector<bytes> w = deliver();
		if (r.code < 0) {
			EXPECT_TRUE(w.empty()) << r.op;
			continue;
		}
		ASSERT_EQ(w.size(), 1u) << r.op;
		EXPECT_EQ(w[0][4], r.code);
		EXPECT_EQ(rd32(w[0].data() + 8), l->ifl_index);
	}
	// A link op for a slot no member holds is refused, sending nothing.
	EXPECT_EQ(if_pfe_ml_sendmsg_link(l, ML_LINK_UP, 5), ENOENT);
	EXPECT_TRUE(deliver().empty());
}

// The bundle coming up or going down tells the engine of each member up
// in it, and of no other.
TEST_F(LsSendmsg, TheBundlesUpAndDownReachItsUpMembers)
{
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(bundle(), 501, ML_OP_ADD), 0);
	(void)deliver();
	members[501].mm_up = false;
	for (const auto &[op, code] : {std::pair{ML_LINK_UP, IOCTL_ML_LINK_UP},
	    std::pair{ML_LINK_DOWN, IOCTL_ML_LINK_DOWN}}) {
		if_pfe_ml_send_link_op_msg(l, op);
		const std::vector<bytes> w = deliver();
		ASSERT_EQ(w.size(), 1u) << op;
		EXPECT_EQ(w[0][4], code);
		EXPECT_EQ(w[0][8 + 10], 0) << "the member up in the bundle";
		EXPECT_EQ(rd32(w[0].data() + 8 + 4), 500u);
	}
}

// A bundle deleted while members are still in it takes their next hops
// with its delete: they go once the engines took it, or at once for a
// unit no engine knows.
TEST_F(LsSendmsg, ABundleDeletedWithMembersReleasesTheirNextHops)
{
	for (const bool published : {true, false}) {
		ifl *b = published ? l : pic.bundle(2);
		ASSERT_NE(b, nullptr);
		ml_bundle *mb = ml_bundle_of(b);
		mb->mb_opts.mo_min_links = 1;
		ASSERT_EQ(ml_link_op(mb, 500, ML_OP_ADD), 0);
		ASSERT_EQ(ml_link_op(mb, 501, ML_OP_ADD), 0);
		if (published)
			(void)deliver();
		const uint32_t nh[2] = {mb->mb_slots[0].mls_nhidx, mb->mb_slots[1].mls_nhidx};
		ASSERT_NE(rnh_lookup(nh[0]), nullptr);
		ASSERT_NE(rnh_lookup(nh[1]), nullptr);
		ls_bundle_retire(b);
		EXPECT_EQ(ls_bundle_of(b), nullptr);
		if (published) {
			EXPECT_NE(rnh_lookup(nh[0]), nullptr) << "held until the engine took it";
			const std::vector<bytes> w = deliver();
			ASSERT_EQ(w.size(), 1u);
			EXPECT_EQ(w[0][4], IOCTL_ML_BUNDLE_DELETE);
		}
		EXPECT_EQ(rnh_lookup(nh[0]), nullptr) << published;
		EXPECT_EQ(rnh_lookup(nh[1]), nullptr) << published;
		EXPECT_EQ(pic.cb()->cb_pending, 0) << published;
	}
}

// A link index given to a new member before the old member's delete
// completed keeps the new member's next hop.
TEST_F(LsSendmsg, ALinkIndexTakenAgainKeepsItsNewNextHop)
{
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	(void)deliver();
	const uint32_t old_nh = bundle()->mb_slots[0].mls_nhidx;
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_DELETE), 0);
	members[502] = members[500];
	members[502].mm_lindex = 0;
	ASSERT_EQ(ml_link_op(bundle(), 502, ML_OP_ADD), 0);
	const uint32_t new_nh = bundle()->mb_slots[0].mls_nhidx;
	ASSERT_NE(new_nh, 0u);
	ASSERT_NE(new_nh, old_nh);
	const std::vector<bytes> w = deliver();
	ASSERT_GE(w.size(), 2u);
	EXPECT_EQ(w[0][4], IOCTL_ML_LINK_DELETE);
	EXPECT_EQ(rnh_lookup(old_nh), nullptr);
	EXPECT_EQ(bundle()->mb_slots[0].mls_nhidx, new_nh);
	ASSERT_NE(rnh_lookup(new_nh), nullptr);
	EXPECT_EQ(bundle()->mb_link_nh[0], rnh_lookup(new_nh));
	EXPECT_EQ(rnh_lookup(new_nh)->rnh_refcnt, 1u);
}

// A redundant bundle's delete goes to its children, which carry their
// own ids: its own id is not left waiting for a completion.
TEST_F(LsSendmsg, ABundleWhoseDeleteCarriesNotItsIdFreesItAtOnce)
{
	lstest::ls_pic rlsq{"rlsq0", 3, 0, LS_PT_RLSQ, LS_TEST_PICTYPE};
	ifl *r = rlsq.bundle(1);
	ASSERT_NE(r, nullptr);
	const uint16_t bid = ls_bundle_bid(r);
	j.detach(l);
	j.attach(r, p);
	ls_bundle_retire(r);
	EXPECT_TRUE(got().empty()) << "no child, nothing sent";
	EXPECT_EQ(rlsq.cb()->cb_pending, 0);
	uint16_t again = LS_BID_NONE;
	EXPECT_EQ(rlsq.take(2, &again), 0);
	EXPECT_EQ(again, bid);
	j.detach(r);
}

} // namespace

namespace {

using namespace kernel;

std::vector<std::pair<uint32_t, bool>> mlfr_changes;

// Disabling a bundle PIC's device takes every bundle's members down with
// it; enabling it again (only then) brings them up; a request that
// leaves an enabled device enabled changes nothing.
TEST(LsBundleDisable, TheMembersFollowTheirDeviceBeingDisabled)
{
	lstest::ls_pic pic("ml-4/1/0", 4, 1, 23, 566);
	ifl *b[2] = {pic.bundle(0), pic.bundle(1)};
	ASSERT_NE(b[0], nullptr);
	ASSERT_NE(b[1], nullptr);
	ifd mdev{};
	ifl member[2]{};
	mltest::members.clear();
	ml_member_of = mltest::fake_member;
	auto *saved = ml_mlfr_sympathetic_change;
	ml_mlfr_sympathetic_change = [](ifl *link, void *arg) {
		mlfr_changes.push_back({link->ifl_index, arg != nullptr});
	};
	for (int i = 0; i < 2; i++) {
		member[i].ifl_index = 700 + uint32_t(i);
		member[i].ifl_ifd = &mdev;
		ml_member m = {};
		m.mm_kind = ML_MEMBER_MLFR;
		m.mm_ifl = &member[i];
		mltest::members[700 + uint32_t(i)] = m;
		ls_bundle_area(b[i])->mb_slots[3].mls_ifl = 700 + uint32_t(i);
		ASSERT_EQ(ifl_attach(&pic.dev, b[i], b[i]->ifl_index), 0);
	}
	struct row {
		uint32_t was, rq;
		std::vector<std::pair<uint32_t, bool>> want;
	};
	const row rows[] = {
		{0, LS_IFD_DISABLED, {{700, false}, {701, false}}},
		{LS_IFD_DISABLED, LS_IFD_DISABLED, {{700, false}, {701, false}}},
		{LS_IFD_DISABLED, 0, {{700, true}, {701, true}}},
		{0, 0x1, {}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.was << " " << r.rq);
		mlfr_changes.clear();
		ls_ifd_disabled_change(&pic.dev, r.was, r.rq);
		EXPECT_EQ(mlfr_changes, r.want);
	}
	for (ifl *l : b)
		ifl_detach(l);
	ml_mlfr_sympathetic_change = saved;
	ml_member_of = nullptr;
}

} // namespace

namespace {

// The units reported as changed since the hooks went in.
std::vector<ifl *> reported;

struct LsBundleState : LsSendmsg {
	if_report_hooks hooks{};
	const if_report_hooks *saved = nullptr;
	char name[sizeof pic.dev.ifd_name]{};

	void SetUp() override
	{
		LsSendmsg::SetUp();
		std::memcpy(name, pic.dev.ifd_name, sizeof name);
		hooks.ifl = [](int op, ifl *u) {
			if (op == 2)
				reported.push_back(u);
		};
		saved = if_reports;
		if_reports = &hooks;
		reported.clear();
	}
	void TearDown() override
	{
		if_reports = saved;
		vlx_cap_p->is_state_replica = 0;
		std::memcpy(pic.dev.ifd_name, name, sizeof name);
		LsSendmsg::TearDown();
	}
	std::vector<uint8_t> codes()
	{
		std::vector<uint8_t> c;
		for (const bytes &m : deliver())
			c.push_back(m[4]);
		return c;
	}
};

// A new MLPPP or MLFR bundle starts down on a master, a dialer bundle
// keeping the flag its request gave it; a backup follows its master and
// leaves the unit as it is, and so does a unit of an MFR bundle device.
TEST_F(LsBundleState, ANewBundleStartsDownOnAMaster)
{
	struct row {
		const char *dev;
		int replica;
		uint8_t encaps;
		uint32_t flags_before;
		uint32_t change;
		uint32_t down_after;
	};
	const row rows[] = {
		{"lsq-2/1/0", 0, 28, 0x0, 0x11, 0x1},
		{"ls-2/1/0", 0, 28, 0x0, 0x11, 0x1},
		{"lsq-2/1/0", 0, 28, 0x1, 0x10, 0x1},
		{"dl0", 0, 28, 0x0, 0x10, 0x0},
		{"dl0", 0, 28, 0x1, 0x10, 0x1},
		{"lsq-2/1/0", 1, 28, 0x0, 0x0, 0x0},
		{"ls-2/1/0", 0, 29, 0x0, 0x11, 0x1},
		{"lsq-2/1/0", 0, 29, 0x1, 0x10, 0x1},
		{"ls-2/1/0", 1, 29, 0x0, 0x0, 0x0},
		{"ls-2/1/0", 0, 48, 0x0, 0x0, 0x0},
	};
	for (const row &r : rows) {
		std::strncpy(pic.dev.ifd_name, r.dev, sizeof pic.dev.ifd_name - 1);
		vlx_cap_p->is_state_replica = r.replica;
		l->ifl_encaps = r.encaps;
		l->ifl_flags = r.flags_before | 0x10;
		bundle()->mb_up = 1;
		reported.clear();
		EXPECT_EQ(ls_bundle_start_down(l), r.change) << r.dev << " " << r.flags_before;
		EXPECT_EQ(l->ifl_flags & 0x1, r.down_after) << r.dev << " " << r.flags_before;
		EXPECT_EQ(l->ifl_flags & 0x10, 0x10u) << "other flags kept";
		const bool kept = r.change == 0;
		EXPECT_EQ(bundle()->mb_up, kept ? 1u : 0u) << r.dev;
		EXPECT_EQ(reported, kept ? std::vector<ifl *>{} : std::vector<ifl *>{l}) << r.dev;
	}
	l->ifl_encaps = 28;
}

// The add itself leaves the bundle down until its members bring it up:
// the second member joining with the first up, or a lone member's link
// coming up.
TEST_F(LsBundleState, AnAddedBundleComesUpThroughItsMembers)
{
	ASSERT_EQ(ls_bundle_add(l), 0);
	EXPECT_EQ(codes(), (std::vector<uint8_t>{IOCTL_ML_BUNDLE_ADD}));
	EXPECT_TRUE(l->ifl_flags & 0x1);
	EXPECT_EQ(bundle()->mb_up, 0u);
	EXPECT_NE(std::count(reported.begin(), reported.end(), l), 0) << "reported down";

	// The default link MTU (1504 + 4) is more than a 1504-byte member
	// carries with the fragment header: the bundle fragments below it.
	EXPECT_EQ(bundle()->mb_link_mtu, 1508u);
	members[500].mm_up = false;
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	EXPECT_EQ(codes(), (std::vector<uint8_t>{IOCTL_ML_BUNDLE_CHANGE, IOCTL_ML_LINK_ADD}));
	EXPECT_EQ(bundle()->mb_frag_internal, (1504 - 12) / 128 * 64);
	EXPECT_TRUE(l->ifl_flags & 0x1) << "no member up yet";
	members[500].mm_up = true;
	ASSERT_EQ(ml_linkstate_op(bundle(), 500, ML_LINK_UP), 0);
	EXPECT_EQ(codes(), (std::vector<uint8_t>{IOCTL_ML_BUNDLE_UP, IOCTL_ML_LINK_UP}));
	EXPECT_FALSE(l->ifl_flags & 0x1);
	EXPECT_EQ(bundle()->mb_up, 1u);
}

TEST_F(LsBundleState, ABundleAddedWithMembersUpComesUpAsTheyJoin)
{
	ASSERT_EQ(ls_bundle_add(l), 0);
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(bundle(), 501, ML_OP_ADD), 0);
	EXPECT_EQ(codes(), (std::vector<uint8_t>{IOCTL_ML_BUNDLE_ADD, IOCTL_ML_BUNDLE_CHANGE,
	    IOCTL_ML_LINK_ADD, IOCTL_ML_BUNDLE_UP, IOCTL_ML_LINK_UP, IOCTL_ML_BUNDLE_CHANGE,
	    IOCTL_ML_LINK_ADD}));
	EXPECT_FALSE(l->ifl_flags & 0x1);
	EXPECT_EQ(bundle()->mb_up, 1u);
}

// A new minimum of links above those up takes an up bundle down (each up
// member's link down first); one met again brings it back up, its
// members' links up after it; an unchanged minimum does nothing.
TEST_F(LsBundleState, TheMinimumOfLinksTakesTheBundleDownAndUp)
{
	ASSERT_EQ(ml_link_op(bundle(), 500, ML_OP_ADD), 0);
	ASSERT_EQ(ml_link_op(bundle(), 501, ML_OP_ADD), 0);
	(void)codes();
	ASSERT_EQ(bundle()->mb_up, 1u);
	struct row {
		const char *dev;
		uint8_t min_links;
		std::vector<uint8_t> codes;
		uint32_t change, down, up;
	};
	const row rows[] = {
		{"lsq-2/1/0", 2, {}, 0x0, 0x0, 1},
		{"lsq-2/1/0", 3, {IOCTL_ML_LINK_DOWN, IOCTL_ML_LINK_DOWN, IOCTL_ML_BUNDLE_DOWN},
		    0x11, 0x1, 0},
		{"lsq-2/1/0", 4, {}, 0x0, 0x1, 0},
		{"lsq-2/1/0", 2, {IOCTL_ML_BUNDLE_UP, IOCTL_ML_LINK_UP, IOCTL_ML_LINK_UP}, 0x11, 0x0,
		    1},
		{"dl0", 3, {IOCTL_ML_LINK_DOWN, IOCTL_ML_LINK_DOWN, IOCTL_ML_BUNDLE_DOWN}, 0x10, 0x0,
		    0},
		{"dl0", 1, {IOCTL_ML_BUNDLE_UP, IOCTL_ML_LINK_UP, IOCTL_ML_LINK_UP}, 0x11, 0x0, 1},
	};
	for (const row &r : rows) {
		std::strncpy(pic.dev.ifd_name, r.dev, sizeof pic.dev.ifd_name - 1);
		const uint8_t old = bundle()->mb_opts.mo_min_links;
		bundle()->mb_opts.mo_min_links = r.min_links;
		uint32_t change = 0xff;
		ASSERT_EQ(ls_bundle_min_links_change(l, old, &change), 0) << int(r.min_links);
		EXPECT_EQ(change, r.change) << r.dev << " " << int(r.min_links);
		EXPECT_EQ(l->ifl_flags & 0x1, r.down) << r.dev << " " << int(r.min_links);
		EXPECT_EQ(bundle()->mb_up, r.up) << r.dev << " " << int(r.min_links);
		EXPECT_EQ(codes(), r.codes) << r.dev << " " << int(r.min_links);
	}
	uint32_t change = 0xff;
	EXPECT_EQ(ls_bundle_min_links_change(l, 1, &change), 0) << "the same minimum";
	EXPECT_EQ(change, 0u);
}

} // namespace
