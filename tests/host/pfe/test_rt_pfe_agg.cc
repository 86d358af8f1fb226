// Aggregate next hops and membership: children per member as members and
// parents come and go in either order, the balances and weights the
// engines receive, the add-member and remove-member messages a fake
// engine gets, and child indexes chosen by the routing daemon.

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_update.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"
#include "../ifstate/ifstate_fixture.h"
#include "pfe_wire.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

using namespace pfetest;

constexpr uint32_t AGG_IDX = 100;

// An IRB unit (index 300) and its IPv4 family, for next hops that leave
// by it.
struct IrbFamily {
	ifd dev{};
	ifl unit{};
	iff fam{};

	IrbFamily()
	{
		dev.ifd_type = 80;
		unit.ifl_ifd = &dev;
		unit.ifl_index = 300;
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
	}
	IrbFamily(const IrbFamily &) = delete;
	IrbFamily &operator=(const IrbFamily &) = delete;
};

// An aggregate unit ae0.0 (device type given) and member units on their
// own devices, all in the interface index table, and fake engines.
struct AggTest : ::testing::Test {
	ifd agg_dev{};
	ifl agg{};
	iff agg_fam{};
	ifd mdev[4]{};
	ifl mem[4]{};
	iff mfam[4]{};
	itable32 *saved = nullptr;
	std::vector<pfe_peer *> peers;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			malloc_init(M_RTNEXTHOP);
			malloc_init(M_DEVBUF);
			resync_class_pfe_init();
			resync_class_re_init();
			// The core's calls reach the aggregates as after start-up.
			rt_pfe_reports_install();
		});
	}

	void SetUp() override
	{
		nhid_init(256, 192);
		nhid_set_maxidx(NHID_DEFAULT_MAXIDX);
		saved = iftable[0];
		iftable[0] = itable32_create(0, 0);
		make_agg(29);
		for (int i = 0; i < 4; i++) {
			snprintf(mdev[i].ifd_name, sizeof(mdev[i].ifd_name), "kt-0/0/%d", i);
			mdev[i].ifd_type = 1;
			mdev[i].ifd_bundle = &agg_dev;
			mdev[i].ifd_speed = 1000;
			mem[i].ifl_unit = 0;
			mem[i].ifl_index = 101 + uint32_t(i);
			mem[i].ifl_ifd = &mdev[i];
			mfam[i].iff_af = 45;
			mfam[i].iff_ifl = &mem[i];
			mem[i].ifl_families = &mfam[i];
			ASSERT_EQ(itable32_insert(iftable[0], &mem[i], mem[i].ifl_index), 0);
		}
		ASSERT_TRUE(fresh_engines());
		for (uint32_t i = 0; i < 2; i++) {
			pfe_peer *p = online_engine(i, int(i));
			ASSERT_NE(p, nullptr);
			for (int st = 0; st < 40; st++)
				p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[st] = 4;
			for (int st = 0; st < 176; st++)
				p->pfe_rcv_info_eff.rcv_if_stypes[st] = 4;
			peers.push_back(p);
		}
	}

	void make_agg(uint16_t type)
	{
		snprintf(agg_dev.ifd_name, sizeof(agg_dev.ifd_name), "ae0");
		agg_dev.ifd_type = type;
		(void)patricia_root_init(&agg_dev.ifd_units, false, 4, 0);
		agg.ifl_unit = 0;
		agg.ifl_index = AGG_IDX;
		ifl_add(&agg_dev, &agg);
		agg_fam.iff_af = 2;
		agg_fam.iff_ifl = &agg;
		ASSERT_EQ(itable32_insert(iftable[0], &agg, AGG_IDX), 0);
	}

	void TearDown() override
	{
		for (pfe_peer *p : peers)
			pfe_peer_free(p);
		pfe_listener_init();
		if (auto *ai = rt_pfe_agg_info(&agg)) {
			while (ai->ai_members != nullptr)
				(void)rt_pfe_nh_agg_remove_ifl(&agg, ai->ai_members->am_ifl);
			rt_pfe_nh_agg_free_rep_ifl(ai);
			(void)itable32_destroy(ai->ai_parents);
			free(ai, M_DEVBUF);
		}
		agg_bnodes_reset();
		(void)itable32_destroy(iftable[0]);
		iftable[0] = saved;
		nhid_fini();
		sent.clear();
	}

	rnh *parent(uint8_t af = 2)
	{
		rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, 0, 0);
		EXPECT_NE(nh, nullptr);
		nh->rnh_type = RNH_UNICAST;
		agg_fam.iff_af = af;
		nh->rnh_iff = &agg_fam;
		nh->rnh_af = af;
		nh->rnh_pfe = 1;
		return nh;
	}

	agg_parent *element(uint32_t index)
	{
		agg_info *ai = rt_pfe_agg_info(&agg);
		return ai ? static_cast<agg_parent *>(itable32_lookup(ai->ai_parents, index)) : nullptr;
	}
	agg_parent *element(rnh *nh) { return element(nh->rnh_index); }

	// The member indexes of a parent's children, and checks that each child
	// names the parent and its member.
	std::set<uint32_t> children(rnh *nh)
	{
		std::set<uint32_t> s;
		agg_parent *p = element(nh);
		for (agg_child *c = p ? p->ap_children : nullptr; c != nullptr; c = c->ac_pnext) {
			EXPECT_TRUE(rt_pfe_agg_child_nh(c->ac_nh));
			EXPECT_EQ(rt_pfe_agg_child_words(c->ac_nh)->parent_index, nh->rnh_index);
			EXPECT_EQ(rt_pfe_agg_child_words(c->ac_nh)->member_index, c->ac_member->am_ifl->ifl_index);
			EXPECT_EQ(c->ac_nh->rnh_flags & 0x10, 0x10);
			EXPECT_EQ(rnh_lookup(c->ac_nh->rnh_index), c->ac_nh);
			s.insert(c->ac_member->am_ifl->ifl_index);
		}
		return s;
	}

	std::vector<wire_msg> flush(pfe_peer *p)
	{
		return flushed_from(p);
	}

	void free_parent(rnh *nh)
	{
		EXPECT_EQ(rt_pfe_nh_agg_ifstate_pre_op(3, nh), 0);
		rnh_free(nh);
	}
};

