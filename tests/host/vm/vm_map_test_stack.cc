// Stacks that grow on demand: creation, growth, limits and the reserve.

#include <gtest/gtest.h>

#include "sys/kernel.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

class VmMapStack : public VmMapTest {
protected:
	static constexpr vm_offset_t BOS = 0x1000000;	// bottom of the reserve
	static constexpr vm_size_t MB = 1024 * 1024;
	static constexpr vm_size_t SGROW = 128 * 1024;

	void SetUp() override
	{
		VmMapTest::SetUp();
		saved_sgrowsiz = sgrowsiz;
		sgrowsiz = SGROW;
	}
	void TearDown() override
	{
		sgrowsiz = saved_sgrowsiz;
		proc0.p_vmspace = nullptr;
		VmMapTest::TearDown();
	}
	int stack(vm_offset_t bos, vm_size_t size, int dir = MAP_STACK_GROWS_DOWN)
	{
		return vm_map_stack(map, bos, size, VM_PROT_ALL, VM_PROT_ALL, dir);
	}
	int grow(vm_offset_t addr, vm_size_t stacklim = 64 * MB)
	{
		return vm_map_growstack_vm(vm, addr,
		    {stacklim, ~static_cast<vm_size_t>(0), VM_PROT_ALL, false});
	}

	u_long saved_sgrowsiz = 0;
};

TEST_F(VmMapStack, ADownwardStackStartsWithOneGrowthAtTheTop)
{
	ASSERT_EQ(stack(BOS, 8 * MB), KERN_SUCCESS);
	vm_map_entry *e = at(BOS + 8 * MB - 1);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->start, BOS + 8 * MB - SGROW);
	EXPECT_EQ(e->end, BOS + 8 * MB);
	EXPECT_EQ(e->stack_grow_room, 8 * MB - SGROW);
	EXPECT_EQ(e->eflags, static_cast<u_int>(MAP_ENTRY_GROWS_DOWN));
	EXPECT_EQ(map->size, SGROW);
	check_map(map);
}

TEST_F(VmMapStack, CreationRefusals)
{
	ASSERT_EQ(insert(BOS + 2 * MB, BOS + 2 * MB + 0x1000), KERN_SUCCESS);
	auto before = map_entries(map);
	struct {
		vm_offset_t bos;
		vm_size_t size;
		int dir, rv;
	} cases[] = {
		{BOS, 4 * MB, MAP_STACK_GROWS_DOWN, KERN_NO_SPACE},	// entry inside the reserve
		{BOS + 2 * MB, MB, MAP_STACK_GROWS_DOWN, KERN_NO_SPACE},	// bottom taken
		{UMAX + 0x1000, MB, MAP_STACK_GROWS_DOWN, KERN_NO_SPACE},	// outside the map
		{UMAX - MB, 2 * MB, MAP_STACK_GROWS_DOWN, KERN_NO_SPACE},	// runs past the end
		{0x100000, 0xfff00000u, MAP_STACK_GROWS_DOWN, KERN_NO_SPACE},	// wraps
		{BOS + 4 * MB, MB, 0, KERN_INVALID_ARGUMENT},	// no direction
	};
	for (auto &c : cases) {
		EXPECT_EQ(stack(c.bos, c.size, c.dir), c.rv) << std::hex << c.bos;
		EXPECT_EQ(map_entries(map), before);
	}
}

TEST_F(VmMapStack, AStackNeverMergesWithTheEntryBeforeIt)
{
	ASSERT_EQ(insert(BOS - 0x4000, BOS), KERN_SUCCESS);
	ASSERT_EQ(stack(BOS, SGROW), KERN_SUCCESS);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].end, BOS);
	EXPECT_EQ(v[1].start, BOS);
	EXPECT_EQ(v[1].end, BOS + SGROW);
	check_map(map);
}

TEST_F(VmMapStack, GrowthBelowMovesTheGrowFlagDownAndCountsPages)
{
	ASSERT_EQ(stack(BOS, 8 * MB), KERN_SUCCESS);
	vm->vmspace_stack_limit = BOS;
	vm_offset_t top = BOS + 8 * MB;
	ASSERT_EQ(grow(top - SGROW - 1), KERN_SUCCESS);
	vm_map_entry *low = at(top - SGROW - 1);
	vm_map_entry *high = at(top - 1);
	ASSERT_NE(low, nullptr);
	EXPECT_EQ(low->start, top - 2 * SGROW);
	EXPECT_EQ(low->end, top - SGROW);
	EXPECT_TRUE(low->eflags & MAP_ENTRY_GROWS_DOWN);
	EXPECT_FALSE(high->eflags & MAP_ENTRY_GROWS_DOWN);
	EXPECT_EQ(low->stack_grow_room, 8 * MB - 2 * SGROW);
	EXPECT_EQ(vm->vmspace_stack_pages, static_cast<int32_t>(atop(SGROW)));
	check_map(map);

	// An address in an entry needs nothing; one above the stack (which
	// grows down) is left to fail as a fault; one below the reserve is
	// out of room.
	EXPECT_EQ(grow(top - 1), KERN_SUCCESS);
	EXPECT_EQ(grow(top + 0x100000), KERN_SUCCESS);
	EXPECT_EQ(grow(0x100000), KERN_NO_SPACE);
	EXPECT_EQ(map->nentries, 2);
}

