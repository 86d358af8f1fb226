// The VM counters record and its statistics: every counter under
// vm.stats, the system totals of threads and memory (vm.vmtotal) and the
// load averages (vm.loadavg).

#include "sys/vmmeter.h"

#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

// Publishes the VM counters and builds two summaries afresh on each read. A VM_COUNTER line
// registers the byte offset of a field, and the shared handler vcnt uses that offset to read the
// same field from the global and the per-processor record. The vmtotal handler marks which objects
// are in use by walking the processes, then sums over the object list, so its passes must run in
// that order. The load average handler just repacks averunnable. Results leave through the sysctl
// request, whose error is the return value.
vmmeter cnt;

namespace {

// One counter: the global record's plus this processor's.
int
vcnt(sysctl_oid *oidp, void *, int offset, sysctl_req *req)
{
	// The offset comes from the registration and is read as a u_int, so a field exported this way
	// must have that type.
	auto field = [offset](const vmmeter &m) {
		return *reinterpret_cast<const u_int *>(reinterpret_cast<const char *>(&m) + offset);
	};
	// The sum goes into a local, and the handler is given that copy rather than the counter
	// itself.
	int count = int(field(cnt) + field(*PCPU_PTR(cnt)));
	return sysctl_handle_int(oidp, &count, 0, req);
}

// What the totals count a thread as.
void
count_thread(vmtotal &t, const thread *td)
{
	// The caller holds sched_lock, which keeps the thread's state still between these tests. A
	// thread that matches no branch is left out of the totals.
	if (TD_ON_RUNQ(td) || TD_IS_RUNNING(td)) {
		t.t_rq++;
	} else if (TD_CAN_RUN(td)) {
		t.t_sw++;
	} else if (TD_IS_INHIBITED(td)) {
		// The comparison is for equality: a thread whose only inhibitor is being swapped out
		// counts here, while one that is swapped and also asleep goes on to the sleep tests.
		if (TD_ON_LOCK(td) || td->td_inhibitors == TDI_SWAPPED)
			t.t_sw++;
		else if (TD_IS_SLEEPING(td) || (td->td_inhibitors & TDI_IWAIT) ||
		    TD_IS_SUSPENDED(td)) {
			// Lower numbers are more urgent, so a sleeper at PZERO or below is in a short kernel
			// wait, and one above it is an ordinary sleeper.
			if (td->td_priority <= PZERO)
				t.t_dw++;
			else
				t.t_sl++;
		}
	}
}

int
sysctl_vmtotal(sysctl_oid *, void *, int, sysctl_req *req)
{
	vmtotal total = {};
	mtx_lock(&Giant);
	mtx_lock(&vm_object_list_mtx);
	for (vm_object *o = vm_object_list.first(); o != nullptr; o = vm_object_list.next(o)) {
		// The lock is only tried, so the list mutex is not held while waiting for a busy object.
		// An object skipped here keeps its earlier mark and may still count as active.
		if (VM_OBJECT_TRYLOCK(o)) {
			o->flags &= uint16_t(~OBJ_ACTIVE);
			VM_OBJECT_UNLOCK(o);
		}
	}
	mtx_unlock(&vm_object_list_mtx);

	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		if ((p->p_flag & P_SYSTEM) || p->p_state == PRS_NEW)
			continue;
		// The spin lock covers just the thread walk. It is dropped before the map lock is taken,
		// since that may sleep.
		mtx_lock_spin(&sched_lock);
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
			count_thread(total, td);
		mtx_unlock_spin(&sched_lock);
		if (p->p_vmspace == nullptr)
			continue;
		vm_map *map = &p->p_vmspace->vm_map;
		int paging = 0;
		vm_map_lock_read(map);
		for (vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
			if ((e->eflags & MAP_ENTRY_IS_SUB_MAP) || e->object.vm_object == nullptr)
				continue;
			vm_object *o = e->object.vm_object;
			VM_OBJECT_LOCK(o);
			o->flags |= OBJ_ACTIVE;
			// The counts are merged over the whole map, so a process adds at most one to t_pw
			// however many of its objects are paging.
			paging |= o->paging_in_progress;
			VM_OBJECT_UNLOCK(o);
		}
		vm_map_unlock_read(map);
		if (paging != 0)
			total.t_pw++;
	}
	sx_sunlock(&allproc_lock);