TEST_F(AggTest, MembersAndParentsInAnyOrder)
{
	struct step {
		char what;	// 'a' add member, 'r' remove member, 'p' add parent, 'd' delete parent
		int member;
	};
	struct row {
		const char *name;
		std::vector<step> steps;
		std::set<uint32_t> want;	// members with a child of parent 0 at the end
	};
	const row rows[] = {
	    {"members first", {{'a', 0}, {'a', 1}, {'a', 2}, {'p', 0}}, {101, 102, 103}},
	    {"parent first", {{'p', 0}, {'a', 2}, {'a', 0}, {'a', 1}}, {101, 102, 103}},
	    {"interleaved, one removed", {{'a', 1}, {'p', 0}, {'a', 0}, {'r', 1}, {'a', 2}},
		{101, 103}},
	    {"duplicate add", {{'a', 0}, {'a', 0}, {'p', 0}}, {101}},
	    {"removed member never added", {{'p', 0}, {'r', 3}, {'a', 3}}, {104}},
	    {"all removed", {{'a', 0}, {'a', 1}, {'p', 0}, {'r', 0}, {'r', 1}}, {}},
	};
	for (const row &r : rows) {
		rnh *nh = nullptr;
		for (const step &s : r.steps) {
			switch (s.what) {
			case 'a':
				EXPECT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[s.member]), 0) << r.name;
				break;
			case 'r':
				EXPECT_EQ(rt_pfe_nh_agg_remove_ifl(&agg, &mem[s.member]), 0) << r.name;
				break;
			case 'p':
				nh = parent();
				EXPECT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0) << r.name;
				break;
			}
		}
		EXPECT_EQ(children(nh), r.want) << r.name;
		// The member list stays sorted by index.
		uint32_t last = 0;
		for (agg_member *m = rt_pfe_agg_info(&agg)->ai_members; m; m = m->am_next) {
			EXPECT_GT(m->am_ifl->ifl_index, last) << r.name;
			last = m->am_ifl->ifl_index;
		}
		size_t before = 0;
		for (agg_child *c = element(nh)->ap_children; c; c = c->ac_pnext)
			before++;
		uint32_t cidx = element(nh)->ap_children ? element(nh)->ap_children->ac_nh->rnh_index : 0;
		uint32_t pidx = nh->rnh_index;
		free_parent(nh);
		EXPECT_EQ(element(pidx), nullptr) << r.name;
		if (before > 0)
			EXPECT_EQ(rnh_lookup(cidx), nullptr) << r.name << ": the children go with the parent";
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(rt_pfe_nh_agg_remove_ifl(&agg, &mem[i]), 0);
		EXPECT_EQ(rt_pfe_agg_info(&agg)->ai_members, nullptr);
	}
}

TEST_F(AggTest, IsoParentIsRefusedAsAChild)
{
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[0]), 0);
	rnh *nh = parent(7);
	EXPECT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), EINVAL);
	EXPECT_EQ(element(nh), nullptr) << "nothing half-made";
	rnh *ok = parent(2);
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, ok), 0);
	agg_fam.iff_af = 7;
	EXPECT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[1]), EINVAL);
	EXPECT_EQ(children(ok), (std::set<uint32_t>{101})) << "the refused member was taken out again";
	agg_fam.iff_af = 2;
	free_parent(ok);
	rnh_free(nh);
}

// What one engine receives for a parent with three members.
TEST_F(AggTest, AggregateMessageCarriesBalancesAndWeights)
{
	struct row {
		const char *name;
		uint16_t type;
		uint64_t speeds[3];
		uint8_t active;	// rlsq: the member whose device is active
		uint16_t subtype;
		std::vector<uint16_t> p1, p2;	// in child-list order (newest first)
	};
	const row rows[] = {
	    {"aggregated Ethernet", 29, {1000, 1000, 1000}, 9, NH_IPC_ADD_AGGREGATE, {0, 0, 0},
		{1, 1, 1}},
	    {"SONET, equal speeds", 30, {10, 10, 10}, 9, NH_IPC_ADD_AGGREGATE, {0, 0, 0}, {1, 1, 1}},
	    // Children newest first: members 103, 102, 101 with speeds 1, 2, 1.
	    {"SONET, unequal speeds", 30, {1, 2, 1}, 9, NH_IPC_ADD_AGGREGATE,
		{uint16_t(65535 / 4), uint16_t(65535 / 4 + 65535 / 2), 0xFFFF}, {1, 1, 1}},
	    {"rlsq, first child active", 79, {1, 1, 1}, 2, 7, {5, 10, 10}, {10000, 10000, 10000}},
	};
	for (const row &r : rows) {
		agg_dev.ifd_type = r.type;
		for (int i = 0; i < 3; i++) {
			mdev[i].ifd_speed = r.speeds[i];
			mdev[i].ifd_agg_active = r.active == i;
			ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
		}
		rnh *nh = parent();
		ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
		ASSERT_EQ(rt_pfe_nh_agg_ifstate_ucast_add(peers[0], 2, 0, nullptr, nh, &agg, nullptr, 0,
			      0), 0) << r.name;
		auto w = flush(peers[0]);
		ASSERT_EQ(w.size(), 2u) << r.name;
		EXPECT_EQ(w[0].type, IPC_MSG_TYPE_NHDB);
		EXPECT_EQ(w[0].subtype, r.subtype) << r.name;
		EXPECT_EQ(w[1].subtype, 2) << r.name << ": the layer-2 part";
		const uint8_t *m = w[0].payload.data();
		if (r.subtype == NH_IPC_ADD_AGGREGATE) {
			EXPECT_EQ(rd32(m), AGG_IDX) << r.name;
			EXPECT_EQ(rd32(m + 4), nh->rnh_index) << r.name;
			EXPECT_EQ(rd16(m + 8), 3) << r.name;
		} else {
			EXPECT_EQ(rd32(m), nh->rnh_index) << r.name;
		}
		std::vector<uint16_t> p1, p2;
		std::vector<uint32_t> idx;
		agg_parent *p = element(nh);
		for (agg_child *c = p->ap_children; c; c = c->ac_pnext)
			idx.push_back(c->ac_nh->rnh_index);
		size_t head = 12;
		for (int i = 0; i < 3; i++) {
			const uint8_t *e = m + head + 8 * i;
			EXPECT_EQ(rd32(e), idx[size_t(i)]) << r.name << " child " << i;
			p1.push_back(rd16(e + 4));
			p2.push_back(rd16(e + 6));
		}
		EXPECT_EQ(p1, r.p1) << r.name;
		EXPECT_EQ(p2, r.p2) << r.name;
		free_parent(nh);
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(rt_pfe_nh_agg_remove_ifl(&agg, &mem[i]), 0);
	}
}

