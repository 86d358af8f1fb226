#pragma once
// Memory disks and the volumes on them as the roots of boot self-tests:
// the device vnode a file system mounts from, and a mounted volume made
// the root the way the root mount does it.

namespace kernel {

struct mount;
struct thread;
struct vnode;

// A device vnode on the node of the disk provider name, as the storage
// graph has tasted it so far; its blocks go through the file-system
// attachment, so it needs no operations of its own. ENXIO when there is no
// such node, else 0 or getnewvnode's error.
[[nodiscard]] int selftest_disk_vnode(const char *name, vnode **vpp);

// Makes the root of the busied, listed mp the root vnode; unbusies mp.
// 0 or VFS_ROOT's error.
[[nodiscard]] int selftest_root_set(mount *mp, thread *td);
// Lists the busied, mounted mp with its statistics, then selftest_root_set.
[[nodiscard]] int selftest_root_publish(mount *mp, thread *td);

} // namespace kernel
