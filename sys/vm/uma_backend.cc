// The zone allocator's page supply. Before the kernel memory map exists,
// runs of pages come from the machine's early page region, with one slab
// word per page standing in for the page record; once kmeminit attaches
// kmem_map, pages come from kmem_malloc(kmem_map) and the slab of a page
// is kept in its page record (object, PG_SLAB). Early pages stay with
// their slabs and go back to the region when freed.
//
// This is the only file that knows where slab pages come from.

#include "sys/mutex.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "machine/early_alloc.h"
#include "machine/param.h"
#include "vm/pmap.h"
#include "vm/uma_backend.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

mtx early_pages_mtx;
uint8_t *region;	// first page handed out
int region_pages;	// pages handed out from region
int free_pages;
int hint;		// no free page below it
uma_slab_t *slabmap;	// one word per page
uint8_t *usedmap;	// 1 per page held
vm_map *pages_map;	// kmem_map once attached

void
backend_setup()
{
	if (region != nullptr)
		return;
	uint8_t *base;
	int npages;
	early_page_region(&base, &npages);
	// The maps live in the region's first pages.
	int mapbytes = npages * int(sizeof(uma_slab_t) + 1);
	int mappages = (mapbytes + PAGE_SIZE - 1) / PAGE_SIZE;
	slabmap = reinterpret_cast<uma_slab_t *>(base);
	usedmap = base + npages * sizeof(uma_slab_t);
	bzero(base, size_t(mappages) * PAGE_SIZE);
	region = base + size_t(mappages) * PAGE_SIZE;
	region_pages = npages - mappages;
	free_pages = region_pages;
	hint = 0;
	mtx_init(&early_pages_mtx, "UMA early pages", nullptr, MTX_DEF);
}

int
page_index(const void *va)
{
	auto p = static_cast<const uint8_t *>(va);
	if (region == nullptr || p < region || p >= region + size_t(region_pages) * PAGE_SIZE)
		return -1;
	return int(size_t(p - region) / PAGE_SIZE);
}

// First fit from the hint; caller holds early_pages_mtx.
int
find_run(int npages)
{
	int run = 0;
	for (int i = hint; i < region_pages; i++) {
		if (usedmap[i]) {
			run = 0;
			continue;
		}
		if (++run == npages)
			return i - npages + 1;
	}
	return -1;
}

// Caller holds early_pages_mtx.
void *
take_run_locked(int npages)
{
	if (npages <= 0 || npages > free_pages)
		return nullptr;
	int first = find_run(npages);
	if (first < 0)
		return nullptr;
	for (int i = first; i < first + npages; i++)
		usedmap[i] = 1;
	free_pages -= npages;
	if (first == hint)
		while (hint < region_pages && usedmap[hint])
			hint++;
	return region + size_t(first) * PAGE_SIZE;
}

void *
take_run(int npages)
{
	mtx_lock(&early_pages_mtx);
	void *p = take_run_locked(npages);
	mtx_unlock(&early_pages_mtx);
	return p;
}

// Threads asleep until the region's pages are freed, on free_pages.
int early_pages_waiters;

// A waiting request the region cannot serve now: sleeps until pages are
// freed, as the page allocator's waiters do, with early_pages_mtx held
// and released while asleep. Panics where no page could ever come: a run
// larger than the whole region, or no other thread to free one (start-up,
// a critical section).
void
wait_for_early_pages(int npages)
{
	const char *never = nullptr;
	if (npages > region_pages)
		never = "more than the early page region holds";
	else if (cold)
		never = "at start-up, where nothing frees pages";
	else if (curthread == nullptr || curthread->td_critnest != 0)
		never = "in a critical section";
	if (never != nullptr) {
		mtx_unlock(&early_pages_mtx);
		panic("UMA: no pages for a waiting allocation of %d pages (%d free): %s",
		    npages, free_pages, never);
	}
	early_pages_waiters++;
	(void)msleep(&free_pages, &early_pages_mtx, PVM, "vmwait", 0);
	early_pages_waiters--;
}

} // namespace

void *
uma_backend_boot_pages(int npages)
{
	backend_setup();
	void *p = take_run(npages);
	if (p == nullptr)
		panic("UMA: no boot pages");
	return p;
}

void
uma_backend_attach(vm_map *map)
{
	backend_setup();
	pages_map = map;
}

vm_map *
uma_backend_map()
{
	return pages_map;
}

