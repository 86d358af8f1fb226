// Gigabit MAC identification, reset and initialisation, and the small
// services the rest of the hardware layer shares.

#include "dev/em/if_em_hw.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"

namespace kernel {

uint32_t
em_reg(em_hw *hw, uint32_t reg)
{
	if (hw->mac_type >= em_82543)
		return reg;
	switch (reg) {
	case E1000_FCRTL: return E1000_82542_FCRTL;
	case E1000_FCRTH: return E1000_82542_FCRTH;
	case E1000_RDBAL: return E1000_82542_RDBAL;
	case E1000_RDBAH: return E1000_82542_RDBAH;
	case E1000_RDLEN: return E1000_82542_RDLEN;
	case E1000_RDH: return E1000_82542_RDH;
	case E1000_RDT: return E1000_82542_RDT;
	case E1000_RDTR: return E1000_82542_RDTR;
	case E1000_TDBAL: return E1000_82542_TDBAL;
	case E1000_TDBAH: return E1000_82542_TDBAH;
	case E1000_TDLEN: return E1000_82542_TDLEN;
	case E1000_TDH: return E1000_82542_TDH;
	case E1000_TDT: return E1000_82542_TDT;
	case E1000_TIDV: return E1000_82542_TIDV;
	case E1000_MTA: return E1000_82542_MTA;
	case E1000_RA: return E1000_82542_RA;
	case E1000_VFTA: return E1000_82542_VFTA;
	default: return reg;
	}
}

uint32_t
em_read_reg(em_hw *hw, uint32_t reg)
{
	if (em_reg_model *m = hw->back->model)
		return m->read(m, reg);
	return *reinterpret_cast<volatile uint32_t *>(hw->back->mem_bus_space_handle + reg);
}

void
em_write_reg(em_hw *hw, uint32_t reg, uint32_t value)
{
	if (em_reg_model *m = hw->back->model)
		return m->write(m, reg, value);
	*reinterpret_cast<volatile uint32_t *>(hw->back->mem_bus_space_handle + reg) = value;
}

uint32_t
em_read_reg_io(em_hw *hw, uint32_t offset)
{
	u_int port = u_int(hw->back->io_bus_space_handle + hw->io_base);
	outl(port, offset);
	return inl(port + 4);
}

void
em_write_reg_io(em_hw *hw, uint32_t offset, uint32_t value)
{
	u_int port = u_int(hw->back->io_bus_space_handle + hw->io_base);
	outl(port, offset);
	outl(port + 4, value);
}

void
em_delay_us(int usec)
{
	DELAY(usec);
}

void
em_delay_ms(int msec)
{
	DELAY(msec * 1000);
}

int32_t
em_set_mac_type(em_hw *hw)
{
	switch (hw->device_id) {
	case 0x1000:
		switch (hw->revision_id) {
		case 2: hw->mac_type = em_82542_rev2_0; break;
		case 3: hw->mac_type = em_82542_rev2_1; break;
		default: return E1000_ERR_MAC_TYPE;
		}
		break;
	case 0x1001: case 0x1004: hw->mac_type = em_82543; break;
	case 0x1008: case 0x1009: case 0x100c: case 0x100d: hw->mac_type = em_82544; break;
	case 0x100e: case 0x1015: case 0x1016: case 0x1017: case 0x101e:
		hw->mac_type = em_82540; break;
	case 0x100f: case 0x1011: hw->mac_type = em_82545; break;
	case 0x1026: case 0x1027: case 0x1028: hw->mac_type = em_82545_rev_3; break;
	case 0x1010: case 0x1012: case 0x101d: hw->mac_type = em_82546; break;
	case 0x1079: case 0x107a: case 0x107b: case 0x108a: case 0x1099:
		hw->mac_type = em_82546_rev_3; break;
	case 0x1013: case 0x1014: case 0x1018: hw->mac_type = em_82541; break;
	case 0x1076: case 0x1077: case 0x1078: case 0x107c: hw->mac_type = em_82541_rev_2; break;
	case 0x1019: case 0x101a: hw->mac_type = em_82547; break;
	case 0x1075: hw->mac_type = em_82547_rev_2; break;
	case 0x105e: case 0x105f: case 0x1060: hw->mac_type = em_82571; break;
	case 0x107d: case 0x107e: case 0x107f: hw->mac_type = em_82572; break;
	case 0x108b: case 0x108c: case 0x109a: hw->mac_type = em_82573; break;
	default:
		return E1000_ERR_MAC_TYPE;
	}
	if (hw->mac_type >= em_82541)
		hw->asf_firmware_present = 1;
	if (hw->mac_type >= em_82571)
		hw->eeprom_semaphore_present = 1;
	return E1000_SUCCESS;
}

void
em_set_media_type(em_hw *hw)
{
	if (hw->mac_type != em_82543)
		hw->tbi_compatibility_en = 0;
	switch (hw->device_id) {
	case 0x1060: case 0x107b: case 0x107f: case 0x1028:
		hw->media_type = em_media_type_internal_serdes;
		return;
	default:
		break;
	}
	if (hw->mac_type == em_82542_rev2_0 || hw->mac_type == em_82542_rev2_1) {
		hw->media_type = em_media_type_fiber;
	} else if (hw->mac_type == em_82573) {
		hw->media_type = em_media_type_copper;
	} else if (em_read_reg(hw, E1000_STATUS) & E1000_STATUS_TBIMODE) {
		hw->media_type = em_media_type_fiber;
		hw->tbi_compatibility_en = 0;
	} else {
		hw->media_type = em_media_type_copper;
	}
}

void
em_get_bus_info(em_hw *hw)
{
	switch (hw->mac_type) {
	case em_82542_rev2_0:
	case em_82542_rev2_1:
		hw->bus_type = em_bus_type_unknown;
		hw->bus_speed = em_bus_speed_unknown;
		hw->bus_width = em_bus_width_unknown;
		return;
	case em_82571:
		hw->bus_type = em_bus_type_pci_express;
		hw->bus_speed = em_bus_speed_2500;
		hw->bus_width = em_bus_width_pciex_4;
		return;
	case em_82572:
	case em_82573:
		hw->bus_type = em_bus_type_pci_express;
		hw->bus_speed = em_bus_speed_2500;
		hw->bus_width = em_bus_width_pciex_1;
		return;
	default:
		break;
	}
	uint32_t status = em_read_reg(hw, E1000_STATUS);
	hw->bus_type = (status & E1000_STATUS_PCIX_MODE) ? em_bus_type_pcix : em_bus_type_pci;
	if (hw->device_id == 0x101d) {
		hw->bus_speed = hw->bus_type == em_bus_type_pci ? em_bus_speed_66 : em_bus_speed_120;
	} else if (hw->bus_type == em_bus_type_pci) {
		hw->bus_speed = (status & E1000_STATUS_PCI66) ? em_bus_speed_66 : em_bus_speed_33;
	} else {
		switch ((status >> 14) & 3) {
		case 0: hw->bus_speed = em_bus_speed_66; break;
		case 1: hw->bus_speed = em_bus_speed_100; break;
		case 2: hw->bus_speed = em_bus_speed_133; break;
		default: hw->bus_speed = em_bus_speed_reserved; break;
		}
	}
	hw->bus_width = (status & E1000_STATUS_BUS64) ? em_bus_width_64 : em_bus_width_32;
}

void
em_read_pci_cfg(em_hw *hw, uint32_t reg, uint16_t *value)
{
	*value = uint16_t(pci_read_config(hw->back->dev, int(reg), 2));
}

void
em_write_pci_cfg(em_hw *hw, uint32_t reg, uint16_t *value)
{
	pci_write_config(hw->back->dev, int(reg), *value, 2);
}

void
em_pci_set_mwi(em_hw *hw)
{
	uint16_t v = hw->pci_cmd_word | PCIM_CMD_MWRICEN;
	em_write_pci_cfg(hw, PCIR_COMMAND, &v);
}

void
em_pci_clear_mwi(em_hw *hw)
{
	uint16_t v = hw->pci_cmd_word & ~PCIM_CMD_MWRICEN;
	em_write_pci_cfg(hw, PCIR_COMMAND, &v);
}

void
em_set_pci_express_master_disable(em_hw *hw)
{
	if (hw->bus_type != em_bus_type_pci_express)
		return;
	em_write_reg(hw, E1000_CTRL, em_read_reg(hw, E1000_CTRL) | E1000_CTRL_GIO_MASTER_DISABLE);
}

int32_t
em_disable_pciex_master(em_hw *hw)
{
	if (hw->bus_type != em_bus_type_pci_express)
		return E1000_SUCCESS;
	em_set_pci_express_master_disable(hw);
	for (int timeout = 800; timeout > 0; timeout--) {
		if (!(em_read_reg(hw, E1000_STATUS) & E1000_STATUS_GIO_MASTER_ENABLE))
			return E1000_SUCCESS;
		em_delay_us(100);
	}
	return E1000_ERR_MASTER_REQUESTS_PENDING;
}

void
em_enable_pciex_master(em_hw *hw)
{
	if (hw->bus_type != em_bus_type_pci_express)
		return;
	em_write_reg(hw, E1000_CTRL, em_read_reg(hw, E1000_CTRL) & ~E1000_CTRL_GIO_MASTER_DISABLE);
}

int32_t
em_get_auto_rd_done(em_hw *hw)
{
	switch (hw->mac_type) {
	case em_82571:
	case em_82572:
	case em_82573: {
		int timeout = 10;
		while (timeout > 0) {
			if (em_read_reg(hw, E1000_EECD) & E1000_EECD_AUTO_RD)
				break;
			em_delay_ms(1);
			timeout--;
		}
		if (timeout == 0)
			return E1000_ERR_RESET;
		break;
	}
	default:
		em_delay_ms(5);
		break;
	}
	if (hw->mac_type == em_82573)
		em_delay_ms(25);
	return E1000_SUCCESS;
}

int32_t
em_get_phy_cfg_done(em_hw *hw)
{
	if (hw->mac_type == em_82571 || hw->mac_type == em_82572) {
		for (int timeout = 40; timeout > 0; timeout--) {
			if (em_read_reg(hw, E1000_EEMNGCTL) & 0x00040000)
				return E1000_SUCCESS;
			em_delay_ms(1);
		}
		return E1000_ERR_RESET;
	}
	em_delay_ms(10);
	return E1000_SUCCESS;
}

int32_t
em_get_hw_eeprom_semaphore(em_hw *hw)
{
	if (!hw->eeprom_semaphore_present)
		return E1000_SUCCESS;
	int32_t timeout = hw->eeprom.word_size + 1;
	while (timeout-- > 0) {
		em_write_reg(hw, E1000_SWSM, em_read_reg(hw, E1000_SWSM) | 0x2);
		if (em_read_reg(hw, E1000_SWSM) & 0x2)
			return E1000_SUCCESS;
		em_delay_us(50);
	}
	em_put_hw_eeprom_semaphore(hw);
	return E1000_ERR_EEPROM;
}

void
em_put_hw_eeprom_semaphore(em_hw *hw)
{
	if (!hw->eeprom_semaphore_present)
		return;
	em_write_reg(hw, E1000_SWSM, em_read_reg(hw, E1000_SWSM) & ~0x2u);
}

int32_t
em_check_phy_reset_block(em_hw *hw)
{
	if (hw->mac_type > em_82547_rev_2 &&
	    (em_read_reg(hw, E1000_MANC) & E1000_MANC_BLK_PHY_RST_ON_IDE))
		return E1000_BLK_PHY_RESET;
	return E1000_SUCCESS;
}

int32_t
em_reset_hw(em_hw *hw)
{
	if (hw->mac_type == em_82542_rev2_0)
		em_pci_clear_mwi(hw);
	if (hw->bus_type == em_bus_type_pci_express)
		(void)em_disable_pciex_master(hw);
	em_write_reg(hw, E1000_IMC, 0xffffffff);
	em_write_reg(hw, E1000_RCTL, 0);
	em_write_reg(hw, E1000_TCTL, E1000_TCTL_PSP);
	em_write_flush(hw);
	hw->tbi_compatibility_on = 0;
	em_delay_ms(10);

	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	if (hw->mac_type == em_82541 || hw->mac_type == em_82547) {
		em_write_reg(hw, E1000_CTRL, ctrl | E1000_CTRL_PHY_RST);
		em_delay_ms(5);
	}
	if (hw->mac_type == em_82573) {
		for (int i = 0; i < 10; i++) {
			uint32_t ext = em_read_reg(hw, E1000_EXTCNF_CTRL) | 0x20;
			em_write_reg(hw, E1000_EXTCNF_CTRL, ext);
			if (em_read_reg(hw, E1000_EXTCNF_CTRL) & 0x20)
				break;
			em_delay_ms(2);
		}
	}
	switch (hw->mac_type) {
	case em_82544: case em_82540: case em_82545: case em_82546: case em_82541:
	case em_82541_rev_2:
		// These cannot acknowledge the memory write while they reset.
		em_write_reg_io(hw, E1000_CTRL, ctrl | E1000_CTRL_RST);
		break;
	case em_82545_rev_3:
	case em_82546_rev_3:
		em_write_reg(hw, E1000_CTRL_DUP, ctrl | E1000_CTRL_RST);
		break;
	default:
		em_write_reg(hw, E1000_CTRL, ctrl | E1000_CTRL_RST);
		break;
	}

	switch (hw->mac_type) {
	case em_82542_rev2_0: case em_82542_rev2_1: case em_82543: case em_82544: {
		em_delay_us(10);
		uint32_t ext = em_read_reg(hw, E1000_CTRL_EXT) | E1000_CTRL_EXT_EE_RST;
		em_write_reg(hw, E1000_CTRL_EXT, ext);
		em_write_flush(hw);
		em_delay_ms(2);
		break;
	}
	case em_82541: case em_82541_rev_2: case em_82547: case em_82547_rev_2:
		em_delay_ms(20);
		break;
	case em_82573:
		if (!em_is_onboard_nvm_eeprom(hw)) {
			em_delay_us(10);
			uint32_t ext = em_read_reg(hw, E1000_CTRL_EXT) | E1000_CTRL_EXT_EE_RST;
			em_write_reg(hw, E1000_CTRL_EXT, ext);
			em_write_flush(hw);
		}
		[[fallthrough]];
	case em_82571:
	case em_82572: {
		int32_t ret = em_get_auto_rd_done(hw);
		if (ret != E1000_SUCCESS)
			return ret;
		break;
	}
	default:
		em_delay_ms(5);
		break;
	}
	if (hw->mac_type >= em_82540 && hw->mac_type <= em_82547_rev_2)
		em_write_reg(hw, E1000_MANC, em_read_reg(hw, E1000_MANC) & ~E1000_MANC_ARP_EN);
	if (hw->mac_type == em_82541 || hw->mac_type == em_82547) {
		em_phy_init_script(hw);
		uint32_t led = em_read_reg(hw, E1000_LEDCTL);
		em_write_reg(hw, E1000_LEDCTL, (led & 0xfffff0ff) | 0x0300 | 0x07000000);
	}
	em_write_reg(hw, E1000_IMC, 0xffffffff);
	(void)em_read_reg(hw, E1000_ICR);
	if (hw->mac_type == em_82542_rev2_0 && (hw->pci_cmd_word & PCIM_CMD_MWRICEN))
		em_pci_set_mwi(hw);
	return E1000_SUCCESS;
}

int32_t
em_init_hw(em_hw *hw)
{
	int32_t ret = em_id_led_init(hw);
	if (ret != E1000_SUCCESS)
		return ret;
	em_set_media_type(hw);
	if (hw->mac_type < em_82545_rev_3)
		em_write_reg(hw, E1000_VET, 0);
	em_clear_vfta(hw);
	if (hw->mac_type == em_82542_rev2_0) {
		em_pci_clear_mwi(hw);
		em_write_reg(hw, E1000_RCTL, E1000_RCTL_RST);
		em_write_flush(hw);
		em_delay_ms(5);
	}
	em_init_rx_addrs(hw);
	if (hw->mac_type == em_82542_rev2_0) {
		em_write_reg(hw, E1000_RCTL, 0);
		em_write_flush(hw);
		em_delay_ms(1);
		if (hw->pci_cmd_word & PCIM_CMD_MWRICEN)
			em_pci_set_mwi(hw);
	}
	for (int i = 0; i < E1000_MC_TBL_SIZE; i++)
		em_write_reg(hw, em_reg(hw, E1000_MTA) + 4 * uint32_t(i), 0);
	if (hw->dma_fairness && hw->mac_type <= em_82543)
		em_write_reg(hw, E1000_CTRL, em_read_reg(hw, E1000_CTRL) | E1000_CTRL_PRIOR);
	if (hw->bus_type == em_bus_type_pcix && hw->mac_type != em_82545_rev_3 &&
	    hw->mac_type != em_82546_rev_3) {
		uint16_t cmd, stat;
		em_read_pci_cfg(hw, 0xe6, &cmd);
		em_read_pci_cfg(hw, 0xea, &stat);
		uint16_t stat_mmrbc = (stat >> 5) & 3;
		if (stat_mmrbc == 3)
			stat_mmrbc = 2;
		uint16_t cmd_mmrbc = (cmd >> 2) & 3;
		if (stat_mmrbc < cmd_mmrbc) {
			cmd = uint16_t((cmd & ~0x000c) | (stat_mmrbc << 2));
			em_write_pci_cfg(hw, 0xe6, &cmd);
		}
	}
	ret = em_setup_link(hw);
	if (hw->mac_type >= em_82540) {
		uint32_t txdctl = (em_read_reg(hw, E1000_TXDCTL) & 0xfe00ffff) | 0x01010000;
		if (hw->mac_type >= em_82571)
			txdctl |= 0x00400000;
		em_write_reg(hw, E1000_TXDCTL, txdctl);
	}
	if (hw->mac_type == em_82573)
		(void)em_enable_tx_pkt_filtering(hw);
	if (hw->mac_type == em_82571 || hw->mac_type == em_82572)
		em_write_reg(hw, E1000_TXDCTL1,
		    (em_read_reg(hw, E1000_TXDCTL1) & 0xfe00ffff) | 0x01410000);
	if (hw->mac_type == em_82573)
		em_write_reg(hw, E1000_GCR, em_read_reg(hw, E1000_GCR) | (1u << 27));
	em_clear_hw_cntrs(hw);
	return ret;
}

void
em_clear_hw_cntrs(em_hw *hw)
{
	auto rd = [hw](uint32_t r) { (void)em_read_reg(hw, r); };
	rd(0x4000);
	rd(0x4008);
	for (uint32_t r = 0x4010; r <= 0x4020; r += 4) rd(r);
	rd(0x4028); rd(0x4030); rd(0x4038); rd(0x4040);
	for (uint32_t r = 0x4048; r <= 0x4080; r += 4) rd(r);
	for (uint32_t r = 0x4088; r <= 0x4094; r += 4) rd(r);
	for (uint32_t r = 0x40a0; r <= 0x40b0; r += 4) rd(r);
	for (uint32_t r = 0x40c0; r <= 0x40f4; r += 4) rd(r);
	if (hw->mac_type > em_82542_rev2_1) {
		rd(0x4004); rd(0x400c); rd(0x4034); rd(0x403c); rd(0x40f8); rd(0x40fc);
	}
	if (hw->mac_type > em_82544) {
		rd(0x40b4); rd(0x40b8); rd(0x40bc);
	}
	if (hw->mac_type > em_82547_rev_2) {
		rd(0x4100); rd(0x4124); rd(0x4104); rd(0x4108); rd(0x410c); rd(0x4110);
		rd(0x4118); rd(0x411c); rd(0x4120);
	}
}

int32_t
em_id_led_init(em_hw *hw)
{
	if (hw->mac_type < em_82540)
		return E1000_SUCCESS;
	uint32_t ledctl = em_read_reg(hw, E1000_LEDCTL);
	hw->ledctl_default = ledctl;
	hw->ledctl_mode1 = ledctl;
	hw->ledctl_mode2 = ledctl;
	uint16_t eeprom_data;
	if (em_read_eeprom(hw, 4, 1, &eeprom_data) < 0)
		return E1000_ERR_EEPROM;
	if (eeprom_data == 0 || eeprom_data == 0xffff)
		eeprom_data = 0x8911;
	for (int i = 0; i < 4; i++) {
		uint16_t temp = (eeprom_data >> (i << 2)) & 0xf;
		uint32_t mask = 0xffu << (i << 3);
		switch (temp) {
		case 4: case 5: case 6:
			hw->ledctl_mode1 = (hw->ledctl_mode1 & ~mask) | (0x0eu << (i << 3));
			break;
		case 7: case 8: case 9:
			hw->ledctl_mode1 = (hw->ledctl_mode1 & ~mask) | (0x0fu << (i << 3));
			break;
		default:
			break;
		}
		switch (temp) {
		case 2: case 5: case 8:
			hw->ledctl_mode2 = (hw->ledctl_mode2 & ~mask) | (0x0eu << (i << 3));
			break;
		case 3: case 6: case 9:
			hw->ledctl_mode2 = (hw->ledctl_mode2 & ~mask) | (0x0fu << (i << 3));
			break;
		default:
			break;
		}
	}
	return E1000_SUCCESS;
}

int32_t
em_setup_led(em_hw *hw)
{
	if (hw->mac_type >= em_82541 && hw->mac_type <= em_82547_rev_2) {
		if (em_read_phy_reg(hw, IGP01E1000_GMII_FIFO, &hw->phy_spd_default) < 0)
			return E1000_ERR_PHY;
		if (em_write_phy_reg(hw, IGP01E1000_GMII_FIFO, hw->phy_spd_default & ~0x20) < 0)
			return E1000_ERR_PHY;
	}
	if (hw->media_type == em_media_type_fiber) {
		uint32_t ledctl = em_read_reg(hw, E1000_LEDCTL);
		hw->ledctl_default = ledctl;
		ledctl &= ~(0x0fu | 0x40u | 0x80u);
		ledctl |= 0x0f;
		em_write_reg(hw, E1000_LEDCTL, ledctl);
	} else if (hw->media_type == em_media_type_copper) {
		em_write_reg(hw, E1000_LEDCTL, hw->ledctl_mode1);
	}
	return E1000_SUCCESS;
}

int32_t
em_cleanup_led(em_hw *hw)
{
	if (hw->mac_type >= em_82541 && hw->mac_type <= em_82547_rev_2) {
		if (em_write_phy_reg(hw, IGP01E1000_GMII_FIFO, hw->phy_spd_default) < 0)
			return E1000_ERR_PHY;
	}
	em_write_reg(hw, E1000_LEDCTL, hw->ledctl_default);
	return E1000_SUCCESS;
}

namespace {

void
em_led_pin(em_hw *hw, bool high)
{
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL) | E1000_CTRL_SWDPIO0;
	ctrl = high ? (ctrl | E1000_CTRL_SWDPIN0) : (ctrl & ~E1000_CTRL_SWDPIN0);
	em_write_reg(hw, E1000_CTRL, ctrl);
}

int32_t
em_led_set(em_hw *hw, bool on)
{
	bool fiber = hw->media_type == em_media_type_fiber;
	if (hw->mac_type <= em_82543 || (hw->mac_type == em_82544 && fiber)) {
		em_led_pin(hw, on);
	} else if (hw->mac_type == em_82544) {
		em_led_pin(hw, !on);
	} else if (fiber) {
		em_led_pin(hw, !on);
	} else {
		em_write_reg(hw, E1000_LEDCTL, on ? hw->ledctl_mode2 : hw->ledctl_mode1);
	}
	return E1000_SUCCESS;
}

} // namespace

