// Fuzz target for the GUID partition table codec. The first input byte
// picks the sector size and how far the provider reaches past the input;
// the rest is the start of the disk. Every slice offered must lie inside
// the provider and the table read must lie inside it too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geom/part/geom_gpt_table.h"
#include "fuzz_once.h"

using namespace kernel;

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	const uint32_t secsizes[4] = {512, 1024, 2048, 4096};
	uint32_t secsize = secsizes[data[0] & 3];
	int64_t mediasize = int64_t(size - 1) + int64_t((data[0] >> 2) & 7) * secsize;
	std::vector<uint8_t> disk(data + 1, data + size);
	if (disk.size() < size_t(mediasize))
		disk.resize(size_t(mediasize));
	if (disk.size() < 2 * secsize)
		disk.resize(2 * secsize);
	(void)gpt_pmbr_ok(disk.data());
	gpt_hdr h;
	if (gpt_hdr_dec(disk.data() + secsize, secsize, mediasize, &h) != 0)
		return;
	uint64_t start = h.table_lba * secsize;
	if (start + h.table_bytes > uint64_t(mediasize) || h.entsz < GPT_MIN_ENTSZ)
		abort();
	static gpt_table t;
	gpt_table_dec(disk.data() + start, h.table_bytes, &h, secsize, mediasize, &t);
	for (u_int i = 0; i < GPT_NSLICE; i++) {
		const g_part_range &r = t.slice[i];
		if (r.length == 0)
			continue;
		if (r.offset < 0 || r.length < 0 || r.offset > mediasize ||
		    r.length > mediasize - r.offset)
			abort();
	}
}
