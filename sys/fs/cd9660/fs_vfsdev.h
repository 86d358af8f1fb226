#pragma once
// How a disk file system opens the device it is mounted from: through the
// storage graph's file-system attachment (g_vfs_open and g_vfs_close with
// the GEOM buffer operations). ISO 9660 and FAT both open their devices
// here and nowhere else.

#include "sys/types.h"

namespace kernel {

struct vnode;
struct bufobj;
struct g_consumer;

// Opens devvp (locked by the caller) for the file system class fsname,
// for writing too when wr is non-zero. On success *cpp is the consumer
// and *bop the buffer object that node I/O is sent to. 2 for a vnode that
// is not a disk's device node, 1 when the disk is mounted already.
[[nodiscard]] int fs_vfsdev_open(vnode *devvp, const char *fsname, int wr, g_consumer **cpp,
    bufobj **bop);
void fs_vfsdev_close(g_consumer *cp, vnode *devvp);
// Changes the consumer's write access by delta (+1 or -1).
[[nodiscard]] int fs_vfsdev_access(g_consumer *cp, vnode *devvp, int delta);
// The device number reported for the volume: devfs's number of the
// storage-graph node, 0 for any other device.
uint32_t fs_vfsdev_udev(vnode *devvp);
// The device's largest transfer, 0 when it has none.
int fs_vfsdev_iosize_max(vnode *devvp);
// The size in bytes of the medium behind the consumer, 0 when unknown.
uint64_t fs_vfsdev_mediasize(g_consumer *cp);

} // namespace kernel
