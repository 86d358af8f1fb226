#pragma once
// Resource-limit numbers the VM reads. The per-process limit records are
// not kept yet.

namespace kernel {

enum : int {
	RLIMIT_STACK = 3,	// stack size
	RLIMIT_MEMLOCK = 6,	// locked-in-memory address space
	RLIMIT_VMEM = 10,	// address space
};

} // namespace kernel