// A protected Ethernet bundle weights its active link 1 and the others
// 100; a member the bundle keeps no record of takes the weight before it.
TEST_F(AggTest, ProtectedEthernetBundleWeightsTheActiveLink)
{
	struct row {
		const char *name;
		uint8_t protect, redundant;
		int records[3];	// per member 101..103: -1 none, else the active flag
		std::vector<uint16_t> weights;	// children newest first: 103, 102, 101
	};
	const row rows[] = {
	    {"not protected", 0, 0, {1, 0, 0}, {1, 1, 1}},
	    {"link protection, 102 active", 1, 0, {0, 1, 0}, {100, 1, 100}},
	    {"redundant Ethernet, 101 active", 0, 1, {1, 0, 0}, {100, 100, 1}},
	    {"first without a record, the last keeps the one before", 1, 0, {-1, 1, -1},
		{100, 1, 1}},
	};
	ae_bundle ae{};
	agg_dev.ifd_ae = &ae;
	for (const row &r : rows) {
		ae = {};
		ae.ae_link_protect = r.protect;
		ae.ae_redundant = r.redundant;
		int k = 0;
		for (int i = 0; i < 3; i++)
			if (r.records[i] >= 0)
				ae.ae_children[k++] = {&mdev[i], 3, uint8_t(r.records[i])};
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
		rnh *nh = parent();
		ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
		ASSERT_EQ(rt_pfe_nh_agg_ifstate_ucast_add(peers[0], 2, 0, nullptr, nh, &agg, nullptr, 0,
			      0), 0) << r.name;
		auto w = flush(peers[0]);
		ASSERT_EQ(w.size(), 2u) << r.name;
		ASSERT_EQ(w[0].subtype, NH_IPC_ADD_AGGREGATE) << r.name;
		std::vector<uint16_t> got;
		for (int i = 0; i < 3; i++)
			got.push_back(rd16(w[0].payload.data() + 12 + 8 * i + 6));
		EXPECT_EQ(got, r.weights) << r.name;
		free_parent(nh);
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(rt_pfe_nh_agg_remove_ifl(&agg, &mem[i]), 0);
	}
	agg_dev.ifd_ae = nullptr;
}

// The delete of a parent's last child re-announces a parent that is still
// there, reported, and not carried by an aggregate any more, as discard.
TEST_F(AggTest, LastChildDeleteReannouncesTheParentAsDiscard)
{
	IrbFamily irb;
	ifd plain_dev{};
	plain_dev.ifd_type = 1;
	ifl plain{};
	plain.ifl_ifd = &plain_dev;
	plain.ifl_index = 301;
	ASSERT_EQ(itable32_insert(iftable[0], &plain, plain.ifl_index), 0);
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[0]), 0);
	struct row {
		const char *name;
		bool irb;
		uint32_t sub;		// the IRB parent's layer-2 member
		bool element;		// the aggregate still carries the parent
		uint8_t reported;
		bool exists;
		bool discard;
	};
	const row rows[] = {
	    {"plain aggregate parent", false, 0, false, 1, true, true},
	    {"parent gone", false, 0, false, 1, false, false},
	    {"parent never reported", false, 0, false, 0, true, false},
	    {"IRB without a member", true, 0, false, 1, true, true},
	    {"IRB member gone", true, 999, false, 1, true, true},
	    {"IRB member not an aggregate", true, 301, false, 1, true, false},
	    {"IRB member still carries it", true, AGG_IDX, true, 1, true, false},
	    {"IRB member without it", true, AGG_IDX, false, 1, true, true},
	};
	for (const row &r : rows) {
		rnh *nh = parent();
		nh->rnh_pfe = r.reported;
		if (r.irb) {
			nh->rnh_iff = &irb.fam;
			nh->rnh_iflidx = r.sub;
		}
		if (r.element)
			ASSERT_EQ(rt_pfe_nh_agg_pre_add(nh, &agg), 0) << r.name;
		EXPECT_EQ(rt_pfe_agg_set_parent_nh2discard(nh), r.discard || !r.reported || !r.exists)
		    << r.name;
		rts_rnh_del_ident id{};
		id.rnh_type = RNH_UNICAST;
		id.rnh_pfe = 1;
		id.rnh_af = 2;
		id.rnh_index = 4000;
		id.listidx = 0xffff;
		id.discard_parent = r.exists ? nh->rnh_index : 4001;
		EXPECT_EQ(rt_pfe_nh_delete(peers[0], &id), 0) << r.name;
		std::vector<uint16_t> subtypes;
		for (const wire_msg &w : flush(peers[0]))
			subtypes.push_back(w.subtype);
		const std::vector<uint16_t> want = r.discard ?
		    std::vector<uint16_t>{NH_IPC_CHANGE, NH_IPC_DELETE} :
		    std::vector<uint16_t>{NH_IPC_DELETE};
		EXPECT_EQ(subtypes, want) << r.name;
		if (r.element)
			ASSERT_EQ(rt_pfe_nh_agg_pre_delete(nh, &agg), 0);
		rnh_free(nh);
	}
}

