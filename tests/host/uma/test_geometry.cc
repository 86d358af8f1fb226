// Slab layouts: items per slab, real sizes, on-page header offsets and
// when headers move off the page.

#include <gtest/gtest.h>
#include <set>
#include <vector>
#include <cstring>
#include "uma_fixture.h"

using namespace kernel;

struct geometry_case {
	const char *name;
	int size;
	int align;
	uint32_t flags;
	int ipers;
	int rsize;
	int ppera;
	bool offpage;
	bool hash;
	int pgoff;	// on-page only
};

class Geometry : public ::testing::TestWithParam<geometry_case> {};

TEST_P(Geometry, LayoutAndItems)
{
	const geometry_case &c = GetParam();
	uma_test_boot(true, false);	// slab paths: exact page counts
	uma_zone_t z = uma_zcreate(c.name, c.size, nullptr, nullptr, nullptr, nullptr, c.align,
	    c.flags);
	ASSERT_NE(z, nullptr);
	uma_keg_t k = z->uz_keg;
	EXPECT_EQ(k->uk_ipers, c.ipers);
	EXPECT_EQ(int(k->uk_rsize), c.rsize);
	EXPECT_EQ(k->uk_ppera, c.ppera);
	EXPECT_EQ(bool(k->uk_flags & UMA_ZONE_OFFPAGE), c.offpage);
	EXPECT_EQ(bool(k->uk_flags & UMA_ZONE_HASH), c.hash);
	if (!c.offpage)
		EXPECT_EQ(k->uk_pgoff, c.pgoff);

	// Two slabs' worth of items: distinct, aligned, writable, and back.
	std::set<uintptr_t> seen;
	std::vector<void *> items;
	for (int i = 0; i < 2 * c.ipers; i++) {
		void *p = uma_zalloc(z, M_NOWAIT);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & uintptr_t(c.align), 0u);
		memset(p, 0xa5, size_t(c.size));
		EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(p)).second);
		items.push_back(p);
	}
	EXPECT_EQ(int(k->uk_pages), 2 * c.ppera);
	for (void *p : items)
		uma_zfree(z, p);
	uma_zdestroy(z);
}

const geometry_case geometry_cases[] = {
    // 4068 / 20 items; header at 4096 - (28 + 203 * 4).
    geometry_case{"sixteen", 16, UMA_ALIGN_PTR, 0, 203, 16, 1, false, false, 3256},
    // Below the smallest unit the item still takes 16 bytes.
    geometry_case{"tiny", 1, UMA_ALIGN_CHAR, 0, 203, 16, 1, false, false, 3256},
    // Waste 972 but 3 items already fill the page: stays on-page.
    geometry_case{"k1025", 1025, 3, 0, 3, 1028, 1, false, false, 4096 - 40},
    // One item on-page would waste a half page: two off-page, by hash.
    geometry_case{"k2048", 2048, UMA_ALIGN_PTR, 0, 2, 2048, 1, true, true, 0},
    // A malloc keg finds its slabs through the page record instead.
    geometry_case{"m2048", 2048, UMA_ALIGN_PTR, UMA_ZONE_MALLOC, 2, 2048, 1, true, false, 0},
    // Just above 4064 bytes: the large layout.
    geometry_case{"k4065", 4065, UMA_ALIGN_CHAR, 0, 1, 4065, 1, true, true, 0},
    geometry_case{"k8193", 8193, UMA_ALIGN_PTR, 0, 1, 8193, 3, true, true, 0},
    // Reference-counted: 32-byte head and 8-byte entries.
    geometry_case{"refcnt", 16, UMA_ALIGN_PTR, UMA_ZONE_REFCNT, 169, 16, 1, false, false,
        4096 - (32 + 169 * 8)},
    // Alignment rounds the real size up.
    geometry_case{"aligned", 40, UMA_ALIGN_CACHE, 0, 59, 64, 1, false, false,
        4096 - (28 + 59 * 4)},
};
INSTANTIATE_TEST_SUITE_P(Uma, Geometry, ::testing::ValuesIn(geometry_cases));

TEST(UmaGeometry, InternalZonesAtStartUp)
{
	uma_test_boot(false);
	EXPECT_EQ(int(slabzone->uz_keg->uk_size), 64);	// 28 + 9 entries of 4
	EXPECT_EQ(int(slabrefzone->uz_keg->uk_size), 104);	// 32 + 9 entries of 8
	EXPECT_EQ(int(hashzone->uz_keg->uk_size), 32 * 4);
	EXPECT_STREQ(slabzone->uz_name, "UMA Slabs");
	EXPECT_EQ(slabzone->uz_count, 0);	// internal: no buckets
}

TEST(UmaGeometry, RefcntPerItem)
{
	uma_test_boot(true);
	uma_zone_t z = uma_zcreate("rc", 256, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_REFCNT);
	void *a = uma_zalloc(z, M_NOWAIT);
	void *b = uma_zalloc(z, M_NOWAIT);
	uint32_t *ra = uma_find_refcnt(z, a), *rb = uma_find_refcnt(z, b);
	EXPECT_NE(ra, rb);
	EXPECT_EQ(*ra, 0u);
	*ra = 7;
	EXPECT_EQ(*uma_find_refcnt(z, a), 7u);
	EXPECT_EQ(*rb, 0u);
	uma_zfree(z, a);
	uma_zfree(z, b);
}
