// Key maps: each move kind over a field record, the clearing of the key,
// versions past the table, and the bound check every family's table meets.

#include "net/dfw/dfw_keymap.h"

#include <gtest/gtest.h>

#include <array>

using namespace kernel;

namespace {

constexpr dfw_move moves[] = {
    {0, 2, 3, DFW_MOVE_COPY, 0},
    {3, 5, 1, DFW_MOVE_COPY, 0},
    {3, 6, 1, DFW_MOVE_OR, 0},
    {4, 7, 1, DFW_MOVE_FLAG, 0x20},
    {5, 8, 1, DFW_MOVE_FLAG, 0x10},
    {6, 9, 2, DFW_MOVE_LEN, 0},
};
constexpr dfw_keymap versions[] = {dfw_keymap_of(moves, 10)};
static_assert(dfw_keymap_fits(versions[0], 11, 10));
// A move past the field record, past the key, or a key past its buffer.
constexpr dfw_move past_fields[] = {{0, 9, 3, DFW_MOVE_COPY, 0}};
constexpr dfw_move past_key[] = {{8, 0, 2, DFW_MOVE_LEN, 0}};
static_assert(!dfw_keymap_fits(dfw_keymap_of(past_fields, 4), 11, 10));
static_assert(!dfw_keymap_fits(dfw_keymap_of(past_key, 9), 11, 10));
static_assert(!dfw_keymap_fits(dfw_keymap_of(moves, 10), 11, 9));

TEST(DfwKeymap, EachMoveKind)
{
	struct row {
		uint8_t f7, f8;
		uint16_t len, want_len;
	} rows[] = {
	    {1, 0, 40, 52},
	    {0, 0xff, 52, 64},
	    {0x80, 0, 53, 67},
	    {0, 1, 0xfff0, 0xfffe},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.len);
		std::array<uint8_t, 11> F = {9, 9, 0xa1, 0xa2, 0xa3, 0x0c, 0x30, w.f7, w.f8,
		    uint8_t(w.len >> 8), uint8_t(w.len)};
		std::array<uint8_t, 12> key;
		key.fill(0x5a);
		ASSERT_EQ(dfw_map_key(versions, 1, 0, F.data(), key.data(), 12), 10u);
		EXPECT_EQ(key[0], 0xa1);
		EXPECT_EQ(key[1], 0xa2);
		EXPECT_EQ(key[2], 0xa3);
		EXPECT_EQ(key[3], 0x3c);
		EXPECT_EQ(key[4], w.f7 ? 0x20 : 0);
		EXPECT_EQ(key[5], w.f8 ? 0x10 : 0);
		EXPECT_EQ(key[6] << 8 | key[7], w.want_len);
		// Bytes no move writes are cleared, up to the buffer's end.
		for (int i : {8, 9, 10, 11})
			EXPECT_EQ(key[i], 0) << i;
	}
}

TEST(DfwKeymap, VersionPastTheTableIsNone)
{
	std::array<uint8_t, 11> F{};
	F.fill(0xee);
	std::array<uint8_t, 12> key;
	key.fill(0x5a);
	EXPECT_EQ(dfw_map_key(versions, 1, 1, F.data(), key.data(), 12), 0u);
	for (uint8_t b : key)
		EXPECT_EQ(b, 0);
}

} // namespace
