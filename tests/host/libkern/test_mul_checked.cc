/*
 * Checks a multiplication that reports whether the product fits its type. A table covers size_t,
 * and a second test takes a narrow unsigned type and a signed one.
 */
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

#include "sys/mul_checked.h"

using namespace kernel;

namespace {

// Products at and either side of the type's limit, zero and one factors,
// and a product that wraps round to zero.
TEST(MulChecked, ProductsAtTheLimit)
{
	constexpr size_t max = SIZE_MAX;
	static const struct {
		size_t a, b;
		bool fits;
		size_t product;
	} cases[] = {
		{0, max, true, 0},
		{max, 0, true, 0},
		{1, max, true, max},
		{max, 1, true, max},
		{2, max / 2, true, max - 1},
		{2, max / 2 + 1, false, 0},
		{max, max, false, 0},
		{sizeof(void *), max / sizeof(void *), true, max / sizeof(void *) * sizeof(void *)},
		{sizeof(void *), max / sizeof(void *) + 1, false, 0},
		{size_t(1) << (sizeof(size_t) * 4), size_t(1) << (sizeof(size_t) * 4), false, 0},
	};
	for (const auto &c : cases) {
		// A marker value: a product that does not fit must leave the output as it was.
		size_t p = 12345;
		EXPECT_EQ(mul_checked(c.a, c.b, &p), c.fits) << c.a << " * " << c.b;
		EXPECT_EQ(p, c.fits ? c.product : 12345u) << c.a << " * " << c.b;
	}
}

TEST(MulChecked, NarrowAndSignedTypes)
{
	uint16_t u = 0;
	// 255 * 257 is exactly 65535; the next case, 256 * 256, is one more.
	EXPECT_TRUE(mul_checked<uint16_t>(0xff, 0x101, &u));
	EXPECT_EQ(u, 0xffff);
	EXPECT_FALSE(mul_checked<uint16_t>(0x100, 0x100, &u));
	EXPECT_EQ(u, 0xffff);
	int s = 0;
	EXPECT_TRUE(mul_checked(-1, INT32_MAX, &s));
	EXPECT_EQ(s, -INT32_MAX);
	// The negated minimum is 2^31, one above the largest int.
	EXPECT_FALSE(mul_checked(-1, INT32_MIN, &s));
	// Also 2^31, reached from two positive factors.
	EXPECT_FALSE(mul_checked(0x10000, 0x8000, &s));
	EXPECT_TRUE(mul_checked(0x10000, 0x7fff, &s));
	EXPECT_EQ(s, 0x7fff0000);
}

} // namespace
