// Contiguous kernel memory: the placement limits, the top-down start, the
// second pass that launders a page in the way, clearing only what is not
// already clear, the charge to the malloc type, the old search, and a run
// given back when the kernel map has no room.

#include <gtest/gtest.h>
#include <string>

#include "sys/malloc.h"
#include "vm/vm_contig.h"
#include "vm/vm_kern.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

class VmContig : public VmMapTest {
protected:
	void SetUp() override
	{
		VmMapTest::SetUp();
		make_kernel_map();
		vm_old_contigmalloc = 0;
		type->ks_handle = &stats;
	}
	void TearDown() override
	{
		vm_old_contigmalloc = 0;
		VmMapTest::TearDown();
	}

	static vm_paddr_t pa_of(void *va, long page = 0)
	{
		return pmap_extract(kernel_pmap,
		    vm_offset_t(reinterpret_cast<uintptr_t>(va)) + vm_offset_t(page) * PAGE_SIZE);
	}

	// Every page of [va, va + size) follows the one before it physically.
	static bool contiguous(void *va, u_long size)
	{
		vm_paddr_t first = pa_of(va);
		for (long i = 1; i < long(round_page(size) / PAGE_SIZE); i++)
			if (pa_of(va, i) != first + vm_paddr_t(i) * PAGE_SIZE)
				return false;
		return first != 0;
	}

	malloc_type_stats stats = {};
	malloc_type type[1] = {{nullptr, 0, 0, 0, 0, 0, M_MAGIC, "contigtest", nullptr, {}}};
};

TEST_F(VmContig, RunsMeetTheirLimits)
{
	struct {
		const char *name;
		u_long size;
		vm_paddr_t low, high;
		u_long alignment, boundary;
	} cases[] = {
		{"one page anywhere", 4096, 0, ~vm_paddr_t(0), 1, 0},
		{"64 KiB aligned", 3 * 4096, 0, ~vm_paddr_t(0), 0x10000, 0},
		{"inside a window", 5 * 4096, 0x200000, 0x300000, 4096, 0},
		{"below 1 MiB", 2 * 4096, 0, 0x100000, 4096, 0},
		{"within a 64 KiB block", 16 * 4096, 0, ~vm_paddr_t(0), 4096, 0x10000},
		{"not crossing 8 KiB", 2 * 4096, 0, 0x800000, 1, 0x2000},
	};
	for (int old = 0; old < 2; old++) {
		vm_old_contigmalloc = old;
		for (const auto &c : cases) {
			std::string what = std::string(c.name) + (old ? " (old search)" : "");
			u_int free0 = cnt.v_free_count;
			void *va = contigmalloc(c.size, type, 0, c.low, c.high, c.alignment, c.boundary);
			ASSERT_NE(va, nullptr) << what;
			EXPECT_TRUE(contiguous(va, c.size)) << what;
			vm_paddr_t p = pa_of(va);
			vm_paddr_t end = p + round_page(c.size);
			EXPECT_GE(p, c.low) << what;
			EXPECT_LE(end, c.high) << what;
			EXPECT_EQ(p % c.alignment, 0u) << what;
			if (c.boundary)
				EXPECT_EQ(p / c.boundary, (end - 1) / c.boundary) << what;
			EXPECT_EQ(cnt.v_free_count, free0 - round_page(c.size) / PAGE_SIZE) << what;
			vm_map_entry *e = at(vm_offset_t(reinterpret_cast<uintptr_t>(va)), kernel_map);
			ASSERT_NE(e, nullptr) << what;
			EXPECT_EQ(e->wired_count, 1) << what;
			contigfree(va, c.size, type);
			EXPECT_EQ(cnt.v_free_count, free0) << what;
		}
	}
	check_map(kernel_map);
}

TEST_F(VmContig, TheDefaultSearchStartsAtTheTopOfMemory)
{
	// A high bound past the end of memory starts at the last page, so the
	// run is the highest one: no free pair lies above it.
	void *va = contigmalloc(2 * 4096, type, 0, 0, ~vm_paddr_t(0), 1, 0);
	ASSERT_NE(va, nullptr);
	vm_paddr_t top = pa_of(va, 1);
	for (vm_paddr_t pa = top + PAGE_SIZE; pa + PAGE_SIZE < PHYS_SIZE; pa += PAGE_SIZE) {
		vm_page_t a = PHYS_TO_VM_PAGE(pa), b = PHYS_TO_VM_PAGE(pa + PAGE_SIZE);
		EXPECT_FALSE(a->queue - a->pc == PQ_FREE && b->queue - b->pc == PQ_FREE)
		    << std::hex << pa;
	}
	vm_old_contigmalloc = 1;
	// The old search walks up from the bottom instead.
	void *low = contigmalloc(2 * 4096, type, 0, 0, ~vm_paddr_t(0), 1, 0);
	ASSERT_NE(low, nullptr);
	EXPECT_LT(pa_of(low), pa_of(va));
	contigfree(low, 2 * 4096, type);
	contigfree(va, 2 * 4096, type);
}

TEST_F(VmContig, NoRunMeansNullAndNoCharge)
{
	u_int free0 = cnt.v_free_count;
	// The hole between 640 KiB and 1 MiB splits any run across it.
	EXPECT_EQ(contigmalloc(0x80000, type, 0, 0x60000, 0x15f000, 1, 0), nullptr);
	EXPECT_EQ(contigmalloc(0x200000, type, 0, 0, 0x100000, 1, 0), nullptr);
	EXPECT_EQ(cnt.v_free_count, free0);
	EXPECT_EQ(stats.mts_memalloced, 0u);
	vm_old_contigmalloc = 1;
	EXPECT_EQ(contigmalloc(0x200000, type, 0, 0, 0x100000, 1, 0), nullptr);
	EXPECT_EQ(cnt.v_free_count, free0);
}

