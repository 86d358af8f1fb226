// Page state: queue moves, wiring, caching and advice, object membership,
// valid and dirty bits, busy sleeps and grabbing.

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vm_page_fixture.h"

namespace kernel {
namespace {

using VmState = VmTest;

// Gives the host address of the frame behind a page, so a test can fill the frame and later see
// which bytes the kernel code zeroed or copied.
uint8_t *
bytes(vm_page_t m)
{
	return static_cast<uint8_t *>(host_phys_addr(m->phys_addr));
}

// A page's 4096 bytes are tracked as eight 512-byte blocks, one bit per block. A range sets the
// bit of a block it touches even partly: base 1000, size 2000 ends at byte 2999, so it covers
// blocks 1 to 5 and gives 0x3e. Size 0 gives no bits, wherever it starts.
TEST_F(VmState, BlockBits)
{
	struct {
		int base, size;
		uint8_t bits;
	} cases[] = {
		{0, 4096, 0xff}, {512, 1, 0x02}, {511, 2, 0x03}, {100, 0, 0x00},
		{0, 1, 0x01}, {3584, 512, 0x80}, {1000, 2000, 0x3e},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vm_page_bits(c.base, c.size), c.bits) << c.base << "+" << c.size;
}

TEST_F(VmState, ValidCleanZeroesThePartsOfPartialBlocksOutsideTheRange)
{
	vm_page_t m = alloc(nullptr, 0);
	ASSERT_NE(m, nullptr);
	memset(bytes(m), 0xaa, PAGE_SIZE);
	m->dirty = 0x01;
	// Bytes 100 to 299 lie inside block 0, yet the valid bit speaks for the whole block. So bytes
	// 0 to 99 and 300 to 511 must be zeroed, or stale data would count as valid.
	vm_page_set_validclean(m, 100, 200);
	EXPECT_EQ(m->valid, 0x01);
	EXPECT_EQ(m->dirty, 0x00);
	for (int i = 0; i < 512; i++)
		EXPECT_EQ(bytes(m)[i], (i >= 100 && i < 300) ? 0xaa : 0x00) << i;
	EXPECT_EQ(bytes(m)[512], 0xaa);	// other blocks untouched
	// A partial range must leave the mappings' modified bit alone, since that bit covers the whole
	// page and may stand for writes to other blocks.
	EXPECT_EQ(host_pmap_count(host_pmap_op::clear_modify, m), 0);

	// The whole page: the mappings' modified bits go and PG_NOSYNC too.
	m->flags |= PG_NOSYNC;
	m->dirty = 0xff;
	vm_page_set_validclean(m, 0, PAGE_SIZE);
	EXPECT_EQ(m->valid, 0xff);
	EXPECT_EQ(m->dirty, 0);
	EXPECT_FALSE(m->flags & PG_NOSYNC);
	EXPECT_EQ(host_pmap_count(host_pmap_op::clear_modify, m), 1);
}

TEST_F(VmState, ZeroInvalidZeroesEachRunOfInvalidBlocksOnce)
{
	vm_page_t m = alloc(nullptr, 0);
	ASSERT_NE(m, nullptr);
	memset(bytes(m), 0x55, PAGE_SIZE);
	m->valid = 0x26;	// blocks 1, 2 and 5 valid
	vm_page_zero_invalid(m, 0);
	EXPECT_EQ(m->valid, 0x26);
	std::vector<int> areas;
	for (const auto &c : host_pmap_calls())
		if (c.op == host_pmap_op::zero_page_area)
			areas.push_back(c.arg);
	// The recorded argument packs the offset in the low 16 bits and the length above them. With
	// blocks 1, 2 and 5 valid, the invalid runs are block 0, blocks 3 and 4 (1536, length 1024)
	// and blocks 6 and 7 (3072, length 1024).
	EXPECT_EQ(areas, (std::vector<int>{0 | (512 << 16), 1536 | (1024 << 16),
	    3072 | (1024 << 16)}));
	for (int b = 0; b < 8; b++)
		EXPECT_EQ(bytes(m)[b * 512 + 7], (0x26 & (1 << b)) ? 0x55 : 0) << b;
	// The second argument decides whether the page is marked fully valid after the zeroing; with 0
	// above, the mask stayed at 0x26.
	vm_page_zero_invalid(m, 1);
	EXPECT_EQ(m->valid, 0xff);
}

TEST_F(VmState, IsValidAndInvalidation)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	// A size of 0 asks for no bits, which a plain mask comparison would accept, so a page with no
	// valid block has to be refused separately.
	EXPECT_EQ(vm_page_is_valid(m, 0, 0), 0);	// nothing valid at all
	m->valid = 0x0f;
	m->dirty = 0x0c;
	EXPECT_EQ(vm_page_is_valid(m, 0, 2048), 1);
	// Bytes 2047 and 2048 fall in blocks 3 and 4, and block 4 is not in 0x0f.
	EXPECT_EQ(vm_page_is_valid(m, 2047, 2), 0);
	int gen = obj->generation;
	// Offset 1024 is block 2, bit 0x04. It leaves both masks: 0x0f becomes 0x0b and 0x0c becomes
	// 0x08.
	vm_page_set_invalid(m, 1024, 512);
	EXPECT_EQ(m->valid, 0x0b);
	EXPECT_EQ(m->dirty, 0x08);
	EXPECT_EQ(obj->generation, gen + 1);

