// Address maps: insertion, lookup, free-space search, clipping, merging,
// deletion, submaps and protection checks.

#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>

#include "vm_map_fixture.h"

namespace kernel {
namespace {

using VmMap = VmMapTest;

// insert passes no object and offset 0, so two touching ranges with equal protections differ in
// nothing but their addresses. The second insertion therefore lengthens the first entry to
// 0x1000-0x4000, and the map size becomes 0x3000.
TEST_F(VmMap, InsertAfterAMatchingAnonymousEntryExtendsIt)
{
	ASSERT_EQ(insert(0x1000, 0x2000), KERN_SUCCESS);
	ASSERT_EQ(insert(0x2000, 0x4000), KERN_SUCCESS);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].start, 0x1000u);
	EXPECT_EQ(v[0].end, 0x4000u);
	EXPECT_EQ(map->size, 0x3000u);
	check_map(map);

	// A different protection makes an entry of its own.
	ASSERT_EQ(insert(0x4000, 0x5000, VM_PROT_READ), KERN_SUCCESS);
	EXPECT_EQ(map->nentries, 2);
	check_map(map);
}

// The cases run one after another on the same map without a reset, so each refusal must leave the
// entries exactly as the snapshot taken before the loop. The existing entries are read-only and
// the attempts ask for all rights, which keeps merging out of the picture.
TEST_F(VmMap, BadInsertionsAreRefusedAndChangeNothing)
{
	ASSERT_EQ(insert(0x10000, 0x20000, VM_PROT_READ), KERN_SUCCESS);
	ASSERT_EQ(insert(0x30000, 0x40000, VM_PROT_READ), KERN_SUCCESS);
	auto before = map_entries(map);
	// The end of a range is exclusive: 0x20000 itself is free, so the case 0x20000-0x31000 is
	// refused only because its end passes the next entry's start at 0x30000.
	struct {
		vm_offset_t s, e;
		int rv;
	} cases[] = {
		{0x0f000, 0x11000, KERN_NO_SPACE},	// overlaps the first byte
		{0x1f000, 0x21000, KERN_NO_SPACE},	// overlaps the last byte
		{0x12000, 0x13000, KERN_NO_SPACE},	// inside
		{0x08000, 0x50000, KERN_NO_SPACE},	// covers
		{0x20000, 0x31000, KERN_NO_SPACE},	// runs into the next
		{0x00000, 0x01000, KERN_INVALID_ADDRESS},	// below the map
		{UMAX - 0x1000, UMAX + 0x1000, KERN_INVALID_ADDRESS},	// above
		{0x50000, 0x50000, KERN_INVALID_ADDRESS},	// empty
		{0x60000, 0x50000, KERN_INVALID_ADDRESS},	// reversed
	};
	for (auto &c : cases) {
		EXPECT_EQ(insert(c.s, c.e, VM_PROT_ALL), c.rv) << std::hex << c.s;
		EXPECT_EQ(map_entries(map), before);
	}
	check_map(map);
}

// A miss still yields an entry: the last one that starts below the address, or the map header when
// there is none. Callers can use it as the insertion point. 0x1ffff is the last byte of the first
// entry and hits; 0x20000 misses and answers that same entry.
TEST_F(VmMap, LookupAnswersTheContainingEntryOrThePrecedingOne)
{
	ASSERT_EQ(insert(0x10000, 0x20000, VM_PROT_READ), KERN_SUCCESS);
	ASSERT_EQ(insert(0x30000, 0x40000, VM_PROT_ALL), KERN_SUCCESS);
	struct {
		vm_offset_t addr;
		bool found;
		vm_offset_t start;	// 0: the header
	} cases[] = {
		{0x2000, false, 0}, {0x10000, true, 0x10000}, {0x1ffff, true, 0x10000},
		{0x20000, false, 0x10000}, {0x35000, true, 0x30000},
		{0x40000, false, 0x30000}, {UMAX - 1, false, 0x30000},
	};
	for (auto &c : cases) {
		vm_map_entry *e;
		EXPECT_EQ(vm_map_lookup_entry(map, c.addr, &e), c.found) << std::hex << c.addr;
		EXPECT_EQ(e == &map->header ? 0 : e->start, c.start) << std::hex << c.addr;
		// A lookup may rearrange the splay tree, so order, node count and max_free are checked
		// again after every one.
		check_map(map);
	}
}

// First fit above start over a list of taken ranges.
static bool
model_findspace(const std::vector<std::pair<vm_offset_t, vm_offset_t>> &taken,
    vm_offset_t lo, vm_offset_t hi, vm_offset_t start, vm_size_t len, vm_offset_t *out)
{
	// The taken ranges must be sorted and disjoint, since one forward pass decides the answer.
	// With 0x3000-0x5000 taken and start 0x2000, a length of 0x1000 fits exactly and gives 0x2000,
	// while 0x2000 does not fit and moves the candidate to 0x5000.
	vm_offset_t a = start < lo ? lo : start;
	for (auto &t : taken) {
		if (t.second <= a)
			continue;
		if (t.first >= a + len)
			break;
		a = t.second;
	}
	// The first comparison catches a sum that wraps around; without it a huge length would look as
	// if it ended below hi. On failure the output is left untouched.
	if (a + len < a || a + len > hi)
		return false;
	*out = a;
	return true;
}

