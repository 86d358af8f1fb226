// The traditional disklabel: codec, search and partition checks.

#include "geom/part/geom_wlt_label.h"

namespace kernel {

// Converts label bytes to a struct and back, finds a label near the start of a provider, and turns
// its partitions into byte ranges. The search leans on the decoder's magic, count and checksum
// tests to tell a label from other data. The slice conversion takes the decoded form and checks it
// against the provider's sector and media size. No state is kept between calls.
void
wlt_partition_le_dec(const uint8_t *p, wlt_partition *d)
{
	d->p_size = g_part_le32(p + 0);
	d->p_offset = g_part_le32(p + 4);
	d->p_fsize = g_part_le32(p + 8);
	d->p_fstype = p[12];
	d->p_frag = p[13];
	d->p_cpg = g_part_le16(p + 14);
}

void
wlt_partition_le_enc(uint8_t *p, const wlt_partition *d)
{
	g_part_le32enc(p + 0, d->p_size);
	g_part_le32enc(p + 4, d->p_offset);
	g_part_le32enc(p + 8, d->p_fsize);
	p[12] = d->p_fstype;
	p[13] = d->p_frag;
	g_part_le16enc(p + 14, d->p_cpg);
}

namespace {

uint16_t
xor16(const uint8_t *p, int len)
{
	uint16_t sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum ^= g_part_le16(p + i);
	return sum;
}

} // namespace

int
wlt_disklabel_le_dec(const uint8_t *p, wlt_disklabel *d, int maxpart)
{
	if (g_part_le32(p + 0) != WLT_DISKMAGIC || g_part_le32(p + 132) != WLT_DISKMAGIC)
		return 22;
	int npart = g_part_le16(p + 138);
	// The count decides how many bytes the checksum covers, so it is bounded first; at most 8
	// entries keep the sum within the 276-byte label.
	if (npart > maxpart || npart > WLT_MAXPARTITIONS)
		return 22;
	// The stored checksum is part of the sum, so a good label cancels to 0: if the other words xor
	// to 0x1234, the stored 0x1234 clears it. With 3 partitions, 148 + 48 = 196 bytes are covered.
	if (xor16(p, WLT_LABEL_HEAD + 16 * npart) != 0)
		return 22;
	d->d_magic = g_part_le32(p + 0);
	d->d_type = g_part_le16(p + 4);
	d->d_subtype = g_part_le16(p + 6);
	for (int i = 0; i < 16; i++) {
		d->d_typename[i] = char(p[8 + i]);
		d->d_packname[i] = char(p[24 + i]);
	}
	d->d_secsize = g_part_le32(p + 40);
	d->d_nsectors = g_part_le32(p + 44);
	d->d_ntracks = g_part_le32(p + 48);
	d->d_ncylinders = g_part_le32(p + 52);
	d->d_secpercyl = g_part_le32(p + 56);
	d->d_secperunit = g_part_le32(p + 60);
	d->d_sparespertrack = g_part_le16(p + 64);
	d->d_sparespercyl = g_part_le16(p + 66);
	d->d_acylinders = g_part_le32(p + 68);
	d->d_rpm = g_part_le16(p + 72);
	d->d_interleave = g_part_le16(p + 74);
	d->d_trackskew = g_part_le16(p + 76);
	d->d_cylskew = g_part_le16(p + 78);
	d->d_headswitch = g_part_le32(p + 80);
	d->d_trkseek = g_part_le32(p + 84);
	d->d_flags = g_part_le32(p + 88);
	for (int i = 0; i < 5; i++) {
		d->d_drivedata[i] = g_part_le32(p + 92 + 4 * i);
		d->d_spare[i] = g_part_le32(p + 112 + 4 * i);
	}
	d->d_magic2 = g_part_le32(p + 132);
	d->d_checksum = g_part_le16(p + 136);
	d->d_npartitions = uint16_t(npart);
	d->d_bbsize = g_part_le32(p + 140);
	d->d_sbsize = g_part_le32(p + 144);
	// All eight entries are decoded, but those past d_npartitions are outside the checksum, so
	// users should stop at the count.
	for (int i = 0; i < WLT_MAXPARTITIONS; i++)
		wlt_partition_le_dec(p + WLT_LABEL_HEAD + 16 * i, &d->d_partitions[i]);
	return 0;
}

int
wlt_disklabel_le_enc(uint8_t *p, const wlt_disklabel *d)
{
	int npart = d->d_npartitions;
	if (npart > WLT_MAXPARTITIONS)
		return 22;
	g_part_le32enc(p + 0, d->d_magic);
	g_part_le16enc(p + 4, d->d_type);
	g_part_le16enc(p + 6, d->d_subtype);
	for (int i = 0; i < 16; i++) {
		p[8 + i] = uint8_t(d->d_typename[i]);
		p[24 + i] = uint8_t(d->d_packname[i]);
	}
	g_part_le32enc(p + 40, d->d_secsize);
	g_part_le32enc(p + 44, d->d_nsectors);
	g_part_le32enc(p + 48, d->d_ntracks);
	g_part_le32enc(p + 52, d->d_ncylinders);
	g_part_le32enc(p + 56, d->d_secpercyl);
	g_part_le32enc(p + 60, d->d_secperunit);
	g_part_le16enc(p + 64, d->d_sparespertrack);
	g_part_le16enc(p + 66, d->d_sparespercyl);
	g_part_le32enc(p + 68, d->d_acylinders);
	g_part_le16enc(p + 72, d->d_rpm);
	g_part_le16enc(p + 74, d->d_interleave);
	g_part_le16enc(p + 76, d->d_trackskew);
	g_part_le16enc(p + 78, d->d_cylskew);
	g_part_le32enc(p + 80, d->d_headswitch);
	g_part_le32enc(p + 84, d->d_trkseek);
	g_part_le32enc(p + 88, d->d_flags);
	for (int i = 0; i < 5; i++) {
		g_part_le32enc(p + 92 + 4 * i, d->d_drivedata[i]);
		g_part_le32enc(p + 112 + 4 * i, d->d_spare[i]);
	}
	g_part_le32enc(p + 132, d->d_magic2);
	// The field must be zero while the sum is taken, or stale bytes in the buffer would enter the
	// result.
	g_part_le16enc(p + 136, 0);
	g_part_le16enc(p + 138, uint16_t(npart));
	g_part_le32enc(p + 140, d->d_bbsize);
	g_part_le32enc(p + 144, d->d_sbsize);
	// Entries past the count are left as they were in the buffer; set_label passes a zeroed one
	// for that reason.
	for (int i = 0; i < npart; i++)
		wlt_partition_le_enc(p + WLT_LABEL_HEAD + 16 * i, &d->d_partitions[i]);
	g_part_le16enc(p + 136, xor16(p, WLT_LABEL_HEAD + 16 * npart));
	return 0;
}

uint64_t
wlt_sum64(const uint8_t *buf)
{
	uint64_t sum = 0;
	// 63 words of 8 bytes end at byte 504, just before the place of the sum itself. Overflow
	// wraps.
	for (int i = 0; i < 63; i++)
		sum += g_part_le64(buf + 8 * i);
	return sum;
}

int
wlt_label_find(const uint8_t *head, size_t headlen, uint32_t secsize,
    uint8_t raw[WLT_LABEL_SIZE], int64_t *labeloffset)
{
	int64_t tries[3];
	int n = 0;
	tries[n++] = secsize;
	// With 512-byte sectors the first two places coincide, so 512 is tried once, then 64. With
	// 4096-byte sectors the order is 4096, 512, 64.
	if (secsize != 512)
		tries[n++] = 512;
	tries[n++] = WLT_SUM64_OFFSET;
	for (int i = 0; i < n; i++) {
		int64_t off = tries[i];
		// The whole sector holding the label must have been read.
		int64_t sector_end = (off / secsize + 1) * int64_t(secsize);
		// A label may not cross a sector boundary, which lets g_wlt_writelabel update it through a
		// single sector. At offset 64 with 512-byte sectors it ends at 340, within 512. A later
		// place that does not fit is merely skipped.
		if (uint64_t(sector_end) > headlen || off + WLT_LABEL_SIZE > sector_end) {
			if (i == 0)
				return 2;
			continue;
		}
		wlt_disklabel dl;
		if (wlt_disklabel_le_dec(head + off, &dl, WLT_MAXPARTITIONS) != 0)
			continue;
		for (int j = 0; j < WLT_LABEL_SIZE; j++)
			raw[j] = head[off + j];
		*labeloffset = off;
		return 0;
	}
	return 22;
}

// Bytes in a count of label sectors. Both are 32-bit fields of the label,
// so the product can pass the signed range: such a slice lies past every
// medium's end, and the clamp keeps it there.
static int64_t
label_bytes(uint32_t sectors, uint32_t lsec)
{
	// Widening one factor first makes the product 64-bit, which two 32-bit values cannot overflow.
	uint64_t b = uint64_t(sectors) * lsec;
	return b > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(b);
}

int
wlt_label_slices(const wlt_disklabel *dl, uint32_t secsize, int64_t mediasize, wlt_slices *s)
{
	*s = wlt_slices{};
	uint32_t lsec = dl->d_secsize;
	// The zero test must precede the remainder. Label sectors of 4096 on a 512-byte provider pass;
	// 512 on a 4096-byte provider do not.
	if (secsize == 0 || lsec < secsize || lsec % secsize != 0)
		return 22;
	int npart = dl->d_npartitions < WLT_MAXPARTITIONS ? dl->d_npartitions : WLT_MAXPARTITIONS;
	int64_t raw = label_bytes(dl->d_partitions[WLT_RAW_PART].p_offset, lsec);
	for (int i = 0; i < npart; i++) {
		const wlt_partition &pp = dl->d_partitions[i];
		// Offsets may count from the disk or from the slice. With 'c' and 'a' both at sector 63,
		// raw is 63 sectors and 'a' starts at 0; with 'a' at 0, raw falls to 0 and offsets are
		// used as written.
		if (pp.p_size != 0 && label_bytes(pp.p_offset, lsec) < raw)
			raw = 0;
	}
	s->rawoffset = raw;
	for (int i = 0; i < npart; i++) {
		const wlt_partition &pp = dl->d_partitions[i];
		s->fstype[i] = pp.p_fstype;
		if (pp.p_size == 0)
			continue;
		int64_t off = label_bytes(pp.p_offset, lsec);
		if (off == 0)
			off = raw;
		off -= raw;
		int64_t len = label_bytes(pp.p_size, lsec);
		// Comparing len with the remaining space avoids off + len, which could overflow for a
		// clamped length. A partition that does not fit is marked and left empty while the others
		// are still offered.
		if (off < 0 || off > mediasize || len > mediasize - off) {
			s->past_end |= 1u << i;
			continue;
		}
		s->slice[i] = {off, len};
	}
	return 0;
}

} // namespace kernel
