#pragma once
// The FAT volume on md0 mounted as a writable root (rootvnode set).

namespace kernel {

struct thread;

// 0, ENXIO without md0, or the mount's error.
[[nodiscard]] int fat_root_mount(thread *td);

} // namespace kernel
