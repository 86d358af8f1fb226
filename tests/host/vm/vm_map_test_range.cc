// Range operations: protection, inheritance, advice, wiring and unwiring.

#include <gtest/gtest.h>

#include "vm_map_fixture.h"

namespace kernel {
namespace {

using VmMapRange = VmMapTest;

// Protecting the inner range first cuts the entry in three, and only the middle part loses rights.
// The pmap must hear of exactly that part, in one call. Giving the rights back makes the three
// parts alike again, so they join into one entry.
TEST_F(VmMapRange, ProtectClipsLowersThePmapAndMergesBack)
{
	ASSERT_EQ(insert(0x10000, 0x20000), KERN_SUCCESS);
	// The insertion may have left calls in the record; clearing it makes index 0 below the call
	// made by the protect.
	host_pmap_clear_calls();
	ASSERT_EQ(vm_map_protect(map, 0x14000, 0x18000, VM_PROT_READ, false), KERN_SUCCESS);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[1].start, 0x14000u);
	EXPECT_EQ(v[1].prot, VM_PROT_READ);
	EXPECT_EQ(v[0].prot, VM_PROT_ALL);
	ASSERT_EQ(host_pmap_count(host_pmap_op::protect), 1);
	EXPECT_EQ(host_pmap_calls()[0].va, 0x14000u);
	EXPECT_EQ(host_pmap_calls()[0].eva, 0x18000u);
	check_map(map);

	ASSERT_EQ(vm_map_protect(map, 0x14000, 0x18000, VM_PROT_ALL, false), KERN_SUCCESS);
	EXPECT_EQ(map->nentries, 1);
	check_map(map);

