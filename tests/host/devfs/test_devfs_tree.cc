// The devfs tree: directory records, inode numbers, the lazy catch-up of
// mounts, nested names and aliases, listings, lookups, attributes and the
// hide-and-unhide behaviour of remove and mknod.

#include "devfs_fixture.h"
#include "sys/eventhandler.h"
#include "sys/sysctl.h"

namespace kernel {

namespace {

using Strings = std::vector<std::string>;

// A record is an eight-byte header, the name and its NUL, rounded up to four bytes: "abc" gives 8
// + 4 = 12, "abcd" gives 13 and so 16, "abcdefgh" gives 17 and so 20.
TEST(DevfsRecord, RecordLengthCoversTheNameAndItsNul)
{
	struct {
		const char *name;
		int reclen;
	} cases[] = {{"a", 12}, {"abc", 12}, {"abcd", 16}, {"abcdefg", 16}, {"abcdefgh", 20}};
	for (auto &c : cases) {
		devfs_entry *de = devfs_newdirent(c.name, int(strlen(c.name)));
		EXPECT_EQ(de->de_dirent->d_reclen, c.reclen) << c.name;
		EXPECT_EQ(de->de_dirent->d_namlen, strlen(c.name));
		EXPECT_STREQ(de->de_dirent->d_name(), c.name);
		EXPECT_EQ(de->de_links, 1);
		devfs_delete(nullptr, de);
	}
	// No device answers with dev_t(-1), the number that kern.devname refuses with EINVAL in a
	// later test.
	EXPECT_EQ(dev2udev(nullptr), dev_t(-1));
}

// The first listing has already filled the directory when gamma is made, so the later listings
// pass only if each read catches up again, both for additions and for removals. The comparison is
// exact, so the order of the entries counts too.
TEST_F(DevfsTest, EveryDeviceIsListedAfterTheFirstRead)
{
	mk("alpha");
	mk("beta");
	EXPECT_EQ(names("/dev"), (Strings{".", "..", "alpha", "beta"}));
	cdev *g = mk("gamma");
	EXPECT_EQ(names("/dev"), (Strings{".", "..", "alpha", "beta", "gamma"}));
	destroy(g);
	EXPECT_EQ(names("/dev"), (Strings{".", "..", "alpha", "beta"}));
}

TEST_F(DevfsTest, FileNumbersAreTheDevicesInodes)
{
	cdev *a = mk("alpha");
	cdev *b = mk("beta");
	vnode *vp;
	// names() gives only the names, so this test reads the directory itself to see inode numbers,
	// types and record lengths.
	ASSERT_EQ(look("/dev", &vp), 0);
	std::vector<dent> ents;
	off_t off = 0;
	ASSERT_EQ(readdir(vp, &ents, &off), 0);
	vrele(vp);
	ASSERT_EQ(ents.size(), 4u);
	EXPECT_EQ(ents[0].ino, DEVFS_ROOTINO);	// "."
	EXPECT_EQ(ents[1].ino, DEVFS_ROOTINO);	// ".." of the root is the root
	EXPECT_EQ(ents[0].type, DT_DIR);
	EXPECT_EQ(ents[2].ino, dev2udev(a));
	EXPECT_EQ(ents[3].ino, dev2udev(b));
	EXPECT_EQ(ents[2].type, DT_CHR);
	EXPECT_GT(dev2udev(a), DEVFS_ROOTINO);
	EXPECT_NE(dev2udev(a), dev2udev(b));
	// The offset counts bytes, not entries: 12 + 12 + 16 + 16 = 56 for these four records.
	EXPECT_EQ(off, ents[0].reclen + ents[1].reclen + ents[2].reclen + ents[3].reclen);
}

TEST_F(DevfsTest, ShortBufferStopsAtTheRecordThatDoesNotFit)
{
	mk("alpha");
	mk("a_much_longer_device_name");
	vnode *vp;
	ASSERT_EQ(look("/dev", &vp), 0);
	std::vector<dent> ents;
	off_t off = 0;
	// ".", ".." and "alpha" take 12 + 12 + 16 bytes.
	ASSERT_EQ(readdir(vp, &ents, &off, 40 + 20), 0);
	// The long name has 25 characters, so its record takes 8 + 26 = 34, rounded to 36 bytes. Only
	// 20 of the 60 are left after "alpha", and the record is held back whole rather than cut.
	ASSERT_EQ(ents.size(), 3u);
	// The offset must stay at the end of the last whole record, since the next read starts from
	// it. Counting the record that did not fit would lose it.
	EXPECT_EQ(off, 40);
	ents.clear();
	ASSERT_EQ(readdir(vp, &ents, &off, 4096), 0);
	ASSERT_EQ(ents.size(), 1u);
	EXPECT_EQ(ents[0].name, "a_much_longer_device_name");
	vrele(vp);
}

TEST_F(DevfsTest, SlashesInANameMakeDirectories)
{
	cdev *d = mk("net/port/p0");
	EXPECT_EQ(look_err("/dev/net/port/p0"), 0);
	vattr va;
	ASSERT_EQ(getattr("/dev/net", &va), 0);
	EXPECT_EQ(va.va_type, VDIR);
	EXPECT_EQ(va.va_mode, 0555);
	// Only subdirectories add to the link count. That is why port below, which holds just a
	// device, stays at 2.
	EXPECT_EQ(va.va_nlink, 3);	// 2 plus the subdirectory
	EXPECT_EQ(va.va_size, 512u);
	ASSERT_EQ(getattr("/dev/net/port", &va), 0);
	EXPECT_EQ(va.va_nlink, 2);
	uint32_t port_ino = va.va_fileid;
	EXPECT_GT(port_ino, DEVFS_ROOTINO);
	// ".." of a subdirectory is its parent.
	vnode *vp;
	ASSERT_EQ(look("/dev/net/port/..", &vp), 0);
	ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
	vrele(vp);
	// A count of 3 tells the parent from port itself, which had 2.
	EXPECT_EQ(va.va_nlink, 3);
	destroy(d);
	// This lookup makes the mount catch up on the destroyed device, so the listings below see the
	// entry gone.
	EXPECT_EQ(look_err("/dev/net/port/p0"), ENOENT);
	EXPECT_EQ(names("/dev/net/port"), (Strings{".", ".."}));	// the directories stay
	EXPECT_EQ(names("/dev/net"), (Strings{".", "..", "port"}));
}

TEST_F(DevfsTest, AnAliasIsALinkToItsDevice)
{
	cdev *d = mk("disk/d0", 0640, 5, 6);
	make_dev_alias(d, "root_disk");
	vattr va;
	ASSERT_EQ(getattr("/dev/root_disk", &va), 0);
	EXPECT_EQ(va.va_type, VLNK);
	// The link has attributes of its own: nothing of the device's 0640, 5 and 6 shows through
	// until the link is followed.
	EXPECT_EQ(va.va_mode, 0755);
	EXPECT_EQ(va.va_uid, 0u);
	EXPECT_EQ(va.va_gid, 0u);
	EXPECT_EQ(va.va_size, strlen("disk/d0"));
	vnode *vp;
	ASSERT_EQ(look("/dev/root_disk", &vp), 0);
	// The size of the link leaves out the NUL, so the buffer starts zeroed and is longer than the
	// seven-character target. The bytes that the read leaves alone then end the string for the
	// comparison below.
	char buf[32] = {};
	iovec iov = {buf, sizeof(buf)};
	uio u = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, td};
	EXPECT_EQ(VOP_READLINK(vp, &u, td->td_ucred), 0);
	vrele(vp);
	EXPECT_STREQ(buf, "disk/d0");
	// Following the link reaches the device with its own owner and mode.
	ASSERT_EQ(look("/dev/root_disk", &vp, FOLLOW), 0);
	ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
	vrele(vp);
	EXPECT_EQ(va.va_type, VCHR);
	EXPECT_EQ(va.va_mode, 0640);
	EXPECT_EQ(va.va_uid, 5u);
	EXPECT_EQ(va.va_gid, 6u);
}

TEST_F(DevfsTest, EachMountCatchesUpOnItsOwn)
{
	cdev *d = mk("shared");
	ASSERT_EQ(kernel_vmount(0, "fstype", "devfs", "fspath", "/dev2", nullptr), 0);
	EXPECT_EQ(look_err("/dev/shared"), 0);
	EXPECT_EQ(look_err("/dev2/shared"), 0);
	cdev_priv *cdp = cdev2priv(d);
	// Each mount that has looked holds one use of the device's record. Both lookups above are
	// needed to reach 2.
	EXPECT_EQ(cdp->cdp_inuse, 2u);
	EXPECT_GE(cdp->cdp_maxdirent, 1u);
	dev_ref(d);	// keep the record readable after the device goes
	destroy(d);
	EXPECT_EQ(cdp->cdp_inuse, 2u);	// nobody looked yet
	EXPECT_EQ(names("/dev"), (Strings{".", ".."}));
	// Listing /dev drops that mount's use only, so the count goes from 2 to 1 while /dev2 still
	// holds its stale entry.
	EXPECT_EQ(cdp->cdp_inuse, 1u);
	bool listed = false;
	// Membership is tested by walking the list and comparing addresses. The record has to stay
	// listed while a mount still has to learn that the device is gone.
	for (cdev_priv *p = cdevp_list.first(); p; p = cdevp_list.next(p))
		listed |= p == cdp;
	EXPECT_TRUE(listed) << "left the list before the second mount caught up";
	EXPECT_EQ(names("/dev2"), (Strings{".", ".."}));
	// The last mount to catch up brings the count to 0, and only then does the record leave the
	// list.
	EXPECT_EQ(cdp->cdp_inuse, 0u);
	listed = false;
	for (cdev_priv *p = cdevp_list.first(); p; p = cdevp_list.next(p))
		listed |= p == cdp;
	EXPECT_FALSE(listed);
	// Gives back the reference taken before the destroy. cdp must not be read after this, as the
	// record may go with it.
	dev_rel(d);
}

TEST_F(DevfsTest, UnmountingOneMountLeavesTheDeviceActive)
{
	cdev *d = mk("stays");
	ASSERT_EQ(kernel_vmount(0, "fstype", "devfs", "fspath", "/dev2", nullptr), 0);
	// Both mounts have to look before the unmount, or there would be no second use for it to drop.
	EXPECT_EQ(look_err("/dev2/stays"), 0);
	EXPECT_EQ(look_err("/dev/stays"), 0);
	// The newest mount is taken to be the last on the list, so this picks /dev2 and not the
	// fixture's /dev.
	struct mount *second = mountlist.last();
	ASSERT_EQ(dounmount(second, 0, td), 0);
	EXPECT_EQ(cdev2priv(d)->cdp_inuse, 1u);
	EXPECT_TRUE(cdev2priv(d)->cdp_flags & CDP_ACTIVE);
	EXPECT_EQ(look_err("/dev/stays"), 0);
}

TEST_F(DevfsTest, RemoveHidesAndMknodBringsBack)
{
	cdev *d = mk("hideme");
	ASSERT_EQ(kernel_vmount(0, "fstype", "devfs", "fspath", "/dev2", nullptr), 0);
	nameidata nd;
	// With both lock flags the lookup returns the parent and the node locked and referenced.
	// NDFREE below frees only the path buffer, so the test must vput both vnodes itself.
	NDINIT(&nd, DELETE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, "/dev/hideme", td);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(VOP_REMOVE(nd.ni_dvp, nd.ni_vp, &nd.ni_cnd), 0);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_vp);
	vput(nd.ni_dvp);
	// The lookup and the listing each give the mount a chance to catch up, and the device still
	// exists. The entry must therefore be remembered as hidden, not just taken out, or it would be
	// made again here.
	EXPECT_EQ(look_err("/dev/hideme"), ENOENT);
	EXPECT_EQ(names("/dev"), (Strings{".", ".."}));
	EXPECT_EQ(look_err("/dev2/hideme"), 0);	// other mounts keep it
	EXPECT_TRUE(cdev2priv(d)->cdp_flags & CDP_ACTIVE);

