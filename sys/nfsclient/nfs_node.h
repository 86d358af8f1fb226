#pragma once
// Finding and releasing the client's in-memory nodes.

#include "sys/types.h"

namespace kernel {

struct mount;
struct nfsnode;
struct vnodeops;

// The node of a handle, its vnode referenced and locked exclusively; a node
// already in the vnode hash is returned rather than made twice.
[[nodiscard]] int nfs_nget(mount *mp, const uint8_t *fh, int fhsize, nfsnode **npp);

// The client's vnode operations.
extern vnodeops nfs_vnodeops;
int nfs_inactive(void *ap);
int nfs_reclaim(void *ap);

} // namespace kernel
