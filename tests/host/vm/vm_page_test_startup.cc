// Page start-up over synthetic physical memory: the carved areas, the page
// array, the free queues, the contiguous pool and the blacklist.

#include <gtest/gtest.h>
#include <string>

#include "../kern/env_fixture.h"
#include "sys/sysctl.h"
#include "vm_page_fixture.h"

namespace kernel {
namespace {

using VmStartup = VmTest;

TEST_F(VmStartup, CarvesBootPagesDumpBitmapAndArrayFromTheLargestChunk)
{
	// Chunks [0x1000, 0x9f000) and [0x100000, 16 MiB): 158 and 3840 frames.
	EXPECT_EQ(first_page, 1);
	EXPECT_EQ(vm_page_array_size, 4095);
	size_t array_bytes = 4095 * sizeof(vm_page);
	vm_paddr_t array_start = trunc_page(0x1000000u - 48 * 4096 - 4096 - array_bytes);
	EXPECT_EQ(phys_avail[3], array_start);
	EXPECT_EQ(phys_avail[0], 0x1000u);
	EXPECT_EQ(vm_page_dump_size, 4096);

	// Every frame left in the chunks is a free page.
	u_int frames = 158 + (array_start - 0x100000) / 4096;
	EXPECT_EQ(cnt.v_page_count, frames);
	EXPECT_EQ(cnt.v_free_count, frames);
	int listed = 0;
	for (int c = 0; c < PQ_L2_SIZE; c++)
		listed += queue_len(PQ_FREE + c);
	EXPECT_EQ(listed, static_cast<int>(frames));

	vm_page_t m = PHYS_TO_VM_PAGE(0x5000);
	EXPECT_EQ(m->phys_addr, 0x5000u);
	EXPECT_EQ(m->pc, 5);
	EXPECT_EQ(m->queue, PQ_FREE + 5);
	// Frames below the array's start are pages; the carved ones are not.
	EXPECT_EQ(PHYS_TO_VM_PAGE(array_start - 4096)->queue, PQ_FREE + ((array_start >> 12) - 1) % 32);
	EXPECT_EQ(PHYS_TO_VM_PAGE(array_start)->queue, PQ_NONE);
	EXPECT_EQ(PHYS_TO_VM_PAGE(0x9f000)->queue, PQ_NONE);
}

TEST_F(VmStartup, MapsTheCarvedAreasInOrderWithAGuardPageBeforeTheArray)
{
	vm_offset_t va = 0xc1000000;
	vm_offset_t end = end_va;
	const auto &calls = startup_calls;
	std::vector<host_pmap_call> maps;
	for (const auto &c : calls)
		if (c.op == host_pmap_op::map)
			maps.push_back(c);
	ASSERT_EQ(maps.size(), 3u);
	// Boot pages at the top of the largest chunk.
	EXPECT_EQ(maps[0].va, va);
	EXPECT_EQ(maps[0].pa, PHYS_SIZE - 48 * 4096);
	EXPECT_EQ(maps[0].eva, 48u * 4096);
	EXPECT_EQ(boot_pages_seen, 48);	// handed to the zone allocator
	// The dump bitmap below them, mapped right after.
	EXPECT_EQ(maps[1].va, va + 48 * 4096);
	EXPECT_EQ(maps[1].pa + maps[1].eva, maps[0].pa);
	// One unmapped page, then the array below the bitmap.
	EXPECT_EQ(maps[2].va, maps[1].va + maps[1].eva + 4096);
	EXPECT_EQ(maps[2].pa + maps[2].eva, maps[1].pa);
	EXPECT_EQ(end, maps[2].va + maps[2].eva);
	for (const auto &m : maps)
		EXPECT_EQ(m.prot, VM_PROT_READ | VM_PROT_WRITE);
}

TEST_F(VmStartup, ContiguousPoolSizeFollowsMemorySize)
{
	struct {
		long mib;
		int pages;
	} cases[] = {
		{16, 5792}, {128, 5792}, {129, 22176}, {256, 22176}, {384, 38560},
		{512, 54944}, {513, 61728}, {768, 68512}, {896, 75296}, {1024, 82080},
		{1025, 109216}, {3072, 109216},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vm_phys_contig_pool_pages(c.mib * 256), c.pages) << c.mib << " MiB";
}

TEST_F(VmStartup, PoolTakesTheLargestChunksFirstFramesAndReportsAShortfall)
{
	// Largest chunk in the middle: the next chunk reports the shortfall.
	start({0x1000, 0x9f000, 0x100000, 0xa00000, 0xb00000, PHYS_SIZE}, 1);
	int pooled = vm_phys_contig_count;
	EXPECT_GT(pooled, 0);
	EXPECT_EQ(queue_len(PQ_PHYS_CONTIG), pooled);
	vm_page_t first = vm_page_queues[PQ_PHYS_CONTIG].pl.first();
	EXPECT_EQ(first->phys_addr, 0x100000u);
	EXPECT_EQ(first->pc, 0);
	EXPECT_EQ(PHYS_TO_VM_PAGE(0xb00000)->queue, PQ_FREE + ((0xb00000 >> 12) & 31));
	std::string want = "vm_page_startup: physically contiguous chunk short of " +
	    std::to_string(5792 - pooled) + " pages";
	EXPECT_NE(std::string(host_console_text()).find(want), std::string::npos)
	    << host_console_text();
	EXPECT_EQ(cnt.v_page_count, cnt.v_free_count + static_cast<u_int>(pooled));

	// Largest chunk last: the pool is short and nothing is said.
	start({0x1000, 0x9f000, 0x100000, PHYS_SIZE}, 1);
	EXPECT_GT(vm_phys_contig_count, 0);
	EXPECT_EQ(std::string(host_console_text()).find("short of"), std::string::npos);
}

TEST_F(VmStartup, BlacklistParsing)
{
	struct {
		const char *list;
		bool at_1000, at_5000;
	} cases[] = {
		{"0x1000,0x5000", true, true},
		{"0x1000 0x5000", true, true},
		{"0x1000;0x5000", false, false},	// stops at ';' before comparing
		{",0x1000,,0x5000", true, true},	// empty elements are skipped
		{"4096,20480", true, true},
		{"010000", true, false},		// octal
		{"0x1fff", true, false},		// truncated to its page
		{"0x2000,zz,0x5000", false, false},
		{"", false, false},
	};
	for (const auto &c : cases) {
		StaticEnv env({std::string("vm.blacklist=") + c.list});
		EXPECT_EQ(vm_page_in_blacklist(0x1000), c.at_1000) << c.list;
		EXPECT_EQ(vm_page_in_blacklist(0x5000), c.at_5000) << c.list;
	}
	EXPECT_FALSE(vm_page_in_blacklist(0x1000));	// no variable
}

TEST_F(VmStartup, BlacklistedFramesAreSkippedWithALine)
{
	u_int normal = cnt.v_page_count;
	{
		StaticEnv env({"vm.blacklist=0x1000,0x5000"});
		start({0x1000, 0x9f000, 0x100000, PHYS_SIZE}, 0);
	}
	EXPECT_EQ(cnt.v_page_count, normal - 2);
	EXPECT_EQ(PHYS_TO_VM_PAGE(0x5000)->queue, PQ_NONE);
	EXPECT_EQ(PHYS_TO_VM_PAGE(0x6000)->queue, PQ_FREE + 6);
	std::string text = host_console_text();
	EXPECT_NE(text.find("Skipping page with pa 0x1000\n"), std::string::npos);
	EXPECT_NE(text.find("Skipping page with pa 0x5000\n"), std::string::npos);
}

TEST_F(VmStartup, PageSizeMustBeAPowerOfTwo)
{
	cnt.v_page_size = 0;
	vm_set_page_size();
	EXPECT_EQ(cnt.v_page_size, 4096u);
	cnt.v_page_size = 3000;
	EXPECT_EQ(panic_of([] { vm_set_page_size(); }),
	    "vm_set_page_size: page size not a power of two");
}

TEST_F(VmStartup, QueueInfoLines)
{
	host_console_clear();
	vm_page_print_pageq_info();
	std::string text = host_console_text();
	EXPECT_EQ(text.rfind("PQ_FREE: ", 0), 0u) << text;
	EXPECT_NE(text.find("PQ_ACTIVE: 0, PQ_INACTIVE: 0\nPQ_PHYS_CONTIG: 0\n"), std::string::npos);
	host_console_clear();
	vm_page_print_page_info();
	text = host_console_text();
	EXPECT_NE(text.find("cnt.v_free_count: " + std::to_string(cnt.v_free_count) + "\n"),
	    std::string::npos);
	EXPECT_NE(text.find("vm_phys_contig_count: 0\n"), std::string::npos);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST_F(VmStartup, SysctlsReadTheLiveCounters)
{
	host_kernel_init();
	static bool registered;
	if (!registered)
		sysctl_register_all(nullptr);
	registered = true;
	vm_page_zero_count = 7;
	struct {
		const char *name;
		int want;
	} cases[] = {
		{"vm.boot_pages", 48},
		{"vm.stats.misc.zero_page_count", 7},
		{"vm.vm_phys_contig_count", 0},
		{"vm.v_free_severe", 45},
		{"vm.msync_flush_flags", 3},
		{"vm.old_msync", 0},
	};
	for (const auto &c : cases) {
		int v = -1;
		size_t len = sizeof(v);
		EXPECT_EQ(kernel_sysctlbyname(nullptr, c.name, &v, &len, nullptr, 0, nullptr, 0), 0)
		    << c.name;
		EXPECT_EQ(v, c.want) << c.name;
	}
	int nv = 1;
	EXPECT_NE(kernel_sysctlbyname(nullptr, "vm.boot_pages", nullptr, nullptr, &nv,
	    sizeof(nv), nullptr, 0), 0);	// read-only
	vm_page_zero_count = 0;
}

} // namespace
} // namespace kernel
