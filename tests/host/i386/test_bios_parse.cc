// The SMBIOS structure walk and the BIOS signature search over bounded
// buffers: damaged tables end the walk instead of reading past them.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "i386/include/pc_bios.h"

using namespace kernel;

namespace {

// A table: a type-2 baseboard structure, then a type-0 BIOS structure with
// its version at string 2 and date at string 3, then the end marker.
std::vector<uint8_t>
table()
{
	std::vector<uint8_t> t = {2, 8, 0, 0, 1, 0, 0, 0};
	for (char c : std::string("Maker\0", 6))
		t.push_back(uint8_t(c));
	t.push_back(0);
	std::vector<uint8_t> bios = {0, 9, 1, 0, 1, 2, 0, 0, 3};
	t.insert(t.end(), bios.begin(), bios.end());
	for (char c : std::string("Vendor\0V1.0\0" "01/02/2026\0", 24))
		t.push_back(uint8_t(c));
	t.push_back(0);
	std::vector<uint8_t> end = {127, 4, 2, 0, 0, 0};
	t.insert(t.end(), end.begin(), end.end());
	return t;
}

TEST(SmbiosParse, FindsStructuresAndNumberedStrings)
{
	auto t = table();
	const uint8_t *end = t.data() + t.size();
	const uint8_t *bios = smbios_find_struct(t.data(), t.size(), 3, 0);
	ASSERT_NE(bios, nullptr);
	EXPECT_STREQ(smbios_struct_string(bios, end, bios[5]), "V1.0");
	EXPECT_STREQ(smbios_struct_string(bios, end, bios[8]), "01/02/2026");
	EXPECT_STREQ(smbios_struct_string(bios, end, 1), "Vendor");
	EXPECT_EQ(smbios_struct_string(bios, end, 0), nullptr) << "0 means no string";
	EXPECT_EQ(smbios_struct_string(bios, end, 4), nullptr);
	const uint8_t *board = smbios_find_struct(t.data(), t.size(), 3, 2);
	ASSERT_NE(board, nullptr);
	EXPECT_STREQ(smbios_struct_string(board, end, board[4]), "Maker");
	// The count bounds the walk.
	EXPECT_EQ(smbios_find_struct(t.data(), t.size(), 1, 0), nullptr);
	EXPECT_EQ(smbios_find_struct(t.data(), t.size(), 9, 17), nullptr);
}

TEST(SmbiosParse, DamagedTablesStopTheWalk)
{
	auto t = table();
	// A formatted length past the table.
	auto bad = t;
	bad[1] = 250;
	EXPECT_EQ(smbios_find_struct(bad.data(), bad.size(), 3, 0), nullptr);
	// Strings without their double NUL: the table ends first.
	bad = t;
	bad.resize(t.size() - 6 - 3);
	const uint8_t *bios = smbios_find_struct(bad.data(), bad.size(), 3, 0);
	ASSERT_NE(bios, nullptr);
	EXPECT_EQ(smbios_struct_string(bios, bad.data() + bad.size(), 3), nullptr);
	// A table too short for a header.
	EXPECT_EQ(smbios_find_struct(t.data(), 3, 3, 2), nullptr);
}

TEST(BiosParse, SignatureSearchAndChecksum)
{
	std::vector<uint8_t> area(256, 0xff);
	std::memcpy(&area[0x40], "_SM_", 4);
	std::memcpy(&area[0xfc], "_32_", 4);
	EXPECT_EQ(bios_sigsearch_in(area.data(), area.size(), 0, "_SM_", 4, 16, 0), &area[0x40]);
	EXPECT_EQ(bios_sigsearch_in(area.data(), area.size(), 0x50, "_SM_", 4, 16, 0), nullptr);
	// A match that would run past the area is never compared.
	EXPECT_EQ(bios_sigsearch_in(area.data(), 0xfe, 0, "_32_", 4, 4, 0), nullptr);
	uint8_t hdr[16] = {'_', '3', '2', '_', 0x40, 0x62, 0x0f, 0, 0, 1};
	hdr[10] = uint8_t(-bios_cksum(hdr, 16));
	EXPECT_EQ(bios_cksum(hdr, 16), 0);
}

} // namespace
