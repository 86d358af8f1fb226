/*
 * Answers the host's port hooks from an in-memory map of PCI functions. A 32-bit write to port
 * 0xcf8 latches an address in addr, and later accesses to 0xcfc through 0xcff use at() to find the
 * function that address selects. Tests fill the map with add() and must call install() before any
 * port access, because the static hooks reach the instance through current.
 */
#pragma once
// A PCI configuration space behind configuration mechanism 1 on the host
// machine's port hooks: functions are 256-byte arrays, writes to a BAR
// keep only the bits its size decodes.

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "machine/cpufunc.h"

struct FakeFunction {
	uint8_t cfg[256] = {};
	uint32_t bar_mask[6] = {};	// writable bits of each BAR; 0: none
};

struct FakePci {
	std::map<std::tuple<int, int, int>, FakeFunction> funcs;
	uint32_t addr = 0;
	uint8_t nmi_sc = 0;	// the motherboard's NMI status and control port, 0x61

	static FakePci *current;

	FakeFunction &add(int b, int s, int f, uint32_t id, uint32_t class_word) {
		FakeFunction &fn = funcs[{b, s, f}];
		std::memcpy(&fn.cfg[0], &id, 4);
		std::memcpy(&fn.cfg[8], &class_word, 4);
		return fn;
	}
	FakeFunction *at() {
		// Bus is in bits 16 to 23, slot in 11 to 15 and function in 8 to 10, so 0x80001900 selects
		// bus 0, slot 3, function 1.
		int b = (addr >> 16) & 0xff, s = (addr >> 11) & 0x1f, f = (addr >> 8) & 7;
		auto it = funcs.find({b, s, f});
		return it == funcs.end() ? nullptr : &it->second;
	}
	static kernel::u_int in(kernel::u_int port, int width) {
		FakePci *p = current;
		if (port == 0xcf8 && width == 4)
			return p->addr;
		if (port == 0x61 && width == 1)
			return p->nmi_sc;
		if (port >= 0xcfc && port < 0xd00) {
			FakeFunction *fn = p->at();
			if (fn == nullptr || !(p->addr & 0x80000000))
				return width == 1 ? 0xff : width == 2 ? 0xffff : 0xffffffff;
			int reg = (p->addr & 0xfc) + int(port - 0xcfc);
			uint32_t v = 0;
			std::memcpy(&v, &fn->cfg[reg], width);
			return v;
		}
		return 0xffffffff;
	}
	static void out(kernel::u_int port, kernel::u_int data, int width) {
		FakePci *p = current;
		if (port == 0xcf8 && width == 4) {
			p->addr = data;
			return;
		}
		if (port == 0x61 && width == 1) {
			p->nmi_sc = uint8_t(data);
			return;
		}
		if (port >= 0xcfc && port < 0xd00) {
			FakeFunction *fn = p->at();
			if (fn == nullptr)
				return;
			int reg = (p->addr & 0xfc) + int(port - 0xcfc);
			if (reg >= 0x10 && reg < 0x28 && width == 4) {
				int i = (reg - 0x10) / 4;
				uint32_t low;
				std::memcpy(&low, &fn->cfg[reg], 4);
				// With a mask of 0xfffe0000, writing 0xffffffff stores 0xfffe0000 plus the BAR's
				// old low four bits, so a size probe sees 128 KB and the type bits survive.
				data = (data & fn->bar_mask[i]) | (low & ~fn->bar_mask[i] & 0xf);
			}
			std::memcpy(&fn->cfg[reg], &data, width);
		}
	}
	void install() {
		current = this;
		static const kernel::host_port_handler h = {in, out};
		kernel::host_set_port_handler(&h);
	}
	~FakePci() {
		kernel::host_set_port_handler(nullptr);
		current = nullptr;
	}
};
