// The page array and page queues: start-up over phys_avail, the queue
// primitives, allocation, freeing and waiting for memory.

#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/memsize.h"
#include "vm/vm_object.h"
#include "vm/uma.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"

namespace kernel {

// Until the zone allocator's pages come from the kernel memory map, it
// starts on boot pages of its own early region (its page records cover
// only that region), so the pages carved here stay unused.
void (*vm_page_boot_consumer)(void *bootmem, int boot_pages) = uma_boot_pages_add;

// Indexed by queue number. The free and cache queues take PQ_L2_SIZE consecutive slots each, one
// per colour; these share one global counter through cnt, while lcnt counts a single queue.
vpgqueues vm_page_queues[PQ_COUNT];
mtx vm_page_queue_mtx;
// Guards the free queues and the contiguous pool. It is a spin mutex, so nothing may sleep while
// holding it.
mtx vm_page_queue_free_mtx;

vm_page *vm_page_array;
long vm_page_array_size;
long first_page;
uint8_t *vm_page_dump;
int vm_page_dump_size;
int vm_page_zero_count;
// Raised by each failed allocation that wakes the page daemon, from several contexts, hence the
// atomic adds.
int vm_pageout_deficit;
// Set while threads sleep on cnt.v_free_count; vm_page_free_wakeup clears it once enough pages are
// free or cached.
int vm_pages_needed;
int vm_pageout_pages_needed;
proc *pageproc;
int vm_phys_contig_count;
int need_phys_contig_mem_pool = 1;
int boot_pages = 48;

SYSCTL_INT(_vm, OID_AUTO, boot_pages, CTLFLAG_RD, &boot_pages, 0,
    "number of pages allocated for bootstrapping the VM system");
SYSCTL_INT(_vm, OID_AUTO, vm_phys_contig_count, CTLFLAG_RD, &vm_phys_contig_count, 0,
    "");

// Keeps a page size that is already set. A power of two shares no bits with itself less one: 4096
// & 4095 is 0, but 6144 & 6143 is 4096 and panics.
void
vm_set_page_size()
{
	if (cnt.v_page_size == 0)
		cnt.v_page_size = PAGE_SIZE;
	if (((cnt.v_page_size - 1) & cnt.v_page_size) != 0)
		panic("vm_set_page_size: page size not a power of two");
}

// Picks the first row whose limit is not below the memory size. With 4 KB pages, 65536 pages are
// exactly 256 MiB and give 22176; one page more gives 38560.
int
vm_phys_contig_pool_pages(long maxmem_pages)
{
	constexpr uint64_t MiB = 1024 * 1024;
	static constexpr struct {
		uint64_t upto_mib;
		int pages;
	} pool_sizes[] = {
		{128, 5792}, {256, 22176}, {384, 38560}, {512, 54944},
		{640, 61728}, {768, 68512}, {896, 75296}, {1024, 82080},
	};
	// Widened before multiplying, so the byte count does not overflow a narrower long.
	uint64_t mem = static_cast<uint64_t>(maxmem_pages) * PAGE_SIZE;
	for (const auto &s : pool_sizes)
		if (mem <= s.upto_mib * MiB)
			return s.pages;
	return 109216;
}

// Carves the boot pages, dump bitmap and page array downward from the top of the largest chunk,
// then queues the remaining frames. Returns the virtual address after the mappings and guard page
// made here.
vm_offset_t
vm_page_startup(vm_offset_t vaddr)
{
	vaddr = round_page(vaddr);

	// Page-align the chunks; find the largest (the first of equals).
	int biggestone = 0;
	vm_paddr_t biggestsize = 0, total = 0;
	int last = 0;
	// phys_avail holds start and end pairs, closed by a zero end. Chunks shrink inward to whole
	// pages: 0x1234 to 0x5678 becomes 0x2000 to 0x5000.
	for (int i = 0; phys_avail[i + 1] != 0; i += 2) {
		phys_avail[i] = round_page(phys_avail[i]);
		phys_avail[i + 1] = trunc_page(phys_avail[i + 1]);
	}
	for (int i = 0; phys_avail[i + 1] != 0; i += 2) {
		vm_paddr_t size = phys_avail[i + 1] - phys_avail[i];
		if (size > biggestsize) {
			biggestone = i;
			biggestsize = size;
		}
		total += size;
		last = i;
	}
	vm_paddr_t end = phys_avail[biggestone + 1];

	mtx_init(&vm_page_queue_mtx, "vm page queue mutex", nullptr, MTX_DEF | MTX_RECURSE);
	mtx_init(&vm_page_queue_free_mtx, "vm page queue free mutex", nullptr, MTX_SPIN);
	vm_pageq_init();

	// Boot pages for the zone allocator, from the top of the largest chunk.
	vm_paddr_t new_end = end - static_cast<vm_paddr_t>(boot_pages) * PAGE_SIZE;
	vm_offset_t mapped = pmap_map(&vaddr, new_end, end, VM_PROT_READ | VM_PROT_WRITE);
	bzero(reinterpret_cast<void *>(mapped), end - new_end);
	if (vm_page_boot_consumer != nullptr)
		vm_page_boot_consumer(reinterpret_cast<void *>(mapped), boot_pages);

	// The dump bitmap: one bit per frame up to the last chunk's end.
	vm_paddr_t last_pa = phys_avail[last + 1];
	// Rounded up to bytes, then to pages: a last address of 256 MiB has 65536 frames, so 8192
	// bytes or two 4 KB pages.
	vm_page_dump_size = round_page((last_pa / PAGE_SIZE + 7) / 8);
	new_end -= vm_page_dump_size;
	vm_page_dump = reinterpret_cast<uint8_t *>(pmap_map(&vaddr, new_end,
	    new_end + vm_page_dump_size, VM_PROT_READ | VM_PROT_WRITE));
	bzero(vm_page_dump, vm_page_dump_size);
	vm_paddr_t carved = end - new_end;

	// The page array: a record for every frame from the first chunk's start
	// to the last chunk's end, below an unmapped guard page.
	first_page = phys_avail[0] / PAGE_SIZE;
	// Holes between chunks get records too, so a frame's record is found by subtracting first_page
	// from its number.
	long page_range = static_cast<long>(last_pa / PAGE_SIZE) - first_page;
	vm_paddr_t array_size = static_cast<vm_paddr_t>(page_range) * sizeof(vm_page);
	// Division rounds down, which matches new_end being truncated below: an array of 2.5 pages
	// costs 3 frames in both places.
	long npages = static_cast<long>((total - array_size - carved) / PAGE_SIZE);
	end = new_end;
	vaddr += PAGE_SIZE;
	new_end = trunc_page(end - array_size);
	mapped = pmap_map(&vaddr, new_end, end, VM_PROT_READ | VM_PROT_WRITE);
	vm_page_array = reinterpret_cast<vm_page *>(mapped);
	bzero(vm_page_array, end - new_end);
	// Must come before the queueing loop, or the carved frames would be handed out as free memory.
	phys_avail[biggestone + 1] = new_end;

	vm_page_array_size = page_range;
	cnt.v_page_count = 0;
	cnt.v_free_count = 0;

	// Frames to the free queues, the first of the largest chunk to the
	// contiguous pool.
	int contig_left = need_phys_contig_mem_pool ? vm_phys_contig_pool_pages(Maxmem) : 0;
	bool report_short = false;
	for (int i = 0; phys_avail[i + 1] != 0; i += 2) {
		if (report_short) {
			kern_log(LOG_ERR,
			    "vm_page_startup: physically contiguous chunk short of %d pages\n",
			    contig_left);
			report_short = false;
		}
		for (vm_paddr_t pa = phys_avail[i]; pa < phys_avail[i + 1] && npages > 0;
		    pa += PAGE_SIZE, npages--) {
			// The pool takes the lowest frames of the largest chunk in order, so their addresses
			// run on without gaps.
			if (i == biggestone && contig_left > 0) {
				vm_add_phys_contig_page(pa);
				contig_left--;
			} else {
				vm_pageq_add_new_page(pa);
			}
		}
		if (i == biggestone && contig_left > 0)
			report_short = true;
	}
	return vaddr;
}

// Looks pa up in the kernel environment's list of addresses, split by a space or comma. Base 0
// lets entries be hex, octal or decimal; another character after a number ends the search.
bool
vm_page_in_blacklist(vm_paddr_t pa)
{
	char *list = getenv("vm.blacklist");
	if (list == nullptr)
		return false;
	bool found = false;
	const char *cp = list;
	while (*cp != '\0') {
		const char *pos;
		uint64_t bad = static_cast<uint64_t>(strtoq(cp, &pos, 0));
		bool nodigits = pos == cp;
		if (*pos == ' ' || *pos == ',')
			pos++;
		else if (*pos != '\0')
			break;
		// Any address inside the frame matches: 0x12345 excludes the page at 0x12000. An entry
		// without digits is ignored, not taken as address 0.
		if (!nodigits && trunc_page(bad) == pa) {
			found = true;
			// Leaves the loop rather than returning, so that the list is freed below.
			break;
		}
		cp = pos;
	}
	freeenv(list);
	return found;
}

// Must run before any page is queued, since it empties the lists and ties each queue to its global
// counter.
void
vm_pageq_init()
{
	for (int i = 0; i < PQ_L2_SIZE; i++) {
		vm_page_queues[PQ_FREE + i].cnt = &cnt.v_free_count;
		vm_page_queues[PQ_CACHE + i].cnt = &cnt.v_cache_count;
	}
	vm_page_queues[PQ_NONE].cnt = nullptr;
	vm_page_queues[PQ_INACTIVE].cnt = &cnt.v_inactive_count;
	vm_page_queues[PQ_ACTIVE].cnt = &cnt.v_active_count;
	// Held pages are counted as active, so v_active_count can exceed the length of PQ_ACTIVE.
	vm_page_queues[PQ_HOLD].cnt = &cnt.v_active_count;
	// Signed and unsigned forms of one type may alias.
	vm_page_queues[PQ_PHYS_CONTIG].cnt = reinterpret_cast<u_int *>(&vm_phys_contig_count);
	for (auto &q : vm_page_queues) {
		q.pl.init();
		q.lcnt = 0;
	}
}

// Puts m at the tail and counts it. m must be on no queue, and the caller holds the mutex guarding
// this one.
void
vm_pageq_enqueue(int queue, vm_page_t m)
{
	vpgqueues *vpq = &vm_page_queues[queue];
	m->queue = static_cast<uint16_t>(queue);
	vpq->pl.insert_tail(m);
	vpq->lcnt++;
	if (vpq->cnt != nullptr)
		++*vpq->cnt;
}

// Moves m to the tail of its own queue, so no counter changes.
void
vm_pageq_requeue(vm_page_t m)
{
	if (m->queue == PQ_NONE)
		return;
	vpgqueues *vpq = &vm_page_queues[m->queue];
	vpq->pl.remove(m);
	vpq->pl.insert_tail(m);
}

// Does nothing for a page on no queue. Waking nobody lets vm_page_alloc call it under the free
// spin mutex.
void
vm_pageq_remove_nowakeup(vm_page_t m)
{
	int queue = m->queue;
	if (queue == PQ_NONE)
		return;
	vpgqueues *pq = &vm_page_queues[queue];
	m->queue = PQ_NONE;
	pq->pl.remove(m);
	pq->lcnt--;
	if (pq->cnt != nullptr)
		--*pq->cnt;
}

void
vm_pageq_remove(vm_page_t m)
{
	// Read before the removal, which resets m->queue to PQ_NONE.
	bool was_cache = m->queue != PQ_NONE && vm_page_queue_is_cache(m);
	vm_pageq_remove_nowakeup(m);
	if (was_cache && vm_page_count_short())
		pagedaemon_wakeup();
}

namespace {

// Sets up the frame's record and queues it; only the queueing needs the free mutex.
vm_page_t
add_frame(vm_paddr_t pa, int queue, uint16_t colour)
{
	cnt.v_page_count++;
	vm_page_t m = PHYS_TO_VM_PAGE(pa);
	m->phys_addr = pa;
	m->flags = 0;
	m->pc = colour;
	pmap_page_init(m);
	mtx_spin_guard g(&vm_page_queue_free_mtx);
	vm_pageq_enqueue(queue, m);
	return m;
}

} // namespace

// Returns null for a blacklisted frame, which is then neither counted nor queued. The colour is
// the low bits of the frame number, and vm_page_free_toq later uses it to find the same queue.
vm_page_t
vm_pageq_add_new_page(vm_paddr_t pa)
{
	if (vm_page_in_blacklist(pa)) {
		printf("Skipping page with pa 0x%jx\n", static_cast<uintmax_t>(pa));
		return nullptr;
	}
	auto colour = static_cast<uint16_t>((pa >> PAGE_SHIFT) & PQ_L2_MASK);
	return add_frame(pa, PQ_FREE + colour, colour);
}

vm_page_t
vm_add_phys_contig_page(vm_paddr_t pa)
{
	return add_frame(pa, PQ_PHYS_CONTIG, 0);
}

// Only finds a page; the caller removes it under the queue's lock. A zeroed page is sought at the
// tail of the wanted colour's queue alone, and any other colour gives its head page.
vm_page_t
vm_pageq_find(int basequeue, int index, bool want_zeroed)
{
	vm_pagelist &pl = vm_page_queues[basequeue + index].pl;
	vm_page_t m = want_zeroed ? pl.last() : pl.first();
	if (m != nullptr)
		return m;
	// Starts half-way round and works back towards index. With 8 colours and index 1 it tries 5,
	// then 4 and 6, 3 and 7, and last 2 and 0, the mask wrapping both ways.
	for (int i = PQ_L2_SIZE / 2; i > 0; --i) {
		if ((m = vm_page_queues[basequeue + ((index + i) & PQ_L2_MASK)].pl.first()))
			return m;
		if ((m = vm_page_queues[basequeue + ((index - i) & PQ_L2_MASK)].pl.first()))
			return m;
	}
	return nullptr;
}

// Frees one cached page near this colour. The result only says that a page was freed: it is on a
// free queue by then and another thread may take it. The caller holds the page-queue mutex.
vm_page_t
vm_page_select_cache(int color)
{
	vm_page_t m;
	while ((m = vm_pageq_find(PQ_CACHE, color, false)) != nullptr) {
		vm_object_t object = m->object;
		// The object may be the one the caller is allocating for; its mutex must then stay held
		// afterwards.
		bool was_locked = object != nullptr && VM_OBJECT_LOCKED(object);
		if (m->hold_count == 0 &&
		    (object == nullptr || was_locked || VM_OBJECT_TRYLOCK(object))) {
			vm_page_free(m);
			if (object != nullptr && !was_locked)
				VM_OBJECT_UNLOCK(object);
			return m;
		}
		// The page has to leave the cache queue, or the loop would find it again.
		vm_page_deactivate(m);
	}
	return nullptr;
}

// Returns null instead of sleeping when no page can be had. Without VM_ALLOC_NOOBJ the page goes
// into object at pindex; with it, object is not used and pindex only picks the colour and is
// recorded.
vm_page_t
vm_page_alloc(vm_object_t object, vm_pindex_t pindex, int req)
{
	KASSERT(object != nullptr || (req & VM_ALLOC_NOOBJ),
	    ("vm_page_alloc: no object for an object request"));
	int color;
	int page_req = req & VM_ALLOC_CLASS_MASK;
	if (req & VM_ALLOC_NOOBJ)
		color = static_cast<int>(pindex & PQ_L2_MASK);
	else
		color = static_cast<int>((pindex + object->color_base) & PQ_L2_MASK);
	// The page daemon needs pages to free others, so its requests may dig into the reserve.
	if (curthread != nullptr && curthread->td_proc == pageproc &&
	    page_req != VM_ALLOC_INTERRUPT)
		page_req = VM_ALLOC_SYSTEM;
	bool pool = (req & VM_ALLOC_NOOBJ) == 0 && (object->flags & OBJ_PHYS_CONTIG) != 0;

	vm_page_t m = nullptr;
	for (;;) {
		mtx_lock_spin(&vm_page_queue_free_mtx);
		// An object with OBJ_PHYS_CONTIG draws on the pool alone and fails when that is empty,
		// whatever is free elsewhere.
		if (pool) {
			if (vm_phys_contig_count > 0)
				m = vm_page_queues[PQ_PHYS_CONTIG].pl.first();
			if (m == nullptr) {
				mtx_unlock_spin(&vm_page_queue_free_mtx);
				return nullptr;
			}
			break;
		}
		// With 50 pages free, a reserve of 100 and an interrupt minimum of 10, an ordinary request
		// fails here, a system one succeeds only if the cache is empty, and an interrupt one
		// succeeds.
		if (cnt.v_free_count > cnt.v_free_reserved ||
		    (page_req == VM_ALLOC_SYSTEM && cnt.v_cache_count == 0 &&
		     cnt.v_free_count > cnt.v_interrupt_free_min) ||
		    (page_req == VM_ALLOC_INTERRUPT && cnt.v_free_count > 0))
			m = vm_pageq_find(PQ_FREE, color, (req & VM_ALLOC_ZERO) != 0);
		if (m != nullptr)
			break;
		// Released before the page-queue mutex is taken, since that one may block and this is a
		// spin mutex.
		mtx_unlock_spin(&vm_page_queue_free_mtx);
		// An interrupt request can't go on to the cache, as that needs a mutex that may block.
		if (page_req == VM_ALLOC_INTERRUPT) {
			vmuncachedaemon_wakeup();
			atomic_add_int(reinterpret_cast<volatile u_int *>(&vm_pageout_deficit), 1);
			pagedaemon_wakeup();
			return nullptr;
		}
		mtx_lock(&vm_page_queue_mtx);
		vm_page_t cached = vm_page_select_cache(color);
		mtx_unlock(&vm_page_queue_mtx);
		// If a cached page was freed, the loop starts over and competes for it like any other free
		// page.
		if (cached == nullptr) {
			atomic_add_int(reinterpret_cast<volatile u_int *>(&vm_pageout_deficit), 1);
			pagedaemon_wakeup();
			return nullptr;
		}
	}

	// A page: still under the free mutex.
	vm_pageq_remove_nowakeup(m);
	uint16_t flags = PG_BUSY;
	if (m->flags & PG_ZERO) {
		// Pool pages are left out of the zeroed count, as they are when freed.
		if (!pool)
			vm_page_zero_count--;
		// Asking for a zeroed page does not ensure one: the caller must check PG_ZERO and clear
		// the page itself if it is missing.
		if (req & VM_ALLOC_ZERO)
			flags = PG_ZERO | PG_BUSY;
	}
	if (req & (VM_ALLOC_NOBUSY | VM_ALLOC_NOOBJ))
		flags &= ~PG_BUSY;
	if (pool)
		flags |= PG_PHYS_CONTIG;
	// Assigned whole, so no flag from the page's earlier use survives.
	m->flags = flags;
	if (req & VM_ALLOC_WIRED) {
		atomic_add_int(&cnt.v_wire_count, 1);
		m->wire_count = 1;
	} else {
		m->wire_count = 0;
	}
	m->hold_count = 0;
	m->activity = 0;
	m->busy = 0;
	m->valid = 0;
	mtx_unlock_spin(&vm_page_queue_free_mtx);

	if (req & VM_ALLOC_NOOBJ)
		m->pindex = pindex;
	else
		vm_page_insert(m, object, pindex);

	if (vm_page_count_short())
		pagedaemon_wakeup();
	return m;
}

// The free-side wake-ups, shared by freeing and caching.
void
vm_page_free_wakeup()
{
	// The page daemon and the other threads sleep on separate channels, each with its own
	// threshold on free plus cached pages. Clearing the flags stops later frees from repeating the
	// wake-up.
	if (vm_pageout_pages_needed &&
	    cnt.v_cache_count + cnt.v_free_count >= cnt.v_pageout_free_min) {
		wakeup(&vm_pageout_pages_needed);
		vm_pageout_pages_needed = 0;
	}
	if (vm_pages_needed && cnt.v_free_count + cnt.v_cache_count >= cnt.v_free_min) {
		vm_pages_needed = 0;
		wakeup(&cnt.v_free_count);
	}
}

// Takes the page off its queue and out of its object, then returns it to its free queue or the
// pool. PG_ZERO must already tell the truth about the contents; the two functions below set it.
void
vm_page_free_toq(vm_page_t m)
{
	bool pool = (m->flags & PG_PHYS_CONTIG) != 0;
	cnt.v_tfree++;
	// An ordinary page is free when it sits on its own colour's queue: PQ_FREE + 5 with pc 5.
	bool is_free = pool ? m->queue == PQ_PHYS_CONTIG : m->queue - m->pc == PQ_FREE;
	if (m->busy != 0 || is_free) {
		printf("vm_page_free: pindex(%lu), busy(%d), PG_BUSY(%d), hold(%d)\n",
		    static_cast<u_long>(m->pindex), m->busy, (m->flags & PG_BUSY) ? 1 : 0,
		    m->hold_count);
		if (is_free)
			panic("vm_page_free: freeing free page");
		panic("vm_page_free: freeing busy page");
	}

	vm_pageq_remove_nowakeup(m);
	vm_page_remove(m);
	// A fake page is only detached; it never enters the free queues.
	if (m->flags & PG_FAKE)
		return;

	m->valid = 0;
	m->dirty = 0;
	if (m->wire_count != 0) {
		if (m->wire_count > 1)
			panic("vm_page_free: invalid wire count (%d), pindex: 0x%lx",
			    m->wire_count, static_cast<long>(m->pindex));
		panic("vm_page_free: freeing wired page");
	}
	m->flags &= ~PG_UNMANAGED;
	// A held page may still be in use by its holder, so it waits on PQ_HOLD and can't be counted
	// as zeroed.
	if (m->hold_count != 0) {
		m->flags &= ~PG_ZERO;
		m->queue = PQ_HOLD;
	} else {
		m->queue = static_cast<uint16_t>(pool ? PQ_PHYS_CONTIG : PQ_FREE + m->pc);
	}

	{
		// Counted by hand because vm_pageq_enqueue can insert only at the tail.
		mtx_spin_guard g(&vm_page_queue_free_mtx);
		vpgqueues *pq = &vm_page_queues[m->queue];
		pq->lcnt++;
		++*pq->cnt;
		// Zeroed pages at the tail, where VM_ALLOC_ZERO looks first.
		if (pool || (m->flags & PG_ZERO)) {
			pq->pl.insert_tail(m);
			if (!pool)
				++vm_page_zero_count;
		} else {
			pq->pl.insert_head(m);
		}
	}
	// Pool pages do not raise the free count, so no waiter could gain from them.
	if (pool)
		return;
	vm_page_free_wakeup();
}

// For contents that are unknown: the page loses PG_ZERO, and the idle zeroing is told that there
// may be work.
void
vm_page_free(vm_page_t m)
{
	m->flags &= ~PG_ZERO;
	vm_page_free_toq(m);
	vm_page_zero_idle_wakeup();
}

// The caller must have cleared the page, since a later VM_ALLOC_ZERO request will trust the flag.
void
vm_page_free_zero(vm_page_t m)
{
	m->flags |= PG_ZERO;
	vm_page_free_toq(m);
}

// Sleeps until vm_page_free_wakeup reports memory, and returns with the page-queue mutex released.
// Others may take the pages first, so the caller has to try its allocation again.
void
vm_wait()
{
	mtx_lock(&vm_page_queue_mtx);
	if (curproc == pageproc) {
		vm_pageout_pages_needed = 1;
		(void)msleep(&vm_pageout_pages_needed, &vm_page_queue_mtx, PDROP | PSWP,
		    "VMWait", 0);
	} else {
		// Only the first waiter needs to wake the sleeper on vm_pages_needed; later ones find the
		// flag set.
		if (!vm_pages_needed) {
			vm_pages_needed = 1;
			wakeup(&vm_pages_needed);
		}
		(void)msleep(&cnt.v_free_count, &vm_page_queue_mtx, PDROP | PVM, "vmwait", 0);
	}
}

// Like vm_wait, but sleeps at PUSER priority and has no separate path for the page daemon.
void
vm_waitpfault()
{
	mtx_lock(&vm_page_queue_mtx);
	if (!vm_pages_needed) {
		vm_pages_needed = 1;
		wakeup(&vm_pages_needed);
	}
	(void)msleep(&cnt.v_free_count, &vm_page_queue_mtx, PDROP | PUSER, "pfault", 0);
}

void
vm_page_print_page_info()
{
	printf("cnt.v_free_count: %d\n", cnt.v_free_count);
	printf("cnt.v_cache_count: %d\n", cnt.v_cache_count);
	printf("cnt.v_inactive_count: %d\n", cnt.v_inactive_count);
	printf("cnt.v_active_count: %d\n", cnt.v_active_count);
	printf("cnt.v_wire_count: %d\n", cnt.v_wire_count);
	printf("cnt.v_free_reserved: %d\n", cnt.v_free_reserved);
	printf("cnt.v_free_min: %d\n", cnt.v_free_min);
	printf("cnt.v_free_target: %d\n", cnt.v_free_target);
	printf("cnt.v_cache_min: %d\n", cnt.v_cache_min);
	printf("cnt.v_inactive_target: %d\n", cnt.v_inactive_target);
	printf("vm_uncache_interval: %d\n", vm_uncache_interval);
	printf("vm_uncache_freepg: %d\n", vm_uncache_freepg);
	printf("vm_phys_contig_count: %d\n", vm_phys_contig_count);
}

// Prints each queue's own length from lcnt, which shows how free and cached pages spread over the
// colours; the global counters can't show that.
void
vm_page_print_pageq_info()
{
	printf("PQ_FREE:");
	for (int i = 0; i < PQ_L2_SIZE; i++)
		printf(" %d", vm_page_queues[PQ_FREE + i].lcnt);
	printf("\n");
	printf("PQ_CACHE:");
	for (int i = 0; i < PQ_L2_SIZE; i++)
		printf(" %d", vm_page_queues[PQ_CACHE + i].lcnt);
	printf("\n");
	printf("PQ_ACTIVE: %d, PQ_INACTIVE: %d\n", vm_page_queues[PQ_ACTIVE].lcnt,
	    vm_page_queues[PQ_INACTIVE].lcnt);
	printf("PQ_PHYS_CONTIG: %d\n", vm_page_queues[PQ_PHYS_CONTIG].lcnt);
}

} // namespace kernel
