/*
 * Runs the processor identification code on made-up CPU values and checks the globals and console
 * text it leaves. Tests set cpu_vendor, cpu, cpu_id or cpu_feature, call an identification routine
 * and read the outcome back, with refusals arriving as a host_panic exception. These globals are
 * shared by the tests, and the fixture does not reset cpu, cpu_id, cpu_feature or cpu_high, so a
 * test that depends on one of them must set it first.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>

#include "sys/cons.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "machine/md_var.h"

namespace kernel {
namespace {

void
set_vendor(const char *v)
{
	// Clearing the whole array keeps the tail of a longer, earlier vendor out of the bytes after
	// the new string. The copy has no bound, so v must fit with its terminator.
	std::memset(cpu_vendor, 0, sizeof(cpu_vendor));
	std::strcpy(cpu_vendor, v);
}

class IdentCpu : public ::testing::Test {
protected:
	void SetUp() override
	{
		cninit();
		host_console_clear();
		cpu_exthigh = amd_feature = amd_feature2 = cpu_procinfo2 = 0;
		cpu_brand[0] = cpu_model[0] = '\0';
		tsc_is_broken = 0;
		tsc_freq = 0;
		cpu_procinfo = 0;
		cpu_feature2 = 0;
		host_set_cpuid(nullptr, 0);
	}
};

TEST_F(IdentCpu, IntelPentiumMWithoutBrandString)
{
	set_vendor("GenuineIntel");
	cpu = CPU_686;
	cpu_high = 2;
	cpu_id = 0x695;
	cpu_feature = 0x1;
	tsc_freq = 1600000000;
	printcpuinfo();
	EXPECT_EQ(cpu, 18u);
	EXPECT_STREQ(cpu_model, "Pentium M/Centrino");
	std::string out = host_console_text();
	// Only the first line is compared. Without a newline, npos + 1 wraps to 0 and the empty string
	// fails the check.
	EXPECT_EQ(out.substr(0, out.find('\n') + 1),
	    "CPU: Pentium M/Centrino (1600.00-MHz 686-class CPU)\n");
	EXPECT_NE(out.find("  Origin = \"GenuineIntel\"  Id = 0x695  Stepping = 5\n"
	    "  Features=0x1<FPU>\n"), std::string::npos) << out;
	EXPECT_EQ(hw_clockrate, 1600);
}

TEST_F(IdentCpu, BrandStringWinsAndHttIsClearedOnAmd)
{
	// The brand string is stored low byte first: 0x20444d41 holds 41 4d 44 20, "AMD ".
	static host_cpuid_leaf leaves[] = {
		{0x80000000, {0x80000008, 0, 0, 0}},
		{0x80000001, {0, 0, 0, 0x20000000}},
		{0x80000002, {0x20444d41, 0x6c687441, 0x74286e6f, 0x0020296d}},
		{0x80000003, {0, 0, 0, 0}},
		{0x80000004, {0, 0, 0, 0}},
		{0x80000008, {0, 0, 0, 0}},
	};
	host_set_cpuid(leaves, 6);
	set_vendor("AuthenticAMD");
	cpu = CPU_686;
	cpu_high = 1;
	cpu_id = 0x6a0;
	// Bit 28 is HTT and bit 0 is FPU. The count of 2 in bits 16-23 of cpu_procinfo would call for
	// a logical CPU line if HTT stayed set.
	cpu_feature = 0x10000001;
	cpu_procinfo = 0x00020000;
	printcpuinfo();
	EXPECT_STREQ(cpu_model, "AMD Athlon(tm) ");
	std::string out = host_console_text();
	EXPECT_NE(out.find("AMD Features=0x20000000<LM>"), std::string::npos) << out;
	EXPECT_EQ(out.find("Logical CPUs per core"), std::string::npos);
	EXPECT_EQ(cpu_feature & 0x10000000, 0u);
}

TEST_F(IdentCpu, GeodeMarksTheTscBrokenAndOldClassesPanic)
{
	set_vendor("Geode by NSC");
	cpu = CPU_586;
	cpu_high = 1;
	cpu_id = 0x540;
	cpu_feature = 0;
	printcpuinfo();
	EXPECT_STREQ(cpu_model, "Geode SC1100");
	EXPECT_EQ(cpu, 17u);
	EXPECT_EQ(tsc_is_broken, 1);
	EXPECT_NE(std::string(host_console_text()).find("(Unknown-class CPU)"),
	    std::string::npos);
	try {
		panicifcpuunsupported();
		FAIL() << "a 586-class CPU must not boot";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "CPU class not configured");
	}
	host_reset_panic();
}

TEST_F(IdentCpu, ClassComesFromTheTypeBeforeTheBanner)
{
	// The start-up code refuses an old class before the banner runs.
	const struct {
		u_int type;
		u_int cls;
	} cases[] = {
		{CPU_386, CPUCLASS_386}, {CPU_486, CPUCLASS_486}, {CPU_586, CPUCLASS_586},
		{CPU_686, CPUCLASS_686}, {CPU_PIII, CPUCLASS_686}, {CPU_PM, CPUCLASS_686},
	};
	for (const auto &c : cases) {
		cpu = c.type;
		set_cpu_class();
		EXPECT_EQ(cpu_class, c.cls) << "type " << c.type;
	}
}

TEST_F(IdentCpu, A686WithoutConditionalMovesPanics)
{
	// This call stands outside the try block, so an unexpected panic fails the test as an uncaught
	// exception.
	cpu_feature = 0x8001;	// FPU, CMOV
	panicifcpulackscmov();
	cpu_feature = 0x1;
	try {
		panicifcpulackscmov();
		FAIL() << "a CPU without CMOV must not boot";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "CPU without conditional moves (CMOV) not configured");
	}
	host_reset_panic();
}

TEST_F(IdentCpu, EachMissingWantedFeatureGetsOneLine)
{
	cpu_feature = 0x3219;	// FPU, PSE, TSC, APIC, PGE: nothing to say
	printcpufallbacks();
	EXPECT_EQ(std::string(host_console_text()), "");

	cpu_feature = 0x2009;	// FPU, PSE, PGE
	printcpufallbacks();
	EXPECT_EQ(std::string(host_console_text()),
	    "CPU: no TSC: no TSC timecounter, the i8254 keeps the time\n"
	    "CPU: no local APIC: interrupts through the 8259 pair, clock from the i8254\n");

	// Console text accumulates, so the two lines above must go before the newlines are counted.
	host_console_clear();
	cpu_feature = 0;	// no CPUID at all
	printcpufallbacks();
	std::string out = host_console_text();
	EXPECT_NE(out.find("CPU: no PSE: the kernel is mapped with 4-KB pages\n"), std::string::npos);
	EXPECT_NE(out.find("CPU: no PGE: kernel mappings are not global\n"), std::string::npos);
	// The count also covers the TSC and APIC lines and rules out a fifth.
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
}

} // namespace
} // namespace kernel
