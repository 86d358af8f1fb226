// Kernel memory: the kernel map's reservation, wired and page-backed
// allocations, their failure rollback and the rate-limited log line,
// address space that waits, and refusal of sizes that would wrap.

#include <gtest/gtest.h>
#include <string>

#include "sys/time.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

// Exercises the kernel memory allocators on a newly made kernel map and compares the map's
// entries, the free and wired page counts and the mappings before and after. The fixture builds
// the base state first and then a map whose usable space begins at START. Tests that fail an
// allocation on purpose check that the map and the counts return to their earlier values, so the
// order of snapshot, call and comparison matters.
class VmKern : public VmMapTest {
protected:
	static constexpr vm_offset_t START = VM_MIN_KERNEL_ADDRESS + 0x100000;

	void SetUp() override
	{
		VmMapTest::SetUp();
		make_kernel_map(START);
		saved_hz = hz;
		// hz is global and outlives the test, so TearDown puts the old value back.
		hz = 100;
	}
	void TearDown() override
	{
		hz = saved_hz;
		VmMapTest::TearDown();
	}
	int saved_hz = 0;
};

TEST_F(VmKern, NothingIsHandedOutBelowTheFirstFreeAddress)
{
	// The space below START is held by one entry with no object. Because it is occupied, an
	// address search cannot return anything from it.
	vm_map_entry *e = at(VM_MIN_KERNEL_ADDRESS, kernel_map);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->end, START);
	EXPECT_EQ(e->object.vm_object, nullptr);
	EXPECT_TRUE(kernel_map->system_map);
	// Four different allocators are tried, since each has to respect the reservation.
	EXPECT_GE(kmem_alloc_nofault(kernel_map, 0x1000), START);
	EXPECT_GE(kmem_alloc_wait(kernel_map, 0x1000), START);
	EXPECT_GE(kmem_malloc(kernel_map, 0x1000, M_NOWAIT), START);
	EXPECT_GE(kmem_alloc(kernel_map, 0x1000), START);
	check_map(kernel_map);
}

TEST_F(VmKern, MallocOfOneByteTakesOneWiredMappedPage)
{
	u_int free0 = cnt.v_free_count, wired0 = cnt.v_wire_count;
	vm_offset_t a = kmem_malloc(kernel_map, 1, M_NOWAIT | M_ZERO);
	ASSERT_NE(a, 0u);
	EXPECT_EQ(cnt.v_free_count, free0 - 1);
	EXPECT_EQ(cnt.v_wire_count, wired0 + 1);
	vm_map_entry *e = at(a, kernel_map);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->end - e->start, static_cast<vm_size_t>(PAGE_SIZE));
	EXPECT_EQ(e->wired_count, 1);
	EXPECT_EQ(e->object.vm_object, kmem_object);
	// Offsets count from the bottom of kernel space, so an address fixes its page index in
	// kmem_object. With 4 KiB pages, START itself would have offset 0x100000 and index 0x100. The
	// lookup below relies on this.
	EXPECT_EQ(e->offset, a - VM_MIN_KERNEL_ADDRESS);
	vm_page *m = vm_page_lookup(kmem_object, OFF_TO_IDX(a - VM_MIN_KERNEL_ADDRESS));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->valid, VM_PAGE_BITS_ALL);
	EXPECT_TRUE(m->flags & PG_UNMANAGED);
	EXPECT_EQ(pmap_extract(kernel_pmap, a), m->phys_addr);
	uint8_t *p = mapped_bytes(kernel_pmap, a);
	for (int i = 0; i < PAGE_SIZE; i++)
		ASSERT_EQ(p[i], 0);

	// The free passes the same one-byte size and must round it to a page just as the allocation
	// did, or the entry and its page would stay behind.
	kmem_free(kernel_map, a, 1);
	EXPECT_EQ(at(a, kernel_map), nullptr);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	EXPECT_EQ(cnt.v_free_count, free0);
	check_map(kernel_map);
}

TEST_F(VmKern, OutOfPagesRollsBackAndLogsAtMostOncePerMinute)
{
	// With two pages free and four requested, the allocation fails halfway, so there is something
	// to roll back.
	drain_free_to(2);
	host_console_clear();
	size_t entries = map_entries(kernel_map).size();
	vm_size_t size0 = kernel_map->size;
	time_uptime = 1000;	// the uptime clock, in seconds

	// The attempts fall at uptimes 1000, 1030, 1059, 1060 and 1061. Lines appear at 1000 and 1060
	// only, but the count also rises on the quiet attempts, so the second line reports 4.
	struct {
		int advance_s;		// seconds since the previous attempt
		bool logged;
		u_int count;
	} steps[] = {
		{0, true, 1},	// the first failure always logs
		{30, false, 2},
		{29, false, 3},	// 59 s after the line: still quiet
		{1, true, 4},	// 60 s: logs the accumulated count
		{1, false, 5},
	};
	for (auto &s : steps) {
		time_uptime += s.advance_s;
		// Clearing the console on each round ties any text found to this attempt.
		host_console_clear();
		EXPECT_EQ(kmem_malloc(kernel_map, 4 * PAGE_SIZE, M_NOWAIT), 0u);
		EXPECT_EQ(kmem_error_count, s.count);
		std::string line = "Kernel out of physical pages (error count: " +
		    std::to_string(s.count) + ")\n";
		EXPECT_EQ(std::string(host_console_text()), s.logged ? line : "");
		// The two pages taken before the failure went back; the map
		// is as it was.
		EXPECT_EQ(cnt.v_free_count, 2u);
		EXPECT_EQ(map_entries(kernel_map).size(), entries);
		EXPECT_EQ(kernel_map->size, size0);
	}
	check_map(kernel_map);
	// What fits is still served.
	EXPECT_NE(kmem_malloc(kernel_map, 2 * PAGE_SIZE, M_NOWAIT), 0u);
	EXPECT_EQ(cnt.v_free_count, 0u);
}

