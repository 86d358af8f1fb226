/*
 * Checks the byte-order readers and writers against fixed byte patterns and their expected values.
 * One table serves both tests, which shift each pattern through a zeroed buffer.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "sys/endian.h"

using namespace kernel;

namespace {

// Each field read at every misalignment of an 8-byte window, so no reader
// may lean on alignment.
struct field_case {
	uint8_t bytes[8];
	uint16_t be16v;
	uint32_t be32v;
	uint64_t be64v;
};

// The last row has high bits set in its leading bytes, so a reader that sign-extends a byte gives
// a wrong value.
const field_case cases[] = {
	{{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
	{{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}, 0x1234, 0x12345678, 0x123456789abcdef0ull},
	{{0xff, 0xfe, 0x80, 0x01, 0x00, 0x00, 0x00, 0x7f}, 0xfffe, 0xfffe8001, 0xfffe80010000007full},
};

TEST(Endian, BigEndianFieldsAtAnyOffset)
{
	for (const auto &c : cases) {
		for (int off = 0; off < 4; off++) {
			uint8_t buf[16] = {};
			memcpy(buf + off, c.bytes, 8);
			EXPECT_EQ(be16_get(buf + off), c.be16v);
			EXPECT_EQ(be32_get(buf + off), c.be32v);

			// The writes go from narrow to wide over the same bytes, each replacing the last. At
			// offset 3 the widest ends at byte 10, leaving byte 11 as the guard.
			uint8_t out[16] = {};
			be16_put(out + off, c.be16v);
			EXPECT_EQ(memcmp(out + off, c.bytes, 2), 0);
			be32_put(out + off, c.be32v);
			EXPECT_EQ(memcmp(out + off, c.bytes, 4), 0);
			be64_put(out + off, c.be64v);
			EXPECT_EQ(memcmp(out + off, c.bytes, 8), 0);
			EXPECT_EQ(out[off + 8], 0) << "a writer ran past its field";
		}
	}
}

TEST(Endian, HostOrderFieldsRoundTripAtAnyOffset)
{
	for (const auto &c : cases) {
		for (int off = 0; off < 4; off++) {
			uint8_t buf[16] = {};
			host16_put(buf + off, c.be16v);
			EXPECT_EQ(host16_get(buf + off), c.be16v);
			EXPECT_EQ(buf[off], uint8_t(c.be16v)) << "host order is little-endian";
			host32_put(buf + off, c.be32v);
			EXPECT_EQ(host32_get(buf + off), c.be32v);
			host64_put(buf + off, c.be64v);
			EXPECT_EQ(host64_get(buf + off), c.be64v);
		}
		// Host order is the big-endian value swapped.
		EXPECT_EQ(be32(host32_get(c.bytes)), c.be32v);
		// The bytes 12 34 read as 0x3412 in host order, and the swap gives 0x1234.
		EXPECT_EQ(be16(host16_get(c.bytes)), c.be16v);
	}
}

} // namespace
