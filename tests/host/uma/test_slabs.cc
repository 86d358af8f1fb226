// The slab layer: limits, init/fini and ctor/dtor order, boot pages,
// draining, secondary zones and the off-page hash.

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "machine/md_shutdown.h"
#include "uma_fixture.h"

using namespace kernel;

namespace {

std::vector<std::string> events;
// The default of -1 never matches, since init_calls counts up from 0.
int fail_init_at = -1;	// keg init fails on this call (counted from 0)
int init_calls;
bool fail_ctor;

int
ev_init(void *, int, int)
{
	events.push_back("init");
	// The event is recorded before the result is chosen, so a failing init shows in the list too.
	// The counter moves on after the comparison: with fail_init_at 2, the third call fails.
	return init_calls++ == fail_init_at ? 1 : 0;
}
void ev_fini(void *, int) { events.push_back("fini"); }
int
ev_ctor(void *, int, void *, int)
{
	events.push_back("ctor");
	return fail_ctor ? 1 : 0;
}
void ev_dtor(void *, int, void *) { events.push_back("dtor"); }
int ev_zinit(void *, int, int) { events.push_back("zinit"); return 0; }
void ev_zfini(void *, int) { events.push_back("zfini"); }

int
count(const char *what)
{
	int n = 0;
	for (auto &e : events)
		n += e == what;
	return n;
}

// The event list and switches are shared by the whole process, so a test that uses the hooks calls
// this before creating its zone; otherwise events or a forced failure from an earlier test would
// carry over.
void
reset_events()
{
	events.clear();
	fail_init_at = -1;
	init_calls = 0;
	fail_ctor = false;
}

} // namespace

