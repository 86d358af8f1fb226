// Pieces of the gigabit hardware layer that need no controller: MAC
// identification, the PCI-X descriptor split, the multicast hash, and
// the receive-address layout on a register window in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dev/em/if_em.h"
#include "net/ether/if_ether.h"
#include "sys/malloc.h"

using namespace kernel;

namespace {

// A controller's register window in memory.
struct RegisterWindow {
	std::vector<uint32_t> regs = std::vector<uint32_t>(0x20000 / 4, 0);
	em_osdep os = {};
	em_hw hw = {};
	RegisterWindow()
	{
		// The bus-space handle is the address of the vector's storage, so register accesses land
		// directly in regs. The vector must not be resized afterwards.
		os.mem_bus_space_handle = reinterpret_cast<uintptr_t>(regs.data());
		hw.back = &os;
		hw.mac_type = em_82540;
	}
	// A copy would keep a handle and a back pointer that refer to the original's storage.
	RegisterWindow(const RegisterWindow &) = delete;
};

TEST(EmHw, MacTypeByDeviceAndRevision)
{
	// Device 0x1000 needs the revision to tell its two types apart, and an unknown revision is an
	// error just like an unknown device. The type is compared only where identification succeeds.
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
	// 1009 is 0x3f1, so the low digits of address and length add up to 3 and the last four bytes
	// get a descriptor of their own: 1005 + 4 = 1009.
	ASSERT_EQ(em_fill_descriptors(0x1002, 1009, d), 2);	// (2 + 1) & 0xf = 3
	EXPECT_EQ(d[0].length, 1005u);
	EXPECT_EQ(d[1].address, 0x1002u + 1005);
	EXPECT_EQ(d[1].length, 4u);
	EXPECT_EQ(em_fill_descriptors(0x1006, 1002, d), 1);	// (6 + 0xa) & 0xf = 0
	// Four bytes stay whole, as splitting off the last four would leave an empty first piece.
	EXPECT_EQ(em_fill_descriptors(0x1000, 4, d), 1);
}

TEST(EmHw, MulticastHashByFilterType)
{
	em_hw hw = {};
	const uint8_t mdns[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	hw.mc_filter_type = 0;
	// The last address byte, 0xfb, shifted left by 4 gives 0xfb0. For type 3 it is shifted by 8,
	// and 0xfb00 cut to 12 bits is 0xb00.
	EXPECT_EQ(em_hash_mc_addr(&hw, mdns), 0xfb0u);
	hw.mc_filter_type = 3;
	EXPECT_EQ(em_hash_mc_addr(&hw, mdns), 0xb00u);
}

// After a reset cleared the multicast table, the groups of the device's
// filter are programmed again: a whole group address its hash bit, a
// group prefix or a length-0 entry all multicast; the station and
// broadcast entries take no bit.
TEST(EmHw, GroupsOfTheFilterProgrammedAgain)
{
	const uint8_t station[6] = {0x52, 0x54, 0x00, 0x4e, 0x01, 0x00};
	const uint8_t solicited[6] = {0x33, 0x33, 0xff, 0x00, 0x00, 0x01};
	const uint8_t all_nodes[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
	const uint8_t v4_groups[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x00};
	const uint8_t other_station[6] = {0x52, 0x54, 0x00, 0x4e, 0x01, 0x07};
	struct entry { int len; const uint8_t *addr; };
	// bits lists the addresses whose hash bits must be set. A prefix shorter than 48 bits covers
	// many addresses, which no single hash bit can stand for, so those rows expect all_multicast
	// instead.
	const struct {
		const char *what;
		std::vector<entry> joined;
		std::vector<const uint8_t *> bits;
		bool all_multicast;
	} cases[] = {
		{"nothing joined", {}, {}, false},
		{"one group", {{48, solicited}}, {solicited}, false},
		{"two groups", {{48, solicited}, {48, all_nodes}}, {solicited, all_nodes}, false},
		{"a unicast entry", {{48, other_station}}, {}, false},
		{"a group prefix", {{48, solicited}, {25, v4_groups}}, {solicited}, true},
		{"everything", {{0, v4_groups}}, {}, true},
	};
	for (const auto &c : cases) {
		// A fresh window for each case keeps hash bits and the all-multicast flag from carrying
		// over.
		RegisterWindow w;
		i802_filter f = {};
		ASSERT_EQ(i802_filter_init(&f, station, M_NOWAIT), 0);
		for (const entry &e : c.joined) {
			int uncovered = 0;
			i802_entry *n = nullptr;
			ASSERT_EQ(i802_filter_add(&f, e.len, e.addr, 0, M_NOWAIT, &uncovered, &n), 0);
		}
		em_program_groups(&w.hw, &f);
		std::vector<uint32_t> want(E1000_MC_TBL_SIZE, 0);
		for (const uint8_t *mac : c.bits) {
			uint32_t h = em_hash_mc_addr(&w.hw, mac);
			// The upper hash bits pick the table word and the low five the bit: 0xfb0 is word 125,
			// bit 16.
			want[h >> 5] |= 1u << (h & 0x1f);
		}
		std::vector<uint32_t> mta(w.regs.begin() + E1000_MTA / 4,
		    w.regs.begin() + E1000_MTA / 4 + E1000_MC_TBL_SIZE);
		// Comparing the whole table also catches extra bits, such as one set for the station or
		// broadcast entry.
		EXPECT_EQ(mta, want) << c.what;
		EXPECT_EQ((w.regs[E1000_RCTL / 4] & E1000_RCTL_MPE) != 0, c.all_multicast) << c.what;
		i802_filter_free(&f);
	}
	RegisterWindow w;
	em_program_groups(&w.hw, nullptr);	// a device without a filter
	// Every register still reads zero, so a null filter left no value behind.
	EXPECT_EQ(std::count(w.regs.begin(), w.regs.end(), 0u), std::ptrdiff_t(w.regs.size()));
}

TEST(EmHw, ReceiveAddressLayout)
{
	RegisterWindow w;
	const uint8_t addr[6] = {0x00, 0x04, 0x23, 0x00, 0xff, 0xff};
	em_rar_set(&w.hw, addr, 0);
	// The first four bytes are packed lowest first, so 00 04 23 00 becomes 0x00230400. The last
	// two fill the low half of the next register, which also has bit 31 set.
	EXPECT_EQ(w.regs[0x5400 / 4], 0x00230400u);
	EXPECT_EQ(w.regs[0x5404 / 4], 0x8000ffffu);
}

TEST(EmHw, ValidEthernetAddress)
{
	// multi is refused for the lowest bit of its first byte, which marks a group address.
	const uint8_t zero[6] = {}, multi[6] = {1, 0, 0, 0, 0, 1}, good[6] = {0x52, 0x54, 0, 1, 2, 3};
	EXPECT_FALSE(em_is_valid_ether_addr(zero));
	EXPECT_FALSE(em_is_valid_ether_addr(multi));
	EXPECT_TRUE(em_is_valid_ether_addr(good));
}

} // namespace
