// Page allocation: classes against the reserves, failures that change
// nothing, zeroed pages, the contiguous pool, and freeing.

#include <gtest/gtest.h>

#include "vm_page_fixture.h"

namespace kernel {
namespace {

using VmAlloc = VmTest;

// With the fixture's thresholds a normal request needs more than 40 free pages, a system request
// more than 2 and an interrupt request at least 1. The cases sit on both sides of each limit. No
// page is cached, so a refused request has nothing to fall back on.
TEST_F(VmAlloc, ClassesAgainstTheReserves)
{
	struct {
		const char *name;
		int req;
		u_int free;	// free pages before the request
		bool served;
	} cases[] = {
		{"normal above the reserve", VM_ALLOC_NORMAL, 41, true},
		{"normal at the reserve", VM_ALLOC_NORMAL, 40, false},
		{"system at the reserve", VM_ALLOC_SYSTEM, 40, true},
		{"system just above the interrupt minimum", VM_ALLOC_SYSTEM, 3, true},
		{"system at the interrupt minimum", VM_ALLOC_SYSTEM, 2, false},
		{"interrupt takes the last page", VM_ALLOC_INTERRUPT, 1, true},
		{"interrupt with nothing free", VM_ALLOC_INTERRUPT, 0, false},
	};
	for (const auto &c : cases) {
		// A fresh page array for each case, since draining takes pages off the queues for good and
		// a failed request leaves its wake-up flag set.
		start({0x1000, 0x9f000, 0x100000, PHYS_SIZE}, 0);
		drain_free_to(c.free);
		vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
		int deficit = vm_pageout_deficit;
		vm_page_t m = alloc(obj, 0, c.req);
		if (c.served) {
			ASSERT_NE(m, nullptr) << c.name;
			EXPECT_EQ(cnt.v_free_count, c.free - 1) << c.name;
			EXPECT_EQ(m->object, obj);
			EXPECT_EQ(vm_page_lookup(obj, 0), m);
		} else {
			// No page: nothing changed but the deficit and the wake-up.
			EXPECT_EQ(m, nullptr) << c.name;
			EXPECT_EQ(cnt.v_free_count, c.free) << c.name;
			EXPECT_EQ(obj->resident_page_count, 0) << c.name;
			// The deficit grows by the one page that was asked for and tells the pageout daemon
			// how much is missing.
			EXPECT_EQ(vm_pageout_deficit, deficit + 1) << c.name;
			EXPECT_EQ(vm_pages_needed, 1) << c.name;
		}
	}
}

// Shows what each flag changes: an object page comes back busy and with no valid contents unless
// told otherwise, wiring is counted both in the page and globally, and a page without an object is
// never busy.
TEST_F(VmAlloc, RequestFlags)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 8);
	u_int wired = cnt.v_wire_count;
	vm_page_t m = alloc(obj, 1, VM_ALLOC_WIRED);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->wire_count, 1);
	EXPECT_EQ(cnt.v_wire_count, wired + 1);
	EXPECT_EQ(m->queue, PQ_NONE);
	EXPECT_TRUE(m->flags & PG_BUSY);
	EXPECT_EQ(m->valid, 0);

	m = alloc(obj, 2, VM_ALLOC_NOBUSY);
	ASSERT_NE(m, nullptr);
	EXPECT_FALSE(m->flags & PG_BUSY);
	EXPECT_EQ(m->wire_count, 0);

	// Calls vm_page_alloc directly, because the alloc helper adds VM_ALLOC_NOOBJ when the object
	// is null.
	EXPECT_EQ(panic_of([] { (void)vm_page_alloc(nullptr, 0, VM_ALLOC_NORMAL); }),
	    "vm_page_alloc: no object for an object request");
	m = alloc(nullptr, 77);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->object, nullptr);
	EXPECT_EQ(m->pindex, 77u);
	EXPECT_FALSE(m->flags & PG_BUSY);
	// 77 & 31 is 13; there is no object colour to add.
	EXPECT_EQ(m->pc, 77 & 31);	// colour from the index alone
}

