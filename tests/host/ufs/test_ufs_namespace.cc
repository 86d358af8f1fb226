// Name-space operations, truncation and attribute changes on a read-write
// mount, through the file-system calls: every name made and removed gives
// its inode and blocks back, truncation frees exactly what a file of the
// new length would hold, and a fresh read-only mount sees what was done.

#include "ufs_fixture.h"
#include "../vfs/proc0_files.h"

#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "ufs/ffs/ffs_alloc.h"
#include "sys/sysctl.h"

#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/resource.h"
#include "sys/stat.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "sys/fs_syscalls.h"

namespace kernel {

namespace {

class UfsNsTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	Proc0Files files;

	void SetUp() override
	{
		UfsTest::SetUp();
		files.open(0);
		ASSERT_EQ(mount_image(GetParam(), true), 0);
		start = fs()->fs_totals;
	}

	void TearDown() override
	{
		files.close();
		UfsTest::TearDown();
	}

	cg_summary64 start{};

	int64_t nptrs() { return fs()->fs_ptrs_per_block; }

	int create(const char *path, int mode = 0644)
	{
		int error = kern_open(td, path, UIO_SYSSPACE, O_CREAT | O_EXCL | O_WRONLY, mode);
		if (error != 0)
			return error;
		close_args a{int(td->td_retval[0])};
		return sysent[SYS_close].sy_call(td, &a);
	}

	int write_at(const char *path, uint64_t off, size_t len, int seed)
	{
		vnode *vp;
		int error = lookup(path, &vp);
		if (error != 0)
			return error;
		error = write_pattern(vp, off, len, seed);
		vrele(vp);
		return error;
	}

	struct stat st(const char *path)
	{
		struct stat s {};
		EXPECT_EQ(kern_lstat(td, path, UIO_SYSSPACE, &s), 0) << path;
		return s;
	}

	uint64_t sectors(const char *path)
	{
		vnode *vp;
		EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0) << path;
		uint64_t n = DIP_blocks(VTOI(vp));
		vrele(vp);
		return n;
	}

	// The free counts are back where the mount started.
	void expect_counts_restored(const char *when)
	{
		cg_summary64 now = fs()->fs_totals;
		EXPECT_EQ(now.cs_nbfree, start.cs_nbfree) << when;
		EXPECT_EQ(now.cs_nffree, start.cs_nffree) << when;
		EXPECT_EQ(now.cs_nifree, start.cs_nifree) << when;
		EXPECT_EQ(now.cs_ndir, start.cs_ndir) << when;
	}

	// The group blocks on disk agree with the totals in the superblock.
	void expect_groups_sum_to_totals()
	{
		ufsmount *ump = VFSTOUFS(mp);
		superblock *f = fs();
		int64_t nbfree = 0, nffree = 0, nifree = 0, ndir = 0;
		for (int32_t cg = 0; cg < f->fs_cg_count; cg++) {
			buf *bp;
			ASSERT_EQ(ffs_read_cg(ump, uint32_t(cg), &bp), 0);
			auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
			nbfree += cgp->cg_totals.cs_nbfree;
			nffree += cgp->cg_totals.cs_nffree;
			nifree += cgp->cg_totals.cs_nifree;
			ndir += cgp->cg_totals.cs_ndir;
			brelse(bp);
		}
		EXPECT_EQ(nbfree, f->fs_totals.cs_nbfree);
		EXPECT_EQ(nffree, f->fs_totals.cs_nffree);
		EXPECT_EQ(nifree, f->fs_totals.cs_nifree);
		EXPECT_EQ(ndir, f->fs_totals.cs_ndir);
	}

