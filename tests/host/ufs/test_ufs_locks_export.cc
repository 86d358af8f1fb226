// UFS files take advisory locks on their inode's anchor, and a mount
// update with an export request installs or removes the mount's export.

#include "sys/file.h"
#include "sys/proc.h"
#include "sys/vnode_if.h"
#include "ufs_fixture.h"

namespace kernel {
namespace {

int
lock(vnode *vp, void *id, int op, short type, struct flock *out = nullptr)
{
	return posix_advlock(vp, id, op, type, 10, 20, out);
}

TEST_F(UfsTest, FilesTakeAdvisoryLocks)
{
	ASSERT_EQ(mount_image("ufs2.img"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/one", &vp), 0);
	// POSIX locks belong to process leaders: a conflict names their pid.
	proc a{}, b{};
	a.p_pid = 41;
	b.p_pid = 42;
	struct flock got{};
	EXPECT_EQ(lock(vp, &a, F_SETLK, F_WRLCK), 0);
	EXPECT_EQ(lock(vp, &b, F_SETLK, F_RDLCK), EAGAIN);
	EXPECT_EQ(lock(vp, &b, F_GETLK, F_RDLCK, &got), 0);
	EXPECT_EQ(got.l_type, F_WRLCK);
	EXPECT_EQ(got.l_start, 10);
	EXPECT_EQ(got.l_len, 20);
	EXPECT_EQ(got.l_pid, a.p_pid);
	EXPECT_EQ(lock(vp, &a, F_UNLCK, F_UNLCK), 0);
	EXPECT_EQ(lock(vp, &b, F_SETLK, F_RDLCK), 0);
	EXPECT_EQ(lock(vp, &b, F_UNLCK, F_UNLCK), 0);
	EXPECT_EQ(VTOI(vp)->i_locks, nullptr);	// the anchor is empty again
	vrele(vp);
}

TEST_F(UfsTest, UpdateHandsExportRequestsOn)
{
	ASSERT_EQ(mount_image("ufs2.img"), 0);
	struct step {
		int flags, error;
		bool exported;
	};
	const step steps[] = {
		{MNT_DELEXPORT, ENOENT, false},
		{MNT_EXPORTED, 0, true},
		{MNT_DELEXPORT, 0, false},
	};
	for (const step &s : steps) {
		uint8_t exp[108] = {};
		memcpy(exp, &s.flags, sizeof(s.flags));
		iovec iov[6] = {{const_cast<char *>("from"), 5}, {const_cast<char *>("/dev/md9"), 9},
		    {const_cast<char *>("ro"), 3}, {nullptr, 0},
		    {const_cast<char *>("export"), 7}, {exp, sizeof(exp)}};
		uio auio{};
		auio.uio_iov = iov;
		auio.uio_iovcnt = 6;
		auio.uio_segflg = UIO_SYSSPACE;
		vfsoptlist *l = nullptr;
		ASSERT_EQ(vfs_buildopts(&auio, &l), 0);
		mp->mnt_optnew = l;
		mp->mnt_flag |= MNT_UPDATE;
		EXPECT_EQ(ffs_mount(mp, td), s.error) << s.flags;
		mp->mnt_flag &= ~MNT_UPDATE;
		vfs_freeopts(mp->mnt_optnew);
		mp->mnt_optnew = nullptr;
		EXPECT_EQ((mp->mnt_flag & MNT_EXPORTED) != 0, s.exported) << s.flags;
	}
}

} // namespace
} // namespace kernel
