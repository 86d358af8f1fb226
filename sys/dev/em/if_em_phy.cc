// PHY access over the management interface (bit-banged on the oldest
// MACs, the MDI control register on the rest, paged on IGP PHYs), PHY
// identification, resets, the IGP script and the tuning link set-up uses.

#include "dev/em/if_em_hw.h"

namespace kernel {

namespace {

constexpr uint16_t em_igp_cable_length_table[128] = {
	5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 10, 10,
	20, 20, 20, 20, 20, 25, 25, 25, 25, 25, 25, 25, 30, 30, 30, 30, 40, 40, 40, 40,
	40, 40, 40, 40, 40, 50, 50, 50, 50, 50, 50, 50, 60, 60, 60, 60, 60, 60, 60, 60,
	60, 70, 70, 70, 70, 70, 70, 80, 80, 80, 80, 80, 80, 90, 90, 90, 90, 90, 90, 90,
	90, 90, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 110,
	110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110, 110,
	120, 120, 120, 120, 120, 120, 120, 120, 120, 120,
};
constexpr uint16_t em_igp_2_cable_length_table[113] = {
	0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11, 13, 16, 18, 21,
	0, 0, 0, 3, 6, 10, 13, 16, 19, 23, 26, 29, 32, 35, 38, 41,
	6, 10, 14, 18, 22, 26, 30, 33, 37, 41, 44, 48, 51, 54, 58, 61,
	21, 26, 31, 35, 40, 44, 49, 53, 57, 61, 65, 68, 72, 75, 79, 82,
	40, 45, 51, 56, 61, 66, 70, 75, 79, 83, 87, 91, 94, 98, 101, 104,
	60, 66, 72, 77, 82, 87, 92, 96, 100, 104, 108, 111, 114, 117, 119, 121,
	83, 89, 95, 100, 105, 109, 113, 116, 119, 122, 124, 104, 109, 114, 118, 121, 124,
};

void
em_raise_mdi_clk(em_hw *hw, uint32_t *ctrl)
{
	em_write_reg(hw, E1000_CTRL, *ctrl | E1000_CTRL_MDC);
	em_write_flush(hw);
	em_delay_us(10);
}

void
em_lower_mdi_clk(em_hw *hw, uint32_t *ctrl)
{
	em_write_reg(hw, E1000_CTRL, *ctrl & ~E1000_CTRL_MDC);
	em_write_flush(hw);
	em_delay_us(10);
}

void
em_shift_out_mdi_bits(em_hw *hw, uint32_t data, uint16_t count)
{
	uint32_t mask = 1u << (count - 1);
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL) | E1000_CTRL_MDIO_DIR | E1000_CTRL_MDC_DIR;
	while (mask) {
		ctrl = (data & mask) ? (ctrl | E1000_CTRL_MDIO) : (ctrl & ~E1000_CTRL_MDIO);
		em_write_reg(hw, E1000_CTRL, ctrl);
		em_write_flush(hw);
		em_delay_us(10);
		em_raise_mdi_clk(hw, &ctrl);
		em_lower_mdi_clk(hw, &ctrl);
		mask >>= 1;
	}
}

uint16_t
em_shift_in_mdi_bits(em_hw *hw)
{
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	ctrl &= ~(E1000_CTRL_MDIO_DIR | E1000_CTRL_MDIO);
	em_write_reg(hw, E1000_CTRL, ctrl);
	em_write_flush(hw);
	em_raise_mdi_clk(hw, &ctrl);
	em_lower_mdi_clk(hw, &ctrl);
	uint16_t data = 0;
	for (int i = 0; i < 16; i++) {
		data = uint16_t(data << 1);
		em_raise_mdi_clk(hw, &ctrl);
		ctrl = em_read_reg(hw, E1000_CTRL);
		if (ctrl & E1000_CTRL_MDIO)
			data |= 1;
		em_lower_mdi_clk(hw, &ctrl);
	}
	em_raise_mdi_clk(hw, &ctrl);
	em_lower_mdi_clk(hw, &ctrl);
	return data;
}

int32_t
em_read_phy_reg_ex(em_hw *hw, uint32_t reg_addr, uint16_t *phy_data)
{
	if (reg_addr > MAX_PHY_REG_ADDRESS)
		return E1000_ERR_PARAM;
	if (hw->mac_type > em_82543) {
		em_write_reg(hw, E1000_MDIC, (reg_addr << 16) | (1u << 21) | 0x08000000);
		uint32_t mdic = 0;
		for (int i = 0; i < 64; i++) {
			em_delay_us(50);
			mdic = em_read_reg(hw, E1000_MDIC);
			if (mdic & 0x10000000)
				break;
		}
		if (!(mdic & 0x10000000) || (mdic & 0x40000000))
			return E1000_ERR_PHY;
		*phy_data = uint16_t(mdic);
		return E1000_SUCCESS;
	}
	em_shift_out_mdi_bits(hw, 0xffffffff, 32);
	em_shift_out_mdi_bits(hw, 0x1820 | reg_addr, 14);
	*phy_data = em_shift_in_mdi_bits(hw);
	return E1000_SUCCESS;
}

int32_t
em_write_phy_reg_ex(em_hw *hw, uint32_t reg_addr, uint16_t phy_data)
{
	if (reg_addr > MAX_PHY_REG_ADDRESS)
		return E1000_ERR_PARAM;
	if (hw->mac_type > em_82543) {
		em_write_reg(hw, E1000_MDIC, phy_data | (reg_addr << 16) | (1u << 21) | 0x04000000);
		for (int i = 0; i < 640; i++) {
			em_delay_us(5);
			if (em_read_reg(hw, E1000_MDIC) & 0x10000000)
				return E1000_SUCCESS;
		}
		return E1000_ERR_PHY;
	}
	em_shift_out_mdi_bits(hw, 0xffffffff, 32);
	em_shift_out_mdi_bits(hw, 0x50820000u | (reg_addr << 18) | phy_data, 32);
	return E1000_SUCCESS;
}

bool
is_igp(em_hw *hw)
{
	return hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2;
}

// A paged PHY is switched to the page holding the register first; *in_page
// is then the number to use. Only paged PHYs fold the number into one
// page: on the others a number past the page is refused rather than
// aliasing register 0.
int32_t
select_phy_page(em_hw *hw, uint32_t reg_addr, uint32_t *in_page)
{
	if (is_igp(hw) && reg_addr > MAX_PHY_MULTI_PAGE_REG) {
		int32_t r = em_write_phy_reg_ex(hw, IGP01E1000_PHY_PAGE_SELECT, uint16_t(reg_addr));
		if (r)
			return r;
	}
	*in_page = is_igp(hw) ? reg_addr & MAX_PHY_REG_ADDRESS : reg_addr;
	return 0;
}

constexpr uint16_t IGP01E1000_PSCFR_SMART_SPEED = 0x0080;

// SmartSpeed on or off as configured; a default configuration leaves the
// PHY's setting alone. Nonzero when the PHY cannot be read or written.
int32_t
smart_speed_as_set(em_hw *hw)
{
	if (hw->smart_speed == em_smart_speed_default)
		return 0;
	uint16_t cfg;
	if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG, &cfg))
		return E1000_ERR_PHY;
	cfg = uint16_t(hw->smart_speed == em_smart_speed_on ? (cfg | IGP01E1000_PSCFR_SMART_SPEED)
	                                                    : (cfg & ~IGP01E1000_PSCFR_SMART_SPEED));
	return em_write_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG, cfg);
}

