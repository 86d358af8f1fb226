// The swap pager over in-memory swap devices: block allocation across
// devices, the metadata of swap objects, page-out and page-in through a
// device, and the removal of a device, refused when a page on it cannot be
// read back.

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "vm/swap_pager.h"
#include "vm/vm_param.h"
#include "machine/buf_window.h"
#include "vm/uma.h"
#include "vm/uma_int.h"
#include "vm/vm_map.h"
#include "vm_map_fixture.h"

namespace kernel {
namespace {

// A swap device whose blocks live in a host map; reads of the blocks in
// bad fail with EIO.
struct mem_dev {
	std::map<daddr_t, std::vector<char>> blocks;
	std::vector<daddr_t> bad;
	int reads = 0, writes = 0;
};
std::map<const swap_device *, mem_dev *> devs_by_record;

int
mem_strategy(swap_device *sp, int cmd, daddr_t blk, buf *bp)
{
	mem_dev *d = devs_by_record.at(sp);
	for (int i = 0; i < bp->b_npages; i++) {
		char *p = static_cast<char *>(host_phys_addr(VM_PAGE_TO_PHYS(bp->b_pages[i])));
		if (cmd == BIO_WRITE) {
			d->writes++;
			d->blocks[blk + i].assign(p, p + PAGE_SIZE);
			continue;
		}
		d->reads++;
		for (daddr_t b : d->bad)
			if (b == blk + i)
				return EIO;
		auto it = d->blocks.find(blk + i);
		if (it == d->blocks.end())
			return EIO;
		std::memcpy(p, it->second.data(), PAGE_SIZE);
	}
	return 0;
}

void
host_page_fill(vm_page_t m, char fill)
{
	std::memset(host_phys_addr(VM_PAGE_TO_PHYS(m)), fill, PAGE_SIZE);
}

bool
host_page_is(vm_page_t m, char fill)
{
	const char *p = static_cast<const char *>(host_phys_addr(VM_PAGE_TO_PHYS(m)));
	for (int i = 0; i < int(PAGE_SIZE); i++)
		if (p[i] != fill)
			return false;
	return true;
}

class SwapPager : public VmMapTest {
protected:
	static constexpr vm_offset_t WINDOW = 0xd0000000;
	static constexpr int KVA_SIZE = 1024 * 1024;
	std::vector<buf> bufs;
	mem_dev dev[3];

	void SetUp() override
	{
		VmMapTest::SetUp();
		bufs.resize(4);
		swbuf = bufs.data();
		nswbuf = 4;
		pbuf_pool_init(WINDOW);
		// The metadata zone maps its pages into the kernel map: here a
		// kernel map over host address space that mappings make real.
		auto kva = reinterpret_cast<vm_offset_t>(buf_window_alloc(KVA_SIZE));
		ASSERT_NE(kva, 0u);
		kernel_map = vm_map_create(kernel_pmap, kva, kva + KVA_SIZE);
		kernel_map->system_map = 1;
		// Each test sizes the pager afresh over its own page array.
		swap_zone = nullptr;
		bzero(&swap_zone_obj, sizeof(swap_zone_obj));
		swap_pager_swap_init();
		nsw_rcount = nsw_wcount_sync = 2;
		nswapdev = 0;
		swdevhd = nullptr;
		swap_pager_avail = 0;
		swap_pager_full = 2;
		swap_pager_almost_full = 1;
		cur_swap_used = peak_swap_used = 0;
		devs_by_record.clear();
	}

	// Adds device i with the given number of usable pages.
	swap_device *add(int i, int usable)
	{
		EXPECT_EQ(swaponsomething(nullptr, &dev[i], uint64_t(usable + 2) * 8, mem_strategy,
		    nullptr, uint32_t(i)), 0);
		swap_device *sp = swtailq.last();
		devs_by_record[sp] = &dev[i];
		return sp;
	}

	static int dev_of(daddr_t blk)
	{
		int i = 0;
		for (swap_device *sp = swtailq.first(); sp; sp = swdevt_list::next(sp), i++)
			if (swp_pager_isondev(blk, sp))
				return i;
		return -1;
	}