	void remount_ro()
	{
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		unmount();
		ASSERT_EQ(mount_disk(), 0);
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsNsTest, ::testing::Values("ufs1.img", "ufs2.img"));

// What a file written from offset 0 to len holds, in sectors: fragments
// for a short last direct block, whole blocks beyond, and the indirect
// blocks that map them.
uint64_t
sectors_for(uint64_t len, int64_t nindir)
{
	const uint64_t b = 4096;
	uint64_t nblocks = (len + b - 1) / b;
	uint64_t s;
	if (nblocks <= 12)
		s = (len / b) * 8 + ((len % b) + 511) / 512;
	else
		s = nblocks * 8;
	if (nblocks > 12)
		s += 8;
	if (nblocks > 12 + uint64_t(nindir))
		s += 8 + 8 * ((nblocks - 12 - uint64_t(nindir) + uint64_t(nindir) - 1) / uint64_t(nindir));
	return s;
}

TEST_P(UfsNsTest, NamesAreMadeAndRemovedAndEverythingComesBack)
{
	ASSERT_EQ(kern_mkdir(td, "/t", UIO_SYSSPACE, 0755), 0);
	ASSERT_EQ(kern_mkdir(td, "/t/sub", UIO_SYSSPACE, 0700), 0);
	ASSERT_EQ(create("/t/a"), 0);
	EXPECT_EQ(create("/t/a"), EEXIST);
	ASSERT_EQ(write_at("/t/a", 0, 10000, 1), 0);
	ASSERT_EQ(kern_link(td, "/t/a", "/t/sub/hard", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_symlink(td, "a", "/t/short", UIO_SYSSPACE), 0);
	std::string longtarget(300, 'q');
	ASSERT_EQ(kern_symlink(td, longtarget.c_str(), "/t/long", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_mkfifo(td, "/t/fifo", UIO_SYSSPACE, 0600), 0);
	EXPECT_EQ(st("/t").st_nlink, 3);
	EXPECT_EQ(st("/t/sub").st_nlink, 2);
	EXPECT_EQ(st("/t/a").st_nlink, 2);
	EXPECT_EQ(st("/t/a").st_size, 10000);
	EXPECT_TRUE((st("/t/short").st_mode & S_IFMT) == S_IFLNK);
	EXPECT_TRUE((st("/t/fifo").st_mode & S_IFMT) == S_IFIFO);
	EXPECT_EQ(sectors("/t/short"), 0u) << "a short link lives in the inode";
	EXPECT_EQ(sectors("/t/long"), 1u);
	char buf[400];
	ASSERT_EQ(kern_readlink(td, "/t/long", UIO_SYSSPACE, buf, UIO_SYSSPACE, sizeof(buf)), 0);
	EXPECT_EQ(std::string(buf, size_t(td->td_retval[0])), longtarget);
	EXPECT_EQ(kern_rmdir(td, "/t", UIO_SYSSPACE), ENOTEMPTY);
	EXPECT_EQ(kern_unlink(td, "/t/nothing", UIO_SYSSPACE), ENOENT);
	expect_groups_sum_to_totals();

	// A fresh read-only mount sees it all.
	remount_ro();
	EXPECT_TRUE(check_content("/t/sub/hard", 10000, 1));
	EXPECT_EQ(st("/t/a").st_nlink, 2);
	EXPECT_EQ(st("/t").st_nlink, 3);
	EXPECT_EQ(create("/t/b"), EROFS);
	EXPECT_EQ(kern_unlink(td, "/t/a", UIO_SYSSPACE), EROFS);
	unmount();
	ASSERT_EQ(mount_disk(true), 0);

	for (const char *p : {"/t/a", "/t/sub/hard", "/t/short", "/t/long", "/t/fifo"})
		EXPECT_EQ(kern_unlink(td, p, UIO_SYSSPACE), 0) << p;
	EXPECT_EQ(kern_rmdir(td, "/t/sub", UIO_SYSSPACE), 0);
	EXPECT_EQ(kern_rmdir(td, "/t", UIO_SYSSPACE), 0);
	expect_counts_restored("after removing everything");
	expect_groups_sum_to_totals();
	remount_ro();
	vnode *vp;
	EXPECT_EQ(lookup("/t", &vp), ENOENT);
	EXPECT_TRUE(check_content("/one", 1, 2)) << "the image's own files are untouched";
}

// Names of one length that share their first byte and differ at the
// start, the middle or the end are told apart by the search; a name
// differing from each of them in one byte is absent.
TEST_P(UfsNsTest, NamesSharingPrefixesAndSuffixesAreToldApart)
{
	static const char *const present[] = {"/n/f0001", "/n/f0002", "/n/f1002", "/n/fx002",
					      "/n/f000", "/n/f0001x", "/n/g0001"};
	static const char *const absent[] = {"/n/f0003", "/n/f2001", "/n/e0001", "/n/f0001y",
					     "/n/f00", "/n/F0001"};
	ASSERT_EQ(kern_mkdir(td, "/n", UIO_SYSSPACE, 0755), 0);
	for (const char *p : present)
		ASSERT_EQ(create(p), 0) << p;
	std::set<ino_t> inos;
	for (const char *p : present) {
		EXPECT_EQ(create(p), EEXIST) << p;
		inos.insert(st(p).st_ino);
	}
	EXPECT_EQ(inos.size(), std::size(present)) << "each name has its own inode";
	for (const char *p : absent) {
		vnode *vp;
		EXPECT_EQ(lookup(p, &vp), ENOENT) << p;
		EXPECT_EQ(kern_unlink(td, p, UIO_SYSSPACE), ENOENT) << p;
	}
	ASSERT_EQ(kern_unlink(td, "/n/f0002", UIO_SYSSPACE), 0);
	vnode *vp;
	EXPECT_EQ(lookup("/n/f0002", &vp), ENOENT);
	for (const char *p : present)
		if (strcmp(p, "/n/f0002") != 0)
			EXPECT_EQ(kern_unlink(td, p, UIO_SYSSPACE), 0) << p;
	EXPECT_EQ(kern_rmdir(td, "/n", UIO_SYSSPACE), 0);
	expect_counts_restored("after removing the names");
}

TEST_P(UfsNsTest, TruncationAtEveryLevelBoundaryFreesWhatTheNewLengthDoesNotNeed)
{
	const uint64_t b = 4096;
	uint64_t n = uint64_t(nptrs());
	uint64_t big = (12 + n + 3) * b + 123;
	ASSERT_EQ(create("/big"), 0);
	ASSERT_EQ(write_at("/big", 0, size_t(big), 7), 0);
	ASSERT_EQ(sectors("/big"), sectors_for(big, nptrs()));
	// Down through every boundary: into the double-indirect range, to its
	// start, into and to the start of the single-indirect range, into
	// the direct blocks, into a fragment, and to nothing.
	const uint64_t lengths[] = {(12 + n + 1) * b + 5, (12 + n) * b + 1, (12 + n) * b,
	    12 * b + 1, 12 * b, 5 * b + 700, b + 1, b, 3000, 1, 0};
	for (uint64_t len : lengths) {
		ASSERT_EQ(kern_truncate(td, "/big", UIO_SYSSPACE, off_t(len)), 0) << len;
		EXPECT_EQ(uint64_t(st("/big").st_size), len);
		EXPECT_EQ(sectors("/big"), sectors_for(len, nptrs())) << len;
		if (len <= 12 * b + 1)
			EXPECT_TRUE(check_content("/big", len, 7)) << len;
	}
	// Growing leaves a hole that reads as zeros and allocates the last
	// fragment only.
	ASSERT_EQ(kern_truncate(td, "/big", UIO_SYSSPACE, off_t(3 * b + 10)), 0);
	EXPECT_EQ(sectors("/big"), 1u);
	vnode *vp;
	ASSERT_EQ(lookup("/big", &vp), 0);
	std::vector<uint8_t> got;
	ASSERT_EQ(read_file(vp, 0, 3 * b + 100, &got), 0);
	vrele(vp);
	EXPECT_EQ(got.size(), size_t(3 * b + 10));
	EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t c) { return c == 0; }));
	// Shrinking within a block zeroes the cut bytes: growing again shows
	// zeros, not the old data.
	ASSERT_EQ(write_at("/big", 0, 2000, 8), 0);
	ASSERT_EQ(kern_truncate(td, "/big", UIO_SYSSPACE, 100), 0);
	ASSERT_EQ(kern_truncate(td, "/big", UIO_SYSSPACE, 2000), 0);
	ASSERT_EQ(lookup("/big", &vp), 0);
	ASSERT_EQ(read_file(vp, 0, 2000, &got), 0);
	vrele(vp);
	EXPECT_EQ(got[99], pattern_byte(8, 99));
	EXPECT_EQ(got[100], 0);
	EXPECT_EQ(got[1999], 0);
	ASSERT_EQ(kern_unlink(td, "/big", UIO_SYSSPACE), 0);
	expect_counts_restored("after the file is gone");
	expect_groups_sum_to_totals();
}

