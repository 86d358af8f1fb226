// GUID partition table codec: header checks, CRC and entry decoding.

#include "geom/part/geom_gpt_table.h"

#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

// 516e7cb4-6ecf-11d6-8ff8-00022d09712b
const uuid gpt_uuid_system = {0x516e7cb4, 0x6ecf, 0x11d6, 0x8f, 0xf8,
    {0x00, 0x02, 0x2d, 0x09, 0x71, 0x2b}};

// Works a bit at a time: the mask 0 - (crc & 1) is all ones when the bit shifted out is set, which
// applies the polynomial without a branch. Empty input gives 0.
uint32_t
gpt_crc32(const uint8_t *buf, size_t len)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < len; i++) {
		crc ^= buf[i];
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
	}
	return ~crc;
}

// Only the first three fields are little-endian, so bytes b4 7c 6e 51 become 0x516e7cb4; the rest
// is copied in byte order.
void
gpt_uuid_dec(const uint8_t *p, uuid *u)
{
	u->time_low = g_part_le32(p);
	u->time_mid = g_part_le16(p + 4);
	u->time_hi_and_version = g_part_le16(p + 6);
	u->clock_seq_hi_and_reserved = p[8];
	u->clock_seq_low = p[9];
	for (int i = 0; i < _UUID_NODE_LEN; i++)
		u->node[i] = p[10 + i];
}

bool
gpt_uuid_is_nil(const uuid *u)
{
	const auto *b = reinterpret_cast<const uint8_t *>(u);
	for (size_t i = 0; i < sizeof(*u); i++)
		if (b[i] != 0)
			return false;
	return true;
}

bool
gpt_uuid_equal(const uuid *a, const uuid *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}

// Four empty entries pass as well, since no 0xee entry is required.
bool
gpt_pmbr_ok(const uint8_t *sec0)
{
	if (sec0[510] != 0x55 || sec0[511] != 0xaa)
		return false;
	// The type byte of each of the four entries.
	for (u_int off = 450; off <= 498; off += 16)
		if (sec0[off] != 0 && sec0[off] != 0xee)
			return false;
	return true;
}

int
gpt_hdr_dec(const uint8_t *sec1, u_int secsize, int64_t mediasize, gpt_hdr *h)
{
	if (secsize < 512 || memcmp(sec1 + GPT_HDR_SIG, "EFI PART", 8) != 0)
		return EINVAL;
	h->hdr_size = g_part_le32(sec1 + GPT_HDR_SIZE);
	// The CRC covers fields up to the entry array's CRC at least.
	if (h->hdr_size < 92 || h->hdr_size > secsize)
		return EINVAL;
	uint32_t stored = g_part_le32(sec1 + GPT_HDR_CRC);
	uint8_t copy[4096];
	if (h->hdr_size > sizeof(copy))
		return EINVAL;
	// The stored CRC was computed with its own field as zero, so the sum is taken over a copy with
	// that field cleared. Headers above 4096 bytes are refused to fit the copy.
	memcpy(copy, sec1, h->hdr_size);
	g_part_le32enc(copy + GPT_HDR_CRC, 0);
	if (gpt_crc32(copy, h->hdr_size) != stored)
		return EINVAL;
	h->table_lba = g_part_le64(sec1 + GPT_HDR_TABLE_LBA);
	h->entries = g_part_le32(sec1 + GPT_HDR_ENTRIES);
	h->entsz = g_part_le32(sec1 + GPT_HDR_ENTSZ);
	if (h->entsz < GPT_MIN_ENTSZ || h->entsz % 8 != 0)
		return EINVAL;
	// The product of two 32-bit values fits in 64 bits. For example, 100 entries of 128 bytes are
	// 12800, which rounds up to 16384 with 4096-byte sectors.
	uint64_t bytes = uint64_t(h->entries) * h->entsz;
	bytes = (bytes + secsize - 1) / secsize * secsize;
	if (bytes > 0xffffffffu)
		return EINVAL;
	h->table_bytes = uint32_t(bytes);
	// Bounding the block number first keeps the multiplication below from overflowing.
	if (mediasize < 0 || h->table_lba > uint64_t(mediasize) / secsize)
		return EINVAL;
	uint64_t start = h->table_lba * secsize;
	if (start + bytes > uint64_t(mediasize))
		return EINVAL;
	return 0;
}

void
gpt_table_dec(const uint8_t *table, size_t len, const gpt_hdr *h, u_int secsize,
    int64_t mediasize, gpt_table *t)
{
	memset(t, 0, sizeof(*t));
	uint64_t nsec = mediasize > 0 ? uint64_t(mediasize) / secsize : 0;
	// Entries past GPT_NSLICE are ignored. The step is the header's entry size, so extra bytes in
	// larger entries are skipped.
	for (u_int i = 0; i < h->entries && i < GPT_NSLICE; i++) {
		uint64_t off = uint64_t(i) * h->entsz;
		if (off + GPT_MIN_ENTSZ > len)
			break;
		const uint8_t *p = table + off;
		gpt_ent *e = &t->ent[i];
		gpt_uuid_dec(p + GPT_ENT_TYPE, &e->ent_type);
		if (gpt_uuid_is_nil(&e->ent_type))
			continue;
		gpt_uuid_dec(p + GPT_ENT_UUID, &e->ent_uuid);
		e->ent_lba_start = g_part_le64(p + GPT_ENT_LBA_START);
		e->ent_lba_end = g_part_le64(p + GPT_ENT_LBA_END);
		e->ent_attr = g_part_le64(p + GPT_ENT_ATTR);
		for (int k = 0; k < 36; k++)
			e->ent_name[k] = g_part_le16(p + GPT_ENT_NAME + 2 * k);
		t->used[i] = true;
		// A refused entry stays marked as used but keeps length 0, which is what stops it from
		// becoming a slice.
		if (e->ent_lba_end < e->ent_lba_start || e->ent_lba_end >= nsec) {
			t->past_end[i] = true;
			continue;
		}
		t->slice[i].offset = int64_t(e->ent_lba_start * secsize);
		// The last block is inclusive: blocks 34 to 2081 are 2048 sectors, or 1048576 bytes at
		// offset 17408 with 512-byte sectors.
		t->slice[i].length = int64_t((e->ent_lba_end - e->ent_lba_start + 1) * secsize);
	}
}

} // namespace kernel
