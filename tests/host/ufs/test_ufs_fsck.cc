// The online repair commands, written as a checker writes them: one
// 32-byte record to a node under vfs.ffs, naming the volume by an open
// descriptor. Counts, flags and inodes change in place; releases of what
// is already free or outside the volume are refused with EINVAL.

#include "ufs_fixture.h"

#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "ufs/ffs/ffs_alloc.h"
#include "sys/fs_syscalls.h"

namespace kernel {

// Each test runs once on a UFS1 and once on a UFS2 image, mounted read-write. SetUp gives proc0 a
// limit structure and a descriptor table, mounts the image and opens its root directory; that
// descriptor goes into the records command() builds. The tests then compare the in-memory
// superblock totals, or an in-memory inode, with values taken before the command. Where a command
// is refused, they also check the error.
void filelistinit(void *);
void sysctl_register_all(void *);

namespace {

struct fsck_cmd {
	int32_t version;
	int32_t handle;
	int64_t value;
	int64_t size;
	int64_t spare;
};
// The fields add up to 4 + 4 + 8 + 8 + 8 = 32 bytes without padding, and command() sends this size
// unless told otherwise.
static_assert(sizeof(fsck_cmd) == 32);
constexpr int32_t version = 0x19790518;

class UfsFsckTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	plimit *saved_limit = nullptr;
	// A member, not a parameter of command(), so a test wanting another handle swaps it for a
	// while.
	int fd = -1;

	void SetUp() override
	{
		UfsTest::SetUp();
		// The sysctl tree, as the kernel's start-up registers it.
		static bool registered;
		// The flag is static, so the tree is registered once per process although the fixture is
		// built anew for each test.
		if (!registered) {
			registered = true;
			sysctl_register_all(nullptr);
		}
		filelistinit(nullptr);
		vn_fileops_init(nullptr);
		saved_limit = proc0.p_limit;
		proc0.p_limit = lim_alloc();
		proc0.p_limit->pl_rlimit[RLIMIT_NOFILE] = {64, 64};
		proc0.p_fd = fdinit(nullptr);
		thread0.td_proc = &proc0;
		ASSERT_EQ(mount_image(GetParam(), true), 0);
		fd = open_path("/");
		ASSERT_GE(fd, 0);
	}

	void TearDown() override
	{
		// The open descriptor refers to a directory on the mounted volume, so the table goes
		// before the base fixture is torn down.
		fdfree(&thread0);
		lim_free(proc0.p_limit);
		proc0.p_limit = saved_limit;
		UfsTest::TearDown();
	}

	int open_path(const char *path)
	{
		if (kern_open(td, path, UIO_SYSSPACE, O_RDONLY, 0) != 0)
			return -1;
		return int(td->td_retval[0]);
	}

	// Returns the sysctl error. The buffer is 40 zeroed bytes, longer than the record, so a len of
	// 33 sends one zero byte more and a len of 31 cuts off the last byte of spare.
	int command(const char *node, int64_t value, int64_t size, size_t len = sizeof(fsck_cmd),
	    int32_t v = version)
	{
		uint8_t raw[40] = {};
		fsck_cmd c = {v, fd, value, size, 0};
		memcpy(raw, &c, sizeof c);
		return kernel_sysctlbyname(td, (std::string("vfs.ffs.") + node).c_str(), nullptr,
		    nullptr, raw, len, nullptr, 0);
	}

	uint32_t inum(const char *path)
	{
		vnode *vp;
		EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0);
		uint32_t n = VTOI(vp)->i_inum;
		vrele(vp);
		return n;
	}

