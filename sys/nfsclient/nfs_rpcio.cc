// The calls that move file data (READ, WRITE, READLINK, COMMIT), the
// strategy and buffer-write routines on top of them, and the fsync engine
// that writes dirty buffers and gathers the unstable ones into one COMMIT.
// The server's write verifier is tracked here: when it changes, what was
// written unstable is written again.

#include "nfsclient/nfs_vnops.h"

#include "nfsclient/nfs_call.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Callers rule out a negative offset first, so the unsigned sum is meaningful. A transfer ending
// exactly at the limit passes: with max_file_size 150, offset 100 and 50 bytes are accepted, 51
// are not.
bool
beyond_max(const nfsmount *nmp, const uio *uiop)
{
	return uint64_t(uiop->uio_offset) + uint64_t(uiop->uio_resid) > nmp->max_file_size;
}

} // namespace

// Issues one READ per chunk of at most rsize: 20000 bytes with an rsize of 8192 go as 8192, 8192
// and 3616. Each call takes its offset from the uio, which the copy of the previous reply has
// advanced.
int
nfs_readrpc(vnode *vp, uio *uiop, ucred *cred)
{
	nfsmount *nmp = nmp_of(vp);
	if (uiop->uio_offset < 0 || beyond_max(nmp, uiop))
		return EFBIG;
	int tsiz = uiop->uio_resid;
	while (tsiz > 0) {
		int len = tsiz > nmp->rsize ? nmp->rsize : tsiz;
		nfs_call c(vp, 4 * NFSX_UNSIGNED + NFSX_V3FHMAX);
		int error = c.fh(vp);
		if (error != 0)
			return error;
		if (c.v3) {
			c.hyper(uint64_t(uiop->uio_offset));
			c.word(uint32_t(len));
		} else {
			c.word(uint32_t(uiop->uio_offset));
			c.word(uint32_t(len));
			c.word(0);
		}
		error = c.request(vp, NFSPROC_READ, uiop->uio_td, cred);
		uint32_t eof = 0;
		if (c.v3) {
			if (!c.has_reply())
				return error;
			int attrflag;
			// A v3 reply carries attributes even when the server refused the read, so they are
			// consumed before the error is acted on.
			if ((error = nfs_reply_error(error, c.postop(vp, &attrflag))) != 0)
				return error;
			uint32_t count;
			// The v3 count is read only to step over it; the length of the data that follows is
			// what gets used.
			if ((error = c.get(&count)) != 0 || (error = c.get(&eof)) != 0)
				return error;
		} else {
			if (error != 0)
				return error;
			if ((error = c.loadattr(vp, nullptr)) != 0)
				return error;
		}
		uint32_t retlen;
		if ((error = c.get(&retlen)) != 0)
			return error;
		// More than asked would overrun the caller's buffer.
		if (retlen > uint32_t(len) || retlen > uint32_t(nmp->rsize))
			return EBADRPC;
		if ((error = nfsm_mbuftouio(&c.md, uiop, int(retlen), &c.dpos)) != 0)
			return error;
		tsiz -= int(retlen);
		// A short v3 reply without eof is continued from the new offset. An empty one must end the
		// loop, or a server sending neither data nor eof would keep it going for ever. In v2,
		// which has no eof flag, a short reply is the end of file.
		if (c.v3) {
			if (eof || retlen == 0)
				tsiz = 0;
		} else if (int(retlen) < len) {
			tsiz = 0;
		}
	}
	return 0;
}

