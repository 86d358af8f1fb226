// The controller's NVM: geometry, the Microwire and SPI bit protocols,
// the read/write registers, word reads and writes, the checksum rule and
// the board's NVM rewrite.

#include "dev/em/if_em_hw.h"
#include "sys/kenv.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t EEPROM_READ_OPCODE_MICROWIRE = 0x6;
constexpr uint16_t EEPROM_WRITE_OPCODE_MICROWIRE = 0x5;
constexpr uint16_t EEPROM_EWEN_OPCODE_MICROWIRE = 0x13;
constexpr uint16_t EEPROM_EWDS_OPCODE_MICROWIRE = 0x10;
constexpr uint16_t EEPROM_READ_OPCODE_SPI = 0x03;
constexpr uint16_t EEPROM_WRITE_OPCODE_SPI = 0x02;
constexpr uint16_t EEPROM_A8_OPCODE_SPI = 0x08;
constexpr uint16_t EEPROM_WREN_OPCODE_SPI = 0x06;
constexpr uint16_t EEPROM_RDSR_OPCODE_SPI = 0x05;

void
em_raise_ee_clk(em_hw *hw, uint32_t *eecd)
{
	*eecd |= E1000_EECD_SK;
	em_write_reg(hw, E1000_EECD, *eecd);
	em_write_flush(hw);
	em_delay_us(hw->eeprom.delay_usec);
}

void
em_lower_ee_clk(em_hw *hw, uint32_t *eecd)
{
	*eecd &= ~E1000_EECD_SK;
	em_write_reg(hw, E1000_EECD, *eecd);
	em_write_flush(hw);
	em_delay_us(hw->eeprom.delay_usec);
}

void
em_shift_out_ee_bits(em_hw *hw, uint16_t data, uint16_t count)
{
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	uint32_t mask = 1u << (count - 1);
	if (hw->eeprom.type == em_eeprom_microwire)
		eecd &= ~E1000_EECD_DO;
	else if (hw->eeprom.type == em_eeprom_spi)
		eecd |= E1000_EECD_DO;
	do {
		eecd &= ~E1000_EECD_DI;
		if (data & mask)
			eecd |= E1000_EECD_DI;
		em_write_reg(hw, E1000_EECD, eecd);
		em_write_flush(hw);
		em_delay_us(hw->eeprom.delay_usec);
		em_raise_ee_clk(hw, &eecd);
		em_lower_ee_clk(hw, &eecd);
		mask >>= 1;
	} while (mask);
	eecd &= ~E1000_EECD_DI;
	em_write_reg(hw, E1000_EECD, eecd);
}

uint16_t
em_shift_in_ee_bits(em_hw *hw, uint16_t count)
{
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	eecd &= ~(E1000_EECD_DO | E1000_EECD_DI);
	uint16_t data = 0;
	for (uint16_t i = 0; i < count; i++) {
		data = uint16_t(data << 1);
		em_raise_ee_clk(hw, &eecd);
		eecd = em_read_reg(hw, E1000_EECD);
		eecd &= ~E1000_EECD_DI;
		if (eecd & E1000_EECD_DO)
			data |= 1;
		em_lower_ee_clk(hw, &eecd);
	}
	return data;
}

int32_t
em_acquire_eeprom(em_hw *hw)
{
	if (em_get_hw_eeprom_semaphore(hw) != E1000_SUCCESS)
		return E1000_ERR_EEPROM;
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	if (hw->mac_type > em_82544 && hw->mac_type != em_82573) {
		eecd |= E1000_EECD_REQ;
		em_write_reg(hw, E1000_EECD, eecd);
		eecd = em_read_reg(hw, E1000_EECD);
		int i = 0;
		while (!(eecd & E1000_EECD_GNT) && i < 1000) {
			i++;
			em_delay_us(5);
			eecd = em_read_reg(hw, E1000_EECD);
		}
		if (!(eecd & E1000_EECD_GNT)) {
			eecd &= ~E1000_EECD_REQ;
			em_write_reg(hw, E1000_EECD, eecd);
			em_put_hw_eeprom_semaphore(hw);
			return E1000_ERR_EEPROM;
		}
	}
	if (hw->eeprom.type == em_eeprom_microwire) {
		eecd &= ~(E1000_EECD_DI | E1000_EECD_SK);
		em_write_reg(hw, E1000_EECD, eecd);
		eecd |= E1000_EECD_CS;
		em_write_reg(hw, E1000_EECD, eecd);
	} else if (hw->eeprom.type == em_eeprom_spi) {
		eecd &= ~(E1000_EECD_CS | E1000_EECD_SK);
		em_write_reg(hw, E1000_EECD, eecd);
		em_delay_us(1);
	}
	return E1000_SUCCESS;
}

