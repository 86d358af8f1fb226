// The ATM circuit tree and key map: the bit-test tree against a model,
// the key rules of both card generations, references, the card's answers
// and the bandwidth a device's circuits subscribe.

#include "atm_fixture.h"

#include <map>
#include <random>

#include "netwan/atm/atm_bt.h"
#include "netwan/atm/atm_rate.h"
#include "sys/errno.h"

namespace atmtest {
namespace {

// Every node reached once; downward links test falling bits.
template <class N>
size_t
check_shape(N *root)
{
	size_t count = 0;
	atmbt::walk(root, [&](N *n) {
		count++;
		if (n->bt_bit != atmbt::NOBIT) {
			EXPECT_NE(n->bt_left, nullptr);
			EXPECT_NE(n->bt_right, nullptr);
		} else {
			EXPECT_EQ(n->bt_left, nullptr);
		}
	});
	return count;
}

TEST(AtmKeyMap, MatchesAModelUnderRandomInsertsAndDeletes)
{
	std::mt19937 rng(7);
	// Keys sharing long prefixes and keys far apart.
	std::vector<uint32_t> keys;
	for (uint32_t i = 0; i < 24; i++)
		keys.push_back(i << 16 | (i & 3));
	for (uint32_t i = 0; i < 8; i++)
		keys.push_back(0x80000000u >> i);
	keys.push_back(0);
	keys.push_back(0xffffffff);
	std::map<uint32_t, int> model;
	atm_map_node *root = nullptr;
	for (int step = 0; step < 4000; step++) {
		const uint32_t k = keys[rng() % keys.size()];
		if (rng() % 2) {
			const int r = atm_map_insert(&root, k, k ^ 0x5a5a);
			EXPECT_EQ(r, model.count(k) ? model[k] : 0);
			model[k]++;
		} else {
			atm_map_delete(&root, k);
			if (model.count(k) && --model[k] == 0)
				model.erase(k);
		}
		for (uint32_t q : keys)
			ASSERT_EQ(atm_map_find(root, q), model.count(q) ? q ^ 0x5a5a : 0u)
			    << "step " << step << " key " << q;
		ASSERT_EQ(check_shape(root), model.size());
	}
	while (!model.empty()) {
		atm_map_delete(&root, model.begin()->first);
		if (--model.begin()->second == 0)
			model.erase(model.begin());
	}
	EXPECT_EQ(root, nullptr);
}

TEST(AtmKeyMap, CountsReferencesAndRefusesAnotherValue)
{
	atm_map_node *root = nullptr;
	EXPECT_EQ(atm_map_insert(&root, 0x10000, 7), 0);
	EXPECT_EQ(atm_map_insert(&root, 0x10000, 7), 1);
	EXPECT_EQ(atm_map_insert(&root, 0x10000, 8), EADDRINUSE);
	atm_map_delete(&root, 0x10000);
	EXPECT_EQ(atm_map_find(root, 0x10000), 7u);
	atm_map_delete(&root, 0x10000);
	EXPECT_EQ(root, nullptr);
	// The 255th reference is the last.
	for (int i = 0; i < 255; i++)
		ASSERT_EQ(atm_map_insert(&root, 5, 1), i);
	EXPECT_EQ(atm_map_insert(&root, 5, 1), ERANGE);
	for (int i = 0; i < 255; i++)
		atm_map_delete(&root, 5);
	EXPECT_EQ(root, nullptr);
}

struct AtmTree : ::testing::Test {
	void SetUp() override
	{
		card = {};
		sent.clear();
		use_fake_clock();
	}
};

TEST_F(AtmTree, FirstCircuitStaysTheBottomNodeAndHandsItsBitOn)
{
	atm_dev d("at-1/0/0", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t c[3];
	vpci_node *n[3];
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(atm_vpci_add(&u.unit, &n[i], vpci_net(1, 32 + i), &c[i], nullptr), 0);
	vpci_node *first = n[0];
	EXPECT_EQ(first->bt_bit, atmbt::NOBIT);
	EXPECT_NE(d.a->aifd_tree, first);
	EXPECT_EQ(check_shape(d.a->aifd_tree), 3u);
	vpci_node *parent = nullptr;
	atmbt::walk(d.a->aifd_tree, [&](vpci_node *x) {
		if (x->bt_bit != atmbt::NOBIT && (x->bt_left == first || x->bt_right == first))
			parent = x;
	});
	ASSERT_NE(parent, nullptr);
	atm_vpci_delete(&u.unit, c[0]);
	EXPECT_EQ(parent->bt_bit, atmbt::NOBIT);
	EXPECT_EQ(check_shape(d.a->aifd_tree), 2u);
	for (int i = 1; i < 3; i++)
		EXPECT_EQ(vpci_node_from_vpci_tree(&u.unit, c[i]), n[i]);
	for (int i = 1; i < 3; i++)
		atm_vpci_delete(&u.unit, c[i]);
	EXPECT_EQ(d.a->aifd_tree, nullptr);
}

TEST_F(AtmTree, KeysKeepTheGenerationsHalfOfTheCookie)
{
	// Second generation keys on the cookie's high half shifted down,
	// the first on the high half in place: the low half names nothing.
	struct {
		uint8_t gen;
		uint32_t cookie, same, other;
	} cases[] = {
	    {1, 0x00050000, 0x0005abcd, 0x00060000},
	    {0, 0x00050000, 0x0005ffff, 0x00040000},
	};
	for (const auto &c : cases) {
		atm_dev d("at-1/0/1", c.gen);
		atm_unit u(d, 0, ATMU_SNAP);
		card.next_cookie = c.cookie;
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(0, 100), &cookie, nullptr), 0);
		EXPECT_EQ(n->bt_key, c.gen ? c.cookie >> 16 : c.cookie & 0xffff0000);
		vpci_node *found = nullptr;
		uint32_t got = 0;
		EXPECT_EQ(atm_vpci_find(&d.dev, c.same, &got, &found, 1), &u.unit);
		EXPECT_EQ(found, n);
		EXPECT_EQ(got, c.cookie);
		EXPECT_EQ(atm_vpci_find(&d.dev, c.other, nullptr, &found, 1), nullptr);
		EXPECT_EQ(n->vn_vpci, 100u);
		atm_vpci_delete(&u.unit, c.cookie);
	}
}

TEST_F(AtmTree, ASecondAddSharesTheCircuitUntilTheSecondDelete)
{
	atm_dev d("at-1/0/2", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t c1 = 0, c2 = 0;
	vpci_node *n1 = nullptr, *n2 = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n1, vpci_net(1, 40), &c1, nullptr), 0);
	card.next_cookie = c1;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n2, vpci_net(1, 40), &c2, nullptr), 0);
	EXPECT_EQ(n1, n2);
	EXPECT_EQ(n1->vn_refcnt, 2);
	EXPECT_EQ(u.u->al_upvcs, 1);
	atm_vpci_delete(&u.unit, c1);
	EXPECT_EQ(vpci_node_from_vpci_tree(&u.unit, c1), n1);
	EXPECT_FALSE(n1->vn_flags & VN_UP);
	EXPECT_EQ(u.u->al_upvcs, 0);
	EXPECT_EQ(n1->vn_down_since, uint32_t(time_second));
	size_t deletes = 0;
	for (const auto &call : card.calls)
		deletes += call.op == ATM_DELETE_VC;
	EXPECT_EQ(deletes, 0u);
	atm_vpci_delete(&u.unit, c1);
	EXPECT_EQ(vpci_node_from_vpci_tree(&u.unit, c1), nullptr);
	EXPECT_EQ(card.calls.back().op, ATM_DELETE_VC);
}

