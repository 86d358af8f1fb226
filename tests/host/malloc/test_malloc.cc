// Kernel malloc: the bucket map, large sizes, realloc, M_ZERO, failures.

#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <vector>
#include "machine/md_shutdown.h"
#include "malloc_fixture.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/time.h"

using namespace kernel;

MALLOC_DEFINE(M_TESTBUF, "testbuf", "malloc test buffers");

namespace {

// Ascending, because expected_bucket takes the first fit. The positions match the bits of mts_size
// and the indexes of kmemzones: 112 is number 4, 512 number 9.
const unsigned long buckets[] = {16, 32, 64, 96, 112, 128, 160, 256, 272, 512, 1024, 2048,
    4096};

unsigned long
expected_bucket(unsigned long size)
{
	// Size 0 gets the 16-byte bucket like any size up to 16; 100 passes 96 and stops at 112.
	for (unsigned long b : buckets)
		if (size <= b)
			return b;
	// Larger than the last bucket: no bucket applies.
	return 0;
}

} // namespace

TEST(Malloc, EverySizeMapsToTheSmallestBucket)
{
	malloc_test_boot(M_TESTBUF);
	// Both ends are included, which gives the 4097 allocations and frees expected below.
	for (unsigned long size = 0; size <= 4096; size++) {
		unsigned long want = expected_bucket(size);
		ASSERT_EQ(malloc_size_in_bucket(size), want) << size;
		void *p = malloc(size, M_TESTBUF, M_NOWAIT);
		ASSERT_NE(p, nullptr) << size;
		// Looks up the slab behind the block itself, so the zone really used is checked and not
		// just the size calculation.
		ASSERT_EQ(block_size(p), want) << size;
		free(p, M_TESTBUF);
	}
	malloc_type_stats *s = test_stats(M_TESTBUF);
	EXPECT_EQ(s->mts_numallocs, 4097u);
	EXPECT_EQ(s->mts_numfrees, 4097u);
	// One bit for each of the KMEM_NZONES buckets, all set because the loop reached each size.
	EXPECT_EQ(s->mts_size, (uint64_t(1) << KMEM_NZONES) - 1);	// every bucket
	EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 0u);
}

TEST(Malloc, LargeSizesTakePages)
{
	malloc_test_boot(M_TESTBUF);
	// Sizes over 4096 are charged in whole 4096-byte pages: 8193 needs three, 12288 bytes, and
	// 100000 needs 25, 102400 bytes.
	struct { unsigned long size, charged; } cases[] = {
	    {4097, 8192}, {8192, 8192}, {8193, 12288}, {100000, 102400}};
	for (auto &c : cases) {
		// A copy, not a pointer: the counters keep growing from case to case, so each case
		// compares differences.
		malloc_type_stats before = *test_stats(M_TESTBUF);
		char *p = static_cast<char *>(malloc(c.size, M_TESTBUF, M_WAITOK));
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 4095, 0u);
		EXPECT_EQ(block_size(p), c.charged);
		// Touches each requested byte, so a page missing from the block would fault here.
		memset(p, 1, c.size);
		EXPECT_EQ(malloc_size_in_bucket(c.size), c.charged);
		malloc_type_stats *s = test_stats(M_TESTBUF);
		EXPECT_EQ(s->mts_memalloced - before.mts_memalloced, c.charged);
		EXPECT_EQ(s->mts_size, before.mts_size);	// no bucket involved
		free(p, M_TESTBUF);
		EXPECT_EQ(s->mts_memfreed - before.mts_memfreed, c.charged);
	}
}

TEST(Malloc, SizesNearFourGigabytesAreRefused)
{
	malloc_test_boot(M_TESTBUF);
	malloc_type_stats before = *test_stats(M_TESTBUF);
	u_int mapfree = vm_kmem_map_free;
	// 0xfffff001 is the smallest size whose rounding up to a page passes 32 bits: adding 4095
	// gives 0x100000000, which would wrap to 0 and look like a tiny request. The last size is one
	// byte more than the whole kernel memory.
	for (unsigned long size : {0xfffff001ul, ULONG_MAX, 0x80000000ul,
	    (unsigned long)vm_kmem_size + 1})
		EXPECT_EQ(malloc(size, M_TESTBUF, M_NOWAIT), nullptr) << size;
	EXPECT_EQ(memcmp(&before, test_stats(M_TESTBUF), sizeof(before)), 0);
	EXPECT_EQ(vm_kmem_map_free, mapfree);
	// A caller that passes M_WAITOK does not expect null, so an impossible size has to panic. On
	// the host the panic arrives as a host_panic exception, and the line after the call runs only
	// if malloc returned.
	try {
		(void)malloc(ULONG_MAX, M_TESTBUF, M_WAITOK);
		ADD_FAILURE() << "an impossible M_WAITOK request must not return";
	} catch (const host_panic &p) {
		EXPECT_NE(strstr(p.message, "can never be served"), nullptr);
	}
	// The caught panic leaves state behind that must be cleared before the kernel code is used
	// again.
	host_reset_panic();
}