	mtx_lock(&vm_object_list_mtx);
	// Walking objects instead of maps counts an object once even when several processes map it.
	// Sizes are in pages.
	for (vm_object *o = vm_object_list.first(); o != nullptr; o = vm_object_list.next(o)) {
		if (o->type == OBJT_DEVICE)
			continue;
		bool active = (o->flags & OBJ_ACTIVE) != 0;
		total.t_vm += int32_t(o->size);
		total.t_rm += o->resident_page_count;
		if (active) {
			total.t_avm += int32_t(o->size);
			total.t_arm += o->resident_page_count;
		}
		// An active object of 100 pages with 40 resident and a shadow_count of 2 adds 100 to t_vm,
		// t_avm, t_vmshr and t_avmshr, and 40 to their four resident counterparts.
		if (o->shadow_count > 1) {
			total.t_vmshr += int32_t(o->size);
			total.t_rmshr += o->resident_page_count;
			if (active) {
				total.t_avmshr += int32_t(o->size);
				total.t_armshr += o->resident_page_count;
			}
		}
	}
	mtx_unlock(&vm_object_list_mtx);
	// Cached pages can be reused at once, so they are reported as free.
	total.t_free = int32_t(cnt.v_free_count + cnt.v_cache_count);
	mtx_unlock(&Giant);
	return SYSCTL_OUT(req, &total, sizeof(total));
}

int
sysctl_vm_loadavg(sysctl_oid *, void *, int, sysctl_req *req)
{
	loadavg la;
	// The first three elements are the averages and the fourth is their scale. A reader divides by
	// it: 3072 with a scale of 2048 would be a load of 1.5.
	for (int i = 0; i < 3; i++)
		la.ldavg[i] = averunnable[i];
	la.fscale = int32_t(averunnable[3]);
	return SYSCTL_OUT(req, &la, sizeof(la));
}

} // namespace

SYSCTL_PROC(_vm, OID_AUTO, vmtotal, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, sysctl_vmtotal,
    "S,vmtotal", "System virtual memory statistics");
SYSCTL_PROC(_vm, OID_AUTO, loadavg, CTLTYPE_STRUCT | CTLFLAG_RD, nullptr, 0, sysctl_vm_loadavg,
    "S,loadavg", "Machine loadaverage history");

// The nodes come before the counters because each later line names its parent.
SYSCTL_NODE(_vm, OID_AUTO, stats, CTLFLAG_RW, nullptr, "VM meter stats");
SYSCTL_NODE(_vm_stats, OID_AUTO, sys, CTLFLAG_RW, nullptr, "VM meter sys stats");
SYSCTL_NODE(_vm_stats, OID_AUTO, vm, CTLFLAG_RW, nullptr, "VM meter vm stats");
SYSCTL_NODE(_vm_stats, OID_AUTO, misc, CTLFLAG_RW, nullptr, "VM meter misc stats");

// The field name serves as both the struct member and the sysctl name, so renaming a member also
// renames what user programs look up. The offset travels in the integer argument, which leaves the
// pointer argument null.
#define VM_COUNTER(parent, field, descr)                                      \
	SYSCTL_PROC(parent, OID_AUTO, field, CTLTYPE_UINT | CTLFLAG_RD, nullptr, \
	    int(offsetof(vmmeter, field)), vcnt, "IU", descr)

