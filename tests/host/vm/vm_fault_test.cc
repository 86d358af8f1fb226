// The fault handler over the host page array: zero fill, copy-on-write
// through shadow objects after fork, special entries and refusals.

#include <gtest/gtest.h>
#include <string>

#include "vm_map_fixture.h"

namespace kernel {
namespace {

using VmFault = VmMapTest;

// Four pages are mapped but only the second is touched. The single fault must bring in that page
// alone, which is why the object's resident count is expected to be 1 and not 4.
TEST_F(VmFault, AnonymousFaultZeroFillsAndMaps)
{
	ASSERT_EQ(insert(0x10000, 0x14000), KERN_SUCCESS);
	// These counters are global running totals, so the test compares differences instead of
	// absolute values.
	u_int zfod = cnt.v_zfod, faults = cnt.v_vm_faults;
	ASSERT_EQ(vm_fault(map, 0x11000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_SUCCESS);
	EXPECT_EQ(cnt.v_zfod, zfod + 1);
	EXPECT_EQ(cnt.v_vm_faults, faults + 1);
	uint8_t *p = mapped_bytes(map->pmap, 0x11000);
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < PAGE_SIZE; i++)
		ASSERT_EQ(p[i], 0) << i;
	// The lookup gave the entry a default object holding the page.
	vm_map_entry *e = at(0x11000);
	ASSERT_NE(e->object.vm_object, nullptr);
	EXPECT_EQ(e->object.vm_object->resident_page_count, 1);
	check_map(map);
}

TEST_F(VmFault, RefusedFaultsReturnTheLookupResult)
{
	// The current and the maximum protection are both read-only, so a write to 0x10000 finds an
	// entry that refuses it, while 0x20000 lies in no entry. The two refusals must stay
	// distinguishable by their return codes.
	ASSERT_EQ(insert(0x10000, 0x11000, VM_PROT_READ, VM_PROT_READ), KERN_SUCCESS);
	EXPECT_EQ(vm_fault(map, 0x10000, VM_PROT_WRITE, VM_FAULT_NORMAL),
	    KERN_PROTECTION_FAILURE);
	EXPECT_EQ(vm_fault(map, 0x20000, VM_PROT_READ, VM_FAULT_NORMAL),
	    KERN_INVALID_ADDRESS);
	// An extract of 0 means no mapping, so the refused write entered nothing.
	EXPECT_EQ(pmap_extract(map->pmap, 0x10000), 0u);
}

TEST_F(VmFault, CopyOnWriteAfterForkReadsSharedAndCopiesOnWrite)
{
	ASSERT_EQ(insert(0x10000, 0x12000), KERN_SUCCESS);
	// The parent must own a real page before the fork. Without one there would be nothing to copy,
	// and the child's write below would just get a fresh zero page.
	ASSERT_EQ(vm_fault(map, 0x10000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_SUCCESS);
	uint8_t *parent_page = mapped_bytes(map->pmap, 0x10000);
	// A nonzero marker tells a copied page from a zero-filled one later on.
	parent_page[5] = 0x5a;

	vmspace *child = vmspace_fork(vm);
	vm_map *cmap = &child->vm_map;
	vm_map_entry *ce = at(0x10000, cmap);
	ASSERT_NE(ce, nullptr);
	// Fork copies no data. Both sides keep the same object and both are marked, since a parent
	// write into the shared page would otherwise show up in the child.
	EXPECT_TRUE(ce->eflags & MAP_ENTRY_NEEDS_COPY);
	EXPECT_TRUE(at(0x10000)->eflags & MAP_ENTRY_NEEDS_COPY);
	vm_object *shared = ce->object.vm_object;
	EXPECT_EQ(shared, at(0x10000)->object.vm_object);

	// A read fault maps the shared page without write and makes no shadow.
	host_pmap_clear_calls();
	ASSERT_EQ(vm_fault(cmap, 0x10000, VM_PROT_READ, VM_FAULT_NORMAL), KERN_SUCCESS);
	EXPECT_EQ(mapped_bytes(cmap->pmap, 0x10000), parent_page);
	// Starting at false means that a fault which enters no mapping fails the check too. If there
	// are several matching calls, the last one decides.
	bool entered_readonly = false;
	for (auto &c : host_pmap_calls())
		if (c.op == host_pmap_op::enter && c.pm == cmap->pmap && c.va == 0x10000)
			entered_readonly = !(c.prot & VM_PROT_WRITE);
	EXPECT_TRUE(entered_readonly);
	EXPECT_EQ(at(0x10000, cmap)->object.vm_object, shared);

	// The first write shadows the object and copies the page.
	u_int cow = cnt.v_cow_faults;
	ASSERT_EQ(vm_fault(cmap, 0x10000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_SUCCESS);
	ce = at(0x10000, cmap);
	// The mark goes away because the child now has an object of its own, with the shared one
	// behind it to supply pages the child has not yet written.
	EXPECT_FALSE(ce->eflags & MAP_ENTRY_NEEDS_COPY);
	EXPECT_NE(ce->object.vm_object, shared);
	EXPECT_EQ(ce->object.vm_object->backing_object, shared);
	EXPECT_EQ(cnt.v_cow_faults, cow + 1);
	uint8_t *child_page = mapped_bytes(cmap->pmap, 0x10000);
	ASSERT_NE(child_page, parent_page);
	EXPECT_EQ(child_page[5], 0x5a);
	// Writing through the child's mapping proves the pages are separate: the parent must still
	// read 0x5a afterwards.
	child_page[5] = 0x11;
	EXPECT_EQ(parent_page[5], 0x5a);
	check_map(cmap);
	vmspace_free(child);
}

TEST_F(VmFault, ForkHonoursInheritance)
{
	ASSERT_EQ(insert(0x10000, 0x11000), KERN_SUCCESS);
	ASSERT_EQ(insert(0x20000, 0x21000, VM_PROT_READ), KERN_SUCCESS);
	// Inheritance is recorded on the entries, so it has to be set before the fork that acts on it.
	ASSERT_EQ(vm_map_inherit(map, 0x10000, 0x11000, VM_INHERIT_NONE), KERN_SUCCESS);
	ASSERT_EQ(vm_map_inherit(map, 0x20000, 0x21000, VM_INHERIT_SHARE), KERN_SUCCESS);
	vmspace *child = vmspace_fork(vm);
	vm_map *cmap = &child->vm_map;
	EXPECT_EQ(at(0x10000, cmap), nullptr);
	vm_map_entry *ce = at(0x20000, cmap);
	ASSERT_NE(ce, nullptr);
	// The shared entry got an object both sides hold.
	ASSERT_NE(ce->object.vm_object, nullptr);
	EXPECT_EQ(ce->object.vm_object, at(0x20000)->object.vm_object);
	// One reference belongs to each map's entry. Freeing the child must bring the count back to 1,
	// as checked at the end.
	EXPECT_EQ(ce->object.vm_object->ref_count, 2);
	EXPECT_FALSE(ce->eflags & MAP_ENTRY_COW);
	// Only the shared page counts towards the child's size; the page with no inheritance adds
	// nothing.
	EXPECT_EQ(cmap->size, 0x1000u);
	EXPECT_EQ(child->vmspace_refs, 1);
	check_map(cmap);
	vmspace_free(child);
	EXPECT_EQ(at(0x20000)->object.vm_object->ref_count, 1);
}

TEST_F(VmFault, SpecialEntries)
{
	ASSERT_EQ(insert(0x10000, 0x11000, VM_PROT_ALL, VM_PROT_ALL, MAP_FAULT_IGNORE),
	    KERN_SUCCESS);
	ASSERT_EQ(insert(0x30000, 0x31000, VM_PROT_ALL, VM_PROT_ALL, MAP_PHYS_CONTIG),
	    KERN_SUCCESS);
	// The call log is emptied first, so the zero count below speaks for this fault alone: it
	// succeeds without entering a mapping.
	host_pmap_clear_calls();
	EXPECT_EQ(vm_fault(map, 0x10000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_SUCCESS);
	EXPECT_EQ(host_pmap_count(host_pmap_op::enter), 0);

	// The contiguous pool is empty here: the fault fails at once.
	EXPECT_EQ(vm_fault(map, 0x30000, VM_PROT_WRITE, VM_FAULT_NORMAL), KERN_FAILURE);
	vm_map_entry *e = at(0x30000);
	ASSERT_NE(e->object.vm_object, nullptr);
	EXPECT_TRUE(e->object.vm_object->flags & OBJ_PHYS_CONTIG);
}

TEST_F(VmFault, AFaultOnANoFaultEntryPanics)
{
	ASSERT_EQ(insert(0x20000, 0x21000, VM_PROT_ALL, VM_PROT_ALL, MAP_NOFAULT),
	    KERN_SUCCESS);
	std::string msg = panic_of([&] {
		(void)vm_fault(map, 0x20000, VM_PROT_READ, VM_FAULT_NORMAL);
	});
	// The address is printed in hex without a prefix, so 0x20000 appears as 20000.
	EXPECT_EQ(msg, "vm_fault: fault on nofault entry, addr: 20000");
	// The panic left the map locked; the test process drops it.
	vm = nullptr;
}

TEST_F(VmFault, KernelMapFaultOnReservedSpaceFails)
{
	make_kernel_map();
	// This reserves address space without any object behind it. A fault there finds an entry but
	// no memory, hence KERN_FAILURE, whereas the second address has no entry at all.
	vm_offset_t a = kmem_alloc_wait(kernel_map, 0x2000);
	ASSERT_NE(a, 0u);
	EXPECT_EQ(vm_fault_kernel(a, VM_PROT_READ), KERN_FAILURE);
	EXPECT_EQ(vm_fault_kernel(VM_MIN_KERNEL_ADDRESS + 0x1f00000, VM_PROT_READ),
	    KERN_INVALID_ADDRESS);
}

} // namespace
} // namespace kernel
