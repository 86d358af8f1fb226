// Name-space operations of the client: lookup through the name cache,
// create (exclusive on version 3), mknod, symlink, mkdir, remove with the
// silly rename of files still open, rmdir, rename and link. Each sends one
// call and then keeps the caches consistent: a changed directory is marked
// modified and its attributes refetched unless the reply carried them.

#include "nfsclient/nfs_vnops.h"

#include "nfs/nfs_types.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_call.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfsnode.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// Turns vnode operations on names into server calls built in an nfs_call: file handle, name, then
// the call's own arguments. Replies are parsed in the order the protocol lays them out, and the
// call's own error wins over a parse error. A new object's node comes from the handle in the reply
// or, where there is none, from a second lookup by name in nfs_lookitup. Remove and rename take
// their calls from an ops table, and a file still in use is moved to a hidden name recorded in its
// node. create_verf, the state shared between calls here, numbers the exclusive creates.
uint32_t create_verf;

nfsnode *
np_of(vnode *vp)
{
	return VTONFS(vp);
}

// After a call that changed directory dvp.
void
dir_changed(vnode *dvp, int attrs_came)
{
	np_of(dvp)->node_flags |= NMODIFIED;
	if (!attrs_came)
		np_of(dvp)->attr_time = 0;
}

// Handles of version 3 vary in length, so the lengths are compared first and memcmp stays within
// both.
bool
same_fh(const nfsnode *np, const uint8_t *fh, int len)
{
	return np->fh_len == len && memcmp(np->fh, fh, size_t(len)) == 0;
}

} // namespace

// Gives back a node that a lookup returned, or nothing for null. When the name led to the
// directory itself, only a reference was added and the lock belongs to the caller, so vput would
// wrongly unlock dvp; another node has its own lock and loses both.
void
nfs_release_found(vnode *dvp, vnode *vp)
{
	if (vp == nullptr)
		return;
	if (vp == dvp)
		vrele(vp);
	else
		vput(vp);
}

// Gets the node for a handle found in dvp. dvp is locked on entry and locked again on return, even
// when nfs_nget fails. The result is a locked node of its own, or dvp with one more reference.
int
nfs_lookup_node(vnode *dvp, const uint8_t *fh, int fhsize, bool dotdot, thread *td,
    vnode **vpp)
{
	*vpp = nullptr;
	// A server may answer ".." with the directory's own handle (its
	// root's parent): getting it with the directory unlocked would lock
	// it again over the relock below.
	if (same_fh(np_of(dvp), fh, fhsize)) {
		vref(dvp);
		*vpp = dvp;
		return 0;
	}
	nfsnode *nnp;
	int error;
	if (dotdot) {
		// The parent is locked before its child.
		(void)VOP_UNLOCK(dvp, 0, td);
		// Waiting for the parent while holding dvp could deadlock with a lookup that holds the
		// parent and wants dvp.
		error = nfs_nget(dvp->v_mount, fh, fhsize, &nnp);
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
	} else {
		error = nfs_nget(dvp->v_mount, fh, fhsize, &nnp);
	}
	if (error == 0)
		*vpp = NFSTOV(nnp);
	return error;
}