TEST(UmaSlabs, SetMaxLimitsPagesAndFullClearsWhenBelow)
{
	uma_test_boot(true);
	uma_zone_t z = uma_zcreate("limited", 16, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_keg_t k = z->uz_keg;
	ASSERT_EQ(k->uk_ipers, 203);
	// Table of limits: 100 items round up to one page.
	struct { int items; uint32_t pages; } cases[] = {{100, 1}, {203, 1}, {204, 2}, {406, 2}};
	for (auto &c : cases) {
		uma_zone_set_max(z, c.items);
		EXPECT_EQ(k->uk_maxpages, c.pages) << c.items;
	}
	// The limit works in whole pages: 100 items round up to one page, and that page holds 203. All
	// 203 allocations below must therefore succeed, and only the next one fails.
	uma_zone_set_max(z, 100);
	std::vector<void *> items;
	for (int i = 0; i < 203; i++) {
		void *p = uma_zalloc(z, M_NOWAIT);
		ASSERT_NE(p, nullptr) << i;
		items.push_back(p);
	}
	// The count is compared with a snapshot, so failures recorded earlier don't matter.
	uint64_t fails = z->uz_fails;
	EXPECT_EQ(uma_zalloc(z, M_NOWAIT), nullptr);
	EXPECT_TRUE(k->uk_flags & UMA_ZFLAG_FULL);
	EXPECT_EQ(z->uz_fails, fails + 1);
	EXPECT_EQ(k->uk_pages, 1u);

	// At the limit a free keeps the flag; below it the flag clears.
	uma_zfree(z, items.back());
	// Each freed item is dropped from the list so that the loop at the end doesn't free it twice.
	items.pop_back();
	EXPECT_TRUE(k->uk_flags & UMA_ZFLAG_FULL);
	// 1000 items round up to five pages, so the one page in use is now below the limit. The flag
	// is checked only after the next free, which is what clears it.
	uma_zone_set_max(z, 1000);
	uma_zfree(z, items.back());
	items.pop_back();
	EXPECT_FALSE(k->uk_flags & UMA_ZFLAG_FULL);
	for (void *p : items)
		uma_zfree(z, p);
}

TEST(UmaSlabs, InitFiniCtorDtorOrder)
{
	uma_test_boot(true, false);
	reset_events();
	// Items of 1025 bytes give three to a slab, which is why one allocation is expected to record
	// three inits but a single ctor.
	uma_zone_t z = uma_zcreate("ordered", 1025, ev_ctor, ev_dtor, ev_init, ev_fini, 3, 0);
	ASSERT_EQ(z->uz_keg->uk_ipers, 3);
	void *p = uma_zalloc(z, M_WAITOK);
	ASSERT_NE(p, nullptr);
	// A new slab's items enter the keg before the first constructor.
	EXPECT_EQ(events, (std::vector<std::string>{"init", "init", "init", "ctor"}));
	events.clear();
	uma_zfree(z, p);
	EXPECT_EQ(events, (std::vector<std::string>{"dtor"}));
	events.clear();
	// Items leave the keg (fini) only when the slab is given back.
	uma_reclaim();
	// All three items get a fini, though only one was ever handed out, because init ran on the
	// whole slab.
	EXPECT_EQ(count("fini"), 3);
	EXPECT_EQ(count("dtor"), 0);
	EXPECT_EQ(z->uz_keg->uk_pages, 0u);
	uma_zdestroy(z);
}

TEST(UmaSlabs, KegInitFailureUndoesTheSlab)
{
	uma_test_boot(true, false);
	reset_events();
	fail_init_at = 2;
	int before = uma_backend_free_pages();
	uma_zone_t z = uma_zcreate("badinit", 1025, nullptr, nullptr, ev_init, ev_fini, 3, 0);
	// The baseline is read after the zone exists, so pages taken by creating the zone don't count
	// against the failed allocation.
	before = uma_backend_free_pages();
	EXPECT_EQ(uma_zalloc(z, M_NOWAIT), nullptr);
	// Inits 0, 1 ran; the third failed; finis run in reverse on the two.
	EXPECT_EQ(events, (std::vector<std::string>{"init", "init", "init", "fini", "fini"}));
	EXPECT_EQ(z->uz_keg->uk_pages, 0u);
	EXPECT_EQ(uma_backend_free_pages(), before);
	EXPECT_GE(z->uz_fails, 1u);
}

TEST(UmaSlabs, CtorFailureReturnsNullAndCounts)
{
	uma_test_boot(false);	// no buckets: counts are the zone's own
	reset_events();
	uma_zone_t z = uma_zcreate("badctor", 64, ev_ctor, ev_dtor, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	fail_ctor = true;
	// The item is taken from the slab before the constructor refuses it, then goes back. That is
	// why one failed call counts as an allocation, a free and a failure, and leaves every item of
	// the slab free.
	EXPECT_EQ(uma_zalloc(z, M_NOWAIT), nullptr);
	EXPECT_EQ(count("dtor"), 0);	// the failed item is not destroyed
	EXPECT_EQ(z->uz_fails, 1u);
	EXPECT_EQ(z->uz_allocs, 1u);
	EXPECT_EQ(z->uz_frees, 1u);
	EXPECT_EQ(z->uz_keg->uk_free, uint32_t(z->uz_keg->uk_ipers));
}

TEST(UmaSlabs, NoPagesWithNowaitFails)
{
	uma_test_boot(true);
	uma_zone_t z = uma_zcreate("starved", 512, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	host_pages_fail_after(0);
	EXPECT_EQ(uma_zalloc(z, M_NOWAIT), nullptr);
	EXPECT_EQ(uma_large_malloc(3 * 4096, M_NOWAIT), nullptr);
	// Page allocation must work again before the retry below, which shows that the failed attempt
	// left the zone usable.
	host_pages_fail_after(-1);
	EXPECT_EQ(z->uz_keg->uk_pages, 0u);
	void *p = uma_zalloc(z, M_NOWAIT);
	EXPECT_NE(p, nullptr);
	uma_zfree(z, p);
}

TEST(UmaSlabs, BootPagesBeforeTheVmAndNeverDrained)
{
	uma_test_boot(false);
	uma_zone_t z = uma_zcreate("early", 2048, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	void *a = uma_zalloc(z, M_NOWAIT);
	ASSERT_NE(a, nullptr);
	uma_slab_t s = uma_test_slab(z, a);
	EXPECT_TRUE(s->us_flags & UMA_SLAB_BOOT);
	uma_zfree(z, a);
	uma_reclaim();
	EXPECT_EQ(z->uz_keg->uk_pages, 1u);	// the boot slab stays

	// Running out of boot pages before the kernel memory map is fatal.
	try {
		// The bound only ends the loop if the panic never comes. In the host build a panic arrives
		// as a host_panic exception, so reaching the line after the loop is itself a failure.
		for (int i = 0; i < 2 * UMA_TEST_BOOT_POOL_MAX; i++)
			ASSERT_NE(uma_zalloc(z, M_NOWAIT), nullptr);
		ADD_FAILURE() << "boot pages never ran out";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "UMA: Increase vm.boot_pages");
	}
}

TEST(UmaSlabs, BootedKegSwitchesToTheKernelMap)
{
	uma_test_boot(false);
	uma_zone_t z = uma_zcreate("switch", 2048, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	// The zone is created before this call on purpose: its keg starts out on boot pages and has to
	// change its page source afterwards.
	uma_startup2();
	std::vector<void *> items;
	bool kmem = false;
	// Boot pages may still serve the first items, so the loop runs until an item's slab carries
	// the kernel map flag. The bound keeps it finite if that never happens.
	for (int i = 0; i < 2 * 2 * UMA_TEST_BOOT_POOL_MAX && !kmem; i++) {
		void *p = uma_zalloc(z, M_NOWAIT);
		ASSERT_NE(p, nullptr);
		items.push_back(p);
		kmem = uma_test_slab(z, p)->us_flags & UMA_SLAB_KMEM;
	}
	EXPECT_TRUE(kmem);
	for (void *p : items)
		uma_zfree(z, p);
}

TEST(UmaSlabs, SlabListsFollowFreeCounts)
{
	uma_test_boot(false);	// slab paths only
	uma_zone_t z = uma_zcreate("lists", 1025, nullptr, nullptr, nullptr, nullptr, 3, 0);
	uma_keg_t k = z->uz_keg;
	void *it[3];
	for (auto &p : it)
		p = uma_zalloc(z, M_NOWAIT);
	// Three items of this size fill exactly one slab, so the slab found through the first item
	// holds all of them. The pointer stays usable after the frees because the emptied slab moves
	// to the free list and isn't given back.
	uma_slab_t s = uma_test_slab(z, it[0]);
	EXPECT_EQ(k->uk_full_slab.first(), s);
	uma_zfree(z, it[0]);	// a full slab becomes partly used
	EXPECT_EQ(k->uk_part_slab.first(), s);
	EXPECT_TRUE(k->uk_full_slab.empty());
	uma_zfree(z, it[1]);
	EXPECT_EQ(k->uk_part_slab.first(), s);
	uma_zfree(z, it[2]);	// the last item back: the slab is free
	EXPECT_EQ(k->uk_free_slab.first(), s);
	EXPECT_TRUE(k->uk_part_slab.empty());
}

TEST(UmaSlabs, DrainGivesPagesBack)
{
	uma_test_boot(true, false);
	uma_zone_t z = uma_zcreate("drained", 300, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	// Both baselines are taken after the zone is created, so the drops checked below come from the
	// 500 items.
	int before = uma_backend_free_pages();
	u_int mapfree = vm_kmem_map_free;
	std::vector<void *> items;
	for (int i = 0; i < 500; i++)
		items.push_back(uma_zalloc(z, M_WAITOK));
	EXPECT_LT(uma_backend_free_pages(), before);
	EXPECT_LT(vm_kmem_map_free, mapfree);
	for (void *p : items)
		uma_zfree(z, p);
	uma_reclaim();
	EXPECT_EQ(z->uz_keg->uk_pages, 0u);
	// Free items are counted only while their slab belongs to the keg, so giving back the last
	// page must bring this to zero as well.
	EXPECT_EQ(z->uz_keg->uk_free, 0u);
	uma_zdestroy(z);
}

TEST(UmaSlabs, SecondaryZonesShareTheKeg)
{
	uma_test_boot(true);
	reset_events();
	// The master has no hooks, so every event recorded in this test comes from the secondary zone.
	uma_zone_t master = uma_zcreate("master", 200, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_zone_t second = uma_zsecond_create("second", ev_ctor, ev_dtor, ev_zinit, ev_zfini,
	    master);
	uma_keg_t k = master->uz_keg;
	EXPECT_EQ(second->uz_keg, k);
	EXPECT_TRUE(k->uk_flags & UMA_ZONE_SECONDARY);
	EXPECT_EQ(k->uk_zones.first(), master);
	EXPECT_EQ(zone_list::next(master), second);
	EXPECT_EQ(second->uz_lock, master->uz_lock);

	void *p = uma_zalloc(second, M_WAITOK);
	EXPECT_GE(count("zinit"), 1);	// the bucket's items entered the zone
	EXPECT_EQ(count("ctor"), 1);
	uint32_t pages = k->uk_pages;
	EXPECT_GT(pages, 0u);

	// The master goes; the keg stays for the secondary.
	uma_zdestroy(master);
	EXPECT_EQ(k->uk_zones.first(), second);
	uma_zfree(second, p);
	EXPECT_EQ(count("dtor"), 1);
	void *q = uma_zalloc(second, M_WAITOK);
	EXPECT_NE(q, nullptr);
	uma_zfree(second, q);
	// The total has to be saved before the events are cleared. Each item that entered the zone
	// must leave it once, including items that sat in a bucket and were never handed out.
	int zinits = count("zinit");
	events.clear();
	uma_zdestroy(second);	// the last zone takes the keg: items leave
	EXPECT_GE(count("zfini"), 1);
	EXPECT_EQ(count("zfini"), zinits);
}

TEST(UmaSlabs, HashGrowsAndStillFindsSlabs)
{
	uma_test_boot(true, false);
	uma_zone_t z = uma_zcreate("hashed", 2048, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_keg_t k = z->uz_keg;
	ASSERT_TRUE(k->uk_flags & UMA_ZONE_HASH);
	EXPECT_EQ(k->uk_hash.uh_hashsize, 32);
	std::vector<void *> items;
	for (int i = 0; i < 70; i++)	// 35 slabs: more than 32 heads
		items.push_back(uma_zalloc(z, M_WAITOK));
	// Called directly, so the test doesn't wait for a timer. With 35 slabs on 32 heads the table
	// doubles to 64.
	zone_timeout(z);
	EXPECT_EQ(k->uk_hash.uh_hashsize, 64);
	zone_timeout(z);	// 35 slabs below 64 heads: no change
	EXPECT_EQ(k->uk_hash.uh_hashsize, 64);
	for (void *p : items)
		uma_zfree(z, p);
	// Giving back every page after the frees shows that slabs hashed before the table grew are
	// still found in it.
	uma_reclaim();
	EXPECT_EQ(k->uk_pages, 0u);
}

namespace {
// reset_events() leaves these alone, and the test below expects exact totals counted from zero, so
// another user of this allocator would disturb it.
int private_allocs, private_frees;
uint8_t private_pages[4][4096] __attribute__((aligned(4096)));
void *
private_alloc(uma_zone_t, int bytes, uint8_t *pflag, int)
{
	// Only single-page requests are served, and a fifth one gets null because the array has four
	// pages.
	if (bytes != 4096 || private_allocs == 4)
		return nullptr;
	*pflag = UMA_SLAB_PRIV;
	return private_pages[private_allocs++];
}
// The pages are static storage, so a free has nothing to release and is only counted.
void private_free(void *, int, uint8_t) { private_frees++; }
} // namespace

TEST(UmaSlabs, PrivateAllocatorAndPrealloc)
{
	uma_test_boot(true, false);
	uma_zone_t z = uma_zcreate("private", 1000, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	// Both hooks go in before uma_prealloc(), which takes the zone's first pages; a page taken
	// earlier would not come from the private array.
	uma_zone_set_allocf(z, private_alloc);
	uma_zone_set_freef(z, private_free);
	EXPECT_TRUE(z->uz_keg->uk_flags & UMA_ZFLAG_PRIVALLOC);
	uma_prealloc(z, 5);	// 4 items per slab: two slabs, both free
	EXPECT_EQ(private_allocs, 2);
	EXPECT_EQ(z->uz_keg->uk_pages, 2u);
	EXPECT_EQ(z->uz_keg->uk_free, 8u);
	void *p = uma_zalloc(z, M_NOWAIT);
	// The two bounds show that the item lies inside the private array and not in memory from the
	// default page source.
	EXPECT_GE(static_cast<uint8_t *>(p), &private_pages[0][0]);
	EXPECT_LT(static_cast<uint8_t *>(p), reinterpret_cast<uint8_t *>(private_pages + 4));
	EXPECT_EQ(private_allocs, 2);	// served from the preallocated slabs
	uma_zfree(z, p);
	uma_reclaim();
	// Both preallocated slabs must go back through the private hook, one call for each page.
	EXPECT_EQ(private_frees, 2);
	EXPECT_EQ(z->uz_keg->uk_pages, 0u);
}
