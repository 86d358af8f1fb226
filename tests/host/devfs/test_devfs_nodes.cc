// Device nodes: opening a devfs node opens the device through its switch,
// and an open file's read, write, ioctl and poll go straight to it; last
// close, destroyed devices, the device-name request and unmount refusal.

#include "devfs_fileio.h"
#include "devfs_fixture.h"
#include "sys/priv.h"

namespace kernel {

namespace {

class DevfsNodes : public DevfsTest {
protected:
	// Opens path like the open call: returns the unlocked vnode.
	int open_node(const char *path, int flags, vnode **vpp, int fdidx = -1)
	{
		nameidata nd;
		NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, td);
		int error = vn_open(&nd, &flags, 0, fdidx);
		*vpp = nullptr;
		if (error != 0)
			return error;
		// vn_open hands back the vnode referenced and locked. Only the path buffer is freed here
		// and the lock dropped, so the reference passes to the caller, who gives it back through a
		// close.
		NDFREE(&nd, NDF_ONLY_PNBUF);
		(void)VOP_UNLOCK(nd.ni_vp, 0, td);
		*vpp = nd.ni_vp;
		return 0;
	}
};

TEST_F(DevfsNodes, ReadWritePollAndIoctlReachTheSwitch)
{
	cdev *d = mk("tdev0", 0666);
	vnode *vp;
	ASSERT_EQ(open_node("/dev/tdev0", FREAD | FWRITE, &vp), 0);
	EXPECT_EQ(tdev.opens, 1);
	EXPECT_EQ(vp->v_type, VCHR);
	EXPECT_EQ(vp->v_rdev, d);
	EXPECT_EQ(d->si_iosize_max, 65536);	// set on first open
	file *fp = tfile_make(vp, d, FREAD | FWRITE);

	char buf[32] = {};
	int resid;
	ASSERT_EQ(tfile_read(fp, buf, 6, &resid), 0);
	EXPECT_STREQ(buf, "device");
	EXPECT_EQ(tfile_offset(fp), 6);	// the file's offset moves
	// Asks for 32 bytes with 5 of the 11 left, so resid is 27 and 32 - 27 = 5 bytes are compared.
	// A plain string compare would fail: the sixth byte still holds the "e" of the first read.
	ASSERT_EQ(tfile_read(fp, buf, sizeof(buf), &resid), 0);
	EXPECT_EQ(std::string(buf, size_t(int(sizeof(buf)) - resid)), " data");
	EXPECT_EQ(tdev.reads, 2);
	EXPECT_NE(d->si_atime.tv_sec, 0);

	// The file's offset is 11 by now, but tdev_write ignores it and replaces the whole text.
	ASSERT_EQ(tfile_write(fp, "written", 7, &resid), 0);
	EXPECT_EQ(resid, 0);
	EXPECT_STREQ(tdev.data, "written");
	EXPECT_NE(d->si_mtime.tv_sec, 0);
	EXPECT_EQ(d->si_mtime.tv_sec, d->si_ctime.tv_sec);

	EXPECT_EQ(tfile_poll(fp, POLLIN | POLLOUT), POLLIN);
	EXPECT_EQ(tdev.polls, 1);

	int value = 0;
	EXPECT_EQ(tfile_ioctl(fp, 0x2000741a, &value), 0);
	EXPECT_EQ(value, 42);
	EXPECT_EQ(tfile_ioctl(fp, 0x2000741b, &value), ENOTTY);	// not handled
	// Starts at -1 so that the 0 checked below must have been written by the request.
	int type = -1;
	EXPECT_EQ(tfile_ioctl(fp, 0x4004667a, &type), 0);	// descriptor type
	EXPECT_EQ(type, 0);
	EXPECT_EQ(d->si_threadcount, 0u) << "a thread reference left behind";

	EXPECT_EQ(tfile_close(fp), 0);
	EXPECT_EQ(tdev.closes, 1);
	tfile_free(fp);
}

TEST_F(DevfsNodes, DeviceNameRequestNeedsRoomForTheNul)
{
	cdev *d = mk("name5", 0666);
	vnode *vp;
	ASSERT_EQ(open_node("/dev/name5", FREAD, &vp), 0);
	file *fp = tfile_make(vp, d, FREAD);
	char buf[16];
	struct {
		int len;
		void *buf;
	} arg = {5, buf};	// one short of "name5" and its NUL
	EXPECT_EQ(tfile_ioctl(fp, 0x80086678, &arg), EINVAL);
	arg.len = 6;
	EXPECT_EQ(tfile_ioctl(fp, 0x80086678, &arg), 0);
	EXPECT_STREQ(buf, "name5");
	EXPECT_EQ(tfile_close(fp), 0);
	tfile_free(fp);
}

TEST_F(DevfsNodes, OnlyTheLastCloseReachesTheDriver)
{
	// With tdev_sw the driver sees 0 closes after the first file and 1 after the second; with the
	// tracking switch it sees 1 and then 2. One more than the first figure therefore fits both
	// cases.
	struct {
		cdevsw *sw;
		int closes_after_first;
	} cases[] = {{&tdev_sw, 0}, {&tdev_track_sw, 1}};
	int n = 0;
	for (auto &c : cases) {
		// Both cases count in the same global, so the second must start from zero.
		tdev = tdev_counts{};
		std::string name = "twice" + std::to_string(n++);
		cdev *d = mk(name.c_str(), 0666, 0, 0, c.sw);
		std::string path = "/dev/" + name;
		vnode *v1, *v2;
		ASSERT_EQ(open_node(path.c_str(), FREAD, &v1), 0);
		ASSERT_EQ(open_node(path.c_str(), FREAD, &v2), 0);
		// Two opens of one node share a vnode, and its use count of 2 is what tells the first
		// close from the last.
		EXPECT_EQ(v1, v2);
		EXPECT_EQ(vcount(v1), 2);
		file *f1 = tfile_make(v1, d, FREAD), *f2 = tfile_make(v2, d, FREAD);
		EXPECT_EQ(tfile_close(f1), 0);
		EXPECT_EQ(tdev.closes, c.closes_after_first) << c.sw->d_name;
		EXPECT_EQ(tfile_close(f2), 0);
		EXPECT_EQ(tdev.closes, c.closes_after_first + 1) << c.sw->d_name;
		tfile_free(f1);
		tfile_free(f2);
	}
}

TEST_F(DevfsNodes, ADestroyedDeviceGivesEnxioButStillCloses)
{
	cdev *d = mk("going", 0666);
	vnode *vp;
	ASSERT_EQ(open_node("/dev/going", FREAD | FWRITE, &vp), 0);
	file *fp = tfile_make(vp, d, FREAD | FWRITE);
	// Holds the cdev record past the destroy: the file still points at it through f_data, and the
	// calls below go through that file. dev_rel gives it back once the file is gone.
	dev_ref(d);
	(void)VOP_REVOKE(vp, 0);
	destroy(d);
	char buf[4];
	int resid;
	EXPECT_EQ(tfile_read(fp, buf, sizeof(buf), &resid), ENXIO);
	EXPECT_EQ(tfile_write(fp, buf, sizeof(buf), &resid), ENXIO);
	EXPECT_EQ(tfile_ioctl(fp, 0x4004667a, buf), ENXIO);
	// The error number itself is the return value here, not a mask of events.
	EXPECT_EQ(tfile_poll(fp, POLLIN), ENXIO);
	EXPECT_EQ(tfile_close(fp), 0);
	tfile_free(fp);
	dev_rel(d);
	EXPECT_EQ(look_err("/dev/going"), ENOENT);
}

TEST_F(DevfsNodes, AnOpenWithADescriptorSwitchesItsFileOperations)
{
	cdev *d = mk("withfd", 0666);
	file *fp;
	// The slot is reserved before the open, as its index is what lets the device open find the
	// file and switch its operations.
	int fd = tfd_alloc(&fp);
	ASSERT_GE(fd, 0);
	vnode *vp;
	ASSERT_EQ(open_node("/dev/withfd", FREAD, &vp, fd), 0);
	EXPECT_TRUE(tfd_is_device(fp, d));
	EXPECT_EQ(tfd_close(fp, fd, vp, FREAD), 0);
	EXPECT_EQ(tdev.closes, 1);

	// The kernel's own open leaves no file behind it.
	ASSERT_EQ(open_node("/dev/withfd", FREAD, &vp), 0);
	EXPECT_EQ(tdev.opens, 2);
	// Closing through the vnode reaches the driver too, with no file record involved.
	EXPECT_EQ(vn_close(vp, FREAD, td->td_ucred, td), 0);
	EXPECT_EQ(tdev.closes, 2);
}

TEST_F(DevfsNodes, SecureLevelTwoKeepsDisksFromBeingOpenedForWriting)
{
	mk("disk0", 0666, 0, 0, &tdev_disk_sw);
	mk("plain0", 0666);
	int saved = securelevel;
	securelevel = 2;
	vnode *vp;
	// Mode 0666 rules out the permission bits as the cause, and the open count of 0 shows that the
	// refusal comes before the driver is called.
	EXPECT_EQ(open_node("/dev/disk0", FREAD | FWRITE, &vp), EPERM);
	EXPECT_EQ(tdev.opens, 0);
	ASSERT_EQ(open_node("/dev/disk0", FREAD, &vp), 0);
	EXPECT_EQ(vn_close(vp, FREAD, td->td_ucred, td), 0);
	ASSERT_EQ(open_node("/dev/plain0", FREAD | FWRITE, &vp), 0);	// not a disk
	EXPECT_EQ(vn_close(vp, FREAD | FWRITE, td->td_ucred, td), 0);
	// securelevel is global, so later tests would inherit the 2.
	securelevel = saved;
	EXPECT_EQ(tdev.opens, 2);
}

TEST_F(DevfsNodes, AccessFollowsTheNodesMode)
{
	// Mode 0600 gives read and write to uid 100 alone. User 200 in group 20 is neither owner nor
	// group and falls to the last digit, 0.
	mk("private", 0600, 100, 10);
	ucred *other = user_cred(200, 20);
	vnode *vp;
	ASSERT_EQ(look("/dev/private", &vp), 0);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, other, td), EACCES);
	ucred *owner = user_cred(100, 10);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD | VWRITE, owner, td), 0);
	vrele(vp);
	crfree(other);
	crfree(owner);
}

TEST_F(DevfsNodes, UnmountWithAnOpenNodeFailsEvenWhenForced)
{
	mk("busy", 0666);
	vnode *vp;
	ASSERT_EQ(open_node("/dev/busy", FREAD, &vp), 0);
	EXPECT_EQ(dounmount(devmp, MNT_FORCE, td), EBUSY);
	EXPECT_EQ(dounmount(devmp, 0, td), EBUSY);
	// The open must be given back here, or the mount would still be busy when the fixture tears
	// down.
	EXPECT_EQ(vn_close(vp, FREAD, td->td_ucred, td), 0);
}

} // namespace

} // namespace kernel
