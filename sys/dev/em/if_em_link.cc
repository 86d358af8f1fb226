// Link set-up: flow-control defaults and registers, fibre/SerDes and
// copper set-up, the periodic link check, flow-control resolution after
// auto-negotiation, and speed/duplex reporting.

#include "dev/em/if_em_hw.h"

namespace kernel {

namespace {

int32_t
em_phy_status(em_hw *hw, uint16_t *status)
{
	// The link bit latches low: read twice for the current state.
	if (em_read_phy_reg(hw, PHY_STATUS, status) < 0 ||
	    em_read_phy_reg(hw, PHY_STATUS, status) < 0)
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

void
em_config_mac_to_phy(em_hw *hw)
{
	if (hw->mac_type >= em_82544)
		return;
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	ctrl |= E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX;
	ctrl &= ~(E1000_CTRL_SPD_SEL | E1000_CTRL_ILOS);
	uint16_t data;
	if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_STATUS, &data) < 0)
		return;
	if (data & 0x2000)
		ctrl |= E1000_CTRL_FD;
	else
		ctrl &= ~E1000_CTRL_FD;
	em_config_collision_dist(hw);
	if (((data >> 14) & 3) == 2)
		ctrl |= E1000_CTRL_SPD_1000;
	else if (((data >> 14) & 3) == 1)
		ctrl |= E1000_CTRL_SPD_100;
	em_write_reg(hw, E1000_CTRL, ctrl);
}

int32_t
em_adjust_serdes_amplitude(em_hw *hw)
{
	if (hw->media_type != em_media_type_internal_serdes)
		return E1000_SUCCESS;
	if (hw->mac_type != em_82545_rev_3 && hw->mac_type != em_82546_rev_3)
		return E1000_SUCCESS;
	uint16_t eeprom_data;
	if (em_read_eeprom(hw, 6, 1, &eeprom_data) < 0)
		return E1000_ERR_EEPROM;
	if (eeprom_data != 0xffff) {
		if (em_write_phy_reg(hw, 26, eeprom_data & 0xf) < 0)
			return E1000_ERR_PHY;
	}
	return E1000_SUCCESS;
}

int32_t
em_setup_fiber_serdes_link(em_hw *hw)
{
	if (hw->mac_type == em_82571 || hw->mac_type == em_82572)
		em_write_reg(hw, E1000_SCTL, 0x0400);
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	uint32_t signal = 0;
	if (hw->media_type == em_media_type_fiber)
		signal = hw->mac_type > em_82544 ? uint32_t(E1000_CTRL_SWDPIN1) : 0u;
	int32_t ret = em_adjust_serdes_amplitude(hw);
	if (ret)
		return ret;
	ctrl &= ~E1000_CTRL_LRST;
	ret = em_set_vco_speed(hw);
	if (ret)
		return ret;
	em_config_collision_dist(hw);
	uint32_t txcw;
	switch (hw->fc) {
	case em_fc_none: txcw = E1000_TXCW_ANE | E1000_TXCW_FD; break;
	case em_fc_rx_pause:
	case em_fc_full:
		txcw = E1000_TXCW_ANE | E1000_TXCW_FD | E1000_TXCW_PAUSE | E1000_TXCW_ASM_DIR;
		break;
	case em_fc_tx_pause: txcw = E1000_TXCW_ANE | E1000_TXCW_FD | E1000_TXCW_ASM_DIR; break;
	default: return E1000_ERR_CONFIG;
	}
	em_write_reg(hw, E1000_TXCW, txcw);
	em_write_reg(hw, E1000_CTRL, ctrl);
	em_write_flush(hw);
	hw->txcw = txcw;
	em_delay_ms(1);
	if (hw->media_type == em_media_type_internal_serdes ||
	    (em_read_reg(hw, E1000_CTRL) & E1000_CTRL_SWDPIN1) == signal) {
		int i;
		for (i = 0; i < 50; i++) {
			em_delay_ms(10);
			if (em_read_reg(hw, E1000_STATUS) & E1000_STATUS_LU)
				break;
		}
		if (i == 50) {
			hw->autoneg_failed = 1;
			ret = em_check_for_link(hw);
			if (ret)
				return ret;
		}
		hw->autoneg_failed = 0;
	}
	return E1000_SUCCESS;
}

} // namespace

