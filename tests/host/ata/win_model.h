#pragma once
// A chip's memory window for chip tests: a zeroed host buffer behind a
// memory resource, read back after the code under test has written it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "sys/rman.h"

namespace kernel::test {

class win_model {
public:
	explicit win_model(size_t size) : bytes_(size)
	{
		res.bustag = 1;	// a memory window
		res.bushandle = reinterpret_cast<uintptr_t>(bytes_.data());
	}
	resource res{};

	uint32_t l(int off) const
	{
		uint32_t v;
		std::memcpy(&v, bytes_.data() + off, 4);
		return v;
	}
	uint8_t b(int off) const { return bytes_[size_t(off)]; }
	void set_l(int off, uint32_t v) { std::memcpy(bytes_.data() + off, &v, 4); }
	void set_b(int off, uint8_t v) { bytes_[size_t(off)] = v; }

private:
	std::vector<uint8_t> bytes_;
};

} // namespace kernel::test