	// Test-dirty takes the pmap's modified bit into the page.
	m->dirty = 0;
	vm_page_test_dirty(m);
	EXPECT_EQ(m->dirty, 0);
	host_pmap_set_modified(m, true);
	// The pmap's bit does not tell which block was written, so all eight become dirty.
	vm_page_test_dirty(m);
	EXPECT_EQ(m->dirty, 0xff);
}

TEST_F(VmState, WiringTakesAManagedPageOffItsQueue)
{
	vm_page_t m = alloc(nullptr, 0);
	ASSERT_NE(m, nullptr);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_activate(m);
	EXPECT_EQ(m->queue, PQ_ACTIVE);
	EXPECT_EQ(m->activity, ACT_INIT);
	u_int active = cnt.v_active_count, wired = cnt.v_wire_count;
	// The page counts its wirings, but v_wire_count counts wired pages: two calls give a
	// wire_count of 2 and raise the global counter by 1.
	vm_page_wire(m);
	vm_page_wire(m);
	EXPECT_EQ(m->queue, PQ_NONE);
	EXPECT_EQ(m->wire_count, 2);
	EXPECT_EQ(cnt.v_active_count, active - 1);
	EXPECT_EQ(cnt.v_wire_count, wired + 1);
	// One wiring remains, so the page stays off the queues. Only the last unwire puts it back, and
	// the argument 0 selects the tail of the inactive queue.
	vm_page_unwire(m, 0);
	EXPECT_EQ(m->queue, PQ_NONE);
	m->flags |= PG_SECOND_PASS;
	vm_page_unwire(m, 0);
	EXPECT_EQ(m->queue, PQ_INACTIVE);
	EXPECT_EQ(vm_page_queues[PQ_INACTIVE].pl.last(), m);
	EXPECT_FALSE(m->flags & PG_SECOND_PASS);
	EXPECT_EQ(cnt.v_wire_count, wired);
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(panic_of([&] { vm_page_unwire(m, 1); }),
	    "vm_page_unwire: invalid wire count: 0");

	// Fake pages are never wired or unwired.
	vm_page fake{};
	fake.flags = PG_FAKE;
	vm_page_wire(&fake);
	vm_page_unwire(&fake, 1);
	EXPECT_EQ(fake.wire_count, 0);
}

TEST_F(VmState, CachingNeedsACleanIdlePage)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	// This mapping is here so that the later successful caching can be seen to remove it.
	pmap_enter(kernel_pmap, 0xc2000000, m, VM_PROT_ALL, false);
	mtx_lock(&vm_page_queue_mtx);
	host_console_clear();
	vm_page_cache(m);	// still PG_BUSY
	EXPECT_NE(std::string(host_console_text()).find(
	    "vm_page_cache: attempting to cache busy page\n"), std::string::npos);
	EXPECT_EQ(m->queue, PQ_NONE);

