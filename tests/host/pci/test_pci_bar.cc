// BAR decoding and the checks that refuse impossible BARs.

#include <gtest/gtest.h>

#include "dev/pci/pcivar.h"

using namespace kernel;

namespace {

TEST(PciBar, DecodesTypeBaseSizeAndRange)
{
	EXPECT_EQ(pci_maptype(0xfebc0000), PCI_MAPMEM);
	EXPECT_EQ(pci_maptype(0xc001), PCI_MAPPORT);
	EXPECT_EQ(pci_maptype(0xfd000008), PCI_MAPMEM | PCI_MAPMEMP);
	EXPECT_EQ(pci_mapbase(0xc001), 0xc000u);
	EXPECT_EQ(pci_mapbase(0xfd00000c), 0xfd000000u);
	EXPECT_EQ(pci_mapsize(0xfffe0000), 17);	// 128 KB memory
	EXPECT_EQ(pci_mapsize(0xffffffc1), 6);	// 64 ports
	EXPECT_EQ(pci_mapsize(0), 0);
	EXPECT_EQ(pci_maprange(0xfffe0000), 32);
	EXPECT_EQ(pci_maprange(0xfffe0004), 64);
	EXPECT_EQ(pci_maprange(0xfffe0002), 20);
}

TEST(PciBar, SizeMustBeOnePowerOfTwo)
{
	const struct { uint32_t testval; bool valid; } cases[] = {
		{0xfffe0000, true},	// 128 KB
		{0xfff00008, true},	// prefetchable 1 MB
		{0xffffffc1, true},	// 64 ports, 32-bit decoder
		{0x0000ffe1, true},	// 32 ports, 16-bit decoder
		{0x00000000, false},	// nothing writable: size zero
		{0x0000000c, false},	// only type bits
		{0xfff0f000, false},	// a hole in the writable bits
		{0x7ffe0000, false},	// top bit missing
		{0x0000ffa1, false},	// port mask with a hole
		{0x00ff0001, false},	// port mask ending below bit 15
	};
	for (auto c : cases)
		EXPECT_EQ(pci_mapsize_valid(c.testval), c.valid) << std::hex << c.testval;
}

} // namespace
