// How UFS reaches its volume. Until the storage graph provides its
// file-system attachment, the device vnode itself carries the I/O: reads
// and writes go to its strategy operation, and its buffer object keeps its
// own operations once the mount is gone.

#include "ufs/ffs/ffs_extern.h"

#include "sys/conf.h"
#include "sys/errno.h"

namespace kernel {

int
ffs_dev_open(vnode *devvp, bool, void **consumerp, int64_t *mediasizep)
{
	if (devvp->v_rdev == nullptr)
		return ENXIO;
	*consumerp = devvp;
	*mediasizep = 0;	// unknown without a provider
	return 0;
}

void
ffs_dev_close(vnode *devvp, void *, thread *td)
{
	if (vinvalbuf(devvp, V_SAVE, td, 0, 0) != 0)
		(void)vinvalbuf(devvp, 0, td, 0, 0);
	devvp->v_bufobj.bo_ops = &buf_ops_bio;
	devvp->v_bufobj.bo_private = devvp;
}

void
ffs_dev_strategy(bufobj *bo, buf *bp)
{
	(void)VOP_STRATEGY(bo->bo_vnode, bp);
}

} // namespace kernel
