// Resource managers: reservations, sharing, release and merging.

#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "sys/rman.h"
#include "sys/systm.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

struct Manager {
	rman rm{};
	explicit Manager(u_long start = 0, u_long end = 0xffff)
	{
		host_kernel_init();
		rm.rm_type = RMAN_ARRAY;
		rm.rm_descr = "test ports";
		rm.rm_start = start;
		rm.rm_end = end;
		EXPECT_EQ(rman_init(&rm), 0);
		EXPECT_EQ(rman_manage_region(&rm, start, end), 0);
	}
	~Manager()
	{
		// Free every reservation so that teardown can succeed.
		// A release may merge and free neighbours: start over each time.
		for (;;) {
			resource *r = rm.rm_list.first;
			while (r && !(r->r_flags & RF_ALLOCATED))
				r = r->r_next;
			if (r == nullptr)
				break;
			while (r->sharehead && r->sharehead->first != r->sharehead->last)
				rman_release_resource(r->sharehead->first == r ?
				    r->sharehead->last : r->sharehead->first);
			rman_release_resource(r);
		}
		EXPECT_EQ(rman_fini(&rm), 0);
	}
	int regions() const
	{
		int n = 0;
		for (resource *r = rm.rm_list.first; r; r = r->r_next)
			n++;
		return n;
	}
};

} // namespace

