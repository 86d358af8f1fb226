#pragma once
// The mount system calls. Kept apart because the call named "mount" hides
// the record's name: files that include this header write "struct mount".

#include "sys/mount.h"
#include "sys/user_ptr.h"

namespace kernel {

struct iovec;

// System calls.
struct nmount_args { user_ptr<struct iovec> iovp; u_int iovcnt; int flags; };
struct mount_args { user_ptr<char> type; user_ptr<char> path; int flags; user_ptr<void> data; };
struct unmount_args { user_ptr<char> path; int flags; };
int nmount(thread *td, nmount_args *uap);
int mount(thread *td, mount_args *uap);
int unmount(thread *td, unmount_args *uap);

} // namespace kernel
