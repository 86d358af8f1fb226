// The shared vnode hash: file systems find the vnode of (mount, number)
// here. "vfs hash" guards the table, the side list and every vnode's
// chain link and hash value; it is never held while sleeping.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/vnode.h"

namespace kernel {

// Finds vnodes by mount and number, and settles races between threads that create the same one. A
// file system calls vfs_hash_get first; if that yields null, it builds a vnode and offers it to
// vfs_hash_insert, which searches again under the lock and may hand back another thread's vnode
// instead. vfs_hash_remove takes a vnode out, and vfs_hash_rehash moves it when its number
// changes.
MALLOC_DEFINE(M_VFS_HASH, "VFS hash", "VFS hash table");

namespace {

using vnode_hash_list = list_head<vnode, &vnode::v_hashlink>;
vnode_hash_list *vfs_hash_tbl;
vnode_hash_list vfs_hash_side;
u_long vfs_hash_mask;
mtx vfs_hash_mtx;

vnode_hash_list *
vfs_hash_index(mount *mp, u_int hash)
{
	// The mount's seed spreads equal numbers of different mounts over the chains: with a mask of
	// 1023, hash 5 and seed 1020 select chain 1.
	return &vfs_hash_tbl[(hash + mp->mnt_hashseed) & vfs_hash_mask];
}

// The matching vnode on the chain, or null; hash lock held.
vnode *
find_locked(mount *mp, u_int hash, vfs_hash_cmp_t *fn, void *arg)
{
	for (vnode *vp = vfs_hash_index(mp, hash)->first(); vp != nullptr;
	    vp = vnode_hash_list::next(vp)) {
		if (vp->v_hash != hash || vp->v_mount != mp)
			continue;
		// fn returns 0 for a match. It runs with the hash mutex held, so it must not sleep.
		if (fn != nullptr && fn(vp, arg) != 0)
			continue;
		return vp;
	}
	return nullptr;
}

} // namespace

void
vfs_hashinit(void *)
{
	static_assert(sizeof(vnode_hash_list) == sizeof(hash_head));
	vfs_hash_tbl = reinterpret_cast<vnode_hash_list *>(
	    hashinit(desiredvnodes, M_VFS_HASH, &vfs_hash_mask));
	mtx_init(&vfs_hash_mtx, "vfs hash", nullptr, MTX_DEF);
	vfs_hash_side.init();
}
SYSINIT(vfs_hash, SI_SUB_VFS, SI_ORDER_SECOND, vfs_hashinit, nullptr);

int
vfs_hash_get(mount *mp, u_int hash, int flags, thread *td, vnode **vpp, vfs_hash_cmp_t *fn,
    void *arg)
{
	for (;;) {
		mtx_lock(&vfs_hash_mtx);
		vnode *vp = find_locked(mp, hash, fn, arg);
		if (vp == nullptr) {
			mtx_unlock(&vfs_hash_mtx);
			*vpp = nullptr;
			return 0;
		}
		// Taken before the hash mutex is dropped, so the vnode can't be recycled before vget. If
		// it was already dying, vget gives ENOENT and the search is repeated, unless LK_NOWAIT
		// forbids waiting.
		mtx_lock(&vp->v_interlock);
		mtx_unlock(&vfs_hash_mtx);
		int error = vget(vp, flags | LK_INTERLOCK, td);
		if (error == ENOENT && (flags & LK_NOWAIT) == 0)
			continue;
		if (error != 0)
			return error;
		*vpp = vp;
		return 0;
	}
}

// Locks vp first, so other threads never find it unlocked. With a duplicate, or an error from
// vget, vp is released and the caller must not use it again; a non-null *vpp is the vnode to use
// instead.
int
vfs_hash_insert(vnode *vp, u_int hash, int flags, thread *td, vnode **vpp, vfs_hash_cmp_t *fn,
    void *arg)
{
	(void)lockmgr(vp->v_vnlock, u_int(flags) & LK_TYPE_MASK, nullptr, td);
	*vpp = nullptr;
	for (;;) {
		mtx_lock(&vfs_hash_mtx);
		vnode *found = find_locked(vp->v_mount, hash, fn, arg);
		if (found == nullptr)
			break;
		mtx_lock(&found->v_interlock);
		mtx_unlock(&vfs_hash_mtx);
		int error = vget(found, flags | LK_INTERLOCK, td);
		if (error == ENOENT && (flags & LK_NOWAIT) == 0)
			continue;
		mtx_lock(&vfs_hash_mtx);
		// Lookups don't search the side list, but vfs_hash_remove can still unlink the losing
		// vnode from it.
		vfs_hash_side.insert_head(vp);
		mtx_unlock(&vfs_hash_mtx);
		vput(vp);
		if (error == 0)
			*vpp = found;
		return error;
	}
	vp->v_hash = hash;
	vfs_hash_index(vp->v_mount, hash)->insert_head(vp);
	mtx_unlock(&vfs_hash_mtx);
	return 0;
}

void
vfs_hash_remove(vnode *vp)
{
	mtx_guard g(&vfs_hash_mtx);
	// A null le_prev marks a vnode on no list, so removing one twice does nothing. vfs_hash_rehash
	// has no such test and needs a linked vnode.
	if (vp->v_hashlink.le_prev != nullptr)
		vnode_hash_list::remove(vp);
	vp->v_hashlink.le_prev = nullptr;
}

void
vfs_hash_rehash(vnode *vp, u_int hash)
{
	mtx_guard g(&vfs_hash_mtx);
	vnode_hash_list::remove(vp);
	vfs_hash_index(vp->v_mount, hash)->insert_head(vp);
	vp->v_hash = hash;
}

} // namespace kernel
