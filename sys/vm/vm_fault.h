#pragma once
// Page faults, least form until the virtual-memory system is built: no
// address space can be grown or paged in, so every fault fails.

#include "sys/proc.h"
#include "sys/types.h"

namespace kernel {

enum : int { KERN_SUCCESS = 0, KERN_INVALID_ADDRESS = 1,
	KERN_PROTECTION_FAILURE = 2, KERN_FAILURE = 5 };
enum : int { VM_PROT_READ = 1, VM_PROT_WRITE = 2, VM_PROT_EXECUTE = 4 };

// Faults on the kernel map and on td's address space.
int vm_fault_kernel(vm_offset_t va, int prot);
int vm_fault_user(thread *td, vm_offset_t va, int prot);

} // namespace kernel