TEST_P(UfsNsTest, ASparseFileReachingTheTripleIndirectBlockIsCutBackLevelByLevel)
{
	const uint64_t b = 4096;
	uint64_t n = uint64_t(nptrs());
	ASSERT_EQ(create("/sp3"), 0);
	uint64_t dbl = (12 + n + 2) * b;
	uint64_t tpl = (12 + n + n * n + 5) * b;
	if (tpl >= fs()->fs_max_file_size)
		GTEST_SKIP() << "no triple-indirect files on this volume";
	ASSERT_EQ(write_at("/sp3", dbl, 10, 1), 0);
	uint64_t after_double = sectors("/sp3");
	EXPECT_EQ(after_double, 3u * 8);	// double, single, data
	ASSERT_EQ(write_at("/sp3", tpl, 10, 2), 0);
	EXPECT_EQ(sectors("/sp3"), after_double + 4 * 8);	// triple, double, single, data
	int64_t nbfree = fs()->fs_totals.cs_nbfree;
	// Cut below the triple-indirect range: its four blocks go, the rest
	// stays (the new last byte falls in a hole and gets its fragment).
	ASSERT_EQ(kern_truncate(td, "/sp3", UIO_SYSSPACE, off_t(dbl + 10)), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/sp3", &vp), 0);
	EXPECT_EQ(DIP_indirect(VTOI(vp), 2), 0);
	EXPECT_NE(DIP_indirect(VTOI(vp), 1), 0);
	vrele(vp);
	EXPECT_EQ(sectors("/sp3"), after_double);
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, nbfree + 4);
	ASSERT_EQ(kern_truncate(td, "/sp3", UIO_SYSSPACE, 0), 0);
	EXPECT_EQ(sectors("/sp3"), 0u);
	ASSERT_EQ(kern_unlink(td, "/sp3", UIO_SYSSPACE), 0);
	expect_counts_restored("after the sparse file is gone");
}

struct rename_case {
	const char *what;
	const char *from;
	const char *to;
	int error;
};

TEST_P(UfsNsTest, RenameCases)
{
	// /r/f1 /r/f2 /r/d1/inner /r/d2 (empty) /r/d3/x (not empty)
	ASSERT_EQ(kern_mkdir(td, "/r", UIO_SYSSPACE, 0755), 0);
	for (const char *d : {"/r/d1", "/r/d1/inner", "/r/d2", "/r/d3"})
		ASSERT_EQ(kern_mkdir(td, d, UIO_SYSSPACE, 0755), 0);
	for (const char *f : {"/r/f1", "/r/f2", "/r/d3/x"})
		ASSERT_EQ(create(f), 0);
	ASSERT_EQ(write_at("/r/f1", 0, 5000, 3), 0);
	const rename_case cases[] = {
		{"directory over a non-empty directory", "/r/d1", "/r/d3", ENOTEMPTY},
		{"directory over a file", "/r/d1", "/r/f2", ENOTDIR},
		{"file over a directory", "/r/f2", "/r/d2", EISDIR},
		{"directory into itself", "/r/d1", "/r/d1/inner/deeper", EINVAL},
		{"dot", "/r/d1/.", "/r/elsewhere", EINVAL},
		{"missing source", "/r/nothing", "/r/x", ENOENT},
		{"file to a new name", "/r/f1", "/r/g1", 0},
		{"file over a file", "/r/g1", "/r/f2", 0},
		{"directory to a new parent", "/r/d1", "/r/d3/moved", 0},
		{"directory over an empty directory", "/r/d3/moved", "/r/d2", 0},
	};
	for (const rename_case &c : cases)
		EXPECT_EQ(kern_rename(td, c.from, c.to, UIO_SYSSPACE), c.error) << c.what;
	// What is left: /r/f2 (f1's data), /r/d2 (was d1, holds inner), /r/d3/x.
	EXPECT_TRUE(check_content("/r/f2", 5000, 3));
	EXPECT_EQ(st("/r/f2").st_nlink, 1);
	EXPECT_EQ(st("/r/d2").st_nlink, 3);
	EXPECT_EQ(st("/r/d2/inner").st_nlink, 2);
	EXPECT_EQ(st("/r/d3").st_nlink, 2);
	EXPECT_EQ(st("/r").st_nlink, 4);	// ".", its name, d2, d3
	struct stat s = st("/r/d2/inner/..");
	EXPECT_EQ(s.st_ino, st("/r/d2").st_ino) << "the moved directory's .. follows it";
	vnode *vp;
	EXPECT_EQ(lookup("/r/d1", &vp), ENOENT);
	EXPECT_EQ(lookup("/r/g1", &vp), ENOENT);
	// Eight made, and the replaced f2 and d2 given back.
	EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree - 6);
	expect_groups_sum_to_totals();
	remount_ro();
	EXPECT_TRUE(check_content("/r/f2", 5000, 3));
	EXPECT_EQ(st("/r/d2/inner/..").st_ino, st("/r/d2").st_ino);
	EXPECT_EQ(st("/r").st_nlink, 4);
}