int32_t em_led_on(em_hw *hw) { return em_led_set(hw, true); }
int32_t em_led_off(em_hw *hw) { return em_led_set(hw, false); }

void
em_reset_adaptive(em_hw *hw)
{
	if (!hw->adaptive_ifs)
		return;
	if (!hw->ifs_params_forced) {
		hw->current_ifs_val = 0;
		hw->ifs_min_val = 40;
		hw->ifs_max_val = 80;
		hw->ifs_step_size = 10;
		hw->ifs_ratio = 4;
	}
	hw->in_ifs_mode = 0;
	em_write_reg(hw, E1000_AIT, 0);
}

void
em_update_adaptive(em_hw *hw)
{
	if (!hw->adaptive_ifs)
		return;
	if (hw->collision_delta * hw->ifs_ratio > hw->tx_packet_delta) {
		if (hw->tx_packet_delta > 1000) {
			hw->in_ifs_mode = 1;
			if (hw->current_ifs_val < hw->ifs_max_val) {
				if (hw->current_ifs_val == 0)
					hw->current_ifs_val = hw->ifs_min_val;
				else
					hw->current_ifs_val = uint16_t(hw->current_ifs_val +
					    hw->ifs_step_size);
				em_write_reg(hw, E1000_AIT, hw->current_ifs_val);
			}
		}
	} else if (hw->in_ifs_mode && hw->tx_packet_delta <= 1000) {
		hw->current_ifs_val = 0;
		hw->in_ifs_mode = 0;
		em_write_reg(hw, E1000_AIT, 0);
	}
}

} // namespace kernel