// On entry iomode holds the stability asked for; on return it holds the weakest level the server
// granted over all the chunks. must_commit is set when the write verifier changed during the
// calls.
int
nfs_writerpc(vnode *vp, uio *uiop, ucred *cred, int *iomode, int *must_commit)
{
	nfsmount *nmp = nmp_of(vp);
	nfsnode *np = VTONFS(vp);
	// The rewind after a short write adjusts just the current iovec, which works only if there is
	// a single one.
	if (uiop->uio_iovcnt != 1)
		panic("nfs: writerpc iovcnt > 1");
	*must_commit = 0;
	// Start from the strongest level and only ever lower it. The v2 branch leaves it alone, so v2
	// writes are reported as FILESYNC.
	int committed = NFSV3WRITE_FILESYNC;
	if (uiop->uio_offset < 0 || beyond_max(nmp, uiop))
		return EFBIG;
	int tsiz = uiop->uio_resid;
	int error = 0;
	while (tsiz > 0) {
		int len = tsiz > nmp->wsize ? nmp->wsize : tsiz;
		nfs_call c(vp, 5 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(len));
		if ((error = c.fh(vp)) != 0)
			break;
		if (c.v3) {
			c.hyper(uint64_t(uiop->uio_offset));
			c.word(uint32_t(len));
			c.word(uint32_t(*iomode));
			c.word(uint32_t(len));
		} else {
			c.word(uint32_t(uiop->uio_offset));
			c.word(uint32_t(uiop->uio_offset));
			c.word(uint32_t(len));
			c.word(uint32_t(len));
		}
		// This advances the uio by len before the server has accepted anything; the short-write
		// and error paths below make up for that.
		if ((error = nfsm_uiotombuf(uiop, &c.mb, len, &c.bpos)) != 0)
			break;
		error = c.request(vp, NFSPROC_WRITE, uiop->uio_td, cred);
		if (c.v3) {
			if (!c.has_reply())
				break;
			int wccflag = 1;	// check the pre-operation time against ours
			int werror = c.wcc(vp, &wccflag);
			if (error != 0) {
				error = nfs_strip(error);
				break;
			}
			if ((error = werror) != 0)
				break;
			uint32_t rlen, rcommit;
			if ((error = c.get(&rlen)) != 0 || (error = c.get(&rcommit)) != 0)
				break;
			const uint8_t *verf = c.dissect(NFSX_V3WRITEVERF);
			if (verf == nullptr) {
				error = EBADRPC;
				break;
			}
			// Zero progress would repeat the same request endlessly, so it is an error; a count
			// above what was sent is a malformed reply.
			if (rlen == 0 || rlen > uint32_t(len)) {
				error = rlen == 0 ? EIO : EBADRPC;
				break;
			}
			// With len 8192 and rlen 5000, back is 3192: the uio is moved back by that much and
			// len becomes 5000, so tsiz drops by 5000 and the next call starts at the first
			// unwritten byte.
			if (int(rlen) < len) {
				// The server took part: send the rest again from there.
				int back = len - int(rlen);
				uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) -
				    back;
				uiop->uio_iov->iov_len += size_t(back);
				uiop->uio_resid += back;
				uiop->uio_offset -= back;
				len = int(rlen);
			}
			if (committed == NFSV3WRITE_FILESYNC)
				committed = int(rcommit);
			else if (committed == NFSV3WRITE_DATASYNC && rcommit == NFSV3WRITE_UNSTABLE)
				committed = int(rcommit);
			// The first verifier seen is just recorded. A different one later means the server may
			// have lost data it had accepted as unstable, so the caller is told and the new value
			// is kept for the next comparison.
			if (nmp->state & NFSSTA_HASWRITEVERF) {
				if (memcmp(verf, nmp->write_verf, NFSX_V3WRITEVERF) != 0) {
					*must_commit = 1;
					memcpy(nmp->write_verf, verf, NFSX_V3WRITEVERF);
				}
			} else {
				memcpy(nmp->write_verf, verf, NFSX_V3WRITEVERF);
				nmp->state |= NFSSTA_HASWRITEVERF;
			}
			if (wccflag)
				np->mtime = np->attr.va_mtime;
		} else {
			if (error != 0)
				break;
			if ((error = c.loadattr(vp, nullptr)) != 0)
				break;
		}
		tsiz -= len;
	}
	if (vp->v_mount->mnt_flag & MNT_ASYNC)
		committed = NFSV3WRITE_FILESYNC;
	*iomode = committed;
	// The uio already counts a failed chunk as moved, while tsiz counts acknowledged bytes only.
	// If the second 8192 of 20000 fails, uio_resid is 3616 and is put back to 11808.
	if (error != 0)
		uiop->uio_resid = tsiz;
	return error;
}

