#pragma once
// The old-layout statfs calls' shared copy-out.

#include "sys/fs_syscalls.h"

namespace kernel {

// Copies the statistics out in the old layout.
[[nodiscard]] int copyout_ostatfs(const struct statfs *sf, user_ptr<ostatfs> buf);

} // namespace kernel