	// A resident dirty page of object at index, filled with fill.
	vm_page_t dirty_page(vm_object_t object, vm_pindex_t index, char fill)
	{
		vm_page_t m = alloc(object, index);
		host_page_fill(m, fill);
		m->valid = VM_PAGE_BITS_ALL;
		m->dirty = VM_PAGE_BITS_ALL;
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_wakeup(m);
		vm_page_deactivate(m);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
		return m;
	}

	// Writes the pages through the pager as the pageout daemon does.
	static void page_out(vm_object_t object, std::vector<vm_page_t> pages)
	{
		VM_OBJECT_LOCK(object);
		mtx_lock(&vm_page_queue_mtx);
		(void)vm_pageout_flush(pages.data(), int(pages.size()), 0);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
	}

	// Frees the resident page at index, leaving only its swap copy.
	void evict(vm_object_t object, vm_pindex_t index)
	{
		VM_OBJECT_LOCK(object);
		vm_page_t m = vm_page_lookup(object, index);
		ASSERT_NE(m, nullptr);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_free(m);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(object);
	}

	static daddr_t block_of(vm_object_t object, vm_pindex_t index)
	{
		VM_OBJECT_LOCK(object);
		daddr_t b = swp_pager_meta_ctl(object, index, 0);
		VM_OBJECT_UNLOCK(object);
		return b;
	}
};

TEST_F(SwapPager, AllocationRotatesAcrossDevicesAndSkipsClosingOnes)
{
	swap_device *a = add(0, 256);
	swap_device *b = add(1, 256);
	EXPECT_EQ(a->sw_first, 0);
	EXPECT_EQ(a->sw_end, 258);
	EXPECT_EQ(b->sw_first, a->sw_end + 1) << "one unused block separates devices";
	EXPECT_EQ(swap_pager_avail, 512);
	EXPECT_EQ(swap_pager_full, 0);

	struct step {
		int npages;
		bool close_first;	// mark device 0 closing before the request
		int want_dev;		// -1: the request fails
	} steps[] = {
		{32, false, 0}, {32, false, 1}, {32, false, 0}, {32, false, 1}, {32, false, 0},
		{1, false, 1},	{16, true, 1},	{8, true, 1},
	};
	int used = 0;
	for (const step &s : steps) {
		SCOPED_TRACE(s.npages);
		if (s.close_first)
			a->sw_flags |= SW_CLOSING;
		daddr_t blk = swp_pager_getswapspace(s.npages);
		EXPECT_EQ(dev_of(blk), s.want_dev);
		if (blk != SWAPBLK_NONE) {
			used += s.npages;
			EXPECT_EQ(dev_of(blk + s.npages - 1), s.want_dev) << "a run stays on one device";
		}
	}
	EXPECT_EQ(cur_swap_used, used);
	EXPECT_EQ(peak_swap_used, used);
	EXPECT_EQ(a->sw_used + b->sw_used, used);
}

TEST_F(SwapPager, ExhaustionSetsTheFullFlagsAndReleaseClearsThem)
{
	struct tc {
		int devices;
		int usable;
		bool message;
	} cases[] = {
		{0, 0, false},		// no device: fails silently
		{1, 200, true},		// printed once, on the way from not full
		{2, 160, true},
	};
	for (const tc &c : cases) {
		SCOPED_TRACE(c.devices);
		SetUp();
		for (int i = 0; i < c.devices; i++)
			add(i, c.usable);
		host_console_clear();
		int got = 0;
		while (swp_pager_getswapspace(16) != SWAPBLK_NONE)
			got += 16;
		EXPECT_LE(got, c.devices * c.usable);
		EXPECT_GE(got, c.devices * (c.usable - 32));
		EXPECT_EQ(cur_swap_used, got);
		EXPECT_EQ(swap_pager_full, 2);
		EXPECT_EQ(swap_pager_almost_full, 1);
		const char *out = host_console_text();
		const char *msg = std::strstr(out, "swap_pager_getswapspace(16): failed");
		EXPECT_EQ(msg != nullptr, c.message) << out;
		if (msg != nullptr)
			EXPECT_EQ(std::strstr(msg + 1, "swap_pager_getswapspace("), nullptr)
			    << "only the first failure is reported";
		EXPECT_EQ(swdevhd, nullptr);
	}
	SetUp();
	add(0, 16);
	// Below the low-water mark a release leaves the flags set; a device
	// that lifts the space above the high-water mark clears both.
	daddr_t blk = swp_pager_getswapspace(4);
	ASSERT_NE(blk, SWAPBLK_NONE);
	swp_pager_freeswapspace(blk, 4);
	EXPECT_EQ(swap_pager_full, 2);
	EXPECT_EQ(swap_pager_almost_full, 1);
	EXPECT_EQ(cur_swap_used, 0);
	add(2, 600);
	EXPECT_EQ(swap_pager_full, 0);
	EXPECT_EQ(swap_pager_almost_full, 0);
}

TEST_F(SwapPager, MetadataAssignsReassignsAndFreesRanges)
{
	add(0, 512);
	vm_object_t obj = vm_pager_allocate(OBJT_SWAP, nullptr, 200 * PAGE_SIZE, VM_PROT_ALL, 0);
	ASSERT_EQ(obj->type, OBJT_SWAP);
	VM_OBJECT_LOCK(obj);
	for (vm_pindex_t i = 32; i < 64; i++)
		swp_pager_meta_build(obj, i, swp_pager_getswapspace(1));
	EXPECT_EQ(obj->pager_private.swp.swp_bcount, 1);
	EXPECT_EQ(cur_swap_used, 32);
	// Reassigning gives the old block back.
	daddr_t old = swp_pager_meta_ctl(obj, 40, 0);
	daddr_t fresh = swp_pager_getswapspace(1);
	swp_pager_meta_build(obj, 40, fresh);
	EXPECT_EQ(swp_pager_meta_ctl(obj, 40, 0), fresh);
	EXPECT_NE(old, fresh);
	EXPECT_EQ(cur_swap_used, 32);
	// Pop keeps the block allocated; free gives it back.
	daddr_t popped = swp_pager_meta_ctl(obj, 41, SWM_POP);
	EXPECT_NE(popped, SWAPBLK_NONE);
	EXPECT_EQ(swp_pager_meta_ctl(obj, 41, 0), SWAPBLK_NONE);
	EXPECT_EQ(cur_swap_used, 32);
	swp_pager_freeswapspace(popped, 1);
	EXPECT_EQ(swp_pager_meta_ctl(obj, 42, SWM_FREE), SWAPBLK_NONE);
	EXPECT_EQ(cur_swap_used, 30);
	// 100 pages from 30 cover the whole group 32-63 and nothing else.
	swp_pager_meta_free(obj, 30, 100);
	EXPECT_EQ(obj->pager_private.swp.swp_bcount, 0);
	EXPECT_EQ(cur_swap_used, 0);
	EXPECT_EQ(swap_pager_avail, 512);
	VM_OBJECT_UNLOCK(obj);
	vm_object_deallocate(obj);
}

TEST_F(SwapPager, ReserveAssignsEveryPageOrGivesAllBack)
{
	struct tc {
		int usable;
		int pages;
		int result;
		int used_after;
	} cases[] = {
		{512, 40, 0, 40},	// runs of 32: the rest of the second goes back
		{512, 1, 0, 1},
		{20, 40, -1, 0},	// not enough: nothing stays assigned
	};
	for (const tc &c : cases) {
		SCOPED_TRACE(c.pages);
		SetUp();
		add(0, c.usable);
		vm_object_t obj =
		    vm_pager_allocate(OBJT_SWAP, nullptr, 64 * PAGE_SIZE, VM_PROT_ALL, 0);
		EXPECT_EQ(swap_pager_reserve(obj, 0, vm_size_t(c.pages)), c.result);
		EXPECT_EQ(cur_swap_used, c.used_after);
		if (c.result == 0) {
			daddr_t first = block_of(obj, 0);
			EXPECT_NE(first, SWAPBLK_NONE);
			EXPECT_NE(block_of(obj, vm_pindex_t(c.pages - 1)), SWAPBLK_NONE);
		}
		EXPECT_EQ(block_of(obj, vm_pindex_t(c.pages)), SWAPBLK_NONE);
		vm_object_deallocate(obj);
		EXPECT_EQ(cur_swap_used, 0) << "the object's swap goes with it";
	}
}

TEST_F(SwapPager, HasPageCountsNeighboursOnConsecutiveBlocks)
{
	add(0, 512);
	vm_object_t obj = vm_pager_allocate(OBJT_SWAP, nullptr, 64 * PAGE_SIZE, VM_PROT_ALL, 0);
	VM_OBJECT_LOCK(obj);
	daddr_t base = swp_pager_getswapspace(32);
	for (vm_pindex_t i = 0; i < 20; i++)
		swp_pager_meta_build(obj, i, base + daddr_t(i));
	swp_pager_meta_build(obj, 10, swp_pager_getswapspace(1));	// breaks the run
	struct tc {
		vm_pindex_t index;
		bool has;
		int before, after;
	} cases[] = {
		{0, true, 0, 7}, {3, true, 3, 6}, {9, true, 7, 0}, {10, true, 0, 0},
		{11, true, 0, 7}, {19, true, 7, 0}, {20, false, 0, 0},
	};
	for (const tc &c : cases) {
		SCOPED_TRACE(c.index);
		int before = -1, after = -1;
		EXPECT_EQ(swap_pager_haspage(obj, c.index, &before, &after), c.has);
		EXPECT_EQ(before, c.before);
		EXPECT_EQ(after, c.after);
	}
	VM_OBJECT_UNLOCK(obj);
	vm_object_deallocate(obj);
}

TEST_F(SwapPager, PagesGoOutInClustersAndComeBackByteForByte)
{
	add(0, 512);
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 40);
	std::vector<vm_page_t> pages;
	for (int i = 0; i < 40; i++)
		pages.push_back(dirty_page(obj, vm_pindex_t(i), char('a' + i % 26)));
	// The flush takes at most 32 pages; clusters are 16, 16 and then 0.
	page_out(obj, pages);
	EXPECT_EQ(obj->type, OBJT_SWAP) << "a default object becomes a swap object";
	EXPECT_EQ(dev[0].writes, 32);
	for (int i = 0; i < 32; i++) {
		EXPECT_EQ(pages[size_t(i)]->dirty, 0) << i;
		EXPECT_EQ(pages[size_t(i)]->busy, 0) << i;
		EXPECT_EQ(block_of(obj, vm_pindex_t(i)) - block_of(obj, vm_pindex_t(i / 16 * 16)),
		    i % 16)
		    << "each cluster is one run";
	}
	EXPECT_EQ(obj->paging_in_progress, 0);
	for (int i = 0; i < 8; i++)
		evict(obj, vm_pindex_t(i));
	// A fault on page 5 brings pages 0-7 back in one read.
	std::vector<vm_page_t> in;
	for (int i = 0; i < 8; i++)
		in.push_back(alloc(obj, vm_pindex_t(i)));
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(swap_pager_getpages(obj, in.data(), 8, 5), VM_PAGER_OK);
	VM_OBJECT_UNLOCK(obj);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(in[size_t(i)]->valid, VM_PAGE_BITS_ALL);
		EXPECT_TRUE(host_page_is(in[size_t(i)], char('a' + i))) << i;
	}
	EXPECT_EQ(dev[0].reads, 8);
	EXPECT_NE(in[5]->flags & PG_BUSY, 0) << "the requested page stays busy";
	free_page(in[5]);
	vm_object_deallocate(obj);
	EXPECT_EQ(cur_swap_used, 0);
}