void *
uma_backend_alloc(int bytes, uint8_t *pflag, int wait)
{
	backend_setup();
	*pflag = UMA_SLAB_KMEM;
	if (bytes <= 0 || early_pages_fail())
		return nullptr;
	if (pages_map != nullptr)
		return reinterpret_cast<void *>(kmem_malloc(pages_map, vm_size_t(bytes), wait));
	int npages = int((unsigned(bytes) + PAGE_MASK) / PAGE_SIZE);
	bool waitok = (wait & (M_WAITOK | M_NOWAIT)) == M_WAITOK;
	mtx_lock(&early_pages_mtx);
	void *p;
	while ((p = take_run_locked(npages)) == nullptr && waitok)
		wait_for_early_pages(npages);
	mtx_unlock(&early_pages_mtx);
	// The pages may hold blocks freed (and checked) under another size.
	if (p != nullptr)
		md_malloc_given(p, static_cast<unsigned long>(bytes));
	if (p != nullptr && (wait & M_ZERO))
		bzero(p, size_t(bytes));
	return p;
}

void
uma_backend_wait(mtx *lock)
{
	mtx_unlock(lock);
	if (pages_map != nullptr) {
		(void)tsleep(&cnt.v_free_count, PVM, "vmwait", hz);
	} else {
		mtx_lock(&early_pages_mtx);
		early_pages_waiters++;
		(void)msleep(&free_pages, &early_pages_mtx, PVM, "vmwait", hz);
		early_pages_waiters--;
		mtx_unlock(&early_pages_mtx);
	}
	mtx_lock(lock);
}

void
uma_backend_free(void *va, int bytes, uint8_t)
{
	int first = page_index(va);
	int npages = int((unsigned(bytes) + PAGE_MASK) / PAGE_SIZE);
	if (first < 0 && pages_map != nullptr) {
		kmem_free(pages_map, reinterpret_cast<vm_offset_t>(va), vm_size_t(bytes));
		return;
	}
	if (first < 0 || first + npages > region_pages)
		panic("UMA: freeing pages %p not from the page supply", va);
	mtx_lock(&early_pages_mtx);
	for (int i = first; i < first + npages; i++) {
		if (!usedmap[i])
			panic("UMA: page %p freed twice", region + size_t(i) * PAGE_SIZE);
		usedmap[i] = 0;
		slabmap[i] = nullptr;
	}
	free_pages += npages;
	if (first < hint)
		hint = first;
	if (early_pages_waiters > 0)
		wakeup(&free_pages);
	mtx_unlock(&early_pages_mtx);
}

namespace {

// The page record behind a kernel address, or null when nothing is mapped
// there or the frame has no record. Inline: every free of kernel malloc
// looks its slab up through it.
[[gnu::always_inline]] inline vm_page *
kva_page(const void *va)
{
	if (vm_page_array == nullptr)
		return nullptr;
	vm_paddr_t pa = pmap_kernel_extract(reinterpret_cast<vm_offset_t>(va));
	long frame = long(pa >> PAGE_SHIFT);
	if (pa == 0 || frame < first_page || frame - first_page >= vm_page_array_size)
		return nullptr;
	return PHYS_TO_VM_PAGE(pa);
}

} // namespace

uma_slab_t
vtoslab(const void *va)
{
	int i = page_index(va);
	if (i >= 0)
		return slabmap[i];
	vm_page *m = kva_page(va);
	if (m == nullptr || !(m->flags & PG_SLAB))
		return nullptr;
	return reinterpret_cast<uma_slab_t>(m->object);
}

void
vsetslab(const void *va, uma_slab_t slab)
{
	int i = page_index(va);
	if (i >= 0) {
		slabmap[i] = slab;
		return;
	}
	vm_page *m = kva_page(va);
	if (m == nullptr)
		panic("UMA: slab page %p has no page record", va);
	if (slab != nullptr) {
		m->object = reinterpret_cast<vm_object *>(slab);
		m->flags |= PG_SLAB;
		return;
	}
	// Back to its owner: pages of the kernel memory map belong to
	// kmem_object, others to nothing.
	vm_offset_t a = reinterpret_cast<vm_offset_t>(va);
	bool kmem = pages_map != nullptr && a >= vm_map_min(pages_map) &&
	    a < vm_map_max(pages_map);
	m->object = kmem ? kmem_object : nullptr;
	m->flags &= ~PG_SLAB;
}

int
uma_backend_free_pages()
{
	return free_pages;
}

} // namespace kernel

namespace kernel {

// The bucket switch turns buckets off when the supply runs low: below one
// page in 64 of the region free.
bool
uma_pages_short()
{
	if (pages_map != nullptr)
		return cnt.v_free_count < cnt.v_free_min;
	return region != nullptr && free_pages < region_pages / 64;
}

} // namespace kernel
