#pragma once
// The root mount: the first user process calls vfs_mountroot, which mounts
// devfs as a temporary root, tries the root names ("type:device") in their fixed
// order, and moves devfs onto /dev of the real root.

#include "sys/types.h"

namespace kernel {

struct thread;
struct root_hold_token;

constexpr size_t MNAMELEN_TYPE = 16;	// type buffer
constexpr size_t MNAMELEN_PATH = 88;	// path buffer

extern const char *ctrootdevname;
extern const char *cdrom_rootdevnames[];
extern char vlx_rootstr[32];
extern const char *rootdevnames[2];

// Mounts the root or panics "Root mount failed, startup aborted.".
void vfs_mountroot();
[[nodiscard]] int vfs_mountroot_try(const char *from);
// 0 when a typed root name mounted, 1 on an empty line.
int vfs_mountroot_ask();
root_hold_token *root_mount_hold(const char *name);
void root_mount_rel(root_hold_token *h);

// Splits from into its type (at most typelen - 1 characters) and its
// device (at most pathlen - 1); an empty device becomes "root_device".
// EINVAL for a null name or one whose type is empty.
[[nodiscard]] int vfs_mountroot_parse(const char *from, char *type, size_t typelen, char *path,
    size_t pathlen);

// Platform: the boot device's root name ("type:device"). 1 when one was written.
int vlhost_set_rootdev_to_bootdev(char *buf, size_t len);

} // namespace kernel