TEST_F(VmKern, AllocWaitForMoreThanTheMapFailsAtOnce)
{
	// A request larger than the whole map could never be met by waiting, so it must return 0
	// without marking the map for a wakeup.
	vm_size_t whole = vm_map_max(kernel_map) - vm_map_min(kernel_map);
	EXPECT_EQ(kmem_alloc_wait(kernel_map, whole + PAGE_SIZE), 0u);
	EXPECT_FALSE(kernel_map->needs_wakeup);
	vm_offset_t a = kmem_alloc_wait(kernel_map, 3 * PAGE_SIZE);
	ASSERT_NE(a, 0u);
	vm_map_entry *e = at(a, kernel_map);
	EXPECT_EQ(e->object.vm_object, nullptr);
	// The freer clears a waiter's mark.
	kernel_map->needs_wakeup = 1;
	kmem_free_wakeup(kernel_map, a, 3 * PAGE_SIZE);
	EXPECT_FALSE(kernel_map->needs_wakeup);
	EXPECT_EQ(at(a, kernel_map), nullptr);
}

TEST_F(VmKern, SizesThatWouldWrapAreRefusedAndChangeNothing)
{
	auto before = map_entries(kernel_map);
	u_int free0 = cnt.v_free_count;
	// Rounded up to a page, both large sizes pass the 32-bit limit and become 0: 0xfffff001 +
	// 0xfff wraps to exactly 0. Unrefused, they would look like empty requests.
	for (vm_size_t size : {vm_size_t{0}, vm_size_t{0xfffff001u}, vm_size_t{0xffffffffu}}) {
		EXPECT_EQ(kmem_malloc(kernel_map, size, M_NOWAIT), 0u) << size;
		// Without M_NOWAIT a lack of room panics, so this call also shows that bad sizes are
		// turned away before that point.
		EXPECT_EQ(kmem_malloc(kernel_map, size, 0), 0u) << size;
		EXPECT_EQ(kmem_alloc(kernel_map, size), 0u) << size;
		EXPECT_EQ(kmem_alloc_nofault(kernel_map, size), 0u) << size;
		EXPECT_EQ(kmem_alloc_wait(kernel_map, size), 0u) << size;
	}
	EXPECT_EQ(map_entries(kernel_map), before);
	EXPECT_EQ(cnt.v_free_count, free0);
}

TEST_F(VmKern, MallocWithoutRoomPanicsUnlessNoWait)
{
	vm_offset_t min, max;
	// Three of the submap's four pages are taken first, leaving one, so a two-page request cannot
	// fit.
	vm_map *sub = kmem_suballoc(kernel_map, &min, &max, 4 * PAGE_SIZE);
	sub->system_map = 1;
	ASSERT_NE(kmem_malloc(sub, 3 * PAGE_SIZE, M_NOWAIT), 0u);
	EXPECT_EQ(kmem_malloc(sub, 2 * PAGE_SIZE, M_NOWAIT), 0u);
	// The message gives the 8192 bytes asked for and the 12288 already allocated, which is 3 *
	// 4096.
	EXPECT_EQ(panic_of([&] { (void)kmem_malloc(sub, 2 * PAGE_SIZE, 0); }),
	    "kmem_malloc(8192): kmem_map too small: 12288 total allocated");
}

TEST_F(VmKern, AllocGivesWiredZeroedKernelObjectPages)
{
	vm_offset_t a = kmem_alloc(kernel_map, 2 * PAGE_SIZE);
	ASSERT_NE(a, 0u);
	vm_map_entry *e = at(a, kernel_map);
	EXPECT_EQ(e->object.vm_object, kernel_object);
	EXPECT_EQ(e->wired_count, 1);
	// Each page is translated separately, because neighbouring virtual pages need not be
	// neighbours in physical memory.
	for (vm_offset_t va = a; va < a + 2 * PAGE_SIZE; va += PAGE_SIZE) {
		uint8_t *p = mapped_bytes(kernel_pmap, va);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p[0], 0);
		EXPECT_EQ(p[PAGE_SIZE - 1], 0);
	}
	// The access check follows the map: the range is writable while allocated, and even one byte
	// of it is refused after the free.
	EXPECT_EQ(kernacc(reinterpret_cast<void *>(a), 2 * PAGE_SIZE, VM_PROT_WRITE), 1);
	kmem_free(kernel_map, a, 2 * PAGE_SIZE);
	EXPECT_EQ(kernacc(reinterpret_cast<void *>(a), 1, VM_PROT_READ), 0);
}

} // namespace
} // namespace kernel
