// The class "VFS": one geom per mounted disk file system, holding exclusive
// access to the provider and turning the device vnode's buffers into
// requests on it.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "geom/geom_int.h"
#include "geom/geom_vfs.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

// Gives a mounted file system its own consumer on a disk and runs buffer I/O through it.
// g_vfs_open builds the geom, takes access and points the vnode's buffer object at the consumer;
// g_vfs_strategy then sends a buffer down as a bio, and g_vfs_done copies the outcome back and
// completes the buffer. g_vfs_close must flush before it gives up access, since the writes still
// need it.
void
g_vfs_orphan(g_consumer *)
{
	// The file system learns of it from failing requests and unmounts.
}

void
g_vfs_done(bio *bip)
{
	auto *bp = static_cast<buf *>(bip->bio_caller2);
	if (bip->bio_error) {
		printf("g_vfs_done():");
		g_print_bio(bip);
		printf("error = %d\n", bip->bio_error);
	}
	bp->b_error = bip->bio_error;
	bp->b_ioflags = bip->bio_flags;
	if (bip->bio_error)
		bp->b_ioflags |= BIO_ERROR;
	// The bytes not transferred: a buffer of 8192 with 4096 completed leaves 4096. It is worked
	// out before the bio is destroyed.
	bp->b_resid = long(bp->b_bcount - bip->bio_completed);
	g_destroy_bio(bip);
	mtx_lock(&Giant);
	bufdone(bp);
	mtx_unlock(&Giant);
}

} // namespace

g_class g_vfs_class = {
	.name = "VFS",
	.version = G_VERSION,
	.orphan = g_vfs_orphan,
};
DECLARE_GEOM_CLASS(g_vfs_class, g_vfs);

buf_ops g_vfs_bufops = {
	.bop_name = "GEOM_VFS",
	.bop_write = bufwrite,
	.bop_strategy = g_vfs_strategy,
	.bop_sync = bufsync,
};

void
g_vfs_strategy(bufobj *bo, buf *bp)
{
	auto *cp = static_cast<g_consumer *>(bo->bo_private);
	bio *bip = g_alloc_bio();
	bip->bio_cmd = uint8_t(bp->b_iocmd);
	bip->bio_offset = bp->b_iooffset;
	bip->bio_data = bp->b_data;
	bip->bio_done = g_vfs_done;
	bip->bio_caller2 = bp;
	bip->bio_length = bp->b_bcount;
	g_io_request(bip, cp);
}

int
g_vfs_open(vnode *vp, g_consumer **cpp, const char *fsname, int wr)
{
	g_topology_assert();
	*cpp = nullptr;
	g_provider *pp = g_dev_getprovider(vp->v_rdev);
	if (pp == nullptr)
		return ENOENT;
	g_geom *gp = g_new_geomf(&g_vfs_class, "%s.%s", fsname, pp->name);
	g_consumer *cp = g_new_consumer(gp);
	int error = g_attach(cp, pp);
	// Reading and exclusive access are requested on every open, writing only when wr is nonzero.
	if (error == 0)
		error = g_access(cp, 1, wr ? 1 : 0, 1);
	// Withering also disposes of the new consumer, attached or not, and *cpp stays null.
	if (error) {
		g_wither_geom(gp, ENXIO);
		return error;
	}
	*cpp = cp;
	vnode_pager_size_disk(vp, off_t(pp->mediasize), curthread);
	bufobj *bo = &vp->v_bufobj;
	bo->bo_ops = &g_vfs_bufops;
	bo->bo_private = cp;
	bo->bo_bsize = int(pp->sectorsize);
	gp->softc = bo;
	return 0;
}

void
g_vfs_close(g_consumer *cp, thread *td)
{
	g_topology_assert();
	g_geom *gp = cp->geom;
	auto *bo = static_cast<bufobj *>(gp->softc);
	// softc is set at the end of a successful open, so null means there are no buffers to flush.
	if (bo != nullptr)
		(void)bufobj_invalbuf(bo, V_SAVE, td, 0, 0);
	g_wither_geom_close(gp, ENXIO);
}

} // namespace kernel
