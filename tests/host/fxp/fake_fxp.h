#pragma once
// A register and DMA model of an 8255x for host tests, where a bus
// address is the process address: the system control block with its
// command handshake, a Microwire EEPROM behind the EEPROM control
// register, a PHY behind the MDI control register, and a command unit and
// a receive unit that walk the driver's command blocks and frame areas.
// Transmitted frames are collected; frames are delivered into the frame
// area the receive unit holds.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dev/fxp/if_fxpvar.h"

struct FakeFxp : kernel::csr_window_model {
	// EEPROM.
	std::vector<uint16_t> eeprom;
	int ee_bits = 6;		// address width
	int ee_state = 0;		// 0 idle, 1 opcode/address, 2 data out, 3 data in
	uint32_t ee_shift = 0;
	int ee_count = 0;
	uint16_t ee_out = 0;
	int ee_opcode = 0, ee_addr = 0;
	bool ee_write_enabled = false;
	bool ee_do = true;		// data-out line
	uint16_t ee_reg = 0;
	int ee_writes = 0;
	// PHY.
	std::map<int, uint16_t> phy;
	std::vector<std::pair<int, uint16_t>> phy_writes;
	uint32_t mdi = 0;
	// SCB.
	uint8_t statack = 0;
	uint32_t general = 0;
	int cu_state = 0;		// 0 idle, 1 suspended, 2 active
	uint32_t cu_last = 0;		// the block the unit suspended on
	uint32_t ru_ptr = 0;		// the frame area the receive unit fills next
	bool ru_ready = false;
	uint32_t stats_addr = 0;
	int resets = 0;
	std::vector<uint8_t> config;
	uint8_t ias[6] = {};
	std::vector<std::vector<uint8_t>> mcs_lists;
	std::vector<std::vector<uint8_t>> sent;
	std::vector<uint16_t> sent_commands;	// command words of transmit blocks
	int nops = 0;
	bool hang_commands = false;	// the command byte never clears

	FakeFxp(int bits = 6, const uint8_t *mac = nullptr) : ee_bits(bits)
	{
		eeprom.assign(size_t(1) << bits, 0);
		const uint8_t def[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};
		if (mac == nullptr)
			mac = def;
		for (int k = 0; k < 3; k++)
			eeprom[k] = uint16_t(mac[2 * k] | mac[2 * k + 1] << 8);
		eeprom[6] = 0x0701;	// an 82555 at address 1
		phy[1] = 0x782d;	// link up
		phy[16] = 0x0003;	// 100 Mbit/s full duplex
		read = [](csr_window_model *m, uint32_t off, int w) { return static_cast<FakeFxp *>(m)->rd(off, w); };
		write = [](csr_window_model *m, uint32_t off, uint32_t v, int w) { static_cast<FakeFxp *>(m)->wr(off, v, w); };
	}
	void fix_checksum()
	{
		uint16_t sum = 0;
		for (size_t i = 0; i + 1 < eeprom.size(); i++)
			sum = uint16_t(sum + eeprom[i]);
		eeprom.back() = uint16_t(0xbaba - sum);
	}

	uint32_t rd(uint32_t off, int w)
	{
		using namespace kernel;
		switch (off) {
		case FXP_CSR_SCB_STATUS:
			if (w == 1)
				return uint32_t(cu_state == 2 ? FXP_SCB_CUS_ACTIVE : cu_state == 1 ? 0x40 : 0);
			return 0;
		case FXP_CSR_SCB_STATACK: return statack;
		case FXP_CSR_SCB_COMMAND: return hang_commands ? 0x10 : 0;
		case FXP_CSR_EEPROMCONTROL: return uint32_t(ee_reg & 0x7) | (ee_do ? FXP_EEPROM_EEDO : 0);
		case FXP_CSR_MDICONTROL: return mdi;
		case FXP_CSR_FLOWCONTROL: return 0;
		default: return 0;
		}
	}
	void wr(uint32_t off, uint32_t v, int w)
	{
		using namespace kernel;
		switch (off) {
		case FXP_CSR_SCB_STATACK:
			statack &= uint8_t(~v);
			return;
		case FXP_CSR_SCB_COMMAND:
			command(uint8_t(v));
			return;
		case FXP_CSR_SCB_GENERAL:
			general = v;
			return;
		case FXP_CSR_PORT:
			if (v == FXP_PORT_SELECTIVE_RESET) {
				resets++;
				cu_state = 0;
				ru_ready = false;
			}
			return;
		case FXP_CSR_EEPROMCONTROL:
			eeprom_edge(uint16_t(v));
			return;
		case FXP_CSR_MDICONTROL: {
			int reg = int(v >> 16) & 0x1f;
			if (v & FXP_MDI_WRITE) {
				phy[reg] = uint16_t(v);
				phy_writes.push_back({reg, uint16_t(v)});
				if (reg == 0 && (v & 0x8000))
					phy[0] = uint16_t(v & ~0x8000u);	// reset completes at once
				mdi = FXP_MDI_READY | (v & 0xffff);
			} else {
				mdi = FXP_MDI_READY | (phy.count(reg) ? phy[reg] : 0);
			}
			return;
		}
		default:
			(void)w;
			return;
		}
	}