int32_t
em_phy_setup_autoneg(em_hw *hw)
{
	uint16_t adv, gig;
	if (em_read_phy_reg(hw, PHY_AUTONEG_ADV, &adv) < 0 ||
	    em_read_phy_reg(hw, PHY_1000T_CTRL, &gig) < 0)
		return E1000_ERR_PHY;
	adv &= ~0x01e0;
	gig &= ~0x0300;
	if (hw->autoneg_advertised & ADVERTISE_10_HALF) adv |= NWAY_AR_10T_HD_CAPS;
	if (hw->autoneg_advertised & ADVERTISE_10_FULL) adv |= NWAY_AR_10T_FD_CAPS;
	if (hw->autoneg_advertised & ADVERTISE_100_HALF) adv |= NWAY_AR_100TX_HD_CAPS;
	if (hw->autoneg_advertised & ADVERTISE_100_FULL) adv |= NWAY_AR_100TX_FD_CAPS;
	if (hw->autoneg_advertised & ADVERTISE_1000_FULL) gig |= CR_1000T_FD_CAPS;
	switch (hw->fc) {
	case em_fc_none: adv &= ~(NWAY_AR_ASM_DIR | NWAY_AR_PAUSE); break;
	case em_fc_rx_pause:
	case em_fc_full: adv |= NWAY_AR_ASM_DIR | NWAY_AR_PAUSE; break;
	case em_fc_tx_pause: adv |= NWAY_AR_ASM_DIR; adv &= ~NWAY_AR_PAUSE; break;
	default: return E1000_ERR_CONFIG;
	}
	if (em_write_phy_reg(hw, PHY_AUTONEG_ADV, adv) < 0 ||
	    em_write_phy_reg(hw, PHY_1000T_CTRL, gig) < 0)
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

namespace {

int32_t
em_wait_autoneg(em_hw *hw)
{
	for (int i = 45; i > 0; i--) {
		uint16_t status;
		if (em_phy_status(hw, &status))
			return E1000_ERR_PHY;
		if (status & MII_SR_AUTONEG_COMPLETE)
			return E1000_SUCCESS;
		em_delay_ms(100);
	}
	return E1000_SUCCESS;
}

int32_t
em_phy_force_speed_duplex(em_hw *hw)
{
	hw->fc = em_fc_none;
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	ctrl |= E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX;
	ctrl &= ~(E1000_CTRL_SPD_SEL | E1000_CTRL_ASDE);
	uint16_t mii;
	if (em_read_phy_reg(hw, PHY_CTRL, &mii) < 0)
		return E1000_ERR_PHY;
	mii &= ~MII_CR_AUTO_NEG_EN;
	if (hw->forced_speed_duplex == em_100_full || hw->forced_speed_duplex == em_10_full) {
		ctrl |= E1000_CTRL_FD;
		mii |= MII_CR_FULL_DUPLEX;
	} else {
		ctrl &= ~E1000_CTRL_FD;
		mii &= ~MII_CR_FULL_DUPLEX;
	}
	if (hw->forced_speed_duplex == em_100_full || hw->forced_speed_duplex == em_100_half) {
		ctrl |= E1000_CTRL_SPD_100;
		mii |= MII_CR_SPEED_SELECT_LSB;
		mii &= ~MII_CR_SPEED_SELECT_MSB;
	} else {
		mii &= ~(MII_CR_SPEED_SELECT_MSB | MII_CR_SPEED_SELECT_LSB);
	}
	em_config_collision_dist(hw);
	em_write_reg(hw, E1000_CTRL, ctrl);
	uint16_t data;
	if (hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2) {
		if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_CTRL, &data) < 0 ||
		    em_write_phy_reg(hw, IGP01E1000_PHY_PORT_CTRL, data & ~0x3000) < 0)
			return E1000_ERR_PHY;
	} else if (hw->phy_type == em_phy_m88) {
		if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, &data) < 0 ||
		    em_write_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, data & ~0x0060) < 0)
			return E1000_ERR_PHY;
		mii |= MII_CR_RESET;
	}
	if (em_write_phy_reg(hw, PHY_CTRL, mii) < 0)
		return E1000_ERR_PHY;
	em_delay_us(1);
	if (hw->wait_autoneg_complete) {
		uint16_t status = 0;
		for (int pass = 0; pass < 2 && !(status & MII_SR_LINK_STATUS); pass++) {
			if (pass == 1 && hw->phy_type == em_phy_m88 && em_phy_reset_dsp(hw))
				return E1000_ERR_PHY;
			for (int i = 20; i > 0; i--) {
				if (em_phy_status(hw, &status))
					return E1000_ERR_PHY;
				if (status & MII_SR_LINK_STATUS)
					break;
				em_delay_ms(100);
			}
		}
	}
	if (hw->phy_type == em_phy_m88) {
		if (em_read_phy_reg(hw, M88E1000_EXT_PHY_SPEC_CTRL, &data) < 0 ||
		    em_write_phy_reg(hw, M88E1000_EXT_PHY_SPEC_CTRL, data | 0x0070) < 0 ||
		    em_read_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, &data) < 0 ||
		    em_write_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, data | 0x0800) < 0)
			return E1000_ERR_PHY;
		if ((hw->mac_type == em_82543 || hw->mac_type == em_82544) &&
		    !hw->autoneg && (hw->forced_speed_duplex == em_10_full ||
		    hw->forced_speed_duplex == em_10_half))
			return em_polarity_reversal_workaround(hw);
	}
	return E1000_SUCCESS;
}

