// The client's vnode vectors and the operations that leave the name space
// alone: open and close with close-to-open consistency, attributes and
// the access check, the read entry points, fsync, print, advisory locks,
// and FIFOs living on an NFS file system.

#include "nfsclient/nfs_vnops.h"

#include "fs/fifofs/fifo.h"
#include "nfs/nfs_types.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_call.h"
#include "nfsclient/nfs_lock.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/lockf.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vm/vm_object.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Supplies the vnode operation tables for NFS files and for FIFOs stored on NFS, with the
// operations that work on a node's cached state. Open fetches fresh attributes and drops cached
// data when the modification time has moved, and close pushes dirty data to the server; together
// they give close-to-open consistency. Attribute and access checks try the caches in the nfsnode
// first and then an RPC, whose reply refills them. NMODIFIED in the node tells open, close and
// setattr that buffers may need flushing. FIFO data stays on this machine, and only the times it
// changes are sent on.
int nfs_clean_pages_on_close = 1;
// Consulted by nfs_close for version 3 files only; nfs_fsync asks for the commit regardless.
int nfsv3_commit_on_close = 0;
int nfs_directio_enable = 0;
int nfs_directio_allow_mmap = 1;

SYSCTL_INT(_vfs_nfs, OID_AUTO, clean_pages_on_close, CTLFLAG_RW, &nfs_clean_pages_on_close, 0,
    "NFS clean dirty pages on close");
SYSCTL_INT(_vfs_nfs, OID_AUTO, nfsv3_commit_on_close, CTLFLAG_RW, &nfsv3_commit_on_close, 0,
    "write+commit on close, else only write");
SYSCTL_INT(_vfs_nfs, OID_AUTO, nfs_directio_enable, CTLFLAG_RW, &nfs_directio_enable, 0,
    "Enable NFS directio");
SYSCTL_INT(_vfs_nfs, OID_AUTO, nfs_directio_allow_mmap, CTLFLAG_RW, &nfs_directio_allow_mmap, 0,
    "Enable mmaped IO on file with O_DIRECT opens");