VM_COUNTER(_vm_stats_sys, v_swtch, "Context switches");
VM_COUNTER(_vm_stats_sys, v_trap, "Traps");
VM_COUNTER(_vm_stats_sys, v_syscall, "Syscalls");
VM_COUNTER(_vm_stats_sys, v_intr, "Hardware interrupts");
VM_COUNTER(_vm_stats_sys, v_soft, "Software interrupts");
VM_COUNTER(_vm_stats_vm, v_vm_faults, "VM faults");
VM_COUNTER(_vm_stats_vm, v_cow_faults, "COW faults");
VM_COUNTER(_vm_stats_vm, v_cow_optim, "Optimized COW faults");
VM_COUNTER(_vm_stats_vm, v_zfod, "Zero fill");
VM_COUNTER(_vm_stats_vm, v_ozfod, "Optimized zero fill");
VM_COUNTER(_vm_stats_vm, v_swapin, "Swapin operations");
VM_COUNTER(_vm_stats_vm, v_swapout, "Swapout operations");
VM_COUNTER(_vm_stats_vm, v_swappgsin, "Swapin pages");
VM_COUNTER(_vm_stats_vm, v_swappgsout, "Swapout pages");
VM_COUNTER(_vm_stats_vm, v_vnodein, "Vnodein operations");
VM_COUNTER(_vm_stats_vm, v_vnodeout, "Vnodeout operations");
VM_COUNTER(_vm_stats_vm, v_vnodepgsin, "Vnodein pages");
VM_COUNTER(_vm_stats_vm, v_vnodepgsout, "Vnodeout pages");
VM_COUNTER(_vm_stats_vm, v_intrans, "In transit page blocking");
VM_COUNTER(_vm_stats_vm, v_reactivated, "Reactivated pages");
VM_COUNTER(_vm_stats_vm, v_pdwakeups, "Pagedaemon wakeups");
VM_COUNTER(_vm_stats_vm, v_pdpages, "Pagedaemon page scans");
VM_COUNTER(_vm_stats_vm, v_dfree, "");
VM_COUNTER(_vm_stats_vm, v_pfree, "");
VM_COUNTER(_vm_stats_vm, v_tfree, "");
VM_COUNTER(_vm_stats_vm, v_page_size, "");
VM_COUNTER(_vm_stats_vm, v_page_count, "");
VM_COUNTER(_vm_stats_vm, v_free_reserved, "");
VM_COUNTER(_vm_stats_vm, v_free_target, "");
VM_COUNTER(_vm_stats_vm, v_free_min, "");
VM_COUNTER(_vm_stats_vm, v_free_count, "");
VM_COUNTER(_vm_stats_vm, v_wire_count, "");
VM_COUNTER(_vm_stats_vm, v_active_count, "");
VM_COUNTER(_vm_stats_vm, v_inactive_target, "");
VM_COUNTER(_vm_stats_vm, v_inactive_count, "");
VM_COUNTER(_vm_stats_vm, v_cache_count, "");
VM_COUNTER(_vm_stats_vm, v_cache_min, "");
VM_COUNTER(_vm_stats_vm, v_cache_max, "");
VM_COUNTER(_vm_stats_vm, v_pageout_free_min, "");
VM_COUNTER(_vm_stats_vm, v_interrupt_free_min, "");
VM_COUNTER(_vm_stats_vm, v_forks, "Number of fork() calls");
VM_COUNTER(_vm_stats_vm, v_vforks, "Number of vfork() calls");
VM_COUNTER(_vm_stats_vm, v_rforks, "Number of rfork() calls");
VM_COUNTER(_vm_stats_vm, v_kthreads, "Number of fork() calls by kernel");
VM_COUNTER(_vm_stats_vm, v_forkpages, "VM pages affected by fork()");
VM_COUNTER(_vm_stats_vm, v_vforkpages, "VM pages affected by vfork()");
VM_COUNTER(_vm_stats_vm, v_rforkpages, "VM pages affected by rfork()");
VM_COUNTER(_vm_stats_vm, v_kthreadpages, "VM pages affected by fork() by kernel");

// This count lives outside the counters record, so it is exported directly without vcnt.
SYSCTL_INT(_vm_stats_misc, OID_AUTO, zero_page_count, CTLFLAG_RD, &vm_page_zero_count, 0, "");
// Writable, unlike the counters above: a write changes the global record itself, and no
// per-processor part is added on reading.
SYSCTL_UINT(_vm, OID_AUTO, v_free_severe, CTLFLAG_RW, &cnt.v_free_severe, 0, "");

} // namespace kernel
