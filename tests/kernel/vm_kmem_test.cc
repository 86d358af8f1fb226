// Boot self-test of kernel memory on the real page tables: zones and
// malloc live in kmem_map and find their slabs through the page records,
// the start-up submaps exist, a send-file buffer maps a page so that it
// reads back what was written, and the cost of a malloc/free pair (a
// figure, never a verdict). "kstack_guard" touches the guard page below a
// kernel stack, which must end in the fault handler's panic.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sf_buf.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/uma.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_contig.h"
#include "vm/vm_page.h"
#include "vm/vm_zeroidle.h"
#include "selftest.h"

namespace kernel {

namespace {

MALLOC_DEFINE(M_KMEMTEST, "kmemtest", "kernel memory self-test");

bool failed;

void
report(const char *what, bool ok)
{
	printf("selftest: kmem %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failed = true;
}

bool
in_kmem_map(const void *p)
{
	auto a = reinterpret_cast<vm_offset_t>(p);
	return a >= kmembase && a < kmemlimit;
}

// The page record of a kernel address says the page is a slab page of
// slab.
bool
page_says_slab(const void *p, uma_slab_t slab)
{
	vm_page *m = PHYS_TO_VM_PAGE(kvtop(trunc_page(reinterpret_cast<vm_offset_t>(p))));
	return (m->flags & PG_SLAB) && m->object == reinterpret_cast<vm_object *>(slab) &&
	    vtoslab(reinterpret_cast<void *>(trunc_page(reinterpret_cast<vm_offset_t>(p)))) ==
	    slab;
}

void
check_maps()
{
	vm_map_entry *e;
	bool ok = kmem_map != nullptr && kmem_map->system_map &&
	    vm_map_min(kmem_map) == kmembase && vm_map_max(kmem_map) == kmemlimit &&
	    kmemlimit - kmembase == vm_kmem_size && uma_backend_map() == kmem_map &&
	    vm_map_lookup_entry(kernel_map, kmembase, &e) &&
	    (e->eflags & MAP_ENTRY_IS_SUB_MAP) && e->object.sub_map == kmem_map;
	report("kmem_map is a submap of the kernel map", ok);
	ok = buffer_map != nullptr && pager_map != nullptr && exec_map != nullptr &&
	    pipe_map != nullptr && buffer_map->system_map && pager_map->system_map &&
	    vm_map_min(exec_map) >= vm_map_min(kernel_map) &&
	    vm_map_max(pipe_map) - vm_map_min(pipe_map) == vm_size_t(maxpipekva);
	report("submaps", ok);
}

// A zone made now takes its first slab from kmem_map; the slab is found
// through the page record, and draining gives the page back.
void
check_zone()
{
	uma_zone_t z = uma_zcreate("kmem selftest", 200, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_MALLOC);
	void *item = uma_zalloc(z, M_WAITOK);
	uma_slab_t slab = vtoslab(reinterpret_cast<void *>(
	    trunc_page(reinterpret_cast<vm_offset_t>(item))));
	report("new zone's slab in kmem_map", in_kmem_map(item) && slab != nullptr &&
	    slab->us_keg == z->uz_keg && page_says_slab(item, slab));
	vm_page *m = PHYS_TO_VM_PAGE(kvtop(trunc_page(reinterpret_cast<vm_offset_t>(item))));
	uma_zfree(z, item);
	uma_zdestroy(z);
	report("destroyed zone's page back to kmem_object", !(m->flags & PG_SLAB) &&
	    m->object == nullptr);
}

// Each bucket serves from kmem_map once its early slabs are used up; the
// items all come back.
void
check_buckets()
{
	static constexpr int sizes[] = {16, 32, 64, 96, 112, 128, 160, 256, 272, 512,
	    1024, 2048, 4096};
	constexpr int MAX_ITEMS = 2048;
	static void *items[MAX_ITEMS];
	for (int size : sizes) {
		int n = 0;
		bool found = false;
		while (n < MAX_ITEMS && !found) {
			void *p = malloc(u_long(size), M_KMEMTEST, M_WAITOK);
			items[n++] = p;
			bcopy("kmem", p, 4);
			found = in_kmem_map(p);
		}
		uma_slab_t slab = found ? vtoslab(reinterpret_cast<void *>(
		    trunc_page(reinterpret_cast<vm_offset_t>(items[n - 1])))) : nullptr;
		bool ok = found && slab != nullptr &&
		    slab->us_keg->uk_size == u_int(size);
		while (n > 0)
			free(items[--n], M_KMEMTEST);
		printf("selftest: kmem bucket %d %s\n", size, ok ? "ok" : "FAILED");
		failed = failed || !ok;
	}
}

// One large malloc and free; the free-space figures must move by exactly
// its pages unless another thread allocated meanwhile.
bool
large_once(bool *accounted)
{
	u_int free0 = vm_kmem_map_free;
	void *p = malloc(3 * PAGE_SIZE + 1, M_KMEMTEST, M_WAITOK | M_ZERO);
	uma_slab_t slab = vtoslab(p);
	bool ok = in_kmem_map(p) && slab != nullptr && (slab->us_flags & UMA_SLAB_MALLOC) &&
	    slab->us_size == 4 * PAGE_SIZE && page_says_slab(p, slab);
	bool taken = vm_kmem_map_free == free0 - 4 * PAGE_SIZE;
	vm_page *m = PHYS_TO_VM_PAGE(kvtop(reinterpret_cast<vm_offset_t>(p)));
	free(p, M_KMEMTEST);
	*accounted = taken && vm_kmem_map_free == free0;
	return ok && !(m->flags & PG_SLAB);
}

void
check_large()
{
	// Background threads (the entropy harvester, the software interrupts)
	// may allocate between the reads: a few tries find a quiet moment.
	bool ok = true, accounted = false;
	for (int tries = 0; ok && !accounted && tries < 5; tries++)
		ok = large_once(&accounted);
	ok = ok && accounted;
	report("large malloc in kmem_map", ok);
}

void
check_sf_buf()
{
	vm_page *m = vm_page_alloc(nullptr, 0, VM_ALLOC_NOOBJ | VM_ALLOC_WIRED);
	int used0 = nsfbufsused;
	sf_buf *sf = sf_buf_alloc(m, 0);
	auto *w = reinterpret_cast<volatile uint32_t *>(sf_buf_kva(sf));
	for (int i = 0; i < PAGE_SIZE / 4; i++)
		w[i] = 0x9e3779b9u * uint32_t(i + 1);
	bool ok = kvtop(sf_buf_kva(sf)) == VM_PAGE_TO_PHYS(m) && nsfbufsused == used0 + 1;
	// The same page again: the same buffer, one more reference.
	sf_buf *again = sf_buf_alloc(m, SFB_NOWAIT);
	ok = ok && again == sf && sf->ref_count == 2 && nsfbufsused == used0 + 1;
	sf_buf_free(again);
	sf_buf_free(sf);
	// Read back through a window of its own.
	vm_offset_t va = kmem_alloc_nofault(kernel_map, PAGE_SIZE);
	pmap_qenter(va, &m, 1);
	auto *r = reinterpret_cast<volatile uint32_t *>(va);
	for (int i = 0; i < PAGE_SIZE / 4 && ok; i++)
		ok = r[i] == 0x9e3779b9u * uint32_t(i + 1);
	pmap_qremove(va, 1);
	kmem_free(kernel_map, va, PAGE_SIZE);
	ok = ok && nsfbufsused == used0 && nsfbufspeak >= used0 + 1;
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unwire(m, 0);
	vm_page_free(m);
	mtx_unlock(&vm_page_queue_mtx);
	report("sf_buf reads back what was written", ok);
}

void
bench_malloc_free()
{
	constexpr int PAIRS = 100000;
	timespec t0, t1;
	nanouptime(&t0);
	for (int i = 0; i < PAIRS; i++)
		free(malloc(64, M_KMEMTEST, M_WAITOK), M_KMEMTEST);
	nanouptime(&t1);
	int64_t ns = int64_t(t1.tv_sec - t0.tv_sec) * 1000000000 + (t1.tv_nsec - t0.tv_nsec);
	printf("selftest: kmem malloc/free %d ns per pair\n", int(ns / PAIRS));
}

// Five pages below 16 MiB that stay inside one 64 KiB block, as an ISA
// DMA buffer needs: physically one run, writable, and given back whole.
void
check_contig()
{
	constexpr u_long SIZE = 5 * PAGE_SIZE;
	u_int free0 = cnt.v_free_count;
	auto *p = static_cast<uint8_t *>(contigmalloc(SIZE, M_KMEMTEST, M_ZERO, 0, 0x1000000,
	    PAGE_SIZE, 0x10000));
	bool ok = p != nullptr;
	vm_paddr_t first = ok ? kvtop(reinterpret_cast<vm_offset_t>(p)) : 0;
	for (u_long off = 0; ok && off < SIZE; off += PAGE_SIZE)
		ok = kvtop(reinterpret_cast<vm_offset_t>(p) + off) == first + off && p[off] == 0;
	ok = ok && first + SIZE <= 0x1000000 && (first >> 16) == ((first + SIZE - 1) >> 16);
	if (ok) {
		memset(p, 0x5a, SIZE);
		ok = p[SIZE - 1] == 0x5a;
	}
	if (p != nullptr)
		contigfree(p, SIZE, M_KMEMTEST);
	report("contigmalloc run below 16 MiB in one 64 KiB block", ok);
	report("contigfree gives the pages back", cnt.v_free_count + 2 >= free0);
}

// The idle process clears free pages while the machine has nothing to do.
void
check_pagezero()
{
	bool found = false;
	sx_slock(&allproc_lock);
	for (proc *q = allproc.first(); q != nullptr; q = allproc.next(q))
		if (strcmp(q->p_comm, "pagezero") == 0 && (q->p_flag & P_NOLOAD))
			found = true;
	sx_sunlock(&allproc_lock);
	report("pagezero process", found);
	int chan;
	for (int i = 0; i < 50 && cnt_prezero == 0; i++)
		(void)tsleep(&chan, PWAIT, "stzero", hz / 10);
	report("idle time zeroes free pages", cnt_prezero > 0 && vm_page_zero_count > 0);
}

void
vm_kmem_selftest(void *)
{
	if (selftest_enabled("kstack_guard")) {
		thread td{};
		if (!vm_thread_new(&td, 0))
			selftest_exit(false);
		auto *guard = reinterpret_cast<volatile int *>(td.td_kstack - 4);
		printf("selftest: touching the guard page at %p\n", guard);
		*guard = 1;
		printf("selftest: the guard page took the write\n");
		selftest_exit(false);
	}
	if (!selftest_enabled("kmem"))
		return;
	check_maps();
	check_zone();
	check_buckets();
	check_large();
	check_sf_buf();
	check_contig();
	check_pagezero();
	bench_malloc_free();
	selftest_exit(!failed);
}

} // namespace

SYSINIT(vm_kmem_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, vm_kmem_selftest, nullptr);

} // namespace kernel