	// ----- EEPROM: edges of the clock with chip select held.
	void eeprom_edge(uint16_t v)
	{
		using namespace kernel;
		bool cs = v & FXP_EEPROM_EECS, sk = v & FXP_EEPROM_EESK;
		bool rising = sk && !(ee_reg & FXP_EEPROM_EESK);
		ee_reg = v;
		if (!cs) {
			if (ee_state == 4)
				ee_state = 5;	// write done: ready when selected again
			else
				ee_state = 0, ee_do = true;
			ee_count = 0;
			ee_shift = 0;
			return;
		}
		if (ee_state == 5) {
			ee_do = true;	// ready
			return;
		}
		if (!rising)
			return;
		bool di = v & FXP_EEPROM_EEDI;
		if (ee_state == 0) {
			ee_state = 1;
			ee_count = 0;
			ee_shift = 0;
		}
		if (ee_state == 1) {
			ee_shift = ee_shift << 1 | (di ? 1 : 0);
			ee_count++;
			if (ee_count == 3)
				ee_opcode = int(ee_shift);
			if (ee_count > 3 && ee_opcode == 6)
				ee_do = ee_count < 3 + ee_bits;	// low after the last address bit
			if (ee_count == 3 + ee_bits) {
				ee_addr = int(ee_shift & ((1u << ee_bits) - 1));
				if (ee_opcode == 6) {
					ee_state = 2;
					ee_out = eeprom[size_t(ee_addr)];
					ee_count = 0;
				} else if (ee_opcode == 5) {
					ee_state = 3;
					ee_count = 0;
					ee_shift = 0;
				} else if (ee_opcode == 4) {
					int top = ee_addr >> (ee_bits - 2);
					if (top == 3)
						ee_write_enabled = true;
					else if (top == 0)
						ee_write_enabled = false;
					ee_state = 6;
				}
			}
			return;
		}
		if (ee_state == 2) {
			ee_do = (ee_out >> (15 - ee_count)) & 1;
			ee_count++;
			return;
		}
		if (ee_state == 3) {
			ee_shift = ee_shift << 1 | (di ? 1 : 0);
			if (++ee_count == 16) {
				if (ee_write_enabled) {
					eeprom[size_t(ee_addr)] = uint16_t(ee_shift);
					ee_writes++;
				}
				ee_state = 4;
				ee_do = false;	// busy
			}
		}
	}

	// ----- The units.
	template <typename T>
	static T *at(uint32_t addr) { return reinterpret_cast<T *>(uintptr_t(addr)); }

	void command(uint8_t cmd)
	{
		using namespace kernel;
		uint8_t cu = cmd & 0xf0, ru = cmd & 0x07;
		if (ru == FXP_SCB_COMMAND_RU_START) {
			ru_ptr = general;
			ru_ready = true;
		}
		switch (cu) {
		case FXP_SCB_COMMAND_CU_START:
			run_cu(general);
			break;
		case FXP_SCB_COMMAND_CU_RESUME:
			if (cu_state == 1)
				run_cu(at<kernel::fxp_cb_tx>(cu_last)->link_addr);
			break;
		case FXP_SCB_COMMAND_CU_DUMP_ADR:
			stats_addr = general;
			break;
		case FXP_SCB_COMMAND_CU_DUMPRESET:
			if (stats_addr != 0)
				at<kernel::fxp_stats>(stats_addr)->completion_status = 0xa007;
			break;
		default:
			break;
		}
	}

