// Receive-address, multicast and VLAN filter tables, and the
// manageability firmware's host interface.

#include "dev/em/if_em_hw.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint32_t
rar_entries(em_hw *hw)
{
	return (hw->mac_type == em_82571 && hw->laa_is_present) ? E1000_RAR_ENTRIES - 1 :
	    E1000_RAR_ENTRIES;
}

// The 82544 disturbs the word before an odd-numbered one it writes.
void
em_write_table(em_hw *hw, uint32_t base, uint32_t offset, uint32_t value)
{
	uint32_t reg = em_reg(hw, base);
	if (hw->mac_type == em_82544 && (offset & 1)) {
		uint32_t prev = em_read_reg(hw, reg + 4 * (offset - 1));
		em_write_reg(hw, reg + 4 * offset, value);
		em_write_reg(hw, reg + 4 * (offset - 1), prev);
	} else {
		em_write_reg(hw, reg + 4 * offset, value);
	}
}

} // namespace

void
em_rar_set(em_hw *hw, const uint8_t *addr, uint32_t index)
{
	uint32_t low = uint32_t(addr[0]) | uint32_t(addr[1]) << 8 | uint32_t(addr[2]) << 16 |
	    uint32_t(addr[3]) << 24;
	uint32_t high = uint32_t(addr[4]) | uint32_t(addr[5]) << 8 | E1000_RAH_AV;
	uint32_t reg = em_reg(hw, E1000_RA);
	em_write_reg(hw, reg + 8 * index, low);
	em_write_reg(hw, reg + 8 * index + 4, high);
}

void
em_init_rx_addrs(em_hw *hw)
{
	em_rar_set(hw, hw->mac_addr, 0);
	uint32_t reg = em_reg(hw, E1000_RA);
	for (uint32_t i = 1; i < rar_entries(hw); i++) {
		em_write_reg(hw, reg + 8 * i, 0);
		em_write_reg(hw, reg + 8 * i + 4, 0);
	}
}

uint32_t
em_hash_mc_addr(em_hw *hw, const uint8_t *mc_addr)
{
	uint32_t b4 = mc_addr[4], b5 = mc_addr[5], hash;
	switch (hw->mc_filter_type) {
	case 0: hash = (b4 >> 4) | (b5 << 4); break;
	case 1: hash = (b4 >> 3) | (b5 << 5); break;
	case 2: hash = (b4 >> 2) | (b5 << 6); break;
	default: hash = b4 | (b5 << 8); break;
	}
	return hash & 0xfff;
}

void
em_mta_set(em_hw *hw, uint32_t hash_value)
{
	uint32_t word = (hash_value >> 5) & 0x7f;
	uint32_t bit = hash_value & 0x1f;
	uint32_t v = em_read_reg(hw, em_reg(hw, E1000_MTA) + 4 * word) | (1u << bit);
	em_write_table(hw, E1000_MTA, word, v);
}

void
em_mc_addr_list_update(em_hw *hw, const uint8_t *mc_addr_list, uint32_t mc_addr_count,
    uint32_t pad, uint32_t rar_used_count)
{
	hw->num_mc_addrs = mc_addr_count;
	uint32_t reg = em_reg(hw, E1000_RA);
	for (uint32_t i = rar_used_count; i < rar_entries(hw); i++) {
		em_write_reg(hw, reg + 8 * i, 0);
		em_write_reg(hw, reg + 8 * i + 4, 0);
	}
	for (uint32_t i = 0; i < E1000_MC_TBL_SIZE; i++)
		em_write_reg(hw, em_reg(hw, E1000_MTA) + 4 * i, 0);
	uint32_t next = rar_used_count;
	for (uint32_t i = 0; i < mc_addr_count; i++) {
		const uint8_t *a = mc_addr_list + i * (6 + pad);
		if (next < rar_entries(hw))
			em_rar_set(hw, a, next++);
		else
			em_mta_set(hw, em_hash_mc_addr(hw, a));
	}
}

void
em_write_vfta(em_hw *hw, uint32_t offset, uint32_t value)
{
	em_write_table(hw, E1000_VFTA, offset, value);
}

void
em_clear_vfta(em_hw *hw)
{
	uint32_t vfta_offset = 0, vfta_bit = 0;
	bool keep = false;
	if (hw->mac_type == em_82573 && (hw->mng_cookie.status & 0x2)) {
		uint16_t vid = hw->mng_cookie.vlan_id;
		vfta_offset = (vid >> 5) & 0x7f;
		vfta_bit = 1u << (vid & 0x1f);
		keep = true;
	}
	for (uint32_t i = 0; i < E1000_VLAN_FILTER_TBL_SIZE; i++)
		em_write_vfta(hw, i, keep && i == vfta_offset ? vfta_bit : 0);
}

bool
em_check_mng_mode(em_hw *hw)
{
	return ((em_read_reg(hw, E1000_FWSM) >> 1) & 0x7) == 3;
}

int32_t
em_mng_enable_host_if(em_hw *hw)
{
	uint32_t hicr = em_read_reg(hw, E1000_HICR);
	if (!(hicr & 0x1))
		return E1000_ERR_HOST_INTERFACE_COMMAND;
	for (int i = 0; i < 10; i++) {
		if (!(em_read_reg(hw, E1000_HICR) & 0x2))
			return E1000_SUCCESS;
		em_delay_ms(1);
	}
	return E1000_ERR_HOST_INTERFACE_COMMAND;
}

