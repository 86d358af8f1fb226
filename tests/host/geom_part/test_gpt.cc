// The GUID partition table codec: tables written by util-linux sfdisk
// (label gpt) and crafted tables with one fault each.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "geom/part/geom_gpt_table.h"
#include "part_image.h"
#include "tool_output.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// Checks the header and entry decoders on images built in memory and on one written by sfdisk. A
// crafted image is filled with add() and finished by seal(), which makes the checksum match; the
// entry count and size must be set before either call uses them. decode() checks the header first,
// because the header says where the entries lie and how many bytes they take. A header fault
// refuses the whole table, whereas a bad entry only loses its own slice.
constexpr uint8_t GPT_TYPE_SYSTEM[16] = {0xb4, 0x7c, 0x6e, 0x51, 0xcf, 0x6e, 0xd6, 0x11, 0x8f,
    0xf8, 0x00, 0x02, 0x2d, 0x09, 0x71, 0x2b};
constexpr uint8_t GPT_TYPE_LINUX[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47, 0x8e,
    0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};

// A crafted GPT disk of 512-byte sectors: protective boot record, header in
// sector 1, entries from sector 2.
struct gpt_image : part_image {
	// With these defaults the table takes 128 * 128 = 16384 bytes, or 32 sectors, filling sectors
	// 2 to 33.
	uint32_t entries = 128, entsz = 128;

	explicit gpt_image(uint32_t sectors) : part_image(sectors)
	{
		// The protective entry covers everything after the boot record: sectors 1 to 4095 in an
		// image of 4096. entry() also writes the signature.
		entry(0, 0, 0xee, 1, sectors - 1);
	}

	uint8_t *ent(u_int i) { return sector(2) + size_t(i) * entsz; }

	void add(u_int i, const uint8_t *type, uint64_t first, uint64_t last)
	{
		memcpy(ent(i), type, 16);
		ent(i)[16] = uint8_t(i + 1);	// partition UUID
		// Both block numbers are inclusive, so 40 to 1063 means 1024 blocks.
		g_part_le64enc(ent(i) + GPT_ENT_LBA_START, first);
		g_part_le64enc(ent(i) + GPT_ENT_LBA_END, last);
	}

	// Writes the header with a correct CRC.
	void seal(uint64_t table_lba = 2)
	{
		uint8_t *h = sector(1);
		memcpy(h, "EFI PART", 8);
		g_part_le32enc(h + 8, 0x00010000);
		g_part_le32enc(h + GPT_HDR_SIZE, 92);
		// The checksum is taken with its own field zero, so the field is cleared first. Without
		// this, sealing an image a second time would include the old sum and give a wrong one.
		g_part_le32enc(h + GPT_HDR_CRC, 0);
		g_part_le64enc(h + GPT_HDR_TABLE_LBA, table_lba);
		g_part_le32enc(h + GPT_HDR_ENTRIES, entries);
		g_part_le32enc(h + GPT_HDR_ENTSZ, entsz);
		g_part_le32enc(h + GPT_HDR_CRC, gpt_crc32(h, 92));
	}

	int decode(gpt_table *t)
	{
		gpt_hdr hdr;
		// The table address may be used only after this check, or sector() could point outside the
		// image; a header placing the table at 4090 is stopped here.
		int error = gpt_hdr_dec(sector(1), 512, size(), &hdr);
		if (error != 0)
			return error;
		gpt_table_dec(sector(uint32_t(hdr.table_lba)), hdr.table_bytes, &hdr, 512, size(), t);
		return 0;
	}
};

TEST(Gpt, Crc32KnownValue)
{
	// The check value of CRC-32/ISO-HDLC.
	EXPECT_EQ(gpt_crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xcbf43926u);
}

