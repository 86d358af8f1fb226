// The error-report limiter and the reason table.

#include "iso_fixture.h"
#include "sys/time.h"

using namespace isotest;

namespace {

struct bucket_scope {
	int rate = erpdutokenrate, size = erpdubucketsize;
	kernel::timeval ts = erpdu_timestamp;
	int32_t tokens = erpdu_tokens;
	~bucket_scope()
	{
		erpdutokenrate = rate;
		erpdubucketsize = size;
		erpdu_timestamp = ts;
		erpdu_tokens = tokens;
	}
};

kernel::timeval
now()
{
	kernel::timeval t;
	getmicrouptime(&t);
	return t;
}

} // namespace

TEST(ClnpEr, BurstThenRefusal)
{
	bucket_scope keep;
	erpdutokenrate = 1000;
	erpdubucketsize = 5;
	erpdu_timestamp = now();
	erpdu_timestamp.tv_sec += 1000;	// no refill within the test
	erpdu_tokens = 5000;
	int allowed = 0;
	for (int i = 0; i < 6000; i++)
		allowed += clnp_erpdu_overrate() == 0;
	EXPECT_EQ(allowed, 5000);
}

TEST(ClnpEr, RefillAfterALongIdleTimeDoesNotWrap)
{
	bucket_scope keep;
	erpdutokenrate = 1000;
	erpdubucketsize = 5;
	erpdu_tokens = 0;
	// 2147484 s at 1000 a second passes 2^31 tokens.
	erpdu_timestamp = now();
	erpdu_timestamp.tv_sec -= 2147484;
	EXPECT_EQ(clnp_erpdu_overrate(), 0);
	EXPECT_EQ(erpdu_tokens, 4999);
}

TEST(ClnpEr, ZeroSettingsFallBackToTheDefaults)
{
	bucket_scope keep;
	erpdutokenrate = 0;
	erpdubucketsize = 0;
	erpdu_tokens = 0;
	erpdu_timestamp = now();
	erpdu_timestamp.tv_sec -= 10;
	EXPECT_EQ(clnp_erpdu_overrate(), 0);
	EXPECT_EQ(erpdutokenrate, 1000);
	EXPECT_EQ(erpdubucketsize, 5);
	EXPECT_EQ(erpdu_tokens, 4999);
}

TEST(ClnpEr, ReasonIndexes)
{
	struct row {
		uint8_t reason;
		int index;
	} rows[] = {{0x00, 0}, {0x07, 7}, {0x80, 8}, {0xa0, 14}, {0xb4, 20}, {0xc0, 21}, {0x55, 22}};
	for (const row &w : rows)
		EXPECT_EQ(clnp_er_index(w.reason), w.index) << int(w.reason);
}
