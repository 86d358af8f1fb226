// Opening and closing vnodes by path, the vnode lock routine, kernel
// reads and writes of files, the open-file operations of vnode descriptors
// and the stat record of a vnode.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/stat.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "sys/vnode_veriexec.h"

namespace kernel {

// Turns file requests made by path, by vnode or by open descriptor into vnode operations, wrapped
// in the locks and write admission they need. An open runs namei, then either a create or the
// permission and verified-exec tests, then VOP_OPEN, and hands back a locked vnode; vn_close takes
// back the write count and the reference. Descriptor calls arrive through the vnops table and
// share f_offset, f_nextoff and f_seqcount between reads and writes. Where vn_start_write may
// sleep, it is called before the vnode is locked, and vn_finished_write ends the admission.
vn_veriexec_ops *vn_veriexec;

// Dirty-buffer throttle of writers; the buffer daemon's limits arrive
// with it, so until then writers are never held back.
[[gnu::weak]] void bwillwrite();

namespace {

// The messages test for levels above 2 or 3, so the 0 given for a null debug pointer silences
// them. vn_veriexec itself must be set; vn_open_cred tests it before coming this way.
int
veriexec_debug_level()
{
	return vn_veriexec->debug != nullptr ? *vn_veriexec->debug : 0;
}

// The verified-exec verdict for an open of an existing file.
int
vn_veriexec_check(vnode *vp, int fmode, ucred *cred, thread *td)
{
	vattr va;
	int error = VOP_GETATTR(vp, &va, cred, td);
	if (error != 0)
		return error;
	// A reference, so each verdict stored below stays in the vnode for later opens.
	uint8_t &status = vp->v_fpstatus;
	// Only these two states cause a lookup; a cached VALID, INDIRECT, NOMATCH or NOENTRY is taken
	// as it stands. NODEV is looked up again each time, so a table that appears later for the
	// device is noticed.
	if (status == FINGERPRINT_INVALID || status == FINGERPRINT_NODEV) {
		uint8_t has_table = 0;
		void *entry = vn_veriexec->get_inode(va.va_fsid, va.va_fileid, &has_table);
		if (entry == nullptr) {
			status = has_table ? FINGERPRINT_NOENTRY : FINGERPRINT_NODEV;
			if (veriexec_debug_level() > 3)
				printf("fingerprint status is %d for dev %u, file %lu\n", status,
				    va.va_fsid, u_long(va.va_fileid));
		} else {
			uint8_t fp[VERIEXEC_FP_MAX];
			error = vn_veriexec->evaluate(vp, entry, td, va.va_size, fp);
			if (error != 0)
				return error;
			if (vn_veriexec->cmp(entry, fp) == 0) {
				status = FINGERPRINT_VALID;
				if (veriexec_debug_level() > 2)
					printf("file fingerprint matches for dev %u, file %lu\n",
					    va.va_fsid, u_long(va.va_fileid));
			} else {
				status = FINGERPRINT_NOMATCH;
			}
		}
	}
	bool verified = status == FINGERPRINT_VALID || status == FINGERPRINT_INDIRECT;
	// Above securelevel 2 a verified file can't be opened for writing or truncation. Otherwise the
	// open may go on, but the verdict falls back to INVALID so that the next check evaluates the
	// contents afresh.
	if ((fmode & (FWRITE | O_TRUNC)) && verified) {
		if (veriexec_debug_level() > 2)
			printf("writing to fingerprinted file for dev %u, file %lu\n", va.va_fsid,
			    u_long(va.va_fileid));
		if (securelevel > 2)
			return EPERM;
		status = FINGERPRINT_INVALID;
		verified = false;
	}
	if ((fmode & FREAD) && status == FINGERPRINT_NOMATCH) {
		if (veriexec_debug_level() > 2)
			printf("file fingerprint does not match on dev %u, file %lu\n", va.va_fsid,
			    u_long(va.va_fileid));
		// At securelevel 2 or below a mismatch does not stop a read, unless O_FINGERPRINTED was
		// asked for, which ends in EAUTH below.
		if (securelevel > 2)
			return EPERM;
	}
	if ((fmode & O_FINGERPRINTED) && !verified) {
		if (veriexec_debug_level() > 2)
			printf("fingerprint status is %d for dev %u, file %lu\n", status,
			    va.va_fsid, u_long(va.va_fileid));
		return EAUTH;
	}
	return 0;
}

} // namespace

int
vn_open(nameidata *ndp, int *flagp, int cmode, int fdidx)
{
	thread *td = ndp->ni_cnd.cn_thread;
	return vn_open_cred(ndp, flagp, cmode, td != nullptr ? td->td_ucred : nullptr, fdidx);
}

// On success ni_vp is open and locked, *flagp holds the adjusted flags and the path buffer has not
// been released. On a failure past the lookup the buffer is freed and ni_vp is null; a failing
// namei leaves *flagp as it was.
int
vn_open_cred(nameidata *ndp, int *flagp, int cmode, ucred *cred, int fdidx)
{
	thread *td = ndp->ni_cnd.cn_thread;
	const int given = *flagp;
	int fmode;
	vnode *vp;
	int error;
restart:
	fmode = given;
	if (fmode & O_CREAT) {
		ndp->ni_cnd.cn_nameiop = CREATE;
		// The parent is locked too, since a missing name is created in it. O_EXCL and O_NOFOLLOW
		// leave out FOLLOW, so a symbolic link as last component is returned itself: O_EXCL then
		// ends in EEXIST, O_NOFOLLOW alone in EMLINK.
		ndp->ni_cnd.cn_flags = ISOPEN | LOCKPARENT | LOCKLEAF | MPSAFE;
		if ((fmode & (O_EXCL | O_NOFOLLOW)) == 0)
			ndp->ni_cnd.cn_flags |= FOLLOW;
		if (bwillwrite != nullptr)
			bwillwrite();
		if ((error = namei(ndp)) != 0)
			return error;
		ndp->ni_cnd.cn_flags &= ~MPSAFE;
		if (ndp->ni_vp == nullptr) {
			vattr vat = va_null;
			vattr_null(&vat);
			vat.va_type = VREG;
			vat.va_mode = uint16_t(cmode);
			if (fmode & O_EXCL)
				vat.va_vaflags |= VA_EXCLUSIVE;
			mount *mp;
			// The directory is locked here, so sleeping through a suspension could block the work
			// that has to finish first. On refusal everything is let go, the V_XSLEEP call waits
			// with nothing held, and the lookup starts over because the name may exist by then.
			if (vn_start_write(ndp->ni_dvp, &mp, V_NOWAIT) != 0) {
				NDFREE(ndp, NDF_ONLY_PNBUF);
				vput(ndp->ni_dvp);
				if ((error = vn_start_write(nullptr, &mp, V_XSLEEP | PCATCH_SUSP)) != 0)
					return error;
				goto restart;
			}
			(void)VOP_LEASE(ndp->ni_dvp, td, cred, LEASE_WRITE);
			error = VOP_CREATE(ndp->ni_dvp, &ndp->ni_vp, &ndp->ni_cnd, &vat);
			vput(ndp->ni_dvp);
			vn_finished_write(mp);
			if (error != 0) {
				NDFREE(ndp, NDF_ONLY_PNBUF);
				ndp->ni_vp = nullptr;
				*flagp = fmode;
				return error;
			}
			// A new file is empty, so there is nothing to truncate. O_CREAT stays set to mark it
			// as new, which skips the tests below: a file created with mode 0444 can still be
			// opened for writing by this call.
			fmode &= ~O_TRUNC;
			vp = ndp->ni_vp;
		} else {
			// When parent and leaf are the same vnode there are two references but one lock; vput
			// would drop the lock that vp still needs.
			if (ndp->ni_dvp == ndp->ni_vp)
				vrele(ndp->ni_dvp);
			else
				vput(ndp->ni_dvp);
			ndp->ni_dvp = nullptr;
			vp = ndp->ni_vp;
			if (fmode & O_EXCL) {
				error = EEXIST;
				goto bad;
			}
			fmode &= ~O_CREAT;
		}
	} else {
		ndp->ni_cnd.cn_nameiop = LOOKUP;
		ndp->ni_cnd.cn_flags = ISOPEN | LOCKSHARED | LOCKLEAF | MPSAFE |
		    ((fmode & O_NOFOLLOW) ? 0ul : u_long(FOLLOW));
		if ((error = namei(ndp)) != 0)
			return error;
		ndp->ni_cnd.cn_flags &= ~MPSAFE;
		vp = ndp->ni_vp;
	}
	{
		int mode;
		if ((error = vn_open_mode(vp, fmode, &mode)) != 0)
			goto bad;
		if ((fmode & O_CREAT) == 0) {
			if (mode & VWRITE) {
				if ((error = vn_writechk(vp)) != 0)
					goto bad;
			}
			if (mode != 0) {
				if ((error = VOP_ACCESS(vp, mode, cred, td)) != 0)
					goto bad;
			}
			// Verified exec is skipped until a provider has installed its operations and a state
			// word and set the active bit there.
			if (vn_veriexec != nullptr && vn_veriexec->state != nullptr &&
			    (*vn_veriexec->state & VERIEXEC_STATE_ACTIVE)) {
				if ((error = vn_veriexec_check(vp, fmode, cred, td)) != 0)
					goto bad;
			}
		}
	}
	if ((error = VOP_OPEN(vp, fmode, cred, td, fdidx)) != 0)
		goto bad;
	// Counted only once VOP_OPEN has succeeded, so the error path has no count to undo.
	if (fmode & FWRITE)
		vp->v_writecount++;
	*flagp = fmode;
	return 0;
bad:
	NDFREE(ndp, NDF_ONLY_PNBUF);
	vput(vp);
	*flagp = fmode;
	ndp->ni_vp = nullptr;
	return error;
}

// VV_TEXT marks a file that is being executed; refusing writers keeps the program text from
// changing under the running process.
int
vn_writechk(vnode *vp)
{
	return (vp->v_vflag & VV_TEXT) ? ETXTBSY : 0;
}

// Turns open flags into the bits VOP_ACCESS is asked about: FREAD | FWRITE | O_APPEND gives VREAD
// | VWRITE | VAPPEND, and O_TRUNC alone still needs VWRITE. On an error *mode is 0 and must not be
// used as a grant.
int
vn_open_mode(vnode *vp, int fmode, int *mode)
{
	*mode = 0;
	if (vp->v_type == VLNK)
		return EMLINK;
	if (vp->v_type == VSOCK)
		return EOPNOTSUPP;
	if (fmode & (FWRITE | O_TRUNC)) {
		if (vp->v_type == VDIR)
			return EISDIR;
		*mode |= VWRITE;
	}
	if (fmode & FREAD)
		*mode |= VREAD;
	if (fmode & O_APPEND)
		*mode |= VAPPEND;
	return 0;
}

// Takes an unlocked vnode and consumes the caller's reference. flags must carry FWRITE exactly
// when the open did, or v_writecount goes out of balance.
int
vn_close(vnode *vp, int flags, ucred *file_cred, thread *td)
{
	mount *mp;
	(void)vn_start_write(vp, &mp, V_WAIT);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	if (flags & FWRITE)
		vp->v_writecount--;
	int error = VOP_CLOSE(vp, flags, file_cred, td);
	vput(vp);
	// Comes after vput, because dropping the last reference can make the file system write.
	vn_finished_write(mp);
	return error;
}

// With IO_NODELOCKED the caller already holds the vnode lock and, for a write, the admission of
// vn_start_write; without it both are taken and dropped here.
int
vn_rdwr(int rw, vnode *vp, void *base, int len, off_t offset, int segflg, int ioflg,
    ucred *active_cred, ucred *file_cred, int *aresid, thread *td)
{
	mount *mp = nullptr;
	int error;
	if ((ioflg & IO_NODELOCKED) == 0) {
		if (rw == UIO_WRITE && vp->v_type != VCHR &&
		    (error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP)) != 0)
			return error;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	}
	iovec aiov{base, size_t(len)};
	uio auio = buffer_uio(&aiov, offset, uio_seg(segflg), uio_rw(rw), td);
	ucred *cred = file_cred != nullptr ? file_cred : active_cred;
	if (rw == UIO_READ)
		error = VOP_READ(vp, &auio, ioflg, cred);
	else
		error = VOP_WRITE(vp, &auio, ioflg, cred);
	// With no aresid the caller could not learn of a short transfer, so it becomes EIO: a read of
	// 100 bytes that meets the end after 60 fails. With aresid the same read returns 0 and leaves
	// 40 there.
	if (aresid != nullptr)
		*aresid = auio.uio_resid;
	else if (auio.uio_resid != 0 && error == 0)
		error = EIO;
	if ((ioflg & IO_NODELOCKED) == 0) {
		if (mp != nullptr)
			vn_finished_write(mp);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	return error;
}

// Cuts the first piece at a MAXBSIZE boundary so that later ones start aligned. With MAXBSIZE at
// 65536, offset 70000 and 200000 bytes left give 61072, and the next piece, from 131072, is a full
// 65536.
size_t
vn_rdwr_chunk(off_t offset, size_t remaining)
{
	size_t chunk = size_t(MAXBSIZE - (offset % MAXBSIZE));
	return chunk < remaining ? chunk : remaining;
}

// Works in pieces so that a long transfer does not keep the vnode lock throughout when vn_rdwr
// takes it, and uio_yield lets other threads run between them. Pieces moved before a failure stay
// moved.
int
vn_rdwr_inchunks(int rw, vnode *vp, void *base, size_t len, off_t offset, int segflg,
    int ioflg, ucred *active_cred, ucred *file_cred, size_t *aresid, thread *td)
{
	int error = 0;
	int iaresid = 0;
	do {
		size_t chunk = vn_rdwr_chunk(offset, len);
		if (rw != UIO_READ && vp->v_type == VREG && bwillwrite != nullptr)
			bwillwrite();
		iaresid = 0;
		error = vn_rdwr(rw, vp, base, int(chunk), offset, segflg, ioflg, active_cred,
		    file_cred, &iaresid, td);
		// Subtracted before the error test, so after a failure len counts the pieces never begun
		// and iaresid adds what the failed one left over.
		len -= chunk;
		if (error != 0)
			break;
		offset += off_t(chunk);
		base = static_cast<char *>(base) + chunk;
		uio_yield();
	} while (len != 0);
	if (aresid != nullptr)
		*aresid = len + size_t(iaresid);
	return error;
}

// With no lock type in flags this only tests whether the vnode is doomed. LK_RETRY with a sleeping
// lock accepts a doomed vnode and repeats until the lock is held, which is why callers here ignore
// the result.
int
vn_lock(vnode *vp, int flags, thread *td)
{
	int error;
	do {
		if ((flags & LK_INTERLOCK) == 0)
			mtx_lock(&vp->v_interlock);
		if ((vp->v_iflag & VI_DOOMED) &&
		    ((flags & LK_NOWAIT) || (flags & LK_TYPE_MASK) == 0)) {
			mtx_unlock(&vp->v_interlock);
			return ENOENT;
		}
		if ((flags & LK_TYPE_MASK) == 0) {
			mtx_unlock(&vp->v_interlock);
			return 0;
		}
		// VOP_LOCK is entered with the interlock held and releases it, so the flag is cleared for
		// another round to take it anew.
		error = VOP_LOCK(vp, flags | LK_INTERLOCK, td);
		flags &= ~LK_INTERLOCK;
		// The vnode may have been doomed while this thread waited for the lock, hence the second
		// test.
		if (error == 0 && (vp->v_iflag & VI_DOOMED) && (flags & LK_RETRY) == 0) {
			(void)VOP_UNLOCK(vp, 0, td);
			error = ENOENT;
		}
	} while ((flags & LK_RETRY) && error != 0);
	return error;
}

// *buflen goes in as the buffer's size and, on success only, comes out as the number of bytes
// read. The operation gets a null credential, not the one of td.
int
vn_extattr_get(vnode *vp, int ioflg, int attrnamespace, const char *attrname, int *buflen,
    char *buf, thread *td)
{
	iovec iov{buf, size_t(*buflen)};
	uio auio{&iov, 1, 0, *buflen, UIO_SYSSPACE, UIO_READ, td};
	if ((ioflg & IO_NODELOCKED) == 0)
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = VOP_GETEXTATTR(vp, attrnamespace, attrname, &auio, nullptr, nullptr, td);
	if ((ioflg & IO_NODELOCKED) == 0)
		(void)VOP_UNLOCK(vp, 0, td);
	if (error == 0)
		*buflen -= auio.uio_resid;
	return error;
}

int
vn_extattr_set(vnode *vp, int ioflg, int attrnamespace, const char *attrname, int buflen,
    char *buf, thread *td)
{
	iovec iov{buf, size_t(buflen)};
	uio auio{&iov, 1, 0, buflen, UIO_SYSSPACE, UIO_WRITE, td};
	mount *mp = nullptr;
	int error;
	if ((ioflg & IO_NODELOCKED) == 0) {
		if ((error = vn_start_write(vp, &mp, V_WAIT)) != 0)
			return error;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	}
	error = VOP_SETEXTATTR(vp, attrnamespace, attrname, &auio, nullptr, td);
	if ((ioflg & IO_NODELOCKED) == 0) {
		vn_finished_write(mp);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	return error;
}

int
vn_extattr_rm(vnode *vp, int ioflg, int attrnamespace, const char *attrname, thread *td)
{
	mount *mp = nullptr;
	int error;
	if ((ioflg & IO_NODELOCKED) == 0) {
		if ((error = vn_start_write(vp, &mp, V_WAIT)) != 0)
			return error;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	}
	error = VOP_DELETEEXTATTR(vp, attrnamespace, attrname, nullptr, td);
	// A file system with no delete operation is asked to set the attribute with a null uio
	// instead, which stands for removal.
	if (error == EOPNOTSUPP)
		error = VOP_SETEXTATTR(vp, attrnamespace, attrname, nullptr, nullptr, td);
	if ((ioflg & IO_NODELOCKED) == 0) {
		vn_finished_write(mp);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	return error;
}

// A note on a vnode descriptor goes to the vnode's own kqfilter operation.
int
vn_kqfilter(file *fp, struct knote *kn)
{
	vnode *vp = fp->f_vnode;
	mtx_lock(&Giant);
	int error = VOP_KQFILTER(vp, kn);
	mtx_unlock(&Giant);
	return error;
}

namespace {

constexpr int IO_NDELAY = 0x4;
constexpr u_long FIONREAD = 0x4004667f;
constexpr u_long FIONBIO = 0x8004667e;
constexpr u_long FIOASYNC = 0x8004667d;
constexpr int SEQ_UNIT = 16384;	// bytes per step of the sequential count
constexpr int IO_SEQMAX = 127;
constexpr int IO_SEQSHIFT = 16;	// the count's place in the I/O flags

// Read-ahead hint for the file system: a run of transfers each starting
// where the last ended grows the count, anything else resets it.
int
sequential_heuristic(uio *uio, file *fp)
{
	// A return to offset 0 with a live count also passes as sequential, so rereading a file from
	// its start keeps the hint.
	if ((uio->uio_offset == 0 && fp->f_seqcount > 0) || uio->uio_offset == fp->f_nextoff) {
		// Rounded up: 40000 bytes add 3, so a count of 2 becomes 5 and the hint is 5 << 16.
		fp->f_seqcount += (uio->uio_resid + SEQ_UNIT - 1) / SEQ_UNIT;
		if (fp->f_seqcount > IO_SEQMAX)
			fp->f_seqcount = IO_SEQMAX;
		return fp->f_seqcount << IO_SEQSHIFT;
	}
	// The first break in a long run leaves 1 and a second leaves 0; neither transfer gets a hint.
	fp->f_seqcount = fp->f_seqcount > 1 ? 1 : 0;
	return 0;
}

uint16_t
vtype_mode_bits(vtype type)
{
	switch (type) {
	case VREG: return S_IFREG;
	case VDIR: return S_IFDIR;
	case VBLK: return S_IFBLK;
	case VCHR: return S_IFCHR;
	case VLNK: return S_IFLNK;
	case VSOCK: return S_IFSOCK;
	case VFIFO: return S_IFIFO;
	default: return 0;
	}
}

} // namespace

int
vn_read(file *fp, uio *uio, ucred *active_cred, int flags, thread *td)
{
	vnode *vp = fp->f_vnode;
	int ioflag = 0;
	if (fp->f_flag & FNONBLOCK)
		ioflag |= IO_NDELAY;
	if (fp->f_flag & O_DIRECT)
		ioflag |= IO_DIRECT;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	(void)VOP_LEASE(vp, td, fp->f_cred, LEASE_READ);
	// The exclusive lock covers both the reading and the moving of f_offset, so two reads on one
	// descriptor do not start at the same place. With FOF_OFFSET the caller has set uio_offset and
	// f_offset is left alone, so a shared lock will do.
	if ((flags & FOF_OFFSET) == 0) {
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		uio->uio_offset = fp->f_offset;
	} else {
		(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
	}
	ioflag |= sequential_heuristic(uio, fp);
	int error = VOP_READ(vp, uio, ioflag, fp->f_cred);
	if ((flags & FOF_OFFSET) == 0)
		fp->f_offset = uio->uio_offset;
	fp->f_nextoff = uio->uio_offset;
	(void)VOP_UNLOCK(vp, 0, td);
	VFS_UNLOCK_GIANT(vfslocked);
	(void)active_cred;
	return error;
}

int
vn_write(file *fp, uio *uio, ucred *active_cred, int flags, thread *td)
{
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	// Throttled before vn_start_write and the vnode lock, so that a writer held back here holds
	// neither of them.
	if (vp->v_type == VREG && bwillwrite != nullptr)
		bwillwrite();
	int ioflag = IO_UNIT;
	if (vp->v_type == VREG && (fp->f_flag & O_APPEND))
		ioflag |= IO_APPEND;
	if (fp->f_flag & FNONBLOCK)
		ioflag |= IO_NDELAY;
	if (fp->f_flag & O_DIRECT)
		ioflag |= IO_DIRECT;
	if ((fp->f_flag & O_FSYNC) || (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_SYNC)))
		ioflag |= IO_SYNC;
	mount *mp = nullptr;
	// Writing to a device does not change the file system its node lives on, so no admission is
	// needed; mp stays null and the end skips vn_finished_write.
	if (vp->v_type != VCHR) {
		int error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP);
		if (error != 0) {
			VFS_UNLOCK_GIANT(vfslocked);
			return error;
		}
	}
	(void)VOP_LEASE(vp, td, fp->f_cred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	if ((flags & FOF_OFFSET) == 0)
		uio->uio_offset = fp->f_offset;
	ioflag |= sequential_heuristic(uio, fp);
	int error = VOP_WRITE(vp, uio, ioflag, fp->f_cred);
	// Taken from the uio rather than computed, since an append starts at the end of the file and
	// not at f_offset.
	if ((flags & FOF_OFFSET) == 0)
		fp->f_offset = uio->uio_offset;
	fp->f_nextoff = uio->uio_offset;
	(void)VOP_UNLOCK(vp, 0, td);
	if (mp != nullptr)
		vn_finished_write(mp);
	VFS_UNLOCK_GIANT(vfslocked);
	(void)active_cred;
	return error;
}

int
vn_ioctl(file *fp, u_long com, void *data, ucred *active_cred, thread *td)
{
	vnode *vp = fp->f_vnode;
	if (vp->v_type != VREG && vp->v_type != VDIR)
		return ENOTTY;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	int error;
	// Bytes from the descriptor's offset to the end: 700 for a file of 1000 bytes at offset 300,
	// and negative past the end.
	if (com == FIONREAD) {
		vattr va;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		error = VOP_GETATTR(vp, &va, active_cred, td);
		(void)VOP_UNLOCK(vp, 0, td);
		if (error == 0)
			*static_cast<int *>(data) = int(int64_t(va.va_size) - fp->f_offset);
	} else if (com == FIONBIO || com == FIOASYNC) {
		// Nothing to pass on: vn_read and vn_write look at FNONBLOCK in f_flag at each call.
		error = 0;
	} else {
		error = VOP_IOCTL(vp, com, data, int(fp->f_flag), active_cred, td);
	}
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

int
vn_poll(file *fp, int events, ucred *, thread *td)
{
	mtx_lock(&Giant);
	int revents = VOP_POLL(fp->f_vnode, events, fp->f_cred, td);
	mtx_unlock(&Giant);
	return revents;
}

int
vn_statfile(file *fp, struct stat *sb, ucred *active_cred, thread *td)
{
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = vn_stat(vp, sb, active_cred, fp->f_cred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

// The caller holds the vnode lock, as vn_statfile does. EBADF and EOVERFLOW leave the record
// partly filled, so it is usable only after a return of 0.
int
vn_stat(vnode *vp, struct stat *sb, ucred *active_cred, ucred *, thread *td)
{
	vattr va;
	int error = VOP_GETATTR(vp, &va, active_cred, td);
	if (error != 0)
		return error;
	// Clears padding and unset fields too, so no old memory contents travel with the record.
	bzero(sb, sizeof(*sb));
	if (int32_t(va.va_fsid) != VNOVAL)
		sb->st_dev = va.va_fsid;
	else if (vp->v_mount != nullptr)
		sb->st_dev = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	sb->st_ino = va.va_fileid;
	uint16_t type = vtype_mode_bits(vp->v_type);
	if (type == 0)
		return EBADF;
	uint16_t mode = uint16_t(va.va_mode | type);
	if (vp->v_type == VLNK) {
		if (vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_NOSYMFOLLOW))
			mode &= uint16_t(~0777);
		else
			mode |= 0777;
	}
	sb->st_mode = mode;
	sb->st_nlink = uint16_t(va.va_nlink);
	sb->st_uid = va.va_uid;
	sb->st_gid = va.va_gid;
	sb->st_rdev = va.va_rdev;
	if (int64_t(va.va_size) < 0)
		return EOVERFLOW;
	sb->st_size = int64_t(va.va_size);
	sb->st_atimespec = va.va_atime;
	sb->st_mtimespec = va.va_mtime;
	sb->st_ctimespec = va.va_ctime;
	sb->st_birthtimespec = va.va_birthtime;
	sb->st_blksize = PAGE_SIZE;
	sb->st_flags = va.va_flags;
	// File handles are built with the generation number, so callers other than the superuser get
	// 0.
	sb->st_gen = suser(td) == 0 ? va.va_gen : 0;
	// Whole units of 512 bytes: 4096 bytes give 8.
	sb->st_blocks = int64_t(va.va_bytes >> 9);
	return 0;
}

int
vn_closefile(file *fp, thread *td)
{
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	// A flock lock is owned by the open file, so it is released with fp as owner while the vnode
	// is still referenced.
	if (fp->f_type == DTYPE_VNODE && (fp->f_flag & FHASLOCK)) {
		struct flock lf{};
		lf.l_whence = SEEK_SET;
		lf.l_type = F_UNLCK;
		(void)VOP_ADVLOCK(vp, fp, F_UNLCK, &lf, F_FLOCK);
	}
	// Replaced before vn_close, so no operation reaches the vnode through fp once its reference is
	// gone.
	fp->f_ops = &badfileops;
	int error = vn_close(vp, int(fp->f_flag), fp->f_cred, td);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

fileops vnops = {vn_read, vn_write, vn_ioctl, vn_poll, vn_kqfilter, vn_statfile, vn_closefile,
	DFLAG_PASSABLE | DFLAG_SEEKABLE};

namespace {

// The services the descriptor layer asks of vnodes.
void fdv_vref(vnode *vp) { vref(vp); }
void fdv_vrele(vnode *vp) { vrele(vp); }
int fdv_advlock(vnode *vp, void *owner, int op, struct flock *fl, int flags)
{
	return VOP_ADVLOCK(vp, owner, op, fl, flags);
}
int fdv_pathconf(vnode *vp, int name, register_t *retval)
{
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, curthread);
	int error = VOP_PATHCONF(vp, name, retval);
	(void)VOP_UNLOCK(vp, 0, curthread);
	return error;
}
bool fdv_is_chr(vnode *vp) { return vp->v_type == VCHR; }

} // namespace

// Gives the descriptor layer its vnode services as function pointers; fd_vnode is not filled by
// this before the SI_SUB_VFS stage of start-up.
void
vn_fileops_init(void *)
{
	fd_vnode.vref = fdv_vref;
	fd_vnode.vrele = fdv_vrele;
	fd_vnode.advlock = fdv_advlock;
	fd_vnode.pathconf = fdv_pathconf;
	fd_vnode.is_chr = fdv_is_chr;
}
SYSINIT(vn_fileops, SI_SUB_VFS, SI_ORDER_ANY, vn_fileops_init, nullptr);

} // namespace kernel
