#pragma once
// The null layer: an existing directory tree mounted a second time at
// another place. Each null vnode stands for one lower vnode and shares its
// lock; almost every operation is passed down by null_bypass.
//
// Locking: null_hashmtx ("nullhs") guards the hash buckets and is released
// before a vnode is got; a null vnode's interlock is taken before its lower
// vnode's.

#include "sys/types.h"

namespace kernel {

struct mount;
struct vnode;
struct vnodeops;
struct vfsconf;

struct null_layer_node {
	null_layer_node *null_hash_next;
	null_layer_node **null_hash_prev;
	vnode *null_lowervp;	// null only for a node that lost an insertion race
	vnode *null_vnode;
};

struct null_layer_mount {
	mount *nullm_vfs;	// the lower mount
	vnode *nullm_rootvp;	// the root null vnode
};

inline null_layer_mount *MOUNTTONULLMOUNT(mount *mp);
inline null_layer_node *VTONULL(vnode *vp);
inline vnode *NULLVPTOLOWERVP(vnode *vp);

extern int null_bug_bypass;	// debug.nullfs_bug_bypass
extern vnodeops null_vnodeops;
extern vfsconf null_vfsconf;

[[nodiscard]] int nullfs_init(vfsconf *vfc);
[[nodiscard]] int nullfs_uninit(vfsconf *vfc);
// The null vnode of lowervp (referenced and locked; the reference is
// consumed), made if needed.
[[nodiscard]] int null_nodeget(mount *mp, vnode *lowervp, vnode **vpp);
void null_hashrem(null_layer_node *xp);
int null_bypass(void *ap);

} // namespace kernel

#include "sys/mount.h"
#include "sys/vnode.h"

namespace kernel {

inline null_layer_mount *MOUNTTONULLMOUNT(mount *mp)
{
	return static_cast<null_layer_mount *>(mp->mnt_data);
}
inline null_layer_node *VTONULL(vnode *vp) { return static_cast<null_layer_node *>(vp->v_data); }
inline vnode *NULLVPTOLOWERVP(vnode *vp)
{
	null_layer_node *xp = VTONULL(vp);
	return xp != nullptr ? xp->null_lowervp : nullptr;
}

} // namespace kernel
