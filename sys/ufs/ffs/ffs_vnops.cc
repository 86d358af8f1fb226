// The data path of UFS files (read, fsync, page-in), the operation vectors
// of UFS vnodes and the buffer operations of the volume's device.

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/softdep.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extattr.h"
#include "ufs/ufs/ufs_extern.h"
#include "vm/vnode_pager.h"

namespace kernel {

int ffs_dobkgrdwrite = 1;
SYSCTL_INT(_debug, OID_AUTO, dobkgrdwrite, CTLFLAG_RW, &ffs_dobkgrdwrite, 0,
    "Do background writes (honoring the BV_BKGRDWRITE flag)?");

enum : int { IO_EXT = 0x400 };

int
ffs_blkatoff(vnode *vp, off_t offset, char **res, buf **bpp)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	int64_t lbn = lbn_of_offset(fs, offset);
	int bsize = int(logical_block_size(fs, ip->i_size, lbn));
	*bpp = nullptr;
	buf *bp;
	int error = bread(vp, lbn, bsize, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	if (res != nullptr)
		*res = bp->b_data + offset_in_block(fs, offset);
	*bpp = bp;
	return 0;
}

namespace {
int read_data_block(vnode *vp, int64_t lbn, int size, uint64_t filesize, int64_t wanted,
    int seqcount, buf **bpp);
} // namespace

int
ffs_read(void *v)
{
	auto *ap = static_cast<vop_read_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;
	if (ioflag & IO_EXT)
		panic("ffs_read+IO_EXT");
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uint64_t(uio->uio_offset) < ip->i_size &&
	    uint64_t(uio->uio_offset) >= fs->fs_max_file_size)
		return EOVERFLOW;
	return ffs_read_area(vp, uio, ioflag, ip->i_size, read_data_block);
}

namespace {

// A data block: read alone at the end of the file, else clustered unless
// the mount says not, else with the next block read ahead when the reads
// go in order.
int
read_data_block(vnode *vp, int64_t lbn, int size, uint64_t filesize, int64_t wanted,
    int seqcount, buf **bpp)
{
	superblock *fs = VTOI(vp)->i_super;
	int64_t nextlbn = lbn + 1;
	if (uint64_t(lbn_to_offset(fs, nextlbn)) >= filesize)
		return bread(vp, lbn, size, nullptr, bpp);
	if ((vp->v_mount->mnt_flag & MNT_NOCLUSTERR) == 0)
		return cluster_read(vp, filesize, lbn, size, nullptr, wanted, seqcount, bpp);
	if (seqcount > 1) {
		int64_t ra = nextlbn;
		int rasize = int(logical_block_size(fs, filesize, nextlbn));
		return breadn(vp, lbn, size, &ra, &rasize, 1, nullptr, bpp);
	}
	return bread(vp, lbn, size, nullptr, bpp);
}

} // namespace

int
ffs_read_area(vnode *vp, uio *uio, int ioflag, uint64_t areasize, ffs_area_bread get)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	uint64_t orig_resid = uint64_t(uio->uio_resid);
	int seqcount = ioflag >> 16;
	int error = 0;
	while (uio->uio_resid > 0) {
		int64_t bytesinfile = int64_t(areasize) - uio->uio_offset;
		if (bytesinfile <= 0)
			break;
		int64_t lbn = lbn_of_offset(fs, uio->uio_offset);
		int size = int(logical_block_size(fs, areasize, lbn));
		int blkoffset = int(offset_in_block(fs, uio->uio_offset));
		int64_t xfersize = fs->fs_block_size - blkoffset;
		if (uio->uio_resid < xfersize)
			xfersize = uio->uio_resid;
		if (bytesinfile < xfersize)
			xfersize = bytesinfile;
		buf *bp = nullptr;
		error = get(vp, lbn, size, areasize, blkoffset + uio->uio_resid, seqcount, &bp);
		if (error != 0) {
			brelse(bp);
			break;
		}
		if (ioflag & IOF_DIRECT)
			bp->b_flags |= B_DIRECT;
		int64_t avail = size - bp->b_resid;
		if (avail < xfersize) {
			xfersize = avail;
			if (xfersize <= 0) {
				brelse(bp);
				break;
			}
		}
		error = uiomove(bp->b_data + blkoffset, int(xfersize), uio);
		if ((ioflag & (IOF_VMIO | IOF_DIRECT)) && bp->b_dep == nullptr) {
			bp->b_flags |= B_RELBUF;
			brelse(bp);
		} else {
			bqrelse(bp);
		}
		if (error != 0)
			break;
	}
	if ((error == 0 || uint64_t(uio->uio_resid) != orig_resid) &&
	    (vp->v_mount->mnt_flag & MNT_NOATIME) == 0) {
		mtx_guard g(&vp->v_interlock);
		ip->i_state |= INF_ACCESS;
	}
	return error;
}