namespace {

// Whether a flush error is one open, close and setattr hand back.
bool
flush_error_returned(int error)
{
	// Other flush errors do not stop the callers of this test. A first direct open and a size
	// change do not use it and return any flush error.
	return error == EINTR || error == EIO;
}

// Zeroing attr_time expires the cached attributes, so that VOP_GETATTR has to ask the server. With
// local changes pending, they are written first and the resulting time is adopted. Otherwise the
// times are compared for equality, not order: a cached 100.5 against 100.7 or 100.3 from the
// server drops the cached data, and 100.5 on both sides keeps it.
int
nfs_open(void *ap)
{
	auto *a = static_cast<vop_open_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return EOPNOTSUPP;
	vattr va;
	int error;
	if (np->node_flags & NMODIFIED) {
		error = nfs_vinvalbuf(vp, V_SAVE, a->a_td, 1);
		if (flush_error_returned(error))
			return error;
		np->attr_time = 0;
		if (vp->v_type == VDIR)
			np->times2_or_dir_eof.dir_eof = 0;
		if ((error = VOP_GETATTR(vp, &va, a->a_cred, a->a_td)) != 0)
			return error;
		// Our own writes moved the server's time, so it is adopted after the flush; with the older
		// value kept, the next open would take them for another client's change.
		np->mtime = va.va_mtime;
	} else {
		np->attr_time = 0;
		if ((error = VOP_GETATTR(vp, &va, a->a_cred, a->a_td)) != 0)
			return error;
		if (np->mtime.tv_sec != va.va_mtime.tv_sec ||
		    np->mtime.tv_nsec != va.va_mtime.tv_nsec) {
			// Cleared for directories only, because the same member holds a modification time for
			// FIFOs.
			if (vp->v_type == VDIR)
				np->times2_or_dir_eof.dir_eof = 0;
			error = nfs_vinvalbuf(vp, V_SAVE, a->a_td, 1);
			if (flush_error_returned(error))
				return error;
			np->mtime = va.va_mtime;
		}
	}
	if (nfs_directio_enable && (a->a_mode & O_DIRECT) && vp->v_type == VREG) {
		// The first direct open empties the buffer cache for the file so that no cached copy
		// remains beside uncached I/O; later ones only raise the count.
		if (np->directio_opens == 0) {
			if ((error = nfs_vinvalbuf(vp, V_SAVE, a->a_td, 1)) != 0)
				return error;
			np->node_flags |= NNONCACHE;
		}
		np->directio_opens++;
	}
	np->next_read_block = 0;
	(void)vnode_create_vobject(vp, off_t(np->attr.va_size), a->a_td);
	return 0;
}

// Only regular files have data to push. A write error saved in the node replaces whatever the
// flush returned, so the closer hears of writes that failed earlier.
int
nfs_close(void *ap)
{
	auto *a = static_cast<vop_close_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG)
		return 0;
	int error = 0;
	auto *obj = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
	if (nfs_clean_pages_on_close && obj != nullptr) {
		VM_OBJECT_LOCK(obj);
		// A start and end of zero cover the whole object. Pages dirtied through a mapping are
		// cleaned before the buffers, so that writes this causes come ahead of the flush below.
		vm_object_page_clean(obj, 0, 0, 0);
		VM_OBJECT_UNLOCK(obj);
	}
	if (np->node_flags & NMODIFIED) {
		// Version 3 writes the buffers out and can keep them cached; version 2 goes through
		// nfs_vinvalbuf, which also drops them.
		if (nfsm_is_v3(nmp_of(vp)))
			error = nfs_flush(vp, MNT_WAIT, a->a_td, nfsv3_commit_on_close);
		else
			error = nfs_vinvalbuf(vp, V_SAVE, a->a_td, 1);
	}
	np->attr_time = 0;
	if (np->node_flags & NWRITEERR) {
		// Clearing the flag means a saved error is reported once, to the first closer that finds
		// it.
		np->node_flags &= uint16_t(~NWRITEERR);
		error = np->write_error;
	}
	if (nfs_directio_enable && (a->a_fflag & O_DIRECT) && np->directio_opens > 0) {
		// With two direct opens the first close takes the count to 1 and leaves NNONCACHE set; the
		// second reaches 0 and lets the file be cached again.
		if (--np->directio_opens == 0)
			np->node_flags &= uint16_t(~NNONCACHE);
	}
	return error;
}

// Goes to the server without looking at the cache; loading the reply refreshes the node's copy and
// fills vap.
int
nfs_getattrrpc(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	nfs_call c(vp, NFSX_UNSIGNED + NFSX_V3FHMAX);
	if (int error = c.fh(vp); error != 0)
		return error;
	int error = c.request(vp, NFSPROC_GETATTR, td, cred);
	if (error != 0)
		return nfs_strip(error);
	return c.loadattr(vp, vap);
}

} // namespace

// Tries the cache, then an ACCESS call, then GETATTR, and stops at the first that yields
// attributes.
int
nfs_getattr_vp(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	nfsnode *np = VTONFS(vp);
	if (np->node_flags & (NACC | NUPD))
		np->node_flags |= NCHG;
	if (nfs_getattrcache(vp, vap) == 0)
		return 0;
	if (nfsm_is_v3(nmp_of(vp)) && nfs_access_cache_timeout > 0) {
		// An ACCESS reply carries attributes as well, so one call can refresh both caches. Its
		// result is ignored: if no attributes came, the second lookup misses and GETATTR reports
		// the error.
		nfsstats.accesscache_misses++;
		(void)nfs3_access_otw(vp, NFSV3ACCESS_ALL, td, cred);
		if (nfs_getattrcache(vp, vap) == 0)
			return 0;
	}
	return nfs_getattrrpc(vp, vap, cred, td);
}

int
nfs_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	return nfs_getattr_vp(a->a_vp, a->a_vap, a->a_cred, a->a_td);
}