TEST_F(AtmTree, TheKeyOfAnotherUnitAndThe256thReferenceAreRefused)
{
	atm_dev d("at-1/0/3", 1);
	atm_unit a(d, 0, ATMU_SNAP), b(d, 1, ATMU_SNAP);
	uint32_t c = 0, c2 = 0;
	vpci_node *n = nullptr, *n2 = nullptr;
	ASSERT_EQ(atm_vpci_add(&a.unit, &n, vpci_net(1, 50), &c, nullptr), 0);
	card.next_cookie = c;
	EXPECT_EQ(atm_vpci_add(&b.unit, &n2, vpci_net(1, 51), &c2, nullptr), EADDRINUSE);
	EXPECT_EQ(b.u->al_upvcs, 0);
	EXPECT_EQ(check_shape(d.a->aifd_tree), 1u);
	for (int i = 1; i < 255; i++) {
		card.next_cookie = c;
		ASSERT_EQ(atm_vpci_add(&a.unit, &n2, vpci_net(1, 50), &c2, nullptr), 0);
	}
	EXPECT_EQ(n->vn_refcnt, 255);
	card.next_cookie = c;
	EXPECT_EQ(atm_vpci_add(&a.unit, &n2, vpci_net(1, 50), &c2, nullptr), ERANGE);
	EXPECT_EQ(n->vn_refcnt, 255);
	for (int i = 0; i < 255; i++)
		atm_vpci_delete(&a.unit, c);
	EXPECT_EQ(d.a->aifd_tree, nullptr);
}

TEST_F(AtmTree, TheCardsAnswersDecideTheOpen)
{
	struct {
		int answer;
		int result;
		bool closed;
	} cases[] = {
	    {0, 0, false},
	    {ATM_REPLY_PENDING, 0, true},
	    {EADDRINUSE, 0, false},
	    {ENOSPC, ENOSPC, false},
	};
	for (const auto &c : cases) {
		atm_dev d("at-1/0/4", 1);
		atm_unit u(d, 0, ATMU_SNAP);
		card.add_result = c.answer;
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		EXPECT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(2, 60), &cookie, nullptr), c.result);
		if (c.result != 0) {
			EXPECT_EQ(d.a->aifd_tree, nullptr);
			EXPECT_EQ(u.u->al_upvcs, 0);
			continue;
		}
		EXPECT_EQ(bool(n->vn_flags & VN_CLOSED), c.closed);
		atm_vpci_delete(&u.unit, cookie);
	}
}

