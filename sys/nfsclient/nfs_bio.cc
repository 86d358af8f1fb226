// Reads and writes of NFS files through the buffer cache: regular files
// in blocks of the mount's I/O size, directories in 4096-byte blocks and
// symbolic links in one 1024-byte block. The consistency checks against
// the server's modify time happen here; the I/O itself is nfs_doio's.

#include "nfsclient/nfs_vnops.h"

#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_iod.h"
#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfs_v4hooks.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vm/vm_pager.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

// Moves file data between callers and the server, through cached blocks or directly. nfs_bioread
// checks the node's mtime against the attributes, then copies out of nfs_getcacheblk buffers,
// filling uncached ones through nfs_doio. nfs_write merges new bytes into one dirty region per
// buffer, which is written at once, started in the background or delayed. nfs_asyncio queues
// buffers on the mount for the I/O daemons. NMODIFIED marks local changes, NWRITEERR carries a
// late write failure to a later nfs_write, and read_lock keeps the file size steady while buffers
// near its end are sized.
constexpr int SIGXFSZ = 25;
constexpr int SIGKILL = 9;
constexpr int NFS_LNKBLK = NFS_MAXPATHLEN;

int
biosize_of(vnode *vp)
{
	return int(vp->v_mount->mnt_stat.f_iosize);
}

bool
same_time(const timespec &a, const timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Version 3 mounts learn the server's sizes before the first I/O.
int
need_fsinfo(vnode *vp, ucred *cred, thread *td)
{
	nfsmount *nmp = nmp_of(vp);
	// nfs_fsinfo_apply sets NFSSTA_GOTFSINFO, so once a reply has been read later calls cost only
	// this test.
	if (nfsm_is_v3(nmp) && !(nmp->state & NFSSTA_GOTFSINFO))
		return nfs_fsinfo(nmp, vp, cred, td);
	return 0;
}

// Takes the node's read lock exclusively; EINTR or EIO when interrupted.
int
read_lock_take(nfsnode *np, thread *td)
{
	int error = lockmgr(&np->read_lock, LK_EXCLUSIVE, nullptr, td);
	if (error == EINTR || error == ERESTART)
		return EINTR;
	return error;
}

void
read_lock_drop(nfsnode *np, thread *td)
{
	(void)lockmgr(&np->read_lock, LK_RELEASE, nullptr, td);
}

// A uio over one kernel buffer.
struct kuio {
	// u points at iov, so the two live and die together; a copy of the struct would still point
	// into the original.
	iovec iov;
	uio u;
	kuio(void *base, int len, off_t off, uio_rw rw, thread *td)
	{
		iov.iov_base = base;
		iov.iov_len = size_t(len);
		u = kernel_uio(&iov, off, rw, td);
	}
};

// Reads an uncached buffer; on failure it is released.
int
read_block(vnode *vp, buf *bp, ucred *cred, thread *td)
{
	bp->b_iocmd = BIO_READ;
	vfs_busy_pages(bp, 0);
	int error = nfs_doio(vp, bp, cred, td);
	// On failure the buffer is already released here, so the caller must not touch or release it
	// again.
	if (error != 0) {
		bp->b_ioflags |= BIO_ERROR;
		brelse(bp);
	}
	return error;
}

// A block read ahead: one not cached is handed to the I/O daemons, one
// cached or dirty only released. False when no daemon took it (the
// block is then dropped).
bool
read_ahead(nfsmount *nmp, buf *rabp, ucred *cred, thread *td)
{
	if ((rabp->b_flags & (B_CACHE | B_DELWRI)) != 0) {
		brelse(rabp);
		return true;
	}
	rabp->b_flags |= B_ASYNC;
	rabp->b_iocmd = BIO_READ;
	vfs_busy_pages(rabp, 0);
	if (nfs_asyncio(nmp, rabp, cred, td) == 0)
		return true;
	// No I/O will complete for this buffer, so its pages are unbusied by hand before the release,
	// and B_INVAL keeps the unfilled block from being found as valid data.
	rabp->b_flags |= B_INVAL;
	rabp->b_ioflags |= BIO_ERROR;
	vfs_unbusy_pages(rabp);
	brelse(rabp);
	return false;
}

} // namespace

buf *
nfs_getcacheblk(vnode *vp, int64_t bn, int size, thread *td)
{
	nfsmount *nmp = nmp_of(vp);
	buf *bp;
	if (nmp->flags & NFSMNT_INT) {
		sigset_t oldset;
		nfs_set_sigmask(td, &oldset);
		bp = getblk(vp, bn, size, PCATCH, 0, 0);
		nfs_restore_sigmask(td, &oldset);
		// The first sleep can be broken by a signal. If nfs_sigintr finds none that counts, the
		// wait goes on in two-second sleeps without PCATCH, with a new check after each. A null
		// return therefore means the caller was interrupted.
		while (bp == nullptr) {
			if (nfs_sigintr(nmp, nullptr, td) != 0)
				return nullptr;
			bp = getblk(vp, bn, size, 0, 2 * hz, 0);
		}
	} else {
		bp = getblk(vp, bn, size, 0, 0, 0);
	}
	// nfs_doio takes a regular file's offset from b_blkno, which counts DEV_BSIZE units: with
	// 32768-byte blocks and 512-byte units, block 3 becomes 192. Directories go by b_lblkno
	// instead.
	if (vp->v_type == VREG)
		bp->b_blkno = bn * (biosize_of(vp) / DEV_BSIZE);
	return bp;
}