// Does only the server's part. A change of size must go through nfs_setattr_begin first, which
// settles buffers and the local size; nfsfifo_close calls this directly because it changes times
// alone.
int
nfs_setattrrpc(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	nfsnode *np = VTONFS(vp);
	nfs_call c(vp, NFSX_UNSIGNED + NFSX_V3FHMAX + 64);
	if (int error = c.fh(vp); error != 0)
		return error;
	if (c.v3) {
		nfsm_v3attrbuild_xx(vap, true, &c.mb, &c.bpos);
		c.word(0);	// no guard: the change time is not checked
	} else {
		nfsm_v2sattr_build(vap, vp->v_type, &c.mb, &c.bpos);
	}
	int error = c.request(vp, NFSPROC_SETATTR, td, cred);
	if (c.v3) {
		// A new mode or owner may change what the server permits, so the cached access answer is
		// expired, even when the call failed.
		np->access_time = 0;
		if (c.has_reply()) {
			int wccflag = 0;
			// Error replies can carry these attributes too, so they are read whenever there is a
			// reply; the request's own error takes priority.
			int werror = c.wcc(vp, &wccflag);
			if (error == 0)
				error = werror;
		}
		return nfs_strip(error);
	}
	if (error != 0)
		return error;
	// Version 2 answers with the new attributes and sends none on failure, hence the earlier
	// return.
	return c.loadattr(vp, nullptr);
}

// Makes the checks and local changes that come before the server is asked. It may edit vap. In
// prep, done means success with no call needed, and sized means the local size has already
// changed, so a failed call must be followed by nfs_setattr_undo.
int
nfs_setattr_begin(vnode *vp, vattr *vap, ucred *cred, thread *td, nfs_setattr_prep *prep)
{
	nfsnode *np = VTONFS(vp);
	bool rdonly = vp->v_mount->mnt_flag & MNT_RDONLY;
	*prep = {};
	// Neither protocol version can set file flags, so such a request is refused before anything
	// changes.
	if (vap->va_flags != u_int(VNOVAL))
		return EOPNOTSUPP;
	// The size is left out of this test because the type decides below: setting only the size of a
	// device on a read-only mount succeeds, while for a regular file it gives EROFS.
	if ((vap->va_uid != uid_t(VNOVAL) || vap->va_gid != gid_t(VNOVAL) ||
	    vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_mode != uint16_t(VNOVAL)) && rdonly)
		return EROFS;
	int error;
	if (vap->va_size != uint64_t(VNOVAL)) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VCHR:
		case VBLK:
		case VSOCK:
		case VFIFO:
			// These types have no length to set. A request for the size alone ends here with
			// nothing sent; one that also sets the mode, say, goes on without the size.
			if (vap->va_mtime.tv_sec == VNOVAL && vap->va_atime.tv_sec == VNOVAL &&
			    vap->va_mode == uint16_t(VNOVAL) && vap->va_uid == uid_t(VNOVAL) &&
			    vap->va_gid == gid_t(VNOVAL)) {
				prep->done = true;
				return 0;
			}
			vap->va_size = uint64_t(VNOVAL);
			break;
		default:
			if (rdonly)
				return EROFS;
			prep->old_size = np->size;
			if ((error = nfs_meta_setsize(vp, cred, td, vap->va_size)) != 0)
				return error;
			if (np->node_flags & NMODIFIED) {
				// Cutting to 0 discards dirty buffers, since none of their data would survive; any
				// other size writes them first, because some may lie below the new end.
				error = nfs_vinvalbuf(vp, vap->va_size == 0 ? 0 : V_SAVE, td, 1);
				if (error != 0) {
					// sized is not yet set and nfs_setattr will not call the undo after an error
					// here, so the old size is put back on the spot.
					np->size = prep->old_size;
					vnode_pager_setsize(vp, off_t(prep->old_size));
					return error;
				}
			}
			np->size = np->attr.va_size = vap->va_size;
			prep->sized = true;
			break;
		}
	} else if ((vap->va_mtime.tv_sec != VNOVAL || vap->va_atime.tv_sec != VNOVAL) &&
	    (np->node_flags & NMODIFIED) && vp->v_type == VREG) {
		// Delayed writes reaching the server after the call would move the modification time
		// again, so they go out before the new times are set.
		error = nfs_vinvalbuf(vp, V_SAVE, td, 1);
		if (flush_error_returned(error))
			return error;
	}
	return 0;
}