int
nfs_readlinkrpc(vnode *vp, uio *uiop, ucred *cred)
{
	nfs_call c(vp, NFSX_UNSIGNED + NFSX_V3FHMAX);
	int error = c.fh(vp);
	if (error != 0)
		return error;
	error = c.request(vp, NFSPROC_READLINK, uiop->uio_td, cred);
	if (c.v3 && c.has_reply()) {
		int attrflag;
		int aerror = c.postop(vp, &attrflag);
		if (error == 0)
			error = aerror;
	}
	if (error != 0)
		return nfs_strip(error);
	int len;
	if ((error = nfsm_strsiz_xx(&len, NFS_MAXPATHLEN, &c.md, &c.dpos)) != 0)
		return error;
	nfsnode *np = VTONFS(vp);
	// A reply of exactly the maximum length, when the node knows a smaller size, is cut to the
	// known size.
	if (len == NFS_MAXPATHLEN && np->size > 0 && np->size < NFS_MAXPATHLEN)
		len = int(np->size);
	if (len > uiop->uio_resid)
		return EBADRPC;
	return nfsm_mbuftouio(&c.md, uiop, len, &c.dpos);
}

// Returns NFSERR_STALEWRITEVERF when the server's verifier no longer matches, which tells the
// caller that the unstable data must be written again. A cnt of 0 means from offset to the end of
// the file.
int
nfs_commit(vnode *vp, uint64_t offset, int cnt, ucred *cred, thread *td)
{
	nfsmount *nmp = nmp_of(vp);
	// The v3 path of nfs_writerpc sets this flag; without a recorded verifier there is nothing to
	// compare, and no call is made.
	if (!(nmp->state & NFSSTA_HASWRITEVERF))
		return 0;
	nfs_call c(vp, 3 * NFSX_UNSIGNED + NFSX_V3FHMAX);
	int error = c.fh(vp);
	if (error != 0)
		return error;
	c.hyper(offset);
	c.word(uint32_t(cnt));
	error = c.request(vp, NFSPROC_COMMIT, td, cred);
	if (!c.has_reply())
		return error;
	int wccflag = 0;
	if ((error = nfs_reply_error(error, c.wcc(vp, &wccflag))) != 0)
		return error;
	const uint8_t *verf = c.dissect(NFSX_V3WRITEVERF);
	if (verf == nullptr)
		return EBADRPC;
	if (memcmp(nmp->write_verf, verf, NFSX_V3WRITEVERF) != 0) {
		memcpy(nmp->write_verf, verf, NFSX_V3WRITEVERF);
		return NFSERR_STALEWRITEVERF;
	}
	return 0;
}

int
nfs_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	KASSERT(!(bp->b_flags & B_DONE), ("nfs_strategy: buffer %p unexpectedly marked B_DONE",
	    static_cast<void *>(bp)));
	ucred *cr = bp->b_iocmd == BIO_READ ? bp->b_rcred : bp->b_wcred;
	if (cr == nullptr)
		cr = curthread->td_ucred;
	// A pager's buffer (swap on a file of the mount) has no dirty range of
	// its own: the whole of it is the data to write.
	if (bp->b_iocmd == BIO_WRITE && (bp->b_flags & B_PAGING) &&
	    bp->b_dirtyend <= bp->b_dirtyoff) {
		bp->b_dirtyoff = 0;
		bp->b_dirtyend = int(bp->b_bcount);
	}
	// Asynchronous buffers go to the daemons, with the credential a
	// pager's buffer lacks; refused, they are done here, without a thread
	// to charge.
	if ((bp->b_flags & B_ASYNC) == 0)
		(void)nfs_doio(a->a_vp, bp, cr, curthread);
	else if (nfs_asyncio(nmp_of(a->a_vp), bp, cr, curthread) != 0)
		(void)nfs_doio(a->a_vp, bp, cr, nullptr);
	// The outcome of the I/O is not returned here; a synchronous writer such as nfs_writebp gets
	// it from bufwait.
	return 0;
}