// A damaged volume whose ".." entries chain into a loop: the rename's walk
// up from its new parent ends with EIO instead of going round for ever,
// and nothing moves.
TEST_P(UfsNsTest, ARenameUnderADotDotLoopEndsWithEio)
{
	for (const char *d : {"/L", "/L/a", "/L/b", "/L/b/c"})
		ASSERT_EQ(kern_mkdir(td, d, UIO_SYSSPACE, 0755), 0);
	struct {
		const char *what;
		const char *looped;	// its ".." names itself
		const char *to;
	} cases[] = {
	    {"the new parent is its own parent", "/L/b", "/L/b/a"},
	    {"a loop above the new parent", "/L/b", "/L/b/c/a"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		vnode *vp;
		ASSERT_EQ(lookup(c.looped, &vp), 0);
		uint32_t ino = VTOI(vp)->i_inum;
		int64_t daddr = -1;
		ASSERT_EQ(VOP_BMAP(vp, 0, nullptr, &daddr, nullptr, nullptr), 0);
		vrele(vp);
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		unmount();
		// The chunk's second entry is "..".
		uint8_t *blk = disk.image.data() + uint64_t(daddr) * DEV_BSIZE;
		auto *dot = reinterpret_cast<direct *>(blk);
		auto *dotdot = reinterpret_cast<direct *>(blk + dot->d_reclen);
		ASSERT_EQ(std::string(dotdot->d_name, 2), "..");
		uint32_t parent = dotdot->d_ino;
		dotdot->d_ino = ino;
		ASSERT_EQ(mount_disk(true), 0);
		host_console_clear();
		EXPECT_EQ(kern_rename(td, "/L/a", c.to, UIO_SYSSPACE), EIO);
		EXPECT_NE(strstr(host_console_text(), "checkpath: .. loop"), nullptr)
		    << host_console_text();
		ASSERT_EQ(lookup("/L/a", &vp), 0) << "nothing moved";
		vrele(vp);
		EXPECT_EQ(lookup(c.to, &vp), ENOENT);
		// Mend the entry for the next case and the test's own checks.
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		unmount();
		dotdot->d_ino = parent;
		ASSERT_EQ(mount_disk(true), 0);
	}
	for (const char *d : {"/L/b/c", "/L/b", "/L/a", "/L"})
		ASSERT_EQ(kern_rmdir(td, d, UIO_SYSSPACE), 0) << d;
	expect_counts_restored("after the directories are gone");
}

// The directory editors trust no lookup result that would reach past a
// 512-byte chunk: room for a new entry and the merge of a removed one into
// its predecessor both stop at the chunk's end, refused with EIO and a
// report, and the block is left as it was.
TEST_P(UfsNsTest, DirectoryEditsPastAChunkAreRefused)
{
	ASSERT_EQ(kern_mkdir(td, "/q", UIO_SYSSPACE, 0755), 0);
	char name[32];
	for (int i = 0; i < 41; i++) {
		snprintf(name, sizeof(name), "/q/%03d", i);
		ASSERT_EQ(create(name), 0) << name;
	}
	ASSERT_EQ(st("/q").st_size, 2 * DIRBLKSIZ);
	enum { ENTER, REMOVE };
	struct {
		const char *what;
		int op;
		int32_t offset, count, reclen;	// the lookup's results
		const char *report;
	} cases[] = {
	    {"room running into the next chunk", ENTER, DIRBLKSIZ - 12, 24, 0,
		"room past its chunk"},
	    {"room over the whole next chunk", ENTER, 8, DIRBLKSIZ, 0, "room past its chunk"},
	    // The directory would grow to cover such room before the refusal.
	    {"room running past the directory's end", ENTER, 2 * DIRBLKSIZ - 12, 24, 0,
		"room past its chunk"},
	    {"room over a whole chunk past the end", ENTER, DIRBLKSIZ + 8, DIRBLKSIZ, 0,
		"room past its chunk"},
	    {"a merge past the first chunk", REMOVE, 12, 12, DIRBLKSIZ, "merge past its chunk"},
	};
	vnode *dvp;
	ASSERT_EQ(lookup("/q", &dvp), 0);
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> before, after;
		ASSERT_EQ(read_file(dvp, 0, 2 * DIRBLKSIZ, &before), 0);
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
		inode *dp = VTOI(dvp);
		dp->i_lookup_offset = c.offset;
		dp->i_lookup_count = c.count;
		dp->i_lookup_reclen = c.reclen;
		dp->i_lookup_end = 0;
		host_console_clear();
		int error;
		if (c.op == ENTER) {
			direct entry{};
			entry.d_ino = UFS_ROOTINO;
			entry.d_type = DT_DIR;
			entry.d_namlen = 3;
			memcpy(entry.d_name, "new", 4);
			componentname cn{};
			cn.cn_cred = td->td_ucred;
			cn.cn_thread = td;
			error = ufs_direnter(dvp, nullptr, &entry, &cn, nullptr);
		} else {
			error = ufs_dirremove(dvp, nullptr, 0, 0);
		}
		EXPECT_EQ(error, EIO);
		EXPECT_EQ(dp->i_size, uint64_t(2 * DIRBLKSIZ));
		VOP_UNLOCK_VP(dvp, td);
		EXPECT_NE(strstr(host_console_text(), c.report), nullptr) << host_console_text();
		ASSERT_EQ(read_file(dvp, 0, 2 * DIRBLKSIZ, &after), 0);
		EXPECT_TRUE(before == after) << "the directory is unchanged";
	}
	vrele(dvp);
	for (int i = 0; i < 41; i++) {
		snprintf(name, sizeof(name), "/q/%03d", i);
		ASSERT_EQ(kern_unlink(td, name, UIO_SYSSPACE), 0) << name;
	}
	EXPECT_EQ(kern_rmdir(td, "/q", UIO_SYSSPACE), 0);
	expect_counts_restored("after the directory is gone");
}