// An IRB next hop over an aggregated Ethernet member is an aggregate
// parent too: its children leave through the members, and the aggregate
// message names the IRB unit.
TEST_F(AggTest, IrbNextHopOverAnAggregate)
{
	IrbFamily irb;
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
	rnh *nh = parent();
	nh->rnh_iff = &irb.fam;
	nh->rnh_iflidx = AGG_IDX;
	EXPECT_TRUE(is_irb_l2_intf_aggregate_ifl(nh));
	EXPECT_EQ(rt_pfe_get_agg_pifl(nh), &agg);
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{101, 102}));
	for (agg_child *c = element(nh)->ap_children; c; c = c->ac_pnext) {
		EXPECT_EQ(rt_pfe_agg_child_words(c->ac_nh)->sub_index, c->ac_member->am_ifl->ifl_index)
		    << "an IRB parent's child names its member";
		EXPECT_EQ(rt_pfe_irb_cnh_get_agg_pifl(c->ac_nh), &agg);
	}
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_ucast_add(peers[0], 2, 0, nullptr, nh, &agg, nullptr, 0, 0),
	    0);
	auto w = flush(peers[0]);
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].subtype, NH_IPC_ADD_AGGREGATE);
	EXPECT_EQ(rd32(w[0].payload.data()), 300u) << "the IRB unit, not the aggregate";
	nh->rnh_iflidx = 301;	// no such unit: not over an aggregate
	EXPECT_FALSE(is_irb_l2_intf_aggregate_ifl(nh));
	nh->rnh_iflidx = AGG_IDX;
	// On a replicating backup the routing daemon renumbers member 101's
	// child: the next change of the parent takes the new index.
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	rnhagg_request_hook = rt_pfe_rnhagg_hook;
	ASSERT_EQ(rnhagg_request(1, 7101, 101, nh->rnh_index), 0);
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(2, nh), 0);
	EXPECT_NE(rnh_lookup(7101), nullptr);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{101, 102}));
	EXPECT_EQ(rt_pfe_agg_info(&agg)->ai_rep, nullptr) << "the index was used";
	free_parent(nh);
	EXPECT_EQ(rnh_lookup(7101), nullptr);
	vlx_cap_p = saved_caps;
}

// A child leads to its member's unit and family.
TEST_F(AggTest, ChildLeadsToItsMember)
{
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[1]), 0);
	rnh *nh = parent();
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
	rnh *child = element(nh)->ap_children->ac_nh;
	EXPECT_EQ(rt_pfe_get_cifl(child, nullptr, nullptr), &mem[1]);
	EXPECT_EQ(rt_pfe_nh_get_child_iff(child), &mfam[1]);
	EXPECT_EQ(rt_pfe_nh_get_child_iff(nh), nullptr) << "a parent is no child";
	EXPECT_EQ(rt_pfe_get_agg_piff(nh), &agg_fam);
	EXPECT_EQ(rt_pfe_nh_agg_get_dependents(nh, nullptr), nullptr)
	    << "no ifstate records: nothing to wait for";
	free_parent(nh);
}

// A parent waits for the member devices and units of the aggregate's
// first ae_max_links slots; a platform without its own figure uses 8, so
// a member in slot 2 counts and one in slot 9 only with 16.
TEST_F(AggTest, ParentWaitsForTheMembersOfItsFirstLinkSlots)
{
	if_pfe_platform_reset();
	EXPECT_EQ(ae_max_links, 8u);
	EXPECT_EQ(agg_max_links, 8u);
	rts_ifstate_init(44, 4);
	rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &ifstest::test_client_methods);
	ASSERT_EQ(rts_ifstate_register(0, &ifstest::table_methods, 0), 0);	// devices
	ASSERT_EQ(rts_ifstate_register(1, &ifstest::table_methods, 0), 0);	// units
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[1]), 0);
	ASSERT_EQ(agg_ptree_create_bnode("ae0.0"), 0);
	agg_bnode *b = agg_get_bnode_from_name("ae0.0");
	ASSERT_NE(b, nullptr);
	b->ab_slots[2].as_ifl = &mem[1];
	b->ab_slots[9].as_ifl = &mem[3];
	rnh *nh = parent();
	enum : int { DEV1 = 1, UNIT1 = 2, DEV3 = 4 };
	struct row {
		uint32_t links;
		int records;
		int want;	// 0: nothing to wait for
	};
	const row rows[] = {
	    {8, DEV1 | UNIT1, DEV1}, {8, UNIT1, UNIT1}, {8, DEV3, 0}, {8, DEV1 | DEV3, DEV1},
	    {16, DEV3, DEV3}, {16, UNIT1 | DEV3, UNIT1},
	};
	for (const row &r : rows) {
		ae_max_links = r.links;
		rts_ifstate_client *cl = nullptr;
		ASSERT_EQ(rts_ifstate_client_open(&cl, IFSTATE_CLIENT_PFE, 3, 0, 0, 0, "engine"), 0);
		std::vector<std::pair<int, rts_ifstate **>> made;
		for (auto [bit, slot] : {std::pair{DEV1, &mdev[1].ifd_ifstate},
		    std::pair{UNIT1, &mem[1].ifl_ifstate}, std::pair{DEV3, &mdev[3].ifd_ifstate}})
			if (r.records & bit) {
				auto *o = static_cast<ifstest::obj *>(malloc(sizeof(ifstest::obj), M_IFSTATE,
				    M_WAITOK | M_ZERO));
				ifstest::live_objects++;
				rts_ifstate_new(&o->ifs, bit == UNIT1 ? 1 : 0, slot, nullptr, 0,
				    IFS_MODE_TAIL);
				made.push_back({bit, slot});
			}
		rts_ifstate *want = nullptr;
		for (auto &[bit, slot] : made)
			if (bit == r.want)
				want = *slot;
		EXPECT_EQ(rt_pfe_nh_agg_get_dependents(nh, cl), want)
		    << r.links << " links, records " << r.records;
		rts_ifstate_client_close(cl);
		for (auto &[bit, slot] : made)
			(void)rts_ifstate_selective_del(*slot, ifstate_all_clients_mask, 1);
		EXPECT_EQ(ifstest::live_objects, 0);
	}
	if_pfe_platform_reset();
	rnh_free(nh);
	rts_ifstate_fini();
}

