// Writes on a read-write mount: fragments grow into blocks, direct,
// single- and double-indirect blocks are allocated on first use, the
// inode goes back to disk, and a fresh read-only mount reads it all back.
// Running out of space gives ENOSPC and leaves the counts in step.

#include "ufs_fixture.h"

#include "ufs/ffs/ffs_alloc.h"

namespace kernel {
namespace {

class UfsWriteTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	int write_file(vnode *vp, uint64_t off, const std::vector<uint8_t> &data, int ioflag = 0)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		iovec iov = {const_cast<uint8_t *>(data.data()), data.size()};
		struct uio u = {&iov, 1, off_t(off), int(data.size()), UIO_SYSSPACE, UIO_WRITE, td};
		int error = VOP_WRITE(vp, &u, ioflag, td->td_ucred);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	static std::vector<uint8_t> bytes(size_t n, int seed)
	{
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; i++)
			v[i] = uint8_t(i * 7 + size_t(seed) * 13 + (i >> 8));
		return v;
	}

	uint64_t sectors(vnode *vp) { return DIP_blocks(VTOI(vp)); }

	// Remounts read-only and reads the file back.
	std::vector<uint8_t> reread(const char *path, size_t len)
	{
		unmount();
		EXPECT_EQ(mount_disk(), 0);
		vnode *vp;
		std::vector<uint8_t> out;
		EXPECT_EQ(lookup(path, &vp), 0);
		EXPECT_EQ(read_file(vp, 0, len + 10, &out), 0);
		vrele(vp);
		return out;
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsWriteTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(UfsWriteTest, AFileGrowsThroughFragmentsDirectAndIndirectBlocks)
{
	ASSERT_EQ(mount_image(GetParam(), true), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/block_plus_1", &vp), 0);
	std::vector<uint8_t> before;
	ASSERT_EQ(read_file(vp, 0, 4097, &before), 0);
	ASSERT_EQ(before.size(), 4097u);
	// From 4097 bytes (a block and a fragment) to 20 blocks and a bit:
	// the fragment grows, the direct blocks fill, the single indirect
	// block appears.
	std::vector<uint8_t> more = bytes(20 * 4096 + 300 - 4097, 1);
	ASSERT_EQ(write_file(vp, 4097, more), 0);
	std::vector<uint8_t> want = before;
	want.insert(want.end(), more.begin(), more.end());
	vattr va;
	(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
	ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	EXPECT_EQ(va.va_size, want.size());
	// 21 whole data blocks (past the direct blocks there are no fragment
	// runs) and one indirect block.
	EXPECT_EQ(sectors(vp), uint64_t(21 * 8 + 8));
	std::vector<uint8_t> got;
	ASSERT_EQ(read_file(vp, 0, want.size() + 10, &got), 0);
	EXPECT_TRUE(got == want);
	// Overwriting inside the file allocates nothing.
	uint64_t held = sectors(vp);
	ASSERT_EQ(write_file(vp, 100, bytes(5000, 2)), 0);
	EXPECT_EQ(sectors(vp), held);
	std::vector<uint8_t> patch = bytes(5000, 2);
	std::copy(patch.begin(), patch.end(), want.begin() + 100);
	vrele(vp);
	EXPECT_TRUE(reread("/block_plus_1", want.size()) == want);
}

TEST_P(UfsWriteTest, ASparseWriteTakesDoubleIndirectBlocksAndLeavesHoles)
{
	ASSERT_EQ(mount_image(GetParam(), true), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/empty", &vp), 0);
	uint64_t off = uint64_t(12 + 1024 + 5) * 4096 + 10;
	std::vector<uint8_t> data = bytes(6000, 3);
	cg_summary64 totals = fs()->fs_totals;
	ASSERT_EQ(write_file(vp, off, data, IO_SYNC), 0);
	// Two data blocks, and on UFS1 (1024 pointers) the double indirect
	// block with one single indirect child; UFS2 (512 pointers) needs the
	// same two levels.
	EXPECT_EQ(sectors(vp), uint64_t(4 * 8));
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, totals.cs_nbfree - 4);
	int64_t daddr = 0;
	EXPECT_EQ(VOP_BMAP(vp, 12 + 1024 + 4, nullptr, &daddr, nullptr, nullptr), 0);
	EXPECT_EQ(daddr, -1);
	EXPECT_EQ(VOP_BMAP(vp, 3, nullptr, &daddr, nullptr, nullptr), 0);
	EXPECT_EQ(daddr, -1);
	vrele(vp);
	std::vector<uint8_t> got = reread("/empty", size_t(off) + data.size());
	ASSERT_EQ(got.size(), off + data.size());
	EXPECT_TRUE(std::all_of(got.begin(), got.begin() + long(off), [](uint8_t b) { return b == 0; }));
	EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin() + long(off)));
}

TEST_P(UfsWriteTest, RunningOutOfSpaceMidWriteGivesEnospcAndUnwinds)
{
	ASSERT_EQ(mount_image(GetParam(), true), 0);
	vnode *vp;
	// A file of exactly one block: no fragment run to grow first.
	ASSERT_EQ(lookup("/block", &vp), 0);
	superblock *f = fs();
	ufsmount *ump = VFSTOUFS(mp);
	// Take all but one block, so that a write needing an indirect block
	// and a data block gets the first and fails on the second.
	std::vector<std::pair<int64_t, int>> taken;
	int64_t bno;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	for (;;) {
		mtx_lock(&ump->ufsm_lock);
		if (ffs_alloc(VTOI(vp), 0, 0, f->fs_frag_size, td->td_ucred, &bno) != 0)
			break;
		taken.push_back({bno, f->fs_frag_size});
	}
	VOP_UNLOCK_VP(vp, td);
	ASSERT_FALSE(taken.empty());
	// Give back exactly one whole block.
	int64_t blk = -1;
	for (size_t i = 0; i < taken.size() && blk < 0; i++) {
		int64_t b = taken[i].first;
		if (frag_in_block(f, b) != 0)
			continue;
		std::vector<size_t> run;
		for (size_t j = 0; j < taken.size(); j++)
			if (block_start_frag(f, taken[j].first) == b)
				run.push_back(j);
		if (run.size() != size_t(f->fs_frags_per_block))
			continue;
		for (size_t j : run) {
			ffs_blkfree(ump, f, ump->ufsm_devvnode, taken[j].first, f->fs_frag_size, 0);
			taken[j].second = 0;
		}
		blk = b;
	}
	ASSERT_GE(blk, 0);
	EXPECT_EQ(f->fs_totals.cs_nbfree, 1);
	uint64_t held = sectors(vp);
	EXPECT_EQ(write_file(vp, 20 * 4096, bytes(100, 4)), ENOSPC);
	EXPECT_EQ(sectors(vp), held);
	EXPECT_EQ(f->fs_totals.cs_nbfree, 1) << "the indirect block was given back";
	EXPECT_EQ(DIP_indirect(VTOI(vp), 0), 0);
	EXPECT_EQ(VTOI(vp)->i_size, 4096u);
	for (auto &[b, size] : taken)
		if (size != 0)
			ffs_blkfree(ump, f, ump->ufsm_devvnode, b, size, 0);
	vrele(vp);
	std::vector<uint8_t> got = reread("/block", 4096);
	EXPECT_EQ(got.size(), 4096u);
}

} // namespace
} // namespace kernel