TEST_F(SwapPager, SwapoffBringsPagesInAndRefusesAnUnreadableOne)
{
	swap_device *a = add(0, 64);
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 8);
	std::vector<vm_page_t> pages;
	for (int i = 0; i < 8; i++)
		pages.push_back(dirty_page(obj, vm_pindex_t(i), char('A' + i)));
	page_out(obj, pages);
	for (int i = 0; i < 8; i++)
		evict(obj, vm_pindex_t(i));
	ASSERT_EQ(a->sw_used, 8);
	VM_OBJECT_LOCK(obj);
	EXPECT_EQ(swap_pager_isswapped(obj, a), 1);
	VM_OBJECT_UNLOCK(obj);

	// Page 3 cannot be read: the removal fails and the device stays.
	dev[0].bad = {block_of(obj, 3) - a->sw_first};
	int avail = swap_pager_avail;
	EXPECT_EQ(swap_dev_remove(nullptr, a), EIO);
	EXPECT_EQ(nswapdev, 1);
	EXPECT_EQ(swtailq.first(), a);
	EXPECT_EQ(a->sw_flags & SW_CLOSING, 0);
	EXPECT_EQ(a->sw_used, 5) << "pages 0-2 came in before page 3 failed";
	EXPECT_EQ(swap_pager_avail, avail + 3) << "what came in is free again";
	EXPECT_NE(block_of(obj, 3), SWAPBLK_NONE) << "the unreadable page keeps its block";
	daddr_t again = swp_pager_getswapspace(1);
	EXPECT_NE(again, SWAPBLK_NONE) << "back in service";
	swp_pager_freeswapspace(again, 1);

	// Readable again: everything comes in, dirty, and the device goes.
	dev[0].bad.clear();
	EXPECT_EQ(swap_dev_remove(nullptr, a), 0);
	EXPECT_EQ(nswapdev, 0);
	EXPECT_EQ(swap_pager_full, 2);
	VM_OBJECT_LOCK(obj);
	for (int i = 0; i < 8; i++) {
		vm_page_t m = vm_page_lookup(obj, vm_pindex_t(i));
		ASSERT_NE(m, nullptr) << i;
		EXPECT_EQ(m->valid, VM_PAGE_BITS_ALL);
		EXPECT_NE(m->dirty, 0) << "the only copy is in memory now";
		EXPECT_TRUE(host_page_is(m, char('A' + i))) << i;
		EXPECT_EQ(swp_pager_meta_ctl(obj, vm_pindex_t(i), 0), SWAPBLK_NONE);
	}
	VM_OBJECT_UNLOCK(obj);
	vm_object_deallocate(obj);
}

