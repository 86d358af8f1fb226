// Self-test of the device file system in the booted kernel: devfs mounts
// as the temporary root the way the root mount does it, its listing shows
// a device made by a test driver, and the node opens, reads, writes, polls
// and closes through the driver's switch; the device's withdrawal and the
// unmount leave nothing behind.

#include "selftest.h"
#include "fs/devfs/devfs.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

// In these three, done receives the bytes moved, also when an error is returned; the poll call
// returns event bits, not an error.
int devfs_selftest_read(vnode *vp, cdev *dev, char *buf, int len, int *done);
int devfs_selftest_write(vnode *vp, cdev *dev, const char *buf, int len, int *done);
int devfs_selftest_poll(vnode *vp, cdev *dev, int events);

namespace {

char echo_buf[64] = "hello from the driver";
int echo_opens, echo_closes;

int echo_open(cdev *, int, int, thread *) { echo_opens++; return 0; }
int echo_close(cdev *, int, int, thread *) { echo_closes++; return 0; }

int
echo_read(cdev *, uio *uio, int)
{
	// The string's length serves as the file size: the initial text gives 21, so a 63-byte read at
	// offset 0 moves 21 bytes and a read at offset 21 moves none, which is end of file.
	int n = int(strlen(echo_buf));
	if (uio->uio_offset >= n)
		return 0;
	int len = n - int(uio->uio_offset);
	return uiomove(echo_buf + uio->uio_offset, len < uio->uio_resid ? len : uio->uio_resid, uio);
}

int
echo_write(cdev *, uio *uio, int)
{
	// At most 63 bytes are taken, so the cleared buffer keeps a NUL for strlen in echo_read. The
	// write offset is ignored: each write replaces the whole text.
	int len = uio->uio_resid < int(sizeof(echo_buf)) - 1 ? uio->uio_resid :
	    int(sizeof(echo_buf)) - 1;
	bzero(echo_buf, sizeof(echo_buf));
	return uiomove(echo_buf, len, uio);
}

int echo_poll(cdev *, int events, thread *) { return events & (POLLIN | POLLOUT); }

cdevsw echo_cdevsw = {
	D_VERSION, 0, "echo",
	echo_open, nullptr, echo_close, echo_read, echo_write, nullptr,
	echo_poll, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	0, 0, 0, 0, {}, nullptr, 0, nullptr,
};

// On success the vnode comes back referenced but unlocked, and the caller must vrele it; on
// failure *vpp is null.
int
lookup(const char *path, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, curthread);
	int error = namei(&nd);
	*vpp = error == 0 ? nd.ni_vp : nullptr;
	// Frees only the path buffer; the vnode reference passes to the caller.
	if (error == 0)
		NDFREE(&nd, NDF_ONLY_PNBUF);
	return error;
}

// Prints the names in directory path on one line; true when want is among
// them.
bool
list(const char *path, const char *want)
{
	vnode *vp;
	if (lookup(path, &vp) != 0)
		return false;
	// The directory is read a buffer at a time to its end: the devices
	// of the boot fill more than one.
	char buf[1024];
	// Lives outside the loop so that uio_offset carries over from one VOP_READDIR to the next;
	// only the buffer description is set afresh.
	uio u{};
	int eof = 0;
	int error = 0;
	bool found = false;
	char names[128] = "";
	// Appends to the line; snprintf cuts off what does not fit in the 128 bytes.
	auto note = [&names](const char *name) {
		size_t n = strlen(names);
		snprintf(names + n, sizeof(names) - n, " %s", name);
	};
	do {
		iovec iov = {buf, sizeof(buf)};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = sizeof(buf);
		u.uio_segflg = UIO_SYSSPACE;
		u.uio_rw = UIO_READ;
		u.uio_td = curthread;
		error = VOP_READDIR(vp, &u, curthread->td_ucred, &eof, nullptr, nullptr);
		int used = int(sizeof(buf)) - u.uio_resid;
		// The 8 bytes guard the record's header, which must lie within the filled part before
		// d_reclen is read to step on.
		for (int at = 0; at + 8 <= used; ) {
			auto *d = reinterpret_cast<devfs_dirent_rec *>(buf + at);
			if (strcmp(d->d_name(), want) == 0) {
				found = true;
				note(d->d_name());
			}
			// Apart from want, only dot names are printed, so ordinary devices of the boot do not
			// change the line.
			if (d->d_name()[0] == '.')
				note(d->d_name());
			at += d->d_reclen;
		}
		// A pass that yields nothing ends the loop even if eof was not set.
		if (used == 0)
			break;
	} while (error == 0 && !eof);
	vrele(vp);
	printf("selftest: devfs list %s %d:%s", path, error, names);
	printf("\n");
	return error == 0 && found;
}

