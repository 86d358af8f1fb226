// The client's nodes: found through the vnode hash by their handle's hash,
// made with their handle stored before they become visible, and released
// when their vnode is recycled.

#include "nfsclient/nfs_node.h"

#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_v4hooks.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

constexpr bool prtactive = false;

} // namespace

void
nfs_nhinit()
{
	if (nfsnode_zone == nullptr)
		nfsnode_zone = uma_zcreate("NFSNODE", sizeof(nfsnode), nullptr, nullptr, nullptr,
		    nullptr, int(sizeof(void *)) - 1, 0);
}

void
nfs_nhuninit()
{
	if (nfsnode_zone == nullptr)
		return;
	uma_zdestroy(nfsnode_zone);
	nfsnode_zone = nullptr;
}

int
nfs_nget(mount *mp, const uint8_t *fh, int fhsize, nfsnode **npp)
{
	thread *td = curthread;
	auto *nmp = static_cast<nfsmount *>(mp->mnt_data);
	u_int hash = nfs_hash(fh, fhsize);
	nfs_fhkey key{fhsize, fh};
	vnode *vp = nullptr;
	int error = vfs_hash_get(mp, hash, LK_EXCLUSIVE, td, &vp, nfs_vncmpf, &key);
	if (error != 0)
		return error;
	if (vp != nullptr) {
		*npp = VTONFS(vp);
		return 0;
	}

	nfs_zones_init();
	auto *np = static_cast<nfsnode *>(uma_zalloc(nfsnode_zone, M_WAITOK | M_ZERO));
	// Nodes of a version 4 mount take the version 4 client's operations.
	vnodeops *ops = (nmp->flags & NFSMNT_NFSV4) && nfs_v4hooks.vnode_ops != nullptr ?
	    nfs_v4hooks.vnode_ops : &nfs_vnodeops;
	error = getnewvnode("nfs", mp, ops, &vp);
	if (error != 0) {
		*npp = nullptr;
		uma_zfree(nfsnode_zone, np);
		return error;
	}
	vp->v_data = np;
	vp->v_bufobj.bo_ops = (nmp->flags & NFSMNT_NFSV4) && nfs_v4hooks.buf_ops != nullptr ?
	    nfs_v4hooks.buf_ops : &buf_ops_nfs;
	np->owner_vnode = vp;
	// Everything the hash's compare reads is in place before the insert.
	nfs_node_setfh(np, fh, fhsize);
	lockinit(&np->read_lock, PVFS | ((nmp->flags & NFSMNT_INT) ? PCATCH : 0), "nfrslk", 0, 0);

	vnode *other = nullptr;
	error = vfs_hash_insert(vp, hash, LK_EXCLUSIVE, td, &other, nfs_vncmpf, &key);
	if (error != 0 || other != nullptr) {
		// The new vnode went back through reclaim; the other thread's is ours.
		*npp = other != nullptr ? VTONFS(other) : nullptr;
		return error;
	}
	*npp = np;
	return 0;
}

int
nfs_inactive(void *ap)
{
	auto *a = static_cast<vop_inactive_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (prtactive && vrefcnt(vp) != 0)
		vn_printf(vp, "nfs_inactive: pushing active ");
	sillyrename *sp = nullptr;
	if (vp->v_type != VDIR) {
		sp = np->silly_or_cookies.silly;
		np->silly_or_cookies.silly = nullptr;
	}
	if (sp != nullptr) {
		// The renamed name goes once nothing can read through it.
		(void)vinvalbuf(vp, 0, a->a_td, 0, 0);
		(void)sp->s_removeit(sp);
		crfree(sp->s_cred);
		vrele(sp->s_dvp);
		free(sp, M_NFSREQ);
	}
	np->node_flags &= NMODIFIED;
	return 0;
}

int
nfs_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	if (prtactive && vrefcnt(vp) != 0)
		vn_printf(vp, "nfs_reclaim: pushing active ");
	vnode_destroy_vobject(vp);
	vfs_hash_remove(vp);
	if (np != nullptr) {
		nfs_node_release(np, vp->v_type);
		lockdestroy(&np->read_lock);
		uma_zfree(nfsnode_zone, np);
	}
	vp->v_data = nullptr;
	return 0;
}

} // namespace kernel
