// System V shared memory, least form: the exit and fork hooks of the VM.
// Segments cannot be attached yet, so there is never state to detach or
// copy; the hooks keep the state empty.

#include "sys/shm.h"

#include "sys/proc.h"
#include "vm/vm_map.h"

namespace kernel {

void
shmexit(vmspace *vm)
{
	vm->vmspace_shm_state = nullptr;
}

void
shmfork(proc *, proc *p2)
{
	if (p2->p_vmspace != nullptr)
		p2->p_vmspace->vmspace_shm_state = nullptr;
}

} // namespace kernel
