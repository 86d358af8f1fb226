// The next-hop index space, the interface index tables, the rate limiter
// and index buckets, and interface names.

#include "net_fixture.h"
#include "vlx/vlx_ratelimit.h"
#include "sys/errno.h"
#include "sys/itable.h"

namespace nettest {
namespace {

// A fresh next-hop index space for one test; the process's own comes back.
struct fresh_nhid {
	// These initialisers run before the constructor body, so they save the process's tables and
	// limit before nhid_init replaces them.
	itable32 *base = rnhtable, *ext = rnhtable_ext;
	uint32_t max = nhid_get_rnhtable_maxindex();
	// The private range starts at 256 and is 192 long, so regular indexes start at 256 + 192 =
	// 448.
	fresh_nhid() { nhid_init(256, 192); nhid_set_maxidx(NHID_DEFAULT_MAXIDX); }
	~fresh_nhid()
	{
		(void)itable32_destroy(rnhtable);
		(void)itable32_destroy(rnhtable_ext);
		// The saved pointers go back only after the test's own tables are destroyed; the other way
		// round would destroy the process's tables.
		rnhtable = base;
		rnhtable_ext = ext;
		nhid_set_maxidx(max);
	}
};

TEST(NextHopIndexSpace, ClassesRangesAndTheExtendedTable)
{
	fresh_nhid f;
	rnh a{}, b{}, c{};
	uint32_t i;
	ASSERT_EQ(nhid_alloc_idx(&a, &i, NHID_REGULAR), 0);
	EXPECT_EQ(i, 448u);
	ASSERT_EQ(nhid_alloc_idx(&b, &i, NHID_PRIVATE), 0);
	EXPECT_EQ(i, 256u);
	EXPECT_EQ(nhid_alloc_idx(&c, nullptr, NHID_REGULAR), EINVAL);
	EXPECT_EQ(nhid_alloc_idx(&c, &i, NHID_RESERVED), EINVAL);
	EXPECT_EQ(nhid_alloc_idx(&c, &i, 3), EINVAL);
	EXPECT_STREQ(nhid_range_to_string(3), "unknown");
	EXPECT_STREQ(nhid_range_to_string(NHID_PUBLIC), "public");
	// The last base index and the first extended one.
	EXPECT_EQ(nhid_insert_idx(&c, 131069), 0);
	EXPECT_EQ(nhid_insert_idx(&a, 131070), 0);
	EXPECT_EQ(nhid_lookup_idx(131070), &a);
	EXPECT_EQ(nhid_insert_idx(&a, NHID_SPACE_END), EINVAL);
	// 131070 was just taken by hand, so the first free extended index is 131071.
	ASSERT_EQ(nhid_alloc_idx(&b, &i, NHID_EXTENDED), 0);
	EXPECT_EQ(i, 131071u);
	// The walk starts strictly after the given index: c sits at 131069 itself and is passed over.
	uint32_t from = 131069, out;
	EXPECT_EQ(nhid_getnext_idx(&from, &out, NHID_ANY), &a);
	EXPECT_EQ(out, 131070u);
	// Invalidated: not found and not handed out again until removed.
	ASSERT_EQ(nhid_invalidate_idx(448), 0);
	EXPECT_EQ(nhid_lookup_idx(448), nullptr);
	// 448 is invalidated but still occupied, so the allocation moves on to 449. Once it is removed
	// below, 448 is the lowest free index again.
	ASSERT_EQ(nhid_alloc_idx(&c, &i, NHID_REGULAR), 0);
	EXPECT_EQ(i, 449u);
	nhid_remove_idx(448);
	ASSERT_EQ(nhid_alloc_idx(&c, &i, NHID_REGULAR), 0);
	EXPECT_EQ(i, 448u);
}

TEST(NextHopIndexSpace, PrivateWalkSeesOnlyThePrivateRange)
{
	fresh_nhid f;
	rnh a{};
	ASSERT_EQ(nhid_insert_idx(&a, 500), 0);
	uint32_t out;
	// The private range is 256 to 447, so the entry at 500 lies outside it. A null start means
	// from the beginning.
	EXPECT_EQ(nhid_getnext_idx(nullptr, &out, NHID_PRIVATE), nullptr);
	EXPECT_EQ(nhid_getnext_idx(nullptr, &out, NHID_ANY), &a);
}

TEST(RateLimiter, BurstOfTenThenAboutOneASecond)
{
	vlx_ratelimit_throttle_state s = VLX_RATELIMIT_SYSTEM_DEFAULT;
	EXPECT_EQ(vlx_ratelimit_throttle_allows_at(&s, 100, 0), 1);
	EXPECT_EQ(vlx_ratelimit_throttle_allows_at(&s, 100, 0), 0);
	EXPECT_EQ(vlx_ratelimit_throttle_allows_at(&s, 101, 0), 1);
	EXPECT_EQ(vlx_ratelimit_throttle_allows_at(&s, 101, 0), 0);
	// From 101 to 120 the limiter had 19 seconds to recover, yet only 10 of 11 calls pass: unused
	// allowance is capped at ten.
	int allowed = 0;
	for (int i = 0; i < 11; i++)
		allowed += vlx_ratelimit_throttle_allows_at(&s, 120, 0);
	EXPECT_EQ(allowed, 10);
	vlx_ratelimit_throttle_state open = {0, 0, 0, 0, 1, 0, 0, 1};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(vlx_ratelimit_throttle_allows_at(&open, 5, 0), 1);
}

TEST(IndexBucket, LowestFreeFirstAndItsErrors)
{
	// 33 indexes from 100 end at 132. An empty bucket and a null one both answer 0, so 0 cannot
	// serve as a real index.
	index_bucket *b = index_bucket_init(100, 33);
	ASSERT_NE(b, nullptr);
	for (uint32_t i = 100; i <= 132; i++)
		ASSERT_EQ(index_bucket_get(b), i);
	EXPECT_EQ(index_bucket_get(b), 0u);
	EXPECT_EQ(index_bucket_return(b, 132), 0);
	EXPECT_EQ(index_bucket_get(b), 132u);
	// 133 and 99 lie just outside the bucket and give EINVAL, while an index inside it that is
	// already free gives ENOENT.
	EXPECT_EQ(index_bucket_return(b, 133), EINVAL);
	EXPECT_EQ(index_bucket_return(b, 99), EINVAL);
	EXPECT_EQ(index_bucket_return(b, 120), 0);
	EXPECT_EQ(index_bucket_return(b, 120), ENOENT);
	EXPECT_EQ(index_bucket_get_specific(b, 101), EEXIST);
	EXPECT_EQ(index_bucket_get_specific(b, 120), 0);
	// 0xfffffff0 + 0x20 does not fit in 32 bits, so no bucket is made.
	EXPECT_EQ(index_bucket_init(0xfffffff0u, 0x20), nullptr);
	index_bucket_destroy(b);
	EXPECT_EQ(index_bucket_get(nullptr), 0u);
}

TEST(InterfaceIndexTable, RangesMarksAndInvalidation)
{
	ift t;
	ift_init(&t, 1, 1);
	int o1, o2;
	uint16_t i;
	ASSERT_EQ(ift_insert(&t, &o1, 0), 0);
	// The last argument picks the range: 0 starts at 128, 1 starts at 64.
	ASSERT_EQ(ift_alloc(&t, &o1, nullptr, &i, 0), 0);
	EXPECT_EQ(i, 128);
	ASSERT_EQ(ift_alloc(&t, &o2, nullptr, &i, 1), 0);
	EXPECT_EQ(i, 64);
	// The private range ends before its last index.
	for (int k = 65; k < 127; k++)
		ASSERT_EQ(ift_alloc(&t, &o2, nullptr, &i, 1), 0);
	// 64 to 126 are now in use. 127 is still empty, but the allocator does not hand it out.
	EXPECT_EQ(ift_alloc(&t, &o2, nullptr, &i, 1), IFT_ENOSPACE);
	EXPECT_EQ(ift_lookup(&t, 127), nullptr);
	ift_invalidate(&t, 100);
	EXPECT_EQ(ift_lookup(&t, 100), nullptr);
	// An invalidated index stays occupied: an insert fails and the walk by entry skips to 101, but
	// the walk by index still reports 100. Only ift_remove makes it usable.
	EXPECT_EQ(ift_insert(&t, &o1, 100), ENOMEM);
	EXPECT_EQ(ift_getnext(&t, 99, 0), &o2);	// 101
	EXPECT_EQ(ift_getnext_index(&t, 99), 100u);
	ift_remove(&t, 100);
	EXPECT_EQ(ift_insert(&t, &o1, 100), 0);
	// Removing the top lowers the mark to one above the next used index.
	ASSERT_EQ(ift_insert(&t, &o1, 300), 0);
	EXPECT_EQ(t.ift_hwm, 301);
	ift_remove(&t, 300);
	// 128, from the first allocation, is the highest index left, so the mark drops from 301 to
	// 129.
	EXPECT_EQ(t.ift_hwm, 129);
	// The largest 16-bit index panics instead of returning an error, and the panic state must be
	// reset before the table is used again.
	EXPECT_THROW((void)ift_insert(&t, &o1, 65535), host_panic);
	host_reset_panic();
	ift_destroy(&t);
}

TEST(InterfaceNames, FullNamesAndSixtyByteNames)
{
	// The name splits at the dot: "so-1/0/0.17" has 8 characters before it and unit 17 after.
	// Without a dot the whole name is the device and the unit is 0. The outputs are compared only
	// on success.
	struct {
		const char *name;
		int error, devlen;
		uint32_t unit;
	} cases[] = {
	    {"so-1/0/0.17", 0, 8, 17},
	    {"so-1/0/0.1x", EINVAL, 0, 0},
	    {"so-1/0/0", 0, 8, 0},
	    {".5", EINVAL, 0, 0},
	};
	for (auto &c : cases) {
		int dl = 0;
		uint32_t u = 0;
		EXPECT_EQ(if_fullname(c.name, int(strlen(c.name)), &dl, &u), c.error) << c.name;
		if (c.error == 0) {
			EXPECT_EQ(dl, c.devlen) << c.name;
			EXPECT_EQ(u, c.unit) << c.name;
		}
	}
	static ifd d60;
	memset(d60.ifd_name, 'x', 60);
	ASSERT_EQ(ifd_attach(&d60), 0);
	EXPECT_EQ(ifd_find(d60.ifd_name, 60), &d60);
	// This name has no terminating zero; ifd_find goes by the length passed. All 61 characters
	// count, so it does not match the 60-character device.
	char n61[61];
	memset(n61, 'x', 61);
	EXPECT_EQ(ifd_find(n61, 61), nullptr);
	EXPECT_EQ(ifd_getnext(nullptr, 0), &ifd_local);
	ifd_detach(&d60);
	EXPECT_EQ(ifd_find(d60.ifd_name, 60), nullptr);
}

} // namespace
} // namespace nettest
