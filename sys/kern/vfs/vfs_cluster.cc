// Clustered reads and writes: runs of blocks that lie next to each other
// on the device move in one transfer. A read fetches the requested block
// with the following ones and schedules read-ahead for a sequential
// reader; a write gathers consecutive delayed writes and writes them in
// one go.
//
// A cluster transfer is a pager buffer from the clustering pool with the
// component buffers on its b_cluster list. When the components have pages
// behind them (VMIO buffers), the pager buffer's own window maps those
// pages in file order, a page two components share once, and the device
// moves the data straight into or out of them. Components without pages
// (file systems run without a VM) get a heap window instead: a write
// copies them into it, a read copies it out to them at completion. Every
// component of a read cluster was invalid when it joined, so the copy
// never covers data someone else made valid meanwhile.
//
// Locks: every buffer lock is tried without waiting, except getblk of a
// block being read and bread in cluster_collectbufs. Neighbours are looked
// up under the vnode interlock, which the lock attempt releases.

#include "sys/buf.h"
#include "vfs_bio_queues.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vmmeter.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

MALLOC_DEFINE(M_SEGMENT, "cluster_save buffer", "cluster_save buffer");
MALLOC_DEFINE(M_CLUSTERDATA, "cluster window", "cluster transfer windows");

int read_max = 8;
int write_behind = 1;
SYSCTL_INT(_vfs, OID_AUTO, read_max, CTLFLAG_RW, &read_max, 0,
    "Cluster read-ahead max block count");
SYSCTL_INT(_vfs, OID_AUTO, write_behind, CTLFLAG_RW, &write_behind, 0,
    "Cluster write-behind; 0: disable, 1: enable, 2: backed off");