TEST_F(VmMap, FindspaceAgreesWithFirstFitOverManyShapes)
{
	// A deterministic scatter of entries with gaps of many sizes.
	std::vector<std::pair<vm_offset_t, vm_offset_t>> taken;
	// A fixed seed repeats the same layout and queries on each run with the same C library.
	srand(7);
	vm_offset_t a = UMIN;
	while (true) {
		// The gap can be zero pages, so neighbours may touch; that is why the protections below
		// have to alternate.
		a += ptoa(static_cast<vm_offset_t>(rand() % 24));
		vm_offset_t e = a + ptoa(static_cast<vm_offset_t>(1 + rand() % 8));
		if (e > 0x800000)
			break;
		// Alternate protections so neighbours never merge.
		ASSERT_EQ(insert(a, e, taken.size() % 2 ? VM_PROT_READ : VM_PROT_ALL),
		    KERN_SUCCESS);
		taken.push_back({a, e});
		a = e;
	}
	check_map(map);
	for (int i = 0; i < 400; i++) {
		// Starts run from 0, below the map's minimum, to page 2099, a little past the last
		// possible entry end at 0x800000.
		vm_offset_t start = ptoa(static_cast<vm_offset_t>(rand() % 2100));
		vm_size_t len = ptoa(static_cast<vm_size_t>(1 + rand() % 30));
		vm_offset_t want = 0, got = 0;
		// The space above the entries is large enough for each of these queries, so this loop
		// compares addresses; the refusals follow after it.
		bool ok = model_findspace(taken, UMIN, UMAX, start, len, &want);
		vm_map_lock(map);
		int rv = vm_map_findspace(map, start, len, &got);
		vm_map_unlock(map);
		ASSERT_EQ(rv == 0, ok) << std::hex << start << " " << len;
		if (ok)
			ASSERT_EQ(got, want) << std::hex << start << " " << len;
	}
	check_map(map);

	// Lengths that reach past the end or wrap find nothing.
	vm_offset_t out;
	vm_map_lock(map);
	// The search cannot begin below UMIN, so a length of UMAX ends 0x1000 past the map. In the
	// next call 0x900000 + 0xfffff000 wraps to 0x8ff000 in 32 bits.
	EXPECT_NE(vm_map_findspace(map, 0, UMAX, &out), 0);
	EXPECT_NE(vm_map_findspace(map, 0x900000, 0xfffff000u, &out), 0);
	vm_map_unlock(map);
}

TEST_F(VmMap, FindspaceOnTheKernelMapGrowsTheKernelPageTables)
{
	make_kernel_map();
	// Cleared after the map is made, so that calls recorded during set-up do not count as growth.
	host_pmap_clear_calls();
	vm_offset_t addr;
	vm_map_lock(kernel_map);
	// Below kernel_vm_end: no growth.
	ASSERT_EQ(vm_map_findspace(kernel_map, 0, 0x1000, &addr), 0);
	EXPECT_EQ(addr, VM_MIN_KERNEL_ADDRESS + 0x100000);
	EXPECT_EQ(host_pmap_count(host_pmap_op::growkernel), 0);
	// An answer beyond it grows the tables to the answer's end first.
	ASSERT_EQ(vm_map_findspace(kernel_map, VM_MIN_KERNEL_ADDRESS + 0x500000,
	    0x3000, &addr), 0);
	vm_map_unlock(kernel_map);
	EXPECT_EQ(host_pmap_count(host_pmap_op::growkernel), 1);
	EXPECT_EQ(kernel_vm_end, addr + 0x3000);
}

TEST_F(VmMap, ClippingAndSimplifyKeepTheObjectMappingContinuous)
{
	ASSERT_EQ(insert(0x10000, 0x20000), KERN_SUCCESS);
	vm_map_entry *e = at(0x10000);
	ASSERT_NE(e, nullptr);
	vm_map_lock(map);
	// Clipping the start leaves e as the upper part, 0x14000-0x20000, so the same pointer can then
	// be clipped at 0x18000. The offsets follow the addresses: 0x14000 - 0x10000 gives 0x4000.
	vm_map_clip_start(map, e, 0x14000);
	vm_map_clip_end(map, e, 0x18000);
	vm_map_unlock(map);
	check_map(map);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 3u);
	// Clipping in a user map gave the range one object: three references.
	vm_object *obj = v[0].obj;
	ASSERT_NE(obj, nullptr);
	EXPECT_EQ(v[1].obj, obj);
	EXPECT_EQ(v[2].obj, obj);
	EXPECT_EQ(obj->ref_count, 3);
	EXPECT_EQ(at(0x14000)->offset, 0x4000u);
	EXPECT_EQ(at(0x18000)->offset, 0x8000u);

	// The middle entry is chosen because simplifying looks at both neighbours, so one call joins
	// all three. Two of the three references go away, and the one left keeps obj valid for the
	// check below.
	vm_map_entry *middle = at(0x14000);
	vm_map_lock(map);
	vm_map_simplify_entry(map, middle);
	vm_map_unlock(map);
	v = map_entries(map);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].start, 0x10000u);
	EXPECT_EQ(v[0].end, 0x20000u);
	EXPECT_EQ(obj->ref_count, 1);
	check_map(map);
}

