// How UFS reaches its volume: through the storage graph's file-system
// attachment, a private consumer opened exclusively on the provider behind
// the device vnode. The buffer object of the device vnode sends each block
// to that consumer.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

#include "geom/geom.h"
#include "geom/geom_vfs.h"
#include "sys/conf.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/vnode.h"

namespace kernel {

int
ffs_dev_open(vnode *devvp, bool writable, void **consumerp, int64_t *mediasizep)
{
	*consumerp = nullptr;
	*mediasizep = 0;
	if (devvp->v_rdev == nullptr)
		return ENXIO;
	g_consumer *cp = nullptr;
	g_topology_lock();
	int error = g_vfs_open(devvp, &cp, "ffs", writable ? 1 : 0);
	g_topology_unlock();
	if (error != 0)
		return error;
	*consumerp = cp;
	*mediasizep = cp->provider->mediasize;
	return 0;
}

int
ffs_dev_access(void *consumer, int delta)
{
	if (consumer == nullptr)
		return ENXIO;
	g_topology_lock();
	int error = g_access(static_cast<g_consumer *>(consumer), 0, delta, 0);
	g_topology_unlock();
	return error;
}

void
ffs_dev_close(vnode *devvp, void *consumer, thread *td)
{
	if (consumer == nullptr)
		return;
	g_topology_lock();
	g_vfs_close(static_cast<g_consumer *>(consumer), td);
	g_topology_unlock();
	// Whatever a failed write left behind is dropped with the consumer.
	(void)vinvalbuf(devvp, 0, td, 0, 0);
	// The consumer is gone: the device's buffers go back to the device.
	devvp->v_bufobj.bo_ops = &buf_ops_bio;
	devvp->v_bufobj.bo_private = devvp;
}

int
ffs_dev_fsync(mount *mp, int waitfor, thread *td)
{
	vnode *devvp = VFSTOUFS(mp)->ufsm_devvnode;
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	// A waiting sync of a soft-updates volume writes the maps that records
	// wait for first: the inode blocks and pointers written after them go
	// out as they are, not rolled back for a second write. A device that
	// went away has nothing to push.
	if (waitfor == MNT_WAIT && (mp->mnt_flag & MNT_SOFTDEP) && vn_isdisk(devvp, nullptr))
		softdep_fsync_mountdev(devvp);
	int error = VOP_FSYNC(devvp, waitfor, td);
	VOP_UNLOCK_VP(devvp, td);
	return error;
}

int
ffs_dev_read(void *consumer, int64_t offset, long length, void *data)
{
	if (consumer == nullptr)
		return ENXIO;
	bio *bip = g_alloc_bio();
	bip->bio_cmd = BIO_READ;
	bip->bio_done = nullptr;
	bip->bio_offset = offset;
	bip->bio_length = length;
	bip->bio_data = static_cast<caddr_t>(data);
	g_io_request(bip, static_cast<g_consumer *>(consumer));
	int error = biowait(bip, "snaprdb");
	g_destroy_bio(bip);
	return error;
}

void
ffs_dev_strategy(bufobj *bo, buf *bp)
{
	g_vfs_strategy(bo, bp);
}

} // namespace kernel