// There are 32 colours, so 40 indexes go once round and show the wrap: index 32 has the colour of
// index 0.
TEST_F(VmAlloc, ColourFollowsIndexAndObjectColour)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 64);
	for (vm_pindex_t i = 0; i < 40; i++) {
		vm_page_t m = alloc(obj, i);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->pc, (i + obj->color_base) & 31) << i;
	}
}

// Indexes 0, 32 and 64 differ by multiples of 32 and so share one colour, which makes all three
// requests look at the same free queue.
TEST_F(VmAlloc, ZeroedPagesWaitAtTheTailForZeroRequests)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 64);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	int colour = m->pc;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_free_zero(m);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
	EXPECT_EQ(vm_page_zero_count, 1);
	EXPECT_EQ(vm_page_queues[PQ_FREE + colour].pl.last(), m);

	// An ordinary request of that colour takes the head, not it.
	vm_page_t other = alloc(obj, 32);
	EXPECT_NE(other, m);
	EXPECT_EQ(vm_page_zero_count, 1);
	// A request for a zeroed page searches from the tail and finds the page freed above, still
	// marked as zero.
	vm_page_t z = alloc(obj, 64, VM_ALLOC_ZERO);
	EXPECT_EQ(z, m);
	EXPECT_TRUE(z->flags & PG_ZERO);
	EXPECT_EQ(vm_page_zero_count, 0);
}

// Such an object is served from the contiguous pool or not at all. Paging can't refill that pool,
// so a failure must not wake the daemon or add to the deficit.
TEST_F(VmAlloc, ContiguousObjectsUseOnlyThePool)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	obj->flags |= OBJ_PHYS_CONTIG;
	// No pool: none at once, no daemon woken, nothing counted.
	u_int free = cnt.v_free_count;
	EXPECT_EQ(alloc(obj, 0), nullptr);
	EXPECT_EQ(cnt.v_free_count, free);
	EXPECT_EQ(vm_pages_needed, 0);
	EXPECT_EQ(vm_uncache_needed, 0);
	EXPECT_EQ(vm_pageout_deficit, 0);

	// Rebuilding the page array drops all earlier pages and objects, so the object has to be made
	// again.
	start({0x1000, 0x9f000, 0x100000, PHYS_SIZE}, 1);
	obj = vm_object_allocate(OBJT_DEFAULT, 4);
	obj->flags |= OBJ_PHYS_CONTIG;
	int pool = vm_phys_contig_count;
	free = cnt.v_free_count;
	vm_page_t m = alloc(obj, 3);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(m->flags & PG_PHYS_CONTIG);
	EXPECT_EQ(vm_phys_contig_count, pool - 1);
	// Pool pages aren't part of the free count, neither when taken nor when given back.
	EXPECT_EQ(cnt.v_free_count, free);
	// A pool page keeps its mark and goes back to the pool.
	free_page(m);
	EXPECT_EQ(m->queue, PQ_PHYS_CONTIG);
	EXPECT_EQ(vm_phys_contig_count, pool);
	EXPECT_EQ(cnt.v_free_count, free);
}

// One clean page of a new object, moved to the cache queue.
vm_page_t
cached_page()
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	VM_OBJECT_LOCK(obj);
	vm_page_t c = vm_page_alloc(obj, 0, VM_ALLOC_NORMAL);
	VM_OBJECT_UNLOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	// The page was allocated busy. It has to be released before vm_page_cache, which takes only
	// idle pages.
	vm_page_wakeup(c);
	c->valid = VM_PAGE_BITS_ALL;
	vm_page_cache(c);
	mtx_unlock(&vm_page_queue_mtx);
	return c;
}

