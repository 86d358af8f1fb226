// Pieces of the gigabit hardware layer that need no controller: MAC
// identification, the PCI-X descriptor split, the multicast hash, and
// the receive-address layout on a register window in memory.

#include <gtest/gtest.h>

#include <vector>

#include "dev/em/if_em.h"

using namespace kernel;

namespace {

TEST(EmHw, MacTypeByDeviceAndRevision)
{
	const struct { uint16_t dev; uint8_t rev; int32_t result; em_mac_type type; } cases[] = {
		{0x1000, 2, 0, em_82542_rev2_0}, {0x1000, 3, 0, em_82542_rev2_1},
		{0x1000, 4, E1000_ERR_MAC_TYPE, em_undefined}, {0x100e, 3, 0, em_82540},
		{0x1028, 0, 0, em_82545_rev_3}, {0x109a, 0, 0, em_82573},
		{0x1234, 0, E1000_ERR_MAC_TYPE, em_undefined},
	};
	for (auto c : cases) {
		em_hw hw = {};
		hw.device_id = c.dev;
		hw.revision_id = c.rev;
		EXPECT_EQ(em_set_mac_type(&hw), c.result) << std::hex << c.dev;
		if (c.result == 0)
			EXPECT_EQ(hw.mac_type, c.type) << std::hex << c.dev;
	}
	em_hw hw = {};
	hw.device_id = 0x105e;
	ASSERT_EQ(em_set_mac_type(&hw), 0);
	EXPECT_EQ(hw.asf_firmware_present, 1u);
	EXPECT_EQ(hw.eeprom_semaphore_present, 1u);
}

TEST(EmHw, PcixSplitOfUnsafeBufferEnds)
{
	em_desc_piece d[2];
	ASSERT_EQ(em_fill_descriptors(0x1002, 1009, d), 2);	// (2 + 1) & 0xf = 3
	EXPECT_EQ(d[0].length, 1005u);
	EXPECT_EQ(d[1].address, 0x1002u + 1005);
	EXPECT_EQ(d[1].length, 4u);
	EXPECT_EQ(em_fill_descriptors(0x1006, 1002, d), 1);	// (6 + 0xa) & 0xf = 0
	EXPECT_EQ(em_fill_descriptors(0x1000, 4, d), 1);
}

TEST(EmHw, MulticastHashByFilterType)
{
	em_hw hw = {};
	const uint8_t mdns[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	hw.mc_filter_type = 0;
	EXPECT_EQ(em_hash_mc_addr(&hw, mdns), 0xfb0u);
	hw.mc_filter_type = 3;
	EXPECT_EQ(em_hash_mc_addr(&hw, mdns), 0xb00u);
}

TEST(EmHw, ReceiveAddressLayout)
{
	std::vector<uint32_t> regs(0x20000 / 4, 0);
	em_osdep os = {};
	os.mem_bus_space_handle = reinterpret_cast<uintptr_t>(regs.data());
	em_hw hw = {};
	hw.back = &os;
	hw.mac_type = em_82540;
	const uint8_t addr[6] = {0x00, 0x04, 0x23, 0x00, 0xff, 0xff};
	em_rar_set(&hw, addr, 0);
	EXPECT_EQ(regs[0x5400 / 4], 0x00230400u);
	EXPECT_EQ(regs[0x5404 / 4], 0x8000ffffu);
}

TEST(EmHw, ValidEthernetAddress)
{
	const uint8_t zero[6] = {}, multi[6] = {1, 0, 0, 0, 0, 1}, good[6] = {0x52, 0x54, 0, 1, 2, 3};
	EXPECT_FALSE(em_is_valid_ether_addr(zero));
	EXPECT_FALSE(em_is_valid_ether_addr(multi));
	EXPECT_TRUE(em_is_valid_ether_addr(good));
}

} // namespace
