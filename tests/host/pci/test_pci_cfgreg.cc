// Configuration mechanism 1 over a fake configuration space: address
// validation, the interrupt-line rule, and mechanism detection.

#include <gtest/gtest.h>

#include "fake_pci.h"
#include "i386/pci/pci_cfgreg.h"
#include "machine/host_sched.h"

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