namespace {

// The largest transfer the vnode's mount allows.
int
iosize_max(vnode *vp)
{
	int max = vp->v_mount != nullptr ? vp->v_mount->mnt_iosize_max : 0;
	if (max <= 0)
		max = 65536;
	if (max > int(MAXPHYS))
		max = int(MAXPHYS);
	return max;
}

void
cluster_list_init(buf *bp)
{
	bp->b_cluster.cl_first = nullptr;
	bp->b_cluster.cl_last = &bp->b_cluster.cl_first;
}

void
cluster_append(buf *bp, buf *tbp)
{
	tbp->b_cluster.cl_next = nullptr;
	*bp->b_cluster.cl_last = tbp;
	bp->b_cluster.cl_last = &tbp->b_cluster.cl_next;
}

// Takes a pager buffer from the clustering pool with a window of len
// bytes, bound to vp; null when none can be had without waiting (wait
// false).
buf *
cluster_getbuf(vnode *vp, long len, bool wait, bool pages)
{
	buf *bp = wait ? getpbuf(&cluster_pbuf_freecnt) : trypbuf(&cluster_pbuf_freecnt);
	if (bp == nullptr)
		return nullptr;
	if (pages) {
		// The pool buffer's own window will map the components' pages.
		bp->b_bcount = bp->b_bufsize = 0;
		bp->b_npages = 0;
		bp->b_resid = 0;
		cluster_list_init(bp);
		pbgetvp(vp, bp);
		return bp;
	}
	auto *window = static_cast<caddr_t>(malloc(u_long(len), M_CLUSTERDATA,
	    wait ? M_WAITOK : M_NOWAIT));
	if (window == nullptr) {
		relpbuf(bp, &cluster_pbuf_freecnt);
		return nullptr;
	}
	bp->b_data = bp->b_kvabase = bp->b_saveaddr = window;
	bp->b_kvasize = int(len);
	bp->b_bcount = bp->b_bufsize = 0;
	bp->b_npages = 0;
	bp->b_resid = 0;
	cluster_list_init(bp);
	pbgetvp(vp, bp);
	return bp;
}

void
cluster_putbuf(buf *bp)
{
	if (bp->b_npages > 0) {
		pmap_qremove(vm_offset_t(bp->b_kvabase), bp->b_npages);
		bp->b_npages = 0;
	} else {
		free(bp->b_kvabase, M_CLUSTERDATA);
	}
	bp->b_kvabase = bp->b_data = bp->b_saveaddr = nullptr;
	pbrelvp(bp);
	relpbuf(bp, &cluster_pbuf_freecnt);
}

// Starts the read of a locked buffer that the caller set up.
void
cluster_startread(buf *bp)
{
	bp->b_flags &= ~B_INVAL;
	bp->b_ioflags &= ~BIO_ERROR;
	if ((bp->b_flags & B_ASYNC) || bp->b_iodone != nullptr)
		BUF_KERNPROC(bp);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	if ((bp->b_flags & B_CLUSTER) == 0)
		vfs_busy_pages(bp, 0);
	bstrategy(bp);
	count_block_io(RU_INBLOCK);
}

bool
has_pages(const buf *bp)
{
	return (bp->b_flags & (B_VMIO | B_MALLOC)) == B_VMIO && bp->b_npages > 0;
}

// Index in the cluster's page array of page j of component tbp.
int
cluster_page_index(const buf *bp, const buf *tbp, int j)
{
	int64_t from = bp->b_offset & ~int64_t(PAGE_MASK);
	return int(((tbp->b_offset & ~int64_t(PAGE_MASK)) - from) >> PAGE_SHIFT) + j;
}

// Pages the cluster would hold with tbp added.
int
cluster_pages_with(const buf *bp, const buf *tbp)
{
	int last = cluster_page_index(bp, tbp, tbp->b_npages - 1) + 1;
	return last > bp->b_npages ? last : bp->b_npages;
}

// Appends the pages of tbp that the cluster does not have yet; bogus
// slots of the component stay bogus in the cluster.
void
cluster_add_pages(buf *bp, buf *tbp)
{
	for (int j = 0; j < tbp->b_npages; j++)
		if (cluster_page_index(bp, tbp, j) >= bp->b_npages)
			bp->b_pages[bp->b_npages++] = tbp->b_pages[j];
}

// Maps the gathered pages into the pool buffer's window.
void
cluster_map_pages(buf *bp)
{
	bp->b_data = bp->b_kvabase + (bp->b_offset & PAGE_MASK);
	pmap_qenter(vm_offset_t(bp->b_kvabase), bp->b_pages, bp->b_npages);
}

// Whether a page of tbp holds valid data, or (busy set) is busy for a
// pager; the I/O counts other components of this cluster raised on a
// shared page do not count.
bool
any_page(const buf *tbp, bool busy)
{
	for (int j = 0; j < tbp->b_npages; j++) {
		vm_page_t m = tbp->b_pages[j];
		if (busy ? (m->flags & PG_BUSY) != 0 : m->valid != 0)
			return true;
	}
	return false;
}

// A block that does not join a read cluster: a buffer without pages
// counts as valid whenever getblk finds it in memory, so one that was
// never read (made here, or invalid) must not stay there, its memory
// holding whatever the last owner left. Such a buffer is invalidated and
// released (true); others are left to the caller.
bool
cluster_drop_unread(buf *tbp)
{
	if ((tbp->b_flags & (B_VMIO | B_CACHE | B_DELWRI)) != 0 ||
	    (tbp->b_vflags & BV_BKGRDINPROG) != 0)
		return false;
	tbp->b_flags &= ~(B_ASYNC | B_RAM);
	tbp->b_flags |= B_INVAL;
	brelse(tbp);
	return true;
}

// Blocks a buffer returned by cluster_rbuild covers.
int64_t
blocks_of(const buf *bp, long size)
{
	if ((bp->b_flags & B_CLUSTER) == 0)
		return 1;
	return bp->b_bcount / size;
}

} // namespace

void cluster_callback(buf *bp);