// When a backup may give a member its children.
TEST_F(AggTest, MemberSafeToAddOnABackup)
{
	ae_bundle ae{};
	agg_dev.ifd_ae = &ae;
	struct row {
		const char *name;
		uint8_t af;
		uint16_t lacp_mode;
		uint32_t dev_flags, ifl_flags;
		int mux;	// -1: no child record
		bool want;
	};
	const row rows[] = {
	    {"Ethernet member, LACP mode 1", 45, 1, 0, 0, -1, true},
	    {"Ethernet member, LACP mode 1, device down", 45, 1, 0x01, 0, -1, false},
	    {"Ethernet member collecting", 45, 0, 0, 0, 3, true},
	    {"Ethernet member not yet collecting", 45, 0, 0, 0, 2, false},
	    {"Ethernet member without a record", 45, 0, 0, 0, -1, false},
	    {"SONET member up", 46, 0, 0, 0, -1, true},
	    {"SONET member, unit flag 0x08", 46, 0, 0, 0x08, -1, false},
	    {"rlsq member, device flag 0x02", 52, 0, 0x02, 0, -1, false},
	    {"another family", 2, 1, 0, 0, 3, false},
	};
	for (const row &r : rows) {
		ae = {};
		ae.ae_lacp_mode = r.lacp_mode;
		if (r.mux >= 0)
			ae.ae_children[0] = {&mdev[0], uint32_t(r.mux), 0};
		mdev[0].ifd_ifflags = r.dev_flags;
		mem[0].ifl_flags = r.ifl_flags;
		mfam[0].iff_af = r.af;
		EXPECT_EQ(rt_pfe_safe_to_add_nh(&mfam[0], &mem[0]), r.want) << r.name;
	}
	mfam[0].iff_af = 45;
	mdev[0].ifd_ifflags = 0;
	mem[0].ifl_flags = 0;
	agg_dev.ifd_ae = nullptr;
}

// A backup member joins once the routing daemon gave its child indexes;
// its family data then says it joined.
TEST_F(AggTest, BackupMemberWaitsForItsIndexes)
{
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	rnhagg_request_hook = rt_pfe_rnhagg_hook;
	agg_member_fam data{};
	snprintf(data.amf_bundle, sizeof(data.amf_bundle), "ae0.0");
	mfam[0].iff_ext = &data;
	char name[16];
	uint32_t unit = 9;
	EXPECT_STREQ(agg_get_bundle_name(&mem[0], name, &unit), "ae0.0");
	EXPECT_EQ(unit, 0u);
	ae_bundle ae{};
	ae.ae_lacp_mode = 1;
	agg_dev.ifd_ae = &ae;
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[1]), 0);
	// The index comes before its parent does.
	EXPECT_EQ(rnhagg_request(1, 6102, 102, 6000), 0);
	rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, 6000, 0);
	EXPECT_NE(nh, nullptr);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_iff = &agg_fam;
	EXPECT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
	rt_pfe_nh_agg_add_ifl_backup(nullptr, &mem[0]);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{102})) << "no index for 101 yet";
	EXPECT_EQ(data.amf_joined, 0);
	EXPECT_EQ(rnhagg_request(1, 6101, 101, 6000), 0);
	rt_pfe_nh_agg_add_ifl_backup(nullptr, &mem[0]);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{101, 102}));
	EXPECT_NE(rnh_lookup(6101), nullptr);
	EXPECT_EQ(data.amf_joined, 5) << "the bundle name's length";
	// The routing daemon drops one child of a member (no parent named).
	EXPECT_EQ(rnhagg_request(3, 6101, 101, 0), 0);
	EXPECT_EQ(rnh_lookup(6101), nullptr);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{102}));
	EXPECT_EQ(data.amf_joined, 0);
	free_parent(nh);
	mfam[0].iff_ext = nullptr;
	agg_dev.ifd_ae = nullptr;
	vlx_cap_p = saved_caps;
}

// The aggregate's multicast list needs the aggregate's state.
TEST_F(AggTest, MulticastListNeedsTheAggregate)
{
	EXPECT_EQ(rt_pfe_nh_agg_mnh_attach(&agg, nullptr, nullptr), EINVAL) << "Bad aggregate";
	rt_pfe_agg_mnh_cleanup(&agg);
	ASSERT_NE(rt_pfe_nh_agg_info_alloc_and_set(&agg), nullptr);
	EXPECT_EQ(rt_pfe_agg_info(&agg)->ai_mnh.mmh_first, nullptr);
	rt_pfe_nh_agg_report_membership_change(&agg);
	rt_pfe_agg_mnh_cleanup(&agg);
	EXPECT_EQ(rt_pfe_agg_info(&agg)->ai_mnh.mmh_first, nullptr);
}

// Next hops on PPPoE and dialer units learn the unit below them before
// they are queued; until then they go out as discard next hops.
TEST_F(AggTest, PseudoUnitsLearnTheirUnitBelow)
{
	static ifl below{};
	below.ifl_index = 777;
	struct row {
		const char *name;
		uint16_t type;
		int op;
		bool bound;
		uint32_t want;
	};
	const row rows[] = {
	    {"PPPoE session bound", 67, 1, true, 777},
	    {"PPPoE session not bound", 67, 2, false, 0},
	    {"dialer with a subordinate", 68, 2, true, 777},
	    {"a delete keeps what it had", 68, 3, false, 5},
	    {"not a pseudo unit", 1, 1, true, 5},
	};
	ifd pdev{};
	ifl pl{};
	pl.ifl_ifd = &pdev;
	iff pf{};
	pf.iff_af = 2;
	pf.iff_ifl = &pl;
	static bool bound;
	pppoe_uintf_find = [](ifl *) -> ifl * { return bound ? &below : nullptr; };
	dialer_subordinate_find = pppoe_uintf_find;
	for (const row &r : rows) {
		pdev.ifd_type = r.type;
		bound = r.bound;
		rnh nh{};
		nh.rnh_iff = &pf;
		nh.rnh_iflidx = 5;
		EXPECT_EQ(rt_pfe_nh_ifstate_pre_op(r.op, &nh), 0) << r.name;
		EXPECT_EQ(nh.rnh_iflidx, r.want) << r.name;
		EXPECT_EQ(is_pseudo_resolved(&nh), r.want != 0) << r.name;
	}
	pppoe_uintf_find = nullptr;
	dialer_subordinate_find = nullptr;
}