// A pointer in an indirect block past the end of the volume is device
// input: truncation reports it and skips it, frees what the file really
// held, and finishes.
TEST_P(UfsNsTest, TruncationSkipsIndirectPointersPastTheVolume)
{
	int64_t bsize = fs()->fs_block_size, fsize = fs()->fs_frag_size;
	int64_t frags = int64_t(fs()->fs_total_frags);
	bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	struct {
		const char *what;
		int64_t bad;	// what the damaged pointer holds, past the volume
	} cases[] = {
	    {"one past the last fragment", 0},
	    {"far past it", 1 << 24},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Block 12 is the first the single indirect block maps.
		ASSERT_EQ(create("/ind"), 0);
		ASSERT_EQ(write_at("/ind", uint64_t(UFS_NDADDR) * uint64_t(bsize), 100, 4), 0);
		vnode *vp;
		ASSERT_EQ(lookup("/ind", &vp), 0);
		int64_t indir = DIP_indirect(VTOI(vp), 0);
		vrele(vp);
		ASSERT_NE(indir, 0);
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		unmount();
		int64_t past = frags + c.bad;
		uint8_t *blk = disk.image.data() + indir * fsize;
		if (ufs2)
			reinterpret_cast<int64_t *>(blk)[5] = past;
		else
			reinterpret_cast<int32_t *>(blk)[5] = int32_t(past);
		ASSERT_EQ(mount_disk(true), 0);
		host_console_clear();
		try {
			EXPECT_EQ(kern_truncate(td, "/ind", UIO_SYSSPACE, 0), 0);
		} catch (host_panic &p) {
			FAIL() << "panic: " << p.message;
		}
		EXPECT_NE(strstr(host_console_text(), "bad block in indirect block"), nullptr)
		    << host_console_text();
		EXPECT_EQ(sectors("/ind"), 0u);
		ASSERT_EQ(kern_unlink(td, "/ind", UIO_SYSSPACE), 0);
		expect_counts_restored("the file's own blocks are back");
	}
}

TEST_P(UfsNsTest, DirectoryChunksFillUpAndEmptyTailChunksAreGivenBack)
{
	ASSERT_EQ(kern_mkdir(td, "/p", UIO_SYSSPACE, 0755), 0);
	EXPECT_EQ(st("/p").st_size, DIRBLKSIZ);
	char name[32];
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof(name), "/p/%03d", i);
		ASSERT_EQ(create(name), 0) << name;
	}
	EXPECT_EQ(st("/p").st_size, DIRBLKSIZ) << "40 short names fit the first chunk";
	ASSERT_EQ(create("/p/zzz"), 0);
	EXPECT_EQ(st("/p").st_size, 2 * DIRBLKSIZ);
	// Remove a name of the first chunk and the only one of the second:
	// the next name goes into the first chunk, and the empty second chunk
	// goes.
	ASSERT_EQ(kern_unlink(td, "/p/007", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_unlink(td, "/p/zzz", UIO_SYSSPACE), 0);
	EXPECT_EQ(st("/p").st_size, 2 * DIRBLKSIZ);
	ASSERT_EQ(create("/p/new"), 0);
	EXPECT_EQ(st("/p").st_size, DIRBLKSIZ);
	vnode *vp;
	EXPECT_EQ(lookup("/p/new", &vp), 0);
	vrele(vp);
	EXPECT_EQ(lookup("/p/007", &vp), ENOENT);
	for (int i = 0; i < 40; i++) {
		snprintf(name, sizeof(name), "/p/%03d", i);
		if (i != 7)
			ASSERT_EQ(kern_unlink(td, name, UIO_SYSSPACE), 0) << name;
	}
	ASSERT_EQ(kern_unlink(td, "/p/new", UIO_SYSSPACE), 0);
	EXPECT_EQ(kern_rmdir(td, "/p", UIO_SYSSPACE), 0);
	expect_counts_restored("after the directory is gone");
}