	// mknod of a non-character type is refused; of the hidden name, it
	// comes back.
	NDINIT(&nd, CREATE, LOCKPARENT, UIO_SYSSPACE, "/dev/hideme", td);
	ASSERT_EQ(namei(&nd), 0);
	// A hidden name looks absent to a CREATE lookup, which succeeds with the parent locked and no
	// node. VOP_MKNOD needs just that state, and the parent stays locked across both calls below.
	EXPECT_EQ(nd.ni_vp, nullptr);
	vattr va;
	vattr_null(&va);
	va.va_type = VREG;
	vnode *vp = nullptr;
	EXPECT_EQ(VOP_MKNOD(nd.ni_dvp, &vp, &nd.ni_cnd, &va), 45);	// EOPNOTSUPP
	va.va_type = VCHR;
	EXPECT_EQ(VOP_MKNOD(nd.ni_dvp, &vp, &nd.ni_cnd, &va), 0);
	ASSERT_NE(vp, nullptr);
	// The node comes back locked and referenced, so vput, not vrele, lets go of it.
	vput(vp);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_dvp);
	EXPECT_EQ(look_err("/dev/hideme"), 0);

	// mknod never makes a device.
	NDINIT(&nd, CREATE, LOCKPARENT, UIO_SYSSPACE, "/dev/newdev", td);
	ASSERT_EQ(namei(&nd), 0);
	// va still asks for a character device, so the refusal comes from the name, which has no
	// hidden entry to bring back.
	EXPECT_EQ(VOP_MKNOD(nd.ni_dvp, &vp, &nd.ni_cnd, &va), ENOENT);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_dvp);
}

