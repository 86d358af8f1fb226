/*
 * Builds the small world the device-node tests run in: a memfs root, devfs on /dev, and a driver
 * that records calls and serves a short text. A test makes a device with mk() and reaches its
 * switch through devfs; the entries leave their counts and the last ioflag in the global tdev,
 * which SetUp resets, so a test reads there what got through. mk() and destroy() keep devs in step
 * with the live devices, because TearDown destroys whatever is still listed before the base class
 * tears down. The path helpers release the vnodes they look up, except look(), whose caller must
 * vrele.
 */
#pragma once
// A memfs root with devfs mounted on /dev, a test device switch whose
// entries count what reached them, and helpers for lookups and listings.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../kern/sysctl_fixture.h"
#include "../vfs/vfs_fixture.h"
#include "fs/devfs/devfs.h"
#include "sys/conf.h"
#include "sys/eventhandler.h"
#include "sys/poll.h"
#include "sys/uio.h"
#include "../kern/kernel_namei.h"

namespace kernel {

extern vfsconf devfs_vfsconf;

// What the test switch saw.
struct tdev_counts {
	int opens = 0, closes = 0, reads = 0, writes = 0, ioctls = 0, polls = 0;
	int last_ioflag = 0;
	char data[64] = "device data";
};
inline tdev_counts tdev;

inline int tdev_open(cdev *, int, int, thread *) { tdev.opens++; return 0; }
inline int tdev_close(cdev *, int, int, thread *) { tdev.closes++; return 0; }
// Serves the text from uio_offset to its NUL. At or past the end nothing moves and 0 comes back,
// which a reader sees as end of file. With the 11 bytes of "device data" and offset 6, a 32-byte
// request moves 5.
inline int
tdev_read(cdev *, uio *uio, int ioflag)
{
	tdev.reads++;
	tdev.last_ioflag = ioflag;
	int n = int(strlen(tdev.data));
	if (uio->uio_offset >= n)
		return 0;
	int len = n - int(uio->uio_offset);
	return uiomove(tdev.data + uio->uio_offset, len < uio->uio_resid ? len : uio->uio_resid, uio);
}
inline int
tdev_write(cdev *, uio *uio, int ioflag)
{
	tdev.writes++;
	tdev.last_ioflag = ioflag;
	// At most 63 bytes are taken and the buffer is cleared first, so the last byte stays NUL and
	// the strlen in tdev_read ends inside the array.
	int len = uio->uio_resid < 63 ? uio->uio_resid : 63;
	memset(tdev.data, 0, sizeof(tdev.data));
	return uiomove(tdev.data, len, uio);
}
inline int
tdev_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *)
{
	tdev.ioctls++;
	if (cmd == 0x2000741a) {	// a command the driver knows
		*reinterpret_cast<int *>(data) = 42;
		return 0;
	}
	return -3;	// not handled
}
inline int tdev_poll(cdev *, int events, thread *) { tdev.polls++; return events & POLLIN; }

inline cdevsw tdev_sw = [] {
	cdevsw s{};
	s.d_version = D_VERSION;
	s.d_name = "tdev";
	s.d_open = tdev_open;
	s.d_close = tdev_close;
	s.d_read = tdev_read;
	s.d_write = tdev_write;
	s.d_ioctl = tdev_ioctl;
	s.d_poll = tdev_poll;
	return s;
}();

// Copies tdev_sw during initialisation, so it must stay defined below it.
inline cdevsw tdev_disk_sw = [] {
	cdevsw s = tdev_sw;
	s.d_name = "tdisk";
	s.d_flags = 0x2;	// serves a disk
	return s;
}();

inline cdevsw tdev_track_sw = [] {
	cdevsw s = tdev_sw;
	s.d_name = "tdevtrack";
	s.d_flags = 0x80000;	// every close reaches the driver
	return s;
}();

class DevfsTest : public VfsTest {
protected:
	struct mount *devmp = nullptr;
	std::vector<cdev *> devs;