int
ffs_write_next(vnode *vp, uio *uio, ucred *cred, int flags, ffs_write_piece *p)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	p->lbn = lbn_of_offset(fs, uio->uio_offset);
	p->blkoffset = int(offset_in_block(fs, uio->uio_offset));
	p->xfersize = fs->fs_block_size - p->blkoffset;
	if (uio->uio_resid < p->xfersize)
		p->xfersize = uio->uio_resid;
	int bflags = flags;
	if (fs->fs_block_size > p->xfersize)
		bflags |= BA_FILLBUF;
	int error = ip->i_mount_rec->ufsm_balloc(vp, uio->uio_offset, p->xfersize, cred, bflags,
	    &p->bp);
	if (error != 0)
		return error;
	if ((p->bp->b_flags & B_CACHE) == 0 && fs->fs_block_size <= p->xfersize)
		ffs_clrbuf(p->bp);
	return 0;
}

int
ffs_write_finish(vnode *vp, uio *uio, int ioflag, int resid, int error, ucred *cred, bool cut,
    off_t length, int trflags)
{
	inode *ip = VTOI(vp);
	if (resid > uio->uio_resid && cred != nullptr && suser_cred(cred, 1) != 0)
		DIP_set_mode(ip, uint16_t(ip->i_mode_bits & ~(ISUID | ISGID)));
	if (error != 0) {
		if (ioflag & IOF_UNIT) {
			if (cut)
				(void)ffs_truncate(vp, length, trflags | (ioflag & IOF_SYNC), cred,
				    uio->uio_td);
			uio->uio_offset -= resid - uio->uio_resid;
			uio->uio_resid = resid;
		}
		return error;
	}
	if (resid > uio->uio_resid && (ioflag & IOF_SYNC))
		return ffs_update(vp, 1);
	return 0;
}

int
ffs_write(void *v)
{
	auto *ap = static_cast<vop_write_args *>(v);
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	if (ioflag & IO_EXT)
		panic("ffs_write+IO_EXT");
	switch (vp->v_type) {
	case VREG:
		if (ioflag & IOF_APPEND)
			uio->uio_offset = off_t(ip->i_size);
		if ((ip->i_file_flags & APPEND) && uint64_t(uio->uio_offset) != ip->i_size)
			return EPERM;
		break;
	case VLNK:
		break;
	case VDIR:
		panic("ffs_write: dir write");
	default:
		panic("ffs_write: type %p %d (%d,%d)", static_cast<void *>(vp), int(vp->v_type),
		    int(uio->uio_offset), int(uio->uio_resid));
	}
	if (uio->uio_offset < 0 ||
	    uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) > fs->fs_max_file_size)
		return EFBIG;
	if (ip->i_mount_rec->ufsm_balloc == nullptr)
		return EROFS;
	int resid = uio->uio_resid;
	uint64_t osize = ip->i_size;
	int flags = 0;
	if ((ioflag & IOF_SYNC) && (vp->v_mount->mnt_flag & MNT_ASYNC) == 0)
		flags |= IOF_SYNC;
	int error = 0;
	while (uio->uio_resid > 0) {
		ffs_write_piece pc;
		error = ffs_write_next(vp, uio, ap->a_cred, flags, &pc);
		if (error != 0)
			break;
		int64_t lbn = pc.lbn;
		int blkoffset = pc.blkoffset, xfersize = pc.xfersize;
		buf *bp = pc.bp;
		if (uint64_t(uio->uio_offset) + uint64_t(xfersize) > ip->i_size) {
			DIP_set_size(ip, uint64_t(uio->uio_offset) + uint64_t(xfersize));
			vnode_pager_setsize(vp, off_t(ip->i_size));
		}
		int size = int(logical_block_size(fs, ip->i_size, lbn)) - int(bp->b_resid);
		if (size < xfersize)
			xfersize = size;
		error = uiomove(bp->b_data + blkoffset, xfersize, uio);
		if (ioflag & IOF_DIRECT)
			bp->b_flags |= B_DIRECT;
		if ((ioflag & (IOF_SYNC | IOF_INVAL)) == (IOF_SYNC | IOF_INVAL))
			bp->b_flags |= B_NOCACHE;
		if ((ioflag & (IOF_VMIO | IOF_DIRECT)) && bp->b_dep == nullptr)
			bp->b_flags |= B_RELBUF;
		if (flags & IOF_SYNC) {
			(void)bwrite(bp);
		} else if (ioflag & IOF_ASYNC) {
			bp->b_flags |= B_CLUSTEROK;
			bawrite(bp);
		} else if (xfersize + blkoffset == fs->fs_block_size) {
			bp->b_flags |= B_CLUSTEROK;
			if (vp->v_mount->mnt_flag & MNT_NOCLUSTERW)
				bawrite(bp);
			else
				cluster_write(vp, bp, ip->i_size, ioflag >> 16);
		} else if (ioflag & IOF_DIRECT) {
			bp->b_flags |= B_CLUSTEROK;
			bawrite(bp);
		} else {
			bp->b_flags |= B_CLUSTEROK;
			bdwrite(bp);
		}
		if (error != 0 || xfersize == 0)
			break;
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	}
	// All or nothing: the blocks past the old end go back with the size.
	return ffs_write_finish(vp, uio, ioflag, resid, error, ap->a_cred, true, off_t(osize),
	    int(IOF_NORMAL));
}