	// set_max lowers the maximum and keeps only the common bits.
	ASSERT_EQ(vm_map_protect(map, 0x10000, 0x20000, VM_PROT_READ | VM_PROT_EXECUTE,
	    true), KERN_SUCCESS);
	// The snapshot holds copies, so it is taken again. The entry had all rights; intersected with
	// read and execute, it loses write from both its maximum and its current protection.
	v = map_entries(map);
	EXPECT_EQ(v[0].max, VM_PROT_READ | VM_PROT_EXECUTE);
	EXPECT_EQ(v[0].prot, VM_PROT_READ | VM_PROT_EXECUTE);
}

// The range begins inside an entry that may be made writable and ends inside one that may not.
// Both must be checked before the first clip, or a failure would leave the first entry split at
// 0x18000.
TEST_F(VmMapRange, ProtectBeyondTheMaximumChangesNothingAnywhere)
{
	ASSERT_EQ(insert(0x10000, 0x20000, VM_PROT_READ, VM_PROT_ALL), KERN_SUCCESS);
	ASSERT_EQ(insert(0x20000, 0x30000, VM_PROT_READ, VM_PROT_READ), KERN_SUCCESS);
	auto before = map_entries(map);
	host_pmap_clear_calls();
	EXPECT_EQ(vm_map_protect(map, 0x18000, 0x28000, VM_PROT_WRITE, false),
	    KERN_PROTECTION_FAILURE);
	// Not even the first entry was clipped or changed.
	EXPECT_EQ(map_entries(map), before);
	EXPECT_EQ(host_pmap_count(host_pmap_op::protect), 0);
	check_map(map);
}

// The value 3 is refused before anything changes, so the entry keeps the copy inheritance it was
// inserted with. A valid value on an inner page splits the entry as protecting does.
TEST_F(VmMapRange, InheritValuesAndRefusal)
{
	ASSERT_EQ(insert(0x10000, 0x20000), KERN_SUCCESS);
	EXPECT_EQ(vm_map_inherit(map, 0x10000, 0x20000, 3), KERN_INVALID_ARGUMENT);
	EXPECT_EQ(map_entries(map)[0].inh, VM_INHERIT_COPY);
	ASSERT_EQ(vm_map_inherit(map, 0x12000, 0x13000, VM_INHERIT_NONE), KERN_SUCCESS);
	auto v = map_entries(map);
	ASSERT_EQ(v.size(), 3u);
	EXPECT_EQ(v[1].inh, VM_INHERIT_NONE);
	// A range without entries is fine too.
	EXPECT_EQ(vm_map_inherit(map, 0x40000, 0x50000, VM_INHERIT_SHARE), KERN_SUCCESS);
	check_map(map);
}

// The flags are compared whole, not bit by bit, so each advice must also clear its opposite:
// sequential replaces random, and a core request removes the flag that excludes the entry from
// dumps.
TEST_F(VmMapRange, MadviseSetsTheEntryFlagsOfEachBehaviour)
{
	struct {
		int behav;
		u_int start_flags;
		u_int want;
	} cases[] = {
		{MADV_RANDOM, 0, MAP_ENTRY_BEHAV_RANDOM},
		{MADV_SEQUENTIAL, MAP_ENTRY_BEHAV_RANDOM, MAP_ENTRY_BEHAV_SEQUENTIAL},
		{MADV_NORMAL, MAP_ENTRY_BEHAV_SEQUENTIAL, 0},
		{MADV_NOSYNC, 0, MAP_ENTRY_NOSYNC},
		{MADV_AUTOSYNC, MAP_ENTRY_NOSYNC, 0},
		{MADV_NOCORE, MAP_ENTRY_FORCECORE, MAP_ENTRY_NOCOREDUMP},
		{MADV_CORE, MAP_ENTRY_NOCOREDUMP, MAP_ENTRY_FORCECORE},
	};
	for (auto &c : cases) {
		// Each round starts with a fresh entry, so that flags from the round before cannot leak
		// into it.
		ASSERT_EQ(vm_map_remove(map, UMIN, UMAX), KERN_SUCCESS);
		ASSERT_EQ(insert(0x10000, 0x20000), KERN_SUCCESS);
		// The starting flags are written straight into the entry, to test each advice without
		// relying on another one to set them.
		at(0x10000)->eflags = c.start_flags;
		ASSERT_EQ(vm_map_madvise(map, 0x10000, 0x20000, c.behav), KERN_SUCCESS);
		EXPECT_EQ(at(0x10000)->eflags, c.want) << c.behav;
	}
	// The entry still carries the flag set by the last case, which shows that unknown advice is
	// refused without touching it.
	EXPECT_EQ(vm_map_madvise(map, 0x10000, 0x20000, 10), KERN_INVALID_ARGUMENT);
	EXPECT_EQ(vm_map_madvise(map, 0x10000, 0x20000, -1), KERN_INVALID_ARGUMENT);
	EXPECT_EQ(at(0x10000)->eflags, static_cast<u_int>(MAP_ENTRY_FORCECORE));
}

// The entry counts wirings while the global counter counts pages: one wiring of 0x3000 bytes gives
// a wired_count of 1 and three more wired pages. Wiring faults the pages in at once, so each
// address has a mapping without any access.
TEST_F(VmMapRange, SystemWiringFaultsPagesInAndUnwiringReleasesThem)
{
	ASSERT_EQ(insert(0x10000, 0x13000), KERN_SUCCESS);
	u_int wired0 = cnt.v_wire_count;
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x13000, VM_MAP_WIRE_SYSTEM), KERN_SUCCESS);
	vm_map_entry *e = at(0x10000);
	EXPECT_EQ(e->wired_count, 1);
	EXPECT_FALSE(e->eflags & MAP_ENTRY_IN_TRANSITION);
	EXPECT_EQ(cnt.v_wire_count, wired0 + 3);
	for (vm_offset_t va = 0x10000; va < 0x13000; va += PAGE_SIZE)
		EXPECT_NE(pmap_extract(map->pmap, va), 0u);

	// Unwiring must bring both counts back. Repeating it is an error for system wirings, whereas a
	// repeated user unwiring succeeds and does nothing.
	ASSERT_EQ(vm_map_unwire(map, 0x10000, 0x13000, VM_MAP_WIRE_SYSTEM), KERN_SUCCESS);
	EXPECT_EQ(at(0x10000)->wired_count, 0);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	// No system wiring left to undo.
	EXPECT_EQ(vm_map_unwire(map, 0x10000, 0x13000, VM_MAP_WIRE_SYSTEM),
	    KERN_INVALID_ARGUMENT);
	check_map(map);
}

// The hole is 0x12000-0x14000. Without HOLESOK the call fails as a whole, and wiring done on the
// way to the hole must be undone, including the page count and the in-transition flag.
TEST_F(VmMapRange, WiringAcrossAHoleNeedsHolesOk)
{
	ASSERT_EQ(insert(0x10000, 0x12000), KERN_SUCCESS);
	ASSERT_EQ(insert(0x14000, 0x16000), KERN_SUCCESS);
	u_int wired0 = cnt.v_wire_count;
	EXPECT_EQ(vm_map_wire(map, 0x10000, 0x16000, VM_MAP_WIRE_SYSTEM), KERN_INVALID_ADDRESS);
	// Nothing stays wired.
	EXPECT_EQ(at(0x10000)->wired_count, 0);
	EXPECT_EQ(at(0x14000)->wired_count, 0);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	EXPECT_FALSE(at(0x10000)->eflags & MAP_ENTRY_IN_TRANSITION);
	// A start in a hole is refused outright without HOLESOK.
	EXPECT_EQ(vm_map_wire(map, 0x12000, 0x16000, VM_MAP_WIRE_SYSTEM), KERN_INVALID_ADDRESS);

	// With holes allowed, the two entries of two pages each are wired and the gap is skipped,
	// which adds four pages. The unwiring below spans the same hole and passes the flag too.
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x16000,
	    VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_HOLESOK), KERN_SUCCESS);
	EXPECT_EQ(at(0x10000)->wired_count, 1);
	EXPECT_EQ(at(0x14000)->wired_count, 1);
	EXPECT_EQ(cnt.v_wire_count, wired0 + 4);
	check_map(map);
	// System wirings hold off deletion; release them first.
	ASSERT_EQ(vm_map_unwire(map, 0x10000, 0x16000,
	    VM_MAP_WIRE_SYSTEM | VM_MAP_WIRE_HOLESOK), KERN_SUCCESS);
	EXPECT_EQ(cnt.v_wire_count, wired0);
}

