// The per-CPU caches: bucket targets, fills, swaps and the bucket switch.

#include <gtest/gtest.h>
#include <vector>
#include "uma_fixture.h"

using namespace kernel;

TEST(UmaCache, SwitchOffGoesStraightToSlabs)
{
	uma_test_boot(false);	// before uma_startup2 buckets are off
	ASSERT_EQ(bucketdisable, 1);
	uma_zone_t z = uma_zcreate("direct", 64, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	void *p = uma_zalloc(z, M_NOWAIT);
	EXPECT_EQ(z->uz_allocs, 1u);
	uma_zfree(z, p);
	EXPECT_EQ(z->uz_frees, 1u);
	EXPECT_EQ(z->uz_cpu[0].uc_allocbucket, nullptr);
	EXPECT_EQ(z->uz_cpu[0].uc_freebucket, nullptr);
}

TEST(UmaCache, TargetGrowsAndFillsUpToIt)
{
	uma_test_boot(true);
	ASSERT_EQ(bucketdisable, 0);
	uma_zone_t z = uma_zcreate("three", 1025, nullptr, nullptr, nullptr, nullptr, 3, 0);
	EXPECT_EQ(z->uz_count, 3);	// items per slab
	void *p = uma_zalloc(z, M_NOWAIT);
	ASSERT_NE(p, nullptr);
	// One fill: the target grew to 4; a 16-entry bucket got 4 items.
	EXPECT_EQ(z->uz_count, 4);
	uma_bucket_t b = z->uz_cpu[0].uc_allocbucket;
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->ub_entries, 16);
	EXPECT_EQ(b->ub_cnt, 3);
	// Per-CPU counts lag the zone's until a slow path folds them.
	EXPECT_EQ(z->uz_allocs, 0u);
	EXPECT_EQ(z->uz_cpu[0].uc_allocs, 1u);
	uint64_t allocs;
	uma_zone_sumstat(z, nullptr, &allocs, nullptr);
	EXPECT_EQ(allocs, 1u);
	uma_zfree(z, p);
}

TEST(UmaCache, FullBucketFromZoneBeforeFilling)
{
	uma_test_boot(true);
	uma_zone_t z = uma_zcreate("many", 64, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_MAXBUCKET);
	EXPECT_EQ(z->uz_count, 128);
	std::vector<void *> items;
	for (int i = 0; i < 3 * 128; i++)
		items.push_back(uma_zalloc(z, M_NOWAIT));
	// Frees fill the free bucket, then push full buckets to the zone.
	for (void *p : items)
		uma_zfree(z, p);
	EXPECT_FALSE(z->uz_full_bucket.empty());
	uint16_t fills_before = z->uz_count;
	uma_bucket_t head = z->uz_full_bucket.first();
	// Drain this CPU's buckets by allocating them empty; the next
	// allocation takes the zone's full bucket rather than filling.
	uma_cache *c = &z->uz_cpu[0];
	int cached = (c->uc_allocbucket ? c->uc_allocbucket->ub_cnt : 0) +
	    (c->uc_freebucket ? c->uc_freebucket->ub_cnt : 0);
	items.clear();
	for (int i = 0; i < cached + 1; i++)
		items.push_back(uma_zalloc(z, M_NOWAIT));
	EXPECT_EQ(c->uc_allocbucket, head);
	EXPECT_EQ(z->uz_count, fills_before);	// no fill happened
	for (void *p : items)
		uma_zfree(z, p);
}

TEST(UmaCache, FreeSwapsWithEmptierAllocBucket)
{
	uma_test_boot(true);
	uma_zone_t z = uma_zcreate("swap", 64, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	// A full free bucket and an alloc bucket holding two items.
	uma_bucket_t full = bucket_alloc(16, M_NOWAIT), part = bucket_alloc(16, M_NOWAIT);
	ASSERT_NE(full, nullptr);
	ASSERT_NE(part, nullptr);
	while (full->ub_cnt < full->ub_entries)
		full->ub_bucket[full->ub_cnt++] = uma_zalloc_internal(z, nullptr, M_NOWAIT);
	for (int i = 0; i < 2; i++)
		part->ub_bucket[part->ub_cnt++] = uma_zalloc_internal(z, nullptr, M_NOWAIT);
	uma_cache *c = &z->uz_cpu[0];
	c->uc_freebucket = full;
	c->uc_allocbucket = part;
	uint64_t zone_frees = z->uz_frees;

	uma_zfree(z, uma_zalloc_internal(z, nullptr, M_NOWAIT));
	EXPECT_EQ(c->uc_freebucket, part);	// swapped, no lock taken
	EXPECT_EQ(c->uc_allocbucket, full);
	EXPECT_EQ(part->ub_cnt, 3);
	EXPECT_EQ(c->uc_frees, 1u);
	EXPECT_EQ(z->uz_frees, zone_frees);	// nothing folded
	uma_zdestroy(z);
}
