// Glue between the VM and the rest of the kernel: access checks, wiring of
// user buffers, kernel stacks, the VM side of fork and exit, and process
// 0's swapper loop. Processes are never swapped out: the swapper only
// sleeps until kicked.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sf_buf.h"
#include "sys/shm.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "machine/atomic.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"

namespace kernel {

int kstack_pages = KSTACK_PAGES;
int proc0_rescan;

namespace {

// The soft limit of a resource of p; a process without limits gets the
// start-up stack size and no other limit.
vm_size_t
proc_soft_limit(proc *p, int which)
{
	if (p != nullptr && p->p_limit != nullptr) {
		rlim_t v = lim_cur(p, which);
		return v >= rlim_t(~static_cast<vm_size_t>(0)) ? ~static_cast<vm_size_t>(0) :
		    static_cast<vm_size_t>(v);
	}
	return which == RLIMIT_STACK ? static_cast<vm_size_t>(dflssiz) :
	    ~static_cast<vm_size_t>(0);
}

} // namespace

static int
range_acc(vm_map *map, const void *addr, int len, int rw)
{
	auto saddr = reinterpret_cast<vm_offset_t>(addr);
	vm_offset_t eaddr = saddr + static_cast<vm_offset_t>(len);
	if (len < 0 || eaddr < saddr || eaddr > vm_map_max(map))
		return 0;
	vm_map_lock_read(map);
	bool rv = vm_map_check_protection(map, trunc_page(saddr), round_page(eaddr),
	    static_cast<vm_prot_t>(rw));
	vm_map_unlock_read(map);
	return rv ? 1 : 0;
}

int
kernacc(const void *addr, int len, int rw)
{
	return kernel_map ? range_acc(kernel_map, addr, len, rw) : 0;
}

int
useracc(const void *addr, int len, int rw)
{
	vm_map *map = vm_thread_user_map(curthread);
	return map ? range_acc(map, addr, len, rw) : 0;
}

int
vslock(void *addr, size_t len)
{
	auto a = reinterpret_cast<vm_offset_t>(addr);
	vm_offset_t last = a + static_cast<vm_offset_t>(len);
	vm_offset_t start = trunc_page(a);
	vm_offset_t end = round_page(last);
	if (last < a || end < a)
		return EINVAL;
	u_long npages = atop(end - start);
	if (npages > u_long(vm_page_max_wired))
		return ENOMEM;
	vm_map *map = vm_thread_user_map(curthread);
	if (map == nullptr)
		return EFAULT;
	if (vm_size_t(npages + u_long(pmap_wired_count(map->pmap))) * PAGE_SIZE >
	    proc_soft_limit(curthread->td_proc, RLIMIT_MEMLOCK))
		return ENOMEM;
	int error = vm_map_wire(map, start, end,
	    VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_NOHOLES);
	// A range that cannot be wired fails as a copy from it would.
	return error == KERN_SUCCESS ? 0 : EFAULT;
}

void
vsunlock(void *addr, size_t len)
{
	vm_map *map = vm_thread_user_map(curthread);
	if (map == nullptr)
		return;
	auto a = reinterpret_cast<vm_offset_t>(addr);
	(void)vm_map_unwire(map, trunc_page(a), round_page(a + len),
	    VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_NOHOLES);
}

// --- image pages -------------------------------------------------------------

namespace {

// The page at offset of an executable's object, paged in, held and not
// busy; none when it cannot be had. The object's mutex is taken here.
vm_page *
vm_imgact_hold_page(vm_object *object, vm_ooffset_t offset)
{
	vm_pindex_t pindex = OFF_TO_IDX(offset);
	VM_OBJECT_LOCK(object);
	vm_page *m = vm_page_grab(object, pindex, VM_ALLOC_NORMAL | VM_ALLOC_RETRY);
	if (m->valid != VM_PAGE_BITS_ALL) {
		vm_page *ma[1] = {m};
		int rv = vm_pager_get_pages(object, ma, 1, 0);
		m = vm_page_lookup(object, pindex);
		if (m == nullptr) {
			VM_OBJECT_UNLOCK(object);
			return nullptr;
		}
		if (m->valid == 0 || rv != VM_PAGER_OK) {
			mtx_lock(&vm_page_queue_mtx);
			vm_page_free(m);
			mtx_unlock(&vm_page_queue_mtx);
			VM_OBJECT_UNLOCK(object);
			return nullptr;
		}
	}
	mtx_lock(&vm_page_queue_mtx);
	vm_page_hold(m);
	vm_page_wakeup(m);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	return m;
}

} // namespace

sf_buf *
vm_imgact_map_page(vm_object *object, vm_ooffset_t offset)
{
	vm_page *m = vm_imgact_hold_page(object, offset);
	if (m == nullptr)
		return nullptr;
	// One processor: the CPU-private mapping needs no pinning.
	return sf_buf_alloc(m, SFB_CPUPRIVATE);
}

void
vm_imgact_unmap_page(sf_buf *sf)
{
	vm_page *m = sf_buf_page(sf);
	sf_buf_free(sf);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unhold(m);
	mtx_unlock(&vm_page_queue_mtx);
}

// --- kernel stacks -----------------------------------------------------------

bool
vm_thread_new(thread *td, int pages)
{
	if (pages <= 1)
		pages = kstack_pages;
	if (pages > KSTACK_MAX_PAGES)
		pages = KSTACK_MAX_PAGES;
	vm_object *ksobj = vm_object_allocate(OBJT_DEFAULT, pages);
	// One more page below the stack stays unmapped: an overflow faults
	// on a no-fault entry instead of running over other memory.
	vm_offset_t ks = kmem_alloc_nofault(kernel_map,
	    static_cast<vm_size_t>(pages + 1) * PAGE_SIZE);
	if (ks == 0) {
		vm_object_deallocate(ksobj);
		return false;
	}
	pmap_qremove(ks, 1);
	ks += PAGE_SIZE;
	td->td_kstack_obj = ksobj;
	td->td_kstack = ks;
	td->td_kstack_pages = pages;

	vm_page *ma[KSTACK_MAX_PAGES];
	VM_OBJECT_LOCK(ksobj);
	for (int i = 0; i < pages; i++) {
		vm_page *m = vm_page_grab(ksobj, i, VM_ALLOC_NOBUSY |
		    VM_ALLOC_NORMAL | VM_ALLOC_RETRY | VM_ALLOC_WIRED);
		ma[i] = m;
		m->valid = VM_PAGE_BITS_ALL;
	}
	VM_OBJECT_UNLOCK(ksobj);
	pmap_qenter(ks, ma, pages);
	return true;
}

void
vm_thread_dispose(thread *td)
{
	int pages = td->td_kstack_pages;
	vm_object *ksobj = td->td_kstack_obj;
	vm_offset_t ks = td->td_kstack;
	pmap_qremove(ks, pages);
	VM_OBJECT_LOCK(ksobj);
	for (int i = 0; i < pages; i++) {
		vm_page *m = vm_page_lookup(ksobj, i);
		if (m == nullptr)
			panic("vm_thread_dispose: kstack already missing?");
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unwire(m, 0);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
	}
	VM_OBJECT_UNLOCK(ksobj);
	vm_object_deallocate(ksobj);
	kmem_free(kernel_map, ks - PAGE_SIZE,
	    static_cast<vm_size_t>(pages + 1) * PAGE_SIZE);
	td->td_kstack_obj = nullptr;
	td->td_kstack = 0;
}

bool
vm_thread_new_altkstack(thread *td, int pages)
{
	td->td_altkstack = td->td_kstack;
	td->td_altkstack_obj = td->td_kstack_obj;
	td->td_altkstack_pages = td->td_kstack_pages;
	if (vm_thread_new(td, pages))
		return true;
	td->td_kstack = td->td_altkstack;
	td->td_kstack_obj = td->td_altkstack_obj;
	td->td_kstack_pages = td->td_altkstack_pages;
	td->td_altkstack = 0;
	td->td_altkstack_obj = nullptr;
	td->td_altkstack_pages = 0;
	return false;
}

void
vm_thread_dispose_altkstack(thread *td)
{
	vm_thread_dispose(td);
	td->td_kstack = td->td_altkstack;
	td->td_kstack_obj = td->td_altkstack_obj;
	td->td_kstack_pages = td->td_altkstack_pages;
	td->td_altkstack = 0;
	td->td_altkstack_obj = nullptr;
	td->td_altkstack_pages = 0;
}

void
vm_thread_swapout(thread *td)
{
	vm_object *ksobj = td->td_kstack_obj;
	int pages = td->td_kstack_pages;
	pmap_qremove(td->td_kstack, pages);
	VM_OBJECT_LOCK(ksobj);
	for (int i = 0; i < pages; i++) {
		vm_page *m = vm_page_lookup(ksobj, i);
		if (m == nullptr)
			panic("vm_thread_swapout: kstack already missing?");
		vm_page_dirty(m);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_unwire(m, 0);
		mtx_unlock(&vm_page_queue_mtx);
	}
	VM_OBJECT_UNLOCK(ksobj);
}

void
vm_thread_swapin(thread *td)
{
	vm_object *ksobj = td->td_kstack_obj;
	int pages = td->td_kstack_pages;
	vm_page *ma[KSTACK_MAX_PAGES];
	VM_OBJECT_LOCK(ksobj);
	for (int i = 0; i < pages; i++) {
		vm_page *m = vm_page_grab(ksobj, i, VM_ALLOC_NORMAL | VM_ALLOC_RETRY);
		if (m->valid != VM_PAGE_BITS_ALL) {
			int rv = vm_pager_get_pages(ksobj, &m, 1, 0);
			if (rv != VM_PAGER_OK)
				panic("vm_thread_swapin: cannot get kstack for proc: %d",
				    td->td_proc ? td->td_proc->p_pid : -1);
			m = vm_page_lookup(ksobj, i);
			m->valid = VM_PAGE_BITS_ALL;
		}
		ma[i] = m;
		mtx_lock(&vm_page_queue_mtx);
		vm_page_wire(m);
		mtx_unlock(&vm_page_queue_mtx);
		vm_page_wakeup(m);
	}
	VM_OBJECT_UNLOCK(ksobj);
	pmap_qenter(td->td_kstack, ma, pages);
}

// --- processes ---------------------------------------------------------------

// Process 0's memory limits, which every later process inherits: stack and
// data sizes from the start-up tunables, and a resident-set soft limit of
// the memory free now, never under 512 pages.
void
vm_init_limits(void *arg)
{
	plimit *limp = static_cast<proc *>(arg)->p_limit;
	limp->pl_rlimit[RLIMIT_STACK] = {rlim_t(dflssiz), rlim_t(maxssiz)};
	limp->pl_rlimit[RLIMIT_DATA] = {rlim_t(dfldsiz), rlim_t(maxdsiz)};
	uint64_t pages = cnt.v_free_count > 512 ? cnt.v_free_count : 512;
	limp->pl_rlimit[RLIMIT_RSS] = {rlim_t(pages * PAGE_SIZE), RLIM_INFINITY};
}
SYSINIT(vm_limits, SI_SUB_VM_CONF, SI_ORDER_FIRST, vm_init_limits, &proc0);

void
vm_forkproc(thread *td, proc *p2, thread *td2, int flags)
{
	proc *p1 = td->td_proc;
	if (!(flags & RFPROC)) {
		if (!(flags & RFMEM) && p1->p_vmspace != nullptr &&
		    p1->p_vmspace->vmspace_refs > 1)
			vmspace_unshare(p1);
		cpu_fork(td, p2, td2, flags);
		return;
	}
	if ((flags & RFMEM) && p1->p_vmspace != nullptr) {
		p2->p_vmspace = p1->p_vmspace;
		atomic_add_int(reinterpret_cast<volatile u_int *>(
		    &p1->p_vmspace->vmspace_refs), 1);
	}
	while (vm_page_count_severe())
		vm_wait();
	if (!(flags & RFMEM)) {
		p2->p_vmspace = p1->p_vmspace != nullptr ?
		    vmspace_fork(p1->p_vmspace) : nullptr;
		if (p1->p_vmspace != nullptr && p1->p_vmspace->vmspace_shm_state != nullptr)
			shmfork(p1, p2);
	}
	cpu_fork(td, p2, td2, flags);
}

static void
vmspace_destroy_unused(vmspace *vm)
{
	// vmspace_free drops the last reference and destroys.
	vm->vmspace_refs = 1;
	vmspace_free(vm);
}

void
vmspace_exitfree(proc *p)
{
	vmspace *vm = p->p_vmspace;
	p->p_vmspace = nullptr;
	if (vm == nullptr)
		return;
	int exiting;
	do {
		exiting = vm->vmspace_exiting;
	} while (!atomic_cmpset_int(reinterpret_cast<volatile u_int *>(
	    &vm->vmspace_exiting), exiting, exiting - 1));
	if (exiting == 1 && vm->vmspace_refs == 0)
		vmspace_destroy_unused(vm);
}

void
vm_waitproc(proc *p)
{
	vmspace_exitfree(p);
}

void
vmspace_exec(proc *p, vm_offset_t minuser, vm_offset_t maxuser)
{
	vmspace *oldvmspace = p->p_vmspace;
	vmspace *newvmspace = vmspace_alloc(minuser, maxuser);
	if (oldvmspace != nullptr)
		newvmspace->vmspace_swap_rss = oldvmspace->vmspace_swap_rss;
	p->p_vmspace = newvmspace;
	if (curthread != nullptr && p == curthread->td_proc)
		pmap_activate(curthread);
	if (oldvmspace != nullptr)
		vmspace_free(oldvmspace);
}

void
vmspace_unshare(proc *p)
{
	vmspace *oldvmspace = p->p_vmspace;
	if (oldvmspace == nullptr || oldvmspace->vmspace_refs == 1)
		return;
	p->p_vmspace = vmspace_fork(oldvmspace);
	if (curthread != nullptr && p == curthread->td_proc)
		pmap_activate(curthread);
	vmspace_free(oldvmspace);
}

vm_stack_limits
vm_proc_stack_limits(proc *p)
{
	return {proc_soft_limit(p, RLIMIT_STACK), proc_soft_limit(p, RLIMIT_VMEM),
	    VM_PROT_ALL, false};
}

vm_map *
vm_thread_user_map(thread *td)
{
	if (td == nullptr || td->td_proc == nullptr || td->td_proc->p_vmspace == nullptr)
		return nullptr;
	return &td->td_proc->p_vmspace->vm_map;
}

pmap *
vm_curproc_pmap()
{
	vm_map *map = vm_thread_user_map(curthread);
	return map ? map->pmap : nullptr;
}

void
vm_fault_count_rusage(bool)
{
	// Per-process fault counts arrive with the resource-usage records.
}

[[gnu::weak]] void
pagedaemon_wakeup()
{
}

void
faultin(proc *p)
{
	if (!(p->p_sflag & PS_INMEM))
		panic("faultin: proc swapped out with NO_SWAPPING!");
}

// Process 0's last duty. Nothing is ever swapped out, so it sleeps in
// interrupt wait until kicked, and scans again when kicked mid-scan.
void
scheduler(void *)
{
	// The start-up sequence ran under Giant; this loop needs none, and
	// process 0 switching away with it held would stall every thread that
	// wants it from here on (process 1's root mount first).
	(void)drop_giant();
	for (;;) {
		while (cnt.v_free_count + cnt.v_cache_count < cnt.v_free_min) {
			vm_wait();
			mtx_lock_spin(&sched_lock);
			proc0_rescan = 0;
			mtx_unlock_spin(&sched_lock);
		}
		mtx_lock_spin(&sched_lock);
		if (!proc0_rescan) {
			TD_SET_INHIB(&thread0, TDI_IWAIT);
			mi_switch(SW_VOL, nullptr);
		}
		proc0_rescan = 0;
		mtx_unlock_spin(&sched_lock);
	}
}
SYSINIT(scheduler, SI_SUB_RUN_SCHEDULER, SI_ORDER_ANY, scheduler, nullptr);

void
kick_proc0()
{
	thread *td = &thread0;
	if (TD_IS_INHIBITED(td) && (td->td_inhibitors & TDI_IWAIT)) {
		TD_CLR_INHIB(td, TDI_IWAIT);
		if (TD_CAN_RUN(td))
			setrunqueue(td, SRQ_INTR);
	} else
		proc0_rescan = 1;
}

} // namespace kernel
