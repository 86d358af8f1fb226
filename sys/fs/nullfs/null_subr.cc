// Null nodes: the hash from (mount, lower vnode) to null vnode, and making
// the null vnode of a lower vnode.

#include "fs/nullfs/null.h"
#include "sys/errno.h"
#include "sys/lockmgr.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

MALLOC_DEFINE(M_NULLFSNODE, "NULLFS node", "NULLFS vnode private part");
MALLOC_DEFINE(M_NULLFSHASH, "NULLFS hash", "NULLFS hash table");

namespace {

constexpr int NNULLNODECACHE = 16;
null_layer_node **null_node_hashtbl;
u_long null_node_hash;	// the bucket mask
mtx null_hashmtx;

null_layer_node **
null_nhash(vnode *lowervp)
{
	return &null_node_hashtbl[(reinterpret_cast<uintptr_t>(lowervp) >> 8) & null_node_hash];
}

// Under the hash mutex: the node of lowervp in mp; when found, its vnode
// is referenced (not locked: it is already locked through the lower vnode)
// and the mutex released.
vnode *
null_hashfind_locked(mount *mp, vnode *lowervp, const char *what)
{
	for (null_layer_node *a = *null_nhash(lowervp); a != nullptr; a = a->null_hash_next) {
		if (a->null_lowervp != lowervp || a->null_vnode->v_mount != mp)
			continue;
		vnode *vp = a->null_vnode;
		mtx_lock(&vp->v_interlock);
		mtx_unlock(&null_hashmtx);
		vp->v_iflag &= ~VI_INACTPENDING;
		if (int error = vget(vp, LK_INTERLOCK, curthread))
			panic("%s: vget error %d", what, error);
		return vp;
	}
	return nullptr;
}

vnode *
null_hashget(mount *mp, vnode *lowervp)
{
	mtx_lock(&null_hashmtx);
	vnode *vp = null_hashfind_locked(mp, lowervp, "null_hashget");
	if (vp == nullptr)
		mtx_unlock(&null_hashmtx);
	return vp;
}

vnode *
null_hashins(mount *mp, null_layer_node *xp)
{
	mtx_lock(&null_hashmtx);
	vnode *vp = null_hashfind_locked(mp, xp->null_lowervp, "null_hashins");
	if (vp != nullptr)
		return vp;
	null_layer_node **head = null_nhash(xp->null_lowervp);
	xp->null_hash_next = *head;
	if (*head != nullptr)
		(*head)->null_hash_prev = &xp->null_hash_next;
	xp->null_hash_prev = head;
	*head = xp;
	mtx_unlock(&null_hashmtx);
	return nullptr;
}

} // namespace

int
nullfs_init(vfsconf *)
{
	null_node_hashtbl = static_cast<null_layer_node **>(malloc(
	    sizeof(null_layer_node *) * NNULLNODECACHE, M_NULLFSHASH, M_WAITOK | M_ZERO));
	null_node_hash = NNULLNODECACHE - 1;
	mtx_init(&null_hashmtx, "nullhs", nullptr, MTX_DEF);
	return 0;
}

int
nullfs_uninit(vfsconf *)
{
	mtx_destroy(&null_hashmtx);
	free(null_node_hashtbl, M_NULLFSHASH);
	null_node_hashtbl = nullptr;
	return 0;
}

void
null_hashrem(null_layer_node *xp)
{
	mtx_guard g(&null_hashmtx);
	if (xp->null_hash_prev == nullptr)
		return;
	if (xp->null_hash_next != nullptr)
		xp->null_hash_next->null_hash_prev = xp->null_hash_prev;
	*xp->null_hash_prev = xp->null_hash_next;
	xp->null_hash_next = nullptr;
	xp->null_hash_prev = nullptr;
}

int
null_nodeget(mount *mp, vnode *lowervp, vnode **vpp)
{
	if (vnode *vp = null_hashget(mp, lowervp)) {
		vrele(lowervp);
		*vpp = vp;
		return 0;
	}
	auto *xp = static_cast<null_layer_node *>(malloc(sizeof(null_layer_node), M_NULLFSNODE,
	    M_WAITOK | M_ZERO));
	vnode *vp;
	int error = getnewvnode("null", mp, &null_vnodeops, &vp);
	if (error != 0) {
		free(xp, M_NULLFSNODE);
		return error;
	}
	xp->null_vnode = vp;
	xp->null_lowervp = lowervp;
	vp->v_type = lowervp->v_type;
	vp->v_data = xp;
	if (lowervp->v_vnlock == nullptr)
		panic("null_nodeget: Passed a NULL vnlock.\n");
	// Callers lock the null vnode and the lower vnode apart; with one
	// shared lock the second is a recursion.
	lowervp->v_vnlock->lk_flags |= LK_CANRECURSE;
	vp->v_vnlock = lowervp->v_vnlock;
	if (vnode *other = null_hashins(mp, xp)) {
		vrele(lowervp);
		vp->v_vnlock = &vp->v_lock;
		xp->null_lowervp = nullptr;
		vrele(vp);
		*vpp = other;
		return 0;
	}
	*vpp = vp;
	return 0;
}

} // namespace kernel
