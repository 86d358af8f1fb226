// Configuration mechanism 1 over a fake configuration space: address
// validation, the interrupt-line rule, and mechanism detection.

#include <gtest/gtest.h>

#include "fake_pci.h"
#include "i386/pci/pci_cfgreg.h"
#include "machine/host_sched.h"
#include "machine/host_pmap.h"
#include "sys/proc.h"

using namespace kernel;

FakePci *FakePci::current;

namespace {

class CfgReg : public ::testing::Test {
protected:
	FakePci pci;
	void SetUp() override {
		host_kernel_init();
		pci.add(0, 0, 0, 0x12378086, 0x06000002);
		pci.install();
		pci_cfgreg_reset();
		ASSERT_EQ(pci_cfgregopen(), 1);
		ASSERT_EQ(cfgmech, CFGMECH_1);
		ASSERT_EQ(devmax, 32);
	}
	void TearDown() override { pci_cfgreg_reset(); }
};

TEST_F(CfgReg, ReadsTheHostBridge)
{
	EXPECT_EQ(pci_cfgregread(0, 0, 0, 0, 4), 0x12378086u);
	EXPECT_EQ(pci_cfgregread(0, 0, 0, 2, 2), 0x1237u);
	EXPECT_EQ(pci_cfgregread(0, 0, 0, 0x0b, 1), 0x06u);
	EXPECT_EQ(pci_cfgregread(0, 5, 0, 0, 4), 0xffffffffu);	// absent function
}

TEST_F(CfgReg, InvalidAddressesReadAllOnesAndAreNotWritten)
{
	struct Case { int bus, slot, func, reg, width; };
	const Case cases[] = {
		{0, 0, 0, 0, 3},	// width 3
		{0, 0, 0, 1, 2},	// unaligned word
		{0, 0, 0, 2, 4},	// unaligned doubleword
		{256, 0, 0, 0, 4},	// bus out of range
		{0, 32, 0, 0, 4},	// slot at devmax
		{0, 0, 8, 0, 4},	// function out of range
		{0, 0, 0, 256, 1},	// register out of range
		{0, 0, 0, 0, 5},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(pci_cfgregread(c.bus, c.slot, c.func, c.reg, c.width), 0xffffffffu)
		    << c.bus << ":" << c.slot << ":" << c.func << " reg " << c.reg << " w " << c.width;
		pci_cfgregwrite(c.bus, c.slot, c.func, c.reg, 0, c.width);
	}
	EXPECT_EQ(pci_cfgregread(0, 0, 0, 0, 4), 0x12378086u);
}

TEST_F(CfgReg, InterruptLineZeroOrHighMeansNone)
{
	const struct { uint8_t stored; uint32_t read; } cases[] = {
		{0, 255}, {200, 255}, {128, 255}, {127, 127}, {11, 11},
	};
	for (auto c : cases) {
		pci.funcs[{0, 0, 0}].cfg[0x3c] = c.stored;
		EXPECT_EQ(pci_cfgregread(0, 0, 0, 0x3c, 1), c.read) << int(c.stored);
	}
}

TEST(CfgRegOpen, NoDeviceMeansNoMechanism)
{
	host_kernel_init();
	FakePci pci;	// nothing answers on bus 0
	pci.install();
	pci_cfgreg_reset();
	EXPECT_EQ(pci_cfgregopen(), 0);
	EXPECT_EQ(cfgmech, CFGMECH_NONE);
	EXPECT_EQ(pci_cfgregread(0, 0, 0, 0, 4), 0xffffffffu);
	pci_cfgreg_reset();
}

} // namespace

namespace {

int
count_calls(kernel::host_pmap_op op)
{
	int n = 0;
	for (const auto &c : kernel::host_pmap_calls())
		n += c.op == op;
	return n;
}

} // namespace

TEST(CfgRegPcie, EachAccessMapsItsFunctionsPageKeepingTheEightLatest)
{
	host_kernel_init();
	pci_cfgreg_reset();
	constexpr uint32_t base = 0xe0000000;
	// Kernel addresses that are only handed out, never touched here.
	static pcie_cfg_elem elems[PCIE_CACHE];
	pciereg_cache_setup(elems, 0xd0000000);
	pciebar = base;
	host_pmap_clear_calls();
	critical_enter();
	// Bus, slot and function select the page; the register is the offset.
	vm_offset_t first = pciereg_findaddr(1, 2, 3, 0x44);
	ASSERT_EQ(host_pmap_calls().size(), 1u);
	EXPECT_EQ(host_pmap_calls()[0].op, host_pmap_op::kenter);
	EXPECT_EQ(host_pmap_calls()[0].pa, base + (1u << 20) + (2u << 15) + (3u << 12));
	EXPECT_EQ(first & 0xfff, 0x44u);
	vm_offset_t page[8] = {first & ~0xfffu};
	for (int f = 1; f < 8; f++)
		page[f] = pciereg_findaddr(0, 0, f, 0) & ~0xfffu;
	EXPECT_EQ(count_calls(host_pmap_op::kenter), 8);
	EXPECT_EQ(pciereg_findaddr(1, 2, 3, 0x100), page[0] + 0x100);	// still mapped
	EXPECT_EQ(count_calls(host_pmap_op::kenter), 8);
	// A ninth page replaces the least recently used: function 1's.
	vm_offset_t ninth = pciereg_findaddr(0, 1, 0, 0);
	EXPECT_EQ(ninth, page[1]);
	EXPECT_EQ(count_calls(host_pmap_op::kenter), 9);
	ASSERT_EQ(count_calls(host_pmap_op::qremove), 1);
	EXPECT_EQ(host_pmap_calls().back().pa, base + (1u << 15));
	critical_exit();
	for (const auto &e : elems)	// every page is one of the eight
		EXPECT_TRUE(e.vapage >= 0xd0000000 && e.vapage < 0xd0008000 && e.papage != 0);
	pci_cfgreg_reset();
}
