// Write suspension of a file system: writers bracket their work with a
// start and an end on the mount, so that a suspender can drain them and
// sync a consistent image.

#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

constexpr int SUSP_PRI = 159;	// one better than the worst user priority

// The mount writes go to; EOPNOTSUPP means the file system takes no part.
int
write_mount(vnode *vp, mount **mpp)
{
	if (vp == nullptr)
		return 0;
	int error = VOP_GETWRITEMOUNT(vp, mpp);
	if (error != 0) {
		*mpp = nullptr;
		return error == EOPNOTSUPP ? 0 : error;
	}
	return 0;
}

int
sleep_pri(int flags)
{
	return SUSP_PRI | ((flags & PCATCH_SUSP) ? PCATCH : 0);
}

// The end of a write counted in the mount's count: the last one wakes a
// suspender that waits for the count to drain.
void
finish(mount *mp, int mount::*count, const char *negative)
{
	mtx_guard g(&mp->mnt_mtx);
	int &n = mp->*count;
	n--;
	if (n < 0)
		panic("%s", negative);
	if ((mp->mnt_kern_flag & MNTK_SUSPEND) && n <= 0)
		wakeup(&n);
}

} // namespace

int
vn_start_write(vnode *vp, mount **mpp, int flags)
{
	int error = write_mount(vp, mpp);
	if (error != 0)
		return error;
	mount *mp = *mpp;
	if (mp == nullptr)
		return 0;
	mtx_guard g(&mp->mnt_mtx);
	while (mp->mnt_kern_flag & MNTK_SUSPEND) {
		if (flags & V_NOWAIT)
			return EWOULDBLOCK;
		error = msleep(&mp->mnt_flag, &mp->mnt_mtx, sleep_pri(flags), "suspfs", 0);
		if (error != 0)
			return error;
	}
	if ((flags & V_XSLEEP) == 0)
		mp->mnt_writeopcount++;
	return 0;
}

void
vn_finished_write(mount *mp)
{
	if (mp == nullptr)
		return;
	finish(mp, &mount::mnt_writeopcount, "vn_finished_write: neg cnt");
}

int
vn_start_secondary_write(vnode *vp, mount **mpp, int flags)
{
	for (;;) {
		int error = write_mount(vp, mpp);
		if (error != 0)
			return error;
		mount *mp = *mpp;
		if (mp == nullptr)
			return 0;
		mtx_guard g(&mp->mnt_mtx);
		if ((mp->mnt_kern_flag & (MNTK_SUSPENDED | MNTK_SUSPEND_SECONDARY)) == 0) {
			mp->mnt_secondary_writes++;
			mp->mnt_secondary_accwrites++;
			return 0;
		}
		if (flags & V_NOWAIT)
			return EWOULDBLOCK;
		error = msleep(&mp->mnt_flag, &mp->mnt_mtx, sleep_pri(flags), "suspfs", 0);
		if (error != 0)
			return error;
	}
}

void
vn_finished_secondary_write(mount *mp)
{
	if (mp == nullptr)
		return;
	finish(mp, &mount::mnt_secondary_writes, "vn_finished_secondary_write: neg cnt");
}

int
vn_write_suspend_wait(vnode *vp, mount *mp, int flags)
{
	if (vp != nullptr) {
		int error = write_mount(vp, &mp);
		if (error != 0)
			return error;
	}
	if (mp == nullptr)
		return 0;
	mtx_guard g(&mp->mnt_mtx);
	if ((mp->mnt_kern_flag & MNTK_SUSPENDED) == 0)
		return 0;
	if (flags & V_NOWAIT)
		return EWOULDBLOCK;
	return msleep(&mp->mnt_flag, &mp->mnt_mtx, sleep_pri(flags), "suspfs", 0);
}

int
vfs_write_suspend(mount *mp)
{
	thread *td = curthread;
	mtx_lock(&mp->mnt_mtx);
	if (mp->mnt_kern_flag & MNTK_SUSPEND) {
		mtx_unlock(&mp->mnt_mtx);
		return 0;
	}
	mp->mnt_kern_flag |= MNTK_SUSPEND;
	if (mp->mnt_writeopcount > 0)
		(void)msleep(&mp->mnt_writeopcount, &mp->mnt_mtx, SUSP_PRI | PDROP, "suspwt", 0);
	else
		mtx_unlock(&mp->mnt_mtx);
	int error = VFS_SYNC(mp, MNT_SUSPEND, td);
	if (error != 0)
		vfs_write_resume(mp);
	return error;
}

void
vfs_write_resume(mount *mp)
{
	mtx_guard g(&mp->mnt_mtx);
	if (mp->mnt_kern_flag & MNTK_SUSPEND) {
		mp->mnt_kern_flag &= ~(MNTK_SUSPEND | MNTK_SUSPENDED | MNTK_SUSPEND_SECONDARY);
		wakeup(&mp->mnt_writeopcount);
		wakeup(&mp->mnt_flag);
	}
}

} // namespace kernel