// Puts the node, its cached attributes and the pager back in step. If the server refuses to grow a
// file from 4096 to 8192, all three return to 4096.
void
nfs_setattr_undo(vnode *vp, const nfs_setattr_prep &prep)
{
	if (!prep.sized)
		return;
	nfsnode *np = VTONFS(vp);
	np->size = np->attr.va_size = prep.old_size;
	vnode_pager_setsize(vp, off_t(np->size));
}

int
nfs_setattr(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	nfs_setattr_prep prep;
	int error = nfs_setattr_begin(a->a_vp, a->a_vap, a->a_cred, a->a_td, &prep);
	if (error != 0 || prep.done)
		return error;
	error = nfs_setattrrpc(a->a_vp, a->a_vap, a->a_cred, a->a_td);
	if (error != 0)
		nfs_setattr_undo(a->a_vp, prep);
	return error;
}

// Asks the server which of the wmode rights cred has and saves the answer with the uid and time. A
// node holds one user's answer, so another uid overwrites it. Zero means only that the call
// worked; the caller must compare access_mode with what it wants.
int
nfs3_access_otw(vnode *vp, uint32_t wmode, thread *td, ucred *cred)
{
	nfsnode *np = VTONFS(vp);
	nfs_call c(vp, 2 * NFSX_UNSIGNED + NFSX_V3FHMAX);
	if (int error = c.fh(vp); error != 0)
		return error;
	c.word(wmode);
	int error = c.request(vp, NFSPROC_ACCESS, td, cred);
	if (!c.has_reply())
		return error;
	int attrflag;
	// The attributes are parsed even when the request failed, which keeps the attribute cache
	// current after a refusal.
	if ((error = nfs_reply_error(error, c.postop(vp, &attrflag))) != 0)
		return error;
	uint32_t rmode;
	if ((error = c.get(&rmode)) != 0)
		return error;
	np->access_mode = rmode;
	np->access_uid = cred->cr_uid;
	np->access_time = time_second;
	return 0;
}

namespace {

// The version 2 check: the mode bits here, then for the superuser a probe
// of the server, which may map root to nobody.
int
nfs_v2_access(vnode *vp, int mode, ucred *cred, thread *td)
{
	vattr va;
	int error = nfs_getattr_vp(vp, &va, cred, td);
	if (error == 0)
		error = vaccess(vp->v_type, va.va_mode, va.va_uid, va.va_gid, mode, cred, nullptr);
	nfsnode *np = VTONFS(vp);
	// The probe costs an RPC, so only uid 0 asking to read something non-empty goes on to it;
	// requests without VREAD rest on the mode bits alone.
	if (error != 0 || cred->cr_uid != 0 || !(mode & VREAD) || np->size == 0)
		return error;
	// The bytes read are never looked at; only the error from the probe counts.
	static char probe[NFS_DIRBLK];
	iovec iov{probe, 1};
	uio u = kernel_uio(&iov, 0, UIO_READ, td);
	switch (vp->v_type) {
	case VREG:
		return nfs_readrpc(vp, &u, cred);
	case VDIR: {
		char *bp = static_cast<char *>(malloc(NFS_DIRBLK, M_TEMP, M_WAITOK));
		iov.iov_base = bp;
		// The uio was set up for one byte, so the vector length and the residual count have to be
		// raised together.
		iov.iov_len = NFS_DIRBLK;
		u.uio_resid = NFS_DIRBLK;
		error = nfs_readdirrpc(vp, &u, cred);
		free(bp, M_TEMP);
		return error;
	}
	case VLNK:
		iov.iov_len = NFS_MAXPATHLEN;
		u.uio_resid = NFS_MAXPATHLEN;
		return nfs_readlinkrpc(vp, &u, cred);
	default:
		return EACCES;
	}
}

} // namespace

