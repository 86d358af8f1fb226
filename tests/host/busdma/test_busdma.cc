// Bus DMA on the host machine, where a process address stands for its
// physical address: tag inheritance, segment building, overflow, mbuf
// and bouncing of buffers a tag's alignment cannot take.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_sched.h"
#include "machine/md_var.h"
#include "sys/bus_dma.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// What a load's callback reported. error starts at -1, so a callback that never ran cannot pass
// for a success, which is 0.
struct Loaded {
	std::vector<bus_dma_segment_t> segs;
	int error = -1;
	int calls = 0;
};

// Load callback; arg is the Loaded to fill. The segments are copied out, replacing those of an
// earlier load, so one Loaded can serve several loads in turn. A failed load passes no segments
// and leaves the list empty.
void
collect(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	auto *l = static_cast<Loaded *>(arg);
	l->calls++;
	l->error = error;
	l->segs.assign(segs, segs + nseg);
}

// Addresses inside [bounce_lo, bounce_hi) must bounce.
uintptr_t bounce_lo, bounce_hi;

// Nonzero means the address must bounce. The window is half-open: the byte at bounce_hi is already
// outside.
int
bounce_filter(void *, bus_addr_t paddr)
{
	return paddr >= bounce_lo && paddr < bounce_hi;
}

// A page-aligned buffer of n bytes (std::free releases it), the window
// that must bounce.
uint8_t *
bouncing_buffer(size_t n)
{
	// aligned_alloc wants a size that is a multiple of the alignment, so n must be whole pages.
	// Each call moves the one shared window, so only the newest buffer bounces.
	auto *raw = static_cast<uint8_t *>(std::aligned_alloc(4096, n));
	bounce_lo = reinterpret_cast<uintptr_t>(raw);
	bounce_hi = bounce_lo + n;
	return raw;
}

bus_dma_tag_t
bouncing_tag()
{
	// A low address of 0 and a high address of BUS_SPACE_MAXADDR put every address in the tag's
	// window, which leaves the decision to bounce_filter. The limits are one segment of at most
	// one page.
	bus_dma_tag_t t = nullptr;
	// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
	// returns a tag. After a failure the caller gets null.
	EXPECT_EQ(bus_dma_tag_create(nullptr, 1, 0, 0, BUS_SPACE_MAXADDR, bounce_filter, nullptr,
	    4096, 1, 4096, BUS_DMA_ALLOCNOW, nullptr, nullptr, &t), 0);
	return t;
}

class BusDma : public ::testing::Test {
protected:
	void SetUp() override {
		host_kernel_init();
		// SetUp runs before each test, but the bounce pages are set up once per process; the
		// static flag outlives the fixture objects.
		static bool once;
		if (!once) {
			init_bounce_pages(nullptr);
			once = true;
		}
	}
	// With both addresses at BUS_SPACE_MAXADDR and no filter, the tag shuts out no address, so a
	// load through it uses the buffer itself.
	static bus_dma_tag_t tag(bus_size_t align, bus_size_t boundary, bus_size_t maxsize,
	    int nseg, bus_size_t maxseg, bus_dma_tag_t parent = nullptr, int flags = 0) {
		bus_dma_tag_t t = nullptr;
		EXPECT_EQ(bus_dma_tag_create(parent, align, boundary, BUS_SPACE_MAXADDR,
		    BUS_SPACE_MAXADDR, nullptr, nullptr, maxsize, nseg, maxseg, flags, nullptr,
		    nullptr, &t), 0);
		return t;
	}
};

TEST_F(BusDma, BoundaryLimitsSegmentSizeAndIsInherited)
{
	bus_dma_tag_t p = tag(1, 0x10000, 0x20000, 4, 0x20000);
	// A segment may not cross a boundary, so the 0x20000 asked for is cut to 0x10000.
	EXPECT_EQ(p->max_seg_size, 0x10000u);
	// Boundary 0 means no limit of its own, so the child takes the parent's 0x10000. The second
	// child's 0x8000 is stricter and stands.
	bus_dma_tag_t c = tag(1, 0, 0x1000, 1, 0x1000, p);
	EXPECT_EQ(c->boundary, 0x10000u);
	bus_dma_tag_t c2 = tag(1, 0x8000, 0x1000, 1, 0x1000, p);
	EXPECT_EQ(c2->boundary, 0x8000u);
	EXPECT_EQ(c2->lowaddr, 0xffffffffu);
	EXPECT_EQ(bus_dma_tag_destroy(c), 0);
	EXPECT_EQ(bus_dma_tag_destroy(c2), 0);
	EXPECT_EQ(bus_dma_tag_destroy(p), 0);
}

