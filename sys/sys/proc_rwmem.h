#pragma once
// Moving data between another process's address space and a transfer
// description, for the debugging interfaces.

namespace kernel {

struct proc;
struct uio;

// Reads or writes (by uio_rw) the target's memory at uio_offset. Each page
// is faulted in first (writes may copy read-only mappings such as program
// text), then held while it is copied. 0, or EFAULT when memory cannot be
// faulted in or found. The target is held by the caller and not locked.
[[nodiscard]] int proc_rwmem(proc *p, uio *uio);

} // namespace kernel