	void run_cu(uint32_t addr)
	{
		using namespace kernel;
		cu_state = 2;
		for (int guard = 0; guard < 100000; guard++) {
			auto *cb = at<fxp_cb_tx>(addr);
			uint16_t c = cb->cb_command;
			int op = c & 0xf;	// bit 3 is the flexible mode of a transmit
			if (op == FXP_CB_COMMAND_IPCBXMIT || (op & 7) == FXP_CB_COMMAND_XMIT) {
				transmit(cb);
			} else if (op == FXP_CB_COMMAND_NOP) {
				nops++;
			} else if (op == FXP_CB_COMMAND_IAS) {
				std::memcpy(ias, reinterpret_cast<uint8_t *>(cb) + 8, 6);
			} else if (op == FXP_CB_COMMAND_CONFIG) {
				uint8_t *b = reinterpret_cast<uint8_t *>(cb) + 8;
				config.assign(b, b + (b[0] & 0x3f));
			} else if (op == FXP_CB_COMMAND_MCAS) {
				auto *m = reinterpret_cast<fxp_cb_mcs *>(cb);
				uint8_t *p = &m->mc_addr[0][0];
				mcs_lists.push_back(std::vector<uint8_t>(p, p + m->mc_cnt));
			}
			cb->cb_status = FXP_CB_STATUS_C | FXP_CB_STATUS_OK;
			if (c & FXP_CB_COMMAND_I)
				statack |= FXP_SCB_STATACK_CXTNO;
			if (c & FXP_CB_COMMAND_EL) {
				cu_state = 0;
				statack |= FXP_SCB_STATACK_CNA;
				return;
			}
			if (c & FXP_CB_COMMAND_S) {
				cu_state = 1;
				cu_last = addr;
				statack |= FXP_SCB_STATACK_CNA;
				return;
			}
			addr = cb->link_addr;
		}
		cu_state = 0;
	}

	void transmit(kernel::fxp_cb_tx *cb)
	{
		using namespace kernel;
		sent_commands.push_back(cb->cb_command);
		// Flexible mode: every buffer from the block's descriptors on; in
		// the extended mode the first two sit in the block itself.
		auto *raw = reinterpret_cast<uint8_t *>(cb);
		std::vector<uint8_t> f;
		bool ext82550 = (cb->cb_command & 0xf) == FXP_CB_COMMAND_IPCBXMIT;
		const fxp_tbd *tbd = reinterpret_cast<const fxp_tbd *>(raw + (ext82550 ? 24 : 16));
		for (int i = 0; i < cb->tbd_number; i++) {
			const uint8_t *p = at<uint8_t>(tbd[i].tb_addr);
			f.insert(f.end(), p, p + (tbd[i].tb_size & 0x3fff));
		}
		sent.push_back(f);
	}

	// Writes a frame into the frame area the receive unit holds, as the
	// controller would; false when it has none.
	bool deliver(const std::vector<uint8_t> &frame, int rfa_size = 16, uint16_t extra_status = 0)
	{
		using namespace kernel;
		if (!ru_ready)
			return false;
		auto *rfa = at<fxp_rfa>(ru_ptr);
		uint8_t *data = reinterpret_cast<uint8_t *>(rfa) + rfa_size;
		size_t n = frame.size() < rfa->size ? frame.size() : rfa->size;
		std::memcpy(data, frame.data(), n);
		rfa->actual_size = uint16_t(n | 0xc000);
		rfa->rfa_status = uint16_t(FXP_RFA_STATUS_C | 0x2000 | extra_status);
		statack |= FXP_SCB_STATACK_FR;
		if (rfa->rfa_control & FXP_RFA_CONTROL_EL) {
			ru_ready = false;
			statack |= FXP_SCB_STATACK_RNR;
		} else {
			uint32_t link;
			std::memcpy(&link, rfa->link_addr, 4);
			ru_ptr = link;
		}
		return true;
	}
	// The frame area the receive unit holds, for tests that write it as a
	// faulty device would.
	kernel::fxp_rfa *current_rfa() { return at<kernel::fxp_rfa>(ru_ptr); }
};