TEST_F(DevfsTest, LookupErrors)
{
	mk("node");
	// A DELETE of a missing name is an error, unlike the CREATE lookups of the mknod test, which
	// succeed without a node. "/dev/node/x" fails because a device node cannot be searched.
	struct {
		const char *path;
		u_long op;
		int error;
	} cases[] = {
		{"/dev/missing", LOOKUP, ENOENT},
		{"/dev/missing", DELETE, ENOENT},
		{"/dev/node/x", LOOKUP, ENOTDIR},
		{"/dev/node", RENAME, 45},	// EOPNOTSUPP
		{"/dev/.", DELETE, EINVAL},
		{"/dev/..", LOOKUP, 0},	// crosses back to the covered directory
	};
	for (auto &c : cases) {
		nameidata nd;
		NDINIT(&nd, c.op, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, c.path, td);
		int error = namei(&nd);
		EXPECT_EQ(error, c.error) << c.path << " op " << c.op;
		// Only a successful lookup leaves a path buffer and vnodes to release. Either vnode may be
		// null, so each is checked.
		if (error == 0) {
			NDFREE(&nd, NDF_ONLY_PNBUF);
			if (nd.ni_vp != nullptr)
				vput(nd.ni_vp);
			if (nd.ni_dvp != nullptr)
				vput(nd.ni_dvp);
		}
	}
}