TEST(Gpt, EntriesBecomeSlicesByIndex)
{
	gpt_image img(4096);
	img.add(0, GPT_TYPE_LINUX, 40, 1063);
	img.add(3, GPT_TYPE_SYSTEM, 2048, 4000);
	img.seal();
	ASSERT_TRUE(gpt_pmbr_ok(img.sector(0)));
	gpt_table t;
	ASSERT_EQ(img.decode(&t), 0);
	EXPECT_EQ(t.slice[0].offset, 40 * 512);
	EXPECT_EQ(t.slice[0].length, 1024 * 512);
	EXPECT_FALSE(gpt_uuid_equal(&t.ent[0].ent_type, &gpt_uuid_system));
	EXPECT_EQ(t.slice[3].offset, 2048 * 512);
	// 4000 - 2048 + 1, as the last block belongs to the partition.
	EXPECT_EQ(t.slice[3].length, 1953 * 512);
	EXPECT_TRUE(gpt_uuid_equal(&t.ent[3].ent_type, &gpt_uuid_system));
	char text[UUID_TEXT_LEN + 1];
	(void)snprintf_uuid(text, sizeof(text), &t.ent[3].ent_type);
	// The first three groups of a UUID are stored little-endian and print with their bytes
	// reversed, while the last two print in stored order.
	EXPECT_STREQ(text, "516e7cb4-6ecf-11d6-8ff8-00022d09712b");
	for (u_int i : {1u, 2u, 4u, 127u})
		EXPECT_EQ(t.slice[i].length, 0) << i;
}

TEST(Gpt, HeaderFaultsAreRefused)
{
	struct fault {
		const char *what;
		void (*apply)(gpt_image &);
	};
	// Cases that call seal() again carry a correct checksum, so the bad field itself must be
	// noticed. A table at 4090 would need 32 sectors and end at 4122, beyond the 4096 present.
	const fault faults[] = {
		{"one changed byte", [](gpt_image &i) { i.sector(1)[40] ^= 1; }},
		{"bad signature", [](gpt_image &i) { i.sector(1)[0] = 'X'; }},
		{"entry size 64", [](gpt_image &i) { i.entsz = 64; i.seal(); }},
		{"table past the end", [](gpt_image &i) { i.seal(4090); }},
		{"table size past 32 bits", [](gpt_image &i) {
			// 0x40000000 * 128 is 2^37, which becomes 0 when cut to 32 bits and would then look
			// like a table that fits.
			i.entries = 0x40000000; i.entsz = 128; i.seal(); }},
		{"header larger than a sector", [](gpt_image &i) {
			// The header size has to be bounded before the checksum is taken over that many bytes,
			// or the sum would read beyond the 512-byte sector.
			g_part_le32enc(i.sector(1) + GPT_HDR_SIZE, 513);
			g_part_le32enc(i.sector(1) + GPT_HDR_CRC, 0); }},
	};
	for (const fault &f : faults) {
		gpt_image img(4096);
		img.add(0, GPT_TYPE_LINUX, 40, 100);
		img.seal();
		f.apply(img);
		gpt_table t;
		EXPECT_EQ(img.decode(&t), EINVAL) << f.what;
	}
}

TEST(Gpt, ForeignBootRecordIsNoGpt)
{
	gpt_image img(4096);
	// The protective entry is still there; a second, ordinary partition beside it is enough for
	// the record to be rejected.
	img.entry(0, 1, 0x83, 2048, 1000);
	EXPECT_FALSE(gpt_pmbr_ok(img.sector(0)));
	gpt_image clean(4096);
	EXPECT_TRUE(gpt_pmbr_ok(clean.sector(0)));
	clean.sector(0)[511] = 0;
	EXPECT_FALSE(gpt_pmbr_ok(clean.sector(0)));
}

TEST(Gpt, EntriesPastTheDiskOrReversedAreNotOffered)
{
	gpt_image img(4096);
	img.add(0, GPT_TYPE_LINUX, 40, 4096);	// one block past the end
	img.add(1, GPT_TYPE_LINUX, 200, 100);	// last before first
	// Only 256 blocks long, but its byte offset does not fit in 64 bits, so the range must be
	// compared in blocks before multiplying.
	img.add(2, GPT_TYPE_LINUX, 0xffffffffffffff00ull, 0xffffffffffffffffull);
	img.add(5, GPT_TYPE_LINUX, 300, 4095);
	img.seal();
	gpt_table t;
	ASSERT_EQ(img.decode(&t), 0);
	for (u_int i : {0u, 1u, 2u}) {
		EXPECT_EQ(t.slice[i].length, 0) << i;
		EXPECT_TRUE(t.past_end[i]) << i;
	}
	EXPECT_EQ(t.slice[5].length, (4096 - 300) * 512);
}

