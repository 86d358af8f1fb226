// Fuzz target for the partition-table codecs. The first input byte picks
// the sector size and the provider size; the rest is the start of a disk.
// Every slice offered must lie inside its provider (or its extended
// partition), logical partitions must never overlap, the walk must stay
// bounded, and every label that decodes must encode to bytes that decode to
// the same label.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geom/part/geom_mbr_table.h"
#include "geom/part/geom_wlt_label.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

struct disk {
	const uint8_t *data;
	size_t size;
	int reads;
};

int
read_ext(void *arg, int64_t off, uint8_t *buf)
{
	auto *d = static_cast<disk *>(arg);
	if (++d->reads > 4 * MBREXT_NSLICE + 1)
		abort();	// the walk is unbounded
	if (off < 0 || uint64_t(off) + 512 > d->size)
		return 5;
	memcpy(buf, d->data + off, 512);
	return 0;
}

void
check_inside(const g_part_range &r, int64_t limit)
{
	if (r.length == 0)
		return;
	if (r.offset < 0 || r.length < 0 || r.offset > limit || r.length > limit - r.offset)
		abort();
}

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	const uint32_t secsizes[4] = {512, 1024, 2048, 4096};
	uint32_t secsize = secsizes[data[0] & 3];
	// The provider is as large as the input, or a few sectors more.
	int64_t mediasize = int64_t(size - 1) + int64_t((data[0] >> 2) & 7) * secsize;
	std::vector<uint8_t> buf(data + 1, data + size);
	if (buf.size() < 2 * 4096)
		buf.resize(2 * 4096);	// short disks read back zeros

	mbr_table t;
	if (mbr_table_dec(buf.data(), secsize, mediasize, &t) == 0) {
		for (auto &r : t.slice)
			check_inside(r, mediasize);
	}

	disk d = {buf.data(), buf.size(), 0};
	mbrext_table x;
	mbrext_walk(read_ext, &d, int64_t(buf.size()), &x);
	if (x.count < 0 || x.count > MBREXT_NSLICE)
		abort();
	for (int i = 0; i < x.count; i++) {
		check_inside(x.slice[i], int64_t(buf.size()));
		for (int j = 0; j < i; j++)
			if (x.slice[i].offset < x.slice[j].offset + x.slice[j].length &&
			    x.slice[j].offset < x.slice[i].offset + x.slice[i].length)
				abort();
	}

	uint8_t raw[WLT_LABEL_SIZE];
	int64_t labeloffset;
	if (wlt_label_find(buf.data(), buf.size(), secsize, raw, &labeloffset) == 0) {
		wlt_disklabel dl;
		if (wlt_disklabel_le_dec(raw, &dl, WLT_MAXPARTITIONS) != 0)
			abort();	// found but not decodable
		uint8_t enc[WLT_LABEL_SIZE];
		memcpy(enc, raw, sizeof(enc));
		if (wlt_disklabel_le_enc(enc, &dl) != 0)
			abort();
		wlt_disklabel again;
		if (wlt_disklabel_le_dec(enc, &again, WLT_MAXPARTITIONS) != 0 ||
		    memcmp(&again, &dl, sizeof(dl)) != 0)
			abort();
		wlt_slices s;
		if (wlt_label_slices(&dl, secsize, mediasize, &s) == 0)
			for (auto &r : s.slice)
				check_inside(r, mediasize);
	}
}