// SmartSpeed off, as a low-power link-up needs.
int32_t
smart_speed_off(em_hw *hw)
{
	uint16_t cfg;
	if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG, &cfg))
		return E1000_ERR_PHY;
	return em_write_phy_reg(hw, IGP01E1000_PHY_PORT_CONFIG,
	    uint16_t(cfg & ~IGP01E1000_PSCFR_SMART_SPEED));
}

} // namespace

int32_t
em_read_phy_reg(em_hw *hw, uint32_t reg_addr, uint16_t *phy_data)
{
	uint32_t in_page;
	if (int32_t r = select_phy_page(hw, reg_addr, &in_page))
		return r;
	return em_read_phy_reg_ex(hw, in_page, phy_data);
}

int32_t
em_write_phy_reg(em_hw *hw, uint32_t reg_addr, uint16_t phy_data)
{
	uint32_t in_page;
	if (int32_t r = select_phy_page(hw, reg_addr, &in_page))
		return r;
	return em_write_phy_reg_ex(hw, in_page, phy_data);
}

int32_t
em_set_phy_type(em_hw *hw)
{
	if (hw->mac_type == em_undefined)
		return E1000_ERR_PHY_TYPE;
	switch (hw->phy_id) {
	case M88E1000_E_PHY_ID: case M88E1000_PHY_ID: case M88E1011_I_PHY_ID:
	case M88E1111_I_PHY_ID:
		hw->phy_type = em_phy_m88;
		return E1000_SUCCESS;
	case IGP01E1000_I_PHY_ID:
		if (hw->mac_type >= em_82541 && hw->mac_type <= em_82547_rev_2) {
			hw->phy_type = em_phy_igp;
			return E1000_SUCCESS;
		}
		[[fallthrough]];
	default:
		hw->phy_type = em_phy_undefined;
		return E1000_ERR_PHY_TYPE;
	}
}

