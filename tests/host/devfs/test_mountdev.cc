// The device a disk mount names, as the FAT and UFS mounts look it up: a
// disk's device node, which the super-user may always open and anyone
// else as far as the node's mode lets them.

#include "devfs_fixture.h"
#include "sys/errno.h"
#include "sys/mount.h"

namespace kernel {
namespace {

TEST_F(DevfsTest, MountDeviceIsADiskTheThreadMayOpen)
{
	mk("disk0", 0640, 0, 5, &tdev_disk_sw);
	mk("tty0", 0666);
	vnode *devvp = nullptr;
	ASSERT_EQ(vfs_mountdev_lookup("/dev/disk0", true, td, &devvp), 0);
	ASSERT_NE(devvp, nullptr);
	EXPECT_EQ(VOP_ISLOCKED(devvp, td), int(LK_EXCLUSIVE)) << "handed back locked";
	vput(devvp);
	devvp = nullptr;
	EXPECT_EQ(vfs_mountdev_lookup("/dev/tty0", false, td, &devvp), ENOTBLK);
	EXPECT_EQ(vfs_mountdev_lookup("/dev", false, td, &devvp), ENOTBLK);
	EXPECT_EQ(vfs_mountdev_lookup("/dev/disk9", false, td, &devvp), ENOENT);
	EXPECT_EQ(devvp, nullptr);

	// A member of the node's group may read it, not write it; anyone else
	// may do neither.
	vnode *node;
	ASSERT_EQ(look("/dev/disk0", &node), 0);
	ucred *saved = td->td_ucred;
	const struct {
		uid_t uid;
		gid_t gid;
		bool write;
		int error;
	} cases[] = {
		{1000, 5, false, 0},
		{1000, 5, true, EACCES},
		{1000, 1000, false, EACCES},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.uid << "/" << c.gid << (c.write ? " rw" : " ro"));
		td->td_ucred = user_cred(c.uid, c.gid);
		EXPECT_EQ(vfs_mountdev_lookup("/dev/disk0", c.write, td, &devvp), c.error);
		if (c.error == 0) {
			EXPECT_EQ(devvp, node);
			vput(devvp);
		}
		EXPECT_EQ(vfs_mountdev_access(node, c.write, td), c.error);
		EXPECT_EQ(VOP_ISLOCKED(node, td), 0) << "unlocked again after the check";
		crfree(td->td_ucred);
		td->td_ucred = saved;
	}
	EXPECT_EQ(vfs_mountdev_access(node, true, td), 0) << "the super-user may";
	vrele(node);
}

} // namespace
} // namespace kernel