TEST(Gpt, EntriesBeyondTheHundredTwentyEighthAreIgnored)
{
	gpt_image img(4096);
	// The larger table is accepted, and its 25600 bytes end at sector 51, clear of both
	// partitions. Index 127 is the last one kept; index 128 must not be counted or stored.
	img.entries = 200;
	img.add(127, GPT_TYPE_LINUX, 100, 199);
	img.add(128, GPT_TYPE_LINUX, 200, 299);
	img.seal();
	gpt_table t;
	ASSERT_EQ(img.decode(&t), 0);
	EXPECT_EQ(t.slice[127].length, 100 * 512);
	int used = 0;
	for (u_int i = 0; i < GPT_NSLICE; i++)
		used += t.used[i];
	EXPECT_EQ(used, 1);
}

TEST(Gpt, LargerEntriesAreSteppedByTheirSize)
{
	gpt_image img(4096);
	// Set before add(), which places entry 1 at byte 256. A decoder stepping by 128 would find it
	// at index 2 instead.
	img.entsz = 256;
	img.entries = 4;
	img.add(1, GPT_TYPE_SYSTEM, 64, 127);
	img.seal();
	gpt_table t;
	ASSERT_EQ(img.decode(&t), 0);
	EXPECT_EQ(t.slice[1].offset, 64 * 512);
	EXPECT_EQ(t.slice[0].length, 0);
}

TEST(Gpt, TableWrittenBySfdisk)
{
	if (!parttest::have_tool("sfdisk"))
		GTEST_SKIP() << "util-linux sfdisk is not installed (tools/setup.sh)";
	const char *tmp = std::getenv("TMPDIR");
	std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/geomgptXXXXXX";
	// mkdtemp() replaces the X characters in place, so from here on templ holds the name of the
	// real directory.
	ASSERT_NE(mkdtemp(templ.data()), nullptr);
	std::string image = templ + "/disk.img";
	ASSERT_EQ(std::system(("truncate -s 32M " + image).c_str()), 0);
	std::ofstream(templ + "/layout") <<
	    "label: gpt\nunit: sectors\n\n"
	    "start=2048, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
	    "start=10240, size=20480, type=516E7CB4-6ECF-11D6-8FF8-00022D09712B\n";
	ASSERT_EQ(std::system(("sfdisk -q " + image + " < " + templ + "/layout >/dev/null 2>&1")
	    .c_str()), 0);
	std::ifstream f(image, std::ios::binary);
	// The whole image is read into memory before the directory is removed, so the checks below
	// need no file.
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
	    std::istreambuf_iterator<char>());
	(void)std::system(("rm -rf " + templ).c_str());
	ASSERT_EQ(bytes.size(), 32u << 20);
	ASSERT_TRUE(gpt_pmbr_ok(bytes.data()));
	gpt_hdr h;
	ASSERT_EQ(gpt_hdr_dec(bytes.data() + 512, 512, int64_t(bytes.size()), &h), 0);
	gpt_table t;
	gpt_table_dec(bytes.data() + h.table_lba * 512, h.table_bytes, &h, 512,
	    int64_t(bytes.size()), &t);
	EXPECT_EQ(t.slice[0].offset, 2048 * 512);
	EXPECT_EQ(t.slice[0].length, 8192 * 512);
	EXPECT_FALSE(gpt_uuid_equal(&t.ent[0].ent_type, &gpt_uuid_system));
	EXPECT_EQ(t.slice[1].offset, 10240 * 512);
	EXPECT_EQ(t.slice[1].length, 20480 * 512);
	EXPECT_TRUE(gpt_uuid_equal(&t.ent[1].ent_type, &gpt_uuid_system));
	EXPECT_EQ(t.slice[2].length, 0);
}

} // namespace

} // namespace kernel