TEST_F(SwapPager, RemovalNeedsRoomForWhatTheDeviceHolds)
{
	swap_device *a = add(0, 64);
	a->sw_used = 20;
	u_int free_count = cnt.v_free_count;
	cnt.v_free_count = 10;	// 10 free pages + 0 elsewhere < 20 + 128
	EXPECT_EQ(swap_dev_remove(nullptr, a), ENOMEM);
	EXPECT_EQ(a->sw_flags & SW_CLOSING, 0);
	EXPECT_EQ(nswapdev, 1);
	cnt.v_free_count = free_count;
	a->sw_used = 0;
}

// Memory is free but every metadata item is taken: waiting for memory
// would never end, so the page-out fails, the pages stay dirty in memory
// and the blocks taken for them go back. Once items are free it goes out.
TEST_F(SwapPager, AFullMetadataZoneFailsThePageOut)
{
	int saved = maxswzone;
	maxswzone = 2 * int(sizeof(swap_meta_block));
	swap_zone = nullptr;
	bzero(&swap_zone_obj, sizeof(swap_zone_obj));
	swap_pager_swap_init();
	maxswzone = saved;
	add(0, 64);
	std::vector<void *> held;
	while (void *item = uma_zalloc(swap_zone, M_NOWAIT)) {
		held.push_back(item);
		ASSERT_LT(held.size(), 100000u);
	}
	ASSERT_FALSE(held.empty());
	vm_object_t obj = vm_object_allocate(OBJT_DEFAULT, 8);
	std::vector<vm_page_t> pages;
	for (int i = 0; i < 8; i++)
		pages.push_back(dirty_page(obj, vm_pindex_t(i), char('p' + i)));
	int avail = swap_pager_avail;
	page_out(obj, pages);
	EXPECT_EQ(dev[0].writes, 0);
	EXPECT_EQ(swap_pager_avail, avail) << "the blocks taken went back";
	EXPECT_EQ(cur_swap_used, 0);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(pages[size_t(i)]->dirty, VM_PAGE_BITS_ALL) << i;
		EXPECT_EQ(pages[size_t(i)]->busy, 0) << i;
		EXPECT_EQ(block_of(obj, vm_pindex_t(i)), SWAPBLK_NONE) << i;
	}
	EXPECT_EQ(obj->paging_in_progress, 0);
	for (void *item : held)
		uma_zfree(swap_zone, item);
	page_out(obj, pages);
	EXPECT_EQ(dev[0].writes, 8);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(pages[size_t(i)]->dirty, 0) << i;
		EXPECT_NE(block_of(obj, vm_pindex_t(i)), SWAPBLK_NONE) << i;
	}
	vm_object_deallocate(obj);
	EXPECT_EQ(cur_swap_used, 0);
}