int32_t
em_copper_link_igp_setup(em_hw *hw)
{
	if (hw->phy_reset_disable)
		return E1000_SUCCESS;
	if (em_phy_reset(hw))
		return E1000_ERR_PHY;
	em_delay_ms(15);
	uint32_t led = em_read_reg(hw, E1000_LEDCTL);
	em_write_reg(hw, E1000_LEDCTL, (led & 0xfffff0ff) | 0x0300 | 0x07000000);
	if (em_set_d3_lplu_state(hw, false) || em_set_d0_lplu_state(hw, false))
		return E1000_ERR_PHY;
	uint16_t data;
	if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_CTRL, &data))
		return E1000_ERR_PHY;
	if (hw->mac_type == em_82541 || hw->mac_type == em_82547) {
		hw->dsp_config_state = em_dsp_config_disabled;
		data &= ~0x3000;
		hw->mdix = 1;
	} else {
		hw->dsp_config_state = em_dsp_config_enabled;
		data &= ~0x1000;
		switch (hw->mdix) {
		case 1: data &= ~0x2000; break;
		case 2: data |= 0x2000; break;
		default: data |= 0x1000; break;
		}
	}
	if (em_write_phy_reg(hw, IGP01E1000_PHY_PORT_CTRL, data))
		return E1000_ERR_PHY;
	if (hw->autoneg) {
		if (hw->ffe_config_state == em_ffe_config_active)
			hw->ffe_config_state = em_ffe_config_enabled;
		if (hw->dsp_config_state == em_dsp_config_activated)
			hw->dsp_config_state = em_dsp_config_enabled;
		uint16_t gig;
		if (hw->autoneg_advertised == ADVERTISE_1000_FULL) {
			if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG, &data) ||
			    em_write_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG, data & ~0x0080) ||
			    em_read_phy_reg(hw, PHY_1000T_CTRL, &gig) ||
			    em_write_phy_reg(hw, PHY_1000T_CTRL, gig & ~CR_1000T_MS_ENABLE))
				return E1000_ERR_PHY;
		}
		if (em_read_phy_reg(hw, PHY_1000T_CTRL, &gig))
			return E1000_ERR_PHY;
		hw->original_master_slave = (gig & CR_1000T_MS_ENABLE) ?
		    ((gig & CR_1000T_MS_VALUE) ? em_ms_force_master : em_ms_force_slave) :
		    em_ms_auto;
		switch (hw->master_slave) {
		case em_ms_force_master: gig |= CR_1000T_MS_ENABLE | CR_1000T_MS_VALUE; break;
		case em_ms_force_slave: gig |= CR_1000T_MS_ENABLE; gig &= ~CR_1000T_MS_VALUE; break;
		case em_ms_auto: gig &= ~CR_1000T_MS_ENABLE; break;
		default: break;
		}
		if (em_write_phy_reg(hw, PHY_1000T_CTRL, gig))
			return E1000_ERR_PHY;
	}
	return E1000_SUCCESS;
}

