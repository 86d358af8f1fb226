// The physical map's arithmetic: entry encoding and decoding, range
// stepping, the pv pool's sizing, device-mapping plans and the growth of
// the kernel's page tables.

#include <gtest/gtest.h>
#include <vector>

#include "sys/param.h"
#include "machine/pmap_calc.h"

using namespace kernel;

TEST(PmapCalc, KmemChooseRoundsOnlyWith4MPages)
{
	EXPECT_EQ(pmap_kmem_choose_for(0xc0a01000, CPUID_PSE), 0xc0c00000u);
	EXPECT_EQ(pmap_kmem_choose_for(0xc0a01000, 0), 0xc0a01000u);
	EXPECT_EQ(pmap_kmem_choose_for(0xc0c00000, CPUID_PSE), 0xc0c00000u);
}

TEST(PmapCalc, EntryToPhysical)
{
	struct Case {
		pd_entry_t de;
		pt_entry_t pte;
		vm_offset_t va;
		vm_paddr_t want;
	} cases[] = {
		// No page table: 0.
		{0, 0x12345067, 0x00401234, 0},
		// A page table whose entry is empty: the page offset alone.
		{0x00800067, 0, 0x00401234, 0x234},
		{0x00800067, 0x12345067, 0x00401234, 0x12345234},
		// A 4 MiB page keeps the low 22 bits of va.
		{0x01c000e7, 0, 0x00712345, 0x01f12345},
	};
	for (const Case &c : cases)
		EXPECT_EQ(pmap_entry_to_pa(c.de, c.pte, c.va), c.want) << std::hex << c.de;
}

TEST(PmapCalc, EnterEntryBits)
{
	struct Case {
		int prot;
		bool wired, managed, kernel;
		vm_offset_t va;
		pt_entry_t want;
	} cases[] = {
		{PMAP_PROT_READ, false, true, false, 0x1000, 0x5000 | PG_V | PG_U | PG_MANAGED},
		{PMAP_PROT_READ | PMAP_PROT_WRITE, true, false, false, 0xbfbff000,
		    0x5000 | PG_V | PG_RW | PG_U | PG_W},
		// The first page of the self-map is no longer user space.
		{PMAP_PROT_READ, false, false, false, PTmap, 0x5000 | PG_V},
		// Kernel pmap entries carry the global bit the processor allows.
		{PMAP_PROT_WRITE, false, true, true, 0xc1000000, 0x5000 | PG_V | PG_RW | PG_MANAGED | PG_G},
	};
	for (const Case &c : cases)
		EXPECT_EQ(pmap_enter_pte(0x5abc, c.prot, c.wired, c.managed, c.va, PG_G, c.kernel),
		    c.want) << std::hex << c.va;
	EXPECT_EQ(pmap_enter_pte(0x5000, PMAP_PROT_READ, false, false, 0xc1000000, 0, true), 0x5001u);
}

TEST(PmapCalc, ReplacingAnEntry)
{
	const pt_entry_t rw = 0x5000 | PG_V | PG_RW | PG_U, ro = 0x5000 | PG_V | PG_U;
	struct Case {
		pt_entry_t old, newpte;
		bool referenced, dirty, invalidate;
	} cases[] = {
		// Never touched: nothing to flush.
		{rw, ro, false, false, false},
		// Modified, now read-only: the TLB could let a write through.
		{rw | PG_A | PG_M, ro, true, true, true},
		// Modified, still writable, same page: the cached translation is right.
		{rw | PG_A | PG_M, rw | PG_W, true, true, false},
		// Accessed and the page changed: the old translation must go.
		{rw | PG_A, 0x6000 | PG_V | PG_RW | PG_U, true, false, true},
		{rw | PG_A, rw | PG_W, true, false, false},
	};
	for (const Case &c : cases) {
		pte_replace r = pmap_enter_replace(c.old, c.newpte);
		EXPECT_EQ(r.referenced, c.referenced) << std::hex << c.old << " " << c.newpte;
		EXPECT_EQ(r.dirty, c.dirty) << std::hex << c.old << " " << c.newpte;
		EXPECT_EQ(r.invalidate, c.invalidate) << std::hex << c.old << " " << c.newpte;
	}
}

TEST(PmapCalc, WriteProtectingAnEntry)
{
	const pt_entry_t base = 0x7000 | PG_V | PG_U;
	// A managed entry hands its accessed and modified bits to the page.
	pte_protect r = pmap_protect_pte(base | PG_RW | PG_A | PG_M | PG_MANAGED);
	EXPECT_EQ(r.pte, base | PG_MANAGED);
	EXPECT_TRUE(r.referenced);
	EXPECT_TRUE(r.dirty);
	// An unmanaged one keeps its accessed bit and tells nothing.
	r = pmap_protect_pte(base | PG_RW | PG_A | PG_M);
	EXPECT_EQ(r.pte, base | PG_A);
	EXPECT_FALSE(r.referenced);
	EXPECT_FALSE(r.dirty);
	// Already read-only and clean: unchanged, so no invalidation is due.
	EXPECT_EQ(pmap_protect_pte(base | PG_MANAGED).pte, base | PG_MANAGED);
}

TEST(PmapCalc, SlotEndStopsAtTheEndOfKernelSpace)
{
	EXPECT_EQ(pmap_slot_end(0x1000, 0xffffffff), 0x400000u);
	EXPECT_EQ(pmap_slot_end(0x1000, 0x3000), 0x3000u);
	EXPECT_EQ(pmap_slot_end(0xffc00000, 0xffffffff), KVA_END);
	EXPECT_EQ(pmap_slot_end(0xffbff000, 0xffffffff), 0xffc00000u);
}

