/*
 * Mounts a file system from a memory image on /mnt and gives tests short helpers for looking up,
 * reading and listing what is in it. A test fills disk.image and calls mount_with, which attaches
 * the disk, performs the steps of a mount around the given mountfs and leaves the result in mp.
 * The helpers then go through path lookup and vnode operations, and most release the vnode
 * themselves; vn hands it to the caller locked and referenced. One volume is mounted at a time,
 * and unmount, also run by TearDown, detaches the disk after it.
 */
#pragma once
// Mounts of the disk file systems in tests: the volume is an in-memory
// image on the test disk; mounts are made on a directory of the test's
// memfs root, as the mount call would.

#include <cstdio>
#include <string>
#include <vector>

#include "../vfs/disk_fixture.h"
#include "../vfs/vfs_fixture.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vm/vm_pager.h"
#include "sys/uio.h"

namespace kernel {

class DiskTest : public VfsTest {
protected:
	test_disk disk;
	vnode *devvp = nullptr;
	// Non-null only while a volume is mounted; unmount relies on this to be callable at any time.
	struct mount *mp = nullptr;

	void SetUp() override
	{
		VfsTest::SetUp();
		try {
			test_disk_boot();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message << "\n" << host_console_text();
		}
		// mount_with looks this directory up, so it must exist before the first mount.
		memfs_add(rootmp, root(), "mnt", VDIR);
		// The clustering pool, for sequential readers.
		cluster_pbuf_pool_boot();
	}

	void TearDown() override
	{
		// Goes first, while the root file system that holds the covered directory still stands.
		unmount();
		VfsTest::TearDown();
	}

	// Options are "name" or "name=value".
	vfsoptlist *make_opts(const std::vector<std::string> &opts)
	{
		std::vector<iovec> iov;
		std::vector<std::string> store;
		// The iovecs point into these strings. Growing the vector would move them, and short
		// strings carry their characters inside the object, so room for two per option is set
		// aside first.
		store.reserve(opts.size() * 2);
		for (const std::string &o : opts) {
			size_t eq = o.find('=');
			store.push_back(o.substr(0, eq));
			iov.push_back({const_cast<char *>(store.back().c_str()), store.back().size() + 1});
			if (eq == std::string::npos) {
				// Names and values must alternate, so a bare name gets an empty value: "norrip"
				// becomes a 7-byte entry, NUL included, and then a null one.
				iov.push_back({nullptr, 0});
			} else {
				store.push_back(o.substr(eq + 1));
				iov.push_back({const_cast<char *>(store.back().c_str()),
				    store.back().size() + 1});
			}
		}
		uio auio{};
		auio.uio_iov = iov.data();
		auio.uio_iovcnt = int(iov.size());
		auio.uio_segflg = UIO_SYSSPACE;
		vfsoptlist *l = nullptr;
		EXPECT_EQ(vfs_buildopts(&auio, &l), 0);
		return l;
	}

	// Mounts fs on /mnt through mountfs; returns its error.
	int mount_with(vfsconf *vfc, int (*mountfs)(vnode *, struct mount *, thread *),
	    const std::vector<std::string> &opts, bool rdonly = true)
	{
		unmount();
		devvp = disk.attach("md0");
		nameidata nd;
		// No LOCKLEAF, so the covered vnode comes back referenced but unlocked. The mount keeps
		// that reference, and the failure path below drops it.
		EXPECT_EQ(lookup_path("/mnt", LOOKUP, FOLLOW, &nd), 0);
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vnode *covered = nd.ni_vp;
		mp = vfs_mount_alloc(covered, vfc, "/mnt", td);
		if (rdonly)
			mp->mnt_flag |= MNT_RDONLY;
		mp->mnt_optnew = make_opts(opts);
		vref(devvp);	// the mount's; the test keeps its own
		int error = mountfs(devvp, mp, td);
		// Undoes the steps above by hand, as the mount was never put on the list and dounmount
		// can't be used. Clearing mp keeps unmount from touching the destroyed mount.
		if (error != 0) {
			vrele(devvp);
			vfs_freeopts(mp->mnt_optnew);
			mp->mnt_optnew = nullptr;
			vfs_mount_destroy(mp, td);
			mp = nullptr;
			vrele(covered);
			release_dev();
			return error;
		}
		mp->mnt_opt = mp->mnt_optnew;
		mp->mnt_optnew = nullptr;
		(void)VFS_STATFS(mp, &mp->mnt_stat, td);
		// From here on lookups of /mnt cross into the new volume. The mount is unbusied only once
		// it is linked in.
		covered->v_mountedhere = mp;
		mountlist.insert_tail(mp);
		vfs_unbusy(mp, td);
		return 0;
	}

	void release_dev()
	{
		disk.detach();
		devvp = nullptr;
	}

	void unmount()
	{
		if (mp != nullptr) {
			// Forced, so a vnode left in use by a failed test doesn't hold up the unmount. EXPECT
			// rather than ASSERT lets the disk be detached even after an error.
			EXPECT_EQ(dounmount(mp, MNT_FORCE, td), 0);
			mp = nullptr;
		}
		release_dev();
	}