int
ffs_syncvnode(vnode *vp, int waitfor)
{
	// Push every dirty buffer of the vnode; a read-only mount has none but
	// the device's own. Each pass writes each buffer once: a write that
	// rolls something back leaves its buffer dirty again, and the blocks
	// it waits for must get their turn. Waiting, the first pass leaves
	// the indirect blocks (negative block numbers) for after the data.
	bufobj *bo = &vp->v_bufobj;
	const bool wait = waitfor == MNT_WAIT;
	int error = 0;
	bool skipmeta = wait;
	for (int passes = 4; passes > 0;) {
		mtx_lock(bo->bo_mtx);
		for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext)
			bp->b_vflags &= ~BV_SCANNED;
	loop:
		for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
			if (bp->b_vflags & BV_SCANNED)
				continue;
			bp->b_vflags |= BV_SCANNED;
			if (skipmeta && bp->b_lblkno < 0)
				continue;
			if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
				continue;
			mtx_unlock(bo->bo_mtx);
			bremfree(bp);
			int e = bwrite(bp);
			if (e != 0 && error == 0)
				error = e;
			mtx_lock(bo->bo_mtx);
			goto loop;
		}
		mtx_unlock(bo->bo_mtx);
		if (skipmeta) {
			skipmeta = false;
			continue;
		}
		passes--;
		if (!wait)
			break;
		mtx_lock(bo->bo_mtx);
		while (bo->bo_numoutput > 0)
			(void)bufobj_wwait(bo, 0, 0);
		mtx_unlock(bo->bo_mtx);
		// What the written buffers wait for (maps, inodes, new
		// directories) goes out too; a roll-back may have left some of
		// them dirty again.
		if (DOINGSOFTDEP(vp)) {
			int e = softdep_sync_metadata(vp);
			if (e != 0)
				return e;
		}
		mtx_lock(bo->bo_mtx);
		bool dirty = bo->bo_dirty.bv_cnt > 0;
		mtx_unlock(bo->bo_mtx);
		if (!dirty)
			break;
	}
	// The data first, then the inode that points to it.
	if (VTOI(vp) != nullptr && VTOI(vp)->i_dinode.any != nullptr &&
	    (vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
		int e = ffs_update(vp, waitfor == MNT_WAIT);
		if (e != 0 && error == 0)
			error = e;
	}
	return error;
}

int
ffs_fsync(void *v)
{
	auto *ap = static_cast<vop_fsync_args *>(v);
	int error = ffs_syncvnode(ap->a_vp, ap->a_waitfor);
	if (error == 0 && ap->a_waitfor == MNT_WAIT && DOINGSOFTDEP(ap->a_vp))
		error = softdep_fsync(ap->a_vp);
	return error;
}