TEST_F(AggTest, ParentWithoutChildrenIsRetriedOrDiscarded)
{
	rnh *nh = parent();
	// No aggregate state yet: made now and offered again.
	EXPECT_EQ(rt_pfe_nh_agg_ifstate_ucast_add(peers[0], 2, 0, nullptr, nh, &agg, nullptr, 0, 0),
	    EAGAIN);
	EXPECT_NE(element(nh), nullptr);
	// An aggregate with no members: a discard next hop on the aggregate.
	EXPECT_EQ(rt_pfe_nh_agg_ifstate_ucast_add(peers[0], 2, 0, nullptr, nh, &agg, nullptr, 0, 0),
	    0);
	auto w = flush(peers[0]);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, NH_IPC_ADD);
	free_parent(nh);
}

TEST(AggBalances, SpeedsToRunningBalances)
{
	// Without members in the index table every speed is 0: no division.
	agg_pair pairs[2] = {{1, 9001}, {2, 9002}};
	uint16_t b[2];
	agg_compute_balances(2, pairs, b);
	EXPECT_EQ(b[1], 0xFFFF);
	EXPECT_FALSE(agg_is_unequal_speed(2, pairs));
	uint16_t wgt[3], bal[3];
	rlsq_compute_balances(5, 3, wgt, bal);
	EXPECT_EQ(std::vector<uint16_t>(wgt, wgt + 3), (std::vector<uint16_t>{10, 10, 10}))
	    << "an active member past the second is not weighted";
}

// ----- membership

struct membership_step {
	char what;	// 'j' join the aggregate, 'f' member family added, 'F' member family deleted,
			// 'D' aggregate deleted
	int peer, member;
};

TEST_F(AggTest, MembershipMessagesToEachEngine)
{
	struct row {
		const char *name;
		std::vector<membership_step> steps;
		// (peer, subtype, member index) in order
		std::vector<std::tuple<int, uint16_t, uint32_t>> want;
	};
	const row rows[] = {
	    {"join first: members told as they come",
		{{'j', 0, 0}, {'f', 0, 0}, {'f', 0, 1}, {'f', 0, 2}},
		{{0, 87, 101}, {0, 87, 102}, {0, 87, 103}}},
	    {"a later engine learns the whole bundle",
		{{'j', 0, 0}, {'f', 0, 0}, {'f', 0, 1}, {'f', 0, 2}, {'f', 1, 0}, {'f', 1, 1},
		    {'f', 1, 2}, {'j', 1, 0}},
		{{0, 87, 101}, {0, 87, 102}, {0, 87, 103}, {1, 87, 101}, {1, 87, 102},
		    {1, 87, 103}}},
	    {"an engine holding two of three members hears of two",
		{{'j', 0, 0}, {'f', 1, 0}, {'f', 1, 2}, {'j', 1, 0}},
		{{1, 87, 101}, {1, 87, 103}}},
	    {"a member family deleted is withdrawn where it was told",
		{{'j', 0, 0}, {'f', 0, 0}, {'f', 0, 1}, {'f', 1, 1}, {'F', 0, 1}},
		{{0, 87, 101}, {0, 87, 102}, {0, 88, 102}}},
	    {"the aggregate deleted withdraws every member",
		{{'j', 0, 0}, {'f', 0, 0}, {'f', 0, 2}, {'D', 0, 0}},
		{{0, 87, 101}, {0, 87, 103}, {0, 88, 101}, {0, 88, 103}}},
	    {"an engine reset and joining again hears of each member once",
		{{'j', 0, 0}, {'f', 0, 0}, {'f', 1, 1}, {'r', 0, 0}, {'j', 0, 0}, {'f', 0, 0}},
		{{0, 87, 101}, {0, 87, 101}}},
	};
	for (const row &r : rows) {
		agg_bnodes_reset();
		char name[16];
		snprintf(name, sizeof(name), "ae0.0");
		ASSERT_EQ(agg_ptree_create_bnode(name), 0);
		for (int i = 0; i < 3; i++)
			ASSERT_EQ(agg_ptree_handle_link(name, &mem[i], 1), 0);
		mfam[1].iff_flags = 0;
		std::vector<std::tuple<int, uint16_t, uint32_t>> got;
		for (const membership_step &s : r.steps) {
			pfe_peer *p = peers[size_t(s.peer)];
			switch (s.what) {
			case 'j':
				EXPECT_EQ(rt_pfe_agg_join(&agg, p), 0) << r.name;
				break;
			case 'f':
				EXPECT_EQ(rt_pfe_agg_add(&mfam[s.member], p), 0) << r.name;
				break;
			case 'F': {
				agg_member_del del;
				rt_pfe_get_node_data(&mfam[s.member], &del);
				EXPECT_EQ(del.agg_index, AGG_IDX);
				for (pfe_peer *q : peers)
					EXPECT_EQ(rt_pfe_agg_remove(&del, q), 0) << r.name;
				break;
			}
			case 'r':
				agg_ptree_adjust_state(pfe_peer_listener_index(p));
				break;
			case 'D': {
				agg_pifl_del del;
				EXPECT_NE(rt_pfe_get_cifl_list(&agg, &del), 0u);
				for (pfe_peer *q : peers)
					EXPECT_EQ(rt_pfe_pifl_update_del(&del, q), 0) << r.name;
				break;
			}
			}
			for (int i = 0; i < 2; i++)
				for (const wire_msg &w : flush(peers[size_t(i)])) {
					EXPECT_EQ(w.type, IPC_MSG_TYPE_IFM);
					ASSERT_EQ(w.payload.size(), 8u);
					EXPECT_EQ(rd32(w.payload.data()), AGG_IDX);
					got.emplace_back(i, w.subtype, rd32(w.payload.data() + 4));
				}
		}
		EXPECT_EQ(got, r.want) << r.name;
	}
}

