// Name-space operations of version 4 nodes: lookup through the name cache
// (LOOKUP, LOOKUPP for ".."), creation of directories, symbolic links and
// special files (CREATE), remove with the silly rename of files still
// open, rmdir, rename (SAVEFH, RENAME) and link (SAVEFH, LINK).

#include "nfs4client/nfs4_vnode.h"

#include "nfs4client/nfs4_call.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

nfsnode *
np_of(vnode *vp)
{
	return VTONFS(vp);
}

// Marks the directory as modified and zeroes the time of its cached attributes, so that they no
// longer pass for fresh after a change to its entries.
void
dir_changed(vnode *dvp)
{
	np_of(dvp)->node_flags |= NMODIFIED;
	np_of(dvp)->attr_time = 0;
}

// Handles are opaque bytes. The lengths are compared first, so memcmp runs only over handles of
// equal size.
bool
same_fh(const nfsnode *np, const nfs4_fhandle &fh)
{
	return uint32_t(np->fh_len) == fh.fh_len && memcmp(np->fh, fh.fh_val, fh.fh_len) == 0;
}

} // namespace

// The name cache is asked first. On a miss one compound fetches the directory's attributes, steps
// to the name and returns the attributes and handle found there. Success leaves the node in vpp;
// failure leaves null there and may turn ENOENT into a go-ahead for the caller.
int
nfs4_lookup(void *ap)
{
	auto *a = static_cast<vop_lookup_args *>(ap);
	componentname *cnp = a->a_cnp;
	vnode *dvp = a->a_dvp;
	vnode **vpp = a->a_vpp;
	thread *td = cnp->cn_thread;
	bool last = cnp->cn_flags & ISLASTCN;
	bool dot = cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.';
	bool dotdot = cnp->cn_flags & ISDOTDOT;
	bool found;
	int error = nfs_lookup_cached(dvp, cnp, vpp, &found);
	if (error != 0 || found)
		return error;
	vnode *newvp = nullptr;
	nfsstats.rpccnt[NFSPROC_LOOKUP]++;
	// dfa is for the directory, read before the step to the name; fa is for what the name led to.
	nfsv4_fattr dfa, fa;
	nfs4_fhandle fh;
	{
		// The inner scope frees request and reply before any node is looked up; what is needed
		// later has been copied to dfa, fa and fh.
		v4call c("nfs4_lookup()");
		error = nfsm_v4build_putfh_xx(&c.cp, dvp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		// For "." no step is sent at all: the current handle stays the directory's, and GETFH
		// returns that one.
		if (error == 0 && dotdot)
			error = nfsm_v4build_simple_xx(&c.cp, NFSV4OP_LOOKUPP, &c.mb, &c.bpos);
		else if (error == 0 && !dot)
			error = nfsm_v4build_lookup_xx(&c.cp, cnp->cn_nameptr, int(cnp->cn_namelen),
			    nullptr, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getfh_xx(&c.cp, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(dvp, td, cnp->cn_cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &dfa, &c.md, &c.dpos);
		// These branches must choose as the build above did, or the results would be read out of
		// step.
		if (error == 0 && dotdot)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_LOOKUPP, 0, &c.md, &c.dpos);
		else if (error == 0 && !dot)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_LOOKUP, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getfh_xx(&c.cp, &fh, &c.md, &c.dpos);
		error = nfs_v4postop(&c.cp, error);
	}
	nfsnode *nnp;
	if (error != 0)
		goto fail;
	nfs4_vnop_loadattrcache(dvp, &dfa, nullptr);
	// The target of a rename gets its own path: the node is fetched directly and the name is not
	// put in the cache, as it is about to mean another file.
	if (cnp->cn_nameiop == RENAME && last) {
		// The name leads back to the directory itself, which cannot be replaced from within.
		if (same_fh(np_of(dvp), fh)) {
			error = EISDIR;
			goto fail;
		}
		if ((error = nfs_nget(dvp->v_mount, fh.fh_val, int(fh.fh_len), &nnp)) != 0)
			goto fail;
		// newvp is set only once a node is held, so the failure path has nothing to release before
		// that.
		newvp = NFSTOV(nnp);
		nfs4_set_parent(nnp, dvp, cnp->cn_nameptr, int(cnp->cn_namelen));
		nfs4_vnop_loadattrcache(newvp, &fa, nullptr);
		*vpp = newvp;
		cnp->cn_flags |= SAVENAME;
		return 0;
	}
	if ((error = nfs_lookup_node(dvp, fh.fh_val, int(fh.fh_len), dotdot, td, &newvp)) != 0)
		goto fail;
	// When the result is the directory itself, dfa has already refreshed its attributes. For ".."
	// no parent is recorded, since dvp is the child there and not the parent.
	if (newvp != dvp) {
		if (!dotdot)
			nfs4_set_parent(np_of(newvp), dvp, cnp->cn_nameptr, int(cnp->cn_namelen));
		nfs4_vnop_loadattrcache(newvp, &fa, nullptr);
	}
	if (cnp->cn_nameiop != LOOKUP && last)
		cnp->cn_flags |= SAVENAME;
	// The last name of a DELETE is left out of the cache because it is about to disappear.
	if ((cnp->cn_flags & MAKEENTRY) && (cnp->cn_nameiop != DELETE || !last)) {
		np_of(newvp)->ctime = np_of(newvp)->attr.va_ctime.tv_sec;
		cache_enter(dvp, newvp, cnp);
	}
	*vpp = newvp;
	return 0;

fail:
	nfs_release_found(dvp, newvp);
	*vpp = nullptr;
	// A missing last name is what a create or rename hopes for. EJUSTRETURN tells the caller to go
	// on and make the entry, while a read-only mount answers EROFS.
	if ((cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME) && last && error == ENOENT)
		error = (dvp->v_mount->mnt_flag & MNT_RDONLY) ? EROFS : EJUSTRETURN;
	if (cnp->cn_nameiop != LOOKUP && last)
		cnp->cn_flags |= SAVENAME;
	return error;
}

// A null npp only asks whether the name exists. If npp points to a node, that node takes over the
// handle found; if it points to null, the node for the handle is stored there. The name cache is
// neither asked nor filled.
int
nfs4_lookitup(vnode *dvp, const char *name, int len, ucred *cred, thread *td, nfsnode **npp)
{
	nfsstats.rpccnt[NFSPROC_LOOKUP]++;
	nfs4_fhandle fh;
	nfsv4_fattr fa;
	int error;
	{
		v4call c("nfs4_lookitup()");
		error = nfsm_v4build_putfh_xx(&c.cp, dvp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_lookup_xx(&c.cp, name, len, nullptr, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getfh_xx(&c.cp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(dvp, td, cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_LOOKUP, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getfh_xx(&c.cp, &fh, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		error = nfs_v4postop(&c.cp, error);
	}
	if (error != 0 || npp == nullptr)
		return error;
	vnode *newvp;
	nfsnode *np;
	if (*npp != nullptr) {
		// The caller's node follows a server that changed its handle.
		np = *npp;
		// A handle not kept in the inline buffer has its own allocation, which must be freed
		// before nfs_node_setfh replaces it.
		if (np->fh != np->fh_inline)
			free(np->fh, M_NFSBIGFH);
		nfs_node_setfh(np, fh.fh_val, int(fh.fh_len));
		newvp = NFSTOV(np);
	} else if (same_fh(np_of(dvp), fh)) {
		// The directory is already in hand, so it gets one more reference instead of a lookup.
		vref(dvp);
		newvp = dvp;
		np = np_of(dvp);
	} else {
		if ((error = nfs_nget(dvp->v_mount, fh.fh_val, int(fh.fh_len), &np)) != 0)
			return error;
		newvp = NFSTOV(np);
	}
	if (newvp != dvp)
		nfs4_set_parent(np, dvp, name, len);
	nfs4_vnop_loadattrcache(newvp, &fa, nullptr);
	*npp = np;
	return 0;
}

namespace {

// Shared by mknod, mkdir and symlink; linktext is null except for a symbolic link. CREATE makes
// the new object the current one, so the GETATTR and GETFH after it describe the object and not
// the directory.
int
nfs4_createrpc(vnode *dvp, vnode **vpp, componentname *cnp, uint32_t type, vattr *vap,
    const char *linktext)
{
	nfsstats.rpccnt[NFSPROC_CREATE]++;
	nfs4_fhandle fh;
	nfsv4_fattr fa;
	int error;
	{
		v4call c("nfs4_createrpc()");
		error = nfsm_v4build_putfh_xx(&c.cp, dvp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_create_xx(&c.cp, type, linktext, cnp->cn_nameptr,
			    int(cnp->cn_namelen), vap, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_getattrbm, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getfh_xx(&c.cp, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(dvp, cnp->cn_thread, cnp->cn_cred);
		nfs4_changeinfo ci;
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_create_xx(&c.cp, &ci, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		if (error == 0)
			error = nfsm_v4dissect_getfh_xx(&c.cp, &fh, &c.md, &c.dpos);
		error = nfs_v4postop(&c.cp, error);
	}
	// Done before the error is looked at: a call that failed here may still have created the entry
	// on the server.
	dir_changed(dvp);
	if (error != 0)
		return error;
	nfsnode *np;
	if ((error = nfs_nget(dvp->v_mount, fh.fh_val, int(fh.fh_len), &np)) != 0)
		return error;
	vnode *vp = NFSTOV(np);
	nfs4_vnop_loadattrcache(vp, &fa, nullptr);
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(dvp, vp, cnp);
	*vpp = vp;
	return 0;
}

} // namespace

int
nfs4_mknod(void *ap)
{
	auto *a = static_cast<vop_mknod_args *>(ap);
	uint32_t type;
	// The protocol's own type numbers, which differ from the vnode types. Anything but devices,
	// sockets and fifos is refused before a request is built.
	switch (a->a_vap->va_type) {
	case VBLK:
		type = 3;
		break;
	case VCHR:
		type = 4;
		break;
	case VSOCK:
		type = 6;
		break;
	case VFIFO:
		type = 7;
		break;
	default:
		return EOPNOTSUPP;
	}
	return nfs4_createrpc(a->a_dvp, a->a_vpp, a->a_cnp, type, a->a_vap, nullptr);
}

int
nfs4_mkdir(void *ap)
{
	auto *a = static_cast<vop_mkdir_args *>(ap);
	// Type 2 is a directory.
	return nfs4_createrpc(a->a_dvp, a->a_vpp, a->a_cnp, 2, a->a_vap, nullptr);
}

int
nfs4_symlink(void *ap)
{
	auto *a = static_cast<vop_symlink_args *>(ap);
	// Checked before anything is sent; a target of exactly NFS_MAXPATHLEN bytes passes.
	if (strlen(a->a_target) > size_t(NFS_MAXPATHLEN))
		return ENAMETOOLONG;
	nfsstats.rpccnt[NFSPROC_SYMLINK]++;
	// Type 5 is a symbolic link, the one type that carries a target text.
	int error = nfs4_createrpc(a->a_dvp, a->a_vpp, a->a_cnp, 5, a->a_vap, a->a_target);
	dir_changed(a->a_dvp);
	return error;
}

namespace {

// A compound on two handles: PUTFH from, SAVEFH, PUTFH to and the
// operation op that build adds, each answer checked in turn.
template <typename Build>
int
two_fh_call(v4call &c, vnode *from, vnode *to, uint32_t op, thread *td, ucred *cred,
    Build build)
{
	// RENAME and LINK take their source from the saved handle and their target directory from the
	// current one, so from must be set and saved before to replaces it.
	int error = nfsm_v4build_putfh_xx(&c.cp, from, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_simple_xx(&c.cp, NFSV4OP_SAVEFH, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_putfh_xx(&c.cp, to, &c.mb, &c.bpos);
	if (error == 0)
		error = build();
	// Sent on behalf of from: if the server reports a stale handle, it is from whose cached names
	// are purged.
	if (error == 0)
		error = c.send(from, td, cred);
	const uint32_t answers[] = {NFSV4OP_PUTFH, NFSV4OP_SAVEFH, NFSV4OP_PUTFH, op};
	for (uint32_t a : answers)
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, a, 0, &c.md, &c.dpos);
	return error;
}

// Used for files and directories alike, as REMOVE takes both.
int
nfs4_removerpc(vnode *dvp, const char *name, int namelen, ucred *cred, thread *td)
{
	nfsstats.rpccnt[NFSPROC_REMOVE]++;
	int error;
	int tries = 0;
	do {
		v4call c("nfs4_removerpc()");
		error = nfsm_v4build_putfh_xx(&c.cp, dvp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_remove_xx(&c.cp, name, namelen, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(dvp, td, cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		// The change information and nothing else: five words.
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_REMOVE, 20, &c.md, &c.dpos);
		// Marked after every try, failed ones included, as the entry may be gone even when the
		// reply was an error.
		dir_changed(dvp);
		error = nfs_v4postop(&c.cp, error);
	} while (nfs4_try_again(nmp_of(dvp), td, error, &tries));
	return error;
}

int
nfs4_removeit(sillyrename *sp)
{
	// The directory's vnode is dead, so there is no handle to send the removal to; the hidden file
	// is left and success reported.
	if (sp->s_dvp->v_type == VBAD)
		return 0;
	return nfs4_removerpc(sp->s_dvp, sp->s_name, sp->s_namlen, sp->s_cred, nullptr);
}

int
nfs4_renamerpc(vnode *fdvp, const char *fname, int fnamelen, vnode *tdvp, const char *tname,
    int tnamelen, ucred *cred, thread *td)
{
	nfsstats.rpccnt[NFSPROC_RENAME]++;
	int error;
	int tries = 0;
	do {
		v4call c("nfs4_renamerpc()");
		error = two_fh_call(c, fdvp, tdvp, NFSV4OP_RENAME, td, cred, [&] {
			return nfsm_v4build_rename_xx(&c.cp, fname, fnamelen, tname, tnamelen, &c.mb,
			    &c.bpos);
		});
		if (error == 0) {
			dir_changed(fdvp);
			dir_changed(tdvp);
		}
		error = nfs_v4postop(&c.cp, error);
	} while (nfs4_try_again(nmp_of(fdvp), td, error, &tries));
	return error;
}

// The hidden name stays in the same directory, so sdvp serves as both source and target.
int
nfs4_renameit(vnode *sdvp, componentname *scnp, sillyrename *sp)
{
	return nfs4_renamerpc(sdvp, scnp->cn_nameptr, int(scnp->cn_namelen), sdvp, sp->s_name,
	    sp->s_namlen, scnp->cn_cred, scnp->cn_thread);
}

// The hidden names of version 4: a letter from 'A' to 'z' and the process.
bool
nfs4_silly_name(sillyrename *sp, unsigned, int pid, int attempt)
{
	// Attempts 0 to 57 are possible, and the characters between 'Z' and 'a' are used too. Attempt
	// 0 for process 0x1234 gives ".nfsA12344.4". False tells the caller that no names are left.
	if ('A' + attempt > 'z')
		return false;
	sp->s_namlen = snprintf(sp->s_name, sizeof(sp->s_name), ".nfs%c%04x4.4",
	    char('A' + attempt), unsigned(pid) & 0xffffu);
	return true;
}

constexpr nfs_silly_ops nfs4_silly = {nfs4_removeit, nfs4_silly_name, nfs4_lookitup,
    nfs4_renameit};

int
nfs4_sillyrename(vnode *dvp, vnode *vp, componentname *cnp)
{
	return nfs_sillyrename_with(dvp, vp, cnp, nfs4_silly);
}

} // namespace

namespace {

// A file is opened again by its name: it follows a rename.
void
nfs4_renamed(vnode *fvp, vnode *tdvp, componentname *tcnp)
{
	// The recorded parent and name are what nfs4_setattr opens a file by; with the old ones it
	// would open the wrong entry or none. Directories are skipped.
	if (fvp->v_type != VDIR)
		nfs4_set_parent(np_of(fvp), tdvp, tcnp->cn_nameptr, int(tcnp->cn_namelen));
}

// Lets the shared remove and rename code call back into the version 4 operations; the order
// follows the members of nfs_rename_ops.
constexpr nfs_rename_ops nfs4_name_ops = {"nfs4_rename", nfs4_sillyrename, nfs4_renamerpc,
    nfs4_renamed, nfs4_removerpc};

} // namespace

int
nfs4_remove(void *ap)
{
	auto *a = static_cast<vop_remove_args *>(ap);
	if (a->a_cnp->cn_nameptr == nullptr)
		panic("nfs4_remove: no name");
	if (vrefcnt(a->a_vp) < 1)
		panic("nfs4_remove: bad v_usecount");
	return nfs_remove_vnode(a, nfs4_name_ops);
}

int
nfs4_rmdir(void *ap)
{
	auto *a = static_cast<vop_rmdir_args *>(ap);
	vnode *vp = a->a_vp, *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	// Removing "." would take away the directory the request is based on.
	if (dvp == vp)
		return EINVAL;
	int error = nfs4_removerpc(dvp, cnp->cn_nameptr, int(cnp->cn_namelen), cnp->cn_cred,
	    cnp->cn_thread);
	if (error != 0)
		return error;
	dir_changed(dvp);
	// Names cached under either directory may now be wrong, the removed one's own entry among
	// them.
	cache_purge(dvp);
	cache_purge(vp);
	return 0;
}

int
nfs4_rename(void *ap)
{
	auto *a = static_cast<vop_rename_args *>(ap);
	if (a->a_tcnp->cn_nameptr == nullptr || a->a_fcnp->cn_nameptr == nullptr)
		panic("nfs4_rename: no name");
	return nfs_rename_vnodes(a, nfs4_name_ops);
}

int
nfs4_link(void *ap)
{
	auto *a = static_cast<vop_link_args *>(ap);
	vnode *vp = a->a_vp, *tdvp = a->a_tdvp;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	// A hard link cannot cross mounts, and a compound goes to the server of one mount only.
	if (vp->v_mount != tdvp->v_mount)
		return EXDEV;
	(void)VOP_FSYNC(vp, MNT_WAIT, td);
	nfsstats.rpccnt[NFSPROC_LINK]++;
	int error;
	int tries = 0;
	do {
		v4call c("nfs4_link()");
		error = two_fh_call(c, vp, tdvp, NFSV4OP_LINK, td, cnp->cn_cred, [&] {
			return nfsm_v4build_link_xx(&c.cp, cnp->cn_nameptr, int(cnp->cn_namelen), &c.mb,
			    &c.bpos);
		});
		if (error == 0) {
			dir_changed(tdvp);
			// The link count and change time of the file have changed on the server, so its cached
			// attributes must be fetched again.
			np_of(vp)->attr_time = 0;
		}
		error = nfs_v4postop(&c.cp, error);
	} while (nfs4_try_again(nmp_of(vp), td, error, &tries));
	return error;
}

} // namespace kernel