int32_t
em_detect_gig_phy(em_hw *hw)
{
	if (hw->mac_type == em_82571 || hw->mac_type == em_82572) {
		hw->phy_id = IGP01E1000_I_PHY_ID;
		hw->phy_type = em_phy_igp_2;
		return E1000_SUCCESS;
	}
	uint16_t high, low;
	if (em_read_phy_reg(hw, PHY_ID1, &high) < 0)
		return E1000_ERR_PHY;
	hw->phy_id = uint32_t(high) << 16;
	em_delay_us(20);
	if (em_read_phy_reg(hw, PHY_ID2, &low) < 0)
		return E1000_ERR_PHY;
	hw->phy_id |= low & ~0xfu;
	hw->phy_revision = low & 0xf;
	bool match;
	switch (hw->mac_type) {
	case em_82543: match = hw->phy_id == M88E1000_PHY_ID; break;
	case em_82544: match = hw->phy_id == M88E1000_E_PHY_ID; break;
	case em_82540: case em_82545: case em_82545_rev_3: case em_82546: case em_82546_rev_3:
		match = hw->phy_id == M88E1011_I_PHY_ID;
		break;
	case em_82541: case em_82541_rev_2: case em_82547: case em_82547_rev_2:
		match = hw->phy_id == IGP01E1000_I_PHY_ID;
		break;
	case em_82573: match = hw->phy_id == M88E1111_I_PHY_ID; break;
	default:
		return E1000_ERR_CONFIG;
	}
	if (em_set_phy_type(hw) < 0 || !match)
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

int32_t
em_phy_hw_reset(em_hw *hw)
{
	if (em_check_phy_reset_block(hw))
		return E1000_SUCCESS;
	if (hw->mac_type > em_82543) {
		uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
		em_write_reg(hw, E1000_CTRL, ctrl | E1000_CTRL_PHY_RST);
		em_write_flush(hw);
		if (hw->mac_type < em_82571)
			em_delay_ms(10);
		em_write_reg(hw, E1000_CTRL, ctrl);
		em_write_flush(hw);
		if (hw->mac_type >= em_82571)
			em_delay_ms(10);
	} else {
		uint32_t ext = em_read_reg(hw, E1000_CTRL_EXT);
		ext |= 0x100;		// pin 4 is an output
		ext &= ~0x10u;		// driven low
		em_write_reg(hw, E1000_CTRL_EXT, ext);
		em_write_flush(hw);
		em_delay_ms(10);
		em_write_reg(hw, E1000_CTRL_EXT, ext | 0x10);
		em_write_flush(hw);
	}
	em_delay_us(150);
	if (hw->mac_type == em_82541 || hw->mac_type == em_82547) {
		uint32_t led = em_read_reg(hw, E1000_LEDCTL);
		em_write_reg(hw, E1000_LEDCTL, (led & 0xfffff0ff) | 0x0300 | 0x07000000);
	}
	return em_get_phy_cfg_done(hw);
}

int32_t
em_phy_reset(em_hw *hw)
{
	if (em_check_phy_reset_block(hw))
		return E1000_SUCCESS;
	switch (hw->mac_type) {
	case em_82541_rev_2: case em_82571: case em_82572: {
		int32_t r = em_phy_hw_reset(hw);
		if (r)
			return r;
		break;
	}
	default: {
		uint16_t ctrl;
		if (em_read_phy_reg(hw, PHY_CTRL, &ctrl) < 0)
			return E1000_ERR_PHY;
		if (em_write_phy_reg(hw, PHY_CTRL, ctrl | MII_CR_RESET) < 0)
			return E1000_ERR_PHY;
		em_delay_us(1);
		break;
	}
	}
	if (hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2)
		em_phy_init_script(hw);
	return E1000_SUCCESS;
}

int32_t
em_phy_reset_dsp(em_hw *hw)
{
	if (em_write_phy_reg(hw, 29, 0x001d) < 0 || em_write_phy_reg(hw, 30, 0x00c1) < 0 ||
	    em_write_phy_reg(hw, 30, 0x0000) < 0)
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

void
em_phy_init_script(em_hw *hw)
{
	if (!hw->phy_init_script)
		return;
	em_delay_ms(20);
	uint16_t phy_saved_data;
	(void)em_read_phy_reg(hw, 0x2f5b, &phy_saved_data);
	(void)em_write_phy_reg(hw, 0x2f5b, 0x0003);
	em_delay_ms(20);
	(void)em_write_phy_reg(hw, 0x0000, 0x0140);
	em_delay_ms(5);
	if (hw->mac_type == em_82541 || hw->mac_type == em_82547) {
		constexpr uint16_t script[][2] = {
			{0x1f95, 0x0001}, {0x1f71, 0xbd21}, {0x1f79, 0x0018}, {0x1f30, 0x1600},
			{0x1f31, 0x0014}, {0x1f32, 0x161c}, {0x1f94, 0x0003}, {0x1f96, 0x003f},
			{0x2010, 0x0008},
		};
		for (const auto &s : script)
			(void)em_write_phy_reg(hw, s[0], s[1]);
	} else if (hw->mac_type == em_82541_rev_2 || hw->mac_type == em_82547_rev_2) {
		(void)em_write_phy_reg(hw, 0x1f73, 0x0099);
	}
	(void)em_write_phy_reg(hw, 0x0000, 0x3300);
	em_delay_ms(20);
	(void)em_write_phy_reg(hw, 0x2f5b, phy_saved_data);
	if (hw->mac_type == em_82547) {
		uint16_t fused, fine, coarse;
		(void)em_read_phy_reg(hw, 0x20d1, &fused);
		if (!(fused & 0x0100)) {
			(void)em_read_phy_reg(hw, 0x20d0, &fused);
			fine = fused & 0x0f80;
			coarse = fused & 0x0070;
			if (coarse > 0x0040) {
				coarse = uint16_t(coarse - 0x0010);
				fine = uint16_t(fine - 0x0080);
			} else if (coarse == 0x0040) {
				fine = uint16_t(fine - 0x0500);
			}
			fused = uint16_t((fused & 0xf000) | (fine & 0x0f80) | (coarse & 0x0070));
			(void)em_write_phy_reg(hw, 0x20dc, fused);
			(void)em_write_phy_reg(hw, 0x20de, 0x0002);
		}
	}
}

int32_t
em_set_d3_lplu_state(em_hw *hw, bool active)
{
	if (hw->phy_type != em_phy_igp && hw->phy_type != em_phy_igp_2)
		return E1000_SUCCESS;
	bool fifo = hw->mac_type == em_82541_rev_2 || hw->mac_type == em_82547_rev_2;
	uint32_t reg = fifo ? IGP01E1000_GMII_FIFO : IGP02E1000_PHY_POWER_MGMT;
	uint16_t bit = fifo ? 0x0010 : 0x0004;
	uint16_t data;
	if (em_read_phy_reg(hw, reg, &data))
		return E1000_ERR_PHY;
	if (!active) {
		if (em_write_phy_reg(hw, reg, data & ~bit))
			return E1000_ERR_PHY;
		if (smart_speed_as_set(hw))
			return E1000_ERR_PHY;
	} else if (hw->autoneg_advertised == AUTONEG_ADVERTISE_SPEED_DEFAULT ||
	    hw->autoneg_advertised == 0x03 || hw->autoneg_advertised == 0x0f) {
		if (em_write_phy_reg(hw, reg, data | bit))
			return E1000_ERR_PHY;
		if (smart_speed_off(hw))
			return E1000_ERR_PHY;
	}
	return E1000_SUCCESS;
}

int32_t
em_set_d0_lplu_state(em_hw *hw, bool active)
{
	if (hw->mac_type < em_82571)
		return E1000_SUCCESS;
	uint16_t data;
	if (em_read_phy_reg(hw, IGP02E1000_PHY_POWER_MGMT, &data))
		return E1000_ERR_PHY;
	if (active) {
		if (em_write_phy_reg(hw, IGP02E1000_PHY_POWER_MGMT, data | 0x0002) ||
		    smart_speed_off(hw))
			return E1000_ERR_PHY;
		return E1000_SUCCESS;
	}
	if (em_write_phy_reg(hw, IGP02E1000_PHY_POWER_MGMT, data & ~0x0002))
		return E1000_ERR_PHY;
	if (smart_speed_as_set(hw))
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

int32_t
em_set_vco_speed(em_hw *hw)
{
	if (hw->mac_type < em_82571)
		return E1000_SUCCESS;
	uint16_t saved, data;
	if (em_read_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, &saved) ||
	    em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x0005) ||
	    em_read_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, &data) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, data & ~0x0100) ||
	    em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x0004) ||
	    em_read_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, &data) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, data | 0x0800) ||
	    em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, saved))
		return E1000_ERR_PHY;
	return E1000_SUCCESS;
}

