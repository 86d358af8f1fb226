#pragma once
// The system's traditional disklabel: a little-endian table of up to eight
// partitions in the second sector of a disk or of an MBR slice of type 165.
// Codec, label search and the checks a label must pass before its
// partitions are offered; pure functions over bytes, never reading outside
// the buffers they are given.

#include "geom/part/g_part_bytes.h"

namespace kernel {

constexpr uint32_t WLT_DISKMAGIC = 0x82564557;
constexpr int WLT_MAXPARTITIONS = 8;
constexpr int WLT_RAW_PART = 2;		// 'c': the whole slice
constexpr int WLT_LABEL_HEAD = 148;	// bytes before the partition table
constexpr int WLT_LABEL_SIZE = WLT_LABEL_HEAD + 16 * WLT_MAXPARTITIONS;	// 276
constexpr int WLT_BBSIZE = 8192;	// boot area at the start of the slice
constexpr int WLT_SUM64_OFFSET = 64;	// the placement with a 64-bit sum at 504

struct wlt_partition {
	uint32_t p_size;	// sectors
	uint32_t p_offset;	// sectors
	uint32_t p_fsize;
	uint8_t p_fstype;
	uint8_t p_frag;
	uint16_t p_cpg;
};
static_assert(sizeof(wlt_partition) == 16);
static_assert(offsetof(wlt_partition, p_fstype) == 12);
static_assert(offsetof(wlt_partition, p_cpg) == 14);

// The decoded label, in the on-disk order and widths.
struct wlt_disklabel {
	uint32_t d_magic;
	uint16_t d_type;
	uint16_t d_subtype;
	char d_typename[16];
	char d_packname[16];
	uint32_t d_secsize;
	uint32_t d_nsectors;
	uint32_t d_ntracks;
	uint32_t d_ncylinders;
	uint32_t d_secpercyl;
	uint32_t d_secperunit;
	uint16_t d_sparespertrack;
	uint16_t d_sparespercyl;
	uint32_t d_acylinders;
	uint16_t d_rpm;
	uint16_t d_interleave;
	uint16_t d_trackskew;
	uint16_t d_cylskew;
	uint32_t d_headswitch;
	uint32_t d_trkseek;
	uint32_t d_flags;
	uint32_t d_drivedata[5];
	uint32_t d_spare[5];
	uint32_t d_magic2;
	uint16_t d_checksum;
	uint16_t d_npartitions;
	uint32_t d_bbsize;
	uint32_t d_sbsize;
	wlt_partition d_partitions[WLT_MAXPARTITIONS];
};
static_assert(sizeof(wlt_disklabel) == WLT_LABEL_SIZE);
static_assert(offsetof(wlt_disklabel, d_secsize) == 40);
static_assert(offsetof(wlt_disklabel, d_sparespertrack) == 64);
static_assert(offsetof(wlt_disklabel, d_acylinders) == 68);
static_assert(offsetof(wlt_disklabel, d_headswitch) == 80);
static_assert(offsetof(wlt_disklabel, d_drivedata) == 92);
static_assert(offsetof(wlt_disklabel, d_spare) == 112);
static_assert(offsetof(wlt_disklabel, d_magic2) == 132);
static_assert(offsetof(wlt_disklabel, d_checksum) == 136);
static_assert(offsetof(wlt_disklabel, d_npartitions) == 138);
static_assert(offsetof(wlt_disklabel, d_partitions) == 148);

void wlt_partition_le_dec(const uint8_t *bytes, wlt_partition *p);
void wlt_partition_le_enc(uint8_t *bytes, const wlt_partition *p);
// bytes holds WLT_LABEL_SIZE readable bytes. 22 for a bad magic, a
// partition count above maxpart or a checksum that does not cancel out.
[[nodiscard]] int wlt_disklabel_le_dec(const uint8_t *bytes, wlt_disklabel *d, int maxpart);
// Writes 148 + 16 * count bytes; 22 (nothing written) for more than 8.
[[nodiscard]] int wlt_disklabel_le_enc(uint8_t *bytes, const wlt_disklabel *d);

// The little-endian sum of the first 63 64-bit words of buf, kept at bytes
// 504-511 when the label sits at offset 64.
uint64_t wlt_sum64(const uint8_t *buf);

// Looks for a label in head, the first headlen bytes of a provider with
// sectors of secsize bytes: at offset secsize, then 512 when secsize is not
// 512, then 64. On success copies the raw label bytes to raw and its
// offset to *labeloffset; 22 when none decodes, 2 when head is too short
// for the offset tried first.
[[nodiscard]] int wlt_label_find(const uint8_t *head, size_t headlen, uint32_t secsize,
    uint8_t raw[WLT_LABEL_SIZE], int64_t *labeloffset);

// The partitions of a decoded label as slices of a provider of mediasize
// bytes with sectors of secsize bytes, and the raw offset ('c''s offset in
// bytes when it is the lowest, else 0).
struct wlt_slices {
	g_part_range slice[WLT_MAXPARTITIONS];
	int fstype[WLT_MAXPARTITIONS];
	int64_t rawoffset;
	uint32_t past_end;	// bit i: partition i would end past the provider; not offered
};

// 22 when the label's sector size is not a non-zero multiple of secsize.
// Only the label's own partitions (its count) are offered.
[[nodiscard]] int wlt_label_slices(const wlt_disklabel *dl, uint32_t secsize, int64_t mediasize,
    wlt_slices *s);

} // namespace kernel