TEST_F(SwapPager, MetadataComesFromTheSwapZoneOverItsOwnObject)
{
	// Half of memory on swap: one metadata block per two pages.
	int want = int(cnt.v_page_count / 2);
	uma_keg_t keg = swap_zone->uz_keg;
	EXPECT_STREQ(swap_zone->uz_name, "SWAPMETA");
	EXPECT_EQ(keg->uk_obj, &swap_zone_obj);
	EXPECT_TRUE(keg->uk_flags & UMA_ZFLAG_PRIVALLOC);
	EXPECT_TRUE(keg->uk_flags & UMA_ZONE_NOFREE);
	EXPECT_EQ(int(keg->uk_maxpages), (want + keg->uk_ipers - 1) / keg->uk_ipers);
	EXPECT_EQ(swap_zone_obj.resident_page_count, 0) << "space is reserved, not filled";

	// Metadata blocks take pages of the zone's object, wired, and a
	// block that empties goes back to the zone, not to the page supply.
	add(0, 64);
	vm_object_t obj = vm_pager_allocate(OBJT_SWAP, nullptr, 64 * PAGE_SIZE, VM_PROT_ALL, 0);
	VM_OBJECT_LOCK(obj);
	swp_pager_meta_build(obj, 5, swp_pager_getswapspace(1));
	int resident = swap_zone_obj.resident_page_count;
	EXPECT_GE(resident, 1);
	for (vm_page_t m = swap_zone_obj.page_list.first(); m != nullptr;
	     m = decltype(swap_zone_obj.page_list)::next(m))
		EXPECT_EQ(m->wire_count, 1);
	u_int free_count = cnt.v_free_count;
	EXPECT_EQ(swp_pager_meta_ctl(obj, 5, SWM_FREE), SWAPBLK_NONE);
	EXPECT_EQ(obj->pager_private.swp.swp_bcount, 0);
	EXPECT_EQ(swap_zone_obj.resident_page_count, resident);
	EXPECT_EQ(cnt.v_free_count, free_count);
	VM_OBJECT_UNLOCK(obj);
	vm_object_deallocate(obj);
}

