#pragma once
// A CardBus function for the CIS reader: its configuration space, BARs
// that answer the sizing write with their size mask, and the memory its
// BAR or expansion ROM shows through a window.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dev/cardbus/cardbus_cis.h"

struct FakeCardbusFn {
	uint8_t cfg[256] = {};
	std::map<int, uint32_t> size_mask;	// by register: what sizing reads back
	std::map<int, bool> sizing;
	std::vector<uint8_t> memory;		// what the mapped window shows
	bool window_fails = false;
	bool window_mapped = false;
	uint32_t window_size = 0;
	struct Bar {
		int type, reg;
		uint32_t len;
	};
	std::vector<Bar> bars;
	bool mem_on = false, io_on = false;
	kernel::cardbus_cis_io io{};

	FakeCardbusFn()
	{
		io.arg = this;
		io.cfg_read = [](void *a, int reg, int width) {
			auto *f = static_cast<FakeCardbusFn *>(a);
			if (f->sizing[reg & ~3]) {
				f->sizing[reg & ~3] = false;
				return f->size_mask[reg & ~3];
			}
			uint32_t v = 0;
			memcpy(&v, f->cfg + (reg & 0xff), size_t(width));
			return v;
		};
		io.cfg_write = [](void *a, int reg, uint32_t v, int width) {
			auto *f = static_cast<FakeCardbusFn *>(a);
			if (v == 0xffffffff && width == 4) {
				f->sizing[reg] = true;
				return;
			}
			memcpy(f->cfg + (reg & 0xff), &v, size_t(width));
		};
		io.window_alloc = [](void *a, uint32_t size, uint32_t *start, const uint8_t **bytes) {
			auto *f = static_cast<FakeCardbusFn *>(a);
			if (f->window_fails)
				return false;
			f->memory.resize(size, 0xff);
			f->window_size = size;
			f->window_mapped = true;
			*start = 0x80000000u;
			*bytes = f->memory.data();
			return true;
		};
		io.window_release = [](void *a) { static_cast<FakeCardbusFn *>(a)->window_mapped = false; };
		io.add_bar = [](void *a, int type, int reg, uint32_t len) {
			static_cast<FakeCardbusFn *>(a)->bars.push_back({type, reg, len});
		};
		io.enable = [](void *a, int type, bool on) {
			auto *f = static_cast<FakeCardbusFn *>(a);
			(type == 0 ? f->mem_on : f->io_on) = on;
		};
	}
	void set_cfg32(int reg, uint32_t v) { memcpy(cfg + reg, &v, 4); }
	uint32_t cfg32(int reg) const
	{
		uint32_t v;
		memcpy(&v, cfg + reg, 4);
		return v;
	}
};