// Builds a read cluster of up to run blocks from lbn at device block blkno
// around fbp (the caller's buffer of lbn) or a buffer of its own. Returns
// the cluster buffer, or the first buffer alone when no cluster can be
// built.
buf *
cluster_rbuild(vnode *vp, uint64_t filesize, int64_t lbn, int64_t blkno, long size,
    int run, buf *fbp)
{
	while (run > 0 && uint64_t(size) * uint64_t(lbn + run) > filesize)
		--run;
	buf *tbp;
	if (fbp != nullptr) {
		tbp = fbp;
		tbp->b_iocmd = BIO_READ;
	} else {
		tbp = getblk(vp, lbn, int(size), 0, 0, 0);
		if (tbp->b_flags & B_CACHE)
			return tbp;
		tbp->b_flags |= B_ASYNC | B_RAM;
		tbp->b_iocmd = BIO_READ;
	}
	tbp->b_blkno = blkno;
	if ((tbp->b_flags & B_MALLOC) || run <= 1 || tbp->b_bcount != size)
		return tbp;
	int max = iosize_max(vp);
	bool pages = has_pages(tbp);
	buf *bp = cluster_getbuf(vp, long(run) * size < max ? long(run) * size : max, false,
	    pages);
	if (bp == nullptr)
		return tbp;
	bp->b_flags |= B_ASYNC | B_CLUSTER | B_VMIO;
	bp->b_iocmd = BIO_READ;
	bp->b_iodone = cluster_callback;
	bp->b_blkno = blkno;
	bp->b_lblkno = lbn;
	bp->b_offset = tbp->b_offset;
	for (int i = 0; i < run; i++) {
		int64_t bn = blkno + int64_t(i) * (size / DEV_BSIZE);
		if (i != 0) {
			if (pages ? bp->b_bcount + size > max : bp->b_bcount + size > bp->b_kvasize)
				break;
			tbp = getblk(vp, lbn + i, int(size), 0, 0, GB_LOCK_NOWAIT);
			if (tbp == nullptr)
				break;
			// A background write, valid contents, a small heap buffer,
			// or a page someone made valid meanwhile end the run.
			if ((tbp->b_vflags & BV_BKGRDINPROG) || (tbp->b_flags & (B_CACHE | B_MALLOC)) ||
			    (tbp->b_flags & B_DELWRI) || tbp->b_bcount != size ||
			    pages != has_pages(tbp) || (pages && (any_page(tbp, false) ||
			    cluster_pages_with(bp, tbp) > max / PAGE_SIZE))) {
				if (!cluster_drop_unread(tbp))
					bqrelse(tbp);
				break;
			}
			if ((fbp != nullptr && i == 1) || i == run - 1)
				tbp->b_flags |= B_RAM;
			tbp->b_flags |= B_ASYNC;
			tbp->b_iocmd = BIO_READ;
			if (tbp->b_blkno == tbp->b_lblkno) {
				tbp->b_blkno = bn;
			} else if (tbp->b_blkno != bn) {
				if (!cluster_drop_unread(tbp))
					brelse(tbp);
				break;
			}
		}
		BUF_KERNPROC(tbp);
		// Valid pages of the component stand aside for the bogus page,
		// so the copy-back cannot overwrite them.
		vfs_busy_pages(tbp, 0);
		if (pages)
			cluster_add_pages(bp, tbp);
		cluster_append(bp, tbp);
		bp->b_bcount += size;
		bp->b_bufsize += size;
	}
	if (bp->b_bufsize > bp->b_kvasize)
		panic("cluster_rbuild: b_bufsize(%ld) > b_kvasize(%d)\n", bp->b_bufsize,
		    bp->b_kvasize);
	if (pages)
		cluster_map_pages(bp);
	return bp;
}