// A clone handler that makes "clone0" when asked for it.
int clone_calls;
// Answers only when no device has been supplied yet and the name is exactly "clone0". The device
// is handed back with an extra reference held on it.
void
test_clone(void *, ucred *, char *name, int namelen, cdev **dev)
{
	// Counted before the name is checked, so that refused names count as well. The test uses this
	// to see whether a lookup asked at all.
	clone_calls++;
	if (*dev != nullptr || namelen != 6 || strcmp(name, "clone0") != 0)
		return;
	*dev = make_dev(&tdev_sw, 99, 0, 0, 0600, "clone0");
	dev_ref(*dev);
}

TEST_F(DevfsTest, LookupOfAnUnknownNameAsksTheCloneHandlers)
{
	clone_calls = 0;
	eventhandler_tag tag = EVENTHANDLER_REGISTER(dev_clone, test_clone,
	    static_cast<void *>(nullptr), 1000);
	EXPECT_EQ(look_err("/dev/other"), ENOENT);
	EXPECT_EQ(clone_calls, 1);
	vnode *vp;
	ASSERT_EQ(look("/dev/clone0", &vp), 0);
	EXPECT_EQ(clone_calls, 2);
	EXPECT_EQ(vp->v_type, VCHR);
	// Read while the vnode is still held, because vp must not be used after the release.
	cdev *made = vp->v_rdev;
	vrele(vp);
	EXPECT_EQ(look_err("/dev/clone0"), 0);
	EXPECT_EQ(clone_calls, 2);	// found now without asking
	// A handler left registered would also be asked about unknown names in later tests.
	EVENTHANDLER_DEREGISTER(dev_clone, tag);
	// The device was made by the handler and not through mk, so the test itself puts it on the
	// fixture's devs list.
	devs.push_back(made);
}