TEST_F(BusDma, FullRangeTagNeverBounces)
{
	bus_dma_tag_t t = tag(1, 0, 0x3000, 4, 0x3000);
	// The map starts as a non-null junk value, so the null seen afterwards must have been written
	// by the create call. Null is the map of a tag that never bounces.
	bus_dmamap_t map = reinterpret_cast<bus_dmamap_t>(1);
	ASSERT_EQ(bus_dmamap_create(t, 0, &map), 0);
	EXPECT_EQ(map, nullptr);
	EXPECT_EQ(bus_dma_tag_destroy(t), EBUSY);	// a map still exists
	// Even a null map is counted by its tag, so it has to be destroyed like any other before the
	// tag can go.
	EXPECT_EQ(bus_dmamap_destroy(t, map), 0);
	EXPECT_EQ(bus_dma_tag_destroy(t), 0);
}

TEST_F(BusDma, ContiguousBufferCoalescesUpToMaxSegmentSize)
{
	void *buf = std::aligned_alloc(4096, 3 * 4096);
	bus_dma_tag_t big = tag(1, 0, 3 * 4096, 4, 3 * 4096);
	bus_dmamap_t map;
	Loaded l;
	ASSERT_EQ(bus_dmamap_create(big, 0, &map), 0);
	// The null passed here is the map itself: a tag made by tag() gets no map record. Three
	// adjacent pages fit the limit of 3 * 4096 and merge into one segment.
	EXPECT_EQ(bus_dmamap_load(big, nullptr, buf, 3 * 4096, collect, &l, 0), 0);
	ASSERT_EQ(l.error, 0);
	ASSERT_EQ(l.segs.size(), 1u);
	EXPECT_EQ(l.segs[0].ds_len, 3u * 4096);

	// With segments limited to two pages, the same 12288 bytes split into 8192 and 4096.
	bus_dma_tag_t small = tag(1, 0, 3 * 4096, 4, 2 * 4096);
	ASSERT_EQ(bus_dmamap_create(small, 0, &map), 0);
	EXPECT_EQ(bus_dmamap_load(small, nullptr, buf, 3 * 4096, collect, &l, 0), 0);
	ASSERT_EQ(l.segs.size(), 2u);
	EXPECT_EQ(l.segs[0].ds_len, 2u * 4096);
	EXPECT_EQ(l.segs[1].ds_len, 4096u);

	// One segment of one page cannot hold three pages. The load itself still returns 0; the error
	// reaches the caller through the callback, with no segments.
	bus_dma_tag_t one = tag(1, 0, 3 * 4096, 1, 4096);
	ASSERT_EQ(bus_dmamap_create(one, 0, &map), 0);
	EXPECT_EQ(bus_dmamap_load(one, nullptr, buf, 3 * 4096, collect, &l, 0), 0);
	EXPECT_EQ(l.error, EFBIG);
	EXPECT_TRUE(l.segs.empty());
	for (bus_dma_tag_t t : {big, small, one}) {
		EXPECT_EQ(bus_dmamap_destroy(t, nullptr), 0);
		EXPECT_EQ(bus_dma_tag_destroy(t), 0);
	}
	std::free(buf);
}

