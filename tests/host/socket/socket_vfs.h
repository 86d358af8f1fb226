#pragma once
// The file-system side of the socket tests (see socket_vfs.cc).

#include "sys/types.h"

namespace kernel {

struct mount;
struct thread;

void socket_vfs_boot();
// A fresh memfs as the root; null when it could not be mounted.
struct mount *socket_mount_root(thread *td);
// Unmounts everything; returns the vnodes left behind.
u_long socket_unmount_all();
void socket_add_plain_file(struct mount *mp, const char *name);

} // namespace kernel
