// The pure helpers of the format: block-mapping paths at every level
// boundary, the fragment-run tables, the block bit maps, unit conversions,
// superblock acceptance and directory entry sizes and checks.

#include "ufs_fixture.h"
#include "ufs/ffs/ffs_alloc.h"

namespace kernel {
namespace {

struct lbn_case {
	int64_t bn;
	int num;
	path_entry path[4];
};

TEST(UfsBmap, PathsAtEveryLevelBoundary)
{
	constexpr int64_t N = 1024;
	const lbn_case cases[] = {
	    {0, 0, {}},
	    {11, 0, {}},
	    {12, 2, {{-12, 0, 0}, {-12, 0, 0}}},
	    {12 + N - 1, 2, {{-12, 0, 0}, {-12, int32_t(N - 1), 0}}},
	    {12 + N, 3, {{-(13 + N), 1, 0}, {-(13 + N), 0, 0}, {-(12 + N), 0, 0}}},
	    {12 + N + 1, 3, {{-(13 + N), 1, 0}, {-(13 + N), 0, 0}, {-(12 + N), 1, 0}}},
	    {12 + 2 * N, 3, {{-(13 + N), 1, 0}, {-(13 + N), 1, 0}, {-(12 + 2 * N), 0, 0}}},
	    {12 + N + N * N - 1, 3, {{-(13 + N), 1, 0}, {-(13 + N), int32_t(N - 1), 0},
	        {-(12 + N + N * N - N), int32_t(N - 1), 0}}},
	    {12 + N + N * N, 4, {{-(12 + N + N * N + 2), 2, 0}, {-(12 + N + N * N + 2), 0, 0},
	        {-(12 + N + N * N + 1), 0, 0}, {-(12 + N + N * N), 0, 0}}},
	    // The indirect blocks themselves end the path at their own level.
	    {-12, 1, {{-12, 0, 0}}},
	    {-(13 + N), 1, {{-(13 + N), 1, 0}}},
	    {-(12 + N), 2, {{-(13 + N), 1, 0}, {-(13 + N), 0, 0}}},
	};
	for (const lbn_case &c : cases) {
		SCOPED_TRACE(c.bn);
		path_entry got[UFS_NIADDR + 2];
		int num = -1;
		ASSERT_EQ(ufs_getlbns_n(c.bn, N, got, &num), 0);
		ASSERT_EQ(num, c.num);
		for (int i = 0; i < num; i++) {
			EXPECT_EQ(got[i].pe_lbn, c.path[i].pe_lbn) << i;
			EXPECT_EQ(got[i].pe_off, c.path[i].pe_off) << i;
		}
	}
	path_entry got[UFS_NIADDR + 2];
	EXPECT_EQ(ufs_getlbns_n(12 + N + N * N + N * N * N, N, got, nullptr), EFBIG);
	EXPECT_EQ(ufs_getlbns_n(12 + N + N * N + N * N * N - 1, N, got, nullptr), 0);
}

superblock
geometry(int fpb)
{
	superblock fs{};
	fs.fs_frags_per_block = fpb;
	fs.fs_block_size = 8192;
	fs.fs_frag_size = 8192 / fpb;
	fs.fs_block_shift = 13;
	fs.fs_frag_shift = 13 - (fpb == 8 ? 3 : fpb == 4 ? 2 : fpb == 2 ? 1 : 0);
	fs.fs_block_mask = ~8191;
	fs.fs_frag_mask = ~(fs.fs_frag_size - 1);
	fs.fs_block_offset_mask = 8191;
	fs.fs_frag_offset_mask = fs.fs_frag_size - 1;
	fs.fs_frags_per_block_shift = fpb == 8 ? 3 : fpb == 4 ? 2 : fpb == 2 ? 1 : 0;
	return fs;
}

TEST(UfsBitmaps, FragmentRunsAreCountedByLength)
{
	struct { int fpb; int map; uint32_t counts[8]; } cases[] = {
	    {4, 0b0110, {0, 0, 1, 0, 0, 0, 0, 0}},
	    {4, 0b1111, {}},	// a whole free block is no fragment run
	    {4, 0b1011, {0, 1, 1, 0, 0, 0, 0, 0}},
	    {8, 0b01011101, {0, 2, 0, 1, 0, 0, 0, 0}},
	    {8, 0b11111110, {0, 0, 0, 0, 0, 0, 0, 1}},
	    {8, 0xff, {}},
	    {2, 0b01, {0, 1, 0, 0, 0, 0, 0, 0}},
	    {1, 0b1, {}},	// one fragment per block never counts
	};
	for (auto &c : cases) {
		superblock fs = geometry(c.fpb);
		uint32_t counts[8] = {};
		ffs_fragacct(&fs, c.map, counts, 1);
		for (int n = 0; n < 8; n++)
			EXPECT_EQ(counts[n], c.counts[n]) << c.fpb << " " << c.map << " run " << n;
		ffs_fragacct(&fs, c.map, counts, -1);
		for (int n = 0; n < 8; n++)
			EXPECT_EQ(counts[n], 0u);
	}
}

TEST(UfsBitmaps, BlocksSetClearAndTestTheirBits)
{
	for (int fpb : {1, 2, 4, 8}) {
		superblock fs = geometry(fpb);
		uint8_t map[16] = {};
		for (int64_t b = 0; b < 16; b++) {
			ffs_setblock(&fs, map, b);
			EXPECT_TRUE(ffs_isblock(&fs, map, b));
			if (b + 1 < 16 * 8 / fpb)
				EXPECT_FALSE(ffs_isblock(&fs, map, b + 1));
			ffs_clrblock(&fs, map, b);
			EXPECT_FALSE(ffs_isblock(&fs, map, b));
		}
		for (uint8_t byte : map)
			EXPECT_EQ(byte, 0);
		// Block 3's bits start at bit 3 * fpb.
		ffs_setblock(&fs, map, 3);
		EXPECT_EQ((map[(3 * fpb) / 8] >> ((3 * fpb) % 8)) & 1, 1);
	}
	superblock bad = geometry(8);
	bad.fs_frags_per_block = 3;
	uint8_t map[4] = {};
	EXPECT_THROW(ffs_isblock(&bad, map, 0), host_panic);
	host_reset_panic();
}

TEST(UfsUnits, LastBlockOfASmallFileIsHeldInFragments)
{
	superblock fs = geometry(8);
	EXPECT_EQ(logical_block_size(&fs, 100, 0), 1024);
	EXPECT_EQ(logical_block_size(&fs, 1024, 0), 1024);
	EXPECT_EQ(logical_block_size(&fs, 1025, 0), 2048);
	EXPECT_EQ(logical_block_size(&fs, 8192, 0), 8192);
	EXPECT_EQ(logical_block_size(&fs, 8193, 0), 8192);
	EXPECT_EQ(logical_block_size(&fs, 8193, 1), 1024);
	EXPECT_EQ(logical_block_size(&fs, 12 * 8192 + 5, 12), 8192);	// indirect range: whole
}

// Which blocks of a group are its metadata (the superblock copy, the
// header, the inodes), in the usual order and in the order a damaged
// superblock may give: from the first part to the end of the last.
TEST(UfsUnits, GroupMetadataCoversEveryPartInAnyOrder)
{
	superblock fs{};
	fs.fs_magic_number = FS_UFS2_MAGIC;
	fs.fs_frags_per_cg = 1024;
	fs.fs_frags_per_block = 8;
	struct {
		int32_t sb, cg, inodes, data;
		int64_t bno;
		bool meta;
	} cases[] = {
	    {16, 24, 32, 96, 8, false},		// before the copy: data
	    {16, 24, 32, 96, 16, true},		// the copy
	    {16, 24, 32, 96, 24, true},		// the header
	    {16, 24, 32, 96, 88, true},		// the last inode block
	    {16, 24, 32, 96, 96, false},	// the first data block
	    {16, 24, 32, 96, 1024 + 24, true},	// the next group's header
	    {16, 0, 32, 96, 0, true},		// a header before the copy
	    {16, 200, 32, 96, 200, true},	// a header past the data start
	    {16, 200, 32, 96, 208, false},	// what follows it
	};
	for (auto &c : cases) {
		fs.fs_sb_frag = c.sb;
		fs.fs_cg_frag = c.cg;
		fs.fs_inode_frag = c.inodes;
		fs.fs_data_frag = c.data;
		EXPECT_EQ(ffs_frag_in_group_metadata(&fs, c.bno), c.meta)
		    << c.sb << " " << c.cg << " " << c.inodes << " " << c.data << " at " << c.bno;
	}
}

// Runs of one to eight 1 KiB fragments (8 KiB blocks) at every offset
// around a group's metadata (copy at 16, header at 24, inodes from 32,
// data from 96), in the first group and the next: a run is metadata only
// where it overlaps the copy, the header or the inodes, so a short run
// ending just before the copy, or starting at the first data fragment, is
// data.
TEST(UfsUnits, FragmentRunsAreMetadataOnlyWhereTheyOverlapIt)
{
	superblock fs{};
	fs.fs_magic_number = FS_UFS2_MAGIC;
	fs.fs_frags_per_cg = 1024;
	fs.fs_frags_per_block = 8;
	fs.fs_sb_frag = 16;
	fs.fs_cg_frag = 24;
	fs.fs_inode_frag = 32;
	fs.fs_data_frag = 96;
	struct {
		int64_t at;	// the run's first fragment, from the group's start
		int64_t frags;
		bool meta;
	} cases[] = {
	    {15, 1, false}, {8, 8, false}, {11, 5, false}, {14, 2, false},	// end at the copy
	    {15, 2, true}, {9, 8, true}, {16, 1, true}, {23, 1, true},	// reach into it
	    {95, 1, true}, {90, 8, true}, {88, 8, true},		// end in the inodes
	    {96, 1, false}, {96, 8, false}, {100, 3, false},		// the data
	};
	for (int64_t group : {0, 1}) {
		for (auto &c : cases) {
			int64_t bno = group * fs.fs_frags_per_cg + c.at;
			EXPECT_EQ(ffs_run_in_group_metadata(&fs, bno, c.frags), c.meta)
			    << "group " << group << " run of " << c.frags << " at " << c.at;
		}
		// Every offset and length near the metadata: metadata exactly
		// where the run overlaps [16, 96).
		for (int64_t at = 0; at < 112; at++)
			for (int64_t frags = 1; frags <= fs.fs_frags_per_block; frags++)
				EXPECT_EQ(ffs_run_in_group_metadata(&fs, group * 1024 + at, frags),
				    at + frags > 16 && at < 96)
				    << "group " << group << " run of " << frags << " at " << at;
	}
}

TEST(UfsSuperblock, CandidatesAreAcceptedByMagicPlaceAndBlockSize)
{
	superblock fs{};
	fs.fs_magic_number = FS_UFS1_MAGIC;
	struct { int32_t bsize; bool ok; } sizes[] = {
	    {1375, false}, {1376, true}, {65536, true}, {65537, false}, {-8192, false}};
	for (auto &s : sizes) {
		fs.fs_block_size = s.bsize;
		EXPECT_EQ(ffs_sb_candidate(&fs, 8192), s.ok) << s.bsize;
	}
	fs.fs_block_size = 8192;
	fs.fs_magic_number = FS_UFS2_MAGIC;
	fs.fs_sblockloc = 65536;
	fs.fs_old_flag_byte = int8_t(FSF_FLAGS_MOVED);
	EXPECT_TRUE(ffs_sb_candidate(&fs, 65536));
	// A UFS2 copy away from its recorded place, flags moved: skipped.
	EXPECT_FALSE(ffs_sb_candidate(&fs, 8192));
	EXPECT_FALSE(ffs_sb_candidate(&fs, 0));
	fs.fs_old_flag_byte = 0;
	EXPECT_TRUE(ffs_sb_candidate(&fs, 8192));
	fs.fs_magic_number = 0;
	EXPECT_FALSE(ffs_sb_candidate(&fs, 65536));
}

TEST(UfsSuperblock, OldSuperblocksAreWidenedAndNarrowedBack)
{
	std::vector<uint8_t> img = read_image("ufs1.img");
	ASSERT_GT(img.size(), 8192u + sizeof(superblock));
	superblock fs;
	memcpy(&fs, img.data() + 8192, sizeof(fs));
	fs.fs_old_flag_byte = int8_t(FSF_SOFTDEP);
	fs.fs_max_block_size = 0;
	fs.fs_old_total_frags = 12345;
	fs.fs_old_totals.cs_nbfree = 77;
	fs.fs_old_inode_format = 1;
	fs.fs_avg_file_size = 0;
	fs.fs_avg_files_per_dir = -3;
	ufsmount ump{};
	ffs_oldfscompat_read(&fs, &ump, 8192);
	EXPECT_EQ(fs.fs_feature_flags, FSF_SOFTDEP);
	EXPECT_EQ(fs.fs_old_flag_byte & FSF_FLAGS_MOVED, FSF_FLAGS_MOVED);
	EXPECT_EQ(fs.fs_sblockloc, 8192);
	EXPECT_EQ(fs.fs_total_frags, 12345);
	EXPECT_EQ(fs.fs_totals.cs_nbfree, 77);
	EXPECT_EQ(fs.fs_max_block_size, fs.fs_block_size);
	EXPECT_EQ(ump.ufsm_saved_max_file_size, uint64_t(1) << 39);
	EXPECT_EQ(fs.fs_block_offset_mask, fs.fs_block_size - 1);
	EXPECT_EQ(fs.fs_avg_file_size, 16384);
	EXPECT_EQ(fs.fs_avg_files_per_dir, 64);
	fs.fs_totals.cs_nbfree = 99;
	fs.fs_max_file_size = 5;
	ffs_oldfscompat_write(&fs, &ump);
	EXPECT_EQ(fs.fs_old_totals.cs_nbfree, 99);
	EXPECT_EQ(fs.fs_max_file_size, uint64_t(1) << 39);
}

TEST(UfsDirectories, EntrySizesAndChecks)
{
	EXPECT_EQ(DIRECTSIZ(1), 12);
	EXPECT_EQ(DIRECTSIZ(3), 12);
	EXPECT_EQ(DIRECTSIZ(4), 16);
	EXPECT_EQ(DIRECTSIZ(255), 264);
	// "." and ".." leave room for 40 more short names in the first chunk.
	EXPECT_EQ((DIRBLKSIZ - 24) / DIRECTSIZ(3), 40);

	uint8_t block[1024] = {};
	auto put = [&](int off, uint32_t ino, int reclen, const char *name) {
		auto *ep = reinterpret_cast<direct *>(block + off);
		ep->d_ino = ino;
		ep->d_reclen = uint16_t(reclen);
		ep->d_type = DT_REG;
		ep->d_namlen = uint8_t(strlen(name));
		memcpy(ep->d_name, name, strlen(name));
	};
	put(0, 2, 12, ".");
	put(12, 2, 500, "..");
	put(512, 0, 512, "");
	EXPECT_EQ(ufs_dirblock_check(block, 1024, false), -1);
	struct { int off; int reclen; int namlen; int bad_at; } cases[] = {
	    {12, 0, 2, 12},	// record length 0
	    {12, 502, 2, 12},	// past the chunk
	    {12, 498, 2, 12},	// not 4-aligned
	    {12, 12, 2, 24},	// the next record starts in zeroes
	    {0, 12, 5, 0},	// name past the entry
	};
	for (auto &c : cases) {
		uint8_t copy[1024];
		memcpy(copy, block, sizeof(copy));
		auto *ep = reinterpret_cast<direct *>(copy + c.off);
		ep->d_reclen = uint16_t(c.reclen);
		ep->d_namlen = uint8_t(c.namlen);
		EXPECT_EQ(ufs_dirblock_check(copy, 1024, false), c.bad_at) << c.reclen;
	}
	// Old format: the name length is the 16-bit word at byte 6.
	auto *dot = reinterpret_cast<direct *>(block);
	dot->d_type = 1;
	dot->d_namlen = 0;
	auto *dotdot = reinterpret_cast<direct *>(block + 12);
	dotdot->d_type = 2;
	dotdot->d_namlen = 0;
	EXPECT_EQ(ufs_dirblock_check(block, 1024, true), -1);
	dot->d_type = 20;
	EXPECT_EQ(ufs_dirblock_check(block, 1024, true), 0);
}

} // namespace
} // namespace kernel
