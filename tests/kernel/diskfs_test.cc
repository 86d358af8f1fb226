// Self-test of the disk file systems in the booted kernel: the loader's
// memory-disk images (an ISO 9660 volume on md0, a FAT volume on md1 and a
// UFS volume on md2) are mounted through the storage graph's file-system
// attachment on their device nodes; the ISO volume becomes the root, the
// others are mounted on its directories, files are read from all three,
// one is written on FAT, and everything is unmounted again.

#include "fs/cd9660/iso.h"
#include "fs/msdosfs/msdosfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "selftest.h"
#include "disk_root.h"
#include "uprog.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

vfsconf *diskfs_ufs_conf();
int diskfs_ufs_mountfs(vnode *devvp, mount *mp, thread *td);

namespace {

// A device vnode on a memory disk, once the storage graph has tasted it.
vnode *
disk_vnode(const char *name)
{
	g_waitidle();
	vnode *vp;
	return selftest_disk_vnode(name, &vp) == 0 ? vp : nullptr;
}

vfsoptlist *
options(const char *flag)
{
	iovec iov[2] = {{const_cast<char *>(flag), strlen(flag) + 1}, {nullptr, 0}};
	uio auio{};
	auio.uio_iov = iov;
	auio.uio_iovcnt = flag[0] != '\0' ? 2 : 0;
	auio.uio_segflg = UIO_SYSSPACE;
	vfsoptlist *l = nullptr;
	(void)vfs_buildopts(&auio, &l);
	return l;
}

int
lookup(const char *path, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, curthread);
	int error = namei(&nd);
	*vpp = error == 0 ? nd.ni_vp : nullptr;
	if (error == 0)
		NDFREE(&nd, NDF_ONLY_PNBUF);
	return error;
}

// The first bytes of a file, NUL-terminated, with newlines dropped.
int
read_start(const char *path, char *buf, int len)
{
	vnode *vp;
	int error = lookup(path, &vp);
	if (error != 0)
		return error;
	int resid = 0;
	error = vn_rdwr(UIO_READ, vp, buf, len - 1, 0, UIO_SYSSPACE, 0, nullptr, nullptr, &resid,
	    curthread);
	vrele(vp);
	int n = len - 1 - resid;
	buf[n] = 0;
	for (int i = 0; i < n; i++)
		if (buf[i] == '\n')
			buf[i] = 0;
	return error;
}

int
count_entries(const char *path)
{
	vnode *vp;
	if (lookup(path, &vp) != 0)
		return -1;
	char buf[2048];
	iovec iov{buf, sizeof(buf)};
	uio u{};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = sizeof(buf);
	u.uio_segflg = UIO_SYSSPACE;
	u.uio_rw = UIO_READ;
	u.uio_td = curthread;
	int eof = 0;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, curthread);
	int error = VOP_READDIR(vp, &u, nullptr, &eof, nullptr, nullptr);
	vput(vp);
	if (error != 0)
		return -error;
	int n = 0;
	for (size_t at = 0; at + 8 <= sizeof(buf) - size_t(u.uio_resid);) {
		auto *d = reinterpret_cast<dirent *>(buf + at);
		if (d->d_reclen == 0)
			break;
		n++;
		at += d->d_reclen;
	}
	return n;
}

// With "diskfsbench": the sequential read of a large file by the
// preloaded user program (bench/msdosfs/fat_read.c), through read(2) as
// any reader goes, timed by the guest's clock; its figure line is for the
// benchmark script, not a test. With "kprof" too, the kernel profiler runs
// over each timed read.
void
time_read(const char *fs, const char *path)
{
	static const char prog[] = "/sbin/fat_read";
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size)) {
		printf("selftest: diskfs no preloaded reader\n");
		return;
	}
	uprog_image(prog, data, size);
	// The reader runs the profiler itself, over its timed pass only.
	bool profiling = selftest_enabled("kprof");
	const char *const argv[] = {"fat_read", path, fs, profiling ? "profile" : nullptr,
	    nullptr};
	int status = uprog_run("fat_read", prog, argv);
	printf("selftest: diskfs %s reader status %#x\n", fs, status);
}

