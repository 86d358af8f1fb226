// The serial driver's divisors and input buffer sizes.

#include <gtest/gtest.h>

#include "dev/sio/siovar.h"

using namespace kernel;

TEST(SioDivisor, SpeedsAndRefusals)
{
	struct { u_long rclk; speed_t speed; int divisor; } cases[] = {
		{1843200, 9600, 12},
		{1843200, 115200, 1},
		{1843200, 50, 2304},
		{1843200, 0, 0},		// hang up is no speed
		{1843200, 230400, 0},		// needs a divisor below 1
		{1843200, 1, 0},		// needs a divisor above 65535
		{1843200, 100000, 0},		// 15 % off with divisor 1
		{1843200, 0x20000000, 0},	// beyond the arithmetic
		{24000000, 115200, 13},		// 0.16 % off
	};
	for (auto &c : cases)
		EXPECT_EQ(siodivisor(c.rclk, c.speed), c.divisor) << c.speed << " at " << c.rclk;
}

TEST(SioInputBuffer, CoversFourTicks)
{
	EXPECT_EQ(sio_ibufsize(115200, 100), 512);	// 460 characters in four ticks
	EXPECT_EQ(sio_ibufsize(9600, 100), 128);
	EXPECT_EQ(sio_ibufsize(115200, 1000), 128);
	EXPECT_EQ(sio_ibufsize(921600, 100), 4096);
}