TEST_F(AtmTree, ClassOfServiceIsRefusedWhereTheCardCannot)
{
	atm_dev brisa("at-1/0/5", 0), corra("at-1/0/6", 1);
	atm_unit b(brisa, 0, ATMU_SNAP), c(corra, 0, ATMU_CELL_RELAY);
	const vinfo p = vinfo().flags(VI_COS);
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	EXPECT_EQ(atm_vpci_add(&b.unit, &n, vpci_net(1, 70), &cookie, p.b), EINVAL);
	c.u->al_cellmode = 1;
	EXPECT_EQ(atm_vpci_add(&c.unit, &n, vpci_net(1, 70), &cookie, p.b), EINVAL);
	EXPECT_TRUE(card.calls.empty());
}

TEST_F(AtmTree, SubscribedBandwidthFollowsTheShapedCircuits)
{
	atm_dev d("at-1/0/7", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	d.a->aifd_availbw = 100000000;
	// Sustained rates in order; class 0 subscribes nothing; the
	// oversubscribing circuit still opens.
	struct {
		uint8_t cls;
		uint32_t sustain;
		uint64_t after;
	} steps[] = {
	    {2, 60000000, 60000000},
	    {0, 50000000, 60000000},
	    {1, 50000000, 110000000},
	    {3, 1000000, 111000000},
	};
	std::vector<uint32_t> cookies;
	uint32_t vci = 100;
	for (const auto &s : steps) {
		const vinfo p = vinfo().shaping(s.cls, s.sustain, s.sustain, 10);
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, vci++), &cookie, p.b), 0);
		EXPECT_EQ(d.a->aifd_subscribedbw, s.after);
		EXPECT_EQ(bool(n->vn_flags & VN_SUBSCRIBED), s.cls != 0);
		ASSERT_NE(n->vn_traffic, nullptr);
		EXPECT_EQ(std::memcmp(n->vn_traffic, p.b, VINFO_LEN), 0);
		cookies.push_back(cookie);
	}
	atm_vpci_delete(&u.unit, cookies[2]);
	EXPECT_EQ(d.a->aifd_subscribedbw, 61000000u);
	atm_vpci_delete(&u.unit, cookies[1]);
	EXPECT_EQ(d.a->aifd_subscribedbw, 61000000u);
	atm_vpci_delete(&u.unit, cookies[0]);
	atm_vpci_delete(&u.unit, cookies[3]);
	EXPECT_EQ(d.a->aifd_subscribedbw, 0u);
}

TEST_F(AtmTree, CircuitFlagsComeFromTheParametersAndTheAddress)
{
	atm_dev d("at-1/0/8", 1);
	atm_unit ilmi(d, ATM_ILMI_UNIT, ATMU_SNAP), u(d, 1, ATMU_SNAP);
	uint32_t c = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&ilmi.unit, &n, vpci_net(0, 16), &c, nullptr), 0);
	EXPECT_TRUE(n->vn_flags & VN_ILMI);
	atm_vpci_delete(&ilmi.unit, c);
	const vinfo p = vinfo().flags(VI_INARP | VI_PASSIVE);
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(3, 4), &c, p.b), 0);
	EXPECT_EQ(n->vn_flags & (VN_INARP | VN_PASSIVE_OAM | VN_ILMI),
	    VN_INARP | VN_PASSIVE_OAM);
	EXPECT_EQ(n->vn_chan_flag, ATM_F4_CHAN);
	atm_vpci_delete(&u.unit, c);
	const vinfo t = vinfo().flags(VI_TRUNK1);
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(3, 4), &c, t.b), 0);
	EXPECT_TRUE(n->vn_flags & VN_TRUNK);
	EXPECT_EQ(n->vn_chan_flag, 0);
	atm_vpci_delete(&u.unit, c);
}

TEST_F(AtmTree, LocalOutputIsCountedOnTheCircuitOrTheDevice)
{
	atm_dev d("at-1/0/9", 1);
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t c = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 90), &c, nullptr), 0);
	ASSERT_NE(n->vn_vc.ifvc_stats[2], nullptr);
	atm_incr_local_output_stats(&u.unit, c, 300, 2);
	const auto *st = static_cast<const if_traffic *>(n->vn_vc.ifvc_stats[2]);
	EXPECT_EQ(st->iftr_obytes, 300u);
	EXPECT_EQ(st->iftr_opackets, 2u);
	atm_incr_local_output_stats(&u.unit, c + 0x01000000, 10, 1);
	EXPECT_EQ(d.a->aifd_unknown_vc, 1u);
	EXPECT_EQ(st->iftr_obytes, 300u);
	atm_vpci_delete(&u.unit, c);
}

} // namespace
} // namespace atmtest