int
nfs_vinvalbuf(vnode *vp, int flags, thread *td, int intrflg)
{
	if (vp->v_iflag & VI_DOOMED)
		return 0;
	nfsmount *nmp = nmp_of(vp);
	nfsnode *np = VTONFS(vp);
	int slpflag = 0, slptimeo = 0;
	if (!(nmp->flags & NFSMNT_INT))
		intrflg = 0;
	if (intrflg)
		slpflag = PCATCH;
	// Invalidation wants the vnode exclusively.
	int old = td != nullptr ? VOP_ISLOCKED(vp, td) : int(LK_EXCLUSIVE);
	// The state found on entry is put back at the end: a shared lock is upgraded and later
	// downgraded, an unlocked vnode is locked and later unlocked. An upgrade may let go of the
	// lock for a moment, so a caller that came in shared must not rely on what it read before.
	if (old == LK_SHARED)
		(void)vn_lock(vp, LK_UPGRADE | LK_RETRY, td);
	else if (old == 0)
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error;
	int tries = 0;
	while ((error = vinvalbuf(vp, flags, td, slpflag, slptimeo)) != 0) {
		// Only an interrupted sleep or buffers still busy are tried again;
		// a flush that failed is the answer.
		if (error != EINTR && error != EAGAIN)
			break;
		// Interruptible waits go on until a signal counts, with the sleep now limited to two
		// seconds so that the check repeats. Other waits give up at the eleventh failure.
		if (intrflg) {
			if (int e = nfs_sigintr(nmp, nullptr, td); e != 0) {
				error = e;
				break;
			}
			slpflag = 0;
			slptimeo = 2 * hz;
		} else if (++tries > 10) {
			break;
		}
	}
	// After a failure dirty buffers may remain, so the flag is cleared only on success.
	if (error == 0)
		np->node_flags &= uint16_t(~NMODIFIED);
	if (old == LK_SHARED)
		(void)vn_lock(vp, LK_DOWNGRADE | LK_RETRY, td);
	else if (old == 0)
		(void)VOP_UNLOCK(vp, 0, td);
	return error;
}

