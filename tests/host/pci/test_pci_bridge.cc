// The PCI-PCI bridge's decision which child ranges its windows pass.

#include <gtest/gtest.h>

#include "dev/pci/pcib_private.h"

using namespace kernel;

namespace {

// The fixture has a 1 MB memory window, 0xfe000000 to 0xfe0fffff, and a 4 KB I/O window, 0x1000 to
// 0x1fff. The prefetchable window is left closed by its zero base.
pcib_softc
bridge(uint32_t flags = 0, uint16_t bridgectl = 0)
{
	pcib_softc sc = {};
	sc.flags = flags;
	sc.bridgectl = bridgectl;
	sc.membase = 0xfe000000;
	sc.memlimit = 0xfe0fffff;
	sc.pmembase = 0;
	sc.pmemlimit = 0;
	sc.iobase = 0x1000;
	sc.iolimit = 0x1fff;
	return sc;
}

TEST(PciBridge, WindowOpenOnlyWithBaseBelowLimit)
{
	EXPECT_TRUE(pcib_window_open(0x1000, 0x1fff));
	// A zero base means closed even though it is below the limit.
	EXPECT_FALSE(pcib_window_open(0, 0x1fff));
	EXPECT_FALSE(pcib_window_open(0x2000, 0x1fff));
}

TEST(PciBridge, MemoryRequestsAreClippedOrRefused)
{
	pcib_softc sc = bridge();
	u_long s = 0, e = ~0UL;
	bool refused;
	ASSERT_TRUE(pcib_clip_memory(&sc, 0, &s, &e, &refused));
	EXPECT_EQ(s, 0xfe000000UL);
	EXPECT_EQ(e, 0xfe0fffffUL);

	// A request wholly inside the window keeps its own bounds.
	s = 0xfe001000;
	e = 0xfe001fff;
	EXPECT_TRUE(pcib_clip_memory(&sc, 0, &s, &e, &refused));
	EXPECT_EQ(s, 0xfe001000UL);

	// Prefetchable with no prefetchable window: refused.
	s = 0;
	e = ~0UL;
	EXPECT_FALSE(pcib_clip_memory(&sc, RF_PREFETCHABLE, &s, &e, &refused));
	EXPECT_TRUE(refused);

	// Entirely outside the window: nothing is left after clipping.
	s = 0xd0000000;
	e = 0xd0000fff;
	EXPECT_FALSE(pcib_clip_memory(&sc, 0, &s, &e, &refused));
}

TEST(PciBridge, SubtractiveBridgeNarrowsAndAccepts)
{
	// Same wildcard request as for the plain bridge, and it is narrowed to the same window.
	pcib_softc sc = bridge(PCIB_SUBTRACTIVE);
	u_long s = 0, e = ~0UL;
	bool refused;
	ASSERT_TRUE(pcib_clip_memory(&sc, 0, &s, &e, &refused));
	EXPECT_EQ(s, 0xfe000000UL);
	EXPECT_EQ(e, 0xfe0fffffUL);
}

TEST(PciBridge, VgaRangesPassOnlyWithVgaEnable)
{
	pcib_softc off = bridge(), on = bridge(0, PCIB_BCR_VGA_ENABLE);
	u_long s = 0x3c0, e = 0x3df;
	EXPECT_TRUE(pcib_clip_io(&on, &s, &e));
	EXPECT_EQ(s, 0x3c0UL);
	// The clip functions write through these pointers, so the range is set again before the next
	// call.
	s = 0x3c0;
	e = 0x3df;
	EXPECT_FALSE(pcib_clip_io(&off, &s, &e));
	bool refused;
	// The range 0xa0000 to 0xbffff lies outside the memory window, so only the VGA enable bit can
	// let it pass.
	s = 0xa0000;
	e = 0xbffff;
	EXPECT_TRUE(pcib_clip_memory(&on, 0, &s, &e, &refused));
}

} // namespace