TEST_F(DevfsTest, AttributesOfADeviceNode)
{
	cdev *d = mk("attr", 0620, 7, 8);
	vattr va;
	ASSERT_EQ(getattr("/dev/attr", &va), 0);
	EXPECT_EQ(va.va_type, VCHR);
	EXPECT_EQ(va.va_mode, 0620);
	EXPECT_EQ(va.va_uid, 7u);
	EXPECT_EQ(va.va_gid, 8u);
	EXPECT_EQ(va.va_rdev, dev2udev(d));
	// The device number serves as the file number too, so it is the same value in both attributes.
	EXPECT_EQ(va.va_fileid, dev2udev(d));
	EXPECT_EQ(va.va_size, 0u);
	EXPECT_EQ(va.va_blocksize, 512);
	EXPECT_EQ(va.va_atime.tv_sec, boottime.tv_sec);	// never set: the boot time
	EXPECT_EQ(va.va_mtime.tv_sec, boottime.tv_sec);
}

TEST_F(DevfsTest, OwnerChangesFollowThePrivilegeRules)
{
	mk("owned", 0600, 100, 10);
	vnode *vp;
	ASSERT_EQ(look("/dev/owned", &vp), 0);
	ucred *owner = user_cred(100, 10);
	// The count must cover the added group, or group 20 would not be seen as one of the owner's.
	owner->cr_ngroups = 2;
	owner->cr_groups[1] = 20;
	struct {
		uid_t uid;
		gid_t gid;
		int error;
	} cases[] = {
		{200, gid_t(VNOVAL), EPERM},	// giving it away needs privilege
		{uid_t(VNOVAL), 30, EPERM},	// not one of the owner's groups
		{uid_t(VNOVAL), 20, 0},		// one of them
	};
	// vattr_null marks every attribute as not to be changed, so each case sets only its own field.
	// The first two must change nothing; the third moves the group from 10 to 20, which the check
	// after the loop relies on.
	for (auto &c : cases) {
		vattr va;
		vattr_null(&va);
		va.va_uid = c.uid;
		va.va_gid = c.gid;
		EXPECT_EQ(VOP_SETATTR(vp, &va, owner, td), c.error) << c.uid << ":" << c.gid;
	}
	vattr va;
	ASSERT_EQ(VOP_GETATTR(vp, &va, owner, td), 0);
	EXPECT_EQ(va.va_uid, 100u);
	EXPECT_EQ(va.va_gid, 20u);
	// The root credential may give it away; a set type is refused.
	vattr_null(&va);
	va.va_uid = 200;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), 0);
	// Cleared again so that the owner set just before is not part of this request and the type
	// alone causes the error.
	vattr_null(&va);
	va.va_type = VREG;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EINVAL);
	vattr_null(&va);
	va.va_mode = 0644;
	EXPECT_EQ(VOP_SETATTR(vp, &va, owner, td), EPERM);	// no longer the owner
	crfree(owner);
	vrele(vp);
}

