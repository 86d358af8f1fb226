// Attributes of version 4 nodes: decoded attributes loaded into the
// shared attribute cache, getattr through that cache, and setattr with
// its SETATTR exchange (a size change carries a write stateid, opening
// the file for writing just for it when it is not).

#include "nfs4client/nfs4_vnode.h"

#include "nfs/nfs_types.h"
#include "nfs4client/nfs4_call.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Link count, owner, group, file id, atime and ctime are written only when their FA4_ bit is set
// and otherwise keep what the caller left in vap, so vap must be filled beforehand. Type, mode,
// device and mtime fall back to defaults instead. The size is copied without a look at its bit;
// nfs4_vnop_loadattrcache puts that right afterwards.
void
nfs4_fattr_to_vattr(const nfsv4_fattr *fap, uint32_t fsid, vattr *vap)
{
	uint32_t v = fap->fa4_valid;
	uint32_t t = (v & FA4_TYPE) ? fap->fa4_type : 0;
	// The version 3 table by the type's low bits: 0 and 8 are none, 9
	// (named attributes) a regular file.
	vap->va_type = t == 9 ? VREG : nv3tov_type[t & 7];
	if (t == 8)
		vap->va_type = VNON;
	// With no mode in the reply the node gets 0777. The mask keeps the permission, set-id and
	// sticky bits alone, so 0100644 becomes 0644.
	vap->va_mode = uint16_t(((v & FA4_MODE) ? fap->fa4_mode : 0777) & 07777);
	// Major 4 and minor 1 give 0x401.
	vap->va_rdev = (v & FA4_RDEV) ? dev_t((fap->fa4_rdev_major << 8) | fap->fa4_rdev_minor) : 0;
	if (v & FA4_MTIME) {
		vap->va_mtime.tv_sec = fap->fa4_mtime_sec;
		vap->va_mtime.tv_nsec = long(fap->fa4_mtime_nsec);
	} else {
		vap->va_mtime = {};
	}
	vap->va_fsid = fsid;
	if (v & FA4_NLINK)
		vap->va_nlink = int16_t(fap->fa4_nlink);
	if (v & FA4_UID)
		vap->va_uid = fap->fa4_uid;
	if (v & FA4_GID)
		vap->va_gid = fap->fa4_gid;
	vap->va_size = fap->fa4_size;
	vap->va_blocksize = 512;
	vap->va_bytes = fap->fa4_size;
	if (v & FA4_FILEID)
		vap->va_fileid = nfs_v4fileid4_to_fileid(fap->fa4_fileid);
	if (v & FA4_ATIME) {
		vap->va_atime.tv_sec = fap->fa4_atime_sec;
		vap->va_atime.tv_nsec = long(fap->fa4_atime_nsec);
	}
	if (v & FA4_CTIME) {
		vap->va_ctime.tv_sec = fap->fa4_ctime_sec;
		vap->va_ctime.tv_nsec = long(fap->fa4_ctime_nsec);
	}
	vap->va_flags = 0;
	vap->va_filerev = 0;
}

// The conversion runs over a copy of the node's cached attributes, so whatever the reply leaves
// out keeps its last known value. The result then goes to nfs_attr_apply together with vaper,
// which is null when the caller wants no copy.
void
nfs4_vnop_loadattrcache(vnode *vp, const nfsv4_fattr *fap, vattr *vaper)
{
	nfsnode *np = VTONFS(vp);
	uint32_t fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	vattr va = np->attr;
	nfs4_fattr_to_vattr(fap, fsid, &va);
	if (vp->v_type != va.va_type || np->mtime.tv_sec == 0) {
		// A node new or changed in kind keeps nothing of before.
		va = {};
		nfs4_fattr_to_vattr(fap, fsid, &va);
		// Without this a node whose mtime seconds are still zero would count as new at the next
		// load too.
		np->mtime.tv_sec = va.va_mtime.tv_sec;
	}
	// A reply without a size must not change the file's length, so both size fields come from the
	// node.
	if (!(fap->fa4_valid & FA4_SIZE))
		va.va_size = va.va_bytes = np->size;
	nfs_attr_apply(vp, &va, vaper, false);
}

