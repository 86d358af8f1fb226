#pragma once
// A 16-bit card as the CIS walker sees it through its window: attribute
// memory, where only even bytes carry CIS bytes (the odd ones read as
// noise), and common memory; what lies past either reads as 0xff.

#include <cstdint>
#include <vector>

#include "dev/pccard/pccardvar.h"

struct FakePccard {
	std::vector<uint8_t> attr;	// CIS bytes, one per even address
	std::vector<uint8_t> common;
	bool map_fails = false;
	bool mapped = false;
	bool attr_window = false;
	int maps = 0;
	kernel::pccard_cis_io io{};

	FakePccard()
	{
		io.arg = this;
		io.map = [](void *a) {
			auto *f = static_cast<FakePccard *>(a);
			if (f->map_fails)
				return false;
			f->mapped = true;
			f->maps++;
			return true;
		};
		io.set_attr = [](void *a, bool attr) { static_cast<FakePccard *>(a)->attr_window = attr; };
		io.read_1 = [](void *a, uint32_t off) -> uint8_t {
			auto *f = static_cast<FakePccard *>(a);
			if (f->attr_window) {
				if (off & 1)
					return 0x5a;
				return off / 2 < f->attr.size() ? f->attr[off / 2] : 0xff;
			}
			return off < f->common.size() ? f->common[off] : 0xff;
		};
		io.unmap = [](void *a) { static_cast<FakePccard *>(a)->mapped = false; };
	}
};
