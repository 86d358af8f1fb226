// The uuidgen call: its count limits, consecutive times within a call,
// the version and variant bits, the random node, and a copy-out fault.
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/uuid.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"

using namespace kernel;

namespace {

struct Uuidgen : ::testing::Test {
	std::vector<uuid> user = std::vector<uuid>(4096);
	void SetUp() override
	{
		host_kernel_init();
		static bool booted;
		if (!booted) {
			arc4_init(nullptr);
			uuid_mutex_init(nullptr);
			booted = true;
		}
		host_set_user_window(user.data(), user.size() * sizeof(uuid));
	}
	void TearDown() override { host_clear_user_window(); }
	int gen(uintptr_t at, int count)
	{
		uuidgen_args a{user_ptr<uuid>::from_addr(at), count};
		return uuidgen(curthread, &a);
	}
};

uint64_t
time_of(const uuid &u)
{
	return uint64_t(u.time_hi_and_version & 0xfff) << 48 | uint64_t(u.time_mid) << 32 |
	    u.time_low;
}

TEST_F(Uuidgen, CountOutsideOneTo2048IsRefused)
{
	for (int count : {0, -1, 2049})
		EXPECT_EQ(gen(0, count), EINVAL) << count;
	EXPECT_EQ(gen(0, 2048), 0);
}

TEST_F(Uuidgen, OneCallGivesConsecutiveTimesWithOneNodeAndSequence)
{
	ASSERT_EQ(gen(0, 3), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(user[i].time_hi_and_version >> 12, 1) << "version";
		EXPECT_EQ(user[i].clock_seq_hi_and_reserved >> 6, 2) << "variant";
		EXPECT_EQ(user[i].node[0] & 1, 1) << "multicast bit of a random node";
		EXPECT_EQ(memcmp(user[i].node, user[0].node, sizeof(user[0].node)), 0);
		EXPECT_EQ(user[i].clock_seq_low, user[0].clock_seq_low);
	}
	EXPECT_EQ(time_of(user[1]), time_of(user[0]) + 1);
	EXPECT_EQ(time_of(user[2]), time_of(user[0]) + 2);
	// 100-ns units since 1582: never before the Unix epoch's offset.
	EXPECT_GE(time_of(user[0]), 0x01B21DD213814000ull);
	char text[40];
	EXPECT_EQ(snprintf_uuid(text, sizeof(text), &user[0]), UUID_TEXT_LEN);
}

TEST_F(Uuidgen, CopyOutFaultEndsTheCall)
{
	// The window holds 4096 records; a store starting two before its end
	// takes two and faults on the third.
	uintptr_t end = user.size() * sizeof(uuid);
	memset(user.data(), 0, end);
	EXPECT_EQ(gen(end - 2 * sizeof(uuid), 3), EFAULT);
	EXPECT_EQ(user[user.size() - 1].time_hi_and_version >> 12, 1);
	EXPECT_EQ(gen(end, 1), EFAULT);
}

TEST_F(Uuidgen, TimeAdvancesAndStaysIn60Bits)
{
	uint64_t a = uuid_time();
	uint64_t b = uuid_time();
	EXPECT_LE(a, b);
	EXPECT_LT(b, 1ull << 60);
}

} // namespace
