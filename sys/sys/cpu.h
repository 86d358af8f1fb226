#pragma once
// The CPU bus: the instance variable its children read to find their CPU.

namespace kernel {

// The child's per-CPU record.
enum : int { CPU_IVAR_PCPU = 1 };

} // namespace kernel
