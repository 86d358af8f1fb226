#pragma once
// Page faults, least form until the virtual-memory system is built: no
// address space can be grown or paged in, so every fault fails.

#include "sys/proc.h"
#include "sys/types.h"
#include "vm/vm_param.h"

namespace kernel {

// Faults on the kernel map and on td's address space.
int vm_fault_kernel(vm_offset_t va, int prot);
int vm_fault_user(thread *td, vm_offset_t va, int prot);

} // namespace kernel
