#pragma once
// A PCI configuration space for chip tests: 256 bytes, little-endian, that
// records every write as (register, value, width).

#include <cstdint>
#include <cstring>
#include <vector>

#include "dev/ata/ata_pci.h"

namespace kernel::test {

class cfg_model final : public ata_cfgspace {
public:
	struct write_rec {
		int reg;
		uint32_t value;
		int width;
		bool operator==(const write_rec &) const = default;
	};
	uint8_t bytes[256] = {};
	std::vector<write_rec> writes;

	uint32_t read(int reg, int width) override
	{
		uint32_t v = 0;
		std::memcpy(&v, bytes + reg, size_t(width));
		return v;
	}
	void write(int reg, uint32_t value, int width) override
	{
		writes.push_back({reg, value, width});
		std::memcpy(bytes + reg, &value, size_t(width));
	}
	void set(int reg, uint32_t value, int width) { std::memcpy(bytes + reg, &value, size_t(width)); }
};

} // namespace kernel::test
