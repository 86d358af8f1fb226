/*
 * Runs the physical memory sizing code against a synthetic BIOS and checks the ranges and totals
 * it produces. A test fills a fake_bios, svc() wraps it in a table of callbacks, and run() passes
 * that table to getmemsize_with(). The results land in globals such as phys_avail, dump_avail and
 * Maxmem, and in the console text. Tunables reach the code through kern_envp, which the fixture
 * points at its own buffer, so they must be set before run().
 */
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/kenv.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/memsize.h"
#include "machine/param.h"
#include "machine/trap.h"

namespace kernel {


namespace {

// A synthetic machine: what the BIOS answers and which pages are bad.
struct fake_bios {
	bool int12_ok = true;
	u_int int12_kb = 639;
	std::vector<bios_smap> e820;
	bool e801_ok = true;
	u_int e801_kb = 0;
	u_int cmos_kb = 0;
	std::set<vm_paddr_t> bad_pages;
	vm_paddr_t top = 0xffffffff;	// pages at or above do not exist
	u_int mapped_basemem = 0;

	memsize_services svc()
	{
		memsize_services s = {};
		// The callbacks capture nothing and get the machine back through arg, so the fake_bios
		// must outlive the table.
		s.arg = this;
		s.int12 = [](void *a, u_int *kb) {
			auto *f = static_cast<fake_bios *>(a);
			*kb = f->int12_kb;
			return f->int12_ok ? 0 : 1;
		};
		s.e820 = [](void *a, uint32_t *cont, bios_smap *d) {
			auto *f = static_cast<fake_bios *>(a);
			// The continuation value is an index into the map. After the last entry it goes back
			// to 0, which ends the walk, and an empty map fails at once because 0 >= 0.
			if (*cont >= f->e820.size())
				return 1;
			*d = f->e820[*cont];
			*cont = *cont + 1 < f->e820.size() ? *cont + 1 : 0;
			return 0;
		};
		s.e801 = [](void *a, u_int *kb) {
			auto *f = static_cast<fake_bios *>(a);
			*kb = f->e801_kb;
			return f->e801_ok ? 0 : 1;
		};
		s.cmos_extmem = [](void *a) { return static_cast<fake_bios *>(a)->cmos_kb; };
		s.map_basemem = [](void *a, u_int kb) { static_cast<fake_bios *>(a)->mapped_basemem = kb; };
		s.test_page = [](void *a, vm_paddr_t pa) {
			auto *f = static_cast<fake_bios *>(a);
			// Nonzero means the page is good; a page at or above top fails just like a listed bad
			// one.
			return pa < f->top && !f->bad_pages.count(pa);
		};
		s.pmap_bootstrap = [](void *, vm_paddr_t) {};
		return s;
	}
};

constexpr vm_paddr_t FIRST = 0x800000;	// end of kernel and page tables

class Memsize : public ::testing::Test {
protected:
	void SetUp() override
	{
		cninit();
		host_console_clear();
		kern_envp = env;
		// Two terminators in a row make an empty list, so a test without tunables sees none.
		env[0] = env[1] = '\0';
		boothowto = 0;
	}
	void TearDown() override { kern_envp = nullptr; }
	// Lays the strings end to end, each with its terminator, and closes the list with an extra
	// one. Nothing checks the length, so they must fit in env.
	void setenv_list(const char *const *vars)
	{
		char *p = env;
		for (; *vars; vars++) {
			std::strcpy(p, *vars);
			p += std::strlen(p) + 1;
		}
		*p = '\0';
	}
	void run(fake_bios &f)
	{
		memsize_services s = f.svc();
		getmemsize_with(FIRST, &s);
	}
	std::string out() { return host_console_text(); }
	char env[512];
};

bios_smap
ram(uint64_t base, uint64_t len, uint32_t type = 1)
{
	return bios_smap{base, len, type};
}

TEST_F(Memsize, TypicalMapGivesTwoChunksAndTheMessageBuffer)
{
	fake_bios f;
	f.e820 = {ram(0, 0x9fc00), ram(0x9fc00, 0x400, 2), ram(0xf0000, 0x10000, 2),
		ram(0x100000, 0x7f00000)};
	run(f);
	EXPECT_EQ(basemem, 639u);
	EXPECT_EQ(f.mapped_basemem, 639u);
	// Page 0 is held back, and the end 0x9fc00 is rounded down to a whole page, 0x9f000.
	EXPECT_EQ(phys_avail[0], 0x1000u);
	EXPECT_EQ(phys_avail[1], 0x9f000u);
	EXPECT_EQ(phys_avail[2], 0x100000u);
	EXPECT_EQ(phys_avail[3], FIRST > 0x400000 ? 0x400000u : 0u);
	EXPECT_EQ(phys_avail[4], FIRST);
	EXPECT_EQ(phys_avail[5], 0x8000000u - 0x8000);
	// The message buffer takes 0x8000 bytes off the top of the last chunk, yet Maxmem and physmem
	// still count them.
	EXPECT_EQ(phys_avail[6], 0u);
	EXPECT_EQ(avail_end, 0x8000000u - 0x8000);
	EXPECT_EQ(Maxmem, 0x8000);
	// The kernel's pages are dumped but not handed out.
	EXPECT_EQ(dump_avail[0], 0u);
	EXPECT_EQ(dump_avail[1], 0x9f000u);
	EXPECT_EQ(dump_avail[2], 0x100000u);
	EXPECT_EQ(dump_avail[3], 0x8000000u);
	EXPECT_EQ(physmem, long(atop(0x9f000 - 0x1000) + atop(0x400000 - 0x100000) +
	    atop(0x8000000 - FIRST)));
}

TEST_F(Memsize, PreposterousBasememIsCapped)
{
	fake_bios f;
	f.int12_kb = 700;
	f.e820 = {ram(0, 0xa0000), ram(0x100000, 0x1000000)};
	run(f);
	EXPECT_EQ(basemem, 640u);
	EXPECT_NE(out().find("Preposterous BIOS basemem of 700K, truncating to 640K\n"),
	    std::string::npos);
}

TEST_F(Memsize, HighAndOverlappingRegionsAreIgnored)
{
	// This boot flag turns on the verbose output, which the SMAP line below needs.
	boothowto = 0x800;
	fake_bios f;
	f.e820 = {ram(0, 0x9fc00), ram(0x100000, 0x1000000), ram(0x800000, 0x100000),
		ram(0x100000000ull, 0x40000000)};
	run(f);
	EXPECT_NE(out().find("1048576K of memory above 4GB ignored\n"), std::string::npos);
	EXPECT_NE(out().find("Overlapping or non-montonic memory region, ignoring second region\n"),
	    std::string::npos);
	EXPECT_NE(out().find("SMAP type=01 base=0000000000100000 len=0000000001000000\n"),
	    std::string::npos) << out();
	EXPECT_EQ(Maxmem, long(atop(0x1100000)));
}

TEST_F(Memsize, FallbackExtendedMemoryJustBelow16MIsTrimmed)
{
	fake_bios f;
	f.e820 = {};
	f.e801_ok = false;
	// With no map and no E801 answer the CMOS figure is used. 15500 KB exceeds 15360 KB, so the
	// end is cut to 0x100000 + 0xf00000 = 0x1000000, exactly 16 MB.
	f.cmos_kb = 15500;
	run(f);
	EXPECT_EQ(physmap[2], 0x100000u);
	EXPECT_EQ(physmap[3], 0x100000u + 15360 * 1024);
	EXPECT_EQ(Maxmem, long(atop(0x100000 + 15360 * 1024)));
}

TEST_F(Memsize, PhysmemTunableLowersButCannotRaise)
{
	const char *lower[] = {"hw.physmem=0x2000000", nullptr};
	setenv_list(lower);
	boothowto = 0x800;
	fake_bios f;
	f.e820 = {ram(0, 0x9fc00), ram(0x100000, 0x7f00000)};
	run(f);
	EXPECT_EQ(Maxmem, long(atop(0x2000000)));
	EXPECT_EQ(avail_end, 0x2000000u - 0x8000);
	EXPECT_NE(out().find("Physical memory use set to 32768K\n"), std::string::npos);

	// More than the BIOS reports: refused, even where the memory test
	// would pass (the BIOS keeps such pages for itself).
	const char *raise[] = {"hw.physmem=0x10000000", nullptr};
	setenv_list(raise);
	fake_bios g;
	g.e820 = {ram(0, 0x9fc00), ram(0x100000, 0x7f00000), ram(0x8000000, 0x20000, 2)};
	run(g);
	EXPECT_EQ(Maxmem, long(atop(0x8000000)));
	EXPECT_EQ(avail_end, 0x8000000u - 0x8000);
}

TEST_F(Memsize, BadPagesMakeHolesAndTooManyHolesStop)
{
	fake_bios f;
	f.e820 = {ram(0, 0x9fc00), ram(0x100000, 0x7f00000)};
	// The first bad page splits the memory above the kernel, and the second would need a fifth
	// chunk, which does not fit. The scan stops there, so the third is never reached.
	f.bad_pages = {0x1000000, 0x2000000, 0x3000000};
	run(f);
	EXPECT_NE(out().find("Too many holes in the physical address space, giving up\n"),
	    std::string::npos);
	EXPECT_EQ(phys_avail[4], FIRST);
	EXPECT_EQ(phys_avail[5], 0x1000000u);
	EXPECT_EQ(phys_avail[6], 0x1001000u);
	EXPECT_EQ(phys_avail[7], 0x2000000u - 0x8000);
	EXPECT_EQ(phys_avail[8], 0u);
	// A failed page is in neither list; the page that found no room is
	// still dumped.
	EXPECT_EQ(dump_avail[3], 0x1000000u);
	EXPECT_EQ(dump_avail[4], 0x1001000u);
	EXPECT_EQ(dump_avail[6], 0x2001000u);
	EXPECT_EQ(dump_avail[7], 0x2002000u);
}

TEST_F(Memsize, ShortLastChunkIsDropped)
{
	fake_bios f;
	// Nine pages are just the 0x8000-byte message buffer and one page more. The chunk is dropped
	// even so, and the buffer comes off the end of the chunk before it.
	f.e820 = {ram(0, 0x9fc00), ram(0x100000, 0x1000000), ram(0x2000000, 0x9000)};
	run(f);
	EXPECT_EQ(avail_end, 0x1100000u - 0x8000);
	EXPECT_EQ(Maxmem, long(atop(0x1100000)));
}

} // namespace
} // namespace kernel