	void SetUp() override
	{
		register_static_sysctls_once();
		VfsTest::SetUp();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);
		// Static because the file system type stays registered for the whole process, while SetUp
		// runs for each test.
		static bool registered;
		if (!registered)
			ASSERT_EQ(vfs_register(&devfs_vfsconf), 0);
		registered = true;
		tdev = tdev_counts{};
		memfs_add(rootmp, root(), "dev", VDIR);
		memfs_add(rootmp, root(), "dev2", VDIR);
		ASSERT_EQ(kernel_vmount(0, "fstype", "devfs", "fspath", "/dev", nullptr), 0);
		devmp = mountlist.last();
	}

	void TearDown() override
	{
		for (cdev *d : devs)
			destroy_dev(d);
		devs.clear();
		VfsTest::TearDown();
		// Records of destroyed devices leave the list once no mount has an
		// entry for them; with every mount gone none may stay.
		for (cdev_priv *cdp = cdevp_list.first(); cdp; cdp = cdevp_list.next(cdp))
			EXPECT_TRUE(cdp->cdp_flags & CDP_ACTIVE) << cdp->cdp_c.si_name << " left behind";
	}

	cdev *mk(const char *name, int mode = 0600, uid_t uid = 0, gid_t gid = 0,
	    cdevsw *sw = &tdev_sw)
	{
		cdev *d = make_dev(sw, int(devs.size()), uid, gid, mode, "%s", name);
		devs.push_back(d);
		return d;
	}

	void destroy(cdev *d)
	{
		// Taken off the list before the destroy, or TearDown would destroy it a second time.
		for (auto it = devs.begin(); it != devs.end(); ++it)
			if (*it == d) {
				devs.erase(it);
				break;
			}
		destroy_dev(d);
	}

	// The vnode of path, referenced and unlocked (null on error).
	int look(const char *path, vnode **vpp, u_long flags = 0)
	{
		return kernel_lookup(path, flags, td, vpp);
	}

	int look_err(const char *path)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (vp != nullptr)
			vrele(vp);
		return error;
	}

	int getattr(const char *path, vattr *va)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (error != 0)
			return error;
		error = VOP_GETATTR(vp, va, td->td_ucred, td);
		vrele(vp);
		return error;
	}

	struct dent {
		uint32_t ino;
		int type;
		std::string name;
		int reclen;
	};

	// Reads a directory with a buffer of bufsize bytes from offset *off.
	int readdir(vnode *vp, std::vector<dent> *out, off_t *off, int bufsize = 4096)
	{
		std::vector<char> space(static_cast<size_t>(bufsize));
		iovec iov = {space.data(), space.size()};
		uio u = kernel_uio(&iov, *off, UIO_READ, td);
		int eof = 0;
		int error = VOP_READDIR(vp, &u, td->td_ucred, &eof, nullptr, nullptr);
		size_t used = size_t(bufsize - u.uio_resid);
		// Records vary in length, so d_reclen gives the step. The fixed part of a record is 8
		// bytes, and the walk ends when fewer remain.
		for (size_t at = 0; at + 8 <= used; ) {
			auto *d = reinterpret_cast<devfs_dirent_rec *>(space.data() + at);
			out->push_back({d->d_fileno, d->d_type, std::string(d->d_name(), d->d_namlen),
			    d->d_reclen});
			at += d->d_reclen;
		}
		*off = u.uio_offset;
		return error;
	}

	// Gives an empty list when dir can't be looked up. It makes a single 4096-byte read, so it
	// suits short directories only.
	std::vector<std::string> names(const char *dir)
	{
		vnode *vp;
		std::vector<std::string> r;
		if (look(dir, &vp) != 0)
			return r;
		std::vector<dent> ents;
		off_t off = 0;
		(void)readdir(vp, &ents, &off);
		vrele(vp);
		for (auto &e : ents)
			r.push_back(e.name);
		return r;
	}
};

} // namespace kernel