void
em_standby_eeprom(em_hw *hw)
{
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	auto step = [&](uint32_t v) {
		eecd = v;
		em_write_reg(hw, E1000_EECD, eecd);
		em_write_flush(hw);
		em_delay_us(hw->eeprom.delay_usec);
	};
	if (hw->eeprom.type == em_eeprom_microwire) {
		step(eecd & ~(E1000_EECD_CS | E1000_EECD_SK));
		step(eecd | E1000_EECD_SK);
		step(eecd | E1000_EECD_CS);
		step(eecd & ~E1000_EECD_SK);
	} else if (hw->eeprom.type == em_eeprom_spi) {
		step(eecd | E1000_EECD_CS);
		step(eecd & ~E1000_EECD_CS);
	}
}

void
em_release_eeprom(em_hw *hw)
{
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	if (hw->eeprom.type == em_eeprom_spi) {
		eecd |= E1000_EECD_CS;
		eecd &= ~E1000_EECD_SK;
		em_write_reg(hw, E1000_EECD, eecd);
		em_delay_us(hw->eeprom.delay_usec);
	} else if (hw->eeprom.type == em_eeprom_microwire) {
		eecd &= ~(E1000_EECD_CS | E1000_EECD_DI);
		em_write_reg(hw, E1000_EECD, eecd);
		eecd |= E1000_EECD_SK;
		em_write_reg(hw, E1000_EECD, eecd);
		em_write_flush(hw);
		em_delay_us(hw->eeprom.delay_usec);
		eecd &= ~E1000_EECD_SK;
		em_write_reg(hw, E1000_EECD, eecd);
		em_write_flush(hw);
		em_delay_us(hw->eeprom.delay_usec);
	}
	if (hw->mac_type > em_82544) {
		eecd &= ~E1000_EECD_REQ;
		em_write_reg(hw, E1000_EECD, eecd);
	}
	em_put_hw_eeprom_semaphore(hw);
}

int32_t
em_spi_eeprom_ready(em_hw *hw)
{
	uint16_t retry_count = 0;
	while (retry_count < 5000) {
		em_shift_out_ee_bits(hw, EEPROM_RDSR_OPCODE_SPI, hw->eeprom.opcode_bits);
		uint8_t spi_stat = uint8_t(em_shift_in_ee_bits(hw, 8));
		if (!(spi_stat & 0x1))
			return E1000_SUCCESS;
		em_delay_us(5);
		retry_count = uint16_t(retry_count + 5);
		em_standby_eeprom(hw);
	}
	return E1000_ERR_EEPROM;
}

int32_t
em_poll_eerd_eewr_done(em_hw *hw, int eerd)
{
	for (int i = 0; i < 100000; i++) {
		uint32_t reg = eerd == 0 ? em_read_reg(hw, E1000_EERD) : em_read_reg(hw, E1000_EEWR);
		if (reg & 0x2)
			return E1000_SUCCESS;
		em_delay_us(5);
	}
	return 1;
}

int32_t
em_read_eeprom_eerd(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	for (uint16_t i = 0; i < words; i++) {
		uint32_t eerd = (uint32_t(offset + i) << 2) | 1;
		em_write_reg(hw, E1000_EERD, eerd);
		int32_t error = em_poll_eerd_eewr_done(hw, 0);
		if (error)
			return error;
		data[i] = uint16_t(em_read_reg(hw, E1000_EERD) >> 16);
	}
	return E1000_SUCCESS;
}

int32_t
em_write_eeprom_eewr(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	for (uint16_t i = 0; i < words; i++) {
		uint32_t reg = (uint32_t(data[i]) << 16) | (uint32_t(offset + i) << 2) | 1;
		int32_t error = em_poll_eerd_eewr_done(hw, 1);
		if (error)
			return error;
		em_write_reg(hw, E1000_EEWR, reg);
		error = em_poll_eerd_eewr_done(hw, 1);
		if (error)
			return error;
	}
	return E1000_SUCCESS;
}