int
cluster_read(vnode *vp, uint64_t filesize, int64_t lblkno, long size, ucred *cred,
    long totread, int seqcount, buf **bpp)
{
	(void)cred;
	int error = 0;
	int racluster = iosize_max(vp) / int(size);
	if (racluster < 1)
		racluster = 1;
	int maxra = seqcount;
	if (maxra > read_max)
		maxra = read_max;
	if (maxra > nbuf / 8)
		maxra = nbuf / 8;
	if (uint64_t(lblkno + maxra + 1) * uint64_t(size) > filesize)
		maxra = int(int64_t(filesize / uint64_t(size)) - lblkno);
	int64_t origblkno = lblkno;
	buf *reqbp = nullptr;
	buf *bp = getblk(vp, lblkno, int(size), 0, 0, 0);
	*bpp = bp;
	bufobj *bo = &vp->v_bufobj;
	if (bp->b_flags & B_CACHE) {
		if (seqcount == 0 || (bp->b_flags & B_RAM) == 0)
			return 0;
		bp->b_flags &= ~B_RAM;
		// Mark the read-ahead points of what is already in memory.
		mtx_lock(bo->bo_mtx);
		int i;
		for (i = 1; i < maxra; i++) {
			buf *rbp = gbincore(bo, lblkno + i);
			if (rbp == nullptr || (rbp->b_flags & B_INVAL))
				break;
			if (i % racluster == racluster - 1 || i == maxra - 1) {
				if (BUF_LOCK(rbp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) == 0) {
					rbp->b_flags |= B_RAM;
					BUF_UNLOCK(rbp);
				}
			}
		}
		mtx_unlock(bo->bo_mtx);
		if (i >= maxra)
			return 0;
		lblkno += i;
		bp = nullptr;
	} else {
		reqbp = bp;
		int64_t firstread = bp->b_offset;
		if (uint64_t(firstread + totread) > filesize)
			totread = long(int64_t(filesize) - firstread);
		long nblks = (totread + size - 1) / size;
		if (nblks > racluster)
			nblks = racluster;
		int64_t blkno = -1;
		int ncontig = 0;
		if (nblks > 1 && VOP_BMAP(vp, lblkno, nullptr, &blkno, &ncontig, nullptr) == 0 &&
		    blkno != -1 && ncontig != 0) {
			if (ncontig + 1 < nblks)
				nblks = ncontig + 1;
			bp = cluster_rbuild(vp, filesize, lblkno, blkno, size, int(nblks), bp);
			lblkno += blocks_of(bp, size);
		} else {
			bp->b_flags |= B_RAM;
			bp->b_iocmd = BIO_READ;
			lblkno += 1;
		}
	}
	if (bp != nullptr)
		cluster_startread(bp);
	// Read-ahead.
	while (lblkno < origblkno + maxra) {
		int64_t blkno;
		int ncontig;
		error = VOP_BMAP(vp, lblkno, nullptr, &blkno, &ncontig, nullptr);
		if (error != 0 || blkno == -1)
			break;
		buf *rbp;
		if (ncontig != 0) {
			ncontig = ncontig + 1 < racluster ? ncontig + 1 : racluster;
			rbp = cluster_rbuild(vp, filesize, lblkno, blkno, size, ncontig, nullptr);
			lblkno += blocks_of(rbp, size);
			if (rbp->b_flags & B_DELWRI) {
				bqrelse(rbp);
				continue;
			}
		} else {
			rbp = getblk(vp, lblkno, int(size), 0, 0, 0);
			lblkno += 1;
			if (rbp->b_flags & B_DELWRI) {
				bqrelse(rbp);
				continue;
			}
			rbp->b_flags |= B_ASYNC | B_RAM;
			rbp->b_iocmd = BIO_READ;
			rbp->b_blkno = blkno;
		}
		if (rbp->b_flags & B_CACHE) {
			rbp->b_flags &= ~B_ASYNC;
			bqrelse(rbp);
			continue;
		}
		cluster_startread(rbp);
	}
	if (reqbp != nullptr)
		return bufwait(reqbp);
	return error;
}