int
nfs_bioread(vnode *vp, uio *uio, int ioflag, ucred *cred)
{
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);
	thread *td = uio->uio_td;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	int error = need_fsinfo(vp, cred, td);
	if (error != 0)
		return error;
	// The offset is known not to be negative, so the unsigned sum cannot wrap. Directories are
	// exempt from the file size limit.
	if (vp->v_type != VDIR &&
	    uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) > nmp->max_file_size)
		return EFBIG;
	if (nfs_directio_enable && (ioflag & IO_DIRECT) && vp->v_type == VREG)
		return nmp->rpcops->nr_readrpc(vp, uio, cred);
	int biosize = biosize_of(vp);

	vattr va;
	// With local changes pending, a regular file's cached data is kept, as it may be newer than
	// the server's. Zeroing attr_time makes the attributes count as stale, and the mtime that
	// comes back becomes the new base for comparison. A directory's blocks are dropped instead.
	if (np->node_flags & NMODIFIED) {
		if (vp->v_type != VREG) {
			if (vp->v_type != VDIR)
				panic("nfs: bioread, not dir");
			nfs_invaldir_node(np);
			if ((error = nfs_vinvalbuf(vp, V_SAVE, td, 1)) != 0)
				return error;
		}
		np->attr_time = 0;
		if ((error = VOP_GETATTR(vp, &va, cred, td)) != 0)
			return error;
		np->mtime = va.va_mtime;
	} else {
		if ((error = VOP_GETATTR(vp, &va, cred, td)) != 0)
			return error;
		// Without local changes, a different mtime means the file changed elsewhere. The new mtime
		// is stored only after the flush succeeds, so a failed flush is tried again by the next
		// read.
		if ((np->node_flags & NSIZECHANGED) || !same_time(np->mtime, va.va_mtime)) {
			if (vp->v_type == VDIR)
				nfs_invaldir_node(np);
			if ((error = nfs_vinvalbuf(vp, V_SAVE, td, 1)) != 0)
				return error;
			np->mtime = va.va_mtime;
			np->node_flags &= uint16_t(~NSIZECHANGED);
		}
	}

	int n = 0;
	do {
		buf *bp = nullptr;
		int on = 0;
		n = 0;
		switch (vp->v_type) {
		case VREG: {
			nfsstats.biocache_reads++;
			int64_t lbn = uio->uio_offset / biosize;
			on = int(uio->uio_offset - lbn * biosize);
			// The upper bits of ioflag carry a sequential-access hint, scaled here by block size:
			// a hint of 4 with 32768-byte blocks gives 8 blocks, still capped by the mount's
			// readahead.
			int seqcount = (ioflag >> IO_SEQSHIFT) * biosize / 16384;
			// next_read_block is one past the last block read, so a read that jumps elsewhere
			// starts no read-ahead.
			if (nmp->readahead > 0 && lbn == np->next_read_block) {
				for (int k = 1; k <= nmp->readahead && k <= seqcount &&
				    uint64_t(lbn + k) * uint64_t(biosize) < np->size; k++) {
					int64_t rabn = lbn + k;
					if (incore(&vp->v_bufobj, rabn) != nullptr)
						continue;
					buf *rabp = nfs_getcacheblk(vp, rabn, biosize, td);
					if (rabp == nullptr) {
						int e = nfs_sigintr(nmp, nullptr, td);
						return e != 0 ? e : EINTR;
					}
					if (!read_ahead(nmp, rabp, cred, td))
						break;
				}
			}
			np->next_read_block = lbn + 1;
			int bcount;
			bool locked = false;
			// The buffer's length follows from the file size. A full block needs no lock; a
			// shorter one is computed again under read_lock, which an extending nfs_write holds,
			// so the size cannot move before the buffer is obtained. A size of 40000 with
			// 32768-byte blocks gives 7232 for block 1 and 0 for block 2.
			for (;;) {
				uint64_t bstart = uint64_t(lbn) * uint64_t(biosize);
				if (bstart >= np->size)
					bcount = 0;
				else if (bstart + uint64_t(biosize) > np->size)
					bcount = int(np->size - bstart);
				else
					bcount = biosize;
				if (bcount == biosize || locked)
					break;
				if ((error = read_lock_take(np, td)) != 0)
					return error;
				locked = true;
			}
			bp = nfs_getcacheblk(vp, lbn, bcount, td);
			if (locked)
				read_lock_drop(np, td);
			if (bp == nullptr) {
				int e = nfs_sigintr(nmp, nullptr, td);
				return e != 0 ? e : EINTR;
			}
			if (!(bp->b_flags & B_CACHE) && (error = read_block(vp, bp, cred, td)) != 0)
				return error;
			n = 0;
			if (on < bcount) {
				// In that 40000-byte file, offset 36000 gives on = 3232 and at most 4000 bytes. At
				// or past the end n stays 0, which ends the loop.
				n = biosize - on < uio->uio_resid ? biosize - on : uio->uio_resid;
				if (n > bcount - on)
					n = bcount - on;
			}
			break;
		}
		case VLNK:
			nfsstats.biocache_readlinks++;
			bp = nfs_getcacheblk(vp, 0, NFS_LNKBLK, td);
			if (bp == nullptr) {
				int e = nfs_sigintr(nmp, nullptr, td);
				return e != 0 ? e : EINTR;
			}
			if (!(bp->b_flags & B_CACHE) && (error = read_block(vp, bp, cred, td)) != 0)
				return error;
			// b_resid is the part of the block the RPC left unfilled, so only the received bytes
			// of the link's target are copied.
			n = uio->uio_resid < NFS_LNKBLK - int(bp->b_resid) ? uio->uio_resid :
			    NFS_LNKBLK - int(bp->b_resid);
			on = 0;
			break;
		case VDIR: {
			nfsstats.biocache_readdirs++;
			int64_t eof = np->times2_or_dir_eof.dir_eof;
			// A dir_eof of zero or less means the end is not known yet, so only a positive one can
			// stop the read here.
			if (eof > 0 && uio->uio_offset >= eof)
				return 0;
			int64_t lbn = uio->uio_offset / NFS_DIRBLK;
			// Offset 5000 lies in block 1 at byte 904.
			on = int(uio->uio_offset & (NFS_DIRBLK - 1));
			bp = nfs_getcacheblk(vp, lbn, NFS_DIRBLK, td);
			if (bp == nullptr) {
				int e = nfs_sigintr(nmp, nullptr, td);
				return e != 0 ? e : EINTR;
			}
			if (!(bp->b_flags & B_CACHE)) {
				bp->b_iocmd = BIO_READ;
				vfs_busy_pages(bp, 0);
				error = nfs_doio(vp, bp, cred, td);
				if (error != 0)
					brelse(bp);
				while (error == NFSERR_BAD_COOKIE) {
					// The cookie of this block is gone: read the directory
					// again from its start.
					nfs_invaldir_node(np);
					(void)nfs_vinvalbuf(vp, 0, td, 1);
					for (int64_t i = 0; i <= lbn && error == 0; i++) {
						eof = np->times2_or_dir_eof.dir_eof;
						if (eof > 0 && i * NFS_DIRBLK >= eof)
							return 0;
						bp = nfs_getcacheblk(vp, i, NFS_DIRBLK, td);
						if (bp == nullptr) {
							int e = nfs_sigintr(nmp, nullptr, td);
							return e != 0 ? e : EINTR;
						}
						if (!(bp->b_flags & B_CACHE)) {
							bp->b_iocmd = BIO_READ;
							vfs_busy_pages(bp, 0);
							error = nfs_doio(vp, bp, cred, td);
							// An empty block is the end of the directory.
							if (error == 0 && (bp->b_flags & B_INVAL))
								break;
						}
						if (error != 0 || i < lbn) {
							brelse(bp);
							bp = nullptr;
						}
					}
				}
				if (error != 0)
					return error;
				if (bp == nullptr)
					return 0;
			}
			// Read the next block ahead while this one is moved out.
			eof = np->times2_or_dir_eof.dir_eof;
			// With a known end of 8192 and lbn 1, the next block would begin at the end, so it is
			// not requested.
			if (nmp->readahead > 0 && !(bp->b_flags & B_INVAL) &&
			    (eof <= 0 || eof > (lbn + 1) * NFS_DIRBLK) &&
			    incore(&vp->v_bufobj, lbn + 1) == nullptr) {
				buf *rabp = nfs_getcacheblk(vp, lbn + 1, NFS_DIRBLK, td);
				if (rabp != nullptr)
					(void)read_ahead(nmp, rabp, cred, td);
			}
			// The difference goes negative when on lies beyond the filled part of the block; the n
			// > 0 tests then skip the copy and end the loop.
			n = uio->uio_resid < NFS_DIRBLK - int(bp->b_resid) - on ? uio->uio_resid :
			    NFS_DIRBLK - int(bp->b_resid) - on;
			eof = np->times2_or_dir_eof.dir_eof;
			if (eof > 0 && n > eof - uio->uio_offset)
				n = int(eof - uio->uio_offset);
			break;
		}
		default:
			printf(" nfs_bioread: type %x unexpected\n", unsigned(vp->v_type));
			return 0;
		}
		if (n > 0)
			error = uiomove(bp->b_data + on, n, uio);
		brelse(bp);
		// A link has a single block, so one pass is enough even if the caller has room left.
		if (vp->v_type == VLNK)
			n = 0;
	} while (error == 0 && uio->uio_resid > 0 && n > 0);
	return error;
}

