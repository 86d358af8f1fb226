#pragma once
// Builders of crafted partition tables for the codec tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include "geom/part/geom_mbr_table.h"
#include "geom/part/geom_wlt_label.h"

namespace kernel {

// A disk image in memory, 512-byte sectors.
struct part_image {
	std::vector<uint8_t> bytes;

	explicit part_image(uint32_t sectors) : bytes(size_t(sectors) * 512) {}

	uint8_t *sector(uint32_t n) { return bytes.data() + size_t(n) * 512; }

	// Entry i of the boot record at sector n, and its signature.
	void entry(uint32_t n, int i, uint8_t type, uint32_t start, uint32_t size,
	    uint8_t flag = 0)
	{
		dos_partition dp{};
		dp.dp_flag = flag;
		dp.dp_typ = type;
		dp.dp_start = start;
		dp.dp_size = size;
		dos_partition_enc(sector(n) + DOSPARTOFF + 16 * i, &dp);
		sign(n);
	}

	void sign(uint32_t n)
	{
		sector(n)[DOSMAGICOFFSET] = 0x55;
		sector(n)[DOSMAGICOFFSET + 1] = 0xaa;
	}

	int64_t size() const { return int64_t(bytes.size()); }
};

// Reads an extended partition that starts at sector `base` of an image.
struct ext_reader {
	part_image *img;
	uint32_t base;
	int reads = 0;

	static int read(void *arg, int64_t off, uint8_t *buf)
	{
		auto *r = static_cast<ext_reader *>(arg);
		r->reads++;
		int64_t at = int64_t(r->base) * 512 + off;
		if (at < 0 || at + 512 > r->img->size())
			return 5;
		memcpy(buf, r->img->bytes.data() + at, 512);
		return 0;
	}
};

} // namespace kernel