int32_t
em_set_phy_mode(em_hw *hw)
{
	if (hw->mac_type == em_82545_rev_3 && hw->media_type == em_media_type_copper) {
		uint16_t eeprom_data;
		if (em_read_eeprom(hw, 7, 1, &eeprom_data) < 0)
			return E1000_ERR_EEPROM;
		if (eeprom_data != 0xffff && (eeprom_data & 0x8000)) {
			if (em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x000b) ||
			    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0x8104))
				return E1000_ERR_PHY;
			hw->phy_reset_disable = 0;
		}
	}
	return E1000_SUCCESS;
}

int32_t
em_check_downshift(em_hw *hw)
{
	uint16_t data;
	if (hw->phy_type == em_phy_igp || hw->phy_type == em_phy_igp_2) {
		if (em_read_phy_reg(hw, IGP01E1000_PHY_LINK_HEALTH, &data))
			return E1000_ERR_PHY;
		hw->speed_downgraded = (data & 0x8000) ? 1 : 0;
	} else if (hw->phy_type == em_phy_m88) {
		if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_STATUS, &data))
			return E1000_ERR_PHY;
		hw->speed_downgraded = (data & 0x0020) >> 5;
	}
	return E1000_SUCCESS;
}

int32_t
em_check_polarity(em_hw *hw, uint16_t *polarity)
{
	uint16_t data;
	if (hw->phy_type == em_phy_m88) {
		if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_STATUS, &data))
			return E1000_ERR_PHY;
		*polarity = (data & 0x0002) >> 1;
		return E1000_SUCCESS;
	}
	if (em_read_phy_reg(hw, IGP01E1000_PHY_PORT_STATUS, &data))
		return E1000_ERR_PHY;
	if (((data >> 14) & 3) == 3) {
		if (em_read_phy_reg(hw, IGP01E1000_PHY_PCS_INIT_REG, &data))
			return E1000_ERR_PHY;
		*polarity = (data & 0x0078) ? 1 : 0;
	} else {
		*polarity = data & 0x0002;
	}
	return E1000_SUCCESS;
}