int
nfs_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	vnode *vp = a->a_vp;
	uio *uio = a->a_uio;
	int ioflag = a->a_ioflag;
	ucred *cred = a->a_cred;
	thread *td = uio->uio_td;
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);
	if (vp->v_type != VREG)
		return EIO;
	// An earlier background write failed with no caller to tell. This call returns that error once
	// and writes nothing.
	if (np->node_flags & NWRITEERR) {
		np->node_flags &= uint16_t(~NWRITEERR);
		return np->write_error;
	}
	int error = need_fsinfo(vp, cred, td);
	if (error != 0)
		return error;
	if ((ioflag & (IO_APPEND | IO_SYNC)) && (np->node_flags & NMODIFIED)) {
		np->attr_time = 0;
		if ((error = nfs_vinvalbuf(vp, V_SAVE, td, 1)) != 0)
			return error;
	}
	int biosize = biosize_of(vp);
	bool locked = false;
restart:
	// The caller's offset is replaced by the refreshed size. This sits below the restart label
	// because a flush in between can change the attributes.
	if (ioflag & IO_APPEND) {
		np->attr_time = 0;
		vattr va;
		if ((error = VOP_GETATTR(vp, &va, cred, td)) != 0)
			return error;
		uio->uio_offset = off_t(np->size);
	}
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) > nmp->max_file_size)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	if (nfs_directio_enable && (ioflag & IO_DIRECT) && vp->v_type == VREG)
		return nfs_directio_write(vp, uio, cred, ioflag);
	// Taken for an append or a write past the end and held until the loop is done, so nfs_bioread
	// waits before sizing a short last block. A write wholly inside the file takes no lock.
	if ((ioflag & IO_APPEND) || uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) >
	    np->size) {
		if (!locked) {
			if ((error = read_lock_take(np, td)) != 0)
				return error;
			locked = true;
		}
	}
	auto unlock = [&] {
		if (locked)
			read_lock_drop(np, td);
		locked = false;
	};
	// The whole request is tested against the process's limit, so a write that crosses it fails
	// without writing its first part.
	if (td != nullptr && td->td_proc != nullptr && td->td_proc->p_limit != nullptr &&
	    uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) >
	    uint64_t(lim_cur(td->td_proc, RLIMIT_FSIZE))) {
		psignal(td->td_proc, SIGXFSZ);
		unlock();
		return EFBIG;
	}
	// Uncommitted data has to stay in buffers, so commit_size bounds it. A larger request turns
	// synchronous, or fails with EAGAIN if it may not wait. A smaller one is added to the buffers
	// awaiting commit, and passing the bound flushes them first: 60000 waiting plus 8192 new
	// exceeds 65536.
	if (!(ioflag & IO_SYNC)) {
		bool needrestart = false;
		if (uio->uio_resid > nmp->commit_size) {
			if (ioflag & IO_NDELAY) {
				unlock();
				return EAGAIN;
			}
			ioflag |= IO_SYNC;
			needrestart = np->node_flags & NMODIFIED;
		} else if (np->node_flags & NMODIFIED) {
			long wouldcommit = uio->uio_resid;
			// The interlock keeps the dirty list from changing during the walk.
			mtx_lock(&vp->v_interlock);
			for (buf *bp = vp->v_bufobj.bo_dirty.bv_first; bp != nullptr;
			    bp = bp->b_bonext)
				if (bp->b_flags & B_NEEDCOMMIT)
					wouldcommit += bp->b_bcount;
			mtx_unlock(&vp->v_interlock);
			needrestart = wouldcommit > nmp->commit_size;
		}
		if (needrestart) {
			// The offset and size tests are repeated after the flush. This does not loop forever
			// on its own: either ioflag now has IO_SYNC, which skips this block, or the successful
			// flush cleared NMODIFIED.
			unlock();
			np->attr_time = 0;
			if ((error = nfs_vinvalbuf(vp, V_SAVE, td, 1)) != 0)
				return error;
			goto restart;
		}
	}

	int n;
	do {
		nfsstats.biocache_writes++;
		int64_t lbn = uio->uio_offset / biosize;
		int on = int(uio->uio_offset - lbn * biosize);
		n = biosize - on < uio->uio_resid ? biosize - on : uio->uio_resid;
	again:
		buf *bp;
		uint64_t bstart = uint64_t(lbn) * uint64_t(biosize);
		// An append fetches the buffer at its old length, so B_CACHE still tells whether the old
		// bytes are valid, and raises the size only once the buffer is locked, so readers cannot
		// get at the new range too early. allocbuf may clear B_CACHE, hence the save. Writing 100
		// bytes at the end of a 5000-byte file fetches 5000 and grows to 5100.
		if (uint64_t(uio->uio_offset) == np->size && n > 0) {
			bp = nfs_getcacheblk(vp, lbn, on, td);
			if (bp != nullptr) {
				u_int save = bp->b_flags & B_CACHE;
				np->size = uint64_t(uio->uio_offset) + uint64_t(n);
				np->node_flags |= NMODIFIED;
				vnode_pager_setsize(vp, off_t(np->size));
				(void)allocbuf(bp, on + n);
				bp->b_flags = (bp->b_flags & ~B_CACHE) | save;
			}
		} else {
			// The buffer must also cover existing data behind the new bytes. In a 40000-byte file
			// with 32768-byte blocks, 100 bytes at 33000 need only 332, but bcount becomes 7232.
			int bcount = on + n;
			if (bstart + uint64_t(biosize) < np->size)
				bcount = biosize;
			else if (bstart + uint64_t(bcount) < np->size)
				bcount = int(np->size - bstart);
			bp = nfs_getcacheblk(vp, lbn, bcount, td);
			if (uint64_t(uio->uio_offset) + uint64_t(n) > np->size) {
				np->size = uint64_t(uio->uio_offset) + uint64_t(n);
				np->node_flags |= NMODIFIED;
				vnode_pager_setsize(vp, off_t(np->size));
			}
		}
		if (bp == nullptr) {
			int e = nfs_sigintr(nmp, nullptr, td);
			error = e != 0 ? e : EINTR;
			break;
		}
		// The new bytes replace the whole buffer, so marking it valid saves reading data that
		// would be overwritten.
		if (on == 0 && n == bp->b_bcount) {
			bp->b_flags |= B_CACHE;
			bp->b_flags &= ~B_INVAL;
			bp->b_ioflags &= ~BIO_ERROR;
		}
		// A partial overwrite needs the surrounding bytes first. After a failure read_block has
		// released bp, so the loop is left without a brelse.
		if (!(bp->b_flags & B_CACHE)) {
			if ((error = read_block(vp, bp, cred, td)) != 0)
				break;
		}
		// The buffer may be written or committed after this call has returned, so it holds its own
		// reference to the credential.
		if (bp->b_wcred == nullptr)
			bp->b_wcred = crhold(cred);
		np->node_flags |= NMODIFIED;
		if (bp->b_dirtyend > bp->b_bcount) {
			printf("NFS append race @%lx:%d\n",
			    long(bp->b_blkno * DEV_BSIZE), int(bp->b_dirtyend - bp->b_bcount));
			bp->b_dirtyend = int(bp->b_bcount);
		}
		if (bp->b_dirtyoff >= bp->b_dirtyend)
			bp->b_dirtyoff = bp->b_dirtyend = 0;
		// A gap between the old dirty bytes and the new cannot be kept in
		// one region: write the old out first.
		if (bp->b_dirtyend > 0 && (on > bp->b_dirtyend || on + n < bp->b_dirtyoff)) {
			// With 100 to 200 dirty, a write at 300 to 400 comes here, while one at 200 to 300
			// touches the region and is merged. bwrite gives up the buffer, so it has to be
			// fetched again.
			if (bwrite(bp) == EINTR) {
				error = EINTR;
				break;
			}
			goto again;
		}
		error = uiomove(bp->b_data + on, n, uio);
		// The server may hold the old contents uncommitted, but not these new bytes, so a commit
		// alone no longer suffices and the region must be written again.
		bp->b_flags &= ~(B_NEEDCOMMIT | B_CLUSTEROK);
		if (error != 0) {
			bp->b_ioflags |= BIO_ERROR;
			brelse(bp);
			break;
		}
		if (bp->b_dirtyend > 0) {
			bp->b_dirtyoff = on < bp->b_dirtyoff ? on : bp->b_dirtyoff;
			bp->b_dirtyend = on + n > bp->b_dirtyend ? on + n : bp->b_dirtyend;
		} else {
			bp->b_dirtyoff = on;
			bp->b_dirtyend = on + n;
		}
		vfs_bio_set_validclean(bp, on, n);
		if (ioflag & IO_SYNC) {
			if (ioflag & IO_INVAL)
				bp->b_flags |= B_NOCACHE;
			if ((error = bwrite(bp)) != 0)
				break;
		} else if (on + n == biosize) {
			// The block is filled to its end, so a sequential writer has moved on and the write
			// starts now. A block not yet filled to its end is delayed instead, as more bytes may
			// join it.
			bp->b_flags |= B_ASYNC;
			(void)nfs_writebp(bp, 0, nullptr);
		} else {
			bdwrite(bp);
		}
	} while (uio->uio_resid > 0 && n > 0);
	unlock();
	return error;
}

