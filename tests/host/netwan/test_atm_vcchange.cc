// New parameters for an open circuit: the card is asked to re-shape only
// when the rates or the weight change, the subscribed bandwidth follows
// what it took, the shaping class never changes, OAM starts and stops
// with the period; and a first-generation device's shaped circuits are
// re-shaped when its line's shaping changes.

#include "atm_fixture.h"

#include "netwan/if_ctlr_media.h"
#include "sys/errno.h"

namespace atmtest {
namespace {

size_t
changes()
{
	size_t n = 0;
	for (const auto &c : card.calls)
		n += c.op == ATM_CHANGE_VC;
	return n;
}

struct AtmVcChange : ::testing::Test {
	void SetUp() override
	{
		card = {};
		sent.clear();
		use_fake_clock();
	}
};

TEST_F(AtmVcChange, TheCardReShapesOnlyWhatChanged)
{
	atm_dev d("at-6/0/0", 0);
	atm_unit u(d, 1, ATMU_SNAP);
	vinfo p;
	p.shaping(2, 2000000, 1000000, 10);
	vpci_node *n = nullptr;
	uint32_t cookie = 0;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 40), &cookie, p.b), 0);
	ASSERT_EQ(d.a->aifd_subscribedbw, 1000000u);
	struct row {
		const char *what;
		uint8_t cls;
		uint32_t peak, sustain, burst;
		int card_says, result;
		size_t asked;
		uint32_t subscribed;	// after the change
	} rows[] = {
		{"the same rates", 2, 2000000, 1000000, 10, 0, 0, 0, 1000000},
		{"a higher sustained rate", 2, 2000000, 1500000, 10, 0, 0, 1, 1500000},
		{"another burst", 2, 2000000, 1500000, 20, 0, 0, 1, 1500000},
		{"another class", 1, 2000000, 1500000, 20, 0, EINVAL, 0, 1500000},
		{"refused by the card", 2, 3000000, 2500000, 20, EIO, EIO, 1, 1500000},
		// The refused block was stored all the same: the card is not
		// asked again for it.
		{"the refused rates again", 2, 3000000, 2500000, 20, 0, 0, 0, 1500000},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		card.calls.clear();
		card.change_result = r.card_says;
		vinfo q;
		q.shaping(r.cls, r.peak, r.sustain, r.burst);
		EXPECT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(1, 40), q.b), r.result);
		EXPECT_EQ(changes(), r.asked);
		EXPECT_EQ(d.a->aifd_subscribedbw, r.subscribed);
		if (r.result != EINVAL)
			EXPECT_EQ(vinfo_u32(n->vn_traffic, VINFO_BURST), r.burst);
	}
	// Another circuit's VPCI for the cookie, or no circuit at all.
	EXPECT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(1, 41), p.b), ENODEV);
	EXPECT_EQ(atm_vpci_info_change(&u.unit, cookie + 0x10000000, vpci_net(1, 40), p.b), EINVAL);
	atm_vpci_delete(&u.unit, cookie);
}

TEST_F(AtmVcChange, ACircuitWithoutParametersTakesNoShapingButStartsAndStopsOam)
{
	atm_dev d("at-6/0/1", 0);
	atm_unit u(d, 2, ATMU_SNAP);
	vpci_node *n = nullptr;
	uint32_t cookie = 0;
	ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(2, 50), &cookie, nullptr), 0);
	ASSERT_EQ(n->vn_traffic, nullptr);
	vinfo shaped;
	shaped.shaping(1, 1000000, 1000000, 10);
	EXPECT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(2, 50), shaped.b), EINVAL);

	vinfo oam;
	oam.oam(10, 3, 5).flags(VI_INARP);
	ASSERT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(2, 50), oam.b), 0);
	ASSERT_NE(n->oam, nullptr);
	ASSERT_NE(n->oam->vci_oam, nullptr);
	EXPECT_TRUE(n->vn_flags & VN_OAM);
	EXPECT_TRUE(n->vn_flags & VN_INARP);
	ASSERT_NE(n->vn_traffic, nullptr);
	EXPECT_EQ(changes(), 0u);

	vinfo slower;
	slower.oam(20, 4, 6);
	ASSERT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(2, 50), slower.b), 0);
	EXPECT_EQ(n->oam->period, 200);
	EXPECT_EQ(n->oam->vci_oam->up_threshold, 4);
	EXPECT_EQ(n->oam->vci_oam->down_threshold, 6);
	EXPECT_FALSE(n->vn_flags & VN_INARP);

	vinfo none;
	ASSERT_EQ(atm_vpci_info_change(&u.unit, cookie, vpci_net(2, 50), none.b), 0);
	EXPECT_FALSE(n->vn_flags & VN_OAM);
	EXPECT_TRUE(n->oam == nullptr || n->oam->vci_oam == nullptr);
	atm_vpci_delete(&u.unit, cookie);
}

// The E3 line's shaping hook re-shapes each shaped circuit of a
// first-generation device, and nothing on a second-generation one.
TEST_F(AtmVcChange, TheLinesShapingReShapesTheShapedCircuits)
{
	atm_dev d("at-6/1/0", 0);
	ASSERT_EQ(if_e3_shaping_changed, &atm_vpci_reconfigure_shaping);
	atm_unit u(d, 3, ATMU_SNAP), w(d, 4, ATMU_SNAP);
	vinfo shaped, plain;
	shaped.shaping(3, 2000000, 1000000, 10);
	vpci_node *a = nullptr, *b = nullptr, *c = nullptr;
	uint32_t ca = 0, cb = 0, cc = 0;
	ASSERT_EQ(atm_vpci_add(&u.unit, &a, vpci_net(1, 60), &ca, shaped.b), 0);
	ASSERT_EQ(atm_vpci_add(&w.unit, &b, vpci_net(1, 61), &cb, plain.b), 0);
	ASSERT_EQ(atm_vpci_add(&w.unit, &c, vpci_net(1, 62), &cc, nullptr), 0);
	card.calls.clear();
	if_e3_shaping_changed(&d.dev);
	ASSERT_EQ(changes(), 1u);
	EXPECT_EQ(card.calls[0].unit, 3u);

	atm_dev g2("at-6/1/1", 1);
	card.calls.clear();
	if_e3_shaping_changed(&g2.dev);
	EXPECT_EQ(changes(), 0u);
	atm_vpci_delete(&u.unit, ca);
	atm_vpci_delete(&w.unit, cb);
	atm_vpci_delete(&w.unit, cc);
}

} // namespace
} // namespace atmtest