int
nfs4_getattr_vp(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	nfsnode *np = VTONFS(vp);
	// This must come before the cache is asked, since a hit returns at once.
	if (np->node_flags & (NACC | NUPD))
		np->node_flags |= NCHG;
	if (nfs_getattrcache(vp, vap) == 0)
		return 0;
	nfsstats.rpccnt[NFSPROC_GETATTR]++;
	v4call c("nfs4_getattr()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, td, cred);
	nfsv4_fattr fa;
	// Results are taken apart in the order the operations were built, because each dissect step
	// leaves the position where the next one starts. After a failure the remaining steps are
	// skipped, but nfs_v4postop still sees the error.
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0)
		error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
	if (error == 0)
		nfs4_vnop_loadattrcache(vp, &fa, vap);
	return nfs_v4postop(&c.cp, error);
}

int
nfs4_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	return nfs4_getattr_vp(a->a_vp, a->a_vap, a->a_cred, a->a_td);
}

int
nfs4_setattrrpc(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	nfsnode *np = VTONFS(vp);
	bool sized = vap->va_size != uint64_t(VNOVAL);
	nfsstats.rpccnt[NFSPROC_SETATTR]++;
	nfsmount *nmp = nmp_of(vp);
	int error;
	int tries = 0;
	// Each try builds a new compound, because a request that was sent is no longer ours to send
	// again. The write context is looked up anew as well.
	do {
		v4call c("nfs4_setattrrpc");
		error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_setattr_xx(&c.cp, vap,
			    sized ? nfs4_open_ctx_of(np, NFS4_FWRITE) : nullptr, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(vp, td, cred);
		nfsv4_fattr fa;
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_setattr_xx(&c.cp, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		if (error == 0)
			nfs4_vnop_loadattrcache(vp, &fa, nullptr);
		error = nfs_v4postop(&c.cp, error);
	} while (nfs4_try_again(nmp, td, error, &tries));
	// The close waits until the retries are over, as each of them needs the write stateid. Its
	// error is reported only if SETATTR itself succeeded.
	if (np->node_flags & NTRUNCATE) {
		// The write context was opened for this change alone.
		np->node_flags &= uint16_t(~NTRUNCATE);
		int cerror = nfs4_closerpc(vp, cred, td, NFS4_FWRITE);
		if (error == 0)
			error = cerror;
	}
	return error;
}

// Once nfs_setattr_begin has succeeded with work left to do, every failing return goes through
// nfs_setattr_undo.
int
nfs4_setattr(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	vnode *vp = a->a_vp;
	thread *td = a->a_td;
	nfsnode *np = VTONFS(vp);
	nfs_setattr_prep prep;
	int error = nfs_setattr_begin(vp, a->a_vap, a->a_cred, td, &prep);
	if (error != 0 || prep.done)
		return error;
	// A size change needs a write stateid: a file not open for writing is
	// opened for this change alone.
	if (prep.sized && nfs4_open_ctx_of(np, NFS4_FWRITE)->oc_count == 0) {
		// The open goes by parent and name, not by handle, so a node that lacks either cannot get
		// a write stateid.
		vnode *dvp = nfs4_parent(np);
		if (dvp == nullptr || np->name == nullptr) {
			nfs_setattr_undo(vp, prep);
			return ESTALE;
		}
		nfs4_name name = {np->name, int(np->name_len), a->a_cred, td};
		if ((error = nfs4_openrpc(dvp, &vp, &name, NFS4_FWRITE, nullptr)) != 0) {
			nfs_setattr_undo(vp, prep);
			return error;
		}
		// Set only after the open succeeded: nfs4_setattrrpc takes the flag as an order to close
		// one write open.
		np->node_flags |= NTRUNCATE;
	}
	error = nfs4_setattrrpc(vp, a->a_vap, a->a_cred, td);
	if (error != 0)
		nfs_setattr_undo(vp, prep);
	return error;
}

} // namespace kernel