TEST_F(BusDma, FilteredBufferBouncesThroughSync)
{
	uint8_t *raw = bouncing_buffer(8192);
	bus_dma_tag_t t = bouncing_tag();
	bus_dmamap_t map = nullptr;
	ASSERT_EQ(bus_dmamap_create(t, 0, &map), 0);
	// Unlike a tag without a window, this one may bounce, so its map is a real record that tracks
	// the pages in use.
	ASSERT_NE(map, nullptr);
	int free_before = bounce_zone_free_bpages(t);
	ASSERT_GT(free_before, 0);

	// Off the page start by one, yet all 100 bytes stay within the first page, so the load takes
	// exactly one bounce page.
	uint8_t *buf = raw + 1;
	for (int i = 0; i < 100; i++)
		buf[i] = uint8_t(i * 7);
	Loaded l;
	EXPECT_EQ(bus_dmamap_load(t, map, buf, 100, collect, &l, BUS_DMA_NOWAIT), 0);
	ASSERT_EQ(l.error, 0);
	ASSERT_EQ(l.segs.size(), 1u);
	EXPECT_NE(l.segs[0].ds_addr, bus_addr_t(reinterpret_cast<uintptr_t>(buf)));
	EXPECT_EQ(bounce_zone_free_bpages(t), free_before - 1);

	// Pre-write copies the client data out; the device then writes the
	// bounce page and post-read copies it back.
	bus_dmamap_sync(t, map, BUS_DMASYNC_PREWRITE);
	// The segment address can be used as a pointer because physical and process addresses are the
	// same here; the test plays the device through it.
	auto *bounce = reinterpret_cast<uint8_t *>(uintptr_t(l.segs[0].ds_addr));
	EXPECT_EQ(std::memcmp(bounce, buf, 100), 0);
	// Byte 5 held 35 (5 * 7), so 0xee can reach the buffer only through the copy back.
	bounce[5] = 0xee;
	bus_dmamap_sync(t, map, BUS_DMASYNC_POSTREAD);
	EXPECT_EQ(buf[5], 0xee);

	EXPECT_EQ(bus_dmamap_destroy(t, map), EBUSY);	// still holds a bounce page
	// Unload gives the page back to the zone, and only then can the map be destroyed.
	bus_dmamap_unload(t, map);
	EXPECT_EQ(bounce_zone_free_bpages(t), free_before);
	EXPECT_EQ(bus_dmamap_destroy(t, map), 0);
	EXPECT_EQ(bus_dma_tag_destroy(t), 0);
	std::free(raw);
}

TEST_F(BusDma, NoWaitLoadWithoutFreePagesFailsWithNoMemory)
{
	uint8_t *raw = bouncing_buffer(4096);
	bus_dma_tag_t t = bouncing_tag();
	bus_dmamap_t a = nullptr, b = nullptr;
	ASSERT_EQ(bus_dmamap_create(t, 0, &a), 0);
	ASSERT_EQ(bus_dmamap_create(t, 0, &b), 0);
	// Hold every free page of the zone with loads of one page each.
	std::vector<bus_dmamap_t> holders;
	Loaded l;
	while (bounce_zone_free_bpages(t) > 0) {
		bus_dmamap_t m = nullptr;
		ASSERT_EQ(bus_dmamap_create(t, 0, &m), 0);
		// The count is read again after the create, so no load is tried without a free page. The
		// new map is kept all the same, to be destroyed with the others.
		if (bounce_zone_free_bpages(t) == 0) {
			holders.push_back(m);
			break;
		}
		// Sixteen bytes from raw + 1 stay inside one page, so each load takes one bounce page. All
		// holders can share the same buffer.
		EXPECT_EQ(bus_dmamap_load(t, m, raw + 1, 16, collect, &l, BUS_DMA_NOWAIT), 0);
		holders.push_back(m);
	}
	ASSERT_EQ(bounce_zone_free_bpages(t), 0);
	// As with a buffer that needs too many segments, the call returns 0 and the callback carries
	// the error. l.error was 0 from the holders' loads, so ENOMEM is new.
	EXPECT_EQ(bus_dmamap_load(t, b, raw + 1, 16, collect, &l, BUS_DMA_NOWAIT), 0);
	EXPECT_EQ(l.error, ENOMEM);
	EXPECT_TRUE(l.segs.empty());
	for (bus_dmamap_t m : holders) {
		bus_dmamap_unload(t, m);
		EXPECT_EQ(bus_dmamap_destroy(t, m), 0);
	}
	EXPECT_EQ(bus_dmamap_destroy(t, a), 0);
	EXPECT_EQ(bus_dmamap_destroy(t, b), 0);
	EXPECT_EQ(bus_dma_tag_destroy(t), 0);
	std::free(raw);
}