TEST_F(VmContig, TheMallocTypeIsChargedWholePages)
{
	void *va = contigmalloc(5000, type, 0, 0, ~vm_paddr_t(0), 1, 0);
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(stats.mts_memalloced, 8192u);
	contigfree(va, 5000, type);
	EXPECT_EQ(stats.mts_memfreed, 8192u);
}

TEST_F(VmContig, AnActivePageInTheWayIsLaunderedOnTheSecondPass)
{
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 1);
	vm_page_t m = alloc(obj, 0);
	ASSERT_NE(m, nullptr);
	vm_page_wakeup(m);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_activate(m);
	mtx_unlock(&vm_page_queue_mtx);
	ASSERT_EQ(m->queue, PQ_ACTIVE);
	// A window of three pages with the active page in the middle.
	vm_paddr_t low = m->phys_addr - PAGE_SIZE;
	void *va = contigmalloc(3 * 4096, type, 0, low, low + 3 * PAGE_SIZE, 1, 0);
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(pa_of(va), low);
	EXPECT_EQ(pa_of(va, 1), m->phys_addr);
	// The clean page was taken from its object.
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(vm_page_lookup(obj, 0), nullptr);
	VM_OBJECT_UNLOCK(obj);
	EXPECT_EQ(m->object, kernel_object);
	contigfree(va, 3 * 4096, type);
	vm_object_deallocate(obj);
}

TEST_F(VmContig, OnlyPagesNotAlreadyClearAreCleared)
{
	// Two free pages next to each other; the lower one is known clear, the
	// upper one is not.
	vm_paddr_t base = 0;
	for (vm_paddr_t pa = 0x200000; pa < PHYS_SIZE - PAGE_SIZE && base == 0; pa += PAGE_SIZE) {
		vm_page_t a = PHYS_TO_VM_PAGE(pa), b = PHYS_TO_VM_PAGE(pa + PAGE_SIZE);
		if (a->queue - a->pc == PQ_FREE && b->queue - b->pc == PQ_FREE)
			base = pa;
	}
	ASSERT_NE(base, 0u);
	vm_page_t first = PHYS_TO_VM_PAGE(base);
	vm_page_t second = PHYS_TO_VM_PAGE(base + PAGE_SIZE);
	mtx_lock_spin(&vm_page_queue_free_mtx);
	for (vm_page_t m : {first, second})
		if (m->flags & PG_ZERO) {
			m->flags &= ~PG_ZERO;
			--vm_page_zero_count;
		}
	first->flags |= PG_ZERO;
	++vm_page_zero_count;
	mtx_unlock_spin(&vm_page_queue_free_mtx);
	memset(host_phys_addr(second->phys_addr), 0x5a, PAGE_SIZE);
	int zeroed = vm_page_zero_count;
	host_pmap_clear_calls();
	void *va = contigmalloc(2 * 4096, type, M_ZERO, base, base + 2 * PAGE_SIZE, 1, 0);
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, first), 0);
	EXPECT_EQ(host_pmap_count(host_pmap_op::zero_page, second), 1);
	EXPECT_EQ(vm_page_zero_count, zeroed - 1);
	const auto *b = static_cast<const unsigned char *>(host_phys_addr(second->phys_addr));
	for (int i = 0; i < PAGE_SIZE; i++)
		ASSERT_EQ(b[i], 0);
	contigfree(va, 2 * 4096, type);
}

TEST_F(VmContig, ARunIsGivenBackWhenTheKernelMapIsFull)
{
	// A kernel map with room for one page only.
	kernel_map = nullptr;
	make_kernel_map(VM_MIN_KERNEL_ADDRESS + 0x100000, VM_MIN_KERNEL_ADDRESS + 0x101000);
	u_int free0 = cnt.v_free_count;
	EXPECT_EQ(contigmalloc(4 * 4096, type, 0, 0, ~vm_paddr_t(0), 1, 0), nullptr);
	EXPECT_EQ(cnt.v_free_count, free0);
	EXPECT_EQ(stats.mts_memalloced, 0u);
}

TEST_F(VmContig, BadArgumentsAreFatal)
{
	struct {
		int old;
		u_long size, alignment, boundary;
		const char *message;
	} cases[] = {
		{0, 0, 1, 0, "vm_page_alloc_contig: size must not be 0"},
		{0, 4096, 3, 0, "vm_page_alloc_contig: alignment must be a power of 2"},
		{0, 4096, 1, 0x3000, "vm_page_alloc_contig: boundary must be a power of 2"},
		{1, 0, 1, 0, "contigmalloc1: size must not be 0"},
		{1, 4096, 6, 0, "contigmalloc1: alignment must be a power of 2"},
		{1, 4096, 1, 0x5000, "contigmalloc1: boundary must be a power of 2"},
	};
	for (const auto &c : cases) {
		// Both searches check before they take a lock.
		std::string msg = panic_of([&] {
			if (c.old)
				(void)contigmalloc1(c.size, type, 0, 0, ~vm_paddr_t(0), c.alignment,
				    c.boundary, kernel_map);
			else
				(void)vm_page_alloc_contig(long(c.size / PAGE_SIZE), 0, ~vm_paddr_t(0),
				    c.alignment, c.boundary);
		});
		EXPECT_EQ(msg, c.message);
	}
}

} // namespace
} // namespace kernel