int
ffs_lock(void *v)
{
	return VOP_LOCK_APV(&ufs_vnodeops, static_cast<vop_lock_args *>(v));
}

int
ffs_getpages(void *v)
{
	return vop_stdgetpages(v);
}

namespace {

int
ffs_reallocblks(void *v)
{
	auto *ap = static_cast<vop_reallocblks_args *>(v);
	auto *buflist = static_cast<cluster_save *>(ap->a_buflist);
	if (VTOI(ap->a_vp)->i_mount_rec->ufsm_variant == 2)
		return ffs_reallocblks_ufs2(ap->a_vp, buflist);
	return ffs_reallocblks_ufs1(ap->a_vp, buflist);
}

} // namespace

namespace {

// Free and cached pages below the severe mark: a background copy would
// cost memory the system is short of.
bool
pages_severe()
{
	return cnt.v_free_count + cnt.v_cache_count < cnt.v_free_severe;
}

} // namespace

// A background copy's write is done: the source buffer may be written,
// and taken for reuse, again.
void
ffs_backgroundwritedone(buf *bp)
{
	bufobj *bo = bp->b_bufobj;
	mtx_lock(bo->bo_mtx);
	buf *origbp = gbincore(bo, bp->b_lblkno);
	if (origbp == nullptr)
		panic("backgroundwritedone: lost buffer");
	// The completion below drops a write reference of its own, besides
	// the one the caller drops for this copy.
	bufobj_wrefl(bo);
	mtx_unlock(bo->bo_mtx);
	// The copy's records learn what reached the disk here; any left go
	// back to the buffer they came from, since the copy is thrown away.
	if (bp->b_dep != nullptr && bioops.io_complete != nullptr)
		bioops.io_complete(bp);
	if (bp->b_dep != nullptr)
		softdep_move_dependencies(bp, origbp);
	bp->b_flags |= B_NOCACHE;
	bp->b_flags &= ~B_CACHE;
	bufdone(bp);
	mtx_lock(bo->bo_mtx);
	origbp->b_vflags &= ~BV_BKGRDINPROG;
	if (origbp->b_vflags & BV_BKGRDWAIT) {
		origbp->b_vflags &= ~BV_BKGRDWAIT;
		wakeup(origbp);
	}
	mtx_unlock(bo->bo_mtx);
}

int
ffs_bufwrite(buf *bp)
{
	if (bp->b_flags & B_INVAL) {
		brelse(bp);
		return 0;
	}
	if (BUF_REFCNT(bp) == 0)
		panic("bufwrite: buffer is not busy???");
	bufobj *bo = bp->b_bufobj;
	mtx_lock(bo->bo_mtx);
	if (bp->b_vflags & BV_BKGRDINPROG) {
		if (bp->b_flags & B_ASYNC) {
			mtx_unlock(bo->bo_mtx);
			bdwrite(bp);
			return 0;
		}
		bp->b_vflags |= BV_BKGRDWAIT;
		(void)msleep(bp, bo->bo_mtx, 76, "bwrbg", 0);
		if (bp->b_vflags & BV_BKGRDINPROG)
			panic("bufwrite: still writing");
	}
	mtx_unlock(bo->bo_mtx);
	bundirty(bp);
	// A block that allocation changes often goes out as a copy, so the
	// buffer itself can be changed again while the copy is written.
	// The copy's header is taken only when one is free: waiting for one
	// here could wait on the very writes that would free it (this may be
	// the writer that frees buffers), so without one the buffer itself
	// goes out.
	buf *newbp = nullptr;
	if (ffs_dobkgrdwrite != 0 && (bp->b_xflags & BX_BKGRDWRITE) != 0 &&
	    (bp->b_flags & B_ASYNC) != 0 && !pages_severe() && buf_dirty_count_severe() == 0)
		newbp = geteblk_nowait(bp->b_bufsize);
	if (newbp != nullptr) {
		memcpy(newbp->b_data, bp->b_data, size_t(bp->b_bufsize));
		newbp->b_lblkno = bp->b_lblkno;
		newbp->b_xflags |= BX_BKGRDMARKER;
		// The records go with the copy: its write is the one they
		// wait for.
		if (bp->b_dep != nullptr)
			softdep_move_dependencies(bp, newbp);
		mtx_lock(bo->bo_mtx);
		bp->b_vflags |= BV_BKGRDINPROG;
		bgetvp(bp->b_vp, newbp);
		mtx_unlock(bo->bo_mtx);
		newbp->b_blkno = bp->b_blkno;
		newbp->b_offset = bp->b_offset;
		newbp->b_iodone = ffs_backgroundwritedone;
		newbp->b_flags |= B_ASYNC;
		newbp->b_flags &= ~B_INVAL;
		// The source stays cached, kept from reuse until the copy is out.
		bqrelse(bp);
		bp = newbp;
	}
	return bufwrite(bp);
}

