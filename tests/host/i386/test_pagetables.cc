// The bootstrap page-table builder over a buffer standing in for the
// machine's physical memory.

#include <gtest/gtest.h>
#include <vector>

#include "sys/param.h"
#include "machine/pmap_bootstrap.h"

using namespace kernel;

namespace {

struct Built {
	explicit Built(size_t mb = 16) : mem(mb << 20, 0xee) {}
	std::vector<uint8_t> mem;
	pt_bootstrap pt{};

	uint32_t word(uint32_t pa) { return *reinterpret_cast<uint32_t *>(&mem[pa]); }
	uint32_t pde(int i) { return word(pt.IdlePTD + 4 * i); }
	uint32_t kpte(uint32_t pa) { return word(pt.KPTphys + 4 * (pa >> 12)); }
	uint32_t vm86pte(int i) { return word(pt.vm86pa + 4 * i); }

	void build(uint32_t image_end, uint32_t features, uint32_t kernend = 0,
	    uint32_t ssym = 0, uint32_t esym = 0)
	{
		pt.image_end = image_end;
		pt.entry = 0x400000;
		pt.cpu_feature = features;
		pt.bi_kernend = kernend;
		pt.bi_symtab = ssym;
		pt.bi_esymtab = esym;
		create_pagetables_pure(&pt, mem.data());
	}
};

} // namespace

TEST(BootstrapTables, LayoutAfterTheKernel)
{
	Built b;
	b.build(0x612000, 0);
	EXPECT_EQ(b.pt.KERNend, 0x800000u);
	EXPECT_EQ(b.pt.KPTphys, 0x800000u);
	EXPECT_EQ(b.pt.IdlePTD, 0x800000u + 30 * 4096);
	EXPECT_EQ(b.pt.nkpt, 30u);
	EXPECT_EQ(b.pt.p0kpa, b.pt.IdlePTD + 4096);
	EXPECT_EQ(b.pt.proc0kstack, b.pt.p0kpa + 0xc0000000);
	EXPECT_EQ(b.pt.vm86phystk, b.pt.p0kpa + 3 * 4096);
	EXPECT_EQ(b.pt.vm86pa, b.pt.vm86phystk + 4096);
	EXPECT_EQ(b.pt.vm86paddr, b.pt.vm86pa + 0xc0000000);
	EXPECT_EQ(b.pt.physfree, b.pt.vm86pa + 3 * 4096);
	EXPECT_EQ(b.pt.pseflag, 0u);
	EXPECT_EQ(b.pt.pgeflag, 0u);
	EXPECT_EQ(b.pt.cr4, 0u);
}

TEST(BootstrapTables, KernelPageProtections)
{
	Built b;
	b.build(0x612000, 0);
	EXPECT_EQ(b.kpte(0), 0x0u | PG_V | PG_RW);		// BIOS32 page
	EXPECT_EQ(b.kpte(0x1000), 0x1000u | PG_V);		// read-only below the entry
	EXPECT_EQ(b.kpte(0x3ff000), 0x3ff000u | PG_V);
	EXPECT_EQ(b.kpte(0x400000), 0x400000u | PG_V | PG_RW);	// image onward
	EXPECT_EQ(b.kpte(0x7ff000), 0x7ff000u | PG_V | PG_RW);	// up to KERNend
	EXPECT_EQ(b.kpte(0xa0000), 0xa0000u | PG_V | PG_RW);	// ISA hole
	EXPECT_EQ(b.kpte(0xff000), 0xff000u | PG_V | PG_RW);
	EXPECT_EQ(b.kpte(b.pt.IdlePTD), b.pt.IdlePTD | PG_V | PG_RW);
	for (uint32_t p = b.pt.p0kpa; p < b.pt.physfree; p += 4096)
		EXPECT_EQ(b.kpte(p), p | PG_V | PG_RW);
	// The tables themselves are not mapped, nor anything past the vm86 pages.
	EXPECT_EQ(b.kpte(b.pt.KPTphys), 0u);
	EXPECT_EQ(b.kpte(b.pt.physfree), 0u);
	// No entry carries the global bit.
	for (uint32_t i = 0; i < 30 * 1024; i++)
		EXPECT_EQ(b.word(b.pt.KPTphys + 4 * i) & PG_G, 0u);
}

TEST(BootstrapTables, DirectoryWithoutLargePages)
{
	Built b;
	b.build(0x612000, 0);
	for (int i = 0; i < 30; i++) {
		uint32_t want = (b.pt.KPTphys + i * 4096) | PG_V | PG_RW;
		EXPECT_EQ(b.pde(i), want);		// identity map of 120 MiB
		EXPECT_EQ(b.pde(768 + i), want);	// the kernel's map
	}
	EXPECT_EQ(b.pde(30), 0u);
	EXPECT_EQ(b.pde(798), 0u);
	EXPECT_EQ(b.pde(767), b.pt.IdlePTD | PG_V | PG_RW);
}

