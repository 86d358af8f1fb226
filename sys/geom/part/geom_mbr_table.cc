// The PC master boot record and the extended boot records: entry codec,
// the checks of sector 0 and the walk of the extended-partition chain.

#include "geom/part/geom_mbr_table.h"

namespace kernel {

void
dos_partition_dec(const void *bytes, dos_partition *d)
{
	auto *p = static_cast<const uint8_t *>(bytes);
	d->dp_flag = p[0];
	d->dp_shd = p[1];
	d->dp_ssect = p[2];
	d->dp_scyl = p[3];
	d->dp_typ = p[4];
	d->dp_ehd = p[5];
	d->dp_esect = p[6];
	d->dp_ecyl = p[7];
	d->dp_start = g_part_le32(p + 8);
	d->dp_size = g_part_le32(p + 12);
}

// The exact inverse of dos_partition_dec: the same byte positions, 16 bytes written. A change to
// one must be made in the other.
void
dos_partition_enc(void *bytes, const dos_partition *d)
{
	auto *p = static_cast<uint8_t *>(bytes);
	p[0] = d->dp_flag;
	p[1] = d->dp_shd;
	p[2] = d->dp_ssect;
	p[3] = d->dp_scyl;
	p[4] = d->dp_typ;
	p[5] = d->dp_ehd;
	p[6] = d->dp_esect;
	p[7] = d->dp_ecyl;
	g_part_le32enc(p + 8, d->dp_start);
	g_part_le32enc(p + 12, d->dp_size);
}

// The caller must supply at least 512 bytes, as the last two of them are read here.
bool
mbr_has_signature(const uint8_t *sector)
{
	return sector[DOSMAGICOFFSET] == 0x55 && sector[DOSMAGICOFFSET + 1] == 0xaa;
}

namespace {

bool
same(const dos_partition &a, const dos_partition &b)
{
	return a.dp_flag == b.dp_flag && a.dp_shd == b.dp_shd && a.dp_ssect == b.dp_ssect &&
	    a.dp_scyl == b.dp_scyl && a.dp_typ == b.dp_typ && a.dp_ehd == b.dp_ehd &&
	    a.dp_esect == b.dp_esect && a.dp_ecyl == b.dp_ecyl && a.dp_start == b.dp_start &&
	    a.dp_size == b.dp_size;
}

// Tables some tools write on disks that have none: never sliced.
bool
refused_table(const dos_partition ent[NDOSPART])
{
	const dos_partition zero{};
	// The first three entries must be entirely zero. Any nonzero field, even in an entry of type
	// 0, makes this an ordinary table.
	for (int i = 0; i < 3; i++)
		if (!same(ent[i], zero))
			return false;
	const dos_partition bad1 = {0x80, 0, 1, 0, 0xa5, 0xff, 0xff, 0xff, 0, 50000};
	const dos_partition bad2 = {0x80, 0, 1, 0, 0xa5, 0xfe, 0xff, 0xff, 0, 50000};
	return same(ent[3], bad1) || same(ent[3], bad2);
}

// [off, off + len) lies inside [0, limit); all three are non-negative.
bool
inside(int64_t off, int64_t len, int64_t limit)
{
	// Subtracting from limit, rather than adding off and len, cannot overflow. With limit 1000,
	// off 600 and len 500, the test is 500 <= 400, which fails.
	return off <= limit && len <= limit - off;
}

bool
overlaps(const g_part_range &a, const g_part_range &b)
{
	// Ranges are half-open, so neighbours that merely touch do not overlap: [0, 512) and [512,
	// 1024) are accepted together.
	return a.length != 0 && b.length != 0 && a.offset < b.offset + b.length &&
	    b.offset < a.offset + a.length;
}

} // namespace

int
mbr_table_dec(const uint8_t *sector, uint32_t secsize, int64_t mediasize, mbr_table *t)
{
	*t = mbr_table{};
	if (!mbr_has_signature(sector))
		return 16;
	for (int i = 0; i < NDOSPART; i++)
		dos_partition_dec(sector + DOSPARTOFF + 16 * i, &t->ent[i]);
	if (refused_table(t->ent))
		return 16;
	for (int i = 0; i < NDOSPART; i++) {
		const dos_partition &dp = t->ent[i];
		// The type is recorded before the entry is judged, so entries that are skipped still
		// report theirs.
		t->type[i] = dp.dp_typ;
		if (dp.dp_typ == 0 || dp.dp_typ == DOSPTYP_PMBR ||
		    (dp.dp_flag != 0 && dp.dp_flag != 0x80) || dp.dp_size == 0)
			continue;
		// Widening to 64 bits comes first; start 8388608 with 512-byte sectors is 4294967296
		// bytes, which a 32-bit product would wrap to 0.
		int64_t off = int64_t(dp.dp_start) * secsize;
		int64_t len = int64_t(dp.dp_size) * secsize;
		if (!inside(off, len, mediasize)) {
			t->past_end |= 1u << i;
			continue;
		}
		t->slice[i] = {off, len};
	}
	return 0;
}

void
mbrext_walk(mbrext_read_t *read, void *arg, int64_t extlen, mbrext_table *t)
{
	*t = mbrext_table{};
	// Offsets of the records read so far; a chain longer than this many
	// records without a loop is cut as if full.
	constexpr int MAXRECORDS = 4 * MBREXT_NSLICE;
	int64_t seen[MAXRECORDS];
	int nseen = 0;
	uint8_t buf[MBR_SECTOR];
	int64_t p = 0;
	for (;;) {
		// Tested before each read, so a link cannot cause a read beyond the extended partition.
		if (!inside(p, MBR_SECTOR, extlen)) {
			t->stop = MBREXT_LINK_OUTSIDE;
			t->stop_at = p;
			return;
		}
		// A link with start 0 leads back to the first record and is caught here too, since offset
		// 0 is the first one stored. This search runs before the limit test, so a loop is reported
		// as a loop even when seen is full.
		for (int i = 0; i < nseen; i++) {
			if (seen[i] == p) {
				t->stop = MBREXT_LOOP;
				t->stop_at = p;
				return;
			}
		}
		if (nseen == MAXRECORDS) {
			t->stop = MBREXT_FULL;
			t->stop_at = p;
			return;
		}
		int record = nseen;
		seen[nseen++] = p;
		if (read(arg, p, buf) != 0) {
			t->stop = MBREXT_READ;
			t->stop_at = p;
			return;
		}
		if (!mbr_has_signature(buf)) {
			t->stop = MBREXT_NOSIG;
			t->stop_at = p;
			return;
		}
		dos_partition ent[2];
		dos_partition_dec(buf + DOSPARTOFF, &ent[0]);
		dos_partition_dec(buf + DOSPARTOFF + 16, &ent[1]);
		// Masking off the top bit accepts flags 0 and 0x80 alike.
		if ((ent[0].dp_flag & 0x7f) == 0 && ent[0].dp_size != 0 && ent[0].dp_typ != 0) {
			// A logical partition's start counts from its own record. For a record at sector 2048
			// and start 63, the offset is 2111 * 512 = 1080832.
			g_part_range r = {int64_t(ent[0].dp_start) * MBR_SECTOR + p,
			    int64_t(ent[0].dp_size) * MBR_SECTOR};
			bool ok = inside(r.offset, r.length, extlen);
			// Bits exist for records 0 to 31 only, while the walk can read 128. A later record is
			// still refused, just not marked, as a shift by 32 or more would be undefined.
			if (!ok && record < 32)
				t->past_end |= 1u << record;
			for (int i = 0; ok && i < t->count; i++) {
				if (overlaps(r, t->slice[i])) {
					ok = false;
					if (record < 32)
						t->overlap |= 1u << record;
				}
			}
			// Slots are filled without gaps, so a refused record uses up no slot and the slot
			// number can fall behind the record number.
			if (ok) {
				t->slice[t->count] = r;
				t->type[t->count] = ent[0].dp_typ;
				t->count++;
			}
		}
		if (t->count == MBREXT_NSLICE) {
			t->stop = MBREXT_FULL;
			t->stop_at = p;
			return;
		}
		if (ent[1].dp_flag != 0 || (ent[1].dp_typ != DOSPTYP_EXT &&
		    ent[1].dp_typ != DOSPTYP_EXTLBA) || ent[1].dp_size == 0) {
			t->stop = MBREXT_END;
			t->stop_at = p;
			return;
		}
		// Unlike the partition's own start, a link counts from the start of the extended
		// partition, so p is replaced and not added to.
		p = int64_t(ent[1].dp_start) * MBR_SECTOR;
	}
}

} // namespace kernel
