// Touching one user byte so that it is faulted in. Built only where user
// memory exists.

#include "sys/uaccess.h"
#include "vm/vm_fault.h"

namespace kernel {

int
vm_fault_quick(caddr_t v, int prot)
{
	if (prot & VM_PROT_WRITE)
		return subyte(v, fubyte(v));
	return fubyte(v);
}

} // namespace kernel