int32_t
em_copper_link_mgp_setup(em_hw *hw)
{
	if (hw->phy_reset_disable)
		return E1000_SUCCESS;
	uint16_t data;
	if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, &data))
		return E1000_ERR_PHY;
	data |= 0x0800;
	data &= ~0x0060;
	switch (hw->mdix) {
	case 1: break;
	case 2: data |= 0x0020; break;
	case 3: data |= 0x0040; break;
	default: data |= 0x0060; break;
	}
	data &= ~0x0002;
	if (hw->disable_polarity_correction == 1)
		data |= 0x0002;
	if (em_write_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, data))
		return E1000_ERR_PHY;
	if (hw->phy_revision < 4) {
		if (em_read_phy_reg(hw, M88E1000_EXT_PHY_SPEC_CTRL, &data))
			return E1000_ERR_PHY;
		data = uint16_t((data & 0xf08f) | 0x0070 | 0x0100);
		if (em_write_phy_reg(hw, M88E1000_EXT_PHY_SPEC_CTRL, data))
			return E1000_ERR_PHY;
	}
	return em_phy_reset(hw) ? E1000_ERR_PHY : E1000_SUCCESS;
}

int32_t
em_copper_link_postconfig(em_hw *hw)
{
	if (hw->mac_type >= em_82544)
		em_config_collision_dist(hw);
	else
		em_config_mac_to_phy(hw);
	int32_t ret = em_config_fc_after_link_up(hw);
	if (ret)
		return ret;
	if (hw->phy_type == em_phy_igp)
		return em_config_dsp_after_link_change(hw, true);
	return E1000_SUCCESS;
}

} // namespace

// The MAC side of a copper link and the PHY's identity and class.
int32_t
em_copper_link_preconfig(em_hw *hw)
{
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	if (hw->mac_type > em_82543) {
		ctrl |= E1000_CTRL_SLU;
		ctrl &= ~(E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX);
		em_write_reg(hw, E1000_CTRL, ctrl);
	} else {
		ctrl |= E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX | E1000_CTRL_SLU;
		em_write_reg(hw, E1000_CTRL, ctrl);
		int32_t r = em_phy_hw_reset(hw);
		if (r)
			return r;
	}
	int32_t ret = em_detect_gig_phy(hw);
	if (ret)
		return ret;
	ret = em_set_phy_mode(hw);
	if (ret)
		return ret;
	if (hw->mac_type == em_82545_rev_3 || hw->mac_type == em_82546_rev_3) {
		uint16_t data;
		if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, &data) ||
		    em_write_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, data | 0x0008))
			return E1000_ERR_PHY;
	}
	if (hw->mac_type <= em_82543 || (hw->mac_type >= em_82541 &&
	    hw->mac_type <= em_82547_rev_2))
		hw->phy_reset_disable = 0;
	return E1000_SUCCESS;
}

// Advertises what the port supports of the configured speeds and
// restarts negotiation.
int32_t
em_copper_link_autoneg(em_hw *hw)
{
	hw->autoneg_advertised &= AUTONEG_ADVERTISE_SPEED_DEFAULT;
	if (hw->autoneg_advertised == 0)
		hw->autoneg_advertised = AUTONEG_ADVERTISE_SPEED_DEFAULT;
	int32_t ret = em_phy_setup_autoneg(hw);
	if (ret)
		return ret;
	uint16_t data;
	if (em_read_phy_reg(hw, PHY_CTRL, &data) ||
	    em_write_phy_reg(hw, PHY_CTRL, data | MII_CR_AUTO_NEG_EN | MII_CR_RESTART_AUTO_NEG))
		return E1000_ERR_PHY;
	if (hw->wait_autoneg_complete) {
		ret = em_wait_autoneg(hw);
		if (ret)
			return ret;
	}
	hw->get_link_status = 1;
	return E1000_SUCCESS;
}