// The caller must hold the buffer's lock and gives the buffer up: an asynchronous write returns 0
// at once and the buffer must not be touched again, a synchronous one waits, releases it and
// returns the result.
int
nfs_writebp(buf *bp, int /*force*/, thread *)
{
	if (BUF_REFCNT(bp) == 0 && panicstr == nullptr)
		panic("bwrite: buffer is not locked???");
	if (bp->b_flags & B_INVAL) {
		brelse(bp);
		return 0;
	}
	// Keep the flags from before: bundirty clears B_DELWRI, and an asynchronous buffer may already
	// be released when bstrategy returns, so the tests below cannot read them from bp.
	u_int oldflags = bp->b_flags;
	bp->b_flags |= B_CACHE;
	bundirty(bp);
	bp->b_flags &= ~B_DONE;
	bp->b_ioflags &= ~BIO_ERROR;
	bp->b_iocmd = BIO_WRITE;
	// Counts the write in bo_numoutput, which nfs_flush waits to see reach zero; completion drops
	// it.
	bufobj_wref(bp->b_bufobj);
	if (thread *td = curthread; td != nullptr && td->td_proc != nullptr &&
	    td->td_proc->p_stats != nullptr)
		td->td_proc->p_stats->p_ru[RU_OUBLOCK]++;
	vfs_busy_pages(bp, 1);
	// The lock is handed to the kernel so that a thread other than this one can release it at
	// completion.
	BUF_KERNPROC(bp);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	bstrategy(bp);
	if ((oldflags & B_ASYNC) == 0) {
		int rtval = bufwait(bp);
		if (oldflags & B_DELWRI)
			reassignbuf(bp);
		brelse(bp);
		return rtval;
	}
	return 0;
}

int
nfs_bwrite(buf *bp)
{
	return nfs_writebp(bp, 1, curthread);
}

buf_ops buf_ops_nfs = {"buf_ops_nfs", nfs_bwrite, bufstrategy, bufsync};

// Makes the mount's unstable buffers ordinary dirty ones after the server's verifier changed:
// B_DELWRI stays set, so their data is sent again instead of being committed. Takes mnt_mtx before
// each v_interlock.
void
nfs_clearcommit(mount *mp)
{
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = mp->mnt_vnodelist_first; vp != nullptr; vp = vp->v_mntlink.tqe_next) {
		mtx_lock(&vp->v_interlock);
		if (vp->v_iflag & VI_DOOMED) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		for (buf *bp = vp->v_bufobj.bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
			// A locked buffer is left to its holder; nfs_flush_commit clears the flags of those it
			// has gathered itself. After a panic locked ones are included.
			if (panicstr == nullptr && BUF_REFCNT(bp) != 0)
				continue;
			if ((bp->b_flags & (B_DELWRI | B_NEEDCOMMIT)) == (B_DELWRI | B_NEEDCOMMIT))
				bp->b_flags &= ~(B_NEEDCOMMIT | B_CLUSTEROK);
		}
		mtx_unlock(&vp->v_interlock);
	}
	mtx_unlock(&mp->mnt_mtx);
}

