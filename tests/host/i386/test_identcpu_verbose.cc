/*
 * Checks the cache, write-allocate and revision reports for AMD and Transmeta processors, and the
 * Cyrix identification made through ports 0x22 and 0x23. The fixture tests set CPUID leaves or CPU
 * globals, call a print routine and compare the entire console text, clearing it between calls
 * because it accumulates. The Cyrix test installs port handlers over a small register file
 * instead, then reads cyrix_did and cpu.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "sys/cons.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/md_var.h"

namespace kernel {
namespace {

struct VerboseCpuInfo : ::testing::Test {
	void SetUp() override
	{
		cninit();
		host_console_clear();
		host_set_cpuid(nullptr, 0);
	}
	void TearDown() override { host_set_cpuid(nullptr, 0); }
};

TEST_F(VerboseCpuInfo, AmdCachesAndTlbs)
{
	// Leaf 0x80000005 packs four 8-bit fields in a register, high byte first. 0x0420ff10 gives
	// 4-way and 32 entries for data, then 0xff for fully associative and 16 entries for
	// instructions.
	static host_cpuid_leaf leaves[] = {
		// Data TLB 32 entries 4-way, instruction TLB 16 fully
		// associative; L1 data 64 KB, 64-byte lines, 1 line/tag,
		// 2-way; L1 instruction 32 KB, 32-byte lines, fully.
		{0x80000005, {0, 0x0420ff10, 0x40020140, 0x20ff0120}},
		// L2 256 KB, 64-byte lines, 1 line/tag, 16-way.
		{0x80000006, {0, 0, 0x0100f140, 0}},
	};
	host_set_cpuid(leaves, 2);
	cpu_exthigh = 0x80000006;
	cpu_id = 0x6a0;	// family 6: no write-allocate register
	print_AMD_info();
	EXPECT_EQ(std::string(host_console_text()),
	    "Data TLB: 32 entries, 4-way associative\n"
	    "Instruction TLB: 16 entries, fully associative\n"
	    "L1 data cache: 64 kbytes, 64 bytes/line, 1 lines/tag, 2-way associative\n"
	    "L1 instruction cache: 32 kbytes, 32 bytes/line, 1 lines/tag, fully associative\n"
	    "L2 internal cache: 256 kbytes, 64 bytes/line, 1 lines/tag, 15-way associative\n");

	host_console_clear();
	// The leaves are still installed; the lower limit alone must keep them from being read.
	cpu_exthigh = 0x80000004;
	print_AMD_info();
	EXPECT_EQ(std::string(host_console_text()), "") << "no cache leaves";
}

TEST_F(VerboseCpuInfo, AmdK6WriteAllocateRegister)
{
	// The host answers every MSR read with 0: write allocation is off.
	static const struct {
		u_int id;
		bool reported;
	} cases[] = {
		{0x590, true}, {0x588, true}, {0x587, true}, {0x560, true}, {0x550, false},
	};
	// With no extended leaves the cache lines stay out, so the write-allocate line is the entire
	// output.
	cpu_exthigh = 0;
	for (auto &c : cases) {
		host_console_clear();
		cpu_id = c.id;
		print_AMD_info();
		EXPECT_EQ(std::string(host_console_text()), c.reported ? "Write Allocate Disable\n" : "") << c.id;
	}
}

TEST_F(VerboseCpuInfo, TransmetaRevisionsAndInformation)
{
	static host_cpuid_leaf leaves[] = {
		{0x80860000, {0x80860006, 0, 0, 0}},
		{0x80860001, {0, 0x01020304, 0, 0}},
		{0x80860002, {0, 0x04030201, 20020809, 0}},
		{0x80860003, {0x6e617254, 0x74656d73, 0x55504361, 0}},	// "TransmetaCPU"
		{0x80860004, {0, 0, 0, 0}},
		{0x80860005, {0, 0, 0, 0}},
		{0x80860006, {0, 0, 0, 0}},
	};
	host_set_cpuid(leaves, 7);
	print_transmeta_info();
	EXPECT_EQ(std::string(host_console_text()),
	    "  Processor revision 1.2.3.4\n"
	    "  Code Morphing Software revision 4.3.2-1-20020809\n"
	    "  TransmetaCPU\n");

	// The first leaf names 0x80860001 as the highest, so the software revision and the text must
	// not be printed.
	static host_cpuid_leaf only_first[] = {
		{0x80860000, {0x80860001, 0, 0, 0}},
		{0x80860001, {0, 0x05060708, 0, 0}},
	};
	host_set_cpuid(only_first, 2);
	host_console_clear();
	print_transmeta_info();
	EXPECT_EQ(std::string(host_console_text()), "  Processor revision 5.6.7.8\n");
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A Cyrix configuration-register file behind ports 0x22/0x23; writable
// marks the registers whose bits stick.
struct cyrix_regs {
	u_char index;
	u_char reg[256];
	// A write to an unmarked register is dropped without an error, which is how a register that
	// does not toggle looks to the probe.
	bool writable[256];
} cyrix;

const host_port_handler cyrix_ports = {
	[](u_int port, int) -> u_int { return port == 0x23 ? cyrix.reg[cyrix.index] : 0xff; },
	[](u_int port, u_int data, int) {
		if (port == 0x22)
			cyrix.index = data;
		else if (port == 0x23 && cyrix.writable[cyrix.index])
			cyrix.reg[cyrix.index] = data;
	},
};

TEST(CyrixIdentification, DirsAndTypes)
{
	static const struct {
		bool ccr2, ccr3;
		u_char dir0, dir1;
		u_int id;
		// Where both registers toggle, did is DIR1 above DIR0: 0x31 and 0x22 give 0x2231.
		u_int did, type;
	} cases[] = {
		{true, true, 0x31, 0x22, 0x400, 0x2231, 9},	// 6x86: M1
		{true, true, 0x2a, 0x10, 0x400, 0x102a, 8},	// 5x86: M1SC
		{true, true, 0x05, 0x00, 0x400, 0x0005, 6},	// 486DLC
		{true, true, 0x52, 0x01, 0x600, 0x0152, 11},	// family 6: M2
		{true, false, 0, 0, 0x400, 0x10, 13},		// only CCR2 toggles
		{false, false, 0, 0, 0x400, 0xff, 6},		// neither: DIR0 0xf0
	};
	strcpy(cpu_vendor, "CyrixInstead");
	host_set_port_handler(&cyrix_ports);
	for (auto &c : cases) {
		cyrix = {};
		cyrix.writable[0xc2] = c.ccr2;
		cyrix.writable[0xc3] = c.ccr3;
		// Nonzero starting values let the checks below tell a restored register from one left at
		// zero.
		cyrix.reg[0xc2] = 0x02;
		cyrix.reg[0xc3] = 0x01;
		cyrix.reg[0xfe] = c.dir0;
		cyrix.reg[0xff] = c.dir1;
		cpu_id = c.id;
		cpu = CPU_486;
		finishidentcpu();
		EXPECT_EQ(cyrix_did, c.did) << c.dir0;
		EXPECT_EQ(cpu, c.type) << c.dir0;
		EXPECT_EQ(cyrix.reg[0xc2], 0x02) << "CCR2 restored";
		EXPECT_EQ(cyrix.reg[0xc3], 0x01) << "CCR3 restored";
	}
	// The handler and the vendor are global, so both are withdrawn before other tests run.
	host_set_port_handler(nullptr);
	cpu_vendor[0] = '\0';
}

} // namespace
} // namespace kernel
