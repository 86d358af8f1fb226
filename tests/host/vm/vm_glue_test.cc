// VM glue: kernel stacks with their guard page, access checks, wiring of
// user buffers, the VM side of fork, and the swapper's kick.

#include <gtest/gtest.h>
#include <string>

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sysent.h"
#include "vm/vm_extern.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

class VmGlue : public VmMapTest {
protected:
	void SetUp() override
	{
		VmMapTest::SetUp();
		make_kernel_map();
		vm_page_max_wired = 0;
		vm_page_max_wired_init();
	}
	void TearDown() override
	{
		proc0.p_vmspace = nullptr;
		VmMapTest::TearDown();
	}
};

TEST_F(VmGlue, KernelStacksGetTheirSizeAndAnUnmappedGuardPage)
{
	struct {
		int asked, pages;
	} cases[] = {{0, 3}, {1, 3}, {2, 2}, {5, 5}, {32, 32}, {40, 32}};
	for (auto &c : cases) {
		thread td{};
		host_pmap_clear_calls();
		u_int free0 = cnt.v_free_count;
		ASSERT_TRUE(vm_thread_new(&td, c.asked));
		EXPECT_EQ(td.td_kstack_pages, c.pages) << c.asked;
		EXPECT_EQ(cnt.v_free_count, free0 - c.pages);
		vm_offset_t guard = td.td_kstack - PAGE_SIZE;
		// The reservation covers the guard page too, as a no-fault entry.
		vm_map_entry *e = at(guard, kernel_map);
		ASSERT_NE(e, nullptr);
		EXPECT_TRUE(e->eflags & MAP_ENTRY_NOFAULT);
		EXPECT_EQ(e->end, td.td_kstack + ptoa(static_cast<vm_offset_t>(c.pages)));
		// The guard was unmapped, the stack pages entered above it.
		int qenter = 0;
		for (auto &call : host_pmap_calls()) {
			if (call.op == host_pmap_op::qremove)
				EXPECT_EQ(call.va, guard);
			if (call.op == host_pmap_op::qenter) {
				EXPECT_GE(call.va, td.td_kstack);
				qenter++;
			}
		}
		EXPECT_EQ(qenter, c.pages);
		EXPECT_EQ(td.td_kstack_obj->resident_page_count, c.pages);

		vm_thread_dispose(&td);
		EXPECT_EQ(at(guard, kernel_map), nullptr);
		EXPECT_EQ(cnt.v_free_count, free0);
	}
	check_map(kernel_map);
}

TEST_F(VmGlue, AFaultOnTheGuardPagePanics)
{
	thread td{};
	ASSERT_TRUE(vm_thread_new(&td, 3));
	std::string msg = panic_of([&] {
		(void)vm_fault_kernel(td.td_kstack - 1, VM_PROT_WRITE);
	});
	EXPECT_EQ(msg.rfind("vm_fault: fault on nofault entry", 0), 0u) << msg;
}

TEST_F(VmGlue, AnAlternateStackIsKeptAsideAndComesBack)
{
	thread td{};
	ASSERT_TRUE(vm_thread_new(&td, 3));
	vm_offset_t first = td.td_kstack;
	ASSERT_TRUE(vm_thread_new_altkstack(&td, 4));
	EXPECT_NE(td.td_kstack, first);
	EXPECT_EQ(td.td_kstack_pages, 4);
	EXPECT_EQ(td.td_altkstack, first);
	vm_thread_dispose_altkstack(&td);
	EXPECT_EQ(td.td_kstack, first);
	EXPECT_EQ(td.td_kstack_pages, 3);
	EXPECT_EQ(td.td_altkstack, 0u);
	vm_thread_dispose(&td);
}

TEST_F(VmGlue, AccessChecksAndUserWiring)
{
	ASSERT_EQ(insert(0x10000, 0x12000, VM_PROT_READ), KERN_SUCCESS);
	// Without an address space of the current process nothing is user.
	EXPECT_EQ(useracc(reinterpret_cast<void *>(0x10000), 16, VM_PROT_READ), 0);
	proc0.p_vmspace = vm;
	auto u = [](vm_offset_t a) { return reinterpret_cast<void *>(a); };
	EXPECT_EQ(useracc(u(0x10000), 0x2000, VM_PROT_READ), 1);
	EXPECT_EQ(useracc(u(0x10000), 0x2000, VM_PROT_WRITE), 0);
	EXPECT_EQ(useracc(u(0x11000), 0x2000, VM_PROT_READ), 0);	// runs into a hole
	EXPECT_EQ(useracc(u(UMAX - 0x10), 0x20, VM_PROT_READ), 0);	// ends above the map
	EXPECT_EQ(kernacc(u(0xfffff000u), 0x2000, VM_PROT_READ), 0);	// wraps

	// Wiring counts against the locked-memory limit (process 0's starts
	// at a third of the memory free when it is set up).
	rlimit *memlock = &proc0.p_limit->pl_rlimit[RLIMIT_MEMLOCK];
	rlimit saved = *memlock;
	memlock->rlim_cur = PAGE_SIZE;
	EXPECT_EQ(vslock(u(0x20000), 0x2000), ENOMEM);
	memlock->rlim_cur = 2 * PAGE_SIZE;
	EXPECT_EQ(vslock(u(0xfffff000u), 0x2000), EINVAL);
	EXPECT_EQ(vslock(u(0x30000), 0x1000), EFAULT);
	// No more pages at once than the wired-page limit, sized from the
	// free pages.
	EXPECT_EQ(vm_page_max_wired, static_cast<int>(cnt.v_free_count));
	int max_wired = vm_page_max_wired;
	vm_page_max_wired = 1;
	EXPECT_EQ(vslock(u(0x20000), 0x2000), ENOMEM);
	vm_page_max_wired = max_wired;
	// Read-only memory cannot take a system wiring (it faults for write).
	EXPECT_EQ(vslock(u(0x10000), 0x2000), EFAULT);
	ASSERT_EQ(insert(0x20000, 0x22000), KERN_SUCCESS);
	u_int wired0 = cnt.v_wire_count;
	ASSERT_EQ(vslock(u(0x20010), 0x1ff0), 0);
	EXPECT_EQ(at(0x20000)->wired_count, 1);
	EXPECT_EQ(cnt.v_wire_count, wired0 + 2);
	vsunlock(u(0x20010), 0x1ff0);
	EXPECT_EQ(at(0x20000)->wired_count, 0);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	*memlock = saved;
}

