// The null layer over memfs: the same files seen through a second mount,
// changes passing through to the lower directory, read-only views,
// renames across mounts, and clean unmounts.

#include "../vfs/fs_calls_fixture.h"
#include "fs/nullfs/null.h"
#include "sys/stat.h"
#include "../kern/kernel_namei.h"

namespace kernel {

namespace {

// Every test starts with /d mounted a second time at /upper, so one file can be reached by a lower
// path and an upper one.
class NullfsTest : public FsCalls {
protected:
	void SetUp() override
	{
		FsCalls::SetUp();
		// Registration lasts for the whole process, so a second test must not repeat it.
		static bool registered;
		if (!registered)
			ASSERT_EQ(vfs_register(&null_vfsconf), 0);
		registered = true;
		// The mount points are added straight to the memfs tree, as a mount needs an existing
		// directory to cover.
		memfs_add(rootmp, root(), "upper", VDIR);
		memfs_add(rootmp, root(), "ro", VDIR);
		ASSERT_EQ(kernel_vmount(0, "fstype", "nullfs", "fspath", "/upper", "target", "/d",
		    nullptr), 0);
		// Read right after the mount, while the new mount is still the last on the list.
		nullmp = mountlist.last();
	}

	struct mount *nullmp = nullptr;

	// Nothing is left in use or locked but the two roots and the lower
	// directory the null mount's root stands for.
	bool layer_released()
	{
		// Vnodes held by the old descriptor table would count as still in use, so it is freed
		// first. Later calls need a table, hence the fresh one with the usual 022 mask.
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		proc0.p_fd->fd_cmask = 022;
		bool ok = td->td_locks == 0;
		vnode *nullroot = MOUNTTONULLMOUNT(nullmp)->nullm_rootvp;
		vnode *lowerroot = NULLVPTOLOWERVP(nullroot);
		// The covered directory is held by the mount, and a writable
		// mount's syncer vnode by the syncer.
		for (struct mount *mp : {rootmp, nullmp}) {
			for (vnode *vp = mp->mnt_vnodelist_first; vp != nullptr;
			    vp = vp->v_mntlink.tqe_next) {
				// The listed vnodes should have exactly one use and all others none. The lock is
				// counted through v_vnlock because a null vnode shares its lower vnode's lock.
				int want = vp == rootvnode || vp == nullroot || vp == lowerroot ||
				    vp == nullmp->mnt_vnodecovered || vp == mp->mnt_syncer ? 1 : 0;
				bool good = vp->v_usecount == want && lockcount(vp->v_vnlock) == 0;
				if (!good)
					ADD_FAILURE() << vp->v_tag << " vnode type " << vp->v_type
					    << " use " << vp->v_usecount << " locks "
					    << lockcount(vp->v_vnlock);
				// The loop goes on after a bad vnode, so one run reports all of them.
				ok &= good;
			}
		}
		return ok;
	}

	// On success the vnode comes back referenced and locked, and the caller has to vput() it.
	int vn(const char *path, vnode **vpp)
	{
		return kernel_lookup(path, FOLLOW | LOCKLEAF, td, vpp);
	}

	int getattr(const char *path, vattr *va)
	{
		vnode *vp;
		int error = vn(path, &vp);
		if (error == 0) {
			error = VOP_GETATTR(vp, va, td->td_ucred, td);
			vput(vp);
		}
		return error;
	}

