// Tables written by the util-linux tools into image files, read back by the
// codecs: sfdisk's boot record with an extended chain, and fdisk's nested
// disklabel inside a slice of type 165. The tools' own listings are the
// expected answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "part_image.h"
#include "tool_output.h"

namespace kernel {

namespace {

class OutsideTools : public ::testing::Test {
protected:
	std::string dir, image;

	void SetUp() override
	{
		if (!parttest::have_tool("sfdisk") || !parttest::have_tool("fdisk"))
			GTEST_SKIP() << "util-linux fdisk is not installed (tools/setup.sh)";
		const char *tmp = std::getenv("TMPDIR");
		std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/geompartXXXXXX";
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		dir = templ;
		image = dir + "/disk.img";
		// 64 MiB: a Linux slice, an extended partition with three logical
		// partitions, and a slice of type 165.
		ASSERT_EQ(std::system(("truncate -s 64M " + image).c_str()), 0);
		std::string layout =
		    "label: dos\nunit: sectors\n\n"
		    "start=2048, size=20480, type=83\n"
		    "start=22528, size=100000, type=5\n"
		    "start=122528, size=8192, type=a5\n"
		    "start=24576, size=4096, type=83\n"
		    "start=30720, size=8192, type=82\n"
		    "start=40960, size=2048, type=83\n";
		std::ofstream(dir + "/layout") << layout;
		ASSERT_EQ(std::system(("sfdisk -q " + image + " < " + dir + "/layout >/dev/null 2>&1")
		    .c_str()), 0);
	}

	void TearDown() override
	{
		if (!dir.empty())
			(void)std::system(("rm -rf " + dir).c_str());
	}

	part_image load()
	{
		std::ifstream f(image, std::ios::binary);
		std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
		    std::istreambuf_iterator<char>());
		part_image img(0);
		img.bytes = bytes;
		return img;
	}

	// sfdisk's own view: partition number to {start, size, type}.
	std::map<int, parttest::sfdisk_part> listing() { return parttest::sfdisk_listing(image); }
};

TEST_F(OutsideTools, SfdiskBootRecordAndExtendedChain)
{
	part_image img = load();
	ASSERT_EQ(img.size(), 64 << 20);
	auto want = listing();
	ASSERT_EQ(want.size(), 6u);

	mbr_table t;
	ASSERT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(t.slice[i].offset, want[i + 1].start * 512) << i;
		EXPECT_EQ(t.slice[i].length, want[i + 1].size * 512) << i;
		EXPECT_EQ(t.type[i], want[i + 1].type) << i;
	}
	EXPECT_EQ(t.slice[3].length, 0);
	ASSERT_EQ(t.type[1], DOSPTYP_EXT);

	ext_reader rd{&img, uint32_t(want[2].start)};
	mbrext_table x;
	mbrext_walk(ext_reader::read, &rd, t.slice[1].length, &x);
	EXPECT_EQ(x.stop, MBREXT_END);
	ASSERT_EQ(x.count, 3);
	for (int i = 0; i < 3; i++) {
		// Logical partitions are numbered from 5, like the tool's.
		EXPECT_EQ(t.slice[1].offset + x.slice[i].offset, want[i + 5].start * 512) << i;
		EXPECT_EQ(x.slice[i].length, want[i + 5].size * 512) << i;
		EXPECT_EQ(x.type[i], want[i + 5].type) << i;
	}
}

TEST_F(OutsideTools, FdiskNestedDisklabel)
{
	// fdisk's nested disklabel in slice 3: 'a' and 'b' of 1 MiB each,
	// and 'c' over the slice; the whole-disk 'd' it adds is deleted.
	std::string script = "b\n3\ny\nn\na\n\n+1M\nn\nb\n124600\n+1M\nd\nd\nw\n";
	std::ofstream(dir + "/fdisk.in") << script;
	ASSERT_EQ(std::system(("fdisk " + image + " < " + dir + "/fdisk.in >/dev/null 2>&1").c_str()),
	    0);
	part_image img = load();
	mbr_table t;
	ASSERT_EQ(mbr_table_dec(img.sector(0), 512, img.size(), &t), 0);
	ASSERT_EQ(t.type[2], DOSPTYP_386BSD);
	const g_part_range &slice = t.slice[2];
	const uint8_t *head = img.bytes.data() + slice.offset;

	uint8_t raw[WLT_LABEL_SIZE];
	int64_t labeloffset = -1;
	ASSERT_EQ(wlt_label_find(head, 2 * 512, 512, raw, &labeloffset), 0);
	EXPECT_EQ(labeloffset, 512);
	wlt_disklabel dl;
	ASSERT_EQ(wlt_disklabel_le_dec(raw, &dl, WLT_MAXPARTITIONS), 0);
	EXPECT_EQ(dl.d_secsize, 512u);
	wlt_slices s;
	ASSERT_EQ(wlt_label_slices(&dl, 512, slice.length, &s), 0);
	// fdisk writes absolute sectors, so 'c' starts where the slice does.
	EXPECT_EQ(s.rawoffset, slice.offset);
	EXPECT_EQ(s.past_end, 0u);
	EXPECT_EQ(s.slice[0].offset, 0);
	EXPECT_EQ(s.slice[0].length, 2049 * 512);
	EXPECT_EQ(s.slice[1].offset, (124600 - 122528) * 512);
	EXPECT_EQ(s.slice[1].length, 2049 * 512);
	EXPECT_EQ(s.slice[2].offset, 0);
	EXPECT_EQ(s.slice[2].length, slice.length);

	// Our encoder writes the same bytes back.
	uint8_t again[WLT_LABEL_SIZE] = {};
	memcpy(again, raw, sizeof(again));
	ASSERT_EQ(wlt_disklabel_le_enc(again, &dl), 0);
	EXPECT_EQ(memcmp(again, raw, WLT_LABEL_HEAD + 16 * dl.d_npartitions), 0);
}

} // namespace

} // namespace kernel
