// The retry queue of circuit opens the card has not answered: retries,
// give-up, the per-run limit and the timer.

#include "atm_fixture.h"

namespace atmtest {
namespace {

struct AtmPending : ::testing::Test {
	void SetUp() override
	{
		card = {};
		use_fake_clock();
	}
	// The card answers every open late and queues it, as the media
	// module does.
	static int late_card(ifl *l, ifd *d, uint32_t vpci, uint32_t *cookie, const uint8_t *p,
	    vpci_node *n, int op)
	{
		const int r = card_action(l, d, vpci, cookie, p, n, op);
		if (op == ATM_ADD_VC || op == ATM_OPEN_VC || op == ATM_OPEN_CRPORT ||
		    op == ATM_OPEN_CRVPI) {
			EXPECT_EQ(atm_add_to_pending_op_queue(n), 0);
			return ATM_REPLY_PENDING;
		}
		return r;
	}
	size_t opens(int op = ATM_OPEN_VC) const
	{
		size_t k = 0;
		for (const auto &c : card.calls)
			k += c.op == op;
		return k;
	}
};

TEST_F(AtmPending, AnOpenNeverAnsweredIsTriedThreeTimesThenGivenUp)
{
	atm_dev d("at-3/0/0", 1);
	d.a->aifd_vpci_action = late_card;
	atm_unit u(d, 0, ATMU_SNAP);
	const atm_pending_stats before = atm_pending_counters();
	uint32_t c = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 33), &c, nullptr), 0);
	EXPECT_TRUE(n->vn_flags & VN_CLOSED);
	ASSERT_EQ(pend_armed.size(), 1u);
	EXPECT_EQ(pend_armed.back(), 50u);
	for (int round = 1; round <= 2; round++) {
		now += 50;
		atm_pending_ops_timer(nullptr);
		EXPECT_EQ(opens(), size_t(round));
		EXPECT_NE(n->vn_pending, nullptr);
	}
	now += 50;
	atm_pending_ops_timer(nullptr);
	EXPECT_EQ(opens(), 2u);
	EXPECT_EQ(n->vn_pending, nullptr);
	EXPECT_TRUE(n->vn_flags & VN_CLOSED);
	const atm_pending_stats after = atm_pending_counters();
	EXPECT_EQ(after.giveups, before.giveups + 1);
	EXPECT_EQ(after.retries, before.retries + 2);
	EXPECT_EQ(after.timer_expiry, 0u);
	// A reply after the give-up finds nothing to take off.
	atm_rem_from_pending_op_queue(n);
	EXPECT_EQ(atm_pending_counters().size, after.size);
	atm_vpci_delete(&u.unit, c);
}

TEST_F(AtmPending, ThirtyAtOnceAreRetriedTwentyFiveThenFive)
{
	atm_dev d("at-3/0/1", 1);
	d.a->aifd_vpci_action = late_card;
	atm_unit u(d, 0, ATMU_SNAP);
	std::vector<uint32_t> cookies(30);
	for (uint32_t i = 0; i < 30; i++) {
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 100 + i), &cookies[i], nullptr), 0);
	}
	EXPECT_EQ(atm_pending_counters().size, 30u);
	EXPECT_GE(atm_pending_counters().high_water, 30u);
	now += 50;
	atm_pending_ops_timer(nullptr);
	EXPECT_EQ(opens(), 25u);
	EXPECT_EQ(pend_armed.back(), 20u);
	now += 20;
	atm_pending_ops_timer(nullptr);
	EXPECT_EQ(opens(), 30u);
	for (uint32_t c : cookies)
		atm_vpci_delete(&u.unit, c);
	EXPECT_EQ(atm_pending_counters().size, 0u);
	EXPECT_EQ(atm_pending_counters().timer_expiry, 0u);
}

TEST_F(AtmPending, TheLastRemovalCancelsTheTimerAndTheNextAddArmsIt)
{
	atm_dev d("at-3/0/2", 1);
	d.a->aifd_vpci_action = late_card;
	atm_unit u(d, 0, ATMU_SNAP);
	uint32_t c = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 34), &c, nullptr), 0);
	// The card answers: the media module takes the node off.
	atm_rem_from_pending_op_queue(n);
	EXPECT_EQ(pend_armed.back(), 0u);
	EXPECT_EQ(atm_pending_counters().timer_expiry, 0u);
	now += 7;
	uint32_t c2 = 0;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 35), &c2, nullptr), 0);
	EXPECT_EQ(pend_armed.back(), 50u);
	EXPECT_EQ(atm_pending_counters().timer_expiry, now + 50);
	atm_vpci_delete(&u.unit, c);
	atm_vpci_delete(&u.unit, c2);
}

TEST_F(AtmPending, CellRelayUnitsRetryByTheirCrossConnectKind)
{
	struct {
		uint8_t kind;
		int op;
	} cases[] = {{1, ATM_OPEN_CRVPI}, {4, ATM_OPEN_CRPORT}, {0, ATM_OPEN_VC}};
	for (const auto &k : cases) {
		card = {};
		atm_dev d("at-3/0/3", 1);
		d.a->aifd_vpci_action = late_card;
		atm_unit u(d, 0, ATMU_CELL_RELAY);
		u.u->al_xckind = k.kind;
		uint32_t c = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 36), &c, nullptr), 0);
		now += 50;
		atm_pending_ops_timer(nullptr);
		EXPECT_EQ(opens(k.op), 1u) << int(k.kind);
		atm_vpci_delete(&u.unit, c);
	}
}

} // namespace
} // namespace atmtest