int32_t
em_get_cable_length(em_hw *hw, uint16_t *min_length, uint16_t *max_length)
{
	*min_length = *max_length = 0;
	uint16_t data;
	if (hw->phy_type == em_phy_m88) {
		if (em_read_phy_reg(hw, M88E1000_PHY_SPEC_STATUS, &data))
			return E1000_ERR_PHY;
		constexpr uint16_t ranges[5][2] = {{0, 50}, {50, 80}, {80, 110}, {110, 140},
			{140, 170}};
		uint16_t idx = (data >> 7) & 7;
		if (idx > 4)
			return E1000_ERR_PHY;
		*min_length = ranges[idx][0];
		*max_length = ranges[idx][1];
		return E1000_SUCCESS;
	}
	if (hw->phy_type == em_phy_igp) {
		constexpr uint32_t agc[4] = {0x1172, 0x1272, 0x1472, 0x1872};
		uint16_t sum = 0, smallest = 127;
		for (uint32_t r : agc) {
			if (em_read_phy_reg(hw, r, &data))
				return E1000_ERR_PHY;
			uint16_t v = data >> 7;
			if (v == 0 || v >= 127)
				return E1000_ERR_PHY;
			sum = uint16_t(sum + v);
			if (v < smallest)
				smallest = v;
		}
		uint16_t idx = sum < 200 ? uint16_t((sum - smallest) / 3) : uint16_t(sum / 4);
		if (idx > 127)
			idx = 127;
		uint16_t v = em_igp_cable_length_table[idx];
		*min_length = v > 10 ? uint16_t(v - 10) : 0;
		*max_length = uint16_t(v + 10);
		return E1000_SUCCESS;
	}
	if (hw->phy_type == em_phy_igp_2) {
		constexpr uint32_t agc[4] = {0x11b1, 0x12b1, 0x14b1, 0x18b1};
		uint16_t min_idx = 112, max_idx = 0;
		uint16_t sum = 0;
		for (uint32_t r : agc) {
			if (em_read_phy_reg(hw, r, &data))
				return E1000_ERR_PHY;
			uint16_t idx = data >> 9;
			if (idx >= 113)
				return E1000_ERR_PHY;
			sum = uint16_t(sum + em_igp_2_cable_length_table[idx]);
			if (em_igp_2_cable_length_table[idx] < em_igp_2_cable_length_table[min_idx])
				min_idx = idx;
			if (em_igp_2_cable_length_table[idx] > em_igp_2_cable_length_table[max_idx])
				max_idx = idx;
		}
		int x = sum - em_igp_2_cable_length_table[max_idx] - em_igp_2_cable_length_table[min_idx];
		*min_length = x > 29 ? uint16_t(x / 2 - 15) : 0;
		*max_length = uint16_t(x / 2 + 15);
		return E1000_SUCCESS;
	}
	return E1000_SUCCESS;
}

