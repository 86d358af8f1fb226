// Boot self-test of the kernel's address space on the real page tables:
// the kernel map after start-up, page-backed kernel memory, access checks,
// and a kernel stack with its unmapped guard page.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "selftest.h"

namespace kernel {

namespace {

bool failed;

void
report(const char *what, bool ok)
{
	printf("selftest: vm_map %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failed = true;
}

void
vm_map_selftest(void *)
{
	if (!selftest_enabled("vm_map"))
		return;
	report("kernel map", kernel_map != nullptr &&
	    vm_map_min(kernel_map) == VM_MIN_KERNEL_ADDRESS && kernel_map->system_map);

	vm_offset_t a = kmem_malloc(kernel_map, 2 * PAGE_SIZE, M_NOWAIT | M_ZERO);
	bool ok = a != 0;
	if (ok) {
		auto *p = reinterpret_cast<volatile uint32_t *>(a);
		ok = p[0] == 0 && p[2 * PAGE_SIZE / 4 - 1] == 0;
		p[0] = 0x5a5a5a5a;
		p[PAGE_SIZE / 4] = 0xa5a5a5a5;
		ok = ok && p[0] == 0x5a5a5a5a && p[PAGE_SIZE / 4] == 0xa5a5a5a5 &&
		    pmap_extract(kernel_pmap, a) != 0;
	}
	report("kmem_malloc", ok);
	report("kernacc mapped", kernacc(reinterpret_cast<void *>(a), 2 * PAGE_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE) == 1);
	kmem_free(kernel_map, a, 2 * PAGE_SIZE);
	report("kernacc freed", kernacc(reinterpret_cast<void *>(a), 1, VM_PROT_READ) == 0);
	report("kmem_malloc wraps", kmem_malloc(kernel_map, 0xfffff001u, M_NOWAIT) == 0);

	thread td{};
	ok = vm_thread_new(&td, 0) && td.td_kstack_pages == 3;
	if (ok) {
		auto *s = reinterpret_cast<volatile uint32_t *>(td.td_kstack);
		s[0] = 1;
		s[3 * PAGE_SIZE / 4 - 1] = 2;
		ok = s[0] == 1 && s[3 * PAGE_SIZE / 4 - 1] == 2 &&
		    pmap_extract(kernel_pmap, td.td_kstack - PAGE_SIZE) == 0;
		vm_thread_dispose(&td);
	}
	report("kernel stack with guard", ok);
	selftest_exit(!failed);
}

} // namespace

SYSINIT(vm_map_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, vm_map_selftest, nullptr);

} // namespace kernel