TEST(Rman, SplitInThreeAndMergeBack)
{
	Manager m;
	resource *r = rman_reserve_resource(&m.rm, 0x3f8, 0x3ff, 8, 0, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(rman_get_start(r), 0x3f8u);
	EXPECT_EQ(rman_get_end(r), 0x3ffu);
	EXPECT_EQ(rman_get_size(r), 8u);
	EXPECT_EQ(m.regions(), 3);
	EXPECT_EQ(rman_fini(&m.rm), EBUSY);
	rman_release_resource(r);
	EXPECT_EQ(m.regions(), 1);
	EXPECT_EQ(m.rm.rm_list.first->r_start, 0u);
	EXPECT_EQ(m.rm.rm_list.first->r_end, 0xffffu);
}

TEST(Rman, AlignmentAndBoundary)
{
	Manager m(3, 0xffff);
	resource *r = rman_reserve_resource(&m.rm, 0, 0xffff, 4, RF_ALIGNMENT_LOG2(4), nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(rman_get_start(r), 0x10u);
	EXPECT_EQ(rman_get_end(r), 0x13u);

	Manager b;
	resource *x = rman_reserve_resource(&b.rm, 0xf0, 0xffff, 0x20 - 0x10, 0, nullptr);
	ASSERT_NE(x, nullptr);	// [0xf0, 0xff] fits below the boundary
	resource *y = rman_reserve_resource_bound(&b.rm, 0xf0, 0xffff, 0x20, 0x100, 0, nullptr);
	ASSERT_NE(y, nullptr);
	EXPECT_EQ(rman_get_start(y), 0x100u);
}

TEST(Rman, ReservationsStayInsideTheWindow)
{
	// Alignment would push the range past the caller's end: refused, not
	// handed out beyond the window.
	Manager m(1, 0xffff);
	EXPECT_EQ(rman_reserve_resource(&m.rm, 0, 0x12, 4, RF_ALIGNMENT_LOG2(4), nullptr), nullptr);
	EXPECT_EQ(m.regions(), 1);
	resource *r = rman_reserve_resource(&m.rm, 0, 0x13, 4, RF_ALIGNMENT_LOG2(4), nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(rman_get_end(r), 0x13u);
}

// Rounding a start near the top of the address space up to a large
// alignment, or past a boundary, wraps round to a low address: the range
// is refused, never handed out below the free region it was looked for in
// (a CardBus card reports its BAR sizes, and a 2 GiB BAR asks for a 2 GiB
// alignment).
TEST(Rman, AlignmentThatWrapsIsRefused)
{
	struct Case {
		const char *what;
		u_long start, end, count, bound;
		u_int flags;
	} cases[] = {
	    {"alignment of 2 GiB", 0xf8000000ul, 0xf80ffffful, 0x80000000ul, 0,
	     rman_make_alignment_flags(0x80000000u)},
	    {"alignment of 1 GiB", 0xf8000000ul, 0xf80ffffful, 0x40000000ul, 0,
	     rman_make_alignment_flags(0x40000000u)},
	    {"alignment of 4 GiB", 0xf8000000ul, 0xf80ffffful, 0xfffffffful, 0,
	     rman_make_alignment_flags(0xffffffffu)},
	    {"a boundary of 256 MiB", 0xf8000000ul, 0xfffffffful, 0x10000000ul, 0x10000000ul, 0},
	};
	for (const Case &c : cases) {
		Manager m(c.start, c.end);
		resource *r = rman_reserve_resource_bound(&m.rm, 0, ~0ul, c.count, c.bound, c.flags,
		    nullptr);
		if (r != nullptr) {
			ADD_FAILURE() << c.what << ": [" << std::hex << rman_get_start(r) << ", "
				      << rman_get_end(r) << "] handed out";
			continue;
		}
		EXPECT_EQ(m.regions(), 1) << c.what;
		EXPECT_EQ(m.rm.rm_list.first->r_start, c.start) << c.what;
		EXPECT_EQ(m.rm.rm_list.first->r_end, c.end) << c.what;
	}
}

TEST(Rman, OverlappingDeclarationsAreRefused)
{
	Manager m(0, 0xff);
	EXPECT_EQ(rman_manage_region(&m.rm, 0x80, 0x1ff), EBUSY);
	EXPECT_EQ(rman_manage_region(&m.rm, 0x100, 0x1ff), 0);
	EXPECT_EQ(rman_manage_region(&m.rm, 0x300, 0x200), EINVAL);
	EXPECT_EQ(m.regions(), 2);
}

TEST(Rman, WholeRegionKeepsItsRecord)
{
	Manager m(0, 0xf);
	resource *left = rman_reserve_resource(&m.rm, 0, 3, 4, 0, nullptr);
	resource *right = rman_reserve_resource(&m.rm, 8, 0xf, 8, 0, nullptr);
	resource *mid = rman_reserve_resource(&m.rm, 4, 7, 4, RF_SHAREABLE, nullptr);
	ASSERT_TRUE(left && right && mid);
	EXPECT_EQ(m.regions(), 3);	// the middle free region was used whole
	rman_release_resource(mid);
	EXPECT_EQ(m.regions(), 3);	// neighbours allocated: only the bit clears
	EXPECT_EQ(rman_get_flags(mid) & RF_ALLOCATED, 0u);
	EXPECT_EQ(rman_get_flags(mid) & RF_SHAREABLE, RF_SHAREABLE);	// other bits kept
	resource *again = rman_reserve_resource(&m.rm, 4, 7, 4, RF_TIMESHARE, nullptr);
	EXPECT_EQ(again, mid);
	EXPECT_EQ(rman_get_flags(again) & (RF_SHAREABLE | RF_TIMESHARE),
	    u_int(RF_SHAREABLE | RF_TIMESHARE));
}

TEST(Rman, SharingAndTimeSharing)
{
	Manager m;
	resource *a = rman_reserve_resource(&m.rm, 5, 5, 1, RF_SHAREABLE | RF_TIMESHARE, nullptr);
	resource *b = rman_reserve_resource(&m.rm, 5, 5, 1, RF_SHAREABLE | RF_TIMESHARE, nullptr);
	ASSERT_TRUE(a && b);
	EXPECT_NE(a, b);
	EXPECT_NE(rman_get_flags(a) & RF_FIRSTSHARE, 0u);
	EXPECT_EQ(a->sharehead, b->sharehead);
	EXPECT_EQ(rman_activate_resource(a), 0);
	EXPECT_EQ(rman_activate_resource(b), EBUSY);
	rman_deactivate_resource(a);
	EXPECT_EQ(rman_activate_resource(b), 0);
	// Releasing an active first sharer: the other takes its place.
	rman_deactivate_resource(b);
	EXPECT_EQ(rman_activate_resource(a), 0);
	rman_release_resource(a);
	EXPECT_EQ(b->sharehead, nullptr);
	EXPECT_EQ(rman_get_flags(b) & RF_FIRSTSHARE, 0u);
	bool in_list = false;
	for (resource *r = m.rm.rm_list.first; r; r = r->r_next)
		in_list |= (r == b);
	EXPECT_TRUE(in_list);
	// An exclusive request cannot take a shared range.
	EXPECT_EQ(rman_reserve_resource(&m.rm, 5, 5, 1, 0, nullptr), nullptr);
}

TEST(Rman, ActiveRequestAndAllocationFailure)
{
	Manager m;
	resource *r = rman_reserve_resource(&m.rm, 0x10, 0x20, 2, RF_ACTIVE, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(rman_get_flags(r) & RF_ACTIVE, 0u);
	rman_release_resource(r);	// deactivates first
	int before = m.regions();
	host_malloc_fail_after(0);
	EXPECT_EQ(rman_reserve_resource(&m.rm, 0x100, 0x200, 2, 0, nullptr), nullptr);
	host_malloc_fail_after(-1);
	EXPECT_EQ(m.regions(), before);
}

TEST(Rman, AlignmentFlags)
{
	struct {
		uint32_t size;
		u_int shift;
	} cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {4096, 12}};
	for (auto &c : cases)
		EXPECT_EQ(rman_make_alignment_flags(c.size), c.shift << RF_ALIGNMENT_SHIFT) << c.size;
}

TEST(Rman, RandomReservationsMatchABitmap)
{
	// Exclusive reservations and releases against a model of which
	// indexes are taken.
	constexpr u_long N = 512;
	Manager m(0, N - 1);
	std::vector<bool> used(N);
	std::vector<resource *> held;
	std::mt19937 rng(7);
	for (int step = 0; step < 4000; step++) {
		if (held.empty() || rng() % 3) {
			u_long count = 1 + rng() % 16;
			u_long start = rng() % N;
			u_long end = std::min<u_long>(N - 1, start + rng() % 64);
			u_int align = rng() % 4;
			resource *r = rman_reserve_resource(&m.rm, start, end, count,
			    RF_ALIGNMENT_LOG2(align), nullptr);
			if (r == nullptr)
				continue;
			ASSERT_GE(rman_get_start(r), start);
			ASSERT_LE(rman_get_end(r), end);
			ASSERT_EQ(rman_get_size(r), count);
			ASSERT_EQ(rman_get_start(r) % (1u << align), 0u);
			for (u_long i = rman_get_start(r); i <= rman_get_end(r); i++) {
				ASSERT_FALSE(used[i]) << i;
				used[i] = true;
			}
			held.push_back(r);
		} else {
			size_t k = rng() % held.size();
			resource *r = held[k];
			for (u_long i = rman_get_start(r); i <= rman_get_end(r); i++)
				used[i] = false;
			rman_release_resource(r);
			held.erase(held.begin() + k);
		}
		// Regions stay sorted, contiguous and never two free neighbours
		// that could have merged.
		u_long next = 0;
		for (resource *r = m.rm.rm_list.first; r; r = r->r_next) {
			ASSERT_EQ(r->r_start, next);
			if (r->r_next)
				ASSERT_TRUE((r->r_flags | r->r_next->r_flags) & RF_ALLOCATED);
			next = r->r_end + 1;
		}
		ASSERT_EQ(next, N);
	}
}