// All user wirings of an entry share one count, marked by the USER_WIRED flag, while a system
// wiring adds its own. The count goes 1, 1, 2 while wiring and 1, 1, 0 while unwiring. The flag
// tells a user unwiring whether there is anything to take away.
TEST_F(VmMapRange, UserWiringCountsOncePerEntry)
{
	ASSERT_EQ(insert(0x10000, 0x12000), KERN_SUCCESS);
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x12000, VM_MAP_WIRE_USER), KERN_SUCCESS);
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x12000, VM_MAP_WIRE_USER), KERN_SUCCESS);
	vm_map_entry *e = at(0x10000);
	EXPECT_EQ(e->wired_count, 1);
	EXPECT_TRUE(e->eflags & MAP_ENTRY_USER_WIRED);
	// A system wiring on top counts separately.
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x12000, VM_MAP_WIRE_SYSTEM), KERN_SUCCESS);
	EXPECT_EQ(at(0x10000)->wired_count, 2);

	ASSERT_EQ(vm_map_unwire(map, 0x10000, 0x12000, VM_MAP_WIRE_USER), KERN_SUCCESS);
	e = at(0x10000);
	EXPECT_EQ(e->wired_count, 1);
	EXPECT_FALSE(e->eflags & MAP_ENTRY_USER_WIRED);
	// A second user unwiring finds no user wiring and changes nothing.
	ASSERT_EQ(vm_map_unwire(map, 0x10000, 0x12000, VM_MAP_WIRE_USER), KERN_SUCCESS);
	EXPECT_EQ(at(0x10000)->wired_count, 1);
	ASSERT_EQ(vm_map_unwire(map, 0x10000, 0x12000, VM_MAP_WIRE_SYSTEM), KERN_SUCCESS);
	EXPECT_EQ(at(0x10000)->wired_count, 0);
}

// The first entry can be wired and the second cannot, so the failure comes after part of the work
// is done. The error reported is that of the fault, not the invalid address a hole would give.
TEST_F(VmMapRange, AFailedWiringUnwindsTheEntriesBeforeIt)
{
	// The second entry is read-only: a system wiring faults for write
	// and fails there.
	ASSERT_EQ(insert(0x10000, 0x12000), KERN_SUCCESS);
	ASSERT_EQ(insert(0x12000, 0x14000, VM_PROT_READ, VM_PROT_READ), KERN_SUCCESS);
	u_int wired0 = cnt.v_wire_count;
	EXPECT_EQ(vm_map_wire(map, 0x10000, 0x14000, VM_MAP_WIRE_SYSTEM),
	    KERN_PROTECTION_FAILURE);
	EXPECT_EQ(at(0x10000)->wired_count, 0);
	EXPECT_EQ(at(0x12000)->wired_count, 0);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	// The in-transition flag must be gone from both entries, the failed one as well as the one
	// rolled back.
	for (auto &e : map_entries(map))
		EXPECT_FALSE(e.eflags & MAP_ENTRY_IN_TRANSITION);
	check_map(map);
}

// A user wiring, unlike a system one, does not hold off deletion, so no unwiring is needed first.
TEST_F(VmMapRange, DeletingAWiredEntryUnwiresItsPages)
{
	ASSERT_EQ(insert(0x10000, 0x12000), KERN_SUCCESS);
	u_int wired0 = cnt.v_wire_count;
	// Taken before the wiring, which is what brings the pages in. After the removal the free count
	// must match again, so the pages have to be both unwired and freed.
	u_int free0 = cnt.v_free_count;
	ASSERT_EQ(vm_map_wire(map, 0x10000, 0x12000, VM_MAP_WIRE_USER), KERN_SUCCESS);
	ASSERT_EQ(vm_map_remove(map, 0x10000, 0x12000), KERN_SUCCESS);
	EXPECT_EQ(cnt.v_wire_count, wired0);
	EXPECT_EQ(cnt.v_free_count, free0);
	EXPECT_EQ(map->nentries, 0);
}

} // namespace
} // namespace kernel
