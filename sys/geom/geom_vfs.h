#pragma once
// The file-system attachment: a disk file system mounts a device vnode and
// reads and writes its blocks through a private consumer, opened
// exclusively, on the provider behind the device.

#include "sys/buf.h"

namespace kernel {

struct g_consumer;
struct thread;
struct vnode;

struct g_class;
extern g_class g_vfs_class;
extern buf_ops g_vfs_bufops;

// Topology lock held. 0, 2 for a vnode that is not a GEOM device node, or
// the access refusal (1 when the provider is already mounted).
[[nodiscard]] int g_vfs_open(vnode *vp, g_consumer **cpp, const char *fsname, int wr);
// Topology lock held: flushes and drops the buffers, gives back access
// and withers the geom.
void g_vfs_close(g_consumer *cp, thread *td);
void g_vfs_strategy(bufobj *bo, buf *bp);

} // namespace kernel
