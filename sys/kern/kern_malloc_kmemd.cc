// The kernel-memory watch: the per-type ceiling check and the daemon that
// asks the zone allocator for memory back when the kernel map runs low.

#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/uma.h"

namespace kernel {

int t_vlx_kmem_reclaim_called;
int vlx_kmem_reclaim_count;
int vm_kmemd_needed;	// sleep channel; nothing wakes it

namespace {

// Shared by all types: at most one report a minute.
int kmem_report_time;	// seconds of uptime
int kmem_report_count;

void
vm_kmemd(void *)
{
	for (;;) {
		(void)malloc_check_kmem_types();
		if (vm_kmem_map_free <= vm_kmem_des_free) {
			t_vlx_kmem_reclaim_called = time_uptime;
			vlx_kmem_reclaim_count++;
			uma_reclaim();
		}
		(void)tsleep(&vm_kmemd_needed, PVM, "psleep", hz);
	}
}

void
vm_kmemd_start(void *)
{
	proc *p;
	if (kthread_create(vm_kmemd, nullptr, &p, 0, 0, "vmkmemdaemon") != 0)
		panic("cannot start vmkmemdaemon");
}

} // namespace

u_int
malloc_check_kmem_types()
{
	u_int threshold = (vm_kmem_mt_max / 100) * 80;
	int largest = 0;
	mtx_lock(&malloc_mtx);
	for (malloc_type *type = kmemstatistics; type != nullptr; type = type->ks_next) {
		u_int used = malloc_type_mem_used(type);
		if (used > type->ks_maxused)
			type->ks_maxused = used;
		if (int(used) > int(threshold)) {
			int now = time_uptime;
			int since = now - kmem_report_time;
			kmem_report_count++;
			if (kmem_report_count == 1 || since >= 60) {
				kern_log(LOG_NOTICE, "kmem type %s using %dK, %s limit %uK\n",
				    type->ks_shortdesc, int(used) / 1024,
				    used >= vm_kmem_mt_max ? "exceeding" : "approaching",
				    vm_kmem_mt_max / 1024);
				kmem_report_time = now;
			}
		}
		if (int(used) > largest)
			largest = int(used);
	}
	mtx_unlock(&malloc_mtx);
	u_int limit_k = vm_kmem_mt_max / 1024;
	vm_kmem_mt_used_max_percent = limit_k == 0 ? 0 :
	    ((u_int(largest) / 1024) * 100) / limit_k;
	return vm_kmem_mt_used_max_percent;
}

SYSINIT(vm_kmemd, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, vm_kmemd_start, nullptr);

} // namespace kernel