TEST(BootstrapTables, LargePagesOverTheKernel)
{
	Built b;
	b.build(0x612000, CPUID_PSE | CPUID_PGE | CPUID_VME, 0xa00000);
	EXPECT_EQ(b.pt.KERNend, 0xc00000u);
	EXPECT_EQ(b.pt.pseflag, 0x80u);
	EXPECT_EQ(b.pt.pgeflag, 0x100u);
	EXPECT_EQ(b.pt.cr4, CR4_PSE | CR4_PGE | CR4_VME);
	EXPECT_EQ(b.pde(768), b.pt.KPTphys | PG_V | PG_RW);	// 0-4 MiB keeps its table
	EXPECT_EQ(b.pde(769), 0x400000u | 0x83);
	EXPECT_EQ(b.pde(770), 0x800000u | 0x83);
	EXPECT_EQ(b.pde(771), (b.pt.KPTphys + 3 * 4096) | PG_V | PG_RW);
}

TEST(BootstrapTables, SymbolsAndLoaderEndMoveTheKernelEnd)
{
	Built b;
	b.build(0x612000, 0, 0, 0x612000, 0x850000);
	EXPECT_EQ(b.pt.KERNend, 0xc00000u);
	EXPECT_EQ(b.pt.bi_symtab, 0xc0612000u);
	EXPECT_EQ(b.pt.bi_esymtab, 0xc0850000u);

	Built c;	// the loader's end wins over the symbols
	c.build(0x612000, 0, 0x700000, 0x612000, 0x850000);
	EXPECT_EQ(c.pt.KERNend, 0x800000u);
}

TEST(BootstrapTables, Vm86Table)
{
	Built b;
	b.build(0x612000, 0);
	EXPECT_EQ(b.vm86pte(0), 0u | PG_V | PG_RW | PG_U);
	EXPECT_EQ(b.vm86pte(1), 0u);
	EXPECT_EQ(b.vm86pte(0x9f), 0u);
	for (int i = 0xa0; i < 0x100; i++)
		EXPECT_EQ(b.vm86pte(i), uint32_t(i << 12) | PG_V | PG_RW | PG_U);
	EXPECT_EQ(b.vm86pte(0x100), 0u);
}

TEST(BootstrapTables, CountCoversTheImageAndWhatFollowsIt)
{
	struct c { uint32_t end; uint32_t count; };
	const c cases[] = {
		{0x00800000, 30},	// a small kernel keeps the usual 120 MiB
		{0x01800000, 30},	// 24 MiB: 6 tables and 96 MiB of room
		{0x01c00000, 31},	// 28 MiB
		{0x07129000, 53},	// a 96 MiB module above a 17 MiB kernel
		{0x10000000, 88},	// 256 MiB
		{0xf0000000, 256},	// past what the kernel map holds: its limit
	};
	for (const c &k : cases)
		EXPECT_EQ(bootstrap_kpt_count(k.end), k.count) << std::hex << k.end;
}

TEST(BootstrapTables, BigImageGetsTablesPastItsEnd)
{
	// An image ending at 113 MiB, as a kernel with a 96 MiB memory disk
	// loaded after it: the tables must map past the image, where the
	// page tables, process 0's stack and the early mappings go.
	Built b(128);
	b.build(0x612000, 0, 0x7129000);
	EXPECT_EQ(b.pt.KERNend, 0x7400000u);
	EXPECT_EQ(b.pt.nkpt, 53u);
	EXPECT_EQ(b.pt.IdlePTD, b.pt.KPTphys + 53 * 4096);
	for (int i = 0; i < 53; i++) {
		uint32_t want = (b.pt.KPTphys + i * 4096) | PG_V | PG_RW;
		EXPECT_EQ(b.pde(i), want) << i;
		EXPECT_EQ(b.pde(768 + i), want) << i;
	}
	EXPECT_EQ(b.pde(768 + 53), 0u);
	// The tables map 96 MiB past the image for the early VM, and what the
	// builder allocated lies at the start of that room.
	EXPECT_EQ(53u << 22, b.pt.KERNend + (96u << 20));
	EXPECT_LE(b.pt.physfree, b.pt.KERNend + (1u << 20));
	EXPECT_EQ(b.kpte(b.pt.physfree - 4096), (b.pt.physfree - 4096) | PG_V | PG_RW);
}