void
devfs_selftest(void *)
{
	if (!selftest_enabled("devfs"))
		return;
	thread *td = curthread;
	// Later checks clear it with &=, so a failed one does not keep the rest from running and
	// printing.
	bool ok = true;

	cdev *dev = make_dev(&echo_cdevsw, 0, 0, 0, 0666, "selftest/echo");

	vfsconf *vfsp = vfs_byname("devfs");
	// No vnode is covered, since there is no root yet; "/dev" is just the mount's name, and the
	// paths below start at "/".
	struct mount *mp = vfsp != nullptr ? vfs_mount_alloc(nullptr, vfsp, "/dev", td) : nullptr;
	int error = mp != nullptr ? mp->mnt_op->vfs_mount(mp, td) : ENODEV;
	vnode *rvp = nullptr;
	if (error == 0) {
		mountlist.insert_tail(mp);
		error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	}
	if (error == 0) {
		// rootvnode takes over the reference from VFS_ROOT; only the lock is dropped.
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
		vfs_unbusy(mp, td);
	}
	printf("selftest: devfs mount %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}

	ok &= list("/", "selftest");
	ok &= list("/selftest", "echo");

	vnode *vp;
	int flags = FREAD | FWRITE;
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, "/selftest/echo", td);
	error = vn_open(&nd, &flags, 0, -1);
	vp = error == 0 ? nd.ni_vp : nullptr;
	// vn_open returns the vnode locked; the reference is kept until vn_close.
	if (error == 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	printf("selftest: devfs open %d opens %d\n", error, echo_opens);
	ok &= error == 0 && echo_opens == 1;
	if (vp != nullptr) {
		char buf[64] = {};
		int got = 0, put = 0;
		// One byte less than the zeroed buffer, so the text stays NUL-terminated: the driver sends
		// no NUL.
		int e1 = devfs_selftest_read(vp, dev, buf, sizeof(buf) - 1, &got);
		printf("selftest: devfs read %d '%s'\n", e1, buf);
		ok &= e1 == 0 && strcmp(buf, "hello from the driver") == 0;
		const char msg[] = "written through devfs";
		int e2 = devfs_selftest_write(vp, dev, msg, int(strlen(msg)), &put);
		printf("selftest: devfs write %d %d '%s'\n", e2, put, echo_buf);
		ok &= e2 == 0 && strcmp(echo_buf, msg) == 0;
		int revents = devfs_selftest_poll(vp, dev, POLLIN);
		printf("selftest: devfs poll %#x\n", revents);
		// The driver is ready for writing too but answers only the events asked for.
		ok &= revents == POLLIN;
		vattr va;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int e3 = VOP_GETATTR(vp, &va, td->td_ucred, td);
		(void)VOP_UNLOCK(vp, 0, td);
		bool same = e3 == 0 && va.va_rdev == dev2udev(dev) && va.va_fileid == dev2udev(dev);
		printf("selftest: devfs stat %d inode %s\n", e3, same ? "match" : "differ");
		ok &= same;
		// Takes the mode used at open and drops the reference, so no vrele follows.
		int e4 = vn_close(vp, FREAD | FWRITE, td->td_ucred, td);
		printf("selftest: devfs close %d closes %d\n", e4, echo_closes);
		ok &= e4 == 0 && echo_closes == 1;
	}

	destroy_dev(dev);
	// ENOENT is wanted; vp is non-null only if the name was still found.
	error = lookup("/selftest/echo", &vp);
	if (vp != nullptr)
		vrele(vp);
	printf("selftest: devfs destroyed lookup %d\n", error);
	ok &= error == ENOENT;

	vfs_unmountall();
	printf("selftest: devfs unmounted: mounts %s, vnodes %lu\n",
	    mountlist.empty() ? "none" : "left", numvnodes);
	// A vnode reference left over from the steps above would show here as a nonzero count.
	ok &= mountlist.empty() && numvnodes == 0 && rootvnode == nullptr;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}

} // namespace

SYSINIT(devfs_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, devfs_selftest, nullptr);

} // namespace kernel