// The driver's lock as a deferred load's callback sees it.
struct DriverLock {
	std::vector<int> ops;
	bool held = false;
	// A copy of held taken inside the callback; held itself is false again once the lock has been
	// released.
	bool held_in_callback = false;
	Loaded loaded;
};

// The tag's lock function. It locks nothing, but notes each operation in order and whether the
// last one was a lock.
void
record_lock(void *arg, bus_dma_lock_op_t op)
{
	auto *d = static_cast<DriverLock *>(arg);
	d->ops.push_back(op);
	d->held = op == BUS_DMA_LOCK;
}

// Callback for the deferred load. It notes the lock state before passing the result on, with the
// same DriverLock that the tag hands to record_lock.
void
collect_locked(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	auto *d = static_cast<DriverLock *>(arg);
	d->held_in_callback = d->held;
	collect(&d->loaded, segs, nseg, error);
}

TEST_F(BusDma, AWaitingLoadCompletesLaterUnderTheDriversLock)
{
	uint8_t *raw = bouncing_buffer(4096);
	DriverLock d;
	bus_dma_tag_t t = nullptr;
	// The same limits as bouncing_tag(), plus a lock function: a deferred load calls back outside
	// the driver's own call, so the lock has to be taken on its behalf.
	ASSERT_EQ(bus_dma_tag_create(nullptr, 1, 0, 0, BUS_SPACE_MAXADDR, bounce_filter, nullptr,
	    4096, 1, 4096, BUS_DMA_ALLOCNOW, record_lock, &d, &t), 0);
	EXPECT_EQ(t->lock_func, record_lock);
	EXPECT_EQ(t->lock_arg, &d);
	bus_dmamap_t waiter = nullptr;
	ASSERT_EQ(bus_dmamap_create(t, 0, &waiter), 0);
	std::vector<bus_dmamap_t> holders;
	Loaded l;
	while (bounce_zone_free_bpages(t) > 0) {
		bus_dmamap_t m = nullptr;
		ASSERT_EQ(bus_dmamap_create(t, 0, &m), 0);
		if (bounce_zone_free_bpages(t) == 0) {
			// A map that got no page is destroyed at once, so each holder owns a page and
			// unloading the last one below really returns one.
			ASSERT_EQ(bus_dmamap_destroy(t, m), 0);
			break;
		}
		ASSERT_EQ(bus_dmamap_load(t, m, raw + 1, 16, collect, &l, BUS_DMA_NOWAIT), 0);
		ASSERT_EQ(l.error, 0);
		holders.push_back(m);
	}
	// holders.back() is used below, which is undefined on an empty vector.
	ASSERT_FALSE(holders.empty());
	ASSERT_EQ(bounce_zone_free_bpages(t), 0);

	// No page free and the caller may wait: the load is queued.
	busdma_swi_pending = 0;
	for (int i = 0; i < 64; i++)
		raw[i] = uint8_t(i);
	// Flags of 0 allow waiting. EINPROGRESS means the callback is still to come, so the buffer
	// must stay valid until then.
	EXPECT_EQ(bus_dmamap_load(t, waiter, raw + 2, 32, collect_locked, &d, 0), EINPROGRESS);
	EXPECT_EQ(d.loaded.calls, 0);
	busdma_swi();
	EXPECT_EQ(d.loaded.calls, 0) << "nothing to complete before a page comes back";
	EXPECT_EQ(busdma_swi_pending, 0);

	// A returned page is reserved for the waiting map at once; the software
	// interrupt then loads it again with the driver's lock held.
	bus_dmamap_unload(t, holders.back());
	EXPECT_EQ(bounce_zone_free_bpages(t), 0) << "reserved for the waiter";
	// The unload only marks the interrupt as pending; the test runs the handler by hand, which
	// lets it look at the state in between.
	EXPECT_EQ(busdma_swi_pending, 1);
	busdma_swi();
	ASSERT_EQ(d.loaded.calls, 1);
	EXPECT_EQ(d.loaded.error, 0);
	ASSERT_EQ(d.loaded.segs.size(), 1u);
	EXPECT_EQ(d.loaded.segs[0].ds_len, 32u);
	EXPECT_NE(d.loaded.segs[0].ds_addr, bus_addr_t(reinterpret_cast<uintptr_t>(raw + 2)));
	EXPECT_TRUE(d.held_in_callback);
	EXPECT_EQ(d.ops, (std::vector<int>{BUS_DMA_LOCK, BUS_DMA_UNLOCK}));
	// The pre-write copy reads from the client's buffer, so equal bytes show that the queued load
	// remembered where that buffer was.
	bus_dmamap_sync(t, waiter, BUS_DMASYNC_PREWRITE);
	EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t(d.loaded.segs[0].ds_addr)),
	    raw + 2, 32), 0) << "the deferred load's buffer and length were kept";
	busdma_swi();
	EXPECT_EQ(d.loaded.calls, 1) << "completed once";

	bus_dmamap_unload(t, waiter);
	// The last holder was unloaded above, so for it this is a second unload, of a map that holds
	// no page.
	for (bus_dmamap_t m : holders) {
		bus_dmamap_unload(t, m);
		EXPECT_EQ(bus_dmamap_destroy(t, m), 0);
	}
	EXPECT_EQ(bus_dmamap_destroy(t, waiter), 0);
	EXPECT_EQ(bus_dma_tag_destroy(t), 0);
	std::free(raw);
}

