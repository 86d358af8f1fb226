/*
 * Checks the parts of a trace record that do not depend on a running trace: the fixed data length
 * for a type, the filled header, and the conversion of run time to microseconds. The header tests
 * share a fixture that builds a process and a dirtied header, then calls ktr_fill_header on them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sys/ktrace.h"
#include "sys/ktrace_pool.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/user.h"

namespace kernel {

namespace {

struct datalen_case {
	int type;
	int len;
};

TEST(KtraceRecords, FixedDataLengthPerType)
{
	// Type numbers without a fixed part, such as 8 and 0x7fff, give 0 rather than an error.
	const datalen_case cases[] = {
		{0, 0}, {KTR_SYSCALL, 4}, {KTR_SYSRET, 12}, {KTR_NAMEI, 0}, {KTR_GENIO, 8},
		{KTR_PSIG, 28}, {KTR_CSW, 8}, {KTR_USER, 0},
		// The lost-records bit does not change the type's data.
		{KTR_SYSRET | KTR_DROP, 12}, {KTR_PSIG | KTR_DROP, 28},
		{8, 0}, {0x7fff, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ktr_datalen(c.type), c.len) << "type " << c.type;
}

// The sum is 4 + 3 * 4, so it holds where register_t is four bytes wide.
TEST(KtraceRecords, SystemCallRecordLengthCountsItsArguments)
{
	// Three argument words after the code and count: 16 bytes.
	EXPECT_EQ(ktr_datalen(KTR_SYSCALL) + 3 * int(sizeof(register_t)), 16);
}

class KtraceHeader : public ::testing::Test {
protected:
	proc p = {};
	timeval tv = {1700000000, 123456};
	ktr_header h;
	// Set p_pid before calling this, since the header is filled from p here. The name is cut to
	// leave a final zero, and the 0xa5 fill exposes header bytes that ktr_fill_header fails to
	// write.
	void fill(int type, const char *comm)
	{
		std::memset(p.p_comm, 0, sizeof(p.p_comm));
		std::strncpy(p.p_comm, comm, sizeof(p.p_comm) - 1);
		std::memset(&h, 0xa5, sizeof(h));
		ktr_fill_header(&h, type, &p, 100007, tv);
	}
};

TEST_F(KtraceHeader, CarriesPidThreadTimeAndName)
{
	p.p_pid = 42;
	fill(KTR_USER | KTR_DROP, "uproctrace");
	EXPECT_EQ(h.ktr_len, 0);
	EXPECT_EQ(h.ktr_type, KTR_USER | KTR_DROP);
	EXPECT_EQ(h.ktr_pad, 0);
	EXPECT_EQ(h.ktr_pid, 42);
	EXPECT_EQ(h.ktr_tid, 100007);
	EXPECT_EQ(h.ktr_time_sec, 1700000000);
	EXPECT_EQ(h.ktr_time_usec, 123456);
	EXPECT_STREQ(h.ktr_comm, "uproctrace");
	// The rest of the name field is zero: no stale bytes reach the file.
	for (size_t i = strlen("uproctrace"); i < sizeof(h.ktr_comm); i++)
		EXPECT_EQ(h.ktr_comm[i], 0) << i;
}

TEST_F(KtraceHeader, LongestNameKeepsItsTerminator)
{
	fill(KTR_SYSCALL, "abcdefghijklmnopqrs");	// 19 characters
	EXPECT_STREQ(h.ktr_comm, "abcdefghijklmnopqrs");
	EXPECT_EQ(h.ktr_comm[19], 0);
}

// The second argument is a binary fraction of a second in units of 2^-64: 2^63 is half a second,
// and 2 s with 2^62 gives 2250000.
TEST(KinfoRecords, RunTimeInMicroseconds)
{
	EXPECT_EQ(kinfo_runtime_usec(0, 0), 0u);
	EXPECT_EQ(kinfo_runtime_usec(3, 0), 3000000u);
	EXPECT_EQ(kinfo_runtime_usec(0, uint64_t(1) << 63), 500000u);
	EXPECT_EQ(kinfo_runtime_usec(2, uint64_t(1) << 62), 2250000u);
}

} // namespace

} // namespace kernel