int32_t
em_host_if_read_cookie(em_hw *hw, uint8_t *buffer)
{
	for (uint32_t i = 0; i < 4; i++) {
		uint32_t w = em_read_reg(hw, E1000_MNG_DHCP_COOKIE + 4 * i);
		for (int b = 0; b < 4; b++)
			buffer[4 * i + uint32_t(b)] = uint8_t(w >> (8 * b));
	}
	return E1000_SUCCESS;
}

uint8_t
em_calculate_mng_checksum(const uint8_t *buffer, uint32_t length)
{
	uint8_t sum = 0;
	if (buffer == nullptr)
		return 0;
	for (uint32_t i = 0; i < length; i++)
		sum = uint8_t(sum + buffer[i]);
	return uint8_t(0 - sum);
}

bool
em_enable_tx_pkt_filtering(em_hw *hw)
{
	bool filtering = false;
	if (em_check_mng_mode(hw) && em_mng_enable_host_if(hw) == E1000_SUCCESS) {
		filtering = true;
		uint8_t raw[16];
		if (em_host_if_read_cookie(hw, raw) == E1000_SUCCESS) {
			auto *c = reinterpret_cast<em_host_mng_dhcp_cookie *>(raw);
			uint8_t stored = c->checksum;
			c->checksum = 0;
			uint8_t computed = em_calculate_mng_checksum(raw, sizeof(raw));
			if (c->signature == 0x544d4149 && stored == computed && !(c->status & 0x1))
				filtering = false;
			c->checksum = stored;
			for (int i = 0; i < 16; i++)
				reinterpret_cast<uint8_t *>(&hw->mng_cookie)[i] = raw[i];
		}
	}
	hw->tx_pkt_filtering = filtering;
	return filtering;
}

int32_t
em_mng_host_if_write(em_hw *hw, const uint8_t *buffer, uint16_t length, uint16_t offset,
    uint8_t *sum)
{
	if (length == 0 || offset + length > E1000_HI_MAX_MNG_DATA_LENGTH)
		return E1000_ERR_PARAM;
	uint32_t word = offset >> 2;
	uint16_t prev = offset & 3;
	uint16_t i = 0;
	if (prev) {
		uint32_t data = em_read_reg(hw, E1000_HOST_IF + 4 * word);
		for (uint16_t j = prev; j < 4 && i < length; j++, i++) {
			data = (data & ~(0xffu << (8 * j))) | uint32_t(buffer[i]) << (8 * j);
			*sum = uint8_t(*sum + buffer[i]);
		}
		em_write_reg(hw, E1000_HOST_IF + 4 * word, data);
		word++;
	}
	while (i < length) {
		uint32_t data = 0;
		for (int j = 0; j < 4; j++) {
			uint8_t b = i < length ? buffer[i] : 0;
			if (i < length)
				i++;
			data |= uint32_t(b) << (8 * j);
			*sum = uint8_t(*sum + b);
		}
		em_write_reg(hw, E1000_HOST_IF + 4 * word, data);
		word++;
	}
	return E1000_SUCCESS;
}

void
em_mng_write_cmd_header(em_hw *hw, em_host_mng_command_header *hdr)
{
	uint8_t sum = hdr->checksum;
	hdr->checksum = 0;
	const auto *bytes = reinterpret_cast<const uint8_t *>(hdr);
	for (size_t k = 0; k < sizeof(*hdr); k++)
		sum = uint8_t(sum + bytes[k]);
	hdr->checksum = uint8_t(0 - sum);
	uint32_t words[2];
	memcpy(words, hdr, sizeof(words));
	em_write_reg(hw, E1000_HOST_IF, words[0]);
	em_write_reg(hw, E1000_HOST_IF + 4, words[1]);
}

int32_t
em_mng_write_commit(em_hw *hw)
{
	em_write_reg(hw, E1000_HICR, em_read_reg(hw, E1000_HICR) | 0x2);
	return E1000_SUCCESS;
}

int32_t
em_mng_write_dhcp_info(em_hw *hw, const uint8_t *buffer, uint16_t length)
{
	em_host_mng_command_header hdr = {};
	hdr.command_id = E1000_MNG_DHCP_TX_PAYLOAD_CMD;
	hdr.command_length = length;
	int32_t r = em_mng_enable_host_if(hw);
	if (r)
		return r;
	r = em_mng_host_if_write(hw, buffer, length, sizeof(hdr), &hdr.checksum);
	if (r)
		return r;
	em_mng_write_cmd_header(hw, &hdr);
	return em_mng_write_commit(hw);
}

bool
em_arc_subsystem_valid(em_hw *hw)
{
	if (hw->mac_type < em_82571 || hw->mac_type > em_82573)
		return false;
	return ((em_read_reg(hw, E1000_FWSM) >> 1) & 0x7) != 0;
}

bool
em_enable_mng_pass_thru(em_hw *hw)
{
	if (!hw->asf_firmware_present)
		return false;
	uint32_t manc = em_read_reg(hw, E1000_MANC);
	if (!(manc & (1u << 17)) || !(manc & (1u << 20)))
		return false;
	if (em_arc_subsystem_valid(hw)) {
		uint32_t fwsm = em_read_reg(hw, E1000_FWSM);
		uint32_t factps = em_read_reg(hw, E1000_FACTPS);
		return ((fwsm >> 1) & 0x7) == 2 && (factps & (1u << 29));
	}
	return (manc & 0x1) && !(manc & 0x2);
}

} // namespace kernel
