#pragma once
// The meeting point of the device-node vnode operations and the file
// operations of an open device, which live apart because the vnode and
// descriptor headers each define the open-mode bits.

#include "fs/devfs/devfs.h"
#include "sys/mutex.h"

namespace kernel {

struct file;
struct ucred;

// Vnode side (devfs_specops.cc).
cdev *devfs_vp_rdev(vnode *vp);
void devfs_vp_ref(vnode *vp);
void devfs_vp_rele(vnode *vp);
int devfs_vp_close(vnode *vp, int flags, ucred *cred, thread *td);
void devfs_timestamp(devfs_timespec *ts);

// File side (devfs_fileops.cc).
// The file at a descriptor index of the calling process, or null.
file *devfs_fd_file(thread *td, int fdidx);
// Points an opened descriptor at the device and its file operations.
void devfs_fd_setdev(file *fp, cdev *dev);
// The device of an open file with a thread counted in its switch; ENXIO
// when the file's vnode no longer points at it or it has no switch.
[[nodiscard]] int devfs_fp_check(file *fp, cdev **devp, cdevsw **dswp);

// Releases Giant completely for a switch that does not need it, and takes
// it back as often on the way out.
class giant_drop {
public:
	explicit giant_drop(const cdevsw *dsw)
	{
		if (dsw->d_flags & D_NEEDGIANT)
			return;
		while (mtx_owned(&Giant)) {
			mtx_unlock(&Giant);
			count_++;
		}
	}
	~giant_drop()
	{
		for (int i = 0; i < count_; i++)
			mtx_lock(&Giant);
	}
	giant_drop(const giant_drop &) = delete;
	giant_drop &operator=(const giant_drop &) = delete;

private:
	int count_ = 0;
};

} // namespace kernel
