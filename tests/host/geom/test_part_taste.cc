// The partition classes in the live graph, with its threads: a disk whose
// boot record, extended chain and nested disklabel were written by the
// util-linux tools (sfdisk, and fdisk's disklabel editor) is tasted, and
// every slice the tools list appears as a provider of the right size.
// A GUID partition table written by sfdisk offers its entries, the
// slicer serving all of the table's 128. Withering the disk takes every
// slice with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../vfs/disk_fixture.h"
#include "../vfs/vfs_fixture.h"
#include "../geom_part/tool_output.h"
#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/systm.h"

namespace kernel {

extern g_class g_mbr_class, g_mbrext_class, g_wlt_class, g_gpt_class;

namespace {

void
load(g_class *mp)
{
	g_hh00 hh = {mp, 0, 0};
	g_topology_lock();
	g_load_class(&hh, 0);
	g_topology_unlock();
	ASSERT_EQ(hh.error, 0) << mp->name;
}

// Every provider of the graph whose name starts with prefix: name to size.
std::map<std::string, int64_t>
providers(const std::string &prefix)
{
	std::map<std::string, int64_t> m;
	g_topology_lock();
	for (g_class *c = g_classes.first(); c; c = g_classes.next(c))
		for (g_geom *gp = c->geom.first(); gp; gp = c->geom.next(gp))
			for (g_provider *pp = gp->provider.first(); pp; pp = gp->provider.next(pp))
				if (std::string(pp->name).rfind(prefix, 0) == 0)
					m[pp->name] = pp->mediasize;
	g_topology_unlock();
	return m;
}

class PartTaste : public VfsTest {
protected:
	std::string dir, image;

	void SetUp() override
	{
		VfsTest::SetUp();
		if (parttest::tool_output("command -v sfdisk fdisk 2>/dev/null").find("fdisk") == std::string::npos)
			GTEST_SKIP() << "util-linux fdisk is not installed (tools/setup.sh)";
		const char *tmp = std::getenv("TMPDIR");
		std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/parttasteXXXXXX";
		ASSERT_NE(mkdtemp(templ.data()), nullptr);
		dir = templ;
		image = dir + "/disk.img";
		ASSERT_EQ(std::system(("truncate -s 24M " + image).c_str()), 0);
		// A Linux slice, an extended partition with two logical ones, and
		// a slice of type 165 that fdisk then labels: 'a' and 'b' of 1 MiB
		// and 'c' over the slice.
		std::ofstream(dir + "/layout") <<
		    "label: dos\nunit: sectors\n\n"
		    "start=2048, size=4096, type=83\n"
		    "start=6144, size=20480, type=5\n"
		    "start=26624, size=16384, type=a5\n"
		    "start=8192, size=2048, type=83\n"
		    "start=12288, size=4096, type=82\n";
		ASSERT_EQ(std::system(("sfdisk -q " + image + " < " + dir + "/layout >/dev/null 2>&1")
		    .c_str()), 0);
		std::ofstream(dir + "/fdisk.in") << "b\n3\ny\nn\na\n\n+1M\nn\nb\n30000\n+1M\nd\nd\nw\n";
		ASSERT_EQ(std::system(("fdisk " + image + " < " + dir +
		    "/fdisk.in >/dev/null 2>&1").c_str()), 0);
		test_disk_boot();
		// The classes stay loaded for the rest of the process.
		static bool loaded;
		if (!loaded) {
			loaded = true;
			load(&g_mbr_class);
			load(&g_mbrext_class);
			load(&g_wlt_class);
			load(&g_gpt_class);
		}
	}

	void TearDown() override
	{
		if (!dir.empty())
			(void)std::system(("rm -rf " + dir).c_str());
		VfsTest::TearDown();
	}

	// sfdisk's own listing: partition number to its size in bytes.
	std::map<int, int64_t> listing()
	{
		std::map<int, int64_t> m;
		for (const auto &[n, part] : parttest::sfdisk_listing(image))
			m[n] = part.size * 512;
		return m;
	}
};

TEST_F(PartTaste, SlicesOfSfdiskAndTheNestedLabelAppear)
{
	auto want = listing();
	ASSERT_EQ(want.size(), 5u);
	test_disk disk;
	disk.image = read_file(image);
	ASSERT_EQ(disk.image.size(), 24u << 20);
	(void)disk.attach("tdisk");
	test_disk_settle();

	std::map<std::string, int64_t> expect = {
		{"tdisk", 24 << 20},
		{"tdisks1", want[1]},
		{"tdisks2", want[2]},
		{"tdisks3", want[3]},
		{"tdisks5", want[5]},
		{"tdisks6", want[6]},
		// fdisk's 'a' and 'b' end one sector past 1 MiB; 'c' is the slice.
		{"tdisks3a", 2049 * 512},
		{"tdisks3b", 2049 * 512},
		{"tdisks3c", want[3]},
	};
	EXPECT_EQ(providers("tdisk"), expect);

	disk.detach();
	EXPECT_TRUE(providers("tdisk").empty());
}


TEST_F(PartTaste, EntriesOfAnSfdiskGuidTableAppear)
{
	std::string gpt = dir + "/gpt.img";
	ASSERT_EQ(std::system(("truncate -s 24M " + gpt).c_str()), 0);
	// A Linux entry, then one of the system's own type as entry 2.
	std::ofstream(dir + "/gpt.layout") <<
	    "label: gpt\nunit: sectors\n\n"
	    "start=2048, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
	    "start=8192, size=16384, type=516E7CB4-6ECF-11D6-8FF8-00022D09712B\n";
	ASSERT_EQ(std::system(("sfdisk -q " + gpt + " < " + dir + "/gpt.layout >/dev/null 2>&1")
	    .c_str()), 0);
	test_disk disk;
	disk.image = read_file(gpt);
	(void)disk.attach("gdisk");
	test_disk_settle();
	auto got = providers("gdisk");
	EXPECT_EQ(got["gdiskp1"], 4096 * 512);
	EXPECT_EQ(got["gdisks2"], 16384 * 512);
	EXPECT_EQ(got.count("gdisks1") + got.count("gdiskp2"), 0u) << "one name per entry";
	disk.detach();
	EXPECT_TRUE(providers("gdisk").empty());
}

} // namespace

} // namespace kernel