TEST_F(SwapPager, TooLittleKernelSpaceReducesTheSwapZone)
{
	struct tc {
		int kva_pages;		// room in the kernel map
		int maxswzone;		// bytes, 0 for no bound
		bool reduced;
	} cases[] = {
		{256, 0, false},
		{256, 20 * int(sizeof(swap_meta_block)), false},	// the bound: 20 items
		{8, 0, true},
	};
	int saved = maxswzone;
	for (const tc &c : cases) {
		SCOPED_TRACE(c.kva_pages);
		auto kva = reinterpret_cast<vm_offset_t>(buf_window_alloc(c.kva_pages * PAGE_SIZE));
		kernel_map = vm_map_create(kernel_pmap, kva, kva + vm_offset_t(c.kva_pages) * PAGE_SIZE);
		kernel_map->system_map = 1;
		maxswzone = c.maxswzone;
		host_console_clear();
		swap_zone = nullptr;
		bzero(&swap_zone_obj, sizeof(swap_zone_obj));
		swap_pager_swap_init();
		int want = int(cnt.v_page_count / 2);
		if (c.maxswzone != 0)
			want = 20;
		uma_keg_t keg = swap_zone->uz_keg;
		int pages = int(keg->uk_maxpages);
		EXPECT_LE(pages, c.kva_pages);
		std::string out = host_console_text();
		EXPECT_EQ(out.find("Swap zone entries reduced from ") != std::string::npos, c.reduced)
		    << out;
		if (c.reduced) {
			int got = 0, from = 0;
			ASSERT_EQ(std::sscanf(out.c_str() + out.find("Swap zone"),
			    "Swap zone entries reduced from %d to %d.", &from, &got), 2) << out;
			EXPECT_EQ(from, want);
			EXPECT_LT(got, want);
			EXPECT_EQ(pages, (got + keg->uk_ipers - 1) / keg->uk_ipers);
		} else {
			EXPECT_EQ(pages, (want + keg->uk_ipers - 1) / keg->uk_ipers);
		}
	}
	maxswzone = saved;
}

} // namespace
} // namespace kernel
