// The vnode operations of version 4 nodes: the vector, open and close
// with their OPEN, OPEN_CONFIRM and CLOSE exchanges, the access check,
// and file creation; reads (through its buffer cache), fsync, strategy
// and print are the shared client's.

#include "nfs4client/nfs4_vfsops.h"
#include "nfs4client/nfs4_vnode.h"

#include "nfs4client/nfs4_call.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Opens are counted per node in two contexts, one for the write mode and one for the rest, and an
// open or close that leaves other users of the same mode sends nothing. The exchanges here each
// build a COMPOUND through a v4call, send it, and read the results in the order the operations
// were built, a step running only while error is zero. OPEN names a file by directory and name, so
// nfs4_open relies on what nfs4_set_parent stored in the node, and nfs4_reclaim gives that up
// again. nfs4_create leaves its file already open and tells the next nfs4_open so through
// NCREATED.
nfs4_open_ctx *
nfs4_open_ctx_of(nfsnode *np, uint32_t flags)
{
	return &np->v4_open_ctx[(flags & NFS4_FWRITE) ? 1 : 0];
}

void
nfs4_set_parent(nfsnode *np, vnode *dvp, const char *name, int len)
{
	// The directory is held, not referenced: it may be recycled, and is
	// then known gone by its missing node.
	if (np->parent != dvp) {
		// The new directory is held before the old one is let go. When the directory is unchanged
		// neither count moves, so the node owns exactly one hold for a non-null parent.
		if (dvp != nullptr)
			vhold(dvp);
		if (np->parent != nullptr)
			vdrop(np->parent);
		np->parent = dvp;
	}
	// A null name changes the directory alone and keeps the stored name.
	if (name == nullptr)
		return;
	// The copy is made before the old name is freed, so name may point into np->name, and the node
	// still has its old name if the allocation sleeps. The extra byte is for the terminator; name
	// itself need not have one.
	auto *copy = static_cast<char *>(malloc(size_t(len) + 1, M_NFSREQ, M_WAITOK));
	memcpy(copy, name, size_t(len));
	copy[len] = '\0';
	free(np->name, M_NFSREQ);
	np->name = copy;
	np->name_len = uint32_t(len);
}

vnode *
nfs4_parent(const nfsnode *np)
{
	vnode *dvp = np->parent;
	// A held vnode can lose its node or come back as another type, so both are tested on each use
	// and the result should not be kept for later.
	if (dvp == nullptr || dvp->v_data == nullptr || dvp->v_type != VDIR)
		return nullptr;
	return dvp;
}

int
nfs4_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	nfsnode *np = VTONFS(a->a_vp);
	vnode *parent = nullptr;
	if (np != nullptr) {
		// The parent is taken out of the node first because np is not touched again once
		// nfs_reclaim has run; the hold itself is dropped last.
		parent = np->parent;
		np->parent = nullptr;
		free(np->name, M_NFSREQ);
		np->name = nullptr;
	}
	int error = nfs_reclaim(ap);
	if (parent != nullptr)
		vdrop(parent);
	return error;
}

namespace {

// OPEN_CONFIRM of a new open: the stateid it returns replaces the one OPEN
// gave.
int
nfs4_open_confirm(vnode *vp, nfs4_open_ctx *oc, const nfs4_fhandle *fh, ucred *cred,
    thread *td)
{
	v4call c("nfs4_open_confirm()");
	int error = nfsm_v4build_putfh_nv_xx(&c.cp, fh, &c.mb, &c.bpos);
	// The handle is passed in as bytes, not taken from vp: for a newly created file vp is the
	// directory, as no vnode exists yet.
	if (error == 0)
		error = nfsm_v4build_open_confirm_xx(&c.cp, oc, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, td, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0)
		error = nfsm_v4dissect_open_confirm_xx(&c.cp, oc, &c.md, &c.dpos);
	return nfs_v4postop(&c.cp, error);
}

} // namespace