namespace {

int32_t
em_setup_copper_link(em_hw *hw)
{
	int32_t ret = em_copper_link_preconfig(hw);
	if (ret)
		return ret;
	if (hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2)
		ret = em_copper_link_igp_setup(hw);
	else if (hw->phy_type == em_phy_m88)
		ret = em_copper_link_mgp_setup(hw);
	if (ret)
		return ret;

	ret = hw->autoneg ? em_copper_link_autoneg(hw) : em_phy_force_speed_duplex(hw);
	if (ret)
		return ret;
	uint16_t data;
	for (int i = 0; i < 10; i++) {
		if (em_phy_status(hw, &data))
			return E1000_ERR_PHY;
		if (data & MII_SR_LINK_STATUS)
			return em_copper_link_postconfig(hw);
		em_delay_us(10);
	}
	return E1000_SUCCESS;
}

} // namespace

void
em_config_collision_dist(em_hw *hw)
{
	uint32_t tctl = em_read_reg(hw, E1000_TCTL);
	tctl = (tctl & 0xffc00fff) | 0x00040000;
	em_write_reg(hw, E1000_TCTL, tctl);
	em_write_flush(hw);
}

int32_t
em_force_mac_fc(em_hw *hw)
{
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	switch (hw->fc) {
	case em_fc_none: ctrl &= ~(E1000_CTRL_TFCE | E1000_CTRL_RFCE); break;
	case em_fc_rx_pause: ctrl &= ~E1000_CTRL_TFCE; ctrl |= E1000_CTRL_RFCE; break;
	case em_fc_tx_pause: ctrl &= ~E1000_CTRL_RFCE; ctrl |= E1000_CTRL_TFCE; break;
	case em_fc_full: ctrl |= E1000_CTRL_TFCE | E1000_CTRL_RFCE; break;
	default: return E1000_ERR_CONFIG;
	}
	if (hw->mac_type == em_82542_rev2_0)
		ctrl &= ~E1000_CTRL_TFCE;
	em_write_reg(hw, E1000_CTRL, ctrl);
	return E1000_SUCCESS;
}

int32_t
em_config_fc_after_link_up(em_hw *hw)
{
	bool fibre = hw->media_type == em_media_type_fiber ||
	    hw->media_type == em_media_type_internal_serdes;
	if ((fibre && hw->autoneg_failed) ||
	    (hw->media_type == em_media_type_copper && !hw->autoneg)) {
		int32_t r = em_force_mac_fc(hw);
		if (r)
			return r;
	}
	if (hw->media_type != em_media_type_copper || !hw->autoneg)
		return E1000_SUCCESS;
	uint16_t status, adv, lp;
	if (em_phy_status(hw, &status))
		return E1000_ERR_PHY;
	if (!(status & MII_SR_AUTONEG_COMPLETE))
		return E1000_SUCCESS;
	if (em_read_phy_reg(hw, PHY_AUTONEG_ADV, &adv) ||
	    em_read_phy_reg(hw, PHY_LP_ABILITY, &lp))
		return E1000_ERR_PHY;
	if ((adv & NWAY_AR_PAUSE) && (lp & NWAY_LPAR_PAUSE)) {
		hw->fc = hw->original_fc == em_fc_full ? em_fc_full : em_fc_rx_pause;
	} else if (!(adv & NWAY_AR_PAUSE) && (adv & NWAY_AR_ASM_DIR) &&
	    (lp & NWAY_LPAR_PAUSE) && (lp & NWAY_LPAR_ASM_DIR)) {
		hw->fc = em_fc_tx_pause;
	} else if ((adv & NWAY_AR_PAUSE) && (adv & NWAY_AR_ASM_DIR) &&
	    !(lp & NWAY_LPAR_PAUSE) && (lp & NWAY_LPAR_ASM_DIR)) {
		hw->fc = em_fc_rx_pause;
	} else if (hw->original_fc == em_fc_none || hw->original_fc == em_fc_tx_pause ||
	    hw->fc_strict_ieee) {
		hw->fc = em_fc_none;
	} else {
		hw->fc = em_fc_rx_pause;
	}
	uint16_t speed, duplex;
	(void)em_get_speed_and_duplex(hw, &speed, &duplex);
	if (duplex == HALF_DUPLEX)
		hw->fc = em_fc_none;
	return em_force_mac_fc(hw);
}