	// The volume fragment of a file's first block.
	int64_t first_frag(const char *path)
	{
		vnode *vp;
		EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0);
		int64_t daddr = -1;
		EXPECT_EQ(VOP_BMAP(vp, 0, nullptr, &daddr, nullptr, nullptr), 0);
		vrele(vp);
		// VOP_BMAP answers in device sectors, while freeblks takes fragments.
		return sector_to_frag(fs(), daddr);
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsFsckTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(UfsFsckTest, ARecordOfTheWrongSizeVersionOrHandleIsRefused)
{
	const cg_summary64 start = fs()->fs_totals;
	struct {
		const char *what;
		size_t len;
		int32_t version;
		int handle;
		int error;
	} cases[] = {
	    {"33 bytes", 33, version, fd, EBADRPC},
	    {"31 bytes", 31, version, fd, EINVAL},
	    {"version 0", 32, 0, fd, ERPCMISMATCH},
	    {"no such descriptor", 32, version, 40, EBADF},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		int saved = fd;
		// command() reads the handle from fd, so it is swapped for one call and put back.
		fd = c.handle;
		EXPECT_EQ(command("adjndir", 5, 0, c.len, c.version), c.error);
		fd = saved;
	}
	// A read carries no record and changes nothing.
	int64_t old = 0;
	size_t len = sizeof old;
	EXPECT_EQ(kernel_sysctlbyname(td, "vfs.ffs.adjnbfree", &old, &len, nullptr, 0, nullptr, 0),
	    EPERM);
	// The snapshot predates the first case, so this one comparison covers the refused records too.
	EXPECT_EQ(memcmp(&fs()->fs_totals, &start, sizeof start), 0);
}

TEST_P(UfsFsckTest, TheCountsOfTheSummaryMoveByTheValue)
{
	struct {
		const char *node;
		int64_t cg_summary64::*count;
	} cases[] = {
	    {"adjndir", &cg_summary64::cs_ndir},
	    {"adjnbfree", &cg_summary64::cs_nbfree},
	    {"adjnifree", &cg_summary64::cs_nifree},
	    {"adjnffree", &cg_summary64::cs_nffree},
	    {"adjnumclusters", &cg_summary64::cs_numclusters},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.node);
		const int64_t was = fs()->fs_totals.*c.count;
		ASSERT_EQ(command(c.node, 3, 0), 0);
		EXPECT_EQ(fs()->fs_totals.*c.count, was + 3);
		ASSERT_EQ(command(c.node, -3, 0), 0);
		EXPECT_EQ(fs()->fs_totals.*c.count, was);
	}
	// The value names the flag and the size chooses: 1 sets it, 0 clears it.
	ASSERT_EQ(command("setflags", FSF_NEEDS_FSCK, 1), 0);
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	ASSERT_EQ(command("setflags", FSF_NEEDS_FSCK, 0), 0);
	EXPECT_EQ(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
}

TEST_P(UfsFsckTest, AnInodesLinkAndBlockCountsMove)
{
	const uint32_t ino = inum("/one");
	vnode *vp;
	// The reference is held across the commands so that ip stays valid and shows their effect
	// directly.
	ASSERT_EQ(lookup("/one", &vp, NOFOLLOW), 0);
	inode *ip = VTOI(vp);
	const int16_t links = ip->i_links;
	const uint64_t blocks = DIP_blocks(ip);
	ASSERT_EQ(command("adjrefcnt", ino, 2), 0);
	EXPECT_EQ(ip->i_links, links + 2);
	EXPECT_EQ(ip->i_eff_links, links + 2);
	EXPECT_NE(ip->i_state & INF_CHANGE, 0u);
	ASSERT_EQ(command("adjblkcnt", ino, 8), 0);
	EXPECT_EQ(DIP_blocks(ip), blocks + 8);
	ASSERT_EQ(command("adjrefcnt", ino, -2), 0);
	ASSERT_EQ(command("adjblkcnt", ino, -8), 0);
	EXPECT_EQ(ip->i_links, links);
	EXPECT_EQ(DIP_blocks(ip), blocks);
	vrele(vp);
	// This number does not fit in 32 bits; cut down, it would read as 0.
	EXPECT_EQ(command("adjrefcnt", int64_t(1) << 40, 1), EINVAL);
}

// Fragments 5 to 14 of a file of twelve blocks: 5-7 from its first block,
// 8-14 from its second; a second release of any of them is refused.
TEST_P(UfsFsckTest, FragmentsAreReleasedBlockByBlockAndOnlyOnce)
{
	ASSERT_EQ(fs()->fs_frags_per_block, 8);
	const int64_t at = first_frag("/twelve_blocks");
	ASSERT_EQ(at % 8, 0);
	const cg_summary64 start = fs()->fs_totals;
	// Three fragments come from the first block and seven from the second. Fragments 0-4 and 15
	// stay in use, so neither block becomes wholly free and cs_nbfree must not move.
	ASSERT_EQ(command("freeblks", at + 5, 10), 0);
	EXPECT_EQ(fs()->fs_totals.cs_nffree, start.cs_nffree + 10);
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, start.cs_nbfree);
	for (int64_t frag : {at + 5, at + 14, at + 9}) {
		SCOPED_TRACE(frag - at);
		EXPECT_EQ(command("freeblks", frag, 1), EINVAL);
	}
	// Fragments count from 0, so the total is the first number past the end.
	EXPECT_EQ(command("freeblks", fs()->fs_total_frags, 1), EINVAL);
	EXPECT_EQ(command("freeblks", -8, 8), EINVAL);
	EXPECT_EQ(fs()->fs_totals.cs_nffree, start.cs_nffree + 10);
}

TEST_P(UfsFsckTest, InodesAreReleasedOnlyWhileInUse)
{
	const cg_summary64 start = fs()->fs_totals;
	// A size of 0 succeeds and releases nothing.
	EXPECT_EQ(command("freefiles", inum("/one"), 0), 0);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree);
	ASSERT_EQ(command("freefiles", inum("/one"), 1), 0);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree + 1);
	// The directory entry is still there after the release, so the name can be looked up again.
	EXPECT_EQ(command("freefiles", inum("/one"), 1), EINVAL);
	EXPECT_EQ(command("freefiles", int64_t(fs()->fs_cg_count) * fs()->fs_inodes_per_cg, 1),
	    EINVAL);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree + 1);
	ASSERT_EQ(kern_mkdir(td, "/d", UIO_SYSSPACE, 0755), 0);
	// Taken after the mkdir, so that only the release shows in the difference.
	const int64_t ndir = fs()->fs_totals.cs_ndir;
	ASSERT_EQ(command("freedirs", inum("/d"), 1), 0);
	EXPECT_EQ(fs()->fs_totals.cs_ndir, ndir - 1);
}

TEST_P(UfsFsckTest, OnlyTheSuperuserOnAWritableUfsMountIsServed)
{
	ucred *root = td->td_ucred;
	ucred *user = crget();
	user->cr_ruid = user->cr_uid = user->cr_svuid = 1000;
	td->td_ucred = user;
	EXPECT_EQ(command("adjndir", 1, 0), EPERM);
	// The thread gets its own credential back before the other is freed.
	td->td_ucred = root;
	crfree(user);
	mp->mnt_flag |= MNT_RDONLY;
	EXPECT_EQ(command("adjndir", 1, 0), EROFS);
	mp->mnt_flag &= ~MNT_RDONLY;
}

} // namespace
} // namespace kernel
