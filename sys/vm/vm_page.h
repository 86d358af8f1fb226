#pragma once
// Physical pages: one vm_page record per managed page frame in the single
// array vm_page_array, the page queues with their counters, allocation and
// freeing, and the operations on one page (busying, wiring, holding, queue
// moves, object membership, valid and dirty bits, copy-on-write loans).
//
// Locks (order: object mutex, then vm_page_queue_mtx, then
// vm_page_queue_free_mtx):
//   object mutex          membership (tree, list, resident count) and busy
//   vm_page_queue_mtx     queue membership, flags, wire and hold counts,
//                         the sleep flags; interlock of sleepers on a page
//   vm_page_queue_free_mtx (spin) the free queues, the contiguous pool and
//                         their counters inside allocation and freeing

#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "sys/vmmeter.h"
#include "vm/pmap.h"
#include "vm/vm.h"

namespace kernel {

struct vm_page {
	tailq_entry<vm_page> pageq;	// page queue (a device object's fake list)
	tailq_entry<vm_page> object_link;	// object's resident list, index order
	vm_page *left;		// splay tree children
	vm_page *right;
	vm_object *object;	// owner, or the slab header under PG_SLAB
	vm_pindex_t pindex;	// index within the object
	vm_paddr_t phys_addr;
	md_page md;		// the physical map's part
	uint16_t queue;		// PQ_*, 0 when on no queue
	uint16_t flags;		// PG_*
	uint16_t pc;		// colour: low five bits of the frame number
	uint16_t wire_count;
	u_int cow;		// copy-on-write loans to sockets
	int16_t hold_count;
	uint8_t activity;	// pageout activity count
	uint8_t busy;		// I/O in progress (soft busy)
	uint8_t valid;		// one bit per 512-byte block with valid data
	uint8_t dirty;		// one bit per dirty block
};

// Page flags.
enum : uint16_t {
	PG_BUSY = 0x0001,
	PG_WANTED = 0x0002,
	PG_SECOND_PASS = 0x0004,
	PG_FAKE = 0x0008,
	PG_WRITEABLE = 0x0010,
	PG_ZERO = 0x0040,
	PG_REFERENCED = 0x0080,
	PG_CLEANCHK = 0x0100,
	PG_SWAP_IO = 0x0200,
	PG_NOSYNC = 0x0400,
	PG_UNMANAGED = 0x0800,
	PG_MARKER = 0x1000,
	PG_SLAB = 0x2000,
	PG_PHYS_CONTIG = 0x4000,
};

// Page queues. Free and cache queues come in families of PQ_L2_SIZE colours.
constexpr int PQ_L2_SIZE = 32;
constexpr int PQ_L2_MASK = PQ_L2_SIZE - 1;
enum : int {
	PQ_NONE = 0,
	PQ_FREE = 1,
	PQ_INACTIVE = 1 + PQ_L2_SIZE,		// 33
	PQ_ACTIVE = 2 + PQ_L2_SIZE,		// 34
	PQ_CACHE = 3 + PQ_L2_SIZE,		// 35
	PQ_HOLD = 3 + 2 * PQ_L2_SIZE,		// 67
	PQ_PHYS_CONTIG = 4 + 2 * PQ_L2_SIZE,	// 68
	PQ_COUNT = 5 + 2 * PQ_L2_SIZE,		// 69
};

using vm_pagelist = tailq_head<vm_page, &vm_page::pageq>;

struct vpgqueues {
	vm_pagelist pl;
	u_int *cnt;	// the cnt counter this queue feeds, or none
	int lcnt;	// this queue's own count
};

extern vpgqueues vm_page_queues[PQ_COUNT];
extern mtx vm_page_queue_mtx;
extern mtx vm_page_queue_free_mtx;

// Allocation request word.
enum : int {
	VM_ALLOC_NORMAL = 0,
	VM_ALLOC_INTERRUPT = 1,
	VM_ALLOC_SYSTEM = 2,
	VM_ALLOC_CLASS_MASK = 3,
	VM_ALLOC_WIRED = 0x20,
	VM_ALLOC_ZERO = 0x40,
	VM_ALLOC_RETRY = 0x80,
	VM_ALLOC_NOOBJ = 0x100,
	VM_ALLOC_NOBUSY = 0x200,
};

// Valid and dirty bits: eight blocks of 512 bytes a page.
constexpr int DEV_BSHIFT = 9;
constexpr int DEV_BSIZE = 1 << DEV_BSHIFT;
constexpr uint8_t VM_PAGE_BITS_ALL = 0xff;

constexpr uint8_t ACT_INIT = 5;	// initial activity count

// Globals.
extern vm_page *vm_page_array;
extern long vm_page_array_size;
extern long first_page;
extern uint8_t *vm_page_dump;
extern int vm_page_dump_size;
extern int vm_page_zero_count;
extern int vm_pageout_deficit;
extern int vm_pages_needed;
extern int vm_pageout_pages_needed;
extern struct proc *pageproc;
extern int vm_phys_contig_count;
extern int need_phys_contig_mem_pool;
extern int boot_pages;
// Takes the boot pages at start-up: the zone allocator's uma_boot_pages_add.
// Host tests that rebuild the page array over fresh memory
// set it to none, so the allocator is started once, by its own tests.
extern void (*vm_page_boot_consumer)(void *bootmem, int boot_pages);

// The record of a physical address inside the array.
inline vm_page_t
PHYS_TO_VM_PAGE(vm_paddr_t pa)
{
	return &vm_page_array[(pa >> PAGE_SHIFT) - first_page];
}
inline vm_paddr_t VM_PAGE_TO_PHYS(const vm_page *m) { return m->phys_addr; }

// Start-up and queues.
void vm_set_page_size();
vm_offset_t vm_page_startup(vm_offset_t vaddr);
void vm_pageq_init();
vm_page_t vm_pageq_add_new_page(vm_paddr_t pa);
vm_page_t vm_add_phys_contig_page(vm_paddr_t pa);
bool vm_page_in_blacklist(vm_paddr_t pa);
// Pages the contiguous pool takes for a machine of maxmem_pages pages.
int vm_phys_contig_pool_pages(long maxmem_pages);
void vm_pageq_enqueue(int queue, vm_page_t m);
void vm_pageq_requeue(vm_page_t m);
void vm_pageq_remove_nowakeup(vm_page_t m);
void vm_pageq_remove(vm_page_t m);
vm_page_t vm_pageq_find(int basequeue, int index, bool want_zeroed);

// Allocation and freeing. vm_page_alloc never sleeps: it returns none and
// changes nothing when the request cannot be served.
vm_page_t vm_page_alloc(vm_object_t object, vm_pindex_t pindex, int req);
vm_page_t vm_page_select_cache(int color);
void vm_wait();
void vm_waitpfault();
void vm_page_free(vm_page_t m);
void vm_page_free_zero(vm_page_t m);
void vm_page_free_toq(vm_page_t m);
// Wakes those waiting for free pages once enough are back.
void vm_page_free_wakeup();
vm_page_t vm_page_grab(vm_object_t object, vm_pindex_t pindex, int allocflags);

// Queues and states (page-queue mutex held).
void vm_page_activate(vm_page_t m);
void vm_page_deactivate(vm_page_t m);
void vm_page_dontneed(vm_page_t m);
void vm_page_cache(vm_page_t m);
int vm_page_try_to_cache(vm_page_t m);
int vm_page_try_to_free(vm_page_t m);
void vm_page_unmanage(vm_page_t m);
void vm_page_wire(vm_page_t m);
void vm_page_unwire(vm_page_t m, int activate);
void vm_page_hold(vm_page_t m);
void vm_page_unhold(vm_page_t m);

// Busy state.
void vm_page_busy(vm_page_t m);
void vm_page_wakeup(vm_page_t m);
void vm_page_flash(vm_page_t m);
void vm_page_io_start(vm_page_t m);
void vm_page_io_finish(vm_page_t m);
int vm_page_sleep_if_busy(vm_page_t m, int io_busy_too, const char *wmesg);
void vm_page_flag_set(vm_page_t m, uint16_t bits);
void vm_page_flag_clear(vm_page_t m, uint16_t bits);

// Object membership (object mutex held).
void vm_page_insert(vm_page_t m, vm_object_t object, vm_pindex_t pindex);
void vm_page_remove(vm_page_t m);
vm_page_t vm_page_lookup(vm_object_t object, vm_pindex_t pindex);
void vm_page_rename(vm_page_t m, vm_object_t new_object, vm_pindex_t new_pindex);
vm_page_t vm_page_splay(vm_pindex_t pindex, vm_page_t root);

// Validity and dirtiness.
uint8_t vm_page_bits(int base, int size);
void vm_page_set_validclean(vm_page_t m, int base, int size);
void vm_page_clear_dirty(vm_page_t m, int base, int size);
void vm_page_set_invalid(vm_page_t m, int base, int size);
void vm_page_zero_invalid(vm_page_t m, int mark_valid);
int vm_page_is_valid(vm_page_t m, int base, int size);
void vm_page_dirty(vm_page_t m);
void vm_page_test_dirty(vm_page_t m);

// Copy-on-write loans.
void vm_page_cowsetup(vm_page_t m);
void vm_page_cowclear(vm_page_t m);
void vm_page_cowfault(vm_page_t m);

// Debugger output.
void vm_page_print_page_info();
void vm_page_print_pageq_info();

// Whether a page is on one of the cache queues.
inline bool vm_page_queue_is_cache(const vm_page *m)
{
	return m->queue - m->pc == PQ_CACHE;
}

} // namespace kernel