int32_t
em_setup_link(em_hw *hw)
{
	if (em_check_phy_reset_block(hw))
		return E1000_SUCCESS;
	uint16_t eeprom_data = 0;
	bool have_word = false;
	if (hw->fc == em_fc_default) {
		if (hw->mac_type == em_82573) {
			hw->fc = em_fc_full;
		} else {
			if (em_read_eeprom(hw, 15, 1, &eeprom_data) < 0)
				return E1000_ERR_EEPROM;
			have_word = true;
			uint16_t bits = (eeprom_data >> 12) & 3;
			hw->fc = bits == 0 ? em_fc_none : bits == 2 ? em_fc_tx_pause : em_fc_full;
		}
	}
	if (hw->mac_type == em_82542_rev2_0)
		hw->fc = em_fc_type(hw->fc & ~em_fc_tx_pause);
	if (hw->mac_type < em_82543 && hw->report_tx_early == 1)
		hw->fc = em_fc_type(hw->fc & ~em_fc_rx_pause);
	hw->original_fc = hw->fc;
	if (hw->mac_type == em_82543) {
		if (!have_word && em_read_eeprom(hw, 15, 1, &eeprom_data) < 0)
			return E1000_ERR_EEPROM;
		em_write_reg(hw, E1000_CTRL_EXT, uint32_t(eeprom_data & 0xf0) << 4);
	}
	int32_t ret = hw->media_type == em_media_type_copper ? em_setup_copper_link(hw) :
	    em_setup_fiber_serdes_link(hw);
	em_write_reg(hw, E1000_FCAL, 0x00c28001);
	em_write_reg(hw, E1000_FCAH, 0x0100);
	em_write_reg(hw, E1000_FCT, 0x8808);
	em_write_reg(hw, E1000_FCTTV, hw->fc_pause_time);
	if (!(hw->fc & em_fc_tx_pause)) {
		em_write_reg(hw, em_reg(hw, E1000_FCRTL), 0);
		em_write_reg(hw, em_reg(hw, E1000_FCRTH), 0);
	} else {
		em_write_reg(hw, em_reg(hw, E1000_FCRTL),
		    hw->fc_low_water | (hw->fc_send_xon ? 0x80000000u : 0));
		em_write_reg(hw, em_reg(hw, E1000_FCRTH), hw->fc_high_water);
	}
	return ret;
}

