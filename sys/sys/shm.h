#pragma once
// System V shared memory, least form: the hooks the VM calls when an
// address space with attachments goes away or is copied at fork. No
// segment can be attached yet, so the attachment state stays empty.

namespace kernel {

struct proc;
struct vmspace;

// Detaches every segment attached to vm.
void shmexit(vmspace *vm);
// Gives p2 copies of p1's attachments.
void shmfork(proc *p1, proc *p2);

} // namespace kernel