// Zero means no bounce: what this filter refuses is bouncing, not the address.
int
refuse_all(void *, bus_addr_t)
{
	return 0;
}

TEST_F(BusDma, AnAncestorsWindowAndFilterStillDecide)
{
	uint8_t *raw = bouncing_buffer(4096);
	// The parent's window covers every address; its filter decides. A child
	// with a filter of its own keeps the parent as an ancestor to consult.
	struct {
		bus_dma_filter_t *parent_filter;
		bus_dma_filter_t *child_filter;
		bool bounces;
	} cases[] = {
		{bounce_filter, nullptr, true},		// inherited filter
		{refuse_all, nullptr, false},
		{bounce_filter, refuse_all, true},	// the child refuses, the parent bounces
		{refuse_all, refuse_all, false},
	};
	for (auto &c : cases) {
		bus_dma_tag_t p = nullptr, t = nullptr;
		ASSERT_EQ(bus_dma_tag_create(nullptr, 1, 0, 0, BUS_SPACE_MAXADDR, c.parent_filter,
		    nullptr, 4096, 1, 4096, 0, nullptr, nullptr, &p), 0);
		// The child does the loading, so it is the one created with BUS_DMA_ALLOCNOW.
		ASSERT_EQ(bus_dma_tag_create(p, 1, 0, 0, BUS_SPACE_MAXADDR, c.child_filter, nullptr,
		    4096, 1, 4096, BUS_DMA_ALLOCNOW, nullptr, nullptr, &t), 0);
		// A child without a filter takes over its parent's and drops the link to it. A child with
		// its own filter keeps the link, so that both can be asked.
		EXPECT_EQ(t->parent, c.child_filter == nullptr ? nullptr : p);
		EXPECT_EQ(t->filter, c.child_filter != nullptr ? c.child_filter : c.parent_filter);
		bus_dmamap_t map = nullptr;
		ASSERT_EQ(bus_dmamap_create(t, 0, &map), 0);
		Loaded l;
		// raw + 8 lies inside the bounce window, so bounce_filter would say yes in each case; the
		// outcome depends only on which filters are consulted.
		EXPECT_EQ(bus_dmamap_load(t, map, raw + 8, 64, collect, &l, BUS_DMA_NOWAIT), 0);
		ASSERT_EQ(l.error, 0);
		ASSERT_EQ(l.segs.size(), 1u);
		// An address that differs from the buffer's means a bounce page took its place.
		bool bounced = l.segs[0].ds_addr != bus_addr_t(reinterpret_cast<uintptr_t>(raw + 8));
		EXPECT_EQ(bounced, c.bounces) << (&c - cases);
		bus_dmamap_unload(t, map);
		EXPECT_EQ(bus_dmamap_destroy(t, map), 0);
		// The child goes first, since it may still refer to the parent.
		EXPECT_EQ(bus_dma_tag_destroy(t), 0);
		EXPECT_EQ(bus_dma_tag_destroy(p), 0);
	}
	std::free(raw);
}

} // namespace