int32_t
em_write_eeprom_spi(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	uint16_t widx = 0;
	while (widx < words) {
		if (em_spi_eeprom_ready(hw))
			return E1000_ERR_EEPROM;
		em_standby_eeprom(hw);
		em_shift_out_ee_bits(hw, EEPROM_WREN_OPCODE_SPI, hw->eeprom.opcode_bits);
		em_standby_eeprom(hw);
		// Each page's own address picks the ninth address bit: a write
		// that crosses byte 256 would otherwise wrap to the start.
		uint16_t opcode = EEPROM_WRITE_OPCODE_SPI;
		if (hw->eeprom.address_bits == 8 && offset + widx >= 128)
			opcode |= EEPROM_A8_OPCODE_SPI;
		em_shift_out_ee_bits(hw, opcode, hw->eeprom.opcode_bits);
		em_shift_out_ee_bits(hw, uint16_t((offset + widx) * 2), hw->eeprom.address_bits);
		while (widx < words) {
			uint16_t w = data[widx];
			w = uint16_t((w >> 8) | (w << 8));
			em_shift_out_ee_bits(hw, w, 16);
			widx++;
			if ((((offset + widx) * 2) % hw->eeprom.page_size) == 0) {
				em_standby_eeprom(hw);
				break;
			}
		}
	}
	em_delay_ms(10);
	return E1000_SUCCESS;
}

int32_t
em_write_eeprom_microwire(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	em_shift_out_ee_bits(hw, EEPROM_EWEN_OPCODE_MICROWIRE,
	    uint16_t(hw->eeprom.opcode_bits + 2));
	em_shift_out_ee_bits(hw, 0, uint16_t(hw->eeprom.address_bits - 2));
	em_standby_eeprom(hw);
	for (uint16_t words_written = 0; words_written < words; words_written++) {
		em_shift_out_ee_bits(hw, EEPROM_WRITE_OPCODE_MICROWIRE, hw->eeprom.opcode_bits);
		em_shift_out_ee_bits(hw, uint16_t(offset + words_written), hw->eeprom.address_bits);
		em_shift_out_ee_bits(hw, data[words_written], 16);
		em_standby_eeprom(hw);
		int i;
		for (i = 0; i < 200; i++) {
			if (em_read_reg(hw, E1000_EECD) & E1000_EECD_DO)
				break;
			em_delay_us(50);
		}
		if (i == 200)
			return E1000_ERR_EEPROM;
		em_standby_eeprom(hw);
	}
	em_shift_out_ee_bits(hw, EEPROM_EWDS_OPCODE_MICROWIRE,
	    uint16_t(hw->eeprom.opcode_bits + 2));
	em_shift_out_ee_bits(hw, 0, uint16_t(hw->eeprom.address_bits - 2));
	return E1000_SUCCESS;
}

int32_t
em_commit_shadow_ram(em_hw *hw)
{
	if (hw->mac_type != em_82573)
		return E1000_SUCCESS;
	auto wait_clear = [hw]() {
		for (int i = 0; i < 100000; i++) {
			if (!(em_read_reg(hw, E1000_EECD) & E1000_EECD_FLUPD))
				return true;
			em_delay_us(5);
		}
		return false;
	};
	if (!wait_clear())
		return E1000_ERR_EEPROM;
	if (((em_read_reg(hw, E1000_FLOP) >> 8) & 0xff) == 0xdb)
		em_write_reg(hw, E1000_HICR, 0xc0);
	em_write_reg(hw, E1000_EECD, em_read_reg(hw, E1000_EECD) | E1000_EECD_FLUPD);
	return wait_clear() ? E1000_SUCCESS : E1000_ERR_EEPROM;
}

constexpr uint16_t vlx_serdes[63] = {
	0x0400, 0x0023, 0xffff, 0x0530, 0xffff, 0xffff, 0x000c, 0xffff,
	0xffff, 0xffff, 0x460b, 0x1028, 0x8086, 0x1028, 0x8086, 0x34e8,
	0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
	0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
	0xc30c, 0xff63, 0x280c, 0x2102, 0x02c8, 0xffff, 0xffff, 0xffff,
	0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0x0602,
	0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
	0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
};

} // namespace

bool
em_is_onboard_nvm_eeprom(em_hw *hw)
{
	if (hw->mac_type == em_82573 &&
	    ((em_read_reg(hw, E1000_EECD) >> 15) & 0x3) == 0x3)
		return false;
	return true;
}

