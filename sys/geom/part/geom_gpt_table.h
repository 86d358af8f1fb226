#pragma once
// The GUID partition table as pure functions over sector bytes: the
// protective boot record, the header with its CRC, the entry array. All
// of it is outside input: sizes are checked against the bytes held and
// against the provider before anything is read or allocated.

#include "geom/part/g_part_bytes.h"
#include "sys/uuid.h"

namespace kernel {

constexpr u_int GPT_NSLICE = 128;
constexpr u_int GPT_MIN_ENTSZ = 128;

// Header fields this class reads (offsets in sector 1).
enum : u_int {
	GPT_HDR_SIG = 0,
	GPT_HDR_SIZE = 12,
	GPT_HDR_CRC = 16,
	GPT_HDR_TABLE_LBA = 72,
	GPT_HDR_ENTRIES = 80,
	GPT_HDR_ENTSZ = 84,
};

// Entry fields (offsets inside one entry).
enum : u_int {
	GPT_ENT_TYPE = 0,
	GPT_ENT_UUID = 16,
	GPT_ENT_LBA_START = 32,
	GPT_ENT_LBA_END = 40,
	GPT_ENT_ATTR = 48,
	GPT_ENT_NAME = 56,
};

// One used entry, decoded.
struct gpt_ent {
	uuid ent_type;
	uuid ent_uuid;
	uint64_t ent_lba_start;
	uint64_t ent_lba_end;
	uint64_t ent_attr;
	uint16_t ent_name[36];	// UTF-16LE as on disk
};
static_assert(sizeof(gpt_ent) == 128);
static_assert(offsetof(gpt_ent, ent_lba_start) == 32);
static_assert(offsetof(gpt_ent, ent_name) == 56);

struct gpt_hdr {
	uint32_t hdr_size;
	uint64_t table_lba;
	uint32_t entries;
	uint32_t entsz;
	uint32_t table_bytes;	// entries * entsz, rounded up to whole sectors
};

// This system's own partition type: its slices are named "s", others "p".
extern const uuid gpt_uuid_system;

// CRC-32 of the IEEE 802.3 polynomial, reflected, as the GPT uses it.
uint32_t gpt_crc32(const uint8_t *buf, size_t len);

// Decodes a UUID from the on-disk little-endian field order.
void gpt_uuid_dec(const uint8_t *p, uuid *u);
bool gpt_uuid_is_nil(const uuid *u);
bool gpt_uuid_equal(const uuid *a, const uuid *b);

// Sector 0 is a protective boot record: signature, and every partition type
// byte 0 or 0xee.
bool gpt_pmbr_ok(const uint8_t *sec0);

// Checks sector 1 (secsize bytes) and decodes its header; 0, or EINVAL for
// a bad signature, size or CRC, an entry size below 128, a table whose size
// does not fit 32 bits, or a table that ends past mediasize.
[[nodiscard]] int gpt_hdr_dec(const uint8_t *sec1, u_int secsize, int64_t mediasize,
    gpt_hdr *h);

// The used entries of a table (at most GPT_NSLICE): slice[i] is entry i's
// byte range (length 0: unused or refused), ent[i] its decoded entry.
// past_end has bit i set when entry i was refused for leaving the provider
// or for a last block before its first.
struct gpt_table {
	g_part_range slice[GPT_NSLICE];
	gpt_ent ent[GPT_NSLICE];
	bool used[GPT_NSLICE];
	bool past_end[GPT_NSLICE];
};
void gpt_table_dec(const uint8_t *table, size_t len, const gpt_hdr *h, u_int secsize,
    int64_t mediasize, gpt_table *t);

} // namespace kernel