// The bundle-name tree keeps one node per name, names that are prefixes
// of one another apart; a member is recorded once per node.
TEST(AggNameTree, OneNodePerBundleName)
{
	agg_bnodes_reset();
	EXPECT_EQ(agg_get_bnode_from_name(nullptr), nullptr);
	EXPECT_EQ(agg_ptree_create_bnode(nullptr), EINVAL);
	const char *const names[] = {"ae1.0", "ae1.01", "ae10.0", "as0.0", "ae1.0123456789"};
	for (const char *n : names)
		ASSERT_EQ(agg_ptree_create_bnode(n), 0) << n;
	EXPECT_TRUE(agg_ptree_initialized);
	for (const char *n : names) {
		agg_bnode *b = agg_get_bnode_from_name(n);
		ASSERT_NE(b, nullptr) << n;
		EXPECT_STREQ(b->ab_name, n);
		EXPECT_EQ(agg_ptree_create_bnode(n), 0) << n;	// exists: the same node
		EXPECT_EQ(agg_get_bnode_from_name(n), b) << n;
	}
	EXPECT_EQ(agg_get_bnode_from_name("ae1"), nullptr);
	EXPECT_EQ(agg_get_bnode_from_name("ae2.0"), nullptr);
	ifl m = {};
	EXPECT_EQ(agg_ptree_handle_link("ae1.0", &m, 1), 0);
	EXPECT_EQ(agg_ptree_handle_link("ae1.0", &m, 1), 0);
	EXPECT_EQ(agg_get_bnode_from_name("ae1.0")->ab_slots[0].as_ifl, &m);
	EXPECT_EQ(agg_get_bnode_from_name("ae1.0")->ab_slots[1].as_ifl, nullptr);
	EXPECT_EQ(agg_get_bnode_from_name("ae1.01")->ab_slots[0].as_ifl, nullptr);
	EXPECT_EQ(agg_ptree_handle_link("ae9.0", &m, 1), ENOENT);
	agg_bnodes_reset();
	for (const char *n : names)
		EXPECT_EQ(agg_get_bnode_from_name(n), nullptr) << n;
}

TEST_F(AggTest, FamilyFlag0x200IsNeverAnnounced)
{
	ASSERT_EQ(agg_ptree_create_bnode("ae0.0"), 0);
	ASSERT_EQ(agg_ptree_handle_link("ae0.0", &mem[0], 1), 0);
	mfam[0].iff_flags = 0x200;
	EXPECT_EQ(rt_pfe_agg_join(&agg, peers[0]), 0);
	EXPECT_EQ(rt_pfe_agg_add(&mfam[0], peers[0]), 0);
	EXPECT_TRUE(flush(peers[0]).empty());
	agg_pifl_del del;
	(void)rt_pfe_get_cifl_list(&agg, &del);
	EXPECT_EQ(del.members[0].member_index, 0u) << "not in the detach list";
}

TEST_F(AggTest, FailedTreeDeleteIsLoggedAndGoesOn)
{
	ASSERT_EQ(agg_ptree_create_bnode("ae0.0"), 0);
	// The member is not in the bundle's slots: the delete fails.
	agg_member_del del;
	rt_pfe_get_node_data(&mfam[0], &del);
	EXPECT_EQ(del.agg_index, AGG_IDX);
	EXPECT_EQ(del.slot_peers, 0u);
	EXPECT_EQ(rt_pfe_agg_add(&mfam[0], peers[0]), 0) << "a missing slot is no stop";
}

// The core's own calls: attaching a parent on the aggregate makes its
// children, deleting it frees them.
TEST_F(AggTest, CoreAttachAndDeleteCarryTheChildren)
{
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
	// An untagged parent: its children start with an empty tag.
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(nh, nullptr);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_iff = &agg_fam;
	rnh_attach(nh);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{101, 102, 103}));
	std::vector<uint32_t> idx;
	for (agg_child *c = element(nh)->ap_children; c; c = c->ac_pnext)
		idx.push_back(c->ac_nh->rnh_index);
	rnh_free(nh);
	for (uint32_t i : idx)
		EXPECT_EQ(rnh_lookup(i), nullptr);
}

// Detach captures as the delete slots read them: a member family leaves
// the bundle, a member unit leaves the aggregate's next hops too, and an
// aggregate unit leaves its member list.
TEST_F(AggTest, DetachCapturesForTheDeleteSlots)
{
	ASSERT_EQ(agg_ptree_create_bnode("ae0.0"), 0);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(agg_ptree_handle_link("ae0.0", &mem[i], 1), 0);
		ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
	}
	ASSERT_EQ(rt_pfe_agg_join(&agg, peers[0]), 0);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(rt_pfe_agg_add(&mfam[i], peers[0]), 0);
	(void)flush(peers[0]);
	rt_pfe_iff_detaching(&mfam[0]);
	const agg_member_del *m = rt_pfe_agg_departed_iff(101);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(rt_pfe_agg_remove(m, peers[0]), 0);
	EXPECT_EQ(rt_pfe_agg_remove(m, peers[1]), 0);
	auto w = flush(peers[0]);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IFM_AGG_REMOVE);
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 101u);
	EXPECT_TRUE(flush(peers[1]).empty()) << "an engine never told is not untold";
	rt_pfe_ifl_detaching(&mem[1]);
	agg_info *ai = rt_pfe_agg_info(&agg);
	for (agg_member *am = ai->ai_members; am; am = am->am_next)
		EXPECT_NE(am->am_ifl, &mem[1]) << "a detached member unit is dropped";
	EXPECT_EQ(rt_pfe_agg_departed_ifl(AGG_IDX), nullptr);
	rt_pfe_ifl_detaching(&agg);
	const agg_pifl_del *a = rt_pfe_agg_departed_ifl(AGG_IDX);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(rt_pfe_pifl_update_del(a, peers[0]), 0);
	w = flush(peers[0]);
	ASSERT_EQ(w.size(), 1u) << "only the member still in the bundle";
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 103u);
}

