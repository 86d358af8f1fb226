// What a mounted ISO 9660 volume keeps beside its files: export requests
// on a mount update, mount flags free of the type's own flags, and the
// advisory-lock anchor of each file.

#include "diskfs_fixture.h"
#include "fs/cd9660/iso.h"
#include "sys/file.h"
#include "sys/proc.h"
#include "sys/vnode_if.h"

namespace kernel {
namespace {

const std::string export_images = CD9660_IMAGES;

class IsoMountTest : public DiskTest {
protected:
	void SetUp() override
	{
		DiskTest::SetUp();
		(void)vfs_register(&cd9660_vfsconf);
		disk.image = read_file(export_images + "/rr.iso");
		ASSERT_FALSE(disk.image.empty());
		ASSERT_EQ(mount_with(&cd9660_vfsconf, iso_mountfs, {}), 0);
	}

	// A mount update carrying a 108-byte export request with these flags.
	int update_export(int exflags, int len = 108)
	{
		uint8_t exp[108] = {};
		memcpy(exp, &exflags, sizeof(exflags));
		iovec iov[4] = {{const_cast<char *>("from"), 5}, {const_cast<char *>("/dev/md0"), 9},
		    {const_cast<char *>("export"), 7}, {exp, size_t(len)}};
		uio auio{};
		auio.uio_iov = iov;
		auio.uio_iovcnt = 4;
		auio.uio_segflg = UIO_SYSSPACE;
		vfsoptlist *l = nullptr;
		EXPECT_EQ(vfs_buildopts(&auio, &l), 0);
		mp->mnt_optnew = l;
		mp->mnt_flag |= MNT_UPDATE;
		int error = mp->mnt_op->vfs_mount(mp, td);
		mp->mnt_flag &= ~MNT_UPDATE;
		vfs_freeopts(mp->mnt_optnew);
		mp->mnt_optnew = nullptr;
		return error;
	}

	int lock(vnode *vp, void *id, int op, short type, flock *out = nullptr)
	{
		return posix_advlock(vp, id, op, type, 0, 100, out);
	}
};

TEST_F(IsoMountTest, TypeFlagsStayOutOfTheMountFlags)
{
	EXPECT_NE(cd9660_vfsconf.vfc_flags & VFCF_READONLY, 0);
	EXPECT_EQ(mp->mnt_flag & MNT_SUIDDIR, 0);
	EXPECT_NE(mp->mnt_flag & MNT_RDONLY, 0);
}

TEST_F(IsoMountTest, UpdateInstallsAndRemovesTheExport)
{
	struct step {
		int flags, len, error;
		bool exported;
	};
	const step steps[] = {
		{MNT_DELEXPORT, 108, ENOENT, false},		// nothing to remove yet
		{MNT_EXPORTED, 108, 0, true},
		{MNT_EXPORTED, 108, 0, true},			// again: still one export
		{MNT_DELEXPORT, 108, 0, false},
		// No request: the update goes on to look up "from", which
		// this test's tree lacks.
		{MNT_EXPORTED, 64, ENOENT, false},		// a short record
		{0, 108, ENOENT, false},			// flags 0
	};
	for (const step &s : steps) {
		EXPECT_EQ(update_export(s.flags, s.len), s.error) << s.flags << " " << s.len;
		EXPECT_EQ((mp->mnt_flag & MNT_EXPORTED) != 0, s.exported) << s.flags << " " << s.len;
	}
	EXPECT_EQ(update_export(MNT_EXPORTED), 0);	// unmount frees what is left
}

TEST_F(IsoMountTest, FilesTakeAdvisoryLocks)
{
	vnode *vp = vn("/mnt/README.TXT");
	ASSERT_NE(vp, nullptr);
	// POSIX locks belong to process leaders: a conflict names their pid.
	proc a{}, b{};
	a.p_pid = 41;
	b.p_pid = 42;
	flock got{};
	EXPECT_EQ(lock(vp, &a, F_SETLK, F_RDLCK), 0);
	EXPECT_EQ(lock(vp, &b, F_SETLK, F_RDLCK), 0);	// readers share
	EXPECT_EQ(lock(vp, &b, F_GETLK, F_WRLCK, &got), 0);
	EXPECT_EQ(got.l_type, F_RDLCK);			// a's lock is in the way
	EXPECT_EQ(got.l_pid, a.p_pid);
	EXPECT_EQ(lock(vp, &b, F_SETLK, F_WRLCK), EAGAIN);
	EXPECT_EQ(lock(vp, &a, F_UNLCK, F_UNLCK), 0);
	EXPECT_EQ(lock(vp, &b, F_SETLK, F_WRLCK), 0);	// b alone now
	EXPECT_EQ(lock(vp, &a, F_GETLK, F_RDLCK, &got), 0);
	EXPECT_EQ(got.l_type, F_WRLCK);
	EXPECT_EQ(got.l_pid, b.p_pid);
	EXPECT_EQ(lock(vp, &b, F_UNLCK, F_UNLCK), 0);
	EXPECT_EQ(lock(vp, &a, F_GETLK, F_WRLCK, &got), 0);
	EXPECT_EQ(got.l_type, F_UNLCK);
	vput(vp);
}

} // namespace
} // namespace kernel
