#pragma once
// The VM's services to the rest of the kernel: start-up, access checks,
// wiring of user buffers, kernel stacks of threads, the VM side of fork
// and exit, and the swapper of process 0.

#include "sys/proc.h"
#include "sys/types.h"
#include "vm/vm.h"
#include "vm/vm_map.h"

namespace kernel {

struct sf_buf;

// Start-up: the first VM registration, and the second stage once the
// process and file limits are known.
void vm_mem_init(void *);
void vm_init2();

// 1 when every page of [addr, addr + len) is mapped with at least rw.
int kernacc(const void *addr, int len, int rw);
int useracc(const void *addr, int len, int rw);
// Wires / unwires a user range of the current process: 0, EINVAL, ENOMEM
// or EFAULT.
[[nodiscard]] int vslock(void *addr, size_t len);
void vsunlock(void *addr, size_t len);

// Kernel stacks: pages plus one unmapped guard page below them.
constexpr int KSTACK_MAX_PAGES = 32;
extern int kstack_pages;
// Returns false when no kernel address space is left for the stack.
// A temporary kernel mapping of the page at a byte offset of an
// executable's object, or none; vm_imgact_unmap_page releases it.
sf_buf *vm_imgact_map_page(vm_object *object, vm_ooffset_t offset);
void vm_imgact_unmap_page(sf_buf *sf);
[[nodiscard]] bool vm_thread_new(thread *td, int pages);
void vm_thread_dispose(thread *td);
[[nodiscard]] bool vm_thread_new_altkstack(thread *td, int pages);
void vm_thread_dispose_altkstack(thread *td);
void vm_thread_swapout(thread *td);
void vm_thread_swapin(thread *td);

void vm_forkproc(thread *td, proc *p2, thread *td2, int flags);
void vm_waitproc(proc *p);
void vmspace_exitfree(proc *p);
void vmspace_exec(proc *p, vm_offset_t minuser, vm_offset_t maxuser);
void vmspace_unshare(proc *p);
// Start-up: process 0's stack, data and resident-set limits.
void vm_init_limits(void *p);
void faultin(proc *p);
void kick_proc0();
void scheduler(void *);
extern int proc0_rescan;

// What a process's stack growth may use (its limits and stack
// protection), the pmap of the current process's address space, the user
// map of a thread, and the per-process fault counters.
vm_stack_limits vm_proc_stack_limits(proc *p);
pmap *vm_curproc_pmap();
vm_map *vm_thread_user_map(thread *td);
void vm_fault_count_rusage(bool major);

// The pageout daemon's wake-up (a no-op until the daemon runs).
void pagedaemon_wakeup();

} // namespace kernel
