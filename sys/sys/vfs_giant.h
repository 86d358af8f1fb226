#pragma once
// The Giant rule of the file-system layer: vnode work takes Giant unless
// debug.mpsafevfs is set and the vnode's mount (if any) is MP-safe.

#include "sys/mount.h"
#include "sys/mutex.h"

namespace kernel {

extern int mpsafe_vfs;

// Whether Giant was taken, for VFS_UNLOCK_GIANT.
inline int
VFS_LOCK_GIANT(mount *mp)
{
	if (mpsafe_vfs != 0 && (mp == nullptr || (mp->mnt_kern_flag & MNTK_MPSAFE)))
		return 0;
	mtx_lock(&Giant);
	return 1;
}

inline void
VFS_UNLOCK_GIANT(int locked)
{
	if (locked)
		mtx_unlock(&Giant);
}

} // namespace kernel
