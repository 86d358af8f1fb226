// The boot-record codec on crafted sectors: entries, signature and refused
// tables, entries past the provider, and the extended chain with its
// links, loops and overlapping logical partitions.

#include <gtest/gtest.h>

#include "part_image.h"

namespace kernel {

namespace {

// Feeds hand-built boot records to the entry codec, to the decoder of the primary table and to the
// walker of the extended chain. The walker reads through ext_reader, which turns offsets within
// the extended partition into image offsets and counts the reads. A primary record that is not
// accepted as a table is refused whole, whereas an unusable entry only loses its slice. A walk
// reports why it stopped and keeps the slices found before that point.
TEST(MbrEntry, CodecRoundTripsEveryField)
{
	const uint8_t raw[16] = {0x80, 1, 0xc2, 3, 0x83, 5, 0xff, 7,
	    0x00, 0x08, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
	dos_partition dp;
	dos_partition_dec(raw, &dp);
	EXPECT_EQ(dp.dp_flag, 0x80);
	EXPECT_EQ(dp.dp_ssect, 0xc2);
	EXPECT_EQ(dp.dp_typ, 0x83);
	EXPECT_EQ(dp.dp_ecyl, 7);
	EXPECT_EQ(dp.dp_start, 2048u);
	EXPECT_EQ(dp.dp_size, 0x12345678u);
	uint8_t back[16];
	dos_partition_enc(back, &dp);
	EXPECT_EQ(memcmp(raw, back, 16), 0);
}

TEST(MbrTable, PrimaryEntriesBecomeSlices)
{
	part_image img(4096);
	img.entry(0, 0, 0x83, 63, 1000, 0x80);
	// Entry 1 is left empty on purpose of the check below: slices keep the index of their entry
	// and are not packed together.
	img.entry(0, 2, 0xa5, 2048, 2048);
	mbr_table t;
	ASSERT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 0);
	EXPECT_EQ(t.slice[0].offset, 63 * 512);
	EXPECT_EQ(t.slice[0].length, 1000 * 512);
	EXPECT_EQ(t.slice[1].length, 0);	// empty entry
	EXPECT_EQ(t.slice[2].offset, 2048 * 512);
	EXPECT_EQ(t.type[2], 0xa5);
	EXPECT_EQ(t.past_end, 0u);
	// A bigger sector size scales both numbers.
	ASSERT_EQ(mbr_table_dec(img.sector(0), 2048, img.size() * 4, &t), 0);
	// The provider size was multiplied by 4 along with the sector size, so it still holds 4096
	// sectors and the entry still fits.
	EXPECT_EQ(t.slice[2].offset, 2048 * 2048);
}

TEST(MbrTable, NotATable)
{
	struct {
		const char *what;
		void (*make)(part_image &);
	} cases[] = {
		{"no signature", [](part_image &) {}},
		{"0x55 without 0xaa", [](part_image &i) { i.sector(0)[510] = 0x55; }},
		{"0xaa without 0x55", [](part_image &i) { i.sector(0)[511] = 0xaa; }},
		{"refused table (end head 0xff)", [](part_image &i) {
			dos_partition dp = {0x80, 0, 1, 0, 0xa5, 0xff, 0xff, 0xff, 0, 50000};
			// Byte 48 is the fourth entry, 3 * 16. It is encoded directly because entry() leaves
			// the head and cylinder bytes zero, and so the record must also be signed by hand.
			dos_partition_enc(i.sector(0) + DOSPARTOFF + 48, &dp);
			i.sign(0);
		}},
		{"refused table (end head 0xfe)", [](part_image &i) {
			dos_partition dp = {0x80, 0, 1, 0, 0xa5, 0xfe, 0xff, 0xff, 0, 50000};
			dos_partition_enc(i.sector(0) + DOSPARTOFF + 48, &dp);
			i.sign(0);
		}},
	};
	for (auto &c : cases) {
		// Large enough for the 50000-sector entry, so a refusal cannot come from an entry running
		// past the end.
		part_image img(100000);
		c.make(img);
		mbr_table t;
		EXPECT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 16) << c.what;
	}
}

TEST(MbrTable, EntriesThatOfferNoSlice)
{
	struct {
		const char *what;
		uint8_t type, flag;
		uint32_t start, size;
		// Set only for entries dropped because of their range; those dropped for their type or
		// flag leave the bit clear. For example 2048 + 2049 = 4097 is one more than the 4096
		// sectors present.
		bool past_end;
	} cases[] = {
		{"protective entry", DOSPTYP_PMBR, 0, 1, 4095, false},
		{"type 0", 0, 0, 1, 100, false},
		{"bad flag", 0x83, 0x01, 1, 100, false},
		{"ends one sector past the provider", 0x83, 0, 2048, 2049, true},
		{"starts past the provider", 0x83, 0, 5000, 1, true},
		{"wraps 32 bits", 0x83, 0, 0xffffffffu, 0xffffffffu, true},
	};
	for (auto &c : cases) {
		part_image img(4096);
		img.entry(0, 1, c.type, c.start, c.size, c.flag);
		img.entry(0, 3, 0x83, 100, 10);	// a good neighbour stays
		mbr_table t;
		ASSERT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 0) << c.what;
		EXPECT_EQ(t.slice[1].length, 0) << c.what;
		// past_end is a bit mask by entry index, and the entry under test is number 1.
		EXPECT_EQ((t.past_end >> 1) & 1, c.past_end ? 1u : 0u) << c.what;
		EXPECT_EQ(t.slice[3].length, 10 * 512) << c.what;
	}
	// An entry that ends exactly at the end is fine.
	part_image img(4096);
	// 2048 + 2048 = 4096, so the bound on the end is inclusive.
	img.entry(0, 0, 0x83, 2048, 2048);
	mbr_table t;
	ASSERT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 0);
	EXPECT_EQ(t.slice[0].length, 2048 * 512);
}

