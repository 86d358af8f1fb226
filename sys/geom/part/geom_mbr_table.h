#pragma once
// The PC master boot record and the chain of extended boot records, as
// pure functions over sector bytes: entry codec, table checks and the
// extended-partition walk. Tables are outside input: every offset is
// bounded by the provider (or the extended partition) before it is used,
// and no byte outside the given buffers is read.

#include "geom/part/g_part_bytes.h"

namespace kernel {

// One partition entry, decoded (the on-disk form is 16 bytes at
// DOSPARTOFF + 16 * i, numbers little-endian).
struct dos_partition {
	uint8_t dp_flag;	// 0, or 0x80 active
	uint8_t dp_shd;
	uint8_t dp_ssect;	// bits 0-5 sector, bits 6-7 cylinder bits 8-9
	uint8_t dp_scyl;
	uint8_t dp_typ;
	uint8_t dp_ehd;
	uint8_t dp_esect;
	uint8_t dp_ecyl;
	uint32_t dp_start;	// first sector
	uint32_t dp_size;	// sectors
};
static_assert(sizeof(dos_partition) == 16);
static_assert(offsetof(dos_partition, dp_typ) == 4);
static_assert(offsetof(dos_partition, dp_start) == 8);
static_assert(offsetof(dos_partition, dp_size) == 12);

constexpr int DOSBBSECTOR = 0;
constexpr int DOSPARTOFF = 446;
constexpr int NDOSPART = 4;
constexpr int DOSMAGICOFFSET = 510;
constexpr int MBR_SECTOR = 512;	// the bytes of sector 0 that hold the table
constexpr uint8_t DOSPTYP_EXT = 5;
constexpr uint8_t DOSPTYP_EXTLBA = 15;
constexpr uint8_t DOSPTYP_386BSD = 0xa5;	// a slice holding a disklabel
constexpr uint8_t DOSPTYP_PMBR = 0xee;	// protective entry of a GPT disk
constexpr int MBREXT_NSLICE = 32;

void dos_partition_dec(const void *bytes, dos_partition *d);
void dos_partition_enc(void *bytes, const dos_partition *d);

// Bytes 510 and 511 are 0x55 and 0xAA.
bool mbr_has_signature(const uint8_t *sector);

// The four entries of sector 0 as slices.
struct mbr_table {
	dos_partition ent[NDOSPART];
	g_part_range slice[NDOSPART];
	int type[NDOSPART];
	uint32_t past_end;	// bit i: entry i ends past the provider; not offered
};

// Decodes sector 0 (MBR_SECTOR bytes) for a provider of mediasize bytes and
// sectors of secsize bytes (at least 512). 16 without the boot signature or
// for one of the refused tables; otherwise 0, with t filled. Empty,
// protective and bad-flag entries get length 0, like entries that would
// end past the provider (those are also marked in past_end).
[[nodiscard]] int mbr_table_dec(const uint8_t *sector, uint32_t secsize, int64_t mediasize,
    mbr_table *t);

// Why a walk of extended boot records ended.
enum mbrext_stop : int {
	MBREXT_END = 0,		// the last record has no link
	MBREXT_NOSIG,		// a record without the boot signature
	MBREXT_READ,		// a record could not be read
	MBREXT_LINK_OUTSIDE,	// a link points outside the extended partition
	MBREXT_LOOP,		// a link leads back to a record already read
	MBREXT_FULL,		// every slot is used
};

// The logical partitions of one extended partition.
struct mbrext_table {
	g_part_range slice[MBREXT_NSLICE];
	int type[MBREXT_NSLICE];
	int count;
	mbrext_stop stop;
	int64_t stop_at;	// offset of the record or link that ended the walk
	uint32_t past_end;	// records (bit = record number, first 32) whose
				// logical partition ends past the extended partition
	uint32_t overlap;	// records whose logical partition overlaps an earlier one
};

// Reads the 512 bytes at offset inside the extended partition; 0 or an
// error number.
using mbrext_read_t = int(void *arg, int64_t offset, uint8_t *buf);

// Walks the chain of extended boot records of an extended partition of
// extlen bytes (sectors of 512 bytes). Logical partitions that would end
// past the extended partition or overlap an earlier one are not offered;
// a link outside the partition or back to a record already read ends the
// walk.
void mbrext_walk(mbrext_read_t *read, void *arg, int64_t extlen, mbrext_table *t);

} // namespace kernel