namespace {

constexpr int NFS_COMMITBVECSIZ = 20;

// Gathers the vnode's unstable buffers and commits them; the ones
// committed are done, the others stay to be written in full.
void
nfs_flush_commit(vnode *vp, thread *td)
{
	bufobj *bo = &vp->v_bufobj;
	buf *bvec_on_stack[NFS_COMMITBVECSIZ];
	buf **bvec = bvec_on_stack;
	int bvecsize = NFS_COMMITBVECSIZ;
	int count = 0;
	mtx_lock(&vp->v_interlock);
	for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext)
		if (BUF_REFCNT(bp) == 0 &&
		    (bp->b_flags & (B_DELWRI | B_NEEDCOMMIT)) == (B_DELWRI | B_NEEDCOMMIT))
			count++;
	if (count > NFS_COMMITBVECSIZ) {
		// The interlock is dropped for the allocation, so the count may be out of date afterwards.
		// The gathering loop is therefore bounded by bvecsize, and if the allocation fails the
		// stack array is used; buffers that don't fit are left on the list.
		mtx_unlock(&vp->v_interlock);
		size_t bytes;
		auto *big = mul_checked(size_t(count), sizeof(buf *), &bytes) ?
		    static_cast<buf **>(malloc(bytes, M_TEMP, M_NOWAIT)) : nullptr;
		if (big != nullptr) {
			bvec = big;
			bvecsize = count;
		}
		mtx_lock(&vp->v_interlock);
	}
	int n = 0;
	uint64_t off = ~0ull, endoff = 0;
	ucred *wcred = nullptr;
	bool common = true;
	for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr && n < bvecsize; bp = bp->b_bonext) {
		// The interlock is held, so this must not sleep. The flags are tested again once the lock
		// is owned, since they may have changed since the count.
		if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		if ((bp->b_flags & (B_DELWRI | B_NEEDCOMMIT)) != (B_DELWRI | B_NEEDCOMMIT)) {
			BUF_UNLOCK(bp);
			continue;
		}
		bremfree(bp);
		if (wcred == nullptr)
			wcred = bp->b_wcred;
		else if (wcred != bp->b_wcred)
			common = false;
		vfs_busy_pages(bp, 1);
		bvec[n++] = bp;
		// The union of the dirty ranges, gaps included, becomes a single COMMIT. With a DEV_BSIZE
		// of 512, block 16 dirty 0 to 8192 and block 48 dirty 0 to 4096 give 8192 to 28672.
		uint64_t start = uint64_t(bp->b_blkno) * DEV_BSIZE + uint64_t(bp->b_dirtyoff);
		uint64_t end = uint64_t(bp->b_blkno) * DEV_BSIZE + uint64_t(bp->b_dirtyend);
		if (start < off)
			off = start;
		if (end > endoff)
			endoff = end;
	}
	mtx_unlock(&vp->v_interlock);
	if (n > 0) {
		int retv = 0;
		if (common && wcred != nullptr) {
			// A range too large for the int count is sent as 0, which commits everything from off
			// onwards.
			uint64_t size = endoff - off;
			retv = nmp_of(vp)->rpcops->nr_commit(vp, off, size > 0x7fffffffull ? 0 : int(size), wcred, td);
		} else {
			// Differing credentials need one COMMIT per buffer. The first failure stops the loop
			// and counts for all of them, so those already committed are written again too.
			for (int i = 0; i < n && retv == 0; i++) {
				buf *bp = bvec[i];
				uint64_t o = uint64_t(bp->b_blkno) * DEV_BSIZE + uint64_t(bp->b_dirtyoff);
				retv = nmp_of(vp)->rpcops->nr_commit(vp, o, bp->b_dirtyend - bp->b_dirtyoff, bp->b_wcred, td);
			}
		}
		if (retv == NFSERR_STALEWRITEVERF)
			nfs_clearcommit(vp->v_mount);
		for (int i = 0; i < n; i++) {
			buf *bp = bvec[i];
			// Cleared on either outcome. After a failure the buffer is still B_DELWRI, so the
			// second pass of nfs_flush writes it in full.
			bp->b_flags &= ~(B_NEEDCOMMIT | B_CLUSTEROK);
			if (retv != 0) {
				vfs_unbusy_pages(bp);
				brelse(bp);
			} else {
				// bufdone drops an output reference as for a real write, so one must be taken
				// first; B_ASYNC makes it release the buffer as well.
				bufobj_wref(bo);
				bp->b_flags |= B_ASYNC;
				bundirty(bp);
				bp->b_flags &= ~B_DONE;
				bp->b_ioflags &= ~BIO_ERROR;
				bp->b_dirtyoff = bp->b_dirtyend = 0;
				bufdone(bp);
			}
		}
	}
	if (bvec != bvec_on_stack)
		free(bvec, M_TEMP);
}

} // namespace

// Starts writes for the dirty buffers, and with MNT_WAIT waits for them. With commit set on a v3
// mount it repeats until nothing is dirty; otherwise buffers awaiting a commit are left as they
// are.
int
nfs_flush(vnode *vp, int waitfor, thread *td, int commit)
{
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);
	bufobj *bo = &vp->v_bufobj;
	int slpflag = (nmp->flags & NFSMNT_INT) ? PCATCH : 0;
	int slptimeo = 0;
	int error = 0;
	bool v3 = nfsm_is_v3(nmp);
	if (!v3)
		commit = 0;
	// Rounds that left as many dirty buffers as before: a server that
	// keeps failing the writes of a soft mount ends the flush.
	int stalled = 0;
	int dirty_before = -1;