TEST_F(VmMap, SimplifyLeavesDissimilarOrDiscontinuousNeighboursAlone)
{
	vm_object *obj = vm_object_allocate(OBJT_DEFAULT, 32);
	// The allocation's own reference and this one give each of the two entries a reference.
	vm_object_reference(obj);
	// Same object, but the offsets skip a page between the two entries.
	ASSERT_EQ(insert(0x10000, 0x11000, VM_PROT_ALL, VM_PROT_ALL, 0, nullptr, obj, 0),
	    KERN_SUCCESS);
	// An offset of 0x1000 would continue the first entry; 0x2000 is the only thing that keeps the
	// two apart.
	ASSERT_EQ(insert(0x11000, 0x12000, VM_PROT_ALL, VM_PROT_ALL, 0, nullptr, obj, 0x2000),
	    KERN_SUCCESS);
	vm_map_entry *second = at(0x11000);
	vm_map_lock(map);
	vm_map_simplify_entry(map, second);
	vm_map_unlock(map);
	EXPECT_EQ(map->nentries, 2);
	check_map(map);
}

// vm_map_remove is called without the map lock, unlike vm_map_insert. Cutting 0x4000 bytes out of
// 0x10000 leaves 0xc000.
TEST_F(VmMap, DeleteInTheMiddleSplitsAndReleasesTheRange)
{
	ASSERT_EQ(insert(0x10000, 0x20000), KERN_SUCCESS);
	ASSERT_EQ(vm_map_remove(map, 0x14000, 0x18000), KERN_SUCCESS);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].end, 0x14000u);
	EXPECT_EQ(v[1].start, 0x18000u);
	EXPECT_EQ(map->size, 0xc000u);
	check_map(map);
	// A range clamped to the map removes everything, also across holes.
	ASSERT_EQ(vm_map_remove(map, 0, 0xffffffffu), KERN_SUCCESS);
	EXPECT_EQ(map->nentries, 0);
	EXPECT_EQ(map->size, 0u);
	check_map(map);
}

TEST_F(VmMap, CheckProtectionNeedsEveryByteCoveredWithTheBits)
{
	ASSERT_EQ(insert(0x10000, 0x20000, VM_PROT_ALL), KERN_SUCCESS);
	ASSERT_EQ(insert(0x20000, 0x30000, VM_PROT_READ), KERN_SUCCESS);
	ASSERT_EQ(insert(0x40000, 0x50000, VM_PROT_ALL), KERN_SUCCESS);
	struct {
		vm_offset_t s, e;
		vm_prot_t p;
		bool ok;
	} cases[] = {
		{0x10000, 0x30000, VM_PROT_READ, true},
		{0x10000, 0x30000, VM_PROT_WRITE, false},
		{0x10000, 0x20000, VM_PROT_WRITE, true},
		{0x20000, 0x50000, VM_PROT_READ, false},	// hole at 0x30000
		{0x08000, 0x12000, VM_PROT_READ, false},	// starts in a hole
	};
	for (auto &c : cases) {
		// The check walks the entries, so the read lock is held around it.
		vm_map_lock_read(map);
		EXPECT_EQ(vm_map_check_protection(map, c.s, c.e, c.p), c.ok) << std::hex << c.s;
		vm_map_unlock_read(map);
	}
}

TEST_F(VmMap, SubmapReplacesAnExactObjectlessEntryOnly)
{
	make_kernel_map();
	vm_offset_t min, max;
	// The size is one byte short of 16 pages and is rounded up to whole pages, hence the span of
	// exactly 0x10000.
	vm_map *sub = kmem_suballoc(kernel_map, &min, &max, 0x10000 - 1);
	EXPECT_EQ(max - min, 0x10000u);
	EXPECT_EQ(vm_map_min(sub), min);
	EXPECT_EQ(vm_map_max(sub), max);
	vm_map_entry *e = at(min, kernel_map);
	ASSERT_NE(e, nullptr);
	EXPECT_TRUE(e->eflags & MAP_ENTRY_IS_SUB_MAP);
	EXPECT_EQ(e->object.sub_map, sub);
	EXPECT_EQ(e->start, min);
	EXPECT_EQ(e->end, max);
	check_map(kernel_map);

	// An entry with an object cannot become a submap.
	vm_offset_t a = kmem_alloc(kernel_map, 0x2000);
	ASSERT_NE(a, 0u);
	// The new map covers exactly the range of the allocation, which leaves the entry's object as
	// the reason for the refusal. A refused map is not attached to anything, so the test destroys
	// it itself.
	vm_map *other = vm_map_create(kernel_pmap, a, a + 0x2000);
	EXPECT_EQ(vm_map_submap(kernel_map, a, a + 0x2000, other), KERN_INVALID_ARGUMENT);
	vm_map_destroy(other);
}

} // namespace
} // namespace kernel