int32_t
em_init_eeprom_params(em_hw *hw)
{
	em_eeprom_info *e = &hw->eeprom;
	uint32_t eecd = em_read_reg(hw, E1000_EECD);
	int32_t ret = E1000_SUCCESS;
	e->use_eerd = 0;
	e->use_eewr = 0;
	auto spi = [&]() {
		e->type = em_eeprom_spi;
		e->opcode_bits = 8;
		e->delay_usec = 1;
		if (eecd & E1000_EECD_ADDR_BITS) {
			e->page_size = 32;
			e->address_bits = 16;
		} else {
			e->page_size = 8;
			e->address_bits = 8;
		}
	};
	// A Microwire part of 256 words when big, else of 64.
	auto microwire = [&](bool big) {
		e->type = em_eeprom_microwire;
		e->opcode_bits = 3;
		e->delay_usec = 50;
		e->word_size = big ? 256 : 64;
		e->address_bits = big ? 8 : 6;
	};
	switch (hw->mac_type) {
	case em_82542_rev2_0: case em_82542_rev2_1: case em_82543: case em_82544:
		microwire(false);
		break;
	case em_82540: case em_82545: case em_82545_rev_3: case em_82546: case em_82546_rev_3:
		microwire(eecd & E1000_EECD_SIZE);
		break;
	case em_82541: case em_82541_rev_2: case em_82547: case em_82547_rev_2:
		if (eecd & E1000_EECD_TYPE)
			spi();
		else
			microwire(eecd & E1000_EECD_ADDR_BITS);
		break;
	case em_82571: case em_82572:
		spi();
		break;
	case em_82573:
		spi();
		e->use_eerd = 1;
		e->use_eewr = 1;
		if (!em_is_onboard_nvm_eeprom(hw)) {
			e->type = em_eeprom_flash;
			e->word_size = 2048;
			em_write_reg(hw, E1000_EECD, eecd & ~E1000_EECD_AUPDEN);
		}
		break;
	default:
		break;
	}
	if (e->type == em_eeprom_spi) {
		if (hw->mac_type >= em_82571) {
			e->word_size = uint16_t(1u << (((eecd >> 11) & 0xf) + 6));
		} else if (hw->mac_type >= em_82541 && hw->mac_type <= em_82547_rev_2) {
			e->word_size = 64;
			uint16_t size;
			ret = em_read_eeprom(hw, 18, 1, &size);
			if (ret != 0)
				return E1000_ERR_EEPROM;
			int n = (size >> 10) & 0x7;
			if (n > 0)
				n++;
			e->word_size = uint16_t(1u << (n + 6));
		}
	}
	return ret;
}

int32_t
em_read_eeprom(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	em_eeprom_info *e = &hw->eeprom;
	if (offset >= e->word_size || words > e->word_size - offset || words == 0)
		return E1000_ERR_EEPROM;
	bool flash = hw->mac_type == em_82573 && e->type == em_eeprom_flash;
	if (!flash && em_acquire_eeprom(hw) != E1000_SUCCESS)
		return E1000_ERR_EEPROM;
	if (e->use_eerd) {
		int32_t r = em_read_eeprom_eerd(hw, offset, words, data);
		if (!flash)
			em_release_eeprom(hw);
		return r;
	}
	if (e->type == em_eeprom_spi) {
		if (em_spi_eeprom_ready(hw)) {
			em_release_eeprom(hw);
			return E1000_ERR_EEPROM;
		}
		em_standby_eeprom(hw);
		uint16_t opcode = EEPROM_READ_OPCODE_SPI;
		if (e->address_bits == 8 && offset >= 128)
			opcode |= EEPROM_A8_OPCODE_SPI;
		em_shift_out_ee_bits(hw, opcode, e->opcode_bits);
		em_shift_out_ee_bits(hw, uint16_t(offset * 2), e->address_bits);
		for (uint16_t i = 0; i < words; i++) {
			uint16_t w = em_shift_in_ee_bits(hw, 16);
			data[i] = uint16_t((w >> 8) | (w << 8));
		}
	} else if (e->type == em_eeprom_microwire) {
		for (uint16_t i = 0; i < words; i++) {
			em_shift_out_ee_bits(hw, EEPROM_READ_OPCODE_MICROWIRE, e->opcode_bits);
			em_shift_out_ee_bits(hw, uint16_t(offset + i), e->address_bits);
			data[i] = em_shift_in_ee_bits(hw, 16);
			em_standby_eeprom(hw);
		}
	}
	em_release_eeprom(hw);
	return E1000_SUCCESS;
}