// Long runs of full chunks, as a create walks them: a name removed in
// the middle of a chunk gives its record to the one before, a name
// removed at a chunk's start only loses its inode number, and the next
// names of the same length go exactly where those were.
TEST_P(UfsNsTest, RemovedRecordsAmidFullChunksAreReusedInPlace)
{
	ASSERT_EQ(kern_mkdir(td, "/r", UIO_SYSSPACE, 0755), 0);
	char name[32];
	for (int i = 0; i < 100; i++) {
		snprintf(name, sizeof(name), "/r/e%03d", i);
		ASSERT_EQ(create(name), 0) << name;
	}
	// Offset and record length of every entry, by name.
	auto layout = [&]() {
		std::map<std::string, std::pair<int, int>> at;
		vnode *vp;
		EXPECT_EQ(lookup("/r", &vp), 0);
		std::vector<uint8_t> raw;
		EXPECT_EQ(read_file(vp, 0, size_t(st("/r").st_size), &raw), 0);
		vrele(vp);
		for (size_t off = 0; off + 8 <= raw.size();) {
			auto *ep = reinterpret_cast<const direct *>(raw.data() + off);
			if (ep->d_reclen == 0)
				break;
			if (ep->d_ino != 0)
				at[std::string(ep->d_name, ep->d_namlen)] = {int(off), ep->d_reclen};
			off += ep->d_reclen;
		}
		return at;
	};
	auto before = layout();
	ASSERT_EQ(before.size(), 102u);
	auto size_before = st("/r").st_size;
	// e030 starts the second chunk (24 + 30 records of 16 bytes fill the
	// first but for 8 bytes); e050 sits in its middle.
	ASSERT_EQ(before["e030"].first, DIRBLKSIZ);
	ASSERT_EQ(before["e050"].first % DIRBLKSIZ, 320);
	ASSERT_EQ(kern_unlink(td, "/r/e050", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_unlink(td, "/r/e030", UIO_SYSSPACE), 0);
	auto gone = layout();
	EXPECT_EQ(gone.count("e050"), 0u);
	EXPECT_EQ(gone.count("e030"), 0u);
	EXPECT_EQ(gone["e049"].second, 32) << "the record before takes the removed one's room";
	EXPECT_EQ(gone["e031"].first, before["e031"].first);
	ASSERT_EQ(create("/r/x030"), 0);
	ASSERT_EQ(create("/r/x050"), 0);
	auto after = layout();
	EXPECT_EQ(after["x030"].first, before["e030"].first);
	EXPECT_EQ(after["x050"].first, before["e050"].first);
	EXPECT_EQ(after["e049"].second, 16);
	EXPECT_EQ(st("/r").st_size, size_before) << "the names found room without a new chunk";
	for (int i = 0; i < 100; i++) {
		snprintf(name, sizeof(name), "/r/e%03d", i);
		vnode *vp;
		int want = i == 30 || i == 50 ? ENOENT : 0;
		ASSERT_EQ(lookup(name, &vp), want) << name;
		if (want == 0) {
			vrele(vp);
			ASSERT_EQ(kern_unlink(td, name, UIO_SYSSPACE), 0) << name;
		}
	}
	ASSERT_EQ(kern_unlink(td, "/r/x030", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_unlink(td, "/r/x050", UIO_SYSSPACE), 0);
	EXPECT_EQ(kern_rmdir(td, "/r", UIO_SYSSPACE), 0);
	expect_counts_restored("after the directory is gone");
}

TEST_P(UfsNsTest, AttributesChangeAndPersist)
{
	ASSERT_EQ(create("/attr", 0600), 0);
	ASSERT_EQ(kern_chmod(td, "/attr", UIO_SYSSPACE, 04751), 0);
	ASSERT_EQ(kern_chown(td, "/attr", UIO_SYSSPACE, 123, 456), 0);
	timeval tv[2] = {{1700000000, 5}, {1600000000, 7}};
	ASSERT_EQ(kern_utimes(td, "/attr", UIO_SYSSPACE, tv, UIO_SYSSPACE), 0);
	// An ordinary user may not change what is not theirs.
	ucred *saved = td->td_ucred;
	td->td_ucred = user_cred(99, 99);
	EXPECT_EQ(kern_chmod(td, "/attr", UIO_SYSSPACE, 0777), EPERM);
	EXPECT_EQ(kern_chown(td, "/attr", UIO_SYSSPACE, 99, 99), EPERM);
	crfree(td->td_ucred);
	td->td_ucred = saved;
	remount_ro();
	struct stat s = st("/attr");
	EXPECT_EQ(s.st_mode & 07777, 04751);
	EXPECT_EQ(s.st_uid, 123u);
	EXPECT_EQ(s.st_gid, 456u);
	EXPECT_EQ(s.st_atimespec.tv_sec, 1700000000);
	EXPECT_EQ(s.st_mtimespec.tv_sec, 1600000000);
	EXPECT_EQ(s.st_mtimespec.tv_nsec, 7000);
	EXPECT_EQ(kern_chmod(td, "/attr", UIO_SYSSPACE, 0644), EROFS);
}

TEST_P(UfsNsTest, RunningOutOfInodesAndBlocksGivesEnospcAndLeavesTheVolumeConsistent)
{
	ASSERT_EQ(kern_mkdir(td, "/full", UIO_SYSSPACE, 0755), 0);
	// Take every inode but a few by hand, so the test need not create
	// thousands of names.
	ufsmount *ump = VFSTOUFS(mp);
	superblock *f = fs();
	vnode *dvp;
	ASSERT_EQ(lookup("/full", &dvp), 0);
	std::vector<vnode *> held;
	while (f->fs_totals.cs_nifree > 3) {
		vnode *vp;
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = ump->ufsm_valloc(dvp, IFREG | 0644, td->td_ucred, &vp);
		VOP_UNLOCK_VP(dvp, td);
		ASSERT_EQ(error, 0);
		VOP_UNLOCK_VP(vp, td);
		held.push_back(vp);
	}
	char name[32];
	int made = 0;
	int error = 0;
	for (; made < 10; made++) {
		snprintf(name, sizeof(name), "/full/%d", made);
		if ((error = create(name)) != 0)
			break;
	}
	EXPECT_EQ(error, ENOSPC);
	EXPECT_EQ(made, 3);
	EXPECT_EQ(kern_mkdir(td, "/full/dir", UIO_SYSSPACE, 0755), ENOSPC);
	vnode *vp;
	EXPECT_EQ(lookup("/full/3", &vp), ENOENT) << "no name for an inode that was not made";
	// Give the inodes back (as unnamed ones are) and fill the blocks.
	for (vnode *h : held) {
		(void)ump->ufsm_vfree(dvp, VTOI(h)->i_inum, IFREG);
		vrele(h);
	}
	vrele(dvp);
	ASSERT_EQ(create("/full/blob"), 0);
	int64_t chunk = 1 << 20;
	uint64_t off = 0;
	while ((error = write_at("/full/blob", off, size_t(chunk), 4)) == 0)
		off += uint64_t(chunk);
	EXPECT_EQ(error, ENOSPC);
	// With no block left a new directory cannot get its first chunk; the
	// inode it took goes back.
	int64_t nifree = f->fs_totals.cs_nifree;
	int64_t nffree = f->fs_totals.cs_nffree;
	if (f->fs_totals.cs_nbfree == 0 && nffree == 0) {
		EXPECT_EQ(kern_mkdir(td, "/full/nospace", UIO_SYSSPACE, 0755), ENOSPC);
		EXPECT_EQ(f->fs_totals.cs_nifree, nifree);
	}
	expect_groups_sum_to_totals();
	// A write that must be whole gives back what it took when it fails.
	ASSERT_EQ(kern_truncate(td, "/full/blob", UIO_SYSSPACE, off_t(off - 65536)), 0);
	ASSERT_EQ(create("/full/unit"), 0);
	int64_t nbfree = f->fs_totals.cs_nbfree;
	nffree = f->fs_totals.cs_nffree;
	{
		vnode *uvp;
		ASSERT_EQ(lookup("/full/unit", &uvp), 0);
		std::vector<uint8_t> data(size_t(chunk), 1);
		(void)vn_lock(uvp, LK_EXCLUSIVE | LK_RETRY, td);
		iovec iov = {data.data(), data.size()};
		struct uio u = {&iov, 1, 0, int(data.size()), UIO_SYSSPACE, UIO_WRITE, td};
		EXPECT_EQ(VOP_WRITE(uvp, &u, IO_UNIT, td->td_ucred), ENOSPC);
		EXPECT_EQ(u.uio_resid, int(data.size()));
		EXPECT_EQ(VTOI(uvp)->i_size, 0u);
		EXPECT_EQ(DIP_blocks(VTOI(uvp)), 0u);
		VOP_UNLOCK_VP(uvp, td);
		vrele(uvp);
	}
	EXPECT_EQ(f->fs_totals.cs_nbfree, nbfree);
	EXPECT_EQ(f->fs_totals.cs_nffree, nffree);
	EXPECT_EQ(kern_unlink(td, "/full/unit", UIO_SYSSPACE), 0);
	for (int i = 0; i < made; i++) {
		snprintf(name, sizeof(name), "/full/%d", i);
		EXPECT_EQ(kern_unlink(td, name, UIO_SYSSPACE), 0);
	}
	EXPECT_EQ(kern_unlink(td, "/full/blob", UIO_SYSSPACE), 0);
	EXPECT_EQ(kern_rmdir(td, "/full", UIO_SYSSPACE), 0);
	expect_counts_restored("after the full volume is emptied");
	expect_groups_sum_to_totals();
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A volume whose superblock is not at its variant's standard place (makefs
// puts the UFS2 one at 8192) keeps it there: the standard place lies in
// the data area and may belong to a file.
TEST_P(UfsNsTest, TheSuperblockIsWrittenWhereItWasFound)
{
	int64_t found = VFSTOUFS(mp)->ufsm_sblock_found;
	int64_t standard = I_IS_UFS2(VTOI(rootvnode)) ? SBLOCK_UFS2 : SBLOCK_UFS1;
	ASSERT_EQ(create("/sb"), 0);
	ASSERT_EQ(write_at("/sb", 0, 200000, 9), 0);
	std::vector<uint8_t> before(disk.image.begin() + standard,
	    disk.image.begin() + standard + SBLOCKSIZE);
	remount_ro();
	if (found != standard) {
		std::vector<uint8_t> after(disk.image.begin() + standard,
		    disk.image.begin() + standard + SBLOCKSIZE);
		EXPECT_TRUE(before == after) << "the standard place was written over";
	}
	auto *sb = reinterpret_cast<const superblock *>(disk.image.data() + found);
	EXPECT_EQ(sb->fs_clean_flag, 1) << "the superblock where it was found is marked clean";
	EXPECT_TRUE(check_content("/sb", 200000, 9));
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST_P(UfsNsTest, AMountSwitchesBetweenReadOnlyAndReadWrite)
{
	ASSERT_EQ(create("/before"), 0);
	// Read-write to read-only: written out, marked clean, writes refused.
	ASSERT_EQ(ffs_mount_update(mp, true, td), 0);
	EXPECT_TRUE(mp->mnt_flag & MNT_RDONLY);
	EXPECT_EQ(fs()->fs_read_only, 1);
	int64_t found = VFSTOUFS(mp)->ufsm_sblock_found;
	EXPECT_EQ(reinterpret_cast<const superblock *>(disk.image.data() + found)->fs_clean_flag, 1);
	EXPECT_EQ(create("/during"), EROFS);
	EXPECT_EQ(kern_unlink(td, "/before", UIO_SYSSPACE), EROFS);
	// Back to read-write: the volume is marked in use again.
	ASSERT_EQ(ffs_mount_update(mp, false, td), 0);
	EXPECT_FALSE(mp->mnt_flag & MNT_RDONLY);
	EXPECT_EQ(reinterpret_cast<const superblock *>(disk.image.data() + found)->fs_clean_flag, 0);
	EXPECT_EQ(create("/after"), 0);
	EXPECT_EQ(kern_unlink(td, "/before", UIO_SYSSPACE), 0);
	EXPECT_EQ(kern_unlink(td, "/after", UIO_SYSSPACE), 0);
	expect_counts_restored("after the round trip");
	// A volume not marked clean is not made writable unless forced.
	ASSERT_EQ(ffs_mount_update(mp, true, td), 0);
	fs()->fs_clean_flag = 0;
	EXPECT_EQ(ffs_mount_update(mp, false, td), EPERM);
	EXPECT_TRUE(mp->mnt_flag & MNT_RDONLY);
	mp->mnt_flag |= MNT_FORCE;
	EXPECT_EQ(ffs_mount_update(mp, false, td), 0);
	mp->mnt_flag &= ~MNT_FORCE;
	EXPECT_FALSE(mp->mnt_flag & MNT_RDONLY);
}

// Two files appended to block by block in turn get interleaved blocks;
// cluster reallocation moves each file's run to one contiguous stretch as
// it grows, so the run can go out in one transfer. With reallocation off
// the blocks stay interleaved. Either way every byte reaches the disk.
TEST_P(UfsNsTest, InterleavedAppendsAreMovedIntoOneContiguousRun)
{
	struct {
		int doreallocblks;
		bool contiguous;
	} const cases[] = {{1, true}, {0, false}};
	const int nblocks = 20;
	const size_t bsize = size_t(fs()->fs_block_size);
	int64_t fpb = fs()->fs_frags_per_block;
	for (size_t c = 0; c < std::size(cases); c++) {
		ffs_doreallocblks = cases[c].doreallocblks;
		std::string a = "/ra" + std::to_string(c), b = "/rb" + std::to_string(c);
		ASSERT_EQ(create(a.c_str()), 0);
		ASSERT_EQ(create(b.c_str()), 0);
		vnode *va, *vb;
		ASSERT_EQ(lookup(a, &va), 0);
		ASSERT_EQ(lookup(b, &vb), 0);
		for (int i = 0; i < nblocks; i++)
			for (auto [vp, seed] : {std::pair{va, 3}, std::pair{vb, 4}}) {
				std::vector<uint8_t> data(bsize);
				for (size_t k = 0; k < bsize; k++)
					data[k] = pattern_byte(seed, uint64_t(i) * bsize + k);
				(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
				iovec iov = {data.data(), bsize};
				struct uio u = {&iov, 1, off_t(uint64_t(i) * bsize), int(bsize), UIO_SYSSPACE,
				    UIO_WRITE, td};
				// A sequential writer: the count rides in the high bits.
				ASSERT_EQ(VOP_WRITE(vp, &u, 8 << 16, td->td_ucred), 0);
				VOP_UNLOCK_VP(vp, td);
			}
		// Runs are cut at the largest transfer or the longest counted
		// cluster; the first one crosses from the direct blocks into the
		// indirect block.
		int run = int(std::min<int64_t>({mp->mnt_iosize_max / int64_t(bsize),
		    MAXPHYS / int64_t(bsize), fs()->fs_cluster_summary_size}));
		bool contiguous = true;
		int64_t prev = 0;
		std::string where = "run " + std::to_string(run) + ":";
		(void)vn_lock(va, LK_SHARED | LK_RETRY, td);
		for (int i = 0; i < nblocks; i++) {
			int64_t daddr;
			ASSERT_EQ(ufs_bmaparray(va, i, &daddr, nullptr, nullptr, nullptr), 0);
			if (i % run != 0)
				contiguous &= daddr == prev + frag_to_sector(fs(), fpb);
			prev = daddr;
			where += " " + std::to_string(daddr);
		}
		VOP_UNLOCK_VP(va, td);
		EXPECT_EQ(contiguous, cases[c].contiguous) << "doreallocblks " << cases[c].doreallocblks << where;
		vrele(va);
		vrele(vb);
	}
	ffs_doreallocblks = 1;
	expect_groups_sum_to_totals();
	unmount();
	ASSERT_EQ(mount_disk(), 0);
	for (size_t c = 0; c < std::size(cases); c++) {
		EXPECT_TRUE(check_content(("/ra" + std::to_string(c)).c_str(), nblocks * bsize, 3)) << c;
		EXPECT_TRUE(check_content(("/rb" + std::to_string(c)).c_str(), nblocks * bsize, 4)) << c;
	}
}

} // namespace
} // namespace kernel
