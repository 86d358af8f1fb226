#pragma once
// The mount system calls. Kept apart because the call named "mount" hides
// the record's name: files that include this header write "struct mount".

#include "sys/mount.h"

namespace kernel {

struct iovec;

// System calls.
struct nmount_args { struct iovec *iovp; u_int iovcnt; int flags; };
struct mount_args { char *type; char *path; int flags; void *data; };
struct unmount_args { char *path; int flags; };
int nmount(thread *td, nmount_args *uap);
int mount(thread *td, mount_args *uap);
int unmount(thread *td, unmount_args *uap);

} // namespace kernel