// An extended partition at sector 1000 of 1000 sectors, records chained
// by the second entry, each record's logical partition at +1 sector.
struct ext_fixture {
	// The image goes on for 1000 sectors after the extended partition. A link to ext sector 1000
	// could thus still be read, and must be refused by the partition's length and not by a failed
	// read.
	part_image img{3000};
	// Points at this object's own image, so a fixture must not be copied.
	ext_reader rd{&img, 1000};

	// Record at ext sector `at`: logical partition [at + 1, at + 1 + size),
	// link to ext sector `next` (0: none).
	void record(uint32_t at, uint32_t size, uint32_t next, uint32_t logical_start = 1)
	{
		// The two starts have different origins: a logical partition counts from its own record, a
		// link from the start of the extended partition. record(100, 99, 200) thus describes ext
		// sectors 101 to 199 and links to image sector 1200.
		img.entry(1000 + at, 0, 0x83, logical_start, size);
		if (next != 0)
			img.entry(1000 + at, 1, DOSPTYP_EXT, next, 100);
	}

	mbrext_table walk(int64_t extlen = 1000 * 512)
	{
		mbrext_table t;
		mbrext_walk(ext_reader::read, &rd, extlen, &t);
		return t;
	}
};

TEST(MbrExt, ThreeLogicalPartitions)
{
	ext_fixture f;
	f.record(0, 99, 100);
	f.record(100, 99, 200);
	f.record(200, 99, 0);
	mbrext_table t = f.walk();
	ASSERT_EQ(t.count, 3);
	EXPECT_EQ(t.stop, MBREXT_END);
	EXPECT_EQ(t.slice[0].offset, 512);
	// Slice offsets are relative to the extended partition: record 100 plus 1 is sector 101, not
	// image sector 1101.
	EXPECT_EQ(t.slice[1].offset, 101 * 512);
	EXPECT_EQ(t.slice[2].offset, 201 * 512);
	EXPECT_EQ(t.slice[2].length, 99 * 512);
	EXPECT_EQ(t.type[1], 0x83);
}

