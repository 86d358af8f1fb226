#pragma once
// The device file system as the root of a boot self-test that runs user
// programs, mounted as "/" the way the root mount does it before the real
// root. (UFS volumes as roots: ufs_volume.h.)

namespace kernel {

struct thread;

// devfs as the root; 0 or the mount's error.
[[nodiscard]] int selftest_devfs_root(thread *td);
} // namespace kernel
