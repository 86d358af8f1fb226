// Page faults, least form: nothing is pageable yet.

#include "vm/vm_fault.h"

namespace kernel {

int
vm_fault_kernel(vm_offset_t, int)
{
	return KERN_INVALID_ADDRESS;
}

int
vm_fault_user(thread *, vm_offset_t, int)
{
	return KERN_INVALID_ADDRESS;
}

} // namespace kernel
