// Bringing one user page in by touching it, for callers that are about to
// hold the page through the physical map.

#include "sys/uaccess.h"
#include "vm/vm.h"
#include "vm/vm_fault.h"

namespace kernel {

// -1 when the address cannot be read (or written, with VM_PROT_WRITE).
int
vm_fault_quick(user_ptr<char> v, int prot)
{
	if (prot & VM_PROT_WRITE) {
		int c = fubyte(v);
		if (c < 0)
			return -1;
		return subyte(v, c);
	}
	return fubyte(v);
}

} // namespace kernel
