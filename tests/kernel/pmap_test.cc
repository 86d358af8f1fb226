// Self-test of the physical map on the real page tables: kernel mappings
// and their invalidation, a user address space with its page tables, pv
// lists and the processor's referenced and modified bits, and a pv pool run
// dry. Each check prints one line; the system test reads them.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/uma_int.h"
#include "vm/vm_extern.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"

namespace kernel {

namespace {

bool failed;

void
expect(bool ok, const char *what)
{
	printf("selftest: pmap %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failed = true;
}

vm_page *
page(int i)
{
	vm_page *m = vm_page_alloc(nullptr, i, VM_ALLOC_NOOBJ | VM_ALLOC_SYSTEM | VM_ALLOC_WIRED);
	if (m == nullptr)
		panic("pmap selftest: no page");
	return m;
}

volatile uint32_t *
word(vm_offset_t va)
{
	return reinterpret_cast<volatile uint32_t *>(va);
}

// Fills a page through a kernel window.
void
fill(vm_offset_t window, vm_page *m, uint32_t v)
{
	pmap_kenter(window, VM_PAGE_TO_PHYS(m));
	pmap_invalidate_page(kernel_pmap, window);
	for (int i = 0; i < PAGE_SIZE / 4; i++)
		word(window)[i] = v;
}

bool
page_is(vm_offset_t window, vm_page *m, uint32_t v)
{
	pmap_kenter(window, VM_PAGE_TO_PHYS(m));
	pmap_invalidate_page(kernel_pmap, window);
	for (int i = 0; i < PAGE_SIZE / 4; i++)
		if (word(window)[i] != v)
			return false;
	return true;
}

void
kernel_mappings(vm_offset_t win, vm_page *m1, vm_page *m2)
{
	vm_paddr_t pa1 = VM_PAGE_TO_PHYS(m1), pa2 = VM_PAGE_TO_PHYS(m2);
	fill(win, m1, 0x11111111);
	fill(win + PAGE_SIZE, m2, 0x22222222);

	pmap_kenter(win, pa1);
	pmap_invalidate_page(kernel_pmap, win);
	expect(pmap_kextract(win + 0x123) == pa1 + 0x123, "kextract");
	expect(pmap_extract(kernel_pmap, win + 0x456) == pa1 + 0x456, "extract kernel");
	(void)*word(win);	// the translation is now cached
	pmap_kenter(win, pa2);
	// pmap_kenter leaves invalidation to its caller: until then the old
	// translation may still be used.
	uint32_t stale = *word(win);
	pmap_invalidate_page(kernel_pmap, win);
	printf("selftest: pmap before invalidation %#x\n", stale);
	expect(*word(win) == 0x22222222, "remap visible after invalidation");
	pmap_kremove(win);
	pmap_invalidate_page(kernel_pmap, win);
	expect(pmap_kextract(win) == 0, "kremove");

	vm_page *pages[2] = {m2, m1};
	pmap_qenter(win, pages, 2);
	expect(*word(win) == 0x22222222 && *word(win + PAGE_SIZE) == 0x11111111 &&
	    pmap_kextract(win + PAGE_SIZE) == pa1, "qenter");
	pmap_qremove(win, 2);
	expect(pmap_kextract(win) == 0 && pmap_kextract(win + PAGE_SIZE) == 0, "qremove");

	vm_offset_t virt = win;
	vm_offset_t start = pmap_map(&virt, pa1, pa1 + PAGE_SIZE, VM_PROT_READ);
	expect(start == win && virt == win + PAGE_SIZE && *word(win) == 0x11111111, "map");

	auto *tmp = static_cast<volatile uint32_t *>(pmap_kenter_temporary(pa2, 3));
	expect(tmp == reinterpret_cast<volatile uint32_t *>(crashdumpmap) &&
	    tmp[3 * PAGE_SIZE / 4] == 0x22222222, "kenter_temporary");
	pmap_kremove(vm_offset_t(crashdumpmap) + 3 * PAGE_SIZE);

	pmap_copy_page(m2, m1);
	expect(page_is(win, m1, 0x22222222), "copy_page");
	pmap_zero_page_area(m1, 8, 16);
	pmap_kenter(win, pa1);
	pmap_invalidate_page(kernel_pmap, win);
	expect(word(win)[1] == 0x22222222 && word(win)[2] == 0 && word(win)[5] == 0 &&
	    word(win)[6] == 0x22222222, "zero_page_area");
	pmap_zero_page(m1);
	expect(page_is(win, m1, 0), "zero_page");
	pmap_zero_page_idle(m2);
	expect(page_is(win, m2, 0), "zero_page_idle");
	pmap_kremove(win);
	pmap_invalidate_page(kernel_pmap, win);

	expect(pmap_mapdev(0xa0000, 0x20000) == reinterpret_cast<void *>(KERNBASE + 0xa0000),
	    "mapdev low");
	pmap_unmapdev(KERNBASE + 0xa0000, 0x20000);
	expect(pmap_kextract(KERNBASE + 0xa0000) == 0xa0000, "unmapdev keeps the low mapping");
	// Straddling the page boundary takes two pages of new kernel space.
	vm_offset_t dev = vm_offset_t(pmap_mapdev(0xfebc0ff0, 0x20));
	expect(dev >= KERNBASE + KERNLOAD &&
	    (dev & PAGE_MASK) == 0xff0 && pmap_kextract(dev) == 0xfebc0ff0 &&
	    pmap_kextract(dev + 0x10) == 0xfebc1000, "mapdev high");
	pmap_unmapdev(dev, 0x20);
	expect(pmap_kextract(trunc_page(dev)) == 0 && pmap_kextract(trunc_page(dev) + PAGE_SIZE) == 0,
	    "unmapdev");
}

// Kernel addresses are looked up without the pmap lock (the allocator does
// it on every free): a mapped page, an emptied entry, a directory slot
// with no page table and the image's 4 MiB pages all answer as the
// directory and the self-map say.
void
kernel_extract(vm_offset_t win, vm_page *m)
{
	vm_paddr_t pa = VM_PAGE_TO_PHYS(m);
	pmap_kenter(win, pa);
	pmap_invalidate_page(kernel_pmap, win);
	bool mapped = pmap_extract(kernel_pmap, win + 0x789) == pa + 0x789;
	pmap_kremove(win);
	pmap_invalidate_page(kernel_pmap, win);
	expect(mapped && pmap_extract(kernel_pmap, win + 0x789) == 0x789 &&
	    pmap_extract(kernel_pmap, win) == 0, "extract kernel page and emptied entry");

	u_int slot = pdir_slot(KERNBASE);
	while (slot < pdir_slot(KVA_END) && kernel_pmap->pdir[slot] != 0)
		slot++;
	vm_offset_t hole = (vm_offset_t(slot) << PDRSHIFT) + 0x1234;
	expect(slot < pdir_slot(KVA_END) && pmap_extract(kernel_pmap, hole) == 0 &&
	    pmap_kextract(hole) == 0, "extract kernel slot without page table");

	// The image is mapped at KERNBASE plus its physical address.
	vm_offset_t text = reinterpret_cast<vm_offset_t>(&expect);
	bool large = (kernel_pmap->pdir[pdir_slot(text)] & PG_PS) != 0;
	printf("selftest: pmap image in %s pages\n", large ? "4 MiB" : "4 KiB");
	// Elsewhere in the same large page: the offset comes from the address.
	vm_offset_t other = (text & ~vm_offset_t(PDRMASK)) | ((text + NBPDR / 2) & PDRMASK);
	expect(large == (pseflag != 0) && pmap_extract(kernel_pmap, text) == text - KERNBASE &&
	    (!large || pmap_extract(kernel_pmap, other) == other - KERNBASE) &&
	    pmap_kextract(text) == text - KERNBASE, "extract kernel image");
}

// Loads pm, runs f with it, and goes back to the boot directory.
template <class F>
void
with_pmap(pmap *pm, F f)
{
	pmap_activate_pmap(curthread, pm);
	f();
	pmap_activate_pmap(curthread, kernel_pmap);
	pm->active = 0;
}

pt_entry_t
pte_of(pmap *pm, vm_offset_t va)
{
	mtx_guard g(&pm->lock);
	pt_entry_t *pte = pmap_pte(pm, va);
	pt_entry_t v = pte ? *pte : 0;
	if (pte)
		pmap_pte_release(pte);
	return v;
}

constexpr vm_offset_t UVA = 0x10000000;

void
user_space(pmap *pm, vm_page *m1, vm_page *m2)
{
	vm_paddr_t pa1 = VM_PAGE_TO_PHYS(m1);
	pmap_pinit(pm);
	expect(pm->resident_pages == 0 && (pm->pdir[PTDPTDI] & PG_FRAME) ==
	    pmap_kextract(vm_offset_t(pm->pdir)) && pm->pdir[KPTDI] == *PTD_entry(KPTDI),
	    "pinit");

	pmap_enter(pm, UVA, m1, VM_PROT_READ | VM_PROT_WRITE, false);
	// The page table counts as a resident page.
	expect(pm->resident_pages == 2 && m1->md.pv_count == 1 &&
	    m1->md.pv_list.first()->pv_pmap == pm && m1->md.pv_list.first()->pv_va == UVA,
	    "enter pv");
	expect(pmap_extract(pm, UVA + 0x123) == pa1 + 0x123, "extract user");
	expect(pmap_extract(pm, UVA + PAGE_SIZE + 0x123) == 0x123, "extract empty entry");
	expect(pmap_extract(pm, UVA + NBPDR) == 0, "extract no page table");
	expect(pmap_is_prefaultable(pm, UVA + PAGE_SIZE) && !pmap_is_prefaultable(pm, UVA),
	    "prefaultable");

	// A new entry starts accessed, never modified.
	mtx_lock(&vm_page_queue_mtx);
	bool clean = !pmap_is_modified(m1) && pmap_ts_referenced(m1) == 1 &&
	    pmap_ts_referenced(m1) == 0;
	mtx_unlock(&vm_page_queue_mtx);
	expect(clean && !(pte_of(pm, UVA) & (PG_M | PG_A)), "fresh mapping clean");
	with_pmap(pm, [] { *word(UVA + 4) = 0xabcd; });
	mtx_lock(&vm_page_queue_mtx);
	bool modified = pmap_is_modified(m1);
	int refs = pmap_ts_referenced(m1), again = pmap_ts_referenced(m1);
	mtx_unlock(&vm_page_queue_mtx);
	expect(modified && refs == 1 && again == 0, "write sets modified and referenced");
	expect(pmap_mincore(pm, UVA) == (MINCORE_INCORE | MINCORE_MODIFIED |
	    MINCORE_MODIFIED_OTHER), "mincore");
	mtx_lock(&vm_page_queue_mtx);
	pmap_clear_modify(m1);
	modified = pmap_is_modified(m1);
	mtx_unlock(&vm_page_queue_mtx);
	expect(!modified, "clear_modify");

	// Same page, same rights: the processor's bits stay.
	with_pmap(pm, [] { (void)*word(UVA); });
	pmap_enter(pm, UVA, m1, VM_PROT_READ | VM_PROT_WRITE, false);
	expect((pte_of(pm, UVA) & PG_A) && pm->resident_pages == 2, "re-enter keeps bits");
	pmap_enter(pm, UVA, m1, VM_PROT_READ | VM_PROT_WRITE, true);
	expect(pm->wired_pages == 1 && pm->resident_pages == 2 && m1->md.pv_count == 1, "wire");
	pmap_change_wiring(pm, UVA, false);
	expect(pm->wired_pages == 0 && !(pte_of(pm, UVA) & PG_W), "change_wiring");

	// Write-protection takes effect at once for the loaded pmap.
	pmap_protect(pm, UVA, UVA + PAGE_SIZE, VM_PROT_READ);
	expect(!(pte_of(pm, UVA) & PG_RW) && (pte_of(pm, UVA) & PG_V), "protect read-only");

	pmap_enter(pm, UVA + NBPDR, m1, VM_PROT_READ | VM_PROT_WRITE, false);
	pmap_enter(pm, UVA + PAGE_SIZE, m2, VM_PROT_READ | VM_PROT_WRITE, false);
	expect(m1->md.pv_count == 2 && pm->resident_pages == 5 && pmap_page_exists_quick(pm, m1),
	    "second mapping");
	mtx_lock(&vm_page_queue_mtx);
	vm_page_flag_set(m1, PG_WRITEABLE);
	pmap_page_protect(m1, VM_PROT_READ);
	mtx_unlock(&vm_page_queue_mtx);
	expect(!(pte_of(pm, UVA + NBPDR) & PG_RW) && (pte_of(pm, UVA + PAGE_SIZE) & PG_RW) &&
	    !(m1->flags & PG_WRITEABLE), "page_protect");

	mtx_lock(&vm_page_queue_mtx);
	pmap_remove_all(m1);
	mtx_unlock(&vm_page_queue_mtx);
	// The second slot's table held only m1's mapping: it goes with it.
	expect(m1->md.pv_count == 0 && m1->md.pv_list.empty() && pm->resident_pages == 2 &&
	    pm->pdir[pdir_slot(UVA + NBPDR)] == 0 && pmap_extract(pm, UVA) == 0, "remove_all");

	pmap_remove(pm, UVA, UVA + NBPDR);
	expect(pm->resident_pages == 0 && pm->pdir[pdir_slot(UVA)] == 0 && m2->md.pv_count == 0,
	    "remove releases page table");
}

// Eight mappings of one page, all referenced: one call clears five.
void
referenced_limit(pmap *pm, vm_page *m)
{
	for (int i = 0; i < 8; i++)
		pmap_enter(pm, UVA + i * PAGE_SIZE, m, VM_PROT_READ, false);
	with_pmap(pm, [] {
		for (int i = 0; i < 8; i++)
			(void)*word(UVA + i * PAGE_SIZE);
	});
	mtx_lock(&vm_page_queue_mtx);
	int n = pmap_ts_referenced(m);
	mtx_unlock(&vm_page_queue_mtx);
	int left = 0;
	for (int i = 0; i < 8; i++)
		if (pte_of(pm, UVA + i * PAGE_SIZE) & PG_A)
			left++;
	expect(n == 5 && left == 3, "ts_referenced stops at five");
	pmap_protect(pm, UVA, UVA + 8 * PAGE_SIZE, VM_PROT_EXECUTE);
	expect(pm->resident_pages == 0 && m->md.pv_count == 0, "protect execute-only removes");
}

// Exit-time removal, prefaulting, holding and unmanaged pages.
void
user_extras(pmap *pm, vm_page *m)
{
	pmap_enter(pm, UVA, m, VM_PROT_READ, true);
	pmap_enter(pm, UVA + PAGE_SIZE, m, VM_PROT_READ, false);
	pmap_remove_pages(pm, 0, UPT_MIN_ADDRESS);
	expect(pm->resident_pages == 3 && m->md.pv_count == 2, "remove_pages needs the loaded pmap");
	with_pmap(pm, [&] { pmap_remove_pages(pm, 0, UPT_MIN_ADDRESS); });
	expect(pm->resident_pages == 2 && pm->wired_pages == 1 && m->md.pv_count == 1 &&
	    pmap_extract(pm, UVA) == VM_PAGE_TO_PHYS(m), "remove_pages keeps wired mappings");

	int hold = m->hold_count;
	expect(pmap_extract_and_hold(pm, UVA, VM_PROT_WRITE) == nullptr &&
	    pmap_extract_and_hold(pm, UVA, VM_PROT_READ) == m && m->hold_count == hold + 1,
	    "extract_and_hold");

	vm_page *mpte = nullptr, *again = nullptr;
	with_pmap(pm, [&] {
		mtx_lock(&vm_page_queue_mtx);
		mpte = pmap_enter_quick(pm, UVA + 2 * PAGE_SIZE, m, VM_PROT_ALL, nullptr);
		again = pmap_enter_quick(pm, UVA + 2 * PAGE_SIZE, m, VM_PROT_ALL, mpte);
		mtx_unlock(&vm_page_queue_mtx);
	});
	pt_entry_t q = pte_of(pm, UVA + 2 * PAGE_SIZE);
	expect(mpte != nullptr && mpte->pindex == pdir_slot(UVA) && again == nullptr &&
	    (q & (PG_V | PG_U | PG_MANAGED | PG_RW)) == (PG_V | PG_U | PG_MANAGED) &&
	    pm->resident_pages == 3 && m->md.pv_count == 2, "enter_quick read-only");

	// A fictitious page is mapped without a pv entry.
	static vm_page fake;
	fake.phys_addr = VM_PAGE_TO_PHYS(m);
	fake.flags = PG_FAKE;
	pmap_page_init(&fake);
	pmap_enter(pm, UVA + 3 * PAGE_SIZE, &fake, VM_PROT_READ | VM_PROT_WRITE, false);
	with_pmap(pm, [] { *word(UVA + 3 * PAGE_SIZE) = 1; });
	expect(pmap_mincore(pm, UVA + 3 * PAGE_SIZE) == MINCORE_INCORE && fake.md.pv_count == 0 &&
	    m->md.pv_count == 2, "mincore of an unmanaged mapping");
	mtx_lock(&vm_page_queue_mtx);
	bool fake_answers = !pmap_is_modified(&fake) && pmap_ts_referenced(&fake) == 0;
	mtx_unlock(&vm_page_queue_mtx);
	expect(fake_answers, "fictitious page answers nothing");

	pmap_remove(pm, UVA, UVA + 4 * PAGE_SIZE);
	expect(pm->resident_pages == 0 && pm->wired_pages == 0 && m->md.pv_count == 0,
	    "remove counts");

	// Only whole, aligned 4 MiB ranges are premapped.
	pmap_object_init_pt(pm, UVA + PAGE_SIZE, nullptr, 0, NBPDR);
	pmap_object_init_pt(pm, UVA, nullptr, 0, PAGE_SIZE);
	expect(pm->resident_pages == 0 && pm->pdir[pdir_slot(UVA)] == 0,
	    "object_init_pt needs 4 MiB alignment");
}

// The pool runs dry: the failing allocation changes nothing, the daemons
// are woken once, and pmap_copy stops before it takes the last entries.
void
pv_exhaustion(pmap *src, pmap *dst, vm_page *m)
{
	pmap_enter(src, UVA, m, VM_PROT_READ, false);
	int waken_before = pmap_pagedaemon_waken;
	pmap_pagedaemon_waken = 0;
	int base = pv_entry_count;
	pv_entry *head = nullptr;
	int got = 0;
	mtx_lock(&vm_page_queue_mtx);
	bool woken_once = true;
	for (pv_entry *pv; (pv = get_pv_entry()) != nullptr; got++) {
		pv->pv_pmap = reinterpret_cast<pmap *>(head);
		head = pv;
		if (pv_entry_count <= pv_entry_high_water && pmap_pagedaemon_waken != 0)
			woken_once = false;
		if (pv_entry_count > pv_entry_high_water + 1 && pmap_pagedaemon_waken != 1)
			woken_once = false;
	}
	int at_limit = pv_entry_count;
	bool refused_again = get_pv_entry() == nullptr && pv_entry_count == at_limit;
	mtx_unlock(&vm_page_queue_mtx);
	printf("selftest: pmap pv pool %d of %d, high water %d\n", at_limit, pv_entry_max,
	    pv_entry_high_water);
	// The zone is bounded in whole pages: it serves pv_entry_max entries
	// and at most the rest of the last page.
	int per_page = pvzone->uz_keg->uk_ipers;
	expect(at_limit >= pv_entry_max && at_limit < pv_entry_max + per_page &&
	    base + got == at_limit && refused_again, "pv pool refuses at its limit");
	expect(woken_once && pmap_pagedaemon_waken == 1, "daemons woken once past high water");

	pmap_pinit(dst);
	with_pmap(src, [&] { pmap_copy(dst, src, UVA, PAGE_SIZE, UVA); });
	expect(dst->resident_pages == 0 && m->md.pv_count == 1, "copy stops near the limit");

	mtx_lock(&vm_page_queue_mtx);
	while (head != nullptr) {
		pv_entry *next = reinterpret_cast<pv_entry *>(head->pv_pmap);
		free_pv_entry(head);
		head = next;
	}
	mtx_unlock(&vm_page_queue_mtx);
	pmap_pagedaemon_waken = waken_before;
	expect(pv_entry_count == base, "pv entries returned");

	with_pmap(src, [&] { pmap_copy(dst, src, UVA, PAGE_SIZE, UVA); });
	expect(dst->resident_pages == 2 && m->md.pv_count == 2 &&
	    pmap_extract(dst, UVA) == VM_PAGE_TO_PHYS(m) && !(pte_of(dst, UVA) & (PG_A | PG_M)),
	    "copy");
	pmap_copy(dst, src, UVA + PAGE_SIZE, PAGE_SIZE, UVA);
	expect(dst->resident_pages == 2, "copy to another address does nothing");
	pmap_remove(src, UVA, UVA + PAGE_SIZE);
	pmap_remove(dst, UVA, UVA + PAGE_SIZE);
	pmap_release(dst);
}

void
grow_kernel(pmap *pm)
{
	pmap_growkernel(KERNBASE - 1);	// only takes stock of the boot tables
	vm_offset_t end = kernel_vm_end;
	u_int slot = pdir_slot(end);
	pmap_growkernel(end + 1);
	expect(kernel_vm_end == end + NBPDR && *PTD_entry(slot) != 0 &&
	    pm->pdir[slot] == *PTD_entry(slot), "growkernel reaches every pmap");
	pmap_growkernel(KERNBASE - 1);
	expect(kernel_vm_end == end + NBPDR, "growkernel below kernbase");

	u_long size = 0, free = 0;
	size_t len = sizeof(size);
	int e1 = kernel_sysctlbyname(nullptr, "vm.kvm_size", &size, &len, nullptr, 0, nullptr, 0);
	len = sizeof(free);
	int e2 = kernel_sysctlbyname(nullptr, "vm.kvm_free", &free, &len, nullptr, 0, nullptr, 0);
	printf("selftest: pmap vm.kvm_size %#lx\n", size);
	printf("selftest: pmap vm.kvm_free %#lx\n", free);
	expect(e1 == 0 && e2 == 0 && free == KVA_END - kernel_vm_end, "kvm sysctls");
}

pmap upm, upm2;

// The boot runs the VM start-up once it is registered; until then the
// self-test starts it here.
void
vm_started()
{
	if (kernel_map == nullptr)
		vm_mem_init(nullptr);
}

void
pmap_selftest(void *)
{
	if (!selftest_enabled("pmap"))
		return;
	vm_started();
	vm_page *m1 = page(0), *m2 = page(1);
	vm_offset_t win = kmem_alloc_nofault(kernel_map, 2 * PAGE_SIZE);
	kernel_mappings(win, m1, m2);
	kernel_extract(win, m1);
	user_space(&upm, m1, m2);
	referenced_limit(&upm, m2);
	user_extras(&upm, m2);
	pv_exhaustion(&upm, &upm2, m1);
	grow_kernel(&upm);
	pmap_release(&upm);
	selftest_exit(!failed);
}
SYSINIT(pmap_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, pmap_selftest, nullptr);

// A pmap_enter that finds the pool empty panics before it changes the old
// mapping or any count.
void
pmap_pvpanic_selftest(void *)
{
	if (!selftest_enabled("pmap_pvpanic"))
		return;
	vm_started();
	vm_page *m1 = page(0), *m2 = page(1);
	pmap_pinit(&upm);
	pmap_enter(&upm, UVA, m1, VM_PROT_READ, false);
	mtx_lock(&vm_page_queue_mtx);
	while (get_pv_entry() != nullptr)
		;
	mtx_unlock(&vm_page_queue_mtx);
	printf("selftest: pmap_pvpanic resident %ld pv %d\n", upm.resident_pages, m1->md.pv_count);
	pmap_enter(&upm, UVA, m2, VM_PROT_READ, false);
	printf("selftest: pmap_pvpanic not reached\n");
	selftest_exit(false);
}
SYSINIT(pmap_pvpanic_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, pmap_pvpanic_selftest,
    nullptr);

} // namespace

} // namespace kernel