int32_t
em_write_eeprom(em_hw *hw, uint16_t offset, uint16_t words, uint16_t *data)
{
	em_eeprom_info *e = &hw->eeprom;
	if (offset >= e->word_size || words > e->word_size - offset || words == 0)
		return E1000_ERR_EEPROM;
	if (e->use_eewr)
		return em_write_eeprom_eewr(hw, offset, words, data);
	if (em_acquire_eeprom(hw) != E1000_SUCCESS)
		return E1000_ERR_EEPROM;
	int32_t status = e->type == em_eeprom_microwire ?
	    em_write_eeprom_microwire(hw, offset, words, data) :
	    em_write_eeprom_spi(hw, offset, words, data);
	em_release_eeprom(hw);
	return status;
}

int32_t
vlx_write_eeprom(em_hw *hw)
{
	if (!testenv("em.eeprom.write"))
		return E1000_SUCCESS;
	if (hw->device_id != 0x1026 && hw->device_id != 0x1028)
		return E1000_SUCCESS;
	uint16_t image[63];
	for (int i = 0; i < 63; i++)
		image[i] = vlx_serdes[i];
	if (em_write_eeprom(hw, 0, 63, image) < 0)
		return E1000_ERR_EEPROM;
	if (em_update_eeprom_checksum(hw) < 0)
		return E1000_ERR_EEPROM;
	printf("\nem: Written eeprom data\n");
	return E1000_SUCCESS;
}

int32_t
em_validate_eeprom_checksum(em_hw *hw)
{
	uint16_t eeprom_data;
	if (hw->mac_type == em_82573 && !em_is_onboard_nvm_eeprom(hw)) {
		if (em_read_eeprom(hw, 16, 1, &eeprom_data) < 0)
			return E1000_ERR_EEPROM;
		if (!(eeprom_data & 0x10)) {
			if (em_read_eeprom(hw, 35, 1, &eeprom_data) < 0)
				return E1000_ERR_EEPROM;
			if (!(eeprom_data & 0x8000)) {
				eeprom_data |= 0x8000;
				(void)em_write_eeprom(hw, 35, 1, &eeprom_data);
				(void)em_update_eeprom_checksum(hw);
			}
		}
	}
	(void)vlx_write_eeprom(hw);
	uint16_t checksum = 0;
	for (uint16_t i = 0; i < EEPROM_CHECKSUM_REG + 1; i++) {
		if (em_read_eeprom(hw, i, 1, &eeprom_data) < 0)
			return E1000_ERR_EEPROM;
		checksum = uint16_t(checksum + eeprom_data);
	}
	return checksum == EEPROM_SUM ? E1000_SUCCESS : E1000_ERR_EEPROM;
}

int32_t
em_update_eeprom_checksum(em_hw *hw)
{
	uint16_t checksum = 0, eeprom_data;
	for (uint16_t i = 0; i < EEPROM_CHECKSUM_REG; i++) {
		if (em_read_eeprom(hw, i, 1, &eeprom_data) < 0)
			return E1000_ERR_EEPROM;
		checksum = uint16_t(checksum + eeprom_data);
	}
	checksum = uint16_t(EEPROM_SUM - checksum);
	if (em_write_eeprom(hw, EEPROM_CHECKSUM_REG, 1, &checksum) < 0)
		return E1000_ERR_EEPROM;
	if (hw->eeprom.type == em_eeprom_flash)
		(void)em_commit_shadow_ram(hw);
	return E1000_SUCCESS;
}

int32_t
em_read_part_num(em_hw *hw, uint32_t *part_num)
{
	uint16_t w;
	if (em_read_eeprom(hw, 8, 1, &w) < 0)
		return E1000_ERR_EEPROM;
	*part_num = uint32_t(w) << 16;
	if (em_read_eeprom(hw, 9, 1, &w) < 0)
		return E1000_ERR_EEPROM;
	*part_num |= w;
	return E1000_SUCCESS;
}

int32_t
em_read_mac_addr(em_hw *hw)
{
	for (uint16_t i = 0; i < 6; i += 2) {
		uint16_t w;
		if (em_read_eeprom(hw, uint16_t(i >> 1), 1, &w) < 0)
			return E1000_ERR_EEPROM;
		hw->perm_mac_addr[i] = uint8_t(w & 0xff);
		hw->perm_mac_addr[i + 1] = uint8_t(w >> 8);
	}
	switch (hw->mac_type) {
	case em_82546: case em_82546_rev_3: case em_82571:
		if (em_read_reg(hw, E1000_STATUS) & E1000_STATUS_FUNC_1)
			hw->perm_mac_addr[5] ^= 0x01;
		break;
	default:
		break;
	}
	for (int i = 0; i < 6; i++)
		hw->mac_addr[i] = hw->perm_mac_addr[i];
	return E1000_SUCCESS;
}

} // namespace kernel