void
ffs_geom_strategy(bufobj *bo, buf *bp)
{
	if (bp->b_iocmd == BIO_WRITE) {
		vnode *vp = bp->b_vp;
		if ((bp->b_flags & B_VALIDSUSPWRT) == 0 && vp != nullptr && vp->v_mount != nullptr &&
		    (vp->v_mount->mnt_kern_flag & MNTK_SUSPENDED) != 0)
			panic("ffs_geom_strategy: bad I/O");
		bp->b_flags &= ~B_VALIDSUSPWRT;
		// The snapshots keep what this write overwrites.
		vnode *devvp = bo->bo_vnode;
		if (devvp != nullptr && ffs_dev_has_snapshots(devvp)) {
			int error = 0;
			if (bp->b_flags & B_CLUSTER) {
				for (buf *tbp = bp->b_cluster.cl_first; tbp != nullptr && error == 0;
				     tbp = tbp->b_cluster.cl_next)
					error = ffs_copyonwrite(devvp, tbp);
			} else {
				error = ffs_copyonwrite(devvp, bp);
			}
			if (error != 0 && error != EOPNOTSUPP) {
				bp->b_error = error;
				bp->b_ioflags |= BIO_ERROR;
				bufdone(bp);
				return;
			}
		}
		// Soft updates roll back what may not reach the disk yet; a
		// cluster's components are asked one by one.
		if (bioops.io_start != nullptr) {
			if (bp->b_flags & B_CLUSTER) {
				for (buf *tbp = bp->b_cluster.cl_first; tbp != nullptr;
				     tbp = tbp->b_cluster.cl_next)
					if (tbp->b_dep != nullptr)
						bioops.io_start(tbp);
			} else if (bp->b_dep != nullptr) {
				bioops.io_start(bp);
			}
		}
	}
	ffs_dev_strategy(bo, bp);
}

constinit buf_ops ffs_ops = {"FFS", ffs_bufwrite, ffs_geom_strategy, bufsync};

constexpr vnodeops
ffs_data_vector()
{
	vnodeops o{};
	o.vop_default = &ufs_vnodeops;
	o.vop_read = ffs_read;
	o.vop_write = ffs_write;
	o.vop_fsync = ffs_fsync;
	o.vop_lock = ffs_lock;
	o.vop_reallocblks = ffs_reallocblks;
	o.vop_getpages = ffs_getpages;
	return o;
}

// UFS2 inodes carry the extended-attribute area.
constexpr void
ffs_add_extattr(vnodeops &o)
{
	o.vop_openextattr = ffs_openextattr;
	o.vop_closeextattr = ffs_closeextattr;
	o.vop_getextattr = ffs_getextattr;
	o.vop_setextattr = ffs_setextattr;
	o.vop_listextattr = ffs_listextattr;
	o.vop_deleteextattr = ffs_deleteextattr;
}

constinit vnodeops ffs_vnodeops1 = ffs_data_vector();
constinit vnodeops ffs_vnodeops2 = [] {
	vnodeops o = ffs_data_vector();
	ffs_add_extattr(o);
	return o;
}();

constexpr vnodeops
ffs_fifo_vector(bool ufs2)
{
	vnodeops o{};
	o.vop_default = &ufs_fifoops;
	o.vop_fsync = ffs_fsync;
	o.vop_reallocblks = ffs_reallocblks;
	if (ufs2) {
		o.vop_lock = ffs_lock;
		o.vop_strategy = ffsext_strategy;
		ffs_add_extattr(o);
	}
	return o;
}

constinit vnodeops ffs_fifoops1 = ffs_fifo_vector(false);
constinit vnodeops ffs_fifoops2 = ffs_fifo_vector(true);

} // namespace kernel