again:
	if (commit)
		nfs_flush_commit(vp, td);
	// The first pass never waits and leaves the unstable buffers for the
	// commit; the second writes what is left. Each buffer is taken once a
	// pass, so a write that fails and leaves it dirty is not repeated at
	// once.
	for (int pass = 1; pass <= 2; pass++) {
		mtx_lock(&vp->v_interlock);
		for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext)
			bp->b_vflags &= ~BV_SCANNED;
	loop:
		for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
			if (bp->b_vflags & BV_SCANNED)
				continue;
			if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0) {
				if (waitfor != MNT_WAIT || pass == 1)
					continue;
				// The interlock is passed in and released by this call. LK_SLEEPFAIL gives ENOLCK
				// after a sleep instead of the lock, because the buffer may have left the list
				// meanwhile; every outcome but an interruption rescans from the head.
				int e = BUF_TIMELOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL | LK_INTERLOCK,
				    &vp->v_interlock, "nfsfsync", slpflag, slptimeo);
				if (e == 0) {
					BUF_UNLOCK(bp);
					mtx_lock(&vp->v_interlock);
					goto loop;
				}
				if (e == ENOLCK) {
					mtx_lock(&vp->v_interlock);
					goto loop;
				}
				if ((error = nfs_sigintr(nmp, nullptr, td)) != 0)
					goto done;
				// The wake-up was no reason to stop, so signals are no longer caught and the sleep
				// is limited to two seconds, after which nfs_sigintr is asked again.
				slpflag = 0;
				slptimeo = 2 * hz;
				mtx_lock(&vp->v_interlock);
				goto loop;
			}
			if ((bp->b_flags & B_DELWRI) == 0)
				panic("nfs_fsync: not dirty");
			if ((pass == 1 || !commit) && (bp->b_flags & B_NEEDCOMMIT)) {
				BUF_UNLOCK(bp);
				continue;
			}
			// Marked before the interlock is dropped: the list may change during the write, so the
			// scan restarts at the head and this mark is what lets it advance.
			bp->b_vflags |= BV_SCANNED;
			mtx_unlock(&vp->v_interlock);
			bremfree(bp);
			bp->b_flags |= B_ASYNC;
			(void)bwrite(bp);
			if ((error = nfs_sigintr(nmp, nullptr, td)) != 0)
				goto done;
			mtx_lock(&vp->v_interlock);
			goto loop;
		}
		mtx_unlock(&vp->v_interlock);
	}
	if (waitfor == MNT_WAIT) {
		mtx_lock(&vp->v_interlock);
		while (bo->bo_numoutput > 0) {
			int e = bufobj_wwait(bo, slpflag, slptimeo);
			if (e != 0) {
				mtx_unlock(&vp->v_interlock);
				if ((error = nfs_sigintr(nmp, nullptr, td)) != 0)
					goto done;
				slpflag = 0;
				slptimeo = 2 * hz;
				mtx_lock(&vp->v_interlock);
			}
		}
		int left = bo->bo_dirty.bv_cnt;
		mtx_unlock(&vp->v_interlock);
		// Data the server accepted as unstable is still dirty once its write completes, so another
		// round is needed to commit it.
		if (left > 0 && commit) {
			// If 5 buffers remain after every round, stalled goes 0, 1, 2, 3 and the fourth round
			// ends with EIO. A round that leaves fewer resets it to 0.
			stalled = dirty_before >= 0 && left >= dirty_before ? stalled + 1 : 0;
			dirty_before = left;
			if (stalled < 3)
				goto again;
			error = EIO;
		}
	}
	// Writes started here are asynchronous, so their error is picked up from the node. It replaces
	// an EIO from above and is reported once.
	if (np->node_flags & NWRITEERR) {
		error = np->write_error;
		np->node_flags &= uint16_t(~NWRITEERR);
	}
	if (commit) {
		// The node stops counting as modified only when nothing is dirty and no write is in
		// flight, both checked under one hold of the interlock.
		mtx_lock(&vp->v_interlock);
		if (bo->bo_dirty.bv_cnt == 0 && bo->bo_numoutput == 0)
			np->node_flags &= uint16_t(~NMODIFIED);
		mtx_unlock(&vp->v_interlock);
	}
// Interrupted flushes arrive here with the interlock released, leaving any recorded write error
// for a later flush.
done:
	return error;
}

} // namespace kernel