// Completion of a cluster transfer: hands the result to every component.
void
cluster_callback(buf *bp)
{
	int error = 0;
	if (bp->b_ioflags & BIO_ERROR)
		error = bp->b_error != 0 ? bp->b_error : EIO;
	long moved = bp->b_bcount - bp->b_resid;
	long off = 0;
	buf *nbp;
	for (buf *tbp = bp->b_cluster.cl_first; tbp != nullptr; tbp = nbp) {
		nbp = tbp->b_cluster.cl_next;
		long len = tbp->b_bcount;
		if (error != 0) {
			tbp->b_ioflags |= BIO_ERROR;
			tbp->b_error = error;
		} else {
			if (bp->b_iocmd == BIO_READ && bp->b_npages == 0)
				bcopy(bp->b_data + off, tbp->b_data, size_t(len));
			// What the device did not move is the component's residue.
			long left = moved - off;
			tbp->b_resid = left >= len ? 0 : left > 0 ? len - left : len;
			tbp->b_dirtyoff = tbp->b_dirtyend = 0;
			tbp->b_flags &= ~B_INVAL;
			tbp->b_ioflags &= ~BIO_ERROR;
			if (tbp->b_flags & B_DIRECT)
				tbp->b_flags |= B_RELBUF;
		}
		off += len;
		bufdone(tbp);
	}
	cluster_putbuf(bp);
}