// The caller's flags choose the context, and its count is raised before the exchange and lowered
// again if OPEN or OPEN_CONFIRM fails. Either way the reply also brings attributes and the file
// handle, which a creation needs to find its node.
int
nfs4_openrpc(vnode *dvp, vnode **vpp, const nfs4_name *name, uint32_t flags, const vattr *vap)
{
	vnode *vp = *vpp;
	nfs4_open_ctx made = {};
	// A creation has no node to hold the context, so it is filled on the stack and copied into the
	// node at the end.
	nfs4_open_ctx *oc = vp != nullptr ? nfs4_open_ctx_of(VTONFS(vp), flags) : &made;
	// With the mode already open, say a count of 1, this makes it 2 and returns without traffic.
	if (oc->oc_count++ > 0)
		return 0;
	oc->oc_owner = &nfs4_masterlowner;
	oc->oc_node = vp != nullptr ? VTONFS(vp) : nullptr;
	nfsmount *nmp = nmp_of(dvp);
	nfs4_open_args oa = {};
	oa.oa_flags = flags;
	oa.oa_claim = 0;	// CLAIM_NULL: by name in the directory
	oa.oa_vap = vap;
	oa.oa_name = *name;
	oa.oa_ctx = oc;
	oa.oa_clientid = nmp->clientid;
	nfsv4_fattr fa = {};
	nfs4_fhandle fh = {};
	int error;
	int tries = 0;
	do {
		v4call c("nfs4_openrpc()");
		error = nfsm_v4build_putfh_xx(&c.cp, dvp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_open_xx(&c.cp, &oa, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getfh_xx(&c.cp, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(vp != nullptr ? vp : dvp, name->cn_thread, name->cn_cred);
		nfs4_changeinfo ci;
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_open_xx(&c.cp, &oa, &ci, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getfh_xx(&c.cp, &fh, &c.md, &c.dpos);
		// This runs for failed attempts too, since the server may have used up the owner's
		// sequence id even when OPEN failed, and the next attempt must carry the right one.
		error = nfs_v4postop(&c.cp, error);
	} while (nfs4_try_again(nmp, name->cn_thread, error, &tries));
	// Confirming changes the stateid in oc, so it has to come before oc is copied to the other
	// context or to the new node.
	if (error == 0 && (oa.oa_rflags & OPEN4_RESULT_CONFIRM))
		error = nfs4_open_confirm(vp != nullptr ? vp : dvp, oc, &fh, name->cn_cred,
		    name->cn_thread);
	if (error != 0) {
		oc->oc_count--;
		return error;
	}
	if (vp != nullptr) {
		nfsnode *np = VTONFS(vp);
		// The server keeps one open of a file for an open owner: a second
		// mode joins the first, and both contexts name its newest stateid.
		nfs4_open_ctx *other = nfs4_open_ctx_of(np, flags ^ NFS4_FWRITE);
		if (other->oc_count > 0)
			memcpy(other->oc_stateid, oc->oc_stateid, NFSX_V4STATEID);
		if ((flags & NFS4_OTRUNC) && np->size != 0) {
			// vattr_null marks the other attributes as not set, so the SETATTR carries only the
			// size. It follows the open, when the context already holds a stateid.
			vattr va;
			vattr_null(&va);
			va.va_size = 0;
			error = nfs4_setattrrpc(vp, &va, name->cn_cred, name->cn_thread);
		}
		np->attr_time = 0;
		return error;
	}
	nfsnode *np;
	if ((error = nfs_nget(dvp->v_mount, fh.fh_val, int(fh.fh_len), &np)) != 0)
		return error;
	vp = NFSTOV(np);
	nfs4_set_parent(np, dvp, name->cn_nameptr, name->cn_namelen);
	// The count in made is already 1, so the copy registers this open in the node; only oc_node
	// was still null and is filled in after it.
	nfs4_open_ctx *noc = nfs4_open_ctx_of(np, flags);
	*noc = made;
	noc->oc_node = np;
	nfs4_vnop_loadattrcache(vp, &fa, nullptr);
	*vpp = vp;
	return 0;
}

// Takes back one open of the mode in flags. With a count of 2 the first close only makes it 1; the
// second makes it 0 and goes to the server.
int
nfs4_closerpc(vnode *vp, ucred *cred, thread *td, uint32_t flags)
{
	nfs4_open_ctx *oc = nfs4_open_ctx_of(VTONFS(vp), flags);
	// A close with no matching open succeeds and never drives the count negative.
	if (oc->oc_count <= 0)
		return 0;
	if (--oc->oc_count > 0)
		return 0;
	// With the other mode still open, the server's one open of the file
	// only loses this mode: a CLOSE would end the other's state too.
	nfs4_open_ctx *other = nfs4_open_ctx_of(VTONFS(vp), flags ^ NFS4_FWRITE);
	bool downgrade = other->oc_count > 0;
	v4call c(downgrade ? "nfs4_open_downgrade()" : "nfs4_closerpc()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	// The mode passed is the one that stays: closing the write side leaves read, and the other way
	// round.
	if (error == 0 && downgrade)
		error = nfsm_v4build_open_downgrade_xx(&c.cp, oc,
		    (flags & NFS4_FWRITE) ? NFS4_FREAD : NFS4_FWRITE, &c.mb, &c.bpos);
	else if (error == 0)
		error = nfsm_v4build_close_xx(&c.cp, oc, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, td, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0 && downgrade)
		error = nfsm_v4dissect_open_downgrade_xx(&c.cp, oc, &c.md, &c.dpos);
	else if (error == 0)
		error = nfsm_v4dissect_close_xx(&c.cp, oc, &c.md, &c.dpos);
	// Both contexts stand for the same open on the server, so the one still in use must take over
	// the stateid that the downgrade returned.
	if (error == 0 && downgrade)
		memcpy(other->oc_stateid, oc->oc_stateid, NFSX_V4STATEID);
	return nfs_v4postop(&c.cp, error);
}

namespace {

int
nfs4_open(void *ap)
{
	auto *a = static_cast<vop_open_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	switch (vp->v_type) {
	// Directories and symbolic links have no open state on the server, so they succeed at once;
	// types other than these and regular files are refused.
	case VDIR:
	case VLNK:
		return 0;
	case VREG:
		break;
	default:
		return EACCES;
	}
	int error = 0;
	// nfs4_create has already sent the OPEN and counted it. The flag is used up here, so a later
	// open goes through nfs4_openrpc.
	if (np->node_flags & NCREATED) {
		np->node_flags &= uint16_t(~NCREATED);
	} else {
		vnode *dvp = nfs4_parent(np);
		// Without a live directory and a stored name there is nothing to send an OPEN by name
		// with.
		if (dvp == nullptr || np->name == nullptr)
			return ESTALE;
		nfs4_name name = {np->name, int(np->name_len), a->a_cred, a->a_td};
		error = nfs4_openrpc(dvp, &vp, &name, uint32_t(a->a_mode), nullptr);
	}
	if (error == 0)
		(void)vnode_create_vobject(vp, off_t(np->size), a->a_td);
	return error;
}

int
nfs4_close(void *ap)
{
	auto *a = static_cast<vop_close_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (vp->v_type != VREG)
		return 0;
	// Dirty data goes out before the CLOSE, while the open state still exists. The flush result is
	// dropped here; a recorded write error is picked up below.
	if (np->node_flags & NMODIFIED) {
		(void)nfs_vinvalbuf(vp, V_SAVE, a->a_td, 1);
		np->attr_time = 0;
	}
	int error = nfs4_closerpc(vp, a->a_cred, a->a_td, uint32_t(a->a_fflag));
	// A recorded write error is reported once and its flag cleared; if the close itself fails,
	// that error is returned and the flag stays for later.
	if (error == 0 && (np->node_flags & NWRITEERR)) {
		np->node_flags &= uint16_t(~NWRITEERR);
		error = np->write_error;
	}
	return error;
}

int
nfs4_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	vnode *vp = a->a_vp;
	int mode = a->a_mode;
	// Other types, such as devices, pass this test because writing to them does not change the
	// read-only file system.
	if ((mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	uint32_t wanted = nfs_access_bits(mode, vp->v_type);
	if (wanted == 0)
		return 0;
	v4call c("nfs4_access()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_access_xx(&c.cp, wanted, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, a->a_td, a->a_cred);
	uint32_t supported = 0, granted = 0;
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0)
		error = nfsm_v4dissect_access_xx(&c.cp, &supported, &granted, &c.md, &c.dpos);
	// Every wanted bit must be granted: wanted 5 with granted 4 leaves 4, which is not 5, so
	// access is denied.
	if (error == 0 && (granted & wanted) != wanted)
		error = EACCES;
	return nfs_v4postop(&c.cp, error);
}

int
nfs4_create(void *ap)
{
	auto *a = static_cast<vop_create_args *>(ap);
	vnode *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	vattr dva;
	int error = VOP_GETATTR(dvp, &dva, cnp->cn_cred, cnp->cn_thread);
	if (error != 0)
		return error;
	uint32_t flags = NFS4_OCREAT | NFS4_FREAD | NFS4_FWRITE;
	if (a->a_vap->va_vaflags & VA_EXCLUSIVE)
		flags |= NFS4_OEXCL;
	nfs4_name name = {cnp->cn_nameptr, int(cnp->cn_namelen), cnp->cn_cred, cnp->cn_thread};
	// A null vnode is what makes nfs4_openrpc create the file and hand back a new vnode.
	vnode *vp = nullptr;
	if ((error = nfs4_openrpc(dvp, &vp, &name, flags, a->a_vap)) != 0)
		return error;
	// Must be set before the vnode is returned, or the open that follows would send a second OPEN
	// and count the file twice.
	VTONFS(vp)->node_flags |= NCREATED;
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(dvp, vp, cnp);
	// The directory has gained an entry, so what is cached about it is marked as out of date.
	VTONFS(dvp)->node_flags |= NMODIFIED;
	VTONFS(dvp)->attr_time = 0;
	*a->a_vpp = vp;
	return 0;
}

// Reads, fsync, the buffer's I/O (through this mount's operations) and
// print are the shared client's.
int
nfs4_read(void *ap)
{
	return nfs_read(ap);
}

int
nfs4_readlink(void *ap)
{
	return nfs_readlink(ap);
}

int
nfs4_fsync(void *ap)
{
	return nfs_fsync(ap);
}

int
nfs4_strategy(void *ap)
{
	return nfs_strategy(ap);
}

int
nfs4_print(void *ap)
{
	return nfs_print(ap);
}

int
nfs4_advlock(void *)
{
	return EPERM;	// no version 4 locks
}

} // namespace

// Built by a function run at initialization, which sets entries by name and leaves those not
// listed null. Reclaim has its own version because these nodes also own a directory hold and a
// name.
vnodeops nfs4_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_lookup = nfs4_lookup;
	v.vop_create = nfs4_create;
	v.vop_mknod = nfs4_mknod;
	v.vop_open = nfs4_open;
	v.vop_close = nfs4_close;
	v.vop_access = nfs4_access;
	v.vop_getattr = nfs4_getattr;
	v.vop_setattr = nfs4_setattr;
	v.vop_read = nfs4_read;
	v.vop_write = nfs_write;
	v.vop_lease = vop_null;
	v.vop_fsync = nfs4_fsync;
	v.vop_remove = nfs4_remove;
	v.vop_link = nfs4_link;
	v.vop_rename = nfs4_rename;
	v.vop_mkdir = nfs4_mkdir;
	v.vop_rmdir = nfs4_rmdir;
	v.vop_symlink = nfs4_symlink;
	v.vop_readdir = nfs4_readdir;
	v.vop_readlink = nfs4_readlink;
	v.vop_inactive = nfs_inactive;
	v.vop_reclaim = nfs4_reclaim;
	v.vop_strategy = nfs4_strategy;
	v.vop_print = nfs4_print;
	v.vop_advlock = nfs4_advlock;
	v.vop_getpages = nfs_getpages;
	v.vop_putpages = nfs_putpages;
	return v;
}();

} // namespace kernel
