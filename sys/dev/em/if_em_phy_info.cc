// What the PHY reports of a copper link (cable, polarity, MDI/MDI-X,
// receiver states), and the check of the MDI setting against the
// negotiation setting. Diagnostics tools read these; link set-up does not.

#include "dev/em/if_em_hw.h"

namespace kernel {

namespace {

constexpr uint16_t SR_1000T_LOCAL_RX_STATUS = 0x2000;
constexpr uint16_t SR_1000T_REMOTE_RX_STATUS = 0x1000;
constexpr uint16_t IGP01E1000_PSSR_MDIX = 0x0800;
constexpr uint16_t IGP01E1000_PSSR_SPEED_1000 = 0xc000;
constexpr uint16_t M88E1000_PSCR_10BT_EXT_DIST = 0x0080;
constexpr uint16_t M88E1000_PSCR_POLARITY_REVERSAL = 0x0002;
constexpr uint16_t M88E1000_PSSR_MDIX = 0x0040;
constexpr uint16_t M88E1000_PSSR_SPEED = 0xc000;
constexpr uint16_t M88E1000_PSSR_1000MBS = 0x8000;

// The receiver states of a 1000BASE-T link.
int32_t
em_phy_rx_status(em_hw *hw, em_phy_info *phy_info)
{
	uint16_t data;
	if (em_read_phy_reg(hw, PHY_1000T_STATUS, &data))
		return E1000_ERR_PHY;
	phy_info->local_rx = (data & SR_1000T_LOCAL_RX_STATUS) ? 1 : 0;
	phy_info->remote_rx = (data & SR_1000T_REMOTE_RX_STATUS) ? 1 : 0;
	return E1000_SUCCESS;
}

} // namespace

int32_t
em_phy_igp_get_info(em_hw *hw, em_phy_info *phy_info)
{
	phy_info->downshift = hw->speed_downgraded;
	phy_info->extended_10bt_distance = 0;
	phy_info->polarity_correction = 0;
	uint16_t polarity;
	if (em_check_polarity(hw, &polarity))
		return E1000_ERR_PHY;
	phy_info->cable_polarity = polarity;
	uint16_t data;
	if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_STATUS, &data))
		return E1000_ERR_PHY;
	phy_info->mdix_mode = (data & IGP01E1000_PSSR_MDIX) ? 1 : 0;
	if ((data & IGP01E1000_PSSR_SPEED_1000) != IGP01E1000_PSSR_SPEED_1000)
		return E1000_SUCCESS;
	if (em_phy_rx_status(hw, phy_info))
		return E1000_ERR_PHY;
	uint16_t min_length, max_length;
	if (em_get_cable_length(hw, &min_length, &max_length))
		return E1000_ERR_PHY;
	uint16_t average = uint16_t((min_length + max_length) / 2);
	if (average <= 50)
		phy_info->cable_length = em_cable_length_50;
	else if (average <= 80)
		phy_info->cable_length = em_cable_length_50_80;
	else if (average <= 110)
		phy_info->cable_length = em_cable_length_80_110;
	else if (average <= 140)
		phy_info->cable_length = em_cable_length_110_140;
	else
		phy_info->cable_length = em_cable_length_140;
	return E1000_SUCCESS;
}

int32_t
em_phy_m88_get_info(em_hw *hw, em_phy_info *phy_info)
{
	phy_info->downshift = hw->speed_downgraded;
	uint16_t data;
	if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, &data))
		return E1000_ERR_PHY;
	phy_info->extended_10bt_distance = (data & M88E1000_PSCR_10BT_EXT_DIST) ? 1 : 0;
	phy_info->polarity_correction = (data & M88E1000_PSCR_POLARITY_REVERSAL) ? 1 : 0;
	uint16_t polarity;
	if (em_check_polarity(hw, &polarity))
		return E1000_ERR_PHY;
	phy_info->cable_polarity = polarity;
	if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_STATUS, &data))
		return E1000_ERR_PHY;
	phy_info->mdix_mode = (data & M88E1000_PSSR_MDIX) ? 1 : 0;
	if ((data & M88E1000_PSSR_SPEED) != M88E1000_PSSR_1000MBS)
		return E1000_SUCCESS;
	phy_info->cable_length = (data >> 7) & 7;
	return em_phy_rx_status(hw, phy_info);
}

int32_t
em_phy_get_info(em_hw *hw, em_phy_info *phy_info)
{
	phy_info->cable_length = em_phy_info_undefined;
	phy_info->extended_10bt_distance = em_phy_info_undefined;
	phy_info->cable_polarity = em_phy_info_undefined;
	phy_info->downshift = em_phy_info_undefined;
	phy_info->polarity_correction = em_phy_info_undefined;
	phy_info->mdix_mode = em_phy_info_undefined;
	phy_info->local_rx = em_phy_info_undefined;
	phy_info->remote_rx = em_phy_info_undefined;
	if (hw->media_type != em_media_type_copper)
		return E1000_ERR_CONFIG;
	uint16_t status;
	// The link bit latches low: the second read tells the present state.
	if (em_read_phy_reg(hw, PHY_STATUS, &status) || em_read_phy_reg(hw, PHY_STATUS, &status))
		return E1000_ERR_PHY;
	if (!(status & MII_SR_LINK_STATUS))
		return E1000_ERR_CONFIG;
	if (hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2)
		return em_phy_igp_get_info(hw, phy_info);
	if (hw->phy_type == em_phy_m88)
		return em_phy_m88_get_info(hw, phy_info);
	return E1000_ERR_PHY_TYPE;
}

int32_t
em_validate_mdi_setting(em_hw *hw)
{
	// Automatic crossover needs negotiation; without it the port is MDI.
	if (!hw->autoneg && (hw->mdix == 0 || hw->mdix == 3)) {
		hw->mdix = 1;
		return E1000_ERR_CONFIG;
	}
	return E1000_SUCCESS;
}

} // namespace kernel
