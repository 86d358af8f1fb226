// The OEM string search over a copy of the BIOS area: blanks folded,
// unprintable bytes blanked, the trailing blank dropped, and every bound.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "i386/include/pc_bios.h"

using namespace kernel;

namespace {

struct BiosOem : ::testing::Test {
	std::vector<uint8_t> area = std::vector<uint8_t>(BIOS_OEM_HIGH - BIOS_OEM_LOW, 0);
	void put(u_int pa, const void *bytes, size_t n)
	{
		memcpy(area.data() + (pa - BIOS_OEM_LOW), bytes, n);
	}
	int search(const bios_oem *oem, char *buf, size_t size)
	{
		return bios_oem_strings_in(area.data(), oem, buf, size);
	}
};

TEST_F(BiosOem, BlanksFoldAndUnprintablesBecomeBlanks)
{
	put(0xf0000, "OEM:", 4);
	const uint8_t text[] = {' ', ' ', 'A', 'B', 0x01, 'C', 'D', ' '};
	put(0xf0004, text, sizeof(text));
	put(0xf8000, "VER=", 4);
	put(0xf8004, "1.2", 3);
	const bios_oem_signature sigs[] = {{"OEM:", 4, 8}, {"VER=", 4, 3}, {nullptr, 0, 0}};
	bios_oem one = {{0xe0000, 0xf8000}, sigs};
	char buf[32];
	const bios_oem_signature first[] = {sigs[0], {nullptr, 0, 0}};
	one.signature = first;
	EXPECT_EQ(search(&one, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "AB CD");
	bios_oem both = {{0xe0000, 0xfff00}, sigs};
	EXPECT_EQ(search(&both, buf, sizeof(buf)), 9);
	EXPECT_STREQ(buf, "AB CD 1.2");
}

TEST_F(BiosOem, BoundsAreChecked)
{
	const bios_oem_signature sigs[] = {{"X", 0, 4}, {nullptr, 0, 0}};
	const bios_oem_signature past[] = {{"X", 0x100, 4}, {nullptr, 0, 0}};
	const bios_oem_signature before[] = {{"X", -0x10, 4}, {nullptr, 0, 0}};
	char buf[8];
	struct {
		bios_oem oem;
		size_t size;
		int want;
	} cases[] = {
		{{{0xe0000, 0xf0000}, sigs}, 1, -1},		// no room for a character
		{{{0xe0000, 0xf0000}, nullptr}, 8, -2},
		{{{0xf0000, 0xf0000}, sigs}, 8, -3},		// empty range
		{{{0xd0000, 0xf0000}, sigs}, 8, -3},		// starts below the area
		{{{0xe0000, 0x100010}, sigs}, 8, -3},		// ends past it
		{{{0xe0000, 0xfff80}, past}, 8, -4},		// the offset leaves the area
		{{{0xe0000, 0xf0000}, before}, 8, -4},
		{{{0xe0000, 0xf0000}, sigs}, 4, -5},		// 4 bytes do not fit in 3
		{{{0xe0000, 0xf0000}, sigs}, 8, 0},		// no anchor: nothing stored
	};
	for (auto &c : cases)
		EXPECT_EQ(search(&c.oem, buf, c.size), c.want) << std::hex << c.oem.range.from;
	EXPECT_EQ(search(nullptr, buf, 8), -1);
	EXPECT_EQ(search(&cases[0].oem, nullptr, 8), -1);
}

TEST_F(BiosOem, TextAtTheAreaEndStopsThere)
{
	put(0xffffc, "END", 3);
	const bios_oem_signature sigs[] = {{"END", 0, 16}, {nullptr, 0, 0}};
	bios_oem oem = {{0xe0000, 0x100000}, sigs};
	char buf[32];
	EXPECT_EQ(search(&oem, buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "END");
}

} // namespace