namespace {

// A queued direct write: the daemon's own uio over a copy of the caller's
// bytes, which follow the record in the same allocation.
struct directio_write {
	// Filled by nfs_directio_write and consumed by nfs_doio_directwrite. u points at iov, so the
	// record must stay where it was allocated.
	vnode *vp;
	iovec iov;
	uio u;
};

// Moves the caller's uio past n written bytes of its current iovec.
void
uio_advance(uio *uiop, int n)
{
	// n must not exceed the current iovec's length; the chunks from directio_chunk keep to that.
	iovec *iov = uiop->uio_iov;
	iov->iov_base = static_cast<char *>(iov->iov_base) + n;
	iov->iov_len -= size_t(n);
	uiop->uio_offset += n;
	uiop->uio_resid -= n;
	if (iov->iov_len == 0 && uiop->uio_iovcnt > 0) {
		uiop->uio_iov++;
		uiop->uio_iovcnt--;
	}
}

// The next chunk of a direct write: at most wsize, within one iovec.
int
directio_chunk(nfsmount *nmp, uio *uiop)
{
	// Empty iovecs are passed over so that they do not yield a chunk of zero bytes. With a wsize
	// of 32768 and iovecs of 40000 and 100 bytes, the chunks are 32768, 7232 and 100.
	while (uiop->uio_iovcnt > 0 && uiop->uio_iov->iov_len == 0) {
		uiop->uio_iov++;
		uiop->uio_iovcnt--;
	}
	long size = uiop->uio_resid;
	if (size > nmp->wsize)
		size = nmp->wsize;
	if (uiop->uio_iovcnt > 0 && size_t(size) > uiop->uio_iov->iov_len)
		size = long(uiop->uio_iov->iov_len);
	return int(size);
}

// Writes the chunks file-sync from the caller's own buffers.
int
directio_write_sync(vnode *vp, uio *uiop, ucred *cred)
{
	nfsmount *nmp = nmp_of(vp);
	while (uiop->uio_resid > 0) {
		int size = directio_chunk(nmp, uiop);
		if (size <= 0)
			return EINVAL;
		iovec iov{uiop->uio_iov->iov_base, size_t(size)};
		uio u{};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_offset = uiop->uio_offset;
		u.uio_resid = size;
		u.uio_segflg = uiop->uio_segflg;
		u.uio_rw = UIO_WRITE;
		u.uio_td = uiop->uio_td;
		int iomode = NFSV3WRITE_FILESYNC, must_commit = 0;
		int error = nmp->rpcops->nr_writerpc(vp, &u, cred, &iomode, &must_commit);
		if (error != 0)
			return error;
		// The caller's uio moves only by what was really written, so after a short write the next
		// chunk starts at the first unwritten byte.
		uio_advance(uiop, size - int(u.uio_resid));
	}
	return 0;
}

} // namespace

