// Gigabit link set-up against the register model: flow control resolved
// from the two advertisements after copper negotiation, and a fibre link
// forced up when the partner does not negotiate and released when it does.

#include <gtest/gtest.h>

#include "dev/em/if_em_hw.h"
#include "fake_em_regs.h"

using namespace kernel;

namespace {

constexpr uint16_t P = NWAY_AR_PAUSE, A = NWAY_AR_ASM_DIR;

TEST(EmLink, FlowControlResolvedAfterNegotiation)
{
	// The result depends on the request as well as on the two advertisements: rows one and two
	// differ only in what was asked. The two rows with P | A against 0 and full requested differ
	// only in strict, which turns the result from receive pause into none.
	struct row {
		const char *what;
		uint16_t local, partner;
		em_fc_type requested;
		bool strict, full_duplex;
		em_fc_type want;
	} rows[] = {
	    {"both pause, full asked", P, P, em_fc_full, false, true, em_fc_full},
	    {"both pause, receive asked", P, P, em_fc_rx_pause, false, true, em_fc_rx_pause},
	    {"local asymmetric, partner both", A, P | A, em_fc_tx_pause, false, true, em_fc_tx_pause},
	    {"local both, partner asymmetric", P | A, A, em_fc_full, false, true, em_fc_rx_pause},
	    {"no agreement, none asked", P | A, 0, em_fc_none, false, true, em_fc_none},
	    {"no agreement, transmit asked", A, A, em_fc_tx_pause, false, true, em_fc_none},
	    {"no agreement, strict IEEE", P | A, 0, em_fc_full, true, true, em_fc_none},
	    {"no agreement otherwise", P | A, 0, em_fc_full, false, true, em_fc_rx_pause},
	    {"half duplex", P, P, em_fc_full, false, false, em_fc_none},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		FakeEmRegs regs;
		em_hw *hw = &regs.hw;
		hw->mac_type = em_82540;
		hw->media_type = em_media_type_copper;
		hw->phy_type = em_phy_m88;
		hw->autoneg = 1;
		hw->original_fc = r.requested;
		hw->fc = r.requested;
		hw->fc_strict_ieee = r.strict;
		// The model runs no negotiation, so the PHY registers are loaded as if it had just
		// completed with these two advertisements.
		regs.phy[PHY_STATUS] = MII_SR_AUTONEG_COMPLETE | MII_SR_LINK_STATUS;
		regs.phy[PHY_AUTONEG_ADV] = r.local;
		regs.phy[PHY_LP_ABILITY] = r.partner;
		regs.regs[E1000_STATUS / 4] = (r.full_duplex ? E1000_STATUS_FD : 0) | E1000_STATUS_LU;
		// Both pause bits start set, so a row that expects none proves they are cleared and not
		// merely left alone.
		regs.regs[E1000_CTRL / 4] = E1000_CTRL_TFCE | E1000_CTRL_RFCE;
		ASSERT_EQ(em_config_fc_after_link_up(hw), E1000_SUCCESS);
		EXPECT_EQ(hw->fc, r.want);
		uint32_t ctrl = regs.regs[E1000_CTRL / 4];
		// Receive pause maps to RFCE, transmit pause to TFCE, and full to both.
		bool rx = r.want == em_fc_rx_pause || r.want == em_fc_full;
		bool tx = r.want == em_fc_tx_pause || r.want == em_fc_full;
		EXPECT_EQ((ctrl & E1000_CTRL_RFCE) != 0, rx);
		EXPECT_EQ((ctrl & E1000_CTRL_TFCE) != 0, tx);
	}
}

TEST(EmLink, FibreForcedUpWithoutANegotiatingPartnerAndReleased)
{
	FakeEmRegs regs;
	em_hw *hw = &regs.hw;
	hw->mac_type = em_82545;
	hw->media_type = em_media_type_fiber;
	hw->fc = em_fc_full;
	hw->original_fc = em_fc_full;
	// hw->txcw keeps the negotiating configuration word. Forcing the link changes only the
	// register, so the saved word can be written back later.
	hw->txcw = E1000_TXCW_ANE | 0x1a0;
	regs.regs[E1000_TXCW / 4] = hw->txcw;
	// Signal present (pin 1 set on the 82540 family and later), no link,
	// and no configuration words from the partner.
	regs.regs[E1000_CTRL / 4] = E1000_CTRL_SWDPIN1;
	ASSERT_EQ(em_check_for_link(hw), E1000_SUCCESS);
	EXPECT_EQ(hw->autoneg_failed, 1) << "the first check only marks the failure";
	EXPECT_EQ(regs.regs[E1000_TXCW / 4], hw->txcw);
	EXPECT_EQ(regs.regs[E1000_CTRL / 4] & E1000_CTRL_SLU, 0u);
	// With autoneg_failed already set, the second check forces the link: negotiation is switched
	// off in TXCW, and link up, full duplex and both pause directions are set in CTRL.
	ASSERT_EQ(em_check_for_link(hw), E1000_SUCCESS);
	EXPECT_EQ(regs.regs[E1000_TXCW / 4], hw->txcw & ~E1000_TXCW_ANE);
	uint32_t ctrl = regs.regs[E1000_CTRL / 4];
	EXPECT_EQ(ctrl & (E1000_CTRL_SLU | E1000_CTRL_FD), E1000_CTRL_SLU | E1000_CTRL_FD);
	EXPECT_EQ(ctrl & (E1000_CTRL_RFCE | E1000_CTRL_TFCE), E1000_CTRL_RFCE | E1000_CTRL_TFCE)
	    << "the requested flow control, forced";
	// The partner starts negotiating: the link goes back to negotiation.
	regs.regs[E1000_RXCW / 4] = E1000_RXCW_C;
	// Together with the configuration words in RXCW, this presents a forced link that is up with a
	// partner now negotiating. The next check must restore the saved word and drop the forced
	// link.
	regs.regs[E1000_STATUS / 4] = E1000_STATUS_LU;
	ASSERT_EQ(em_check_for_link(hw), E1000_SUCCESS);
	EXPECT_EQ(regs.regs[E1000_TXCW / 4], hw->txcw);
	EXPECT_EQ(regs.regs[E1000_CTRL / 4] & E1000_CTRL_SLU, 0u);
	// Without signal nothing is forced.
	FakeEmRegs dark;
	dark.hw.mac_type = em_82545;
	dark.hw.media_type = em_media_type_fiber;
	dark.hw.fc = em_fc_full;
	dark.hw.txcw = E1000_TXCW_ANE;
	// Two checks were enough to force the link above, so a third rules out that it is merely
	// delayed. CTRL starts at zero here, which leaves the signal pin clear.
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(em_check_for_link(&dark.hw), E1000_SUCCESS);
	EXPECT_EQ(dark.regs[E1000_CTRL / 4] & E1000_CTRL_SLU, 0u);
}

} // namespace