int
vfs_bio_clcheck(vnode *vp, int size, int64_t lblkno, int64_t blkno)
{
	buf *bpa = gbincore(&vp->v_bufobj, lblkno);
	if (bpa == nullptr || (bpa->b_vflags & BV_BKGRDINPROG))
		return 0;
	if (BUF_LOCK(bpa, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
		return 0;
	int match = (bpa->b_flags & (B_DELWRI | B_CLUSTEROK | B_INVAL)) ==
	    (B_DELWRI | B_CLUSTEROK) && bpa->b_bcount == size &&
	    bpa->b_blkno != bpa->b_lblkno && bpa->b_blkno == blkno &&
	    (bpa->b_flags & B_MALLOC) == 0;
	BUF_UNLOCK(bpa);
	return match;
}

int
cluster_wbuild(vnode *vp, long size, int64_t start_lbn, int len)
{
	int totalwritten = 0;
	int max = iosize_max(vp);
	bufobj *bo = &vp->v_bufobj;
	while (len > 0) {
		mtx_lock(bo->bo_mtx);
		buf *tbp = gbincore(bo, start_lbn);
		if (tbp == nullptr || (tbp->b_vflags & BV_BKGRDINPROG)) {
			mtx_unlock(bo->bo_mtx);
			++start_lbn;
			--len;
			continue;
		}
		if (BUF_LOCK(tbp, LK_EXCLUSIVE | LK_NOWAIT, bo->bo_mtx) != 0) {
			++start_lbn;
			--len;
			continue;
		}
		if ((tbp->b_flags & (B_INVAL | B_DELWRI)) != B_DELWRI) {
			BUF_UNLOCK(tbp);
			++start_lbn;
			--len;
			continue;
		}
		bremfree(tbp);
		tbp->b_flags &= ~B_DONE;
		// Alone: not clusterable, partly filled, of another size, or the
		// last of the run.
		if ((tbp->b_flags & (B_CLUSTEROK | B_MALLOC)) != B_CLUSTEROK ||
		    tbp->b_bcount != size || len == 1) {
			totalwritten += int(tbp->b_bufsize);
			bawrite(tbp);
			++start_lbn;
			--len;
			continue;
		}
		long want = long(len) * size < max ? long(len) * size : max;
		bool pages = has_pages(tbp);
		buf *bp = cluster_getbuf(vp, want, true, pages);
		bp->b_wcred = tbp->b_wcred != nullptr ? crhold(tbp->b_wcred) : nullptr;
		bp->b_blkno = tbp->b_blkno;
		bp->b_lblkno = tbp->b_lblkno;
		bp->b_offset = tbp->b_offset;
		bp->b_flags |= B_CLUSTER | (tbp->b_flags & (B_VMIO | B_NEEDCOMMIT));
		bp->b_iodone = cluster_callback;
		int i;
		for (i = 0; i < len; ++i, ++start_lbn) {
			if (i != 0) {
				if (pages ? bp->b_bcount + size > max : bp->b_bcount + size > bp->b_kvasize)
					break;
				mtx_lock(bo->bo_mtx);
				tbp = gbincore(bo, start_lbn);
				if (tbp == nullptr || (tbp->b_vflags & BV_BKGRDINPROG)) {
					mtx_unlock(bo->bo_mtx);
					break;
				}
				if (BUF_LOCK(tbp, LK_EXCLUSIVE | LK_NOWAIT, bo->bo_mtx) != 0)
					break;
				if ((tbp->b_flags & (B_VMIO | B_CLUSTEROK | B_INVAL | B_DELWRI |
				    B_NEEDCOMMIT | B_MALLOC)) != (B_DELWRI | B_CLUSTEROK |
				    (bp->b_flags & (B_VMIO | B_NEEDCOMMIT))) ||
				    tbp->b_wcred != bp->b_wcred || tbp->b_bcount != size ||
				    bp->b_blkno + (int64_t(i) * size) / DEV_BSIZE != tbp->b_blkno ||
				    pages != has_pages(tbp) ||
				    (pages && cluster_pages_with(bp, tbp) > max / PAGE_SIZE)) {
					BUF_UNLOCK(tbp);
					break;
				}
				bremfree(tbp);
				tbp->b_flags &= ~B_DONE;
				// A page under other I/O ends the cluster.
				if (pages && any_page(tbp, true)) {
					bqrelse(tbp);
					break;
				}
			}
			vfs_busy_pages(tbp, 1);
			if (pages)
				cluster_add_pages(bp, tbp);
			else
				bcopy(tbp->b_data, bp->b_data + bp->b_bcount, size_t(size));
			bp->b_bcount += size;
			bp->b_bufsize += size;
			bundirty(tbp);
			tbp->b_flags &= ~B_DONE;
			tbp->b_ioflags &= ~BIO_ERROR;
			tbp->b_flags |= B_ASYNC;
			tbp->b_iocmd = BIO_WRITE;
			bufobj_wref(tbp->b_bufobj);
			BUF_KERNPROC(tbp);
			cluster_append(bp, tbp);
		}
		if (bp->b_bufsize > bp->b_kvasize)
			panic("cluster_wbuild: b_bufsize(%ld) > b_kvasize(%d)\n", bp->b_bufsize,
			    bp->b_kvasize);
		if (pages)
			cluster_map_pages(bp);
		totalwritten += int(bp->b_bufsize);
		bp->b_dirtyoff = 0;
		bp->b_dirtyend = int(bp->b_bufsize);
		bawrite(bp);
		len -= i;
	}
	return totalwritten;
}

namespace {

// Writes the finished cluster of len blocks from start behind the writer,
// as vfs.write_behind says.
void
cluster_wbuild_wb(vnode *vp, long size, int64_t start_lbn, int len)
{
	switch (write_behind) {
	case 2:
		if (start_lbn < len)
			break;
		start_lbn -= len;
		[[fallthrough]];
	case 1:
		(void)cluster_wbuild(vp, size, start_lbn, len);
		break;
	default:
		break;
	}
}

// Reads the buffers of the cluster being built and appends last_bp.
cluster_save *
cluster_collectbufs(vnode *vp, buf *last_bp)
{
	int len = int(vp->v_lastw - vp->v_cstart + 1);
	auto *buflist = static_cast<cluster_save *>(malloc(sizeof(cluster_save) +
	    sizeof(buf *) * size_t(len + 1), M_SEGMENT, M_WAITOK));
	buflist->bs_nchildren = 0;
	buflist->bs_children = reinterpret_cast<buf **>(buflist + 1);
	for (int64_t lbn = vp->v_cstart, i = 0; i < len; lbn++, i++) {
		buf *bp;
		(void)bread(vp, lbn, int(last_bp->b_bcount), nullptr, &bp);
		buflist->bs_children[i] = bp;
		if (bp->b_blkno == bp->b_lblkno)
			(void)VOP_BMAP(vp, bp->b_lblkno, nullptr, &bp->b_blkno, nullptr, nullptr);
	}
	buflist->bs_children[len] = last_bp;
	if (last_bp->b_blkno == last_bp->b_lblkno)
		(void)VOP_BMAP(vp, last_bp->b_lblkno, nullptr, &last_bp->b_blkno, nullptr, nullptr);
	buflist->bs_nchildren = len + 1;
	return buflist;
}

} // namespace

void
cluster_write(vnode *vp, buf *bp, uint64_t filesize, int seqcount)
{
	int lblocksize;
	bool async;
	if (vp->v_type == VREG && vp->v_mount != nullptr) {
		async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
		lblocksize = int(vp->v_mount->mnt_stat.f_iosize);
	} else {
		async = false;
		lblocksize = int(bp->b_bufsize);
	}
	if (lblocksize <= 0)
		lblocksize = int(bp->b_bcount);
	int64_t lbn = bp->b_lblkno;
	// A file written from its start begins a new cluster.
	if (lbn == 0)
		vp->v_lasta = vp->v_clen = vp->v_cstart = vp->v_lastw = 0;
	int sectors = lblocksize / DEV_BSIZE;
	if (vp->v_clen == 0 || lbn != vp->v_lastw + 1 || bp->b_blkno != vp->v_lasta + sectors) {
		int maxclen = iosize_max(vp) / lblocksize - 1;
		if (vp->v_clen != 0) {
			// The old cluster ends here: write it, unless the file
			// system can make the run contiguous with this block.
			int cursize = int(vp->v_lastw - vp->v_cstart + 1);
			if (uint64_t(bp->b_lblkno + 1) * uint64_t(lblocksize) != filesize ||
			    lbn != vp->v_lastw + 1 || vp->v_clen <= cursize) {
				if (!async && seqcount > 0)
					cluster_wbuild_wb(vp, lblocksize, vp->v_cstart, cursize);
			} else {
				cluster_save *buflist = cluster_collectbufs(vp, bp);
				int error = VOP_REALLOCBLKS(vp, buflist);
				if (error == 0) {
					int64_t blkno = bp->b_blkno;
					for (long i = 0; i < buflist->bs_nchildren; i++)
						bdwrite(buflist->bs_children[i]);
					free(buflist, M_SEGMENT);
					vp->v_lastw = lbn;
					vp->v_lasta = blkno;
					return;
				}
				for (long i = 0; i < buflist->bs_nchildren - 1; i++)
					brelse(buflist->bs_children[i]);
				free(buflist, M_SEGMENT);
				if (seqcount > 1)
					cluster_wbuild_wb(vp, lblocksize, vp->v_cstart, cursize);
			}
		}
		if (vp->v_type == VREG && uint64_t(bp->b_lblkno + 1) * uint64_t(lblocksize) != filesize &&
		    bp->b_blkno == bp->b_lblkno) {
			int error = VOP_BMAP(vp, lbn, nullptr, &bp->b_blkno, &maxclen, nullptr);
			if (error != 0 || bp->b_blkno == -1) {
				vp->v_clen = 0;
				vp->v_lasta = bp->b_blkno;
				vp->v_cstart = lbn + 1;
				vp->v_lastw = lbn;
				bawrite(bp);
				return;
			}
		}
		// The buffer is handed on below; its device block is kept first.
		int64_t blkno = bp->b_blkno;
		vp->v_clen = maxclen;
		if (!async && maxclen == 0) {
			vp->v_cstart = lbn + 1;
			bawrite(bp);
		} else {
			vp->v_cstart = lbn;
			bdwrite(bp);
		}
		vp->v_lastw = lbn;
		vp->v_lasta = blkno;
		return;
	}
	int64_t blkno = bp->b_blkno;
	if (lbn == vp->v_cstart + vp->v_clen) {
		// The cluster is complete.
		bdwrite(bp);
		if (seqcount > 1)
			cluster_wbuild_wb(vp, lblocksize, vp->v_cstart, vp->v_clen + 1);
		vp->v_clen = 0;
		vp->v_cstart = lbn + 1;
	} else if (vm_page_count_severe()) {
		bawrite(bp);
	} else {
		bdwrite(bp);
	}
	vp->v_lastw = lbn;
	vp->v_lasta = blkno;
}

} // namespace kernel