	vm_page_wakeup(m);
	vm_page_activate(m);
	EXPECT_EQ(vm_page_try_to_cache(m), 1);
	EXPECT_EQ(m->queue, PQ_CACHE + m->pc);
	EXPECT_EQ(host_pmap_mappings(m), 0);
	EXPECT_EQ(cnt.v_cache_count, 1u);
	// Reactivating a cached page counts.
	u_int react = cnt.v_reactivated;
	vm_page_activate(m);
	EXPECT_EQ(cnt.v_reactivated, react + 1);

	// A page written through a mapping cannot be cached.
	pmap_enter(kernel_pmap, 0xc2000000, m, VM_PROT_ALL, false);
	host_pmap_set_modified(m, true);
	// The attempt first takes the modified bit from the mapping into m->dirty, then declines and
	// leaves the page on the active queue.
	EXPECT_EQ(vm_page_try_to_cache(m), 0);
	EXPECT_EQ(m->dirty, 0xff);
	EXPECT_EQ(m->queue, PQ_ACTIVE);
	// Clearing dirty makes the panic below depend on the modified bit alone. Unlike the try
	// variant, vm_page_cache has no way to decline a dirty page.
	m->dirty = 0;
	pmap_enter(kernel_pmap, 0xc2000000, m, VM_PROT_ALL, false);
	host_pmap_set_modified(m, true);
	EXPECT_EQ(panic_of([&] { vm_page_cache(m); }),
	    "vm_page_cache: caching a dirty page, pindex: 0");
	mtx_unlock(&vm_page_queue_mtx);
}

TEST_F(VmState, DontNeedLeavesOnePageInThirtyTwoAlone)
{
	// Over 512 consecutive calls the counter's bits 0x1f0 are all clear on
	// exactly 16 of them.
	std::vector<vm_page_t> pages;
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < 512; i++) {
		vm_page_t m = alloc(nullptr, i);
		ASSERT_NE(m, nullptr);
		vm_page_activate(m);
		pages.push_back(m);
	}
	// The counter's starting value does not matter: 512 consecutive values take on each low
	// nine-bit pattern once, and the 16 patterns 0 to 15 have bits 0x1f0 clear.
	int stayed = 0;
	for (vm_page_t m : pages) {
		vm_page_dontneed(m);
		if (m->queue == PQ_ACTIVE) {
			stayed++;
			// A page left on the active queue still loses one point of the activity that
			// vm_page_activate gave it.
			EXPECT_EQ(m->activity, ACT_INIT - 1);
		} else {
			EXPECT_EQ(m->queue, PQ_INACTIVE);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(stayed, 16);
}

TEST_F(VmState, MembershipKeepsIndexOrderAndFindsEveryPage)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 1000);
	std::vector<vm_pindex_t> idx(200);
	// Steps of 5 leave gaps, so looking up i + 1 below must find nothing. The fixed seed makes the
	// shuffled insertion order the same on each run.
	for (size_t i = 0; i < idx.size(); i++)
		idx[i] = i * 5;
	std::mt19937 rng(7);
	std::shuffle(idx.begin(), idx.end(), rng);
	VM_OBJECT_LOCK(obj);
	for (vm_pindex_t i : idx)
		ASSERT_NE(vm_page_alloc(obj, i, VM_ALLOC_NORMAL), nullptr);
	EXPECT_EQ(obj->resident_page_count, 200);
	vm_pindex_t prev = 0;
	int n = 0;
	for (vm_page_t p = obj->page_list.first(); p; p = decltype(obj->page_list)::next(p), n++) {
		// The first page has index 0, which could not be greater than the initial prev.
		if (n > 0)
			EXPECT_GT(p->pindex, prev);
		prev = p->pindex;
	}
	EXPECT_EQ(n, 200);
	for (vm_pindex_t i : idx) {
		vm_page_t m = vm_page_lookup(obj, i);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->pindex, i);
		EXPECT_EQ(vm_page_lookup(obj, i + 1), nullptr);
	}
	// Remove every other page; the rest stay findable.
	mtx_lock(&vm_page_queue_mtx);
	// The positions are those of the shuffled array, so the removed indices are scattered over the
	// object. Odd positions must survive.
	for (size_t k = 0; k < idx.size(); k += 2)
		vm_page_free(vm_page_lookup(obj, idx[k]));
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(obj->resident_page_count, 100);
	for (size_t k = 0; k < idx.size(); k++)
		EXPECT_EQ(vm_page_lookup(obj, idx[k]) != nullptr, k % 2 == 1) << idx[k];
	VM_OBJECT_UNLOCK(obj);
}