TEST(PmapCalc, PvPoolSizing)
{
	const u_long mb = 256;	// pages per MiB
	struct Case {
		int pv_entries, shpg_tunable, maxproc;
		u_long maxmem;
		int want_max, want_shpg;
	} cases[] = {
		// Large memory raises a small process limit to 532 for the sizing.
		{0, 0, 400, 512 * mb, 532 * 400 + 1000, 400},
		// Small memory keeps maxproc as it is.
		{0, 0, 400, 128 * mb, 400 * 200 + 1000, 200},
		// The share factor is capped at 800, computed or tuned.
		{0, 0, 400, 2048 * mb, 532 * 800 + 1000, 800},
		{0, 1000, 400, 128 * mb, 400 * 800 + 1000, 800},
		// A direct pool size wins; the share factor is then not set.
		{50000, 0, 400, 512 * mb, 50000, 0},
	};
	for (const Case &c : cases) {
		pv_limits l = pmap_pv_limits(c.pv_entries, c.shpg_tunable, c.maxproc, c.maxmem, 1000);
		EXPECT_EQ(l.pv_entry_max, c.want_max) << c.maxmem;
		EXPECT_EQ(l.shpgperproc, c.want_shpg) << c.maxmem;
		EXPECT_EQ(l.pv_entry_high_water, 9 * (c.want_max / 10)) << c.maxmem;
	}
	EXPECT_EQ(pmap_pv_limits(50000, 0, 1, 1, 1).pv_entry_high_water, 45000);
	// Integer division first: 9 * (19 / 10), not 9 * 19 / 10.
	EXPECT_EQ(pmap_pv_limits(19, 0, 1, 1, 1).pv_entry_high_water, 9);
}

TEST(PmapCalc, PvPoolWakesTheDaemonsOnce)
{
	int count = 8, waken = 0, wakes = 0;
	std::vector<int> woke_at;
	for (int i = 0; i < 6; i++)
		if (pv_pool_take(&count, 10, &waken))
			woke_at.push_back(count);
	// Passing 10 wakes them at 11 and never again while the flag is up.
	EXPECT_EQ(woke_at, std::vector<int>{11});
	EXPECT_EQ(count, 14);
	EXPECT_EQ(waken, 1);
	// Once the page daemon has collected, the next take past the mark wakes again.
	waken = 0;
	wakes = pv_pool_take(&count, 10, &waken);
	EXPECT_EQ(wakes, 1);
	// At or below the mark nothing wakes.
	count = 0;
	waken = 0;
	for (int i = 0; i < 10; i++)
		EXPECT_FALSE(pv_pool_take(&count, 10, &waken));
	EXPECT_EQ(waken, 0);
}

TEST(PmapCalc, DevicePlans)
{
	// The VGA window lies in the permanent low mapping.
	mapdev_plan p = pmap_mapdev_plan(0xa0000, 0x20000);
	EXPECT_TRUE(p.low);
	EXPECT_EQ(p.pa, 0xa0000u);
	EXPECT_EQ(p.size, 0x20000u);
	EXPECT_EQ(p.offset, 0u);
	// An unaligned start widens the range to whole pages.
	p = pmap_mapdev_plan(0xfebc0123, 0x1000);
	EXPECT_FALSE(p.low);
	EXPECT_EQ(p.pa, 0xfebc0000u);
	EXPECT_EQ(p.size, 0x2000u);
	EXPECT_EQ(p.offset, 0x123u);
	// Straddling 4 MiB needs new kernel space.
	EXPECT_FALSE(pmap_mapdev_plan(0x3ff000, 0x2000).low);
	EXPECT_TRUE(pmap_mapdev_plan(0x3ff000, 0x1000).low);
	// A size that wraps is never taken for the low mapping.
	EXPECT_FALSE(pmap_mapdev_plan(0x1000, 0xfffff000).low);

	EXPECT_TRUE(pmap_unmapdev_permanent(KERNBASE + 0xa0000, 0x20000));
	EXPECT_TRUE(pmap_unmapdev_permanent(KERNBASE + 0x3ff000, 0x1000));
	EXPECT_FALSE(pmap_unmapdev_permanent(KERNBASE + 0x3ff000, 0x1001));
	EXPECT_FALSE(pmap_unmapdev_permanent(0xd0000000, 0x1000));
}

TEST(PmapCalc, GrowkernelSteps)
{
	bool last;
	EXPECT_EQ(pmap_growkernel_step(0xc7800000, 0xfffff000, &last), 0xc7c00000u);
	EXPECT_FALSE(last);
	// The last slot ends at the end of kernel space, never at 0.
	EXPECT_EQ(pmap_growkernel_step(0xffc00000, 0xfffff000, &last), KVA_END);
	EXPECT_FALSE(last);
	// A lower map bound stops the growth there.
	EXPECT_EQ(pmap_growkernel_step(0xffc00000, 0xffe00000, &last), 0xffe00000u);
	EXPECT_TRUE(last);
	EXPECT_EQ(pmap_growkernel_step(0xc7800000, 0xc7a00000, &last), 0xc7a00000u);
	EXPECT_TRUE(last);
	// Reaching the bound exactly is not yet past it.
	EXPECT_EQ(pmap_growkernel_step(0xc7800000, 0xc7c00000, &last), 0xc7c00000u);
	EXPECT_FALSE(last);
}

TEST(PmapCalc, AddressHint)
{
	const int device = 3, vnode = 2;
	EXPECT_EQ(pmap_addr_hint_for(device, 0x20001000, 0x400000), 0x20400000u);
	EXPECT_EQ(pmap_addr_hint_for(device, 0x20001000, 0x3fffff), 0x20001000u);
	EXPECT_EQ(pmap_addr_hint_for(vnode, 0x20001000, 0x800000), 0x20001000u);
}
