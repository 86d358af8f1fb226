#pragma once
// A register model of a gigabit controller for host tests: a plain
// register file with a PHY behind the MDI control register (IGP page
// select included) and a log of the PHY accesses made.

#include <cstdint>
#include <map>
#include <vector>

#include "dev/em/if_em_hw.h"

struct FakeEmRegs : kernel::em_reg_model {
	struct PhyAccess {
		bool write;
		uint32_t reg;
		uint16_t value;
	};
	std::vector<uint32_t> regs = std::vector<uint32_t>(0x10000 / 4, 0);
	std::map<uint32_t, int> writes;	// register accesses made, by register
	std::map<uint32_t, uint16_t> phy;	// by full (paged) register number
	std::vector<PhyAccess> phy_log;
	uint16_t page = 0;
	bool paged = false;	// IGP: registers above 15 are reached through page select
	bool phy_hangs = false;	// the MDI control register never shows ready

	kernel::em_osdep os = {};
	kernel::em_hw hw = {};

	FakeEmRegs()
	{
		read = [](em_reg_model *m, uint32_t r) { return static_cast<FakeEmRegs *>(m)->rd(r); };
		write = [](em_reg_model *m, uint32_t r, uint32_t v) { static_cast<FakeEmRegs *>(m)->wr(r, v); };
		os.model = this;
		hw.back = &os;
	}
	uint32_t rd(uint32_t r) const { return regs.at(r / 4); }
	void wr(uint32_t r, uint32_t v)
	{
		writes[r]++;
		if (r != kernel::E1000_MDIC) {
			regs.at(r / 4) = v;
			return;
		}
		uint32_t reg = (v >> 16) & 0x1f;
		uint32_t full = (paged && reg > 15) ? ((page & ~0x1fu) | reg) : reg;
		bool is_write = v & 0x04000000;
		uint16_t data = uint16_t(v);
		phy_log.push_back({is_write, reg, data});
		if (phy_hangs) {
			regs[r / 4] = 0;
			return;
		}
		if (is_write) {
			if (paged && reg == 31)
				page = data;
			else
				phy[full] = data;
		} else {
			data = phy.count(full) ? phy[full] : 0;
		}
		regs[r / 4] = 0x10000000u | (v & 0x03ff0000u) | data;
	}
};