TEST_F(VmState, InsertMistakesPanicAndRenameDirties)
{
	vm_object_t a = vm_object_allocate(OBJT_DEFAULT, 10);
	vm_object_t b = vm_object_allocate(OBJT_DEFAULT, 10);
	vm_page_t m = alloc(a, 3);
	vm_page_t n = alloc(nullptr, 0);
	ASSERT_NE(m, nullptr);
	ASSERT_NE(n, nullptr);
	VM_OBJECT_LOCK(a);
	EXPECT_EQ(panic_of([&] { vm_page_insert(n, a, 3); }),
	    "vm_page_insert: offset already allocated");
	// The refused insert must leave no trace: n still belongs to no object and index 3 still finds
	// m.
	EXPECT_EQ(n->object, nullptr);
	EXPECT_EQ(vm_page_lookup(a, 3), m);
	EXPECT_EQ(panic_of([&] { vm_page_insert(m, a, 4); }),
	    "vm_page_insert: page already inserted");
	VM_OBJECT_UNLOCK(a);

	// The rename takes the page out of a and puts it into b, so both object locks are held, and
	// the queue lock as well.
	VM_OBJECT_LOCK(b);
	VM_OBJECT_LOCK(a);
	mtx_lock(&vm_page_queue_mtx);
	int gen = a->generation;
	vm_page_rename(m, b, 7);
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(vm_page_lookup(a, 3), nullptr);
	EXPECT_EQ(vm_page_lookup(b, 7), m);
	EXPECT_EQ(m->dirty, 0xff);
	EXPECT_EQ(a->resident_page_count, 0);
	EXPECT_EQ(a->generation, gen + 1);
	VM_OBJECT_UNLOCK(a);
	VM_OBJECT_UNLOCK(b);

	// A writeable page marks its new object possibly dirty.
	vm_object_t c = vm_object_allocate(OBJT_DEFAULT, 10);
	n->flags |= PG_WRITEABLE;
	VM_OBJECT_LOCK(c);
	vm_page_insert(n, c, 0);
	VM_OBJECT_UNLOCK(c);
	EXPECT_EQ(c->flags & (OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY), OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);
}

TEST_F(VmState, SleepIfBusyWaitsOnlyForWhatItIsAskedTo)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 0, VM_ALLOC_NOBUSY);
	ASSERT_NE(m, nullptr);
	// The soft busy count is separate from PG_BUSY. With io_busy_too at 0 it is ignored, and the
	// call returns 0 with both locks still held.
	m->busy = 1;	// soft busy only
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(vm_page_sleep_if_busy(m, 0, "test"), 0);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);

	// With io_busy_too the caller sleeps until the I/O finishes.
	struct arg_t {
		vm_object_t obj;
		vm_page_t m;
		// Neither 0 nor 1, so a thread that is still asleep can be told from one whose call
		// returned.
		int result = -1;
	} arg{obj, m};
	start_thread([](void *p) {
		auto *a = static_cast<arg_t *>(p);
		VM_OBJECT_LOCK(a->obj);
		mtx_lock(&vm_page_queue_mtx);
		a->result = vm_page_sleep_if_busy(a->m, 1, "test");
		// After a sleep the queue lock is no longer held, so only the object lock is released
		// here.
		VM_OBJECT_UNLOCK(a->obj);
	}, &arg);
	host_run_threads();
	EXPECT_EQ(arg.result, -1);	// asleep
	EXPECT_TRUE(m->flags & PG_WANTED);
	EXPECT_TRUE(m->flags & PG_REFERENCED);
	mtx_lock(&vm_page_queue_mtx);
	// The busy count drops to 0 and the sleeper is woken, but it gets to run only in the next
	// host_run_threads().
	vm_page_io_finish(m);
	mtx_unlock(&vm_page_queue_mtx);
	host_run_threads();
	EXPECT_EQ(arg.result, 1);
	EXPECT_FALSE(m->flags & PG_WANTED);
}