void
diskfs_selftest(void *)
{
	bool bench = selftest_enabled("diskfsbench");
	if (!selftest_enabled("diskfs") && !bench)
		return;
	thread *td = curthread;
	bool ok = true;
	vnode *isodev = disk_vnode("md0"), *fatdev = disk_vnode("md1"), *ufsdev = disk_vnode("md2");
	printf("selftest: diskfs disks %d %d %d\n", isodev != nullptr, fatdev != nullptr,
	    ufsdev != nullptr);
	if (isodev == nullptr || fatdev == nullptr || ufsdev == nullptr) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}

	// The ISO 9660 volume as the root.
	(void)vfs_register(&cd9660_vfsconf);
	(void)vfs_register(&msdosfs_vfsconf);
	(void)vfs_register(diskfs_ufs_conf());
	vref(isodev);
	vref(fatdev);
	vref(ufsdev);
	struct mount *mp = vfs_mount_alloc(nullptr, &cd9660_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS | MNT_RDONLY;
	mp->mnt_optnew = options("");
	int error = iso_mountfs(isodev, mp, td);
	vnode *rvp = nullptr;
	if (error == 0) {
		mp->mnt_opt = mp->mnt_optnew;
		mp->mnt_optnew = nullptr;
		(void)VFS_STATFS(mp, &mp->mnt_stat, td);
		mtx_lock(&mountlist_mtx);
		mountlist.insert_tail(mp);
		mtx_unlock(&mountlist_mtx);
		error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
		if (error == 0) {
			rootvnode = rvp;
			(void)VOP_UNLOCK(rvp, 0, td);
		}
		vfs_unbusy(mp, td);
	}
	printf("selftest: diskfs cd9660 root %d rockridge %d\n", error,
	    error == 0 && VFSTOISOFS(mp)->iso_ftype == ISO_FTYPE_RRIP);
	ok &= error == 0;
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	char text[64];
	error = read_start("/README.TXT", text, sizeof(text));
	printf("selftest: diskfs cd9660 read %d %s\n", error, text);
	ok &= error == 0 && strcmp(text, "hello from iso") == 0;
	error = read_start("/Deep Directory Name/inner file.txt", text, sizeof(text));
	printf("selftest: diskfs cd9660 read long %d %s\n", error, text);
	ok &= error == 0;
	int n = count_entries("/");
	printf("selftest: diskfs cd9660 root entries %d\n", n);
	ok &= n >= 5;

	// The FAT volume on /fat.
	vnode *covered;
	error = lookup("/fat", &covered);
	struct mount *fmp = nullptr;
	if (error == 0) {
		fmp = vfs_mount_alloc(covered, &msdosfs_vfsconf, "/fat", td);
		fmp->mnt_optnew = options("win95");
		error = mountmsdosfs(fatdev, fmp, td);
		if (error == 0)
			error = msdosfs_update_mp(fmp, td);
		if (error == 0) {
			fmp->mnt_opt = fmp->mnt_optnew;
			fmp->mnt_optnew = nullptr;
			// As a mount does: the I/O size read here sizes the
			// buffers of every vnode made later.
			(void)VFS_STATFS(fmp, &fmp->mnt_stat, td);
			covered->v_mountedhere = fmp;
			mtx_lock(&mountlist_mtx);
			mountlist.insert_tail(fmp);
			mtx_unlock(&mountlist_mtx);
			vfs_unbusy(fmp, td);
		}
	}
	printf("selftest: diskfs msdosfs mount %d\n", error);
	ok &= error == 0;
	if (error == 0) {
		error = read_start("/fat/Hello From Fat.txt", text, sizeof(text));
		printf("selftest: diskfs msdosfs read %d %s\n", error, text);
		ok &= error == 0 && strcmp(text, "hello from fat") == 0;
		nameidata nd;
		int flags = FREAD | FWRITE | O_CREAT;
		NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, "/fat/Written By Kernel.txt", td);
		error = vn_open(&nd, &flags, 0644, -1);
		if (error == 0) {
			NDFREE(&nd, NDF_ONLY_PNBUF);
			const char msg[] = "kernel was here\n";
			error = vn_rdwr(UIO_WRITE, nd.ni_vp, const_cast<char *>(msg), sizeof(msg) - 1, 0,
			    UIO_SYSSPACE, IO_NODELOCKED, td->td_ucred, nullptr, nullptr, td);
			(void)VOP_UNLOCK(nd.ni_vp, 0, td);
			(void)vn_close(nd.ni_vp, flags, td->td_ucred, td);
		}
		int e2 = read_start("/fat/written by kernel.txt", text, sizeof(text));
		printf("selftest: diskfs msdosfs write %d %d %s\n", error, e2, text);
		ok &= error == 0 && e2 == 0 && strcmp(text, "kernel was here") == 0;
	}

	// The UFS volume on /ufs.
	error = lookup("/ufs", &covered);
	if (error == 0) {
		struct mount *ump = vfs_mount_alloc(covered, diskfs_ufs_conf(), "/ufs", td);
		ump->mnt_flag |= MNT_RDONLY;
		ump->mnt_optnew = options("");
		error = diskfs_ufs_mountfs(ufsdev, ump, td);
		if (error == 0) {
			ump->mnt_opt = ump->mnt_optnew;
			ump->mnt_optnew = nullptr;
			(void)VFS_STATFS(ump, &ump->mnt_stat, td);
			covered->v_mountedhere = ump;
			mtx_lock(&mountlist_mtx);
			mountlist.insert_tail(ump);
			mtx_unlock(&mountlist_mtx);
			vfs_unbusy(ump, td);
		}
	}
	printf("selftest: diskfs ufs mount %d\n", error);
	ok &= error == 0;
	if (error == 0) {
		error = read_start("/ufs/dir/hello.txt", text, sizeof(text));
		printf("selftest: diskfs ufs read %d %s\n", error, text);
		ok &= error == 0 && strcmp(text, "hello from ufs") == 0;
	}

	if (bench) {
		time_read("cd9660", "/big.bin");
		time_read("msdosfs", "/fat/big.bin");
	}
	vfs_unmountall();
	vnode *devs[3] = {isodev, fatdev, ufsdev};
	for (vnode *dv : devs) {
		(void)vn_lock(dv, LK_EXCLUSIVE | LK_RETRY, td);
		vgone(dv);
		vput(dv);
	}
	printf("selftest: diskfs unmounted all: mounts %s, vnodes %lu\n",
	    mountlist.empty() ? "none" : "left", numvnodes);
	ok &= mountlist.empty() && numvnodes == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}

} // namespace

SYSINIT(diskfs_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, diskfs_selftest, nullptr);

} // namespace kernel