TEST(MbrExt, BadChainsEndTheWalkWithTheirReason)
{
	struct {
		const char *what;
		void (*make)(ext_fixture &);
		int count;
		mbrext_stop stop;
		// Byte offset, within the extended partition, of the record at which the walk gave up,
		// including one it refused to read.
		int64_t stop_at;
	} cases[] = {
		{"loop back to the first record", [](ext_fixture &f) {
			f.record(0, 50, 100);
			f.record(100, 50, 0);
			f.img.entry(1000 + 100, 1, DOSPTYP_EXT, 0, 100);	// 0 is "none" in record()
			// The link of a record to itself.
			f.img.entry(1000 + 0, 1, DOSPTYP_EXTLBA, 100, 100);
		}, 2, MBREXT_LOOP, 0},
		{"record linking to itself", [](ext_fixture &f) {
			f.record(0, 50, 100);
			f.record(100, 50, 100);
		}, 2, MBREXT_LOOP, 100 * 512},
		{"loop through empty records", [](ext_fixture &f) {
			// Neither record has a logical partition, so no slice is ever added; loop detection
			// must not depend on the slices found.
			f.img.entry(1000 + 0, 1, DOSPTYP_EXT, 300, 10);
			f.img.entry(1000 + 300, 1, DOSPTYP_EXT, 0, 10);
		}, 0, MBREXT_LOOP, 0},
		{"link past the extended partition", [](ext_fixture &f) {
			f.record(0, 50, 5000);
		}, 1, MBREXT_LINK_OUTSIDE, 5000 * 512},
		{"link to the last sector's tail", [](ext_fixture &f) {
			f.record(0, 50, 1000);
		}, 1, MBREXT_LINK_OUTSIDE, 1000 * 512},
		{"record without signature", [](ext_fixture &f) {
			// The link itself is valid, but sector 100 was never written and holds only zeros.
			f.record(0, 50, 100);
		}, 1, MBREXT_NOSIG, 100 * 512},
	};
	for (auto &c : cases) {
		ext_fixture f;
		c.make(f);
		mbrext_table t = f.walk();
		EXPECT_EQ(t.count, c.count) << c.what;
		EXPECT_EQ(t.stop, c.stop) << c.what;
		EXPECT_EQ(t.stop_at, c.stop_at) << c.what;
		// Bounds the work as well as the result, so a looping chain cannot keep the walker
		// reading.
		EXPECT_LE(f.rd.reads, 4 * MBREXT_NSLICE) << c.what;
	}
}

TEST(MbrExt, LogicalPartitionsPastTheEndOrOverlappingAreRefused)
{
	ext_fixture f;
	f.record(0, 99, 100);
	f.record(100, 2000, 200);	// runs past the extended partition
	f.record(200, 99, 300, 0xffffff00u);	// starts far outside
	f.record(300, 99, 400, 1);
	// 400 + 0xffffffff - 399 is exactly 2^32. In 32-bit arithmetic it would wrap to sector 0 and
	// look like a partition inside the extent, so the sum must be wider.
	f.record(400, 50, 0, 0xffffffffu - 399);	// far outside too
	mbrext_table t = f.walk();
	EXPECT_EQ(t.stop, MBREXT_END);
	// Refused partitions do not end the walk and take no slice: record 300 becomes slice 1. The
	// past_end bits count records instead, so the refused ones are 1, 2 and 4.
	ASSERT_EQ(t.count, 2);
	EXPECT_EQ(t.slice[0].offset, 512);
	EXPECT_EQ(t.slice[1].offset, 301 * 512);
	EXPECT_EQ(t.past_end, (1u << 1) | (1u << 2) | (1u << 4));

	ext_fixture g;
	g.record(0, 200, 100);	// covers ext sectors 1..200
	g.record(100, 10, 0, 20);	// 120..129: inside the first
	t = g.walk();
	EXPECT_EQ(t.count, 1);
	// The later partition is the one dropped, and its bit is again the record's place in the
	// chain.
	EXPECT_EQ(t.overlap, 1u << 1);
}

TEST(MbrExt, ALongChainStopsWhenEverySlotIsUsed)
{
	part_image img(40000);
	ext_reader rd{&img, 0};
	for (uint32_t i = 0; i < 40; i++) {
		img.entry(i * 10, 0, 0x83, 1, 9);
		// The last record links to sector 400, which has no signature, so a walk that did not stop
		// at the slot limit would end with a different reason.
		img.entry(i * 10, 1, DOSPTYP_EXT, (i + 1) * 10, 10);
	}
	mbrext_table t;
	mbrext_walk(ext_reader::read, &rd, img.size(), &t);
	EXPECT_EQ(t.count, MBREXT_NSLICE);
	EXPECT_EQ(t.stop, MBREXT_FULL);
}

} // namespace

} // namespace kernel