int32_t
em_config_dsp_after_link_change(em_hw *hw, bool link_up)
{
	if (hw->phy_type != em_phy_igp)
		return E1000_SUCCESS;
	constexpr uint32_t dsp[4] = {0x1171, 0x1271, 0x1471, 0x1871};
	uint16_t data, saved;
	if (link_up) {
		uint16_t speed, duplex, min_len, max_len;
		(void)em_get_speed_and_duplex(hw, &speed, &duplex);
		if (speed != SPEED_1000)
			return E1000_SUCCESS;
		if (em_get_cable_length(hw, &min_len, &max_len))
			return E1000_SUCCESS;
		if (hw->dsp_config_state == em_dsp_config_enabled && min_len >= 50) {
			for (uint32_t r : dsp) {
				if (em_read_phy_reg(hw, r, &data) ||
				    em_write_phy_reg(hw, r, data & ~0xc000))
					return E1000_ERR_PHY;
			}
			hw->dsp_config_state = em_dsp_config_activated;
		}
		if (hw->ffe_config_state == em_ffe_config_enabled && min_len < 50) {
			uint32_t idle_errs = 0, rounds = 20;
			if (em_read_phy_reg(hw, PHY_1000T_STATUS, &data))
				return E1000_ERR_PHY;
			for (uint32_t i = 0; i < rounds; i++) {
				em_delay_ms(1);
				if (em_read_phy_reg(hw, PHY_1000T_STATUS, &data))
					return E1000_ERR_PHY;
				idle_errs += data & 0xff;
				if (idle_errs)
					rounds = 100;
				if (idle_errs > 5) {
					hw->ffe_config_state = em_ffe_config_active;
					if (em_write_phy_reg(hw, 0x1f35, 0x0069))
						return E1000_ERR_PHY;
					break;
				}
			}
		}
		return E1000_SUCCESS;
	}
	auto framed = [&](auto body) -> int32_t {
		if (em_read_phy_reg(hw, 0x2f5b, &saved) || em_write_phy_reg(hw, 0x2f5b, 0x0003))
			return E1000_ERR_PHY;
		em_delay_ms(20);
		if (em_write_phy_reg(hw, 0x0000, 0x0140))
			return E1000_ERR_PHY;
		if (body())
			return E1000_ERR_PHY;
		if (em_write_phy_reg(hw, 0x0000, 0x3300))
			return E1000_ERR_PHY;
		em_delay_ms(20);
		return em_write_phy_reg(hw, 0x2f5b, saved) ? E1000_ERR_PHY : E1000_SUCCESS;
	};
	if (hw->dsp_config_state == em_dsp_config_activated) {
		int32_t r = framed([&]() -> int32_t {
			for (uint32_t reg : dsp) {
				if (em_read_phy_reg(hw, reg, &data) ||
				    em_write_phy_reg(hw, reg, uint16_t((data & ~0xc000) | 0x8000)))
					return E1000_ERR_PHY;
			}
			return E1000_SUCCESS;
		});
		if (r)
			return r;
		hw->dsp_config_state = em_dsp_config_enabled;
	}
	if (hw->ffe_config_state == em_ffe_config_active) {
		int32_t r = framed([&]() -> int32_t {
			return em_write_phy_reg(hw, 0x1f35, 0x002a) ? E1000_ERR_PHY : E1000_SUCCESS;
		});
		if (r)
			return r;
		hw->ffe_config_state = em_ffe_config_enabled;
	}
	return E1000_SUCCESS;
}

int32_t
em_polarity_reversal_workaround(em_hw *hw)
{
	if (hw->phy_type != em_phy_m88)
		return E1000_SUCCESS;
	uint16_t data;
	if (em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x0019) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0xffff))
		return E1000_ERR_PHY;
	for (int i = 0; i < 20; i++) {
		if (em_read_phy_reg(hw, PHY_STATUS, &data) || em_read_phy_reg(hw, PHY_STATUS, &data))
			return E1000_ERR_PHY;
		if (!(data & MII_SR_LINK_STATUS))
			break;
		em_delay_ms(100);
	}
	em_delay_ms(1000);
	if (em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x0019) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0xfff0) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0xff00) ||
	    em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0x0000) ||
	    em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x0000))
		return E1000_ERR_PHY;
	for (int i = 0; i < 20; i++) {
		if (em_read_phy_reg(hw, PHY_STATUS, &data) || em_read_phy_reg(hw, PHY_STATUS, &data))
			return E1000_ERR_PHY;
		if (data & MII_SR_LINK_STATUS)
			break;
		em_delay_ms(100);
	}
	return E1000_SUCCESS;
}

} // namespace kernel