	// Errors come back as text such as "error 30", so a failed read shows up in the comparison. At
	// most 256 bytes are read.
	std::string read_all(const char *path)
	{
		int fd = open_fd(path, O_RDONLY);
		if (fd < 0)
			return "error " + std::to_string(-fd);
		char buf[256];
		int n = rw(fd, buf, sizeof(buf), false);
		EXPECT_EQ(close_fd(fd), 0);
		return n < 0 ? "error " + std::to_string(-n) : std::string(buf, size_t(n));
	}
};

TEST_F(NullfsTest, SameFilesWithTheNullMountsId)
{
	write_file("/d/f", "lower data");
	vattr lower, upper;
	ASSERT_EQ(getattr("/d/f", &lower), 0);
	ASSERT_EQ(getattr("/upper/f", &upper), 0);
	EXPECT_EQ(upper.va_fileid, lower.va_fileid);
	EXPECT_EQ(upper.va_size, lower.va_size);
	EXPECT_EQ(upper.va_mode, lower.va_mode);
	// The file id comes from the lower file, but the file system id is replaced by the null
	// mount's own, which keeps the two views apart.
	EXPECT_EQ(upper.va_fsid, uint32_t(nullmp->mnt_stat.f_fsid.val[0]));
	EXPECT_NE(upper.va_fsid, lower.va_fsid);
	EXPECT_EQ(read_all("/upper/f"), "lower data");
}

TEST_F(NullfsTest, OneNullVnodePerLowerVnode)
{
	// Each vnode is released before the next lookup: both layers share one lock, so looking up
	// /d/f with /upper/f still locked would ask for a lock this thread already holds.
	vnode *a, *b, *dot, *dir;
	ASSERT_EQ(vn("/upper/f", &a), 0);
	EXPECT_EQ(a->v_op, &null_vnodeops);
	EXPECT_EQ(a->v_vnlock, NULLVPTOLOWERVP(a)->v_vnlock) << "the lock is shared";
	vput(a);
	ASSERT_EQ(vn("/upper/f", &b), 0);
	vnode *lower_b = NULLVPTOLOWERVP(b);
	vput(b);
	vnode *lower;
	ASSERT_EQ(vn("/d/f", &lower), 0);
	EXPECT_EQ(lower, lower_b);
	vput(lower);
	ASSERT_EQ(vn("/upper", &dir), 0);
	// Only the address is kept, to be compared after the release.
	vnode *d = dir;
	vput(dir);
	ASSERT_EQ(vn("/upper/.", &dot), 0);
	EXPECT_EQ(dot, d) << "\".\" is the same null vnode";
	vput(dot);
}

TEST_F(NullfsTest, CreateWriteAndRemovePassThrough)
{
	int fd = open_fd("/upper/new", O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	char text[] = "written above";
	ASSERT_EQ(rw(fd, text, int(strlen(text)), true), int(strlen(text)));
	ASSERT_EQ(close_fd(fd), 0);
	// Looks at the memfs tree itself, past the null layer, so the file must really exist below.
	ASSERT_NE(node_of("/d/new"), nullptr);
	EXPECT_EQ(read_all("/d/new"), "written above");
	ASSERT_EQ(kern_mkdir(td, "/upper/sub", UIO_SYSSPACE, 0755), 0);
	ASSERT_NE(node_of("/d/sub"), nullptr);
	EXPECT_EQ(node_of("/d/sub")->type, VDIR);
	ASSERT_EQ(kern_rename(td, "/upper/new", "/upper/sub/moved", UIO_SYSSPACE), 0);
	EXPECT_EQ(read_all("/d/sub/moved"), "written above");
	ASSERT_EQ(kern_unlink(td, "/upper/sub/moved", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_rmdir(td, "/upper/sub", UIO_SYSSPACE), 0);
	EXPECT_EQ(node_of("/d/sub"), nullptr);
	// Comes last because the check replaces the descriptor table.
	EXPECT_TRUE(layer_released());
}

TEST_F(NullfsTest, RenameToAnotherMountIsRefused)
{
	// /e lies outside the null mount, so the rename crosses mounts although memfs holds both
	// directories.
	EXPECT_EQ(kern_rename(td, "/upper/f", "/e/f", UIO_SYSSPACE), EXDEV);
	EXPECT_NE(node_of("/d/f"), nullptr);
	EXPECT_TRUE(layer_released()) << "every vnode of the rename is released";
}

TEST_F(NullfsTest, ReadOnlyViewRefusesChanges)
{
	// A second null mount over the same /d; the one at /upper stays writable, and nullmp still
	// points to it.
	ASSERT_EQ(kernel_vmount(MNT_RDONLY, "fstype", "nullfs", "fspath", "/ro", "target", "/d",
	    nullptr), 0);
	EXPECT_EQ(read_all("/ro/f"), read_all("/d/f"));
	EXPECT_EQ(kern_unlink(td, "/ro/f", UIO_SYSSPACE), EROFS);
	EXPECT_EQ(kern_rename(td, "/ro/f", "/ro/g", UIO_SYSSPACE), EROFS);
	// open_fd() gives the error negated, while the kern_ calls give it as it is.
	EXPECT_EQ(open_fd("/ro/f", O_WRONLY), -EROFS);
	EXPECT_EQ(open_fd("/ro/created", O_WRONLY | O_CREAT, 0644), -EROFS);
	EXPECT_EQ(kern_access(td, "/ro/f", UIO_SYSSPACE, 2), EROFS);
	EXPECT_EQ(kern_chmod(td, "/ro/f", UIO_SYSSPACE, 0600), EROFS);
	EXPECT_NE(node_of("/d/f"), nullptr);
}

TEST_F(NullfsTest, MountNeedsATargetAndNoUpdate)
{
	EXPECT_EQ(kernel_vmount(0, "fstype", "nullfs", "fspath", "/ro", nullptr), EINVAL);
	EXPECT_EQ(kernel_vmount(0, "fstype", "nullfs", "fspath", "/ro", "target", "/nowhere",
	    nullptr), ENOENT);
	EXPECT_EQ(kernel_vmount(MNT_UPDATE, "fstype", "nullfs", "fspath", "/upper", "target", "/d",
	    nullptr), EOPNOTSUPP);
	struct statfs sb{}, lower{};
	ASSERT_EQ(VFS_STATFS(nullmp, &sb, td), 0);
	ASSERT_EQ(VFS_STATFS(rootmp, &lower, td), 0);
	// The block figures are those of the file system that holds /d, which is the root mount.
	EXPECT_EQ(sb.f_bsize, lower.f_bsize);
	EXPECT_EQ(sb.f_blocks, lower.f_blocks);
	EXPECT_STREQ(nullmp->mnt_stat.f_mntfromname, "/d");
}

} // namespace

} // namespace kernel