int32_t
em_check_for_link(em_hw *hw)
{
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	uint32_t status = em_read_reg(hw, E1000_STATUS);
	uint32_t rxcw = 0;
	uint32_t signal = 0;
	bool fibre = hw->media_type == em_media_type_fiber;
	bool serdes = hw->media_type == em_media_type_internal_serdes;
	if (fibre || serdes) {
		rxcw = em_read_reg(hw, E1000_RXCW);
		if (fibre) {
			signal = hw->mac_type > em_82544 ? uint32_t(E1000_CTRL_SWDPIN1) : 0u;
			if (status & E1000_STATUS_LU)
				hw->get_link_status = 0;
		}
	}
	if (hw->media_type == em_media_type_copper && hw->get_link_status) {
		uint16_t phy;
		if (em_phy_status(hw, &phy))
			return E1000_ERR_PHY;
		if (phy & MII_SR_LINK_STATUS) {
			hw->get_link_status = 0;
			(void)em_check_downshift(hw);
			if ((hw->mac_type == em_82543 || hw->mac_type == em_82544) &&
			    !hw->autoneg && (hw->forced_speed_duplex == em_10_full ||
			    hw->forced_speed_duplex == em_10_half)) {
				em_write_reg(hw, E1000_IMC, 0xffffffff);
				int32_t r = em_polarity_reversal_workaround(hw);
				uint32_t icr = em_read_reg(hw, E1000_ICR);
				em_write_reg(hw, E1000_ICS, icr & ~E1000_ICR_LSC);
				em_write_reg(hw, E1000_IMS, IMS_ENABLE_MASK);
				if (r)
					return r;
			}
		} else {
			(void)em_config_dsp_after_link_change(hw, false);
			return E1000_SUCCESS;
		}
		if (!hw->autoneg)
			return E1000_ERR_CONFIG;
		(void)em_config_dsp_after_link_change(hw, true);
		if (hw->mac_type >= em_82544)
			em_config_collision_dist(hw);
		else
			em_config_mac_to_phy(hw);
		int32_t r = em_config_fc_after_link_up(hw);
		if (r)
			return r;
		if (hw->tbi_compatibility_en) {
			uint16_t speed, duplex;
			(void)em_get_speed_and_duplex(hw, &speed, &duplex);
			uint32_t rctl = em_read_reg(hw, E1000_RCTL);
			if (speed != SPEED_1000) {
				if (hw->tbi_compatibility_on) {
					em_write_reg(hw, E1000_RCTL, rctl & ~E1000_RCTL_SBP);
					hw->tbi_compatibility_on = 0;
				}
			} else if (!hw->tbi_compatibility_on) {
				hw->tbi_compatibility_on = 1;
				em_write_reg(hw, E1000_RCTL, rctl | E1000_RCTL_SBP);
			}
		}
		return E1000_SUCCESS;
	}
	if ((serdes || (fibre && (ctrl & E1000_CTRL_SWDPIN1) == signal)) &&
	    !(status & E1000_STATUS_LU) && !(rxcw & E1000_RXCW_C)) {
		if (hw->autoneg_failed == 0) {
			hw->autoneg_failed = 1;
			return E1000_SUCCESS;
		}
		em_write_reg(hw, E1000_TXCW, hw->txcw & ~E1000_TXCW_ANE);
		ctrl |= E1000_CTRL_SLU | E1000_CTRL_FD;
		em_write_reg(hw, E1000_CTRL, ctrl);
		int32_t r = em_config_fc_after_link_up(hw);
		if (r)
			return r;
	} else if ((fibre || serdes) && (ctrl & E1000_CTRL_SLU) && (rxcw & E1000_RXCW_C)) {
		em_write_reg(hw, E1000_TXCW, hw->txcw);
		em_write_reg(hw, E1000_CTRL, ctrl & ~E1000_CTRL_SLU);
		hw->serdes_link_down = 0;
	} else if (serdes && !(E1000_TXCW_ANE & em_read_reg(hw, E1000_TXCW))) {
		em_delay_us(10);
		uint32_t now = em_read_reg(hw, E1000_RXCW);
		if (!(now & E1000_RXCW_SYNCH))
			hw->serdes_link_down = 1;
		else if (!(rxcw & E1000_RXCW_IV))
			hw->serdes_link_down = 0;
	}
	if (serdes && (E1000_TXCW_ANE & em_read_reg(hw, E1000_TXCW)))
		hw->serdes_link_down = !(em_read_reg(hw, E1000_STATUS) & E1000_STATUS_LU);
	return E1000_SUCCESS;
}

int32_t
em_get_speed_and_duplex(em_hw *hw, uint16_t *speed, uint16_t *duplex)
{
	if (hw->mac_type >= em_82543) {
		uint32_t status = em_read_reg(hw, E1000_STATUS);
		*speed = (status & E1000_STATUS_SPEED_1000) ? SPEED_1000 :
		    (status & E1000_STATUS_SPEED_100) ? SPEED_100 : SPEED_10;
		*duplex = (status & E1000_STATUS_FD) ? FULL_DUPLEX : HALF_DUPLEX;
	} else {
		*speed = SPEED_1000;
		*duplex = FULL_DUPLEX;
	}
	if ((hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2) &&
	    hw->speed_downgraded && *duplex == FULL_DUPLEX) {
		uint16_t exp, lp;
		if (em_read_phy_reg(hw, PHY_AUTONEG_EXP, &exp))
			return E1000_ERR_PHY;
		if (!(exp & NWAY_ER_LP_NWAY_CAPS)) {
			*duplex = HALF_DUPLEX;
		} else {
			if (em_read_phy_reg(hw, PHY_LP_ABILITY, &lp))
				return E1000_ERR_PHY;
			if ((*speed == SPEED_100 && !(lp & NWAY_LPAR_100TX_FD_CAPS)) ||
			    (*speed == SPEED_10 && !(lp & NWAY_LPAR_10T_FD_CAPS)))
				*duplex = HALF_DUPLEX;
		}
	}
	return E1000_SUCCESS;
}

} // namespace kernel