// The backup keeps the bits without a message.
TEST_F(AggTest, BackupKeepsTheMasksSilently)
{
	EXPECT_EQ(rt_pfe_agg_slave_update_iff(peers[1], 1, &mfam[0]), ENOENT) << "no bundle yet";
	EXPECT_EQ(rt_pfe_agg_slave_update_ifl(peers[1], 1, &agg), 0);
	agg_bnode *b = agg_get_bnode_from_name("ae0.0");
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->ab_peers, 2u);
	EXPECT_EQ(rt_pfe_agg_slave_update_iff(peers[1], 1, &mfam[0]), ENOENT) << "not a member";
	ASSERT_EQ(agg_ptree_handle_link("ae0.0", &mem[0], 1), 0);
	EXPECT_EQ(rt_pfe_agg_slave_update_iff(peers[1], 1, &mfam[0]), 0);
	EXPECT_EQ(b->ab_slots[0].as_peers, 2u);
	EXPECT_EQ(rt_pfe_agg_slave_update_iff(peers[0], 3, &mfam[0]), 0) << "a delete is ignored";
	EXPECT_EQ(b->ab_slots[0].as_peers, 2u);
	EXPECT_TRUE(flush(peers[1]).empty());
}

// Engines that carry the aggregate: all of an aggregating type, or only
// those whose slot holds a member when the type asks for that.
TEST_F(AggTest, EnginesCarryingTheAggregate)
{
	ASSERT_EQ(agg_ptree_create_bnode("ae0.0"), 0);
	for (int i = 0; i < 2; i++) {
		mdev[i].ifd_fpc = 5;	// both members on one engine's slot
		ASSERT_EQ(agg_ptree_handle_link("ae0.0", &mem[i], 1), 0);
	}
	peers[0]->pfe_slot = 5;
	peers[1]->pfe_slot = 6;
	uint32_t saved_capab = pfe_attr.capab;
	struct row {
		const char *name;
		uint32_t capab;
		uint8_t capacity;
		int want;
	};
	const row rows[] = {
	    {"a type that does not aggregate", 0x1c & ~0x02u, 4, 0},
	    {"every engine of an aggregating type", 0x02, 4, 2},
	    {"only the engine holding members, counted once", 0x06, 4, 1},
	    {"too small an array", 0x02, 1, -1},
	};
	for (const row &r : rows) {
		pfe_attr.capab = r.capab;
		pfe_peer *out[4];
		EXPECT_EQ(aggr_num_fe_peers_for_ifl(&agg, out, r.capacity), r.want) << r.name;
		if (r.want == 1)
			EXPECT_EQ(out[0], peers[0]) << r.name;
	}
	pfe_attr.capab = saved_capab;
}

// ----- child indexes chosen by the routing daemon

TEST_F(AggTest, ReplicaChosenChildIndexes)
{
	rnh *early = parent();	// a unicast parent whose children were never built
	ASSERT_NE(early, nullptr);
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	rnhagg_request_hook = rt_pfe_rnhagg_hook;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[i]), 0);
	constexpr uint32_t P = 5000;	// the parent does not exist yet
	struct row {
		const char *name;
		int op;
		uint32_t child, parent, member;
		int want;
	};
	const row rows[] = {
	    {"unknown member", 1, 3000, P, 999, ENOENT},
	    {"unicast parent without its children", 1, 3000, early->rnh_index, 101, ENOENT},
	    {"member 101", 1, 3001, P, 101, 0},
	    {"member 102", 1, 3099, P, 102, 0},
	    {"member 102 again: replaced", 1, 3002, P, 102, 0},
	    {"unsupported op", 2, 3002, P, 102, EOPNOTSUPP},
	};
	for (const row &r : rows)
		EXPECT_EQ(rnhagg_request(r.op, r.child, r.member, r.parent), r.want) << r.name;
	// The parent arrives: its children take the given indexes, and the
	// member without one is skipped.
	rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, P, 0);
	ASSERT_NE(nh, nullptr);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_iff = &agg_fam;
	ASSERT_EQ(rt_pfe_nh_agg_ifstate_pre_op(1, nh), 0);
	std::set<uint32_t> idx;
	for (agg_child *c = element(nh)->ap_children; c; c = c->ac_pnext)
		idx.insert(c->ac_nh->rnh_index);
	EXPECT_EQ(idx, (std::set<uint32_t>{3001, 3002}));
	EXPECT_EQ(rt_pfe_agg_info(&agg)->ai_rep, nullptr) << "the indexes were used";
	// An index for the third member makes its child when it joins again.
	ASSERT_EQ(rt_pfe_nh_agg_remove_ifl(&agg, &mem[2]), 0);
	ASSERT_EQ(rnhagg_request(1, 3003, 103, P), 0);
	ASSERT_EQ(rt_pfe_nh_agg_add_ifl(&agg, &mem[2]), 0);
	EXPECT_NE(rnh_lookup(3003), nullptr);
	// Delete: the child with that index goes.
	EXPECT_EQ(rnhagg_request(3, 3001, 101, P), 0);
	EXPECT_EQ(rnh_lookup(3001), nullptr);
	EXPECT_EQ(children(nh), (std::set<uint32_t>{102, 103}));
	free_parent(nh);
	vlx_cap_p = saved_caps;
	rnh_free(early);
}

} // namespace

} // namespace kernel