TEST_F(VmGlue, VmspaceReferencesAndExit)
{
	proc p{};
	p.p_vmspace = vmspace_alloc(UMIN, UMAX);
	vmspace *shared = p.p_vmspace;
	shared->vmspace_refs++;		// a second holder
	shared->vmspace_exiting = 1;
	vmspace_free(shared);		// the second holder leaves
	EXPECT_EQ(shared->vmspace_refs, 1);
	vmspace_free(shared);		// refs 0, but an exiting user remains
	EXPECT_EQ(shared->vmspace_refs, 0);
	vmspace_exitfree(&p);		// the last one destroys it
	EXPECT_EQ(p.p_vmspace, nullptr);
	EXPECT_EQ(panic_of([&] {
		vmspace v{};
		vmspace_free(&v);
	}), "vmspace_free: attempt to free already freed vmspace");
}

TEST_F(VmGlue, ProcessZeroLimitsFollowTheFreeMemory)
{
	struct {
		u_int free_pages;
		rlim_t rss_cur;
	} cases[] = {{786432, 3221225472LL}, {100, 2097152}, {512, 2097152}};
	u_int free0 = cnt.v_free_count;
	for (auto &c : cases) {
		proc p{};
		cnt.v_free_count = c.free_pages;
		proc0_limits_init(&p);
		rlimit *rl = p.p_limit->pl_rlimit;
		rlim_t freemem = rlim_t(c.free_pages) * PAGE_SIZE;
		EXPECT_EQ(rl[RLIMIT_MEMLOCK].rlim_cur, freemem / 3) << c.free_pages;
		EXPECT_EQ(rl[RLIMIT_MEMLOCK].rlim_max, freemem);
		EXPECT_EQ(rl[RLIMIT_RSS].rlim_max, freemem);
		EXPECT_EQ(rl[RLIMIT_NOFILE].rlim_cur, maxfiles);
		EXPECT_EQ(rl[RLIMIT_NPROC].rlim_max, maxproc);
		EXPECT_EQ(rl[RLIMIT_CPU].rlim_cur, RLIM_INFINITY);
		vm_init_limits(&p);
		EXPECT_EQ(rl[RLIMIT_RSS].rlim_cur, c.rss_cur) << c.free_pages;
		EXPECT_EQ(rl[RLIMIT_RSS].rlim_max, RLIM_INFINITY);
		EXPECT_EQ(rl[RLIMIT_STACK].rlim_cur, rlim_t(dflssiz));
		EXPECT_EQ(rl[RLIMIT_STACK].rlim_max, rlim_t(maxssiz));
		EXPECT_EQ(rl[RLIMIT_DATA].rlim_cur, rlim_t(dfldsiz));
		EXPECT_EQ(rl[RLIMIT_DATA].rlim_max, rlim_t(maxdsiz));
		EXPECT_EQ(rl[RLIMIT_MEMLOCK].rlim_cur, freemem / 3);
		lim_free(p.p_limit);
	}
	cnt.v_free_count = free0;
}

// Process 0's address space has the user bounds and nothing mapped; a
// copy of it (what process 1 starts from) has its own count.
TEST_F(VmGlue, ProcessZeroHasAnEmptyUserAddressSpaceThatForkCopies)
{
	EXPECT_EQ(vmspace0.vmspace_refs, 1);
	EXPECT_EQ(vmspace0.vm_map.pmap, vmspace_pmap(&vmspace0));
	EXPECT_EQ(vm_map_min(&vmspace0.vm_map), null_sysvec.sv_minuser);
	EXPECT_EQ(vm_map_max(&vmspace0.vm_map), null_sysvec.sv_maxuser);
	EXPECT_EQ(vmspace0.vm_map.nentries, 0);
	vmspace *copy = vmspace_fork(&vmspace0);
	ASSERT_NE(copy, &vmspace0);
	EXPECT_EQ(copy->vmspace_refs, 1);
	EXPECT_EQ(vmspace0.vmspace_refs, 1);
	EXPECT_EQ(vm_map_max(&copy->vm_map), null_sysvec.sv_maxuser);
	EXPECT_EQ(copy->vm_map.nentries, 0);
	vmspace_free(copy);
}

TEST_F(VmGlue, KickWhileTheSwapperScansAsksForAnotherScan)
{
	proc0_rescan = 0;
	ASSERT_FALSE(thread0.td_inhibitors & TDI_IWAIT);
	mtx_lock_spin(&sched_lock);
	kick_proc0();
	mtx_unlock_spin(&sched_lock);
	EXPECT_EQ(proc0_rescan, 1);
	proc0_rescan = 0;
}

TEST_F(VmGlue, FaultinOfAResidentProcessIsQuiet)
{
	proc p{};
	p.p_sflag = PS_INMEM;
	EXPECT_EQ(panic_of([&] { faultin(&p); }), "");
	p.p_sflag = 0;
	EXPECT_EQ(panic_of([&] { faultin(&p); }),
	    "faultin: proc swapped out with NO_SWAPPING!");
}

} // namespace
} // namespace kernel