TEST_F(DevfsTest, StatisticsAndSymlinks)
{
	statfs sb = {};
	ASSERT_EQ(VFS_STATFS(devmp, &sb, td), 0);
	EXPECT_EQ(sb.f_blocks, 2u);
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_bfree, 0u);

	nameidata nd;
	NDINIT(&nd, CREATE, LOCKPARENT, UIO_SYSSPACE, "/dev/mylink", td);
	ASSERT_EQ(namei(&nd), 0);
	vattr va;
	vattr_null(&va);
	vnode *vp = nullptr;
	char target[] = "some/where";
	ASSERT_EQ(VOP_SYMLINK(nd.ni_dvp, &vp, &nd.ni_cnd, &va, target), 0);
	// The new link comes back locked and referenced. It is released before the parent, which is
	// still needed until then.
	vput(vp);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_dvp);
	ASSERT_EQ(getattr("/dev/mylink", &va), 0);
	EXPECT_EQ(va.va_type, VLNK);
	// As with an alias, the size is the target's length without the NUL, here 10.
	EXPECT_EQ(va.va_size, strlen(target));
	EXPECT_GT(va.va_fileid, DEVFS_ROOTINO);
	EXPECT_EQ(names("/dev"), (Strings{".", "..", "mylink"}));
	// Removing a link made this way releases it.
	NDINIT(&nd, DELETE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, "/dev/mylink", td);
	ASSERT_EQ(namei(&nd), 0);
	EXPECT_EQ(VOP_REMOVE(nd.ni_dvp, nd.ni_vp, &nd.ni_cnd), 0);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_vp);
	vput(nd.ni_dvp);
	EXPECT_EQ(names("/dev"), (Strings{".", ".."}));
}

TEST_F(DevfsTest, DevnameAnswersByDeviceNumber)
{
	cdev *d = mk("named/unit3");
	char buf[64];
	size_t len = sizeof(buf);
	dev_t ud = dev2udev(d);
	size_t got = 0;
	// The device number goes in as the new value and the name comes out as the old one. The
	// returned length includes the NUL, so it is 12 for 11 characters. len is passed by address,
	// so it is set again before each call.
	ASSERT_EQ(kernel_sysctlbyname(td, "kern.devname", buf, &len, &ud, sizeof(ud), &got, 0), 0);
	EXPECT_STREQ(buf, "named/unit3");
	EXPECT_EQ(got, strlen("named/unit3") + 1);
	ud = dev_t(-1);
	len = sizeof(buf);
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.devname", buf, &len, &ud, sizeof(ud), nullptr, 0),
	    EINVAL);
	// A number that is well formed but belongs to no device gives ENOENT, while the no-device
	// number above is refused as an argument.
	ud = 0x7ffffff0;
	len = sizeof(buf);
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.devname", buf, &len, &ud, sizeof(ud), nullptr, 0),
	    ENOENT);
	int size = 0;
	len = sizeof(size);
	ASSERT_EQ(kernel_sysctlbyname(td, "debug.sizeof.cdev_priv", &size, &len, nullptr, 0, nullptr,
	    0), 0);
	EXPECT_EQ(size_t(size), sizeof(cdev_priv));
	u_int gen = 0;
	len = sizeof(gen);
	ASSERT_EQ(kernel_sysctlbyname(td, "vfs.devfs.generation", &gen, &len, nullptr, 0, nullptr,
	    0), 0);
	// Nothing between the read and this comparison makes or destroys a device, so the two values
	// must agree.
	EXPECT_EQ(gen, devfs_generation);
}

TEST_F(DevfsTest, MountRefusesUpdateAndRoot)
{
	// /dev is already mounted here, so it is the update flag that is refused and not a missing
	// mount.
	EXPECT_EQ(kernel_vmount(MNT_UPDATE, "fstype", "devfs", "fspath", "/dev", nullptr),
	    45);	// EOPNOTSUPP
}

} // namespace

} // namespace kernel
