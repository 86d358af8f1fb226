#pragma once
// The lookup most callers of namei want: only the vnode is kept.

#include "sys/namei.h"

namespace kernel {

// A lookup of path with flags: the vnode referenced, and locked with
// LOCKLEAF; the path buffer is released.
[[nodiscard]] int namei_vnode(thread *td, const char *path, int pathseg, u_long flags,
    vnode **vpp);

} // namespace kernel
