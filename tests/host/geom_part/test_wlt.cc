// The disklabel codec on crafted labels: round trip, the checks that
// refuse a label, the positions a label is looked for at, and the slices a
// label offers.

#include <gtest/gtest.h>

#include "part_image.h"

namespace kernel {

namespace {

wlt_disklabel
sample_label(int npart = 3)
{
	wlt_disklabel d{};
	d.d_magic = d.d_magic2 = WLT_DISKMAGIC;
	d.d_secsize = 512;
	d.d_nsectors = 63;
	d.d_ntracks = 16;
	d.d_secperunit = 8192;
	memcpy(d.d_typename, "amnesiac", 8);
	d.d_npartitions = uint16_t(npart);
	d.d_bbsize = WLT_BBSIZE;
	d.d_partitions[0] = {1024, 1000, 2048, 7, 8, 16};	// 'a'
	d.d_partitions[1] = {2048, 3000, 0, 1, 0, 0};	// 'b' (swap)
	d.d_partitions[2] = {8192, 1000, 0, 0, 0, 0};	// 'c': the whole slice
	return d;
}

TEST(WltLabel, CodecRoundTripsAndChecksums)
{
	wlt_disklabel d = sample_label();
	uint8_t raw[WLT_LABEL_SIZE] = {};
	ASSERT_EQ(wlt_disklabel_le_enc(raw, &d), 0);
	// The XOR of every 16-bit word of the label cancels out.
	uint16_t x = 0;
	for (int i = 0; i < WLT_LABEL_HEAD + 16 * 3; i += 2)
		x ^= g_part_le16(raw + i);
	EXPECT_EQ(x, 0);
	EXPECT_EQ(g_part_le32(raw + 132), WLT_DISKMAGIC);
	wlt_disklabel back;
	ASSERT_EQ(wlt_disklabel_le_dec(raw, &back, WLT_MAXPARTITIONS), 0);
	EXPECT_EQ(back.d_secperunit, 8192u);
	EXPECT_EQ(back.d_npartitions, 3);
	EXPECT_EQ(back.d_partitions[0].p_fsize, 2048u);
	EXPECT_EQ(back.d_partitions[0].p_cpg, 16);
	EXPECT_EQ(back.d_partitions[1].p_offset, 3000u);
	EXPECT_EQ(memcmp(back.d_typename, "amnesiac", 8), 0);
	uint8_t again[WLT_LABEL_SIZE] = {};
	ASSERT_EQ(wlt_disklabel_le_enc(again, &back), 0);
	EXPECT_EQ(memcmp(raw, again, WLT_LABEL_SIZE), 0);
}

TEST(WltLabel, BadLabelsAreRefused)
{
	struct {
		const char *what;
		void (*spoil)(uint8_t *raw);
		int maxpart;
	} cases[] = {
		{"checksum off by one bit", [](uint8_t *r) { r[136] ^= 1; }, 8},
		{"a field flipped", [](uint8_t *r) { r[60] ^= 0x10; }, 8},
		{"bad magic", [](uint8_t *r) { r[0] ^= 1; r[1] ^= 1; }, 8},
		{"bad second magic", [](uint8_t *r) { r[132] = 0; r[133] = 0; }, 8},
		{"nine partitions", [](uint8_t *r) {
			// 9 with a matching checksum still fails on the count.
			uint16_t old = g_part_le16(r + 138);
			g_part_le16enc(r + 138, 9);
			g_part_le16enc(r + 136, uint16_t(g_part_le16(r + 136) ^ old ^ 9));
		}, 8},
		{"more than the caller allows", [](uint8_t *) {}, 2},
	};
	for (auto &c : cases) {
		wlt_disklabel d = sample_label();
		uint8_t raw[WLT_LABEL_SIZE + 16] = {};
		ASSERT_EQ(wlt_disklabel_le_enc(raw, &d), 0);
		c.spoil(raw);
		wlt_disklabel out;
		EXPECT_EQ(wlt_disklabel_le_dec(raw, &out, c.maxpart), 22) << c.what;
	}
	wlt_disklabel d = sample_label();
	d.d_npartitions = 9;
	uint8_t raw[WLT_LABEL_SIZE];
	memset(raw, 0xee, sizeof(raw));
	EXPECT_EQ(wlt_disklabel_le_enc(raw, &d), 22);
	EXPECT_EQ(raw[0], 0xee);	// nothing written
}

TEST(WltLabel, FoundAtEachOfItsPositions)
{
	struct {
		uint32_t secsize;
		int64_t at;
		bool with_sum;
	} cases[] = {{512, 512, false}, {2048, 2048, false}, {2048, 512, false},
		{512, 64, true}, {4096, 64, true}};
	for (auto &c : cases) {
		std::vector<uint8_t> head(2 * c.secsize);
		wlt_disklabel d = sample_label();
		d.d_secsize = c.secsize;
		ASSERT_EQ(wlt_disklabel_le_enc(head.data() + c.at, &d), 0);
		if (c.with_sum)
			g_part_le64enc(head.data() + 504, wlt_sum64(head.data()));
		uint8_t raw[WLT_LABEL_SIZE];
		int64_t off = -1;
		ASSERT_EQ(wlt_label_find(head.data(), head.size(), c.secsize, raw, &off), 0)
		    << c.secsize << "@" << c.at;
		EXPECT_EQ(off, c.at);
		EXPECT_EQ(memcmp(raw, head.data() + c.at, WLT_LABEL_SIZE), 0);
	}
	std::vector<uint8_t> none(1024);
	uint8_t raw[WLT_LABEL_SIZE];
	int64_t off;
	EXPECT_EQ(wlt_label_find(none.data(), none.size(), 512, raw, &off), 22);
	EXPECT_EQ(wlt_label_find(none.data(), 600, 512, raw, &off), 2);	// short read
}

TEST(WltLabel, SixtyFourBitSumCoversTheFirst63Words)
{
	uint8_t buf[512] = {};
	g_part_le64enc(buf, 5);
	g_part_le64enc(buf + 8 * 62, 7);
	g_part_le64enc(buf + 504, 1000);	// the sum's own place is not summed
	EXPECT_EQ(wlt_sum64(buf), 12u);
}

TEST(WltLabel, PartitionsBecomeSlicesOfTheSlice)
{
	wlt_disklabel d = sample_label();
	wlt_slices s;
	ASSERT_EQ(wlt_label_slices(&d, 512, 8192 * 512, &s), 0);
	EXPECT_EQ(s.rawoffset, 1000 * 512);	// 'c' is the lowest: offsets are absolute
	EXPECT_EQ(s.slice[0].offset, 0);
	EXPECT_EQ(s.slice[0].length, 1024 * 512);
	EXPECT_EQ(s.slice[1].offset, 2000 * 512);
	EXPECT_EQ(s.slice[2].offset, 0);
	EXPECT_EQ(s.slice[2].length, 8192 * 512);
	EXPECT_EQ(s.fstype[1], 1);
	EXPECT_EQ(s.past_end, 0u);

	// A partition below 'c' makes the offsets relative.
	d.d_partitions[3] = {10, 5, 0, 0, 0, 0};
	d.d_npartitions = 4;
	ASSERT_EQ(wlt_label_slices(&d, 512, 10000 * 512, &s), 0);
	EXPECT_EQ(s.rawoffset, 0);
	EXPECT_EQ(s.slice[0].offset, 1000 * 512);
	EXPECT_EQ(s.slice[3].offset, 5 * 512);
}

TEST(WltLabel, SlicesThatDoNotFitAreNotOffered)
{
	struct {
		const char *what;
		void (*change)(wlt_disklabel &);
		uint32_t secsize;
		int error;
		uint32_t past_end;
	} cases[] = {
		{"label sector size below the provider's", [](wlt_disklabel &) {}, 2048, 22, 0},
		{"label sector size zero", [](wlt_disklabel &d) { d.d_secsize = 0; }, 512, 22, 0},
		{"not a multiple", [](wlt_disklabel &d) { d.d_secsize = 768; }, 512, 22, 0},
		{"'b' runs past the slice", [](wlt_disklabel &d) { d.d_partitions[1].p_size = 7000; },
		    512, 0, 1u << 1},
		{"'a' far past the slice", [](wlt_disklabel &d) {
			d.d_partitions[0].p_offset = 0xfffffff0u;
		}, 512, 0, 1u << 0},
		// Entries beyond the count are not covered by the checksum and
		// are never offered.
		{"entry beyond the count", [](wlt_disklabel &d) {
			d.d_partitions[5] = {10, 1000, 0, 0, 0, 0};
		}, 512, 0, 0},
	};
	for (auto &c : cases) {
		wlt_disklabel d = sample_label();
		c.change(d);
		wlt_slices s;
		EXPECT_EQ(wlt_label_slices(&d, c.secsize, 8192 * 512, &s), c.error) << c.what;
		if (c.error != 0)
			continue;
		EXPECT_EQ(s.past_end, c.past_end) << c.what;
		for (int i = 0; i < WLT_MAXPARTITIONS; i++)
			if (c.past_end & (1u << i))
				EXPECT_EQ(s.slice[i].length, 0) << c.what;
		EXPECT_EQ(s.slice[5].length, 0) << c.what;
		EXPECT_EQ(s.slice[2].length, 8192 * 512) << c.what;
	}
}

TEST(WltLabel, SectorCountsTimesAHugeSectorSizeStayInRange)
{
	// Offset times sector size passes the signed 64-bit range: 'c' then
	// lies past every medium and must not become a negative raw offset.
	wlt_disklabel d = sample_label();
	d.d_secsize = 0xfffffe00u;
	d.d_partitions[0] = {1, 1, 0, 0, 0, 0};
	d.d_partitions[1] = {};
	d.d_partitions[2].p_offset = 0xffffffffu;
	wlt_slices s;
	ASSERT_EQ(wlt_label_slices(&d, 512, int64_t(1) << 43, &s), 0);
	EXPECT_EQ(s.rawoffset, 0);
	EXPECT_EQ(s.slice[0].offset, 0xfffffe00);
	EXPECT_EQ(s.slice[0].length, 0xfffffe00);
	EXPECT_EQ(s.past_end, 1u << 2);
}

} // namespace

} // namespace kernel
