// The stack arguments of a 16-bit BIOS call: each format character's
// bytes, pointers made far pointers relative to the lowest one, the
// descriptors the call needs, and the refusals.

#include <gtest/gtest.h>

#include <vector>

#include "i386/include/pc_bios.h"
#include "machine/segments.h"

using namespace kernel;

namespace {

int
layout(bios16_frame *f, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int error = bios16_layout(fmt, ap, f);
	va_end(ap);
	return error;
}

std::vector<uint8_t>
bytes(const bios16_frame &f)
{
	return std::vector<uint8_t>(f.bytes, f.bytes + f.len);
}

} // namespace

TEST(Bios16Layout, ArgumentsSelectorsAndFlags)
{
	static uint8_t buf[0x10010];
	bios16_frame f;
	// Function 0x60, two pointers 0x10 apart (the later one first), the
	// data selector: the lowest pointer is offset 0 of the argument
	// segment, selector 0x88.
	ASSERT_EQ(layout(&f, "sppD", 0x60, &buf[0x30], &buf[0x20]), 0);
	EXPECT_EQ(bytes(f), (std::vector<uint8_t>{0x60, 0x00, 0x10, 0x00, 0x88, 0x00, 0x00,
	    0x00, 0x88, 0x00, 0x78, 0x00}));
	EXPECT_EQ(f.flags, BIOSCODE_FLAG | BIOSDATA_FLAG | BIOSARGS_FLAG);
	EXPECT_EQ(f.args_base, uintptr_t(&buf[0x20]));
	EXPECT_EQ(f.args_limit, 0xffffu);

	// Integers keep their values; 'U' needs the utility descriptor, and
	// without pointers no argument segment is used.
	ASSERT_EQ(layout(&f, "iUCs", 0x12345678u, -1), 0);
	EXPECT_EQ(bytes(f), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x80, 0x00, 0x70,
	    0x00, 0xff, 0xff}));
	EXPECT_EQ(f.flags, BIOSCODE_FLAG | BIOSDATA_FLAG | BIOSUTIL_FLAG);
	EXPECT_EQ(f.args_base, 0u);
	ASSERT_EQ(layout(&f, ""), 0);
	EXPECT_EQ(f.len, 0u);

	// A pointer at the last offset of the segment is still reached.
	ASSERT_EQ(layout(&f, "pp", &buf[0], &buf[0xffff]), 0);
	EXPECT_EQ(f.bytes[4] | f.bytes[5] << 8, 0xffff);
}

TEST(Bios16Layout, Refusals)
{
	static uint8_t far[0x20010];
	bios16_frame f;
	struct { const char *what; int error; int got; } cases[] = {
		{"unknown character", EINVAL, layout(&f, "sx", 1)},
		{"lower-case selector", EINVAL, layout(&f, "d")},
		{"pointers 0x20000 apart", EACCES, layout(&f, "pp", &far[0], &far[0x20000])},
		// Offset 0x10000 does not fit a far pointer's 16 bits.
		{"pointers 0x10000 apart", EACCES, layout(&f, "pp", &far[0x10], &far[0x10010])},
		{"more arguments than the frame holds", EINVAL,
		    layout(&f, "iiiiiiiiiiiiiiiii", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
	};
	for (auto &k : cases)
		EXPECT_EQ(k.got, k.error) << k.what;
}
