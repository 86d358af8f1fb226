#pragma once
// UFS volumes preloaded as memory disks or on disks, for boot self-tests.

namespace kernel {

struct thread;

// Mounts the volume on md<unit> as the root, read-only when ronly: 0 or
// the error.
[[nodiscard]] int ufs_volume_mount_root(thread *td, int unit, bool ronly);
// The same for the volume on the disk provider name (a whole disk or a
// slice).
[[nodiscard]] int ufs_volume_mount_root_named(thread *td, const char *name, bool ronly);
// Prints "selftest: TAG mdN image phys ADDR bytes LEN contiguous 0|1" for
// the n-th preloaded disk image.
void ufs_volume_report_image(const char *tag, int n);

} // namespace kernel