int
nfs_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	vnode *vp = a->a_vp;
	int mode = a->a_mode;
	// Writing to a device, socket or FIFO does not change the file system, so those types are let
	// through on a read-only mount.
	if ((mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	if (!nfsm_is_v3(nmp_of(vp)))
		return nfs_v2_access(vp, mode, a->a_cred, a->a_td);
	nfsnode *np = VTONFS(vp);
	uint32_t wanted = nfs_access_bits(mode, vp->v_type);
	if (nfs_access_cached(np, wanted, a->a_cred->cr_uid, time_second)) {
		nfsstats.accesscache_hits++;
		return 0;
	}
	nfsstats.accesscache_misses++;
	// With caching on, all rights are asked for at once, so a later check by the same user for a
	// different right can be answered locally.
	int error = nfs3_access_otw(vp, nfs_access_cache_timeout > 0 ? NFSV3ACCESS_ALL : wanted,
	    a->a_td, a->a_cred);
	// Each wanted bit must be granted: wanting 0x5 with 0x1 granted leaves 0x1, which differs from
	// 0x5 and gives EACCES.
	if (error == 0 && (np->access_mode & wanted) != wanted)
		error = EACCES;
	return error;
}

int
nfs_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	switch (a->a_vp->v_type) {
	case VREG:
		return nfs_bioread(a->a_vp, a->a_uio, a->a_ioflag, a->a_cred);
	case VDIR:
		// Directory entries are served by nfs_readdir instead.
		return EISDIR;
	default:
		return EOPNOTSUPP;
	}
}

int
nfs_readlink(void *ap)
{
	auto *a = static_cast<vop_readlink_args *>(ap);
	if (a->a_vp->v_type != VLNK)
		return EINVAL;
	// Link targets take the same buffered read path as file data, with no I/O flags.
	return nfs_bioread(a->a_vp, a->a_uio, 0, a->a_cred);
}

int
nfs_fsync(void *ap)
{
	auto *a = static_cast<vop_fsync_args *>(ap);
	// The final 1 asks for a commit as well as the writes, a step that nfs_close leaves to a
	// tunable.
	return nfs_flush(a->a_vp, a->a_waitfor, a->a_td, 1);
}

int
nfs_print(void *ap)
{
	auto *a = static_cast<vop_print_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	printf("\tfileid %ld fsid 0x%x", long(np->attr.va_fileid), np->attr.va_fsid);
	if (vp->v_type == VFIFO)
		fifo_printinfo(vp);
	printf("\n");
	return 0;
}

namespace {

int
nfs_advlock(void *ap)
{
	auto *a = static_cast<vop_advlock_args *>(ap);
	vnode *vp = a->a_vp;
	if (nmp_of(vp)->flags & NFSMNT_NOLOCKD) {
		nfsnode *np = VTONFS(vp);
		// The file size lets lf_advlock resolve ranges given relative to the end of the file.
		// Locks kept in this list are known to this machine only.
		return lf_advlock(a, reinterpret_cast<lockf **>(&np->lock_list), np->size);
	}
	return nfs_dolock(a);
}

// Judges access to a FIFO here, from its owner, group and mode, rather than by the rights an
// ACCESS reply grants.
int
nfsspec_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	vnode *vp = a->a_vp;
	if ((a->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	vattr va;
	int error = VOP_GETATTR(vp, &va, a->a_cred, a->a_td);
	if (error != 0)
		return error;
	return vaccess(vp->v_type, va.va_mode, va.va_uid, va.va_gid, a->a_mode, a->a_cred,
	    nullptr);
}

// The server never sees FIFO data, so the access time has to be noted here; NACC tells
// nfsfifo_close that there is one to send.
int
nfsfifo_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	nfsnode *np = VTONFS(a->a_vp);
	np->node_flags |= NACC;
	getnanotime(&np->times_or_cookie_verf.atim);
	return VOP_READ_APV(&fifo_specops, a);
}

int
nfsfifo_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	nfsnode *np = VTONFS(a->a_vp);
	// NUPD does for the modification time what NACC does for the access time.
	np->node_flags |= NUPD;
	getnanotime(&np->times2_or_dir_eof.mtim);
	return VOP_WRITE_APV(&fifo_specops, a);
}