TEST(Malloc, ZeroFlagClearsReusedMemory)
{
	malloc_test_boot(M_TESTBUF);
	// Covers a bucket larger than the request (24 in 32), two exact fits, one of them the largest
	// bucket, and a block made of whole pages.
	for (unsigned long size : {24ul, 272ul, 4096ul, 20000ul}) {
		char *p = static_cast<char *>(malloc(size, M_TESTBUF, M_WAITOK));
		// Fills the block with non-zero bytes before the free, so stale data shows if the same
		// memory comes back.
		memset(p, 0xff, size);
		free(p, M_TESTBUF);
		char *q = static_cast<char *>(malloc(size, M_TESTBUF, M_WAITOK | M_ZERO));
		for (unsigned long i = 0; i < size; i++)
			ASSERT_EQ(q[i], 0) << size << " at " << i;
		free(q, M_TESTBUF);
	}
}

TEST(Malloc, NowaitFailureReturnsNullAndChangesNothing)
{
	malloc_test_boot(M_TESTBUF);
	// Use up the boot pages: new slabs must then come from the page supply.
	void *taken[UMA_BOOT_PAGES];
	// Charged to M_TEMP, here and in the loop below, so that the counters of M_TESTBUF show only
	// the requests under test.
	for (void *&p : taken)
		p = malloc(4096, M_TEMP, M_WAITOK);
	// From here the page supply refuses requests. This must come before the draining loop, which
	// ends only when malloc returns null.
	host_pages_fail_after(0);
	// Blocks of the bucket that earlier tests freed may still be cached:
	// take them, so that the next one needs a page.
	std::vector<void *> cached;
	// 2000 bytes come from the 2048 bucket, the same one the failing request below uses.
	while (void *p = malloc(2000, M_TEMP, M_NOWAIT))
		cached.push_back(p);
	malloc_type_stats before = *test_stats(M_TESTBUF);
	// Taken after draining, so a page that a failed request took and kept would show as a
	// difference.
	int pages = uma_backend_free_pages();
	// A bucket with nothing cached and a large size both need pages.
	EXPECT_EQ(malloc(200000, M_TESTBUF, M_NOWAIT), nullptr);
	EXPECT_EQ(malloc(2000, M_TESTBUF, M_NOWAIT), nullptr);
	// Lifts the page failure before the checks.
	host_pages_fail_after(-1);
	malloc_type_stats *s = test_stats(M_TESTBUF);
	EXPECT_EQ(s->mts_numallocs, before.mts_numallocs);
	EXPECT_EQ(s->mts_memalloced, before.mts_memalloced);
	EXPECT_EQ(uma_backend_free_pages(), pages);
	// The failure has just happened; one second is allowed in case the uptime clock moved on in
	// between.
	EXPECT_LE(malloc_last_fail(), 1);

	before = *s;
	// Now malloc is made to fail directly, without any shortage of pages, so even a 10-byte
	// request that a cache could serve returns null.
	host_malloc_fail_after(0);
	EXPECT_EQ(malloc(10, M_TESTBUF, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	EXPECT_EQ(memcmp(&before, test_stats(M_TESTBUF), 40), 0);
	for (void *p : taken)
		free(p, M_TEMP);
	for (void *p : cached)
		free(p, M_TEMP);
}

TEST(Malloc, LastFailCountsUptimeSecondsAcrossTheTickWrap)
{
	malloc_test_boot(M_TESTBUF);
	int saved_ticks = ticks;
	int32_t saved_uptime = time_uptime;
	// The tick and second values below are paired on the assumption of 1000 ticks per second.
	ASSERT_EQ(hz, 1000);
	// 24.8 days in: the signed tick count is about to wrap.
	ticks = INT_MAX - 500;
	// 2147483 seconds, the uptime that agrees with a tick count near INT_MAX.
	time_uptime = INT_MAX / 1000;
	host_malloc_fail_after(0);
	EXPECT_EQ(malloc(10, M_TESTBUF, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	// 2001 ticks after the failure, counted through the wrap: 501 steps to INT_MIN and 1500 more.
	// That is the two seconds added to the uptime.
	ticks = INT_MIN + 1500;
	time_uptime += 2;
	EXPECT_EQ(malloc_last_fail(), 2);
	// Both clocks are globals shared with the other tests in the process.
	ticks = saved_ticks;
	time_uptime = saved_uptime;
}

TEST(Malloc, ReallocKeepsOrMovesAndKeepsData)
{
	malloc_test_boot(M_TESTBUF);
	// same tells whether the block must stay at its address; bucket is the size of the block held
	// afterwards, in whole pages for the large ones.
	struct { unsigned long from, to; bool same; unsigned long bucket; } cases[] = {
	    {100, 60, true, 112},	// 60 > 112 / 2
	    {100, 56, false, 64},	// half or less moves to a smaller bucket
	    {16, 1, true, 16},	// the smallest bucket always stays
	    {100, 112, true, 112},
	    {100, 113, false, 128},
	    {100, 5000, false, 8192},
	    {9000, 8193, true, 12288},
	    {9000, 100, false, 112},
	};
	for (auto &c : cases) {
		auto *p = static_cast<unsigned char *>(malloc(c.from, M_TESTBUF, M_WAITOK));
		// 7 is odd, so the byte pattern repeats only every 256 bytes and a copy shifted by a few
		// bytes would be noticed.
		for (unsigned long i = 0; i < c.from; i++)
			p[i] = static_cast<unsigned char>(i * 7);
		// Usage with the old block alone. For 100 to 113 it is 112, and after the move 112 - 112 +
		// 128 = 128 is expected; a leaked old block would leave 240.
		u_int used = malloc_type_mem_used(M_TESTBUF);
		auto *q = static_cast<unsigned char *>(realloc(p, c.to, M_TESTBUF, M_WAITOK));
		ASSERT_NE(q, nullptr);
		EXPECT_EQ(q == p, c.same) << c.from << "->" << c.to;
		EXPECT_EQ(block_size(q), c.bucket) << c.from << "->" << c.to;
		// Only the shorter of the two lengths has defined contents after realloc.
		unsigned long keep = c.from < c.to ? c.from : c.to;
		for (unsigned long i = 0; i < keep; i++)
			ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
		// The type is charged for the new block only.
		EXPECT_EQ(malloc_type_mem_used(M_TESTBUF),
		    used - malloc_size_in_bucket(c.from) + c.bucket);
		free(q, M_TESTBUF);
	}
	EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 0u);
	// With no old block realloc acts as malloc: 30 bytes land in the 32 bucket.
	void *n = realloc(nullptr, 30, M_TESTBUF, M_WAITOK);
	EXPECT_EQ(block_size(n), 32u);
	free(n, M_TESTBUF);
}

TEST(Malloc, ReallocFailureKeepsReallocfFrees)
{
	malloc_test_boot(M_TESTBUF);
	auto *p = static_cast<char *>(malloc(100, M_TESTBUF, M_WAITOK));
	strcpy(p, "kept");
	host_malloc_fail_after(0);
	// 1000 bytes do not fit the 112-byte block, so realloc has to ask for a new one and meets the
	// forced failure. The old block must stay allocated, with its contents and its charge.
	EXPECT_EQ(realloc(p, 1000, M_TESTBUF, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	EXPECT_STREQ(p, "kept");
	EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 112u);
	host_malloc_fail_after(0);
	// Unlike realloc, reallocf frees the old block when it fails, so p must not be used after this
	// call.
	EXPECT_EQ(reallocf(p, 1000, M_TESTBUF, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 0u);
	EXPECT_EQ(test_stats(M_TESTBUF)->mts_numfrees, 1u);
}

TEST(Malloc, FreeOfAnAddressNotAllocatedPanics)
{
	malloc_test_boot(M_TESTBUF);
	// Static storage of the program, which the allocator never handed out.
	static char not_malloced[64];
	try {
		free(not_malloced + 8, M_TESTBUF);
		ADD_FAILURE() << "free must panic";
	} catch (const host_panic &p) {
		EXPECT_EQ(strncmp(p.message, "free: address ", 14), 0) << p.message;
		EXPECT_NE(strstr(p.message, "has not been allocated."), nullptr);
	}
	host_reset_panic();
	free(nullptr, M_TESTBUF);	// ignored
}

TEST(Malloc, ExactZonesChargeTheirSizeAndGoBackThroughFree)
{
	malloc_test_boot(M_TESTBUF);
	// Static, so each zone outlives the test body. The zone pointer starts null and is set by
	// malloc_exact, which is why the loop reads it only after allocating.
	static malloc_exact_zone z20 = {"test_20", 20, nullptr}, z84 = {"test_84", 84, nullptr};
	// Items per page: (4096 - 28) / (size + 4), the slab's head and its
	// free list on the page with them.
	struct { malloc_exact_zone *z; unsigned long size; int ipers; } cases[] = {
	    {&z20, 20, 169}, {&z84, 84, 46}};
	for (auto &c : cases) {
		std::vector<char *> items;
		// 300 items need two slabs at 169 per page and seven at 46 per page.
		for (int i = 0; i < 300; i++) {	// past one slab of either size
			auto *p = static_cast<char *>(malloc_exact(c.z, M_TESTBUF, M_NOWAIT | M_ZERO));
			ASSERT_NE(p, nullptr) << c.size;
			for (unsigned long b = 0; b < c.size; b++)
				ASSERT_EQ(p[b], 0) << c.size << " byte " << b;
			memset(p, 0xa5, c.size);
			items.push_back(p);
		}
		// The item size is kept as given, not rounded up: that is what an exact zone saves over a
		// bucket.
		EXPECT_EQ(c.z->zone->uz_keg->uk_rsize, c.size);
		// (4096 - 28) / 24 = 169 and 4068 / 88 = 46, remainders dropped.
		EXPECT_EQ(c.z->zone->uz_keg->uk_ipers, c.ipers);
		EXPECT_EQ(block_size(items[0]), c.size);
		EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 300 * c.size);
		for (char *p : items)
			free(p, M_TESTBUF);
		EXPECT_EQ(malloc_type_mem_used(M_TESTBUF), 0u) << c.size;
	}
	malloc_type_stats *s = test_stats(M_TESTBUF);
	EXPECT_EQ(s->mts_numallocs, 600u);
	EXPECT_EQ(s->mts_numfrees, 600u);
	EXPECT_EQ(s->mts_size, 0u);	// no size bucket served the type
	// A request that may not wait fails as malloc's does, and is noted.
	int32_t saved_uptime = time_uptime;
	time_uptime = 1000;
	host_malloc_fail_after(0);
	EXPECT_EQ(malloc_exact(&z20, M_TESTBUF, M_NOWAIT), nullptr);
	host_malloc_fail_after(-1);
	time_uptime += 3;
	EXPECT_EQ(malloc_last_fail(), 3);
	time_uptime = saved_uptime;
	// The refused request left the count at the 2 x 300 allocations made above.
	EXPECT_EQ(s->mts_numallocs, 600u);
}

namespace {

// Reset before each case, then compared with the number of allocations and frees.
int test_ctor_calls, test_dtor_calls;

// Returning 0 tells the zone allocator that construction succeeded.
int
counting_ctor(void *, int, void *, int)
{
	test_ctor_calls++;
	return 0;
}

void
counting_dtor(void *, int, void *)
{
	test_dtor_calls++;
}

// The total comes from uma_zone_sumstat; null is passed for the figures not wanted.
uint64_t
zone_allocs(uma_zone_t z)
{
	uint64_t n;
	uma_zone_sumstat(z, nullptr, &n, nullptr);
	return n;
}

uint64_t
zone_frees(uma_zone_t z)
{
	uint64_t n;
	uma_zone_sumstat(z, nullptr, nullptr, &n);
	return n;
}

} // namespace

// However a call is served (an item in the CPU's buckets, a bucket from
// the zone's lists, a fill from the slabs, straight from the slabs when a
// constructor or destructor must run), the type and the zone are charged
// once per call and the critical section is left.
TEST(Malloc, EveryPathChargesTheTypeAndTheZoneOnce)
{
	static malloc_exact_zone z84 = {"test_paths_84", 84, nullptr};
	struct {
		const char *name;
		unsigned long size;	// 0: the exact zone
		int count;		// items held at once: past a bucket's 128 or not
		bool hooks;		// a constructor and destructor on the zone
	} cases[] = {
	    {"one bucket 100", 100, 5, false},
	    {"many buckets 100", 100, 700, false},
	    {"one bucket exact", 0, 5, false},
	    {"many buckets exact", 0, 700, false},
	    {"hooks 100", 100, 300, true},
	    {"hooks exact", 0, 300, true},
	};
	for (auto &c : cases) {
		malloc_test_boot(M_TESTBUF);
		// The exact zone exists only after its first allocation, and its keg is read below. One
		// item is taken and given back to create it.
		if (z84.zone == nullptr)
			free(malloc_exact(&z84, M_TESTBUF, M_WAITOK), M_TESTBUF);
		// Registers again, so that the warm-up pair above is not in the counts.
		malloc_test_register(M_TESTBUF);
		// Number 4 is the 112-byte bucket, which serves requests of 100 bytes; the check on
		// uk_size below guards this index.
		uma_zone_t z = c.size != 0 ? kmemzones[4].kz_zone : z84.zone;
		unsigned long charged = c.size != 0 ? 112 : 84;
		ASSERT_EQ(z->uz_keg->uk_size, charged) << c.name;
		uma_ctor saved_ctor = z->uz_ctor;
		uma_dtor saved_dtor = z->uz_dtor;
		if (c.hooks) {
			z->uz_ctor = counting_ctor;
			z->uz_dtor = counting_dtor;
		}
		test_ctor_calls = test_dtor_calls = 0;
		// The zone's totals run on from earlier cases and tests, so only their growth can be
		// compared.
		uint64_t allocs0 = zone_allocs(z), frees0 = zone_frees(z);
		// Each call must bring the nesting count back to this value, whichever path served it.
		u_int critnest = curthread->td_critnest;
		std::vector<char *> items;
		for (int round = 0; round < 2; round++) {
			for (int i = 0; i < c.count; i++) {
				auto *p = static_cast<char *>(c.size != 0 ?
				    malloc(c.size, M_TESTBUF, M_NOWAIT | M_ZERO) :
				    malloc_exact(&z84, M_TESTBUF, M_NOWAIT | M_ZERO));
				ASSERT_NE(p, nullptr) << c.name;
				// Checks the whole block, all 112 bytes for a request of 100, not only the part
				// asked for.
				for (unsigned long b = 0; b < charged; b++)
					ASSERT_EQ(p[b], 0) << c.name << " byte " << b;
				memset(p, 0xa5, charged);	// seen again in round 2
				items.push_back(p);
				ASSERT_EQ(curthread->td_critnest, critnest) << c.name;
			}
			for (char *p : items)
				free(p, M_TESTBUF);
			ASSERT_EQ(curthread->td_critnest, critnest) << c.name;
			items.clear();
		}
		// Two rounds: 700 items give 1400 calls and, in the 112 bucket, 156800 bytes each way.
		uint64_t n = 2 * uint64_t(c.count);
		malloc_type_stats *s = test_stats(M_TESTBUF);
		EXPECT_EQ(s->mts_numallocs, n) << c.name;
		EXPECT_EQ(s->mts_numfrees, n) << c.name;
		EXPECT_EQ(s->mts_memalloced, n * charged) << c.name;
		EXPECT_EQ(s->mts_memfreed, n * charged) << c.name;
		EXPECT_EQ(s->mts_size, c.size != 0 ? uint64_t(1) << 4 : 0u) << c.name;
		EXPECT_EQ(zone_allocs(z) - allocs0, n) << c.name;
		EXPECT_EQ(zone_frees(z) - frees0, n) << c.name;
		EXPECT_EQ(test_ctor_calls, c.hooks ? int(n) : 0) << c.name;
		EXPECT_EQ(test_dtor_calls, c.hooks ? int(n) : 0) << c.name;
		// The 112 bucket also serves other malloc types, so the counting hooks must not stay on
		// it.
		z->uz_ctor = saved_ctor;
		z->uz_dtor = saved_dtor;
	}
}