// An interrupt request fails even though a cached page could be reclaimed. The page stays where it
// was, and vm_uncache_needed records that cached pages should be freed for such requests.
TEST_F(VmAlloc, InterruptRequestNeverReclaimsCache)
{
	vm_page_t c = cached_page();
	ASSERT_EQ(cnt.v_cache_count, 1u);
	// The cached page isn't counted as free, so draining to 0 leaves it as the only page that
	// could serve.
	drain_free_to(0);
	vm_object_t other = vm_object_allocate(OBJT_DEFAULT, 4);
	EXPECT_EQ(alloc(other, 0, VM_ALLOC_INTERRUPT), nullptr);
	EXPECT_EQ(cnt.v_cache_count, 1u);
	EXPECT_EQ(c->queue, PQ_CACHE + c->pc);
	EXPECT_EQ(vm_uncache_needed, 1);
	EXPECT_EQ(vm_pages_needed, 1);
	EXPECT_EQ(vm_pageout_deficit, 1);
}

// At exactly 40 free pages a normal request may not take one, so it reclaims the cached page
// instead.
TEST_F(VmAlloc, NormalRequestAtTheReserveReclaimsACachedPage)
{
	vm_page_t c = cached_page();
	vm_object_t old = c->object;
	drain_free_to(cnt.v_free_reserved);
	vm_object_t other = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(other, 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(cnt.v_cache_count, 0u);
	// The reclaimed page loses its identity: its old object no longer finds it.
	EXPECT_EQ(vm_page_lookup(old, 0), nullptr);
	EXPECT_EQ(old->resident_page_count, 0);
	// One page was freed from the cache and one was taken, so the count ends at 40 again.
	EXPECT_EQ(cnt.v_free_count, cnt.v_free_reserved);
	EXPECT_EQ(vm_pageout_deficit, 0);
}

// Each mistake is set up by hand and undone before the next, so every panic has a single cause.
TEST_F(VmAlloc, FreeingMistakesPanic)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);

	m->busy = 1;
	EXPECT_EQ(panic_of([&] { vm_page_free_toq(m); }), "vm_page_free: freeing busy page");
	m->busy = 0;

	m->wire_count = 1;
	EXPECT_EQ(panic_of([&] { vm_page_free_toq(m); }), "vm_page_free: freeing wired page");
	m->wire_count = 0;

	// Address 0x7000 is page frame 7, which sits on the free queue of colour 7; the assertion
	// makes sure that it is still free.
	vm_page_t f = PHYS_TO_VM_PAGE(0x7000);
	ASSERT_EQ(f->queue, PQ_FREE + 7);
	EXPECT_EQ(panic_of([&] { vm_page_free_toq(f); }), "vm_page_free: freeing free page");
}

// Freeing a held page takes it from its object at once, but it isn't counted as free or reused
// while a hold remains.
TEST_F(VmAlloc, HeldPageWaitsOnTheHoldQueueUntilTheLastUnhold)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	u_int free = cnt.v_free_count;
	mtx_lock(&vm_page_queue_mtx);
	vm_page_hold(m);
	vm_page_hold(m);
	mtx_unlock(&vm_page_queue_mtx);
	free_page(m);
	EXPECT_EQ(m->queue, PQ_HOLD);
	EXPECT_EQ(m->object, nullptr);
	EXPECT_EQ(cnt.v_free_count, free);

	mtx_lock(&vm_page_queue_mtx);
	vm_page_unhold(m);
	// Two holds were taken, so the first unhold leaves one and the page stays.
	EXPECT_EQ(m->queue, PQ_HOLD);
	vm_page_unhold(m);
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(m->queue, PQ_FREE + m->pc);
	EXPECT_EQ(cnt.v_free_count, free + 1);
}

TEST_F(VmAlloc, FreeWakesWaitersOnceEnoughPagesAreBack)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	// Leaves 49 free pages, one short of v_free_min. The page was allocated before the drain, so
	// freeing it brings the count to 50.
	drain_free_to(cnt.v_free_min - 1);
	// Set by hand to stand for a waiting request, as draining the queues doesn't raise it.
	vm_pages_needed = 1;
	free_page(m);
	EXPECT_EQ(vm_pages_needed, 0);	// v_free_min reached
}

} // namespace
} // namespace kernel