TEST_F(VmState, GrabBusiesAnIdlePageAndZeroesANewOne)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t m = alloc(obj, 1, VM_ALLOC_NOBUSY);
	ASSERT_NE(m, nullptr);
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_page_grab(obj, 1, VM_ALLOC_WIRED), m);
	EXPECT_TRUE(m->flags & PG_BUSY);
	EXPECT_EQ(m->wire_count, 1);
	// Busy now: without retry the grab gives up after the sleep... so only
	// a page that is not there is tried next.
	vm_page_t z = vm_page_grab(obj, 2, VM_ALLOC_ZERO | VM_ALLOC_RETRY);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(z->pindex, 2u);
	// A page that was already zero when allocated carries PG_ZERO and must not be zeroed again;
	// any other is zeroed exactly once.
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, z), (z->flags & PG_ZERO) ? 0 : 1);
	VM_OBJECT_UNLOCK(obj);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST_F(VmState, CopyOnWriteFaultLeavesTheLoanedPageOutsideTheObject)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	vm_page_t old = alloc(obj, 2, VM_ALLOC_NOBUSY);
	ASSERT_NE(old, nullptr);
	memset(bytes(old), 0x5a, PAGE_SIZE);
	old->valid = VM_PAGE_BITS_ALL;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wire(old);	// the socket's wiring of its loan
	// The setup counts the loan in cow and write-protects the page, so that a later write faults.
	vm_page_cowsetup(old);
	EXPECT_EQ(old->cow, 1u);
	EXPECT_EQ(host_pmap_count(host_pmap_op::page_protect, old), 1);

	// The fault puts a copy at index 2 and takes the loaned page out of the object. The wiring
	// stays with the old page, so the borrower's data does not change.
	vm_page_cowfault(old);
	vm_page_t mnew = vm_page_lookup(obj, 2);
	ASSERT_NE(mnew, nullptr);
	EXPECT_NE(mnew, old);
	EXPECT_EQ(old->object, nullptr);
	EXPECT_EQ(old->wire_count, 1);	// = cow: still lent out
	EXPECT_EQ(mnew->wire_count, 0);
	EXPECT_EQ(mnew->valid, 0xff);
	EXPECT_EQ(mnew->dirty, 0xff);
	EXPECT_FALSE(mnew->flags & PG_BUSY);
	EXPECT_EQ(memcmp(bytes(mnew), bytes(old), PAGE_SIZE), 0);

	// The socket ends the loan: the old page is an ordinary wired page.
	vm_page_cowclear(old);
	// The count is already 0 here; being unsigned, it would wrap if this call decremented it.
	vm_page_cowclear(old);
	EXPECT_EQ(old->cow, 0u);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
}

TEST_F(VmState, PagingInProgressWaitEndsAtTheLastWakeup)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 4);
	VM_OBJECT_LOCK(obj);
	vm_object_pip_add(obj, 2);
	VM_OBJECT_UNLOCK(obj);
	static bool done;
	// The thread function captures nothing, so the flag is static and has to be reset in case the
	// test is repeated.
	done = false;
	start_thread([](void *p) {
		auto *o = static_cast<vm_object_t>(p);
		VM_OBJECT_LOCK(o);
		vm_object_pip_wait(o, "test");
		VM_OBJECT_UNLOCK(o);
		done = true;
	}, obj);
	host_run_threads();
	EXPECT_FALSE(done);
	EXPECT_TRUE(obj->flags & OBJ_PIPWNT);
	VM_OBJECT_LOCK(obj);
	// This takes the count from 2 to 1, so the waiter must stay asleep. The next wakeup brings it
	// to 0, which ends the wait and clears OBJ_PIPWNT.
	vm_object_pip_wakeup(obj);
	VM_OBJECT_UNLOCK(obj);
	host_run_threads();
	EXPECT_FALSE(done);
	VM_OBJECT_LOCK(obj);
	vm_object_pip_wakeupn(obj, 1);
	VM_OBJECT_UNLOCK(obj);
	host_run_threads();
	EXPECT_TRUE(done);
	EXPECT_FALSE(obj->flags & OBJ_PIPWNT);
}

} // namespace
} // namespace kernel
