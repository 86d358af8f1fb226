// The host machine's physical map: a recording fake over the host page
// array. Nothing is translated; calls are recorded and the mapping table
// answers the questions the VM asks about pages.

#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sys/systm.h"
#include "machine/host_pmap.h"
#include "sys/errno.h"
#include "sys/ptrace.h"

namespace kernel {

pmap kernel_pmap_store;
// Only ever raised, by pmap_growkernel; nothing here maps memory up to it.
vm_offset_t kernel_vm_end;
vm_offset_t virtual_avail;
vm_offset_t virtual_end;
int pmap_pagedaemon_waken;

namespace {

uint8_t *phys_mem;
vm_paddr_t phys_size;
// Physical memory lives in a memory file, so that buffer windows can map
// its pages at a second address as the real machine's page tables do.
int phys_fd = -1;

// The buffer-window arena: address space reserved once, handed out in
// whole pages, with pages of phys_fd mapped into it by pmap_qenter.
constexpr size_t window_arena_pages = 16384;	// 64 MiB
uint8_t *window_arena;
// One flag for each arena page, true while buf_window_alloc has it handed out. host_phys_init
// clears the flags but keeps the reservation.
std::vector<bool> window_used;

// False for any address until the first buf_window_alloc makes the reservation, so pmap_qenter and
// pmap_qremove then only record.
bool
in_window_arena(vm_offset_t va)
{
	auto *p = reinterpret_cast<uint8_t *>(va);
	return window_arena != nullptr && p >= window_arena &&
	    p < window_arena + window_arena_pages * PAGE_SIZE;
}

// Lays inaccessible pages over the range instead of calling munmap. The address space stays
// reserved, so the host cannot place another mapping there for a later MAP_FIXED to overwrite, and
// a stale access faults.
void
window_unmap(vm_offset_t va, size_t len)
{
	if (mmap(reinterpret_cast<void *>(va), len, PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
		std::abort();
}
std::vector<host_pmap_call> calls;

// Each entry in the table accounts for one unit of its page's pv_list_count, so adding or erasing
// an entry must change the count with it.
struct mapping {
	vm_page_t m;
	vm_prot_t prot;
	bool wired;
};
// (pmap, va) -> mapping
std::map<std::pair<pmap *, vm_offset_t>, mapping> mappings;

// Keeps the page's physical address, not its pointer; a null page is recorded as 0. Several
// callers put a length or count in eva and a second address in arg.
void
record(host_pmap_op op, pmap *pm, vm_offset_t va, vm_offset_t eva,
    vm_page_t m, int prot = 0, int arg = 0)
{
	calls.push_back({op, pm, va, eva, m ? m->phys_addr : 0, prot, arg});
}

// Saves the modified state in the page's dirty bits before the mapping goes. The iterator is dead
// afterwards, so loops must fetch the next one first. md_modified stays set, since other mappings
// of the page may still need it.
void
unmap(std::map<std::pair<pmap *, vm_offset_t>, mapping>::iterator it)
{
	it->second.m->md.pv_list_count--;
	if (it->second.m->md.md_modified)
		it->second.m->dirty = VM_PAGE_BITS_ALL;
	mappings.erase(it);
}

// The table is keyed by address space and address, so finding a page's mappings means a scan of
// all of it.
void
unmap_page(vm_page_t m)
{
	for (auto it = mappings.begin(); it != mappings.end();) {
		auto next = std::next(it);
		if (it->second.m == m)
			unmap(it);
		it = next;
	}
	// Cleared only after the loop: unmap reads it to decide whether the page becomes dirty.
	m->md.md_modified = 0;
}

} // namespace

// May be called again to start afresh with another size; the old array must be unmapped while
// phys_size still holds its old length. The mapping table is emptied without unmap, so
// pv_list_count and dirty in existing page structures are left as they were.
void
host_phys_init(vm_paddr_t size)
{
	if (phys_mem != nullptr) {
		munmap(phys_mem, phys_size);
		close(phys_fd);
	}
	phys_fd = memfd_create("host-phys", 0);
	if (phys_fd < 0 || ftruncate(phys_fd, off_t(size)) != 0)
		std::abort();
	// Shared, so that a write through a buffer window shows up here and the other way round.
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, phys_fd, 0);
	if (p == MAP_FAILED)
		std::abort();
	phys_mem = static_cast<uint8_t *>(p);
	phys_size = size;
	// Windows onto the old memory are gone with it.
	if (window_arena != nullptr)
		window_unmap(reinterpret_cast<vm_offset_t>(window_arena),
		    window_arena_pages * PAGE_SIZE);
	window_used.assign(window_arena_pages, false);
	calls.clear();
	mappings.clear();
}

// The result is good until the next host_phys_init. Only pa itself is checked: with a size of
// 0x100000, 0xfffff passes and 0x100000 panics.
void *
host_phys_addr(vm_paddr_t pa)
{
	if (phys_mem == nullptr || pa >= phys_size)
		panic("host_phys_addr: 0x%x outside the host page array", pa);
	return phys_mem + pa;
}

const std::vector<host_pmap_call> &
host_pmap_calls()
{
	return calls;
}

// A null page counts every call of the operation; otherwise the recorded physical address must
// match. pmap_qenter leaves one record per page, so a run of four counts as four.
int
host_pmap_count(host_pmap_op op, vm_page_t m)
{
	int n = 0;
	for (const auto &c : calls)
		if (c.op == op && (m == nullptr || c.pa == m->phys_addr))
			n++;
	return n;
}

void
host_pmap_clear_calls()
{
	calls.clear();
}

// Nothing here notices writes or reads of a page, so a test sets the modified and referenced state
// by hand.
void
host_pmap_set_modified(vm_page_t m, bool modified)
{
	m->md.md_modified = modified;
}

void
host_pmap_set_referenced(vm_page_t m, int count)
{
	m->md.md_referenced = count;
}

int
host_pmap_mappings(vm_page_t m)
{
	return m->md.pv_list_count;
}

void pmap_init() { record(host_pmap_op::init, nullptr, 0, 0, nullptr); }
void pmap_init2() { record(host_pmap_op::init2, nullptr, 0, 0, nullptr); }

void
pmap_pinit(pmap_t pm)
{
	std::memset(&pm->pm_stats, 0, sizeof(pm->pm_stats));
	record(host_pmap_op::pinit, pm, 0, 0, nullptr);
}

void
pmap_pinit0(pmap_t pm)
{
	pmap_pinit(pm);
}

void
pmap_release(pmap_t pm)
{
	record(host_pmap_op::release, pm, 0, 0, nullptr);
}

void
pmap_growkernel(vm_offset_t addr)
{
	if (addr > kernel_vm_end)
		kernel_vm_end = addr;
	record(host_pmap_op::growkernel, kernel_pmap, addr, 0, nullptr);
}

// Returns the host address of start, while *virt still advances by the length, as a caller handing
// out addresses expects: 0x1000 to 0x3000 moves it by 0x2000. The protection is recorded, not
// enforced.
vm_offset_t
pmap_map(vm_offset_t *virt, vm_paddr_t start, vm_paddr_t end, int prot)
{
	// The "kernel virtual" address of the range is its host address.
	vm_offset_t va = reinterpret_cast<vm_offset_t>(host_phys_addr(start));
	// Must come before the advance, so that the record holds the address the range was given.
	calls.push_back({host_pmap_op::map, kernel_pmap, *virt, end - start, start, prot, 0});
	*virt += end - start;
	return va;
}

void pmap_activate(thread *) {}

// The host machine knows no machine-dependent trace requests either.
int
cpu_ptrace(thread *, int, void *, int)
{
	return EINVAL;
}

vm_offset_t
pmap_addr_hint(vm_object_t, vm_offset_t addr, vm_size_t)
{
	return addr;
}

// Looks up va exactly as passed, without rounding to a page, so it must equal the address given to
// pmap_enter. A missing mapping is ignored but still recorded.
void
pmap_change_wiring(pmap_t pm, vm_offset_t va, bool wired)
{
	auto it = mappings.find({pm, va});
	if (it != mappings.end())
		it->second.wired = wired;
	record(host_pmap_op::change_wiring, pm, va, 0, nullptr, 0, wired);
}

// Copies no mappings. The record holds the length in eva and the source address, cut to int, in
// arg.
void
pmap_copy(pmap_t dst, pmap_t, vm_offset_t dst_addr, vm_size_t len, vm_offset_t src_addr)
{
	record(host_pmap_op::copy, dst, dst_addr, len, nullptr, 0,
	    static_cast<int>(src_addr));
}

void
pmap_enter(pmap_t pm, vm_offset_t va, vm_page_t m, vm_prot_t prot, bool wired)
{
	auto it = mappings.find({pm, va});
	// An old mapping goes through unmap even when the same page is entered again, so its dirty
	// state is saved and its count drops before the increment below.
	if (it != mappings.end())
		unmap(it);
	mappings[{pm, va}] = {m, prot, wired};
	m->md.pv_list_count++;
	record(host_pmap_op::enter, pm, va, 0, m, prot, wired);
}

// An existing mapping wins, whatever its page or protection, and the call is recorded either way.
// There are no page-table pages, so mpte is handed back unchanged.
vm_page_t
pmap_enter_quick(pmap_t pm, vm_offset_t va, vm_page_t m, vm_prot_t prot, vm_page_t mpte)
{
	if (mappings.find({pm, va}) == mappings.end()) {
		mappings[{pm, va}] = {m, prot, false};
		m->md.pv_list_count++;
	}
	record(host_pmap_op::enter_quick, pm, va, 0, m, prot);
	return mpte;
}

// With va 0x5000 mapped to physical 0x9000, 0x5123 is looked up as 0x5000 and gives 0x9123. An
// unmapped address gives 0.
vm_paddr_t
pmap_extract(pmap_t pm, vm_offset_t va)
{
	auto it = mappings.find({pm, trunc_page(va)});
	if (it == mappings.end())
		return 0;
	return it->second.m->phys_addr | (va & PAGE_MASK);
}

vm_page_t
pmap_extract_and_hold(pmap_t pm, vm_offset_t va, vm_prot_t prot)
{
	auto it = mappings.find({pm, trunc_page(va)});
	// Every bit asked for must be granted: a read-only mapping fails a request for read and write.
	if (it == mappings.end() || (it->second.prot & prot) != prot)
		return nullptr;
	// The hold passes to the caller, who must release it.
	vm_page_hold(it->second.m);
	return it->second.m;
}

bool
pmap_is_prefaultable(pmap_t pm, vm_offset_t va)
{
	return mappings.find({pm, trunc_page(va)}) == mappings.end();
}

int
pmap_mincore(pmap_t pm, vm_offset_t va)
{
	auto it = mappings.find({pm, trunc_page(va)});
	if (it == mappings.end())
		return 0;
	// A mapped page starts at 0x1; modified adds 0x14 and referenced 0x0a, so both together give
	// 0x1f. The state belongs to the page, so all its mappings answer alike.
	int val = 0x1;
	if (it->second.m->md.md_modified)
		val |= 0x4 | 0x10;
	if (it->second.m->md.md_referenced)
		val |= 0x2 | 0x8;
	return val;
}

void
pmap_object_init_pt(pmap_t pm, vm_offset_t addr, vm_object_t, vm_pindex_t pindex,
    vm_size_t size)
{
	record(host_pmap_op::object_init_pt, pm, addr, size, nullptr, 0,
	    static_cast<int>(pindex));
}

// Rights are only taken away: the new protection is ANDed with the old one, and losing read
// removes the mapping altogether.
void
pmap_protect(pmap_t pm, vm_offset_t sva, vm_offset_t eva, vm_prot_t prot)
{
	record(host_pmap_op::protect, pm, sva, eva, nullptr, prot);
	// Keys sort by pmap, then address, so the walk starts at the first mapping at or above sva and
	// stops at eva or at another pmap. From 0x2000 to 0x4000 it touches pages 0x2000 and 0x3000.
	for (auto it = mappings.lower_bound({pm, sva}); it != mappings.end() &&
	    it->first.first == pm && it->first.second < eva;) {
		auto next = std::next(it);
		if ((prot & VM_PROT_READ) == 0)
			unmap(it);
		else
			it->second.prot &= prot;
		it = next;
	}
}

// Wired mappings go too. The call is recorded even when the range holds none.
void
pmap_remove(pmap_t pm, vm_offset_t sva, vm_offset_t eva)
{
	record(host_pmap_op::remove, pm, sva, eva, nullptr);
	for (auto it = mappings.lower_bound({pm, sva}); it != mappings.end() &&
	    it->first.first == pm && it->first.second < eva;) {
		auto next = std::next(it);
		unmap(it);
		it = next;
	}
}

// Does the same work as pmap_remove, under its own operation so that a test can tell the two
// apart.
void
pmap_remove_pages(pmap_t pm, vm_offset_t sva, vm_offset_t eva)
{
	record(host_pmap_op::remove_pages, pm, sva, eva, nullptr);
	for (auto it = mappings.lower_bound({pm, sva}); it != mappings.end() &&
	    it->first.first == pm && it->first.second < eva;) {
		auto next = std::next(it);
		unmap(it);
		it = next;
	}
}

bool
pmap_page_exists_quick(pmap_t pm, vm_page_t m)
{
	for (const auto &e : mappings)
		if (e.first.first == pm && e.second.m == m)
			return true;
	return false;
}

// Leaves the mapping table alone, so pmap_extract does not find this address.
void pmap_kenter(vm_offset_t va, vm_paddr_t pa)
{
	calls.push_back({host_pmap_op::kenter, kernel_pmap, va, 0, pa, 0, 0});
}

void *
pmap_kenter_temporary(vm_paddr_t pa, int i)
{
	constexpr int slots = 16;
	alignas(PAGE_SIZE) static uint8_t window[slots * PAGE_SIZE];
	if (i < 0 || i >= slots)
		panic("pmap_kenter_temporary: slot %d", i);
	// The slot gets a copy, not a mapping: writes to it never reach the physical page, and later
	// changes to the page do not show.
	std::memcpy(window + size_t(i) * PAGE_SIZE, host_phys_addr(pa), PAGE_SIZE);
	// The start of the window is returned whatever the slot, so pages put in slots 0, 1 and 2 can
	// be read as one run; slot 2 lies at offset 0x2000.
	return window;
}

void pmap_kremove(vm_offset_t va)
{
	record(host_pmap_op::kremove, kernel_pmap, va, 0, nullptr);
}

void
pmap_qenter(vm_offset_t va, vm_page_t *pages, int count)
{
	for (int i = 0; i < count; i++) {
		record(host_pmap_op::qenter, kernel_pmap, va + i * PAGE_SIZE, count, pages[i]);
		// Only the run's first address is tested against the arena. MAP_FIXED puts the page over
		// the inaccessible reservation; outside the arena the call is just recorded.
		if (in_window_arena(va) && mmap(reinterpret_cast<void *>(va + i * PAGE_SIZE),
		    PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, phys_fd,
		    off_t(pages[i]->phys_addr)) == MAP_FAILED)
			std::abort();
	}
}

void
pmap_qremove(vm_offset_t va, int count)
{
	// One record for the whole run, unlike pmap_qenter's one per page.
	record(host_pmap_op::qremove, kernel_pmap, va, count, nullptr);
	if (in_window_arena(va))
		window_unmap(va, size_t(count) * PAGE_SIZE);
}

bool host_buf_private_pages;

// Takes the first free run that fits, or returns null when there is none. The window cannot be
// touched until pmap_qenter puts pages into it.
caddr_t
buf_window_alloc(int size)
{
	if (window_arena == nullptr) {
		void *p = mmap(nullptr, window_arena_pages * PAGE_SIZE, PROT_NONE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (p == MAP_FAILED)
			std::abort();
		window_arena = static_cast<uint8_t *>(p);
		window_used.resize(window_arena_pages, false);
	}
	// Rounds up to whole pages: 5000 bytes take two.
	size_t n = (size_t(size) + PAGE_SIZE - 1) / PAGE_SIZE;
	for (size_t i = 0; i + n <= window_arena_pages; i++) {
		size_t j = 0;
		while (j < n && !window_used[i + j])
			j++;
		if (j == n) {
			for (j = 0; j < n; j++)
				window_used[i + j] = true;
			return reinterpret_cast<caddr_t>(window_arena + i * PAGE_SIZE);
		}
		// Page i + j is in use, so no run starting at or before it can fit. With i at 10 and page
		// 13 taken, j is 3, i becomes 13 and the loop goes on at 14.
		i += j;
	}
	return nullptr;
}

// Needs the address and size given at allocation: the page count is worked out again from size,
// and another size would free the wrong number of pages.
void
buf_window_free(caddr_t va, int size)
{
	size_t n = (size_t(size) + PAGE_SIZE - 1) / PAGE_SIZE;
	auto first = size_t(reinterpret_cast<uint8_t *>(va) - window_arena) / PAGE_SIZE;
	window_unmap(reinterpret_cast<vm_offset_t>(va), n * PAGE_SIZE);
	for (size_t j = 0; j < n; j++)
		window_used[first + j] = false;
}

void
pmap_page_init(vm_page_t m)
{
	m->md.pv_list_count = 0;
	m->md.md_modified = 0;
	m->md.md_referenced = 0;
}

// Without read, all mappings of the page go and its dirty state is saved; otherwise each keeps
// only the rights also in prot.
void
pmap_page_protect(vm_page_t m, vm_prot_t prot)
{
	record(host_pmap_op::page_protect, nullptr, 0, 0, m, prot);
	if ((prot & VM_PROT_READ) == 0) {
		unmap_page(m);
		return;
	}
	for (auto &e : mappings)
		if (e.second.m == m)
			e.second.prot &= prot;
}

void
pmap_remove_all(vm_page_t m)
{
	record(host_pmap_op::remove_all, nullptr, 0, 0, m);
	unmap_page(m);
}

bool
pmap_is_modified(vm_page_t m)
{
	record(host_pmap_op::is_modified, nullptr, 0, 0, m);
	return m->md.md_modified != 0;
}

// Does not touch the page's dirty bits, so a modification cleared here is not saved by a later
// unmap.
void
pmap_clear_modify(vm_page_t m)
{
	record(host_pmap_op::clear_modify, nullptr, 0, 0, m);
	m->md.md_modified = 0;
}

void
pmap_clear_reference(vm_page_t m)
{
	record(host_pmap_op::clear_reference, nullptr, 0, 0, m);
	m->md.md_referenced = 0;
}

// Reading resets the count, so a second call gives 0 until a test sets it again.
int
pmap_ts_referenced(vm_page_t m)
{
	record(host_pmap_op::ts_referenced, nullptr, 0, 0, m);
	int n = m->md.md_referenced;
	m->md.md_referenced = 0;
	return n;
}

void
pmap_zero_page(vm_page_t m)
{
	record(host_pmap_op::zero_page, nullptr, 0, 0, m);
	std::memset(host_phys_addr(m->phys_addr), 0, PAGE_SIZE);
}

void
pmap_zero_page_area(vm_page_t m, int off, int size)
{
	// Packs both values into arg: offset 0x200 and size 0x100 give 0x01000200.
	calls.push_back({host_pmap_op::zero_page_area, nullptr, 0, 0, m->phys_addr, 0,
	    off | (size << 16)});
	std::memset(static_cast<uint8_t *>(host_phys_addr(m->phys_addr)) + off, 0, size);
}

void
pmap_zero_page_idle(vm_page_t m)
{
	record(host_pmap_op::zero_page_idle, nullptr, 0, 0, m);
	std::memset(host_phys_addr(m->phys_addr), 0, PAGE_SIZE);
}

void
pmap_copy_page(vm_page_t src, vm_page_t dst)
{
	// The record's page is the source; the destination's address is in arg, so host_pmap_count
	// matches this call by source only.
	record(host_pmap_op::copy_page, nullptr, 0, 0, src, 0,
	    static_cast<int>(dst->phys_addr));
	std::memcpy(host_phys_addr(dst->phys_addr), host_phys_addr(src->phys_addr), PAGE_SIZE);
}

} // namespace kernel