int
nfs_directio_write(vnode *vp, uio *uiop, ucred *cred, int ioflag)
{
	nfsmount *nmp = nmp_of(vp);
	if (ioflag & IO_SYNC)
		return directio_write_sync(vp, uiop, cred);
	while (uiop->uio_resid > 0) {
		int size = directio_chunk(nmp, uiop);
		if (size <= 0)
			return EINVAL;
		buf *bp = getpbuf(nfs_pbuf_count());
		// The caller may reuse its memory once this function returns, so the bytes are copied.
		// Record and bytes share one allocation, and a single free releases both.
		auto *dw = static_cast<directio_write *>(
		    malloc(sizeof(directio_write) + size_t(size), M_NFSDIRECTIO, M_WAITOK));
		char *copy = reinterpret_cast<char *>(dw + 1);
		int error = copyinfrom(uiop->uio_iov->iov_base, copy, size_t(size), uiop->uio_segflg);
		if (error != 0) {
			free(dw, M_NFSDIRECTIO);
			relpbuf(bp, &nfs_pbuf_freecnt);
			return error;
		}
		dw->vp = vp;
		dw->iov.iov_base = copy;
		dw->iov.iov_len = size_t(size);
		dw->u = kernel_uio(&dw->iov, uiop->uio_offset, UIO_WRITE, nullptr);
		bp->b_flags = B_DIRECT;
		bp->b_iocmd = BIO_WRITE;
		bp->b_pagerpriv = dw;
		bp->b_wcred = crhold(cred);
		// This hold is dropped by nfs_doio_directwrite after the write, or below when the buffer
		// cannot be queued.
		vhold(vp);
		error = nfs_asyncio(nmp, bp, nullptr, uiop->uio_td);
		// Nothing took the buffer, so its resources are given back here. The caller's uio has not
		// moved past this chunk yet, which lets the synchronous path send it from its start.
		if (error != 0) {
			free(dw, M_NFSDIRECTIO);
			vdrop(vp);
			bp->b_pagerpriv = nullptr;
			bp->b_flags &= ~B_DIRECT;
			relpbuf(bp, &nfs_pbuf_freecnt);
			if (error == EINTR)
				return EINTR;
			// No daemon will take it: the rest goes out synchronously.
			return directio_write_sync(vp, uiop, cred);
		}
		// A queued chunk counts as written for the caller; a later failure shows up only through
		// the node's write_error.
		uio_advance(uiop, size);
	}
	return 0;
}

void
nfs_doio_directwrite(buf *bp)
{
	auto *dw = static_cast<directio_write *>(bp->b_pagerpriv);
	int iomode = NFSV3WRITE_FILESYNC, must_commit = 0;
	// The hold keeps the vnode, not its node: a vnode reclaimed meanwhile
	// (a forced unmount) has no server left to write to.
	int error = EIO;
	mtx_lock(&dw->vp->v_interlock);
	bool doomed = (dw->vp->v_iflag & VI_DOOMED) || dw->vp->v_data == nullptr;
	mtx_unlock(&dw->vp->v_interlock);
	if (!doomed)
		error = nmp_of(dw->vp)->rpcops->nr_writerpc(dw->vp, &dw->u, bp->b_wcred, &iomode,
		    &must_commit);
	// A failure has no caller left to tell; the node keeps it for the next
	// write, close or fsync, as a failed write-behind does.
	if (error != 0 && error != EINTR && !doomed) {
		nfsnode *np = VTONFS(dw->vp);
		np->write_error = error;
		np->node_flags |= NWRITEERR;
	}
	// vp is copied out because the record is freed before the hold is dropped. After vdrop the
	// vnode may be gone and is not used again.
	vnode *vp = dw->vp;
	free(dw, M_NFSDIRECTIO);
	bp->b_pagerpriv = nullptr;
	bp->b_flags &= ~B_DIRECT;
	vdrop(vp);
	relpbuf(bp, &nfs_pbuf_freecnt);
}