// Sends the noted times when the last user leaves. While others hold the vnode only the local
// stamps are renewed, and the flags stay set for a later close. The FIFO layer's close runs in
// each case and gives the result.
int
nfsfifo_close(void *ap)
{
	auto *a = static_cast<vop_close_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (np->node_flags & (NACC | NUPD)) {
		timespec ts;
		getnanotime(&ts);
		if (np->node_flags & NACC)
			np->times_or_cookie_verf.atim = ts;
		if (np->node_flags & NUPD)
			np->times2_or_dir_eof.mtim = ts;
		np->node_flags |= NCHG;
		// A count of 1 is the closer's own reference. A read-only mount sends nothing.
		if (vrefcnt(vp) == 1 && !(vp->v_mount->mnt_flag & MNT_RDONLY)) {
			vattr va;
			// With each field first marked unset, only the times filled in below are changed: a
			// FIFO that was just read sends its access time alone.
			vattr_null(&va);
			if (np->node_flags & NACC)
				va.va_atime = np->times_or_cookie_verf.atim;
			if (np->node_flags & NUPD)
				va.va_mtime = np->times2_or_dir_eof.mtim;
			(void)nfs_setattrrpc(vp, &va, a->a_cred, a->a_td);
		}
	}
	return VOP_CLOSE_APV(&fifo_specops, a);
}

} // namespace

vnodeops nfs_vnodeops = [] {
	vnodeops v{};
	// Operations not assigned below fall back to this vector.
	v.vop_default = &default_vnodeops;
	v.vop_lookup = nfs_lookup;
	v.vop_create = nfs_create;
	v.vop_mknod = nfs_mknod;
	v.vop_open = nfs_open;
	v.vop_close = nfs_close;
	v.vop_access = nfs_access;
	v.vop_getattr = nfs_getattr;
	v.vop_setattr = nfs_setattr;
	v.vop_read = nfs_read;
	v.vop_write = nfs_write;
	v.vop_lease = vop_null;
	v.vop_fsync = nfs_fsync;
	v.vop_remove = nfs_remove;
	v.vop_link = nfs_link;
	v.vop_rename = nfs_rename;
	v.vop_mkdir = nfs_mkdir;
	v.vop_rmdir = nfs_rmdir;
	v.vop_symlink = nfs_symlink;
	v.vop_readdir = nfs_readdir;
	v.vop_readlink = nfs_readlink;
	v.vop_inactive = nfs_inactive;
	v.vop_reclaim = nfs_reclaim;
	v.vop_strategy = nfs_strategy;
	v.vop_print = nfs_print;
	v.vop_advlock = nfs_advlock;
	v.vop_getpages = nfs_getpages;
	v.vop_putpages = nfs_putpages;
	return v;
}();

vnodeops nfs_fifoops = [] {
	vnodeops v{};
	// Operations not assigned below, open among them, go to the FIFO layer, while attributes, sync
	// and the node's release use the same NFS code as files.
	v.vop_default = &fifo_specops;
	v.vop_close = nfsfifo_close;
	v.vop_access = nfsspec_access;
	v.vop_getattr = nfs_getattr;
	v.vop_setattr = nfs_setattr;
	v.vop_read = nfsfifo_read;
	v.vop_write = nfsfifo_write;
	v.vop_fsync = nfs_fsync;
	v.vop_inactive = nfs_inactive;
	v.vop_reclaim = nfs_reclaim;
	v.vop_print = nfs_print;
	return v;
}();

} // namespace kernel
