#pragma once
// Roots for boot self-tests that run user programs: the device file system,
// or a UFS volume on a memory disk, mounted as "/" the way the root mount
// does it.

namespace kernel {

struct thread;

// devfs as the root; 0 or the mount's error.
[[nodiscard]] int selftest_devfs_root(thread *td);
// The UFS volume on the GEOM device node called devname ("md0") as the
// root, read-only or read-write; 0 or the mount's error.
[[nodiscard]] int selftest_ufs_root(thread *td, const char *devname, bool ronly);

} // namespace kernel
