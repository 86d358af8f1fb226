// Self-test of a FAT volume of large sectors in the booted kernel: the
// first memory disk, a FAT32 volume of 16 KiB sectors made by mkfs.fat,
// becomes the root; a file is written, the volume synced (its FSInfo
// sector rewritten) and the file read back; everything is unmounted.

#include "fat_root.h"
#include "selftest.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

constexpr char FILE_PATH[] = "/Large Sectors.txt";
constexpr char MESSAGE[] = "written on large sectors";

int
write_message(thread *td)
{
	nameidata nd;
	int flags = FREAD | FWRITE | O_CREAT;
	NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, FILE_PATH, td);
	int error = vn_open(&nd, &flags, 0644, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	error = vn_rdwr(UIO_WRITE, nd.ni_vp, const_cast<char *>(MESSAGE), sizeof(MESSAGE) - 1, 0,
	    UIO_SYSSPACE, IO_NODELOCKED, td->td_ucred, nullptr, nullptr, td);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	(void)vn_close(nd.ni_vp, flags, td->td_ucred, td);
	return error;
}

int
read_message(thread *td, char *buf, int len)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, FILE_PATH, td);
	int error = namei(&nd);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	int resid = 0;
	error = vn_rdwr(UIO_READ, nd.ni_vp, buf, len - 1, 0, UIO_SYSSPACE, 0, nullptr, nullptr,
	    &resid, td);
	vrele(nd.ni_vp);
	buf[len - 1 - resid] = 0;
	return error;
}

void
fat_sectors_selftest(void *)
{
	if (!selftest_enabled("fatsectors"))
		return;
	thread *td = curthread;
	int error = fat_root_mount(td);
	printf("selftest: fatsectors mount %d\n", error);
	bool ok = error == 0;
	if (ok) {
		msdosfsmount *pmp = VFSTOMSDOSFS(rootvnode->v_mount);
		printf("selftest: fatsectors sector %u fat32 %d\n", u_int(pmp->pm_BytesPerSec),
		    FAT32(pmp));
		error = write_message(td);
		int synced = VFS_SYNC(rootvnode->v_mount, MNT_WAIT, td);
		char text[64] = {};
		int read = read_message(td, text, sizeof(text));
		printf("selftest: fatsectors write %d sync %d read %d %s\n", error, synced, read,
		    text);
		ok = error == 0 && synced == 0 && read == 0 && strcmp(text, MESSAGE) == 0;
		vfs_unmountall();
		printf("selftest: fatsectors unmounted: mounts %s\n",
		    mountlist.empty() ? "none" : "left");
		ok &= mountlist.empty();
	}
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(fat_sectors_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, fat_sectors_selftest, nullptr);

} // namespace

} // namespace kernel
