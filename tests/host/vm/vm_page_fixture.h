#pragma once
// A VM core over the host page array: physical memory is a host buffer,
// the physical map is the recording fake, and each test starts from a
// fresh page array built by vm_page_startup over a synthetic phys_avail.

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "machine/host_console.h"
#include "machine/host_pmap.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "machine/memsize.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_pager.h"
#include "../support/panic_of.h"

namespace kernel {

class VmTest : public ::testing::Test {
protected:
	static constexpr vm_paddr_t PHYS_SIZE = 16 * 1024 * 1024;

	void SetUp() override
	{
		host_kernel_init();
		cninit();
		host_reset_panic();
		start({0x1000, 0x9f000, 0x100000, PHYS_SIZE}, 0);
	}

	void TearDown() override
	{
		host_run_threads();
		host_reset_panic();
	}

	// Rebuilds the page array over the given chunks (start, end pairs)
	// with a contiguous pool when pool is set.
	void start(std::initializer_list<vm_paddr_t> chunks, int pool)
	{
		host_phys_init(PHYS_SIZE);
		bzero(&cnt, sizeof(cnt));
		bzero(phys_avail, sizeof(phys_avail));
		int i = 0;
		for (vm_paddr_t pa : chunks)
			phys_avail[i++] = pa;
		Maxmem = atop(PHYS_SIZE);
		need_phys_contig_mem_pool = pool;
		boot_pages = 48;
		boot_pages_seen = -1;
		vm_page_boot_consumer = [](void *, int n) { boot_pages_seen = n; };
		vm_page_zero_count = 0;
		vm_pageout_deficit = 0;
		vm_pages_needed = 0;
		vm_pageout_pages_needed = 0;
		vm_uncache_needed = 0;
		vm_phys_contig_count = 0;
		object_collapses = 0;
		object_bypasses = 0;
		next_index = 0;
		vm_set_page_size();
		host_console_clear();
		end_va = vm_page_startup(0xc1000000);
		vm_object_init();
		vm_pager_init();
		// Thresholds well below the free count unless a test lowers it.
		cnt.v_interrupt_free_min = 2;
		cnt.v_pageout_free_min = 34;
		cnt.v_free_reserved = 40;
		cnt.v_free_min = 50;
		cnt.v_free_severe = 45;
		cnt.v_free_target = 100;
		startup_calls = host_pmap_calls();
		host_pmap_clear_calls();
	}

	// Allocates a page of object at pindex (the object locked around it).
	static vm_page_t alloc(vm_object_t object, vm_pindex_t pindex, int req = 0)
	{
		if (object == nullptr)
			return vm_page_alloc(nullptr, pindex, req | VM_ALLOC_NOOBJ);
		VM_OBJECT_LOCK(object);
		vm_page_t m = vm_page_alloc(object, pindex, req);
		VM_OBJECT_UNLOCK(object);
		return m;
	}

	// Frees a page, taking the locks its object and the queues need.
	static void free_page(vm_page_t m)
	{
		vm_object_t object = m->object;
		if (object != nullptr)
			VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
		if (object != nullptr)
			VM_OBJECT_UNLOCK(object);
	}

	// Takes pages off the free queues until only n are left.
	static void drain_free_to(u_int n)
	{
		while (cnt.v_free_count > n) {
			mtx_lock_spin(&vm_page_queue_free_mtx);
			vm_page_t m = vm_pageq_find(PQ_FREE, 0, false);
			vm_pageq_remove_nowakeup(m);
			mtx_unlock_spin(&vm_page_queue_free_mtx);
		}
	}

	// A kernel thread, made runnable at a more urgent priority than the
	// test's own.
	static void start_thread(void (*fn)(void *), void *arg)
	{
		mtx_lock_spin(&sched_lock);
		sched_prio(&thread0, PRI_MAX_TIMESHARE);
		mtx_unlock_spin(&sched_lock);
		proc *p;
		ASSERT_EQ(kthread_create(fn, arg, &p, RFSTOPPED, 0, "vmtest"), 0);
		thread *td = p->p_threads.first();
		mtx_lock_spin(&sched_lock);
		sched_prio(td, PVM);
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
	}

	// Pages on one queue.
	static int queue_len(int q) { return vm_page_queues[q].lcnt; }

	vm_offset_t end_va = 0;
	static inline int boot_pages_seen = -1;
	std::vector<host_pmap_call> startup_calls;
};

} // namespace kernel