int
nfs_asyncio(nfsmount *nmp, buf *bp, ucred *cred, thread *td)
{
	mtx_guard g(&Giant);
	// A commit alone is done by the caller when this mount already keeps
	// more than half of the daemons busy.
	if (bp->b_iocmd == BIO_WRITE && (bp->b_flags & B_NEEDCOMMIT) &&
	    nmp->io_queue_daemons > nfs_numasync / 2)
		return EIO;
again:
	// An idle daemon is preferred, then a new one; failing both, a daemon already serving this
	// mount will reach the buffer. With none of these, EIO leaves the I/O to the caller, as
	// read_ahead and nfs_directio_write expect.
	bool gotiod = false;
	int iod = 0;
	for (; iod < NFS_MAXASYNCDAEMON; iod++)
		if (nfs_iodwant[iod] != nullptr) {
			gotiod = true;
			break;
		}
	if (!gotiod && (iod = nfs_nfsiodnew()) >= 0)
		gotiod = true;
	if (gotiod) {
		// The slot is cleared before the wakeup, so another caller cannot pick the same daemon in
		// the meantime.
		nfs_iodwant[iod] = nullptr;
		nfs_iodmount[iod] = nmp;
		nmp->io_queue_daemons++;
		wakeup(&nfs_iodwant[iod]);
	} else if (nmp->io_queue_daemons > 0) {
		gotiod = true;
	}
	if (!gotiod)
		return EIO;
	int slpflag = (nmp->flags & NFSMNT_INT) ? PCATCH : 0, slptimeo = 0;
	// The queue is held to two buffers per daemon: 4 daemons allow 8, and further callers sleep.
	while (nmp->io_queue_len >= 2 * nfs_numasync) {
		nmp->io_queue_want = 1;
		if (msleep(&nmp->io_queue, &Giant, slpflag | PRIBIO, "nfsaio", slptimeo) != 0) {
			if (int e = nfs_sigintr(nmp, nullptr, td); e != 0)
				return e;
			if (slpflag == PCATCH) {
				slpflag = 0;
				slptimeo = 2 * hz;
			}
		}
		// msleep releases Giant, so the last daemon may have left this mount during the sleep. A
		// buffer queued now could be left waiting, so the search starts over.
		if (nmp->io_queue_daemons == 0)
			goto again;
	}
	// The daemon works without the caller's credential, so the buffer takes a reference unless it
	// already has one.
	if (bp->b_iocmd == BIO_READ) {
		if (bp->b_rcred == nullptr && cred != nullptr)
			bp->b_rcred = crhold(cred);
	} else if (bp->b_wcred == nullptr && cred != nullptr) {
		bp->b_wcred = crhold(cred);
	}
	// A postponed free-list removal has to be finished first, because the queue link below reuses
	// the same entry.
	if (bp->b_flags & B_REMFREE)
		bremfreef(bp);
	// The buffer lock is handed to the kernel, since a thread other than this one will release it.
	BUF_KERNPROC(bp);
	// Queued through the free-list entry, which the buffer does not use
	// while it is locked.
	bp->b_freelist.tqe_next = nullptr;
	bp->b_freelist.tqe_prev = nmp->io_queue.tqh_last;
	*nmp->io_queue.tqh_last = bp;
	nmp->io_queue.tqh_last = &bp->b_freelist.tqe_next;
	nmp->io_queue_len++;
	return 0;
}

