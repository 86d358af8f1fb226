#include <gtest/gtest.h>

#include "sys/acct.h"

namespace kernel {

namespace {

struct comp_case {
	u_long sec, usec;
	comp_t value;
};

TEST(AcctRecords, CompressedTimes)
{
	const comp_case cases[] = {
		{0, 0, 0},
		{1, 0, 64},
		{0, 15625, 1},			// one unit is 1/64 s
		{0, 15624, 0},			// below a unit
		{127, 984375, 8191},		// the largest unshifted mantissa
		{128, 0, 9216},			// exponent 1, mantissa 1024
		{128, 62500, 9217},		// 8196 units: rounded up on the shift
		{1023, 937500, 17408},		// rounding overflows into another shift
	};
	for (const auto &c : cases)
		EXPECT_EQ(encode_comp_t(c.sec, c.usec), c.value) << c.sec << "." << c.usec;
}

TEST(AcctRecords, AverageMemoryWithoutTicksIsZero)
{
	EXPECT_EQ(acct_average_memory(5000, 0), 0);
	EXPECT_EQ(acct_average_memory(5000, 10), 500);
}

struct space_case {
	bool suspended;
	int64_t bavail;
	uint64_t blocks;
	bool after;
};

TEST(AcctRecords, FreeSpaceSuspendsAndResumes)
{
	// Suspend at 2 % or less available, resume only above 4 %.
	const space_case cases[] = {
		{false, 3, 100, false},
		{false, 2, 100, true},
		{false, 0, 100, true},
		{false, -5, 100, true},		// reserved blocks in use
		{true, 3, 100, true},
		{true, 4, 100, true},
		{true, 5, 100, false},
		{false, 20000, 1000000, true},
		{true, 40001, 1000000, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(acct_space_suspended(c.suspended, c.bavail, c.blocks, 2, 4), c.after)
		    << c.suspended << " " << c.bavail << "/" << c.blocks;
}

} // namespace

} // namespace kernel
