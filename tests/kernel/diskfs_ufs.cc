// The UFS side of the disk file-system self-test, apart because UFS and
// ISO 9660 each name their node lookup VTOI.

#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

vfsconf *
diskfs_ufs_conf()
{
	return &ufs_vfsconf;
}

int
diskfs_ufs_mountfs(vnode *devvp, mount *mp, thread *td)
{
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	return ffs_mountfs(devvp, mp, td);
}

} // namespace kernel