TEST_F(VmMapStack, ProcessStackLimitCutsRoundedGrowthAndRefusesRealExcess)
{
	ASSERT_EQ(stack(BOS, 8 * MB), KERN_SUCCESS);
	vm->vmspace_stack_limit = BOS;
	vm->vmspace_stack_pages = static_cast<int32_t>(atop(SGROW));
	vm_offset_t bottom = BOS + 8 * MB - SGROW;
	// Limit 160 KiB: a one-page growth rounds to 128 KiB but is cut to 32.
	ASSERT_EQ(grow(bottom - 1, 160 * 1024), KERN_SUCCESS);
	vm_map_entry *e = at(bottom - 1);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->start, bottom - 32 * 1024);
	EXPECT_EQ(vm->vmspace_stack_pages, static_cast<int32_t>(atop(160 * 1024)));
	// Past the limit before rounding: refused, nothing changes.
	auto before = map_entries(map);
	EXPECT_EQ(grow(bottom - 32 * 1024 - 1, 160 * 1024), KERN_NO_SPACE);
	EXPECT_EQ(map_entries(map), before);
}

TEST_F(VmMapStack, AMappingInTheReserveShrinksTheRoom)
{
	ASSERT_EQ(stack(BOS, 8 * MB), KERN_SUCCESS);
	vm_offset_t bottom = BOS + 8 * MB - SGROW;
	ASSERT_EQ(insert(bottom - 0x10000, bottom - 0x8000, VM_PROT_READ), KERN_SUCCESS);
	// The growth rounds to 128 KiB but stops at the other mapping.
	ASSERT_EQ(grow(bottom - 0x1000), KERN_SUCCESS);
	EXPECT_EQ(at(bottom)->stack_grow_room, 0x8000u);
	vm_map_entry *e = at(bottom - 0x1000);
	EXPECT_EQ(e->start, bottom - 0x8000);
	EXPECT_EQ(e->stack_grow_room, 0u);
	EXPECT_EQ(map->nentries, 3);
	check_map(map);
}

TEST_F(VmMapStack, AnUpwardStackGrowsItsEntryInPlace)
{
	ASSERT_EQ(stack(BOS, MB, MAP_STACK_GROWS_UP), KERN_SUCCESS);
	vm_map_entry *e = at(BOS);
	EXPECT_EQ(e->end, BOS + SGROW);
	ASSERT_EQ(grow(BOS + SGROW), KERN_SUCCESS);
	e = at(BOS);
	EXPECT_EQ(e->end, BOS + 2 * SGROW);
	EXPECT_EQ(e->stack_grow_room, MB - 2 * SGROW);
	EXPECT_EQ(map->nentries, 1);
	check_map(map);
}

TEST_F(VmMapStack, AFaultJustBelowTheStackGrowsItOnce)
{
	ASSERT_EQ(stack(BOS, 8 * MB), KERN_SUCCESS);
	proc0.p_vmspace = vm;
	vm->vmspace_stack_limit = BOS;
	vm_offset_t bottom = BOS + 8 * MB - SGROW;
	EXPECT_EQ(vm_fault(map, bottom - PAGE_SIZE, VM_PROT_WRITE, VM_FAULT_NORMAL),
	    KERN_SUCCESS);
	EXPECT_NE(pmap_extract(map->pmap, bottom - PAGE_SIZE), 0u);
	EXPECT_EQ(map->nentries, 2);
	// Above the stack nothing grows: the lookup's answer is returned.
	EXPECT_EQ(vm_fault(map, BOS + 9 * MB, VM_PROT_READ, VM_FAULT_NORMAL),
	    KERN_INVALID_ADDRESS);
	// Below the reserve the growth fails, and so does the fault.
	EXPECT_EQ(vm_fault(map, 0x100000, VM_PROT_READ, VM_FAULT_NORMAL), KERN_FAILURE);
	EXPECT_EQ(map->nentries, 2);
}

} // namespace
} // namespace kernel