int
nfs_doio(vnode *vp, buf *bp, ucred *cr, thread *td)
{
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);
	int error = 0;
	int must_commit = 0;
	bp->b_flags &= ~B_INVAL;
	bp->b_ioflags &= ~BIO_ERROR;
	if (bp->b_iocmd == BIO_READ) {
		kuio k(bp->b_data, int(bp->b_bcount), 0, UIO_READ, td);
		uio *uiop = &k.u;
		switch (vp->v_type) {
		case VREG:
			uiop->uio_offset = off_t(bp->b_blkno) * DEV_BSIZE;
			nfsstats.read_bios++;
			error = nmp->rpcops->nr_readrpc(vp, uiop, cr);
			if (error == 0 && uiop->uio_resid > 0) {
				// A short read is the end of the file: the rest is zeros.
				int nread = int(bp->b_bcount) - uiop->uio_resid;
				memset(bp->b_data + nread, 0, size_t(uiop->uio_resid));
				uiop->uio_resid = 0;
			}
			// The program's text changed on the server while it was running; going on would mix
			// pages of two versions, so the process is killed.
			if (td != nullptr && td->td_proc != nullptr && (vp->v_vflag & VV_TEXT) &&
			    !same_time(np->mtime, np->attr.va_mtime)) {
				uprintf("Process killed due to text file modification\n");
				psignal(td->td_proc, SIGKILL);
			}
			break;
		case VLNK:
			uiop->uio_offset = 0;
			nfsstats.readlink_bios++;
			error = nmp->rpcops->nr_readlinkrpc(vp, uiop, cr);
			break;
		case VDIR:
			nfsstats.readdir_bios++;
			uiop->uio_offset = off_t(bp->b_lblkno) * NFS_DIRBLK;
			if ((nmp->flags & NFSMNT_NFSV4) && nfs_v4hooks.readdirrpc != nullptr) {
				error = nfs_v4hooks.readdirrpc(vp, uiop, cr);
			} else if (nmp->flags & NFSMNT_RDIRPLUS) {
				error = nfs_readdirplusrpc(vp, uiop, cr);
				// Clearing the flag affects the whole mount, and it makes the next test send the
				// plain read in this same call.
				if (error == NFSERR_NOTSUPP)
					nmp->flags &= ~NFSMNT_RDIRPLUS;
			}
			if (!(nmp->flags & (NFSMNT_RDIRPLUS | NFSMNT_NFSV4)))
				error = nfs_readdirrpc(vp, uiop, cr);
			// Nothing was received, so the block is past the directory's end and must not stay
			// cached as a valid one; nfs_bioread also tests B_INVAL before reading ahead.
			if (error == 0 && uiop->uio_resid == int(bp->b_bcount))
				bp->b_flags |= B_INVAL;
			break;
		default:
			printf("nfs_doio:  type %x unexpected\n", unsigned(vp->v_type));
			break;
		}
		if (error != 0) {
			bp->b_ioflags |= BIO_ERROR;
			bp->b_error = error;
		}
		// Readers of links and directories use b_resid to tell how much of the block is filled.
		bp->b_resid = uiop->uio_resid;
		bufdone(bp);
		return error;
	}

	// Writes.
	if (bp->b_flags & B_NEEDCOMMIT) {
		// The server already has these bytes, so only the dirty region needs committing. On
		// success the buffer is clean and no data is sent.
		off_t off = off_t(bp->b_blkno) * DEV_BSIZE + bp->b_dirtyoff;
		int retv = nmp->rpcops->nr_commit(vp, uint64_t(off), bp->b_dirtyend - bp->b_dirtyoff,
		    bp->b_wcred, td);
		if (retv == 0) {
			bp->b_dirtyoff = bp->b_dirtyend = 0;
			bp->b_flags &= ~(B_NEEDCOMMIT | B_CLUSTEROK);
			bp->b_resid = 0;
			bufdone(bp);
			return 0;
		}
		// A changed write verifier means the server may have lost uncommitted data. After this or
		// another commit failure, control falls through and the bytes are sent again.
		if (retv == NFSERR_STALEWRITEVERF)
			nfs_clearcommit(vp->v_mount);
	}
	uint64_t bstart = uint64_t(bp->b_blkno) * DEV_BSIZE;
	// Bytes past the end of the file are not sent, or they would make it grow again. With bstart
	// 32768 and size 40000, a dirtyend of 8000 becomes 7232; for a block wholly past the end it
	// becomes 0 and nothing is written.
	if (bstart + uint64_t(bp->b_dirtyend) > np->size)
		bp->b_dirtyend = bstart < np->size ? int(np->size - bstart) : 0;
	if (bp->b_dirtyend > bp->b_dirtyoff) {
		int len = bp->b_dirtyend - bp->b_dirtyoff;
		kuio k(bp->b_data + bp->b_dirtyoff, len, off_t(bstart) + bp->b_dirtyoff, UIO_WRITE,
		    td);
		nfsstats.write_bios++;
		// A pager's buffer is gone once written, with no one to commit it
		// later: it is written file-synced.
		int iomode = (bp->b_flags & (B_ASYNC | B_NEEDCOMMIT | B_NOCACHE | B_CLUSTER |
		    B_PAGING)) == B_ASYNC ? NFSV3WRITE_UNSTABLE : NFSV3WRITE_FILESYNC;
		// iomode goes in as the stability asked for and comes back as the one obtained, so the
		// tests below look at the result and not the request.
		error = nmp->rpcops->nr_writerpc(vp, &k.u, cr, &iomode, &must_commit);
		if (error == 0 && iomode == NFSV3WRITE_UNSTABLE) {
			bp->b_flags |= B_NEEDCOMMIT;
			// Only a buffer that is dirty from end to end is marked for clustering, as a partial
			// one would leave a gap between neighbours.
			if (bp->b_dirtyoff == 0 && bp->b_dirtyend == bp->b_bcount)
				bp->b_flags |= B_CLUSTEROK;
		} else {
			bp->b_flags &= ~(B_NEEDCOMMIT | B_CLUSTEROK);
		}
		// A cache buffer is kept to be written (or committed) again; a
		// pager's buffer is not kept, so its failure is reported.
		if (!(bp->b_flags & B_PAGING) && (error == EINTR || error == EIO ||
		    error == ETIMEDOUT || (error == 0 && (bp->b_flags & B_NEEDCOMMIT)))) {
			// The dirty region is left as it is, so the retry or commit knows its range. B_EINTR
			// marks the failure for a write that is not asynchronous.
			bp->b_flags &= ~(B_INVAL | B_NOCACHE);
			bdirty(bp);
			bp->b_flags &= ~B_DONE;
			if (error != 0 && !(bp->b_flags & B_ASYNC))
				bp->b_flags |= B_EINTR;
		} else {
			// Other errors are final: the dirty region is dropped, and the node keeps the error
			// for the next nfs_write to return.
			if (error != 0) {
				bp->b_ioflags |= BIO_ERROR;
				bp->b_error = np->write_error = error;
				np->node_flags |= NWRITEERR;
			}
			bp->b_dirtyoff = bp->b_dirtyend = 0;
		}
		bp->b_resid = k.u.uio_resid;
	} else {
		bp->b_resid = 0;
	}
	if (must_commit)
		nfs_clearcommit(vp->v_mount);
	bufdone(bp);
	return error;
}

int
nfs_meta_setsize(vnode *vp, ucred *cred, thread *td, uint64_t nsize)
{
	nfsnode *np = VTONFS(vp);
	uint64_t tsize = np->size;
	int biosize = biosize_of(vp);
	np->size = nsize;
	if (nsize < tsize) {
		// With 32768-byte blocks, a new size of 40000 gives block 1 and length 7232; fetching the
		// last buffer at that length trims it to the new end.
		int64_t lbn = int64_t(nsize / uint64_t(biosize));
		int bufsize = int(nsize & uint64_t(biosize - 1));
		(void)vtruncbuf(vp, cred, td, off_t(nsize), biosize);
		buf *bp = nfs_getcacheblk(vp, lbn, bufsize, td);
		if (bp == nullptr)
			return EINTR;
		// Both ends of the dirty region are pulled inside the trimmed buffer, so that a later
		// write cannot send bytes beyond the new end.
		if (bp->b_dirtyoff > bp->b_bcount)
			bp->b_dirtyoff = int(bp->b_bcount);
		if (bp->b_dirtyend > bp->b_bcount)
			bp->b_dirtyend = int(bp->b_bcount);
		bp->b_flags |= B_RELBUF;
		brelse(bp);
	} else {
		vnode_pager_setsize(vp, off_t(nsize));
	}
	return 0;
}

// Filled by position, so the order must follow the members of nfs_rpcops_table. The read and
// readlink entries have the same type, and swapping them would still compile.
const nfs_rpcops_table nfs_rpcops = {
	nfs_readrpc, nfs_writerpc, nfs_writebp, nfs_readlinkrpc, nfs_invaldir, nfs_commit,
};

} // namespace kernel