	// The vnode at path (locked, referenced) or null with the error.
	vnode *vn(const std::string &path, int *errp = nullptr, u_long flags = FOLLOW)
	{
		nameidata nd;
		int error = lookup_path(path.c_str(), LOOKUP, flags | LOCKLEAF, &nd);
		if (errp != nullptr)
			*errp = error;
		if (error != 0)
			return nullptr;
		// Frees the path buffer only; the lock and reference on the vnode pass to the caller, who
		// ends with vput.
		NDFREE(&nd, NDF_ONLY_PNBUF);
		return nd.ni_vp;
	}

	int lookup_err(const std::string &path, u_long op = LOOKUP)
	{
		nameidata nd;
		int error = lookup_path(path.c_str(), op, FOLLOW | LOCKLEAF | LOCKPARENT, &nd);
		if (error == 0) {
			NDFREE(&nd, NDF_ONLY_PNBUF);
			// A path such as "." can give the same vnode as parent and leaf, with two references
			// but one lock. The parent's share is then dropped with vrele, and the vput below
			// releases the lock.
			if (nd.ni_dvp != nullptr && nd.ni_dvp != nd.ni_vp)
				vput(nd.ni_dvp);
			else if (nd.ni_dvp != nullptr)
				vrele(nd.ni_dvp);
			if (nd.ni_vp != nullptr)
				vput(nd.ni_vp);
		}
		return error;
	}

	// The whole content of a file, or the error in *errp.
	std::vector<uint8_t> contents(const std::string &path, int *errp = nullptr)
	{
		std::vector<uint8_t> out;
		int error;
		vnode *vp = vn(path, &error);
		if (vp != nullptr) {
			vattr va;
			error = VOP_GETATTR(vp, &va, td->td_ucred, td);
			if (error == 0) {
				out.resize(size_t(va.va_size));
				int resid = 0;
				if (!out.empty())
					error = vn_rdwr(UIO_READ, vp, out.data(), int(out.size()), 0,
					    UIO_SYSSPACE, IO_NODELOCKED, td->td_ucred, nullptr, &resid, td);
				// Cuts off what was not read: 100 bytes asked for with 30 left over leaves 70.
				out.resize(out.size() - size_t(resid));
			}
			vput(vp);
		}
		if (errp != nullptr)
			*errp = error;
		return out;
	}

	int read_at(vnode *vp, void *buf, int len, off_t off, int *resid)
	{
		// The caller already holds the vnode's lock, as after vn(), so the read must not take it
		// again.
		return vn_rdwr(UIO_READ, vp, buf, len, off, UIO_SYSSPACE, IO_NODELOCKED,
		    td->td_ucred, nullptr, resid, td);
	}

	vattr attrs(const std::string &path)
	{
		vattr va{};
		// Without following, so a symbolic link yields its own attributes and not its target's.
		vnode *vp = vn(path, nullptr, NOFOLLOW);
		EXPECT_NE(vp, nullptr) << path;
		if (vp != nullptr) {
			EXPECT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
			vput(vp);
		}
		return va;
	}

	// Directory listing: names in order, with each entry's number.
	std::vector<std::pair<std::string, uint32_t>> listing(const std::string &path,
	    int bufsize = 4096, int *errp = nullptr);

	std::string link_target(const std::string &path, int *errp = nullptr)
	{
		vnode *vp = vn(path, errp, NOFOLLOW);
		if (vp == nullptr)
			return "";
		char buf[1024];
		iovec iov{buf, sizeof(buf)};
		uio u = kernel_uio(&iov, 0, UIO_READ, td);
		int error = VOP_READLINK(vp, &u, td->td_ucred);
		vput(vp);
		if (errp != nullptr)
			*errp = error;
		// The length comes from the space left over, as the target is not taken to end in a NUL.
		return std::string(buf, sizeof(buf) - size_t(u.uio_resid));
	}
};

inline std::vector<std::pair<std::string, uint32_t>>
DiskTest::listing(const std::string &path, int bufsize, int *errp)
{
	std::vector<std::pair<std::string, uint32_t>> names;
	vnode *vp = vn(path);
	if (vp == nullptr) {
		if (errp != nullptr)
			*errp = ENOENT;
		return names;
	}
	std::vector<char> space(static_cast<size_t>(bufsize));
	off_t off = 0;
	int error = 0;
	// The bound ends the listing of a damaged directory that keeps returning entries and never
	// reports its end.
	for (int rounds = 0; rounds < 10000; rounds++) {
		iovec iov{space.data(), space.size()};
		uio u = kernel_uio(&iov, off, UIO_READ, td);
		int eof = 0;
		error = VOP_READDIR(vp, &u, td->td_ucred, &eof, nullptr, nullptr);
		if (error != 0)
			break;
		size_t got = space.size() - size_t(u.uio_resid);
		// The fixed fields before the name take 8 bytes, so a header is read only if it lies whole
		// within what was returned.
		for (size_t at = 0; at + 8 <= got;) {
			auto *d = reinterpret_cast<dirent *>(space.data() + at);
			// A zero length would leave the position where it is and repeat the same entry
			// forever.
			if (d->d_reclen == 0)
				break;
			names.emplace_back(std::string(d->d_name, d->d_namlen), d->d_fileno);
			at += d->d_reclen;
		}
		// Continues from the offset the file system set, which need not be a count of the bytes
		// returned. A small bufsize makes a test take this path.
		off = u.uio_offset;
		if (eof || got == 0)
			break;
	}
	vput(vp);
	if (errp != nullptr)
		*errp = error;
	return names;
}

} // namespace kernel