// Makes the checks that need no lookup call, then tries the name cache. A return of 0 with found
// false means that the server must be asked; errors end the lookup.
int
nfs_lookup_cached(vnode *dvp, componentname *cnp, vnode **vpp, bool *found)
{
	thread *td = cnp->cn_thread;
	bool last = cnp->cn_flags & ISLASTCN;
	*vpp = nullptr;
	*found = false;
	if (last && (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred, td);
	if (error != 0)
		return error;
	if (cnp->cn_namelen > NFS_MAXNAMLEN)
		return ENAMETOOLONG;
	vnode *newvp = nullptr;
	// Only -1, a positive hit, is used here; a miss and a cached absence both go on to the server.
	if (cache_lookup(dvp, &newvp, cnp) == -1) {
		// A cached name holds while the node's change time does.
		vattr va;
		// nfs_lookup stored this time, in whole seconds, when it entered the name. Stored 1000 and
		// 1000 now is a hit; 1005 now drops the name and the server is asked again.
		if (VOP_GETATTR(newvp, &va, cnp->cn_cred, td) == 0 &&
		    va.va_ctime.tv_sec == np_of(newvp)->ctime) {
			nfsstats.lookupcache_hits++;
			if (cnp->cn_nameiop != LOOKUP && last)
				cnp->cn_flags |= SAVENAME;
			*vpp = newvp;
			*found = true;
			return 0;
		}
		cache_purge(newvp);
		nfs_release_found(dvp, newvp);
	}
	nfsstats.lookupcache_misses++;
	return 0;
}

// Answers from the cache or by one LOOKUP call. For the last component of anything but a plain
// lookup it sets SAVENAME, so that the name is still there for the operation that follows. On
// failure *vpp is null and a node already obtained has been released.
int
nfs_lookup(void *ap)
{
	auto *a = static_cast<vop_lookup_args *>(ap);
	componentname *cnp = a->a_cnp;
	vnode *dvp = a->a_dvp;
	vnode **vpp = a->a_vpp;
	u_long flags = cnp->cn_flags;
	thread *td = cnp->cn_thread;
	bool last = flags & ISLASTCN;
	bool found;
	int error = nfs_lookup_cached(dvp, cnp, vpp, &found);
	if (error != 0 || found)
		return error;
	nfsnode *np = np_of(dvp);
	vnode *newvp = nullptr;
	// XDR pads strings to 4 bytes, so a name of 5 bytes counts as 8 here, besides its length word.
	nfs_call c(dvp, NFSX_UNSIGNED + NFSX_V3FHMAX + NFSX_UNSIGNED +
	    nfsm_rndup(int(cnp->cn_namelen)));
	if ((error = c.fh(dvp)) == 0 && (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) == 0)
		error = c.request(dvp, NFSPROC_LOOKUP, td, cnp->cn_cred);
	uint8_t *fh = nullptr;
	int fhsize = 0;
	// A version 3 reply holds the object's attributes and then the directory's, so they must be
	// read in this order; version 2 sends the object's alone.
	auto load = [&](vnode *vp) -> int {
		if (c.v3) {
			int attrflag;
			if (int e = c.postop(vp, &attrflag); e != 0)
				return e;
			return c.postop(dvp, &attrflag);
		}
		return c.loadattr(vp, nullptr);
	};

	// A failed version 3 lookup still carries the directory's attributes. They are worth loading,
	// but a parse error here must not hide the call's own error.
	if (error != 0) {
		if (c.has_reply()) {
			int attrflag;
			(void)c.postop(dvp, &attrflag);
		}
		error = nfs_strip(error);
		goto fail;
	}
	if ((error = nfsm_getfh_xx(&fh, &fhsize, c.v3, &c.md, &c.dpos)) != 0)
		goto fail;

	// The name is about to change, so it is not entered in the cache. A handle equal to the
	// directory's own means the rename names the directory itself, which is refused before
	// nfs_nget could try to lock it twice.
	if (cnp->cn_nameiop == RENAME && last) {
		if (same_fh(np, fh, fhsize)) {
			error = EISDIR;
			goto fail;
		}
		nfsnode *nnp;
		if ((error = nfs_nget(dvp->v_mount, fh, fhsize, &nnp)) != 0)
			goto fail;
		newvp = NFSTOV(nnp);
		if ((error = load(newvp)) != 0)
			goto fail;
		*vpp = newvp;
		cnp->cn_flags |= SAVENAME;
		return 0;
	}
	if ((error = nfs_lookup_node(dvp, fh, fhsize, flags & ISDOTDOT, td, &newvp)) != 0)
		goto fail;
	if ((error = load(newvp)) != 0)
		goto fail;
	// A name about to be deleted is not worth an entry. The change time is stored together with
	// the entry because nfs_lookup_cached compares against it.
	if ((cnp->cn_flags & MAKEENTRY) && (cnp->cn_nameiop != DELETE || !last)) {
		np_of(newvp)->ctime = np_of(newvp)->attr.va_ctime.tv_sec;
		cache_enter(dvp, newvp, cnp);
	}
	*vpp = newvp;
	if (cnp->cn_nameiop != LOOKUP && last)
		cnp->cn_flags |= SAVENAME;
	return 0;

fail:
	nfs_release_found(dvp, newvp);
	*vpp = nullptr;
	// A missing last name is no failure for an operation that will make it: EJUSTRETURN tells the
	// caller that the directory is fine and the name is free. On a read-only mount it could not be
	// made, hence EROFS.
	if ((cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME) && last &&
	    error == ENOENT) {
		error = (dvp->v_mount->mnt_flag & MNT_RDONLY) ? EROFS : EJUSTRETURN;
	}
	if (cnp->cn_nameiop != LOOKUP && last)
		cnp->cn_flags |= SAVENAME;
	return error;
}

// Looks a name up at the server, past the cache, in one of three ways. With npp null it just tells
// whether the name exists. With *npp null it returns a referenced node for the name. With *npp set
// it gives that node the handle the server now reports. On failure it releases a node it obtained
// itself but leaves the caller's alone.
int
nfs_lookitup(vnode *dvp, const char *name, int len, ucred *cred, thread *td, nfsnode **npp)
{
	nfs_call c(dvp, NFSX_UNSIGNED + NFSX_V3FHMAX + NFSX_UNSIGNED + nfsm_rndup(len));
	int error;
	if ((error = c.fh(dvp)) != 0 || (error = c.name(name, len)) != 0)
		return error;
	error = c.request(dvp, NFSPROC_LOOKUP, td, cred);
	if (error != 0 || npp == nullptr)
		return nfs_strip(error);
	uint8_t *fh;
	int fhsize;
	if ((error = nfsm_getfh_xx(&fh, &fhsize, c.v3, &c.md, &c.dpos)) != 0)
		return error;
	vnode *newvp = nullptr;
	nfsnode *np;
	if (*npp != nullptr) {
		// The caller's node follows a server that renamed its handle.
		np = *npp;
		// Short handles live inside the node and longer ones are allocated, so only the latter are
		// freed, and before the pointer is replaced.
		if (np->fh != np->fh_inline)
			free(np->fh, M_NFSBIGFH);
		nfs_node_setfh(np, fh, fhsize);
		newvp = NFSTOV(np);
	} else if (same_fh(np_of(dvp), fh, fhsize)) {
		vref(dvp);
		newvp = dvp;
		np = np_of(dvp);
	} else {
		if ((error = nfs_nget(dvp->v_mount, fh, fhsize, &np)) != 0)
			return error;
		newvp = NFSTOV(np);
	}
	bool made = *npp == nullptr;
	if (c.v3) {
		int attrflag;
		error = c.postop(newvp, &attrflag);
		// Version 3 may leave the attributes out. A node obtained here would then have no known
		// type and is refused, while the caller's own node keeps the attributes it has.
		if (error == 0 && !attrflag && made)
			error = ENOENT;
	} else {
		error = c.loadattr(newvp, nullptr);
	}
	if (error != 0) {
		if (made)
			nfs_release_found(dvp, newvp);
		return error;
	}
	*npp = np;
	return 0;
}

namespace {

// The node a name-creating call made, looked up by its name.
int
made_node(vnode *dvp, componentname *cnp, vnode **vpp)
{
	// Must be null: otherwise nfs_lookitup would take it for a node whose handle is to be
	// replaced.
	nfsnode *np = nullptr;
	int error = nfs_lookitup(dvp, cnp->cn_nameptr, int(cnp->cn_namelen), cnp->cn_cred,
	    cnp->cn_thread, &np);
	if (error == 0)
		*vpp = NFSTOV(np);
	return error;
}

// The node a name-creating reply named: from its handle, else looked up.
int
created_node(nfs_call &c, vnode *dvp, componentname *cnp, vnode **vpp)
{
	int gotvp = 0;
	int error = nfsm_mtofh_xx(dvp, vpp, c.v3, &gotvp, &c.md, &c.dpos);
	// In version 3 the handle is optional, and a reply without one leaves *vpp null. Callers
	// therefore pass *vpp in as null.
	if (error == 0 && *vpp == nullptr)
		error = made_node(dvp, cnp, vpp);
	return error;
}

// Parses the directory's consistency data of a version 3 reply that is
// still there, and marks the directory changed.
int
dir_wcc(nfs_call &c, vnode *dvp)
{
	int wccflag = 0;
	int error = 0;
	if (c.v3 && c.has_reply())
		error = c.wcc(dvp, &wccflag);
	// Done on failures too, since a call whose reply was lost may still have changed the
	// directory. Without consistency data, as in version 2, wccflag is 0 and the attributes are
	// refetched.
	dir_changed(dvp, wccflag);
	return error;
}

// A create's outcome: once the call succeeded the new node, from its
// handle or looked up, then the directory's consistency data; the call's
// error, else the first parse error.
int
create_reply(nfs_call &c, vnode *dvp, componentname *cnp, int error, vnode **vpp)
{
	if (error == 0)
		error = created_node(c, dvp, cnp, vpp);
	// The node may already be set when this parse fails, so callers release *vpp on error.
	int werror = dir_wcc(c, dvp);
	error = nfs_strip(error);
	return error != 0 ? error : werror;
}

// A symlink's or directory's reply: its handle where the reply has one
// (has_fh), then the directory's consistency data, or the directory just
// marked changed when the handle does not parse; the parse error.
int
made_reply(nfs_call &c, vnode *dvp, bool has_fh, vnode **vpp)
{
	int gotvp = 0, error = 0;
	if (has_fh)
		error = nfsm_mtofh_xx(dvp, vpp, c.v3, &gotvp, &c.md, &c.dpos);
	// After a handle that does not parse, the position in the reply is unknown and the consistency
	// data cannot be found.
	if (error != 0) {
		dir_changed(dvp, 0);
		return error;
	}
	return dir_wcc(c, dvp);
}

// The version 2 settable attributes of a new object: mode with its type,
// uid and gid left to the server, size 0 or as given.
void
v2_new_sattr(nfs_call &c, uint32_t mode, uint32_t size, const vattr *vap)
{
	// The eight words are mode, uid, gid, size, then access and modification time as seconds and
	// microseconds. An all-ones word means not set. Nanoseconds are divided by 1000, so 1500000
	// goes out as 1500.
	uint32_t *sp = c.build(NFSX_V2SATTR);
	txdr_unsigned(sp + 0, mode);
	sp[1] = nfs_xdrneg1;
	sp[2] = nfs_xdrneg1;
	txdr_unsigned(sp + 3, size);
	if (vap != nullptr && vap->va_atime.tv_sec != VNOVAL) {
		txdr_unsigned(sp + 4, uint32_t(vap->va_atime.tv_sec));
		txdr_unsigned(sp + 5, uint32_t(vap->va_atime.tv_nsec / 1000));
	} else {
		sp[4] = sp[5] = nfs_xdrneg1;
	}
	if (vap != nullptr && vap->va_mtime.tv_sec != VNOVAL) {
		txdr_unsigned(sp + 6, uint32_t(vap->va_mtime.tv_sec));
		txdr_unsigned(sp + 7, uint32_t(vap->va_mtime.tv_nsec / 1000));
	} else {
		sp[6] = sp[7] = nfs_xdrneg1;
	}
}

} // namespace

static int
nfs_mknodrpc(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap)
{
	uint32_t rdev;
	// Only devices have a number; for FIFOs and sockets a marker fills its place, and other types
	// are refused before anything is sent.
	if (vap->va_type == VCHR || vap->va_type == VBLK)
		rdev = uint32_t(vap->va_rdev);
	else if (vap->va_type == VFIFO || vap->va_type == VSOCK)
		rdev = NFS_NOVALUE_WORD;
	else
		return EOPNOTSUPP;
	thread *td = cnp->cn_thread;
	vattr dva;
	int error = VOP_GETATTR(dvp, &dva, cnp->cn_cred, td);
	if (error != 0)
		return error;
	nfs_call c(dvp, 4 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(int(cnp->cn_namelen)) + 64);
	if ((error = c.fh(dvp)) != 0 || (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
		return error;
	if (c.v3) {
		c.word(nfsv3_type[vap->va_type]);
		nfsm_v3attrbuild_xx(vap, false, &c.mb, &c.bpos);
		// Device numbers follow the attributes, and only for the two device types; a FIFO or
		// socket ends with its attributes.
		if (vap->va_type == VCHR || vap->va_type == VBLK) {
			c.word(umajor(vap->va_rdev));
			c.word(uminor(vap->va_rdev));
		}
	} else {
		// Version 2 has no FIFO type: a character device with the marker in the size word stands
		// for one. For real devices that word carries the device number.
		vtype t = vap->va_type == VFIFO ? VCHR : vap->va_type;
		v2_new_sattr(c, vttoif(t) | (vap->va_mode & 07777), rdev, vap);
	}
	vnode *newvp = nullptr;
	error = create_reply(c, dvp, cnp, c.request(dvp, NFSPROC_MKNOD, td, cnp->cn_cred), &newvp);
	if (error != 0) {
		nfs_release_found(dvp, newvp);
		return error;
	}
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(dvp, newvp, cnp);
	*vpp = newvp;
	return 0;
}

int
nfs_mknod(void *ap)
{
	auto *a = static_cast<vop_mknod_args *>(ap);
	return nfs_mknodrpc(a->a_dvp, a->a_vpp, a->a_cnp, a->a_vap);
}

int
nfs_create(void *ap)
{
	auto *a = static_cast<vop_create_args *>(ap);
	vnode *dvp = a->a_dvp;
	vattr *vap = a->a_vap;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	// A create call makes regular files only, so a socket goes through mknod.
	if (vap->va_type == VSOCK)
		return nfs_mknodrpc(dvp, a->a_vpp, cnp, vap);
	vattr dva;
	int error = VOP_GETATTR(dvp, &dva, cnp->cn_cred, td);
	if (error != 0)
		return error;
	bool exclusive = vap->va_vaflags & VA_EXCLUSIVE;
	vnode *newvp = nullptr;
again:
	{
		// Each try needs a call of its own; the block ends the first one before the jump back.
		nfs_call c(dvp, 4 * NFSX_UNSIGNED + NFSX_V3FHMAX +
		    nfsm_rndup(int(cnp->cn_namelen)) + 64);
		if ((error = c.fh(dvp)) != 0 ||
		    (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
			return error;
		if (c.v3) {
			// Mode 2 is the exclusive create. Its 8-byte verifier lets the server tell a resent
			// call, which succeeds, from a create of a name that already exists. The counter moves
			// on so that the next create differs: 7 sends 7 and 8, the following one 8 and 9. Mode
			// 0 is the unchecked create and carries attributes instead.
			if (exclusive) {
				c.word(2);
				uint32_t *tl = c.build(NFSX_V3COOKIEVERF);
				tl[0] = create_verf;
				tl[1] = create_verf + 1;
				create_verf++;
			} else {
				c.word(0);
				nfsm_v3attrbuild_xx(vap, false, &c.mb, &c.bpos);
			}
		} else {
			v2_new_sattr(c, vttoif(VREG) | (vap->va_mode & 07777), 0, vap);
		}
		error = create_reply(c, dvp, cnp, c.request(dvp, NFSPROC_CREATE, td, cnp->cn_cred),
		    &newvp);
	}
	if (error != 0) {
		nfs_release_found(dvp, newvp);
		newvp = nullptr;
		// A server without exclusive creates gets one more try with mode 0. Clearing the flag
		// keeps this from looping and skips the attribute call below.
		if (exclusive && nfsm_is_v3(nmp_of(dvp)) &&
		    error == NFSERR_NOTSUPP) {
			exclusive = false;
			goto again;
		}
		return error;
	}
	if (exclusive) {
		// The server may keep the verifier in the times: set them now.
		vattr sva = *vap;
		if (sva.va_mtime.tv_sec == VNOVAL)
			getnanotime(&sva.va_mtime);
		if (sva.va_atime.tv_sec == VNOVAL)
			sva.va_atime = sva.va_mtime;
		// The type is fixed by the create and cannot be set. The other attributes go out only now,
		// because an exclusive create has no room for them.
		sva.va_type = VNON;
		if ((error = nfs_setattrrpc(newvp, &sva, cnp->cn_cred, td)) != 0) {
			nfs_release_found(dvp, newvp);
			return error;
		}
	}
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(dvp, newvp, cnp);
	*a->a_vpp = newvp;
	return 0;
}

int
nfs_removerpc(vnode *dvp, const char *name, int namelen, ucred *cred, thread *td)
{
	nfs_call c(dvp, 2 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(namelen));
	int error;
	if ((error = c.fh(dvp)) != 0 || (error = c.name(name, namelen)) != 0)
		return error;
	error = c.request(dvp, NFSPROC_REMOVE, td, cred);
	int werror = dir_wcc(c, dvp);
	error = nfs_strip(error);
	return error != 0 ? error : werror;
}

namespace {

int
nfs_removeit(sillyrename *sp)
{
	// A directory reclaimed meanwhile has no server name to remove from.
	if (sp->s_dvp->v_type == VBAD)
		return 0;
	// s_cred was held when the file was renamed, since the last close may come from a process with
	// other credentials.
	return nfs_removerpc(sp->s_dvp, sp->s_name, sp->s_namlen, sp->s_cred, nullptr);
}

int
nfs_renamerpc(vnode *fdvp, const char *fnameptr, int fnamelen, vnode *tdvp,
    const char *tnameptr, int tnamelen, ucred *cred, thread *td)
{
	nfs_call c(fdvp, 4 * NFSX_UNSIGNED + 2 * NFSX_V3FHMAX + nfsm_rndup(fnamelen) +
	    nfsm_rndup(tnamelen));
	int error;
	if ((error = c.fh(fdvp)) != 0 || (error = c.name(fnameptr, fnamelen)) != 0 ||
	    (error = c.fh(tdvp)) != 0 || (error = c.name(tnameptr, tnamelen)) != 0)
		return error;
	error = c.request(fdvp, NFSPROC_RENAME, td, cred);
	int fwcc = 0, twcc = 0, werror = 0;
	if (c.v3 && c.has_reply()) {
		// The reply gives the source directory first and then the target, so the second can be
		// read only if the first parsed. A directory whose data was not read is marked for a
		// refetch.
		werror = c.wcc(fdvp, &fwcc);
		if (werror == 0)
			werror = c.wcc(tdvp, &twcc);
	}
	dir_changed(fdvp, fwcc);
	dir_changed(tdvp, twcc);
	error = nfs_strip(error);
	return error != 0 ? error : werror;
}

int
nfs_renameit(vnode *sdvp, componentname *scnp, sillyrename *sp)
{
	return nfs_renamerpc(sdvp, scnp->cn_nameptr, int(scnp->cn_namelen), sdvp, sp->s_name,
	    sp->s_namlen, scnp->cn_cred, scnp->cn_thread);
}

// The hidden names of versions 2 and 3: the clock's ticks at the rename,
// counted up until a name is free, and the process.
bool
nfs_silly_name(sillyrename *sp, unsigned seed, int pid, int attempt)
{
	// Seed 0x1000, process 0x2a and attempt 1 give ".nfs.00001001.002a4.4".
	sp->s_namlen = snprintf(sp->s_name, sizeof(sp->s_name), ".nfs.%08x.%04x4.4",
	    seed + unsigned(attempt), unsigned(pid));
	return true;
}

constexpr nfs_silly_ops nfs_silly = {nfs_removeit, nfs_silly_name, nfs_lookitup, nfs_renameit};

// Renames an open file to a hidden name that goes at its last close.
int
nfs_sillyrename(vnode *dvp, vnode *vp, componentname *cnp)
{
	return nfs_sillyrename_with(dvp, vp, cnp, nfs_silly);
}

} // namespace

// Finds a free hidden name, renames the file to it within dvp and leaves the record in the node.
// The record holds a reference on dvp and on the credentials, as both are needed for the later
// removal; on failure they are dropped here and the node is left without a record.
int
nfs_sillyrename_with(vnode *dvp, vnode *vp, componentname *cnp, const nfs_silly_ops &ops)
{
	cache_purge(dvp);
	nfsnode *np = np_of(vp);
	if (vp->v_type == VDIR)
		panic("nfs: sillyrename dir");
	auto *sp = static_cast<sillyrename *>(malloc(sizeof(sillyrename), M_NFSREQ,
	    M_WAITOK | M_ZERO));
	sp->s_cred = crhold(cnp->cn_cred);
	sp->s_dvp = dvp;
	sp->s_removeit = ops.removeit;
	vref(dvp);
	thread *td = cnp->cn_thread;
	int pid = td != nullptr && td->td_proc != nullptr ? int(int16_t(td->td_proc->p_pid)) : 0;
	unsigned seed = unsigned(ticks);
	int error = 0;
	for (int attempt = 0;; attempt++) {
		if (!ops.name(sp, seed, pid, attempt)) {
			error = EINVAL;	// every hidden name is taken
			break;
		}
		// With a null node pointer the lookup only asks about the name: 0 means it is taken and
		// the next attempt follows.
		if (ops.lookitup(dvp, sp->s_name, sp->s_namlen, sp->s_cred, td, nullptr) != 0)
			break;
	}
	if (error == 0)
		error = ops.renameit(dvp, cnp, sp);
	if (error == 0) {
		// The node under its new name must be this one.
		nfsnode *same = np;
		error = ops.lookitup(dvp, sp->s_name, sp->s_namlen, sp->s_cred, td, &same);
	}
	if (error != 0) {
		vrele(sp->s_dvp);
		crfree(sp->s_cred);
		free(sp, M_NFSREQ);
		return error;
	}
	np->silly_or_cookies.silly = sp;
	return 0;
}

// Removes at once when the caller's reference is the last one. A file in use elsewhere is renamed
// to a hidden name the first time. If it already has a hidden name, the link count decides: with 2
// links the call removes this one, with 1 nothing is sent and the hidden name stays until the last
// close.
int
nfs_remove_vnode(vop_remove_args *a, const nfs_rename_ops &ops)
{
	vnode *vp = a->a_vp, *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	nfsnode *np = np_of(vp);
	if (vp->v_type == VDIR)
		return EPERM;
	int error = 0;
	vattr va;
	if (vrefcnt(vp) == 1 || (np->silly_or_cookies.silly != nullptr &&
	    VOP_GETATTR(vp, &va, cnp->cn_cred, cnp->cn_thread) == 0 && va.va_nlink > 1)) {
		cache_purge(vp);
		// No delayed write may reach the file once it is gone.
		error = nfs_vinvalbuf(vp, 0, cnp->cn_thread, 1);
		// An interrupted flush or a write error leaves the name in place and is reported.
		if (error != EINTR && error != EIO) {
			error = ops.removerpc(dvp, cnp->cn_nameptr, int(cnp->cn_namelen),
			    cnp->cn_cred, cnp->cn_thread);
			// A resent call whose first reply was lost finds the name already gone, so ENOENT
			// counts as done.
			if (error == ENOENT)
				error = 0;
		}
	} else if (np->silly_or_cookies.silly == nullptr) {
		error = ops.sillyrename(dvp, vp, cnp);
	}
	// The link count or change time may differ now, so the attributes must be fetched again.
	np->attr_time = 0;
	return error;
}

namespace {

constexpr nfs_rename_ops nfs_name_ops = {"nfs_rename", nfs_sillyrename, nfs_renamerpc, nullptr,
    nfs_removerpc};

} // namespace

int
nfs_remove(void *ap)
{
	return nfs_remove_vnode(static_cast<vop_remove_args *>(ap), nfs_name_ops);
}

int
nfs_rmdir(void *ap)
{
	auto *a = static_cast<vop_rmdir_args *>(ap);
	vnode *vp = a->a_vp, *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	// Removing "." would name the directory as its own entry.
	if (dvp == vp)
		return EINVAL;
	nfs_call c(dvp, 2 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(int(cnp->cn_namelen)));
	int error;
	if ((error = c.fh(dvp)) != 0 || (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
		return error;
	error = c.request(dvp, NFSPROC_RMDIR, cnp->cn_thread, cnp->cn_cred);
	int werror = dir_wcc(c, dvp);
	// Both go: the parent's entries include the removed name, and the removed directory's own
	// entries lead nowhere.
	cache_purge(dvp);
	cache_purge(vp);
	error = nfs_strip(error);
	if (error == ENOENT)
		error = 0;
	return error != 0 ? error : werror;
}

// Takes over the references to all four vnodes and the locks of tdvp and tvp, so each return must
// pass through finish. fvp and fdvp arrive unlocked.
int
nfs_rename_vnodes(vop_rename_args *a, const nfs_rename_ops &ops)
{
	vnode *fvp = a->a_fvp, *tvp = a->a_tvp, *fdvp = a->a_fdvp, *tdvp = a->a_tdvp;
	componentname *tcnp = a->a_tcnp, *fcnp = a->a_fcnp;
	thread *td = fcnp->cn_thread;
	int error = 0;
	auto finish = [&](int err) {
		if (tvp != nullptr) {
			// Both names stand for one lock here: the extra reference goes first and the vput of
			// tdvp then unlocks.
			if (tvp == tdvp)
				vrele(tvp);
			else
				vput(tvp);
		}
		vput(tdvp);
		vrele(fdvp);
		vrele(fvp);
		return err;
	};
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount))
		return finish(EXDEV);
	if (fvp == tvp) {
		printf("%s: fvp == tvp (can't happen)\n", ops.who);
		return finish(0);
	}
	// Delayed writes must not reach the file after its name went stale.
	if ((error = vn_lock(fvp, LK_EXCLUSIVE, td)) != 0)
		return finish(error);
	error = VOP_FSYNC(fvp, MNT_WAIT, td);
	(void)VOP_UNLOCK(fvp, 0, td);
	if (error == 0 && tvp != nullptr)
		error = VOP_FSYNC(tvp, MNT_WAIT, td);
	if (error != 0)
		return finish(error);
	// A target still open elsewhere is renamed aside rather than lost.
	if (tvp != nullptr && vrefcnt(tvp) > 1 && tvp->v_type != VDIR &&
	    np_of(tvp)->silly_or_cookies.silly == nullptr && ops.sillyrename(tdvp, tvp, tcnp) == 0) {
		// Clearing tvp keeps finish from releasing it a second time. If the hidden rename fails,
		// the rename goes on with the target in place.
		vput(tvp);
		tvp = nullptr;
	}
	error = ops.renamerpc(fdvp, fcnp->cn_nameptr, int(fcnp->cn_namelen), tdvp,
	    tcnp->cn_nameptr, int(tcnp->cn_namelen), tcnp->cn_cred, td);
	if (error == 0 && ops.renamed != nullptr)
		ops.renamed(fvp, tdvp, tcnp);
	// Moving a directory changes what its ".." means, so cached names around it are dropped.
	if (fvp->v_type == VDIR) {
		if (tvp != nullptr && tvp->v_type == VDIR)
			cache_purge(tdvp);
		cache_purge(fdvp);
	}
	// Treated as the answer to a resent rename that had already been carried out.
	if (error == ENOENT)
		error = 0;
	return finish(error);
}

int
nfs_rename(void *ap)
{
	return nfs_rename_vnodes(static_cast<vop_rename_args *>(ap), nfs_name_ops);
}

int
nfs_link(void *ap)
{
	auto *a = static_cast<vop_link_args *>(ap);
	vnode *vp = a->a_vp, *tdvp = a->a_tdvp;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	if (vp->v_mount != tdvp->v_mount)
		return EXDEV;
	// The link count the attributes show must be the server's.
	(void)VOP_FSYNC(vp, MNT_WAIT, td);
	nfs_call c(vp, 3 * NFSX_UNSIGNED + 2 * NFSX_V3FHMAX + nfsm_rndup(int(cnp->cn_namelen)));
	int error;
	if ((error = c.fh(vp)) != 0 || (error = c.fh(tdvp)) != 0 ||
	    (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
		return error;
	error = c.request(vp, NFSPROC_LINK, td, cnp->cn_cred);
	int attrflag = 0, wccflag = 0, werror = 0;
	if (c.v3 && c.has_reply()) {
		// The reply holds the file's attributes before the directory's data. If the file's are
		// absent, its cached ones are dropped, because the link count has changed.
		werror = c.postop(vp, &attrflag);
		if (werror == 0)
			werror = c.wcc(tdvp, &wccflag);
	}
	dir_changed(tdvp, wccflag);
	if (!attrflag)
		np_of(vp)->attr_time = 0;
	error = nfs_strip(error);
	// A resent link finds the name its first try made.
	if (error == EEXIST)
		error = 0;
	return error != 0 ? error : werror;
}

int
nfs_symlink(void *ap)
{
	auto *a = static_cast<vop_symlink_args *>(ap);
	vnode *dvp = a->a_dvp;
	vattr *vap = a->a_vap;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	int slen = int(strlen(a->a_target));
	if (slen > NFS_MAXPATHLEN)
		return ENAMETOOLONG;
	nfs_call c(dvp, 2 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(int(cnp->cn_namelen)) + 64);
	int error;
	if ((error = c.fh(dvp)) != 0 || (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
		return error;
	// The argument order differs: version 3 wants the attributes before the target path, version 2
	// after it.
	if (c.v3) {
		nfsm_v3attrbuild_xx(vap, false, &c.mb, &c.bpos);
		error = nfsm_strtmbuf(&c.mb, &c.bpos, a->a_target, slen);
	} else {
		error = nfsm_strtmbuf(&c.mb, &c.bpos, a->a_target, slen);
		v2_new_sattr(c, vttoif(VLNK) | (vap->va_mode & 07777), NFS_NOVALUE_WORD, nullptr);
	}
	if (error != 0)
		return error;
	error = c.request(dvp, NFSPROC_SYMLINK, td, cnp->cn_cred);
	vnode *newvp = nullptr;
	// A version 2 symlink reply has no handle, so the node is looked up by name below.
	int werror = made_reply(c, dvp, c.v3 && error == 0, &newvp);
	error = nfs_strip(error);
	// Taken for the answer to a resent call; no node came with it, so the lookup below finds the
	// link.
	if (error == EEXIST)
		error = 0;
	if (error == 0)
		error = werror;
	if (error == 0 && newvp == nullptr)
		error = made_node(dvp, cnp, &newvp);
	if (error != 0) {
		nfs_release_found(dvp, newvp);
		return error;
	}
	*a->a_vpp = newvp;
	return 0;
}

int
nfs_mkdir(void *ap)
{
	auto *a = static_cast<vop_mkdir_args *>(ap);
	vnode *dvp = a->a_dvp;
	vattr *vap = a->a_vap;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	vattr dva;
	int error = VOP_GETATTR(dvp, &dva, cnp->cn_cred, td);
	if (error != 0)
		return error;
	nfs_call c(dvp, 2 * NFSX_UNSIGNED + NFSX_V3FHMAX + nfsm_rndup(int(cnp->cn_namelen)) + 64);
	if ((error = c.fh(dvp)) != 0 || (error = c.name(cnp->cn_nameptr, cnp->cn_namelen)) != 0)
		return error;
	if (c.v3)
		nfsm_v3attrbuild_xx(vap, false, &c.mb, &c.bpos);
	else
		v2_new_sattr(c, vttoif(VDIR) | (vap->va_mode & 07777), NFS_NOVALUE_WORD, nullptr);
	error = c.request(dvp, NFSPROC_MKDIR, td, cnp->cn_cred);
	vnode *newvp = nullptr;
	int werror = made_reply(c, dvp, error == 0, &newvp);
	error = nfs_strip(error);
	if (error == 0)
		error = werror;
	// EEXIST may answer a resent mkdir, so the name is looked up: a directory counts as made, any
	// other type keeps EEXIST. If the lookup itself fails, its error is returned only when the
	// call had succeeded.
	if (error == EEXIST || (error == 0 && newvp == nullptr)) {
		nfs_release_found(dvp, newvp);
		newvp = nullptr;
		int lerror = made_node(dvp, cnp, &newvp);
		if (lerror == 0) {
			error = newvp->v_type == VDIR ? 0 : EEXIST;
		} else if (error == 0) {
			error = lerror;
		}
	}
	if (error != 0) {
		nfs_release_found(dvp, newvp);
		return error;
	}
	*a->a_vpp = newvp;
	return 0;
}

} // namespace kernel
