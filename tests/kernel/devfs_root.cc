// The device file system as the root of a boot self-test.

#include "devfs_root.h"
#include "disk_root.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

int
selftest_devfs_root(thread *td)
{
	vfsconf *vfsp = vfs_byname("devfs");
	struct mount *mp = vfsp != nullptr ? vfs_mount_alloc(nullptr, vfsp, "/", td) : nullptr;
	int error = mp != nullptr ? mp->mnt_op->vfs_mount(mp, td) : ENODEV;
	if (error != 0)
		return error;
	mountlist.insert_tail(mp);
	return selftest_root_set(mp, td);
}

} // namespace kernel
