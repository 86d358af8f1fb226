// The pageout scans' place-keeping and last resorts over a fresh page
// array: yielding after the hog ticks with a marker that survives the
// queue lock being let go, the fallback object lock, the pv-entry
// collection with its rate-limited warning, the first pass's second
// chance for dirty pages, the swap-pageout settings, and the out-of-swap
// kill's choice of the largest process.

#include "vm_map_fixture.h"

#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/vm_object.h"
#include "vm/vm_pageout.h"

namespace kernel {

namespace {

class PageoutPlace : public VmMapTest {
protected:
	vm_object_t object = nullptr;
	vm_page_t pages[3] = {};
	int saved_hogticks = pageout_hogticks;
	int saved_interval = vm_pageout_pmap_msg_interval;
	int saved_collections = vm_pageout_pmap_collections;

	void SetUp() override
	{
		VmMapTest::SetUp();
		object = vm_object_allocate(OBJT_DEFAULT, 8);
		for (int i = 0; i < 3; i++) {
			pages[i] = alloc(object, vm_pindex_t(i), VM_ALLOC_NORMAL | VM_ALLOC_NOBUSY);
			ASSERT_NE(pages[i], nullptr);
			mtx_lock(&vm_page_queue_mtx);
			vm_page_deactivate(pages[i]);
			mtx_unlock(&vm_page_queue_mtx);
		}
		pmap_pagedaemon_waken = 0;
	}
	void TearDown() override
	{
		pageout_hogticks = saved_hogticks;
		vm_pageout_pmap_msg_interval = saved_interval;
		vm_pageout_pmap_collections = saved_collections;
		pmap_pagedaemon_waken = 0;
		VmMapTest::TearDown();
	}
	// This thread has run for `ran` ticks since it got the processor.
	static void running_for(int ran)
	{
		ticks = 1000;
		PCPU_SET(switchticks, 1000 - ran);
	}
	static bool queue_holds_marker(int q)
	{
		vm_pagelist &pl = vm_page_queues[q].pl;
		for (vm_page_t m = pl.first(); m != nullptr; m = vm_pagelist::next(m))
			if (m->flags & PG_MARKER)
				return true;
		return false;
	}
};

TEST_F(PageoutPlace, NoYieldBeforeTheHogTicks)
{
	pageout_hogticks = 10;
	running_for(9);
	int counter = 0;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_INACTIVE);
	vm_page_t next = nullptr;
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(pageout_yield(&vm_page_queue_mtx, pages[0], &marker, &next, &counter), 0);
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(counter, 0);
	EXPECT_EQ(next, nullptr);	// untouched
	EXPECT_FALSE(queue_holds_marker(PQ_INACTIVE));
}

TEST_F(PageoutPlace, AnUnsetHogTicksBecomesATenthOfASecond)
{
	for (int unset : {0, -5}) {
		pageout_hogticks = unset;
		running_for(0);
		mtx_lock(&vm_page_queue_mtx);
		(void)pageout_yield(&vm_page_queue_mtx, nullptr, nullptr, nullptr, nullptr);
		mtx_unlock(&vm_page_queue_mtx);
		EXPECT_EQ(pageout_hogticks, hz / 10);
	}
}

TEST_F(PageoutPlace, AYieldKeepsThePlaceOfAPageThatStayed)
{
	pageout_hogticks = 10;
	running_for(10);
	int counter = 0;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_INACTIVE);
	EXPECT_EQ(marker.flags, PG_BUSY | PG_FAKE | PG_MARKER);
	EXPECT_EQ(marker.wire_count, 1);
	vm_page_t next = nullptr;
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(pageout_yield(&vm_page_queue_mtx, pages[1], &marker, &next, &counter), 0);
	EXPECT_TRUE(mtx_owned(&vm_page_queue_mtx));
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(counter, 1);
	EXPECT_EQ(next, pages[2]);
	EXPECT_FALSE(queue_holds_marker(PQ_INACTIVE));
	EXPECT_EQ(queue_len(PQ_INACTIVE), 3);
	// Without a page the yield is counted and the scan goes on.
	running_for(10);
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(pageout_yield(&vm_page_queue_mtx, nullptr, nullptr, nullptr, &counter), 0);
	mtx_unlock(&vm_page_queue_mtx);
	EXPECT_EQ(counter, 2);
}

TEST_F(PageoutPlace, AYieldReportsAPageThatMovedMeanwhile)
{
	pageout_hogticks = 10;
	running_for(10);
	// Runs while the scan has let go of the queues: the page under the
	// scan is activated.
	start_thread([](void *arg) {
		mtx_lock(&vm_page_queue_mtx);
		vm_page_activate(static_cast<vm_page_t>(arg));
		mtx_unlock(&vm_page_queue_mtx);
	}, pages[1]);
	int counter = 0;
	vm_page marker;
	vm_pageout_init_marker(&marker, PQ_INACTIVE);
	vm_page_t next = nullptr;
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_EQ(pageout_yield(&vm_page_queue_mtx, pages[1], &marker, &next, &counter), 1);
	mtx_unlock(&vm_page_queue_mtx);
	host_run_threads();
	EXPECT_EQ(pages[1]->queue, PQ_ACTIVE);
	// The scan goes on in its own queue, after the place the page had.
	EXPECT_EQ(next, pages[2]);
	EXPECT_FALSE(queue_holds_marker(PQ_INACTIVE));
}

TEST_F(PageoutPlace, TheFallbackLockWaitsForTheObjectAndKeepsThePlace)
{
	vm_page_t next = nullptr;
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_TRUE(vm_pageout_fallback_object_lock(pages[0], &next));
	EXPECT_TRUE(mtx_owned(&object->mtx));
	EXPECT_TRUE(mtx_owned(&vm_page_queue_mtx));
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	EXPECT_EQ(next, pages[1]);
	EXPECT_FALSE(queue_holds_marker(PQ_INACTIVE));
	// The last page of the queue has nothing after its place.
	mtx_lock(&vm_page_queue_mtx);
	EXPECT_TRUE(vm_pageout_fallback_object_lock(pages[2], &next));
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	EXPECT_EQ(next, nullptr);
}

TEST_F(PageoutPlace, PvCollectionUnmapsOnlyUnpinnedPagesWhenAsked)
{
	// Map all three pages; pin one by wiring and one by a hold.
	for (int i = 0; i < 3; i++)
		pmap_enter(vmspace_pmap(vm), UMIN + vm_offset_t(i) * PAGE_SIZE, pages[i],
		    VM_PROT_READ, false);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wire(pages[1]);
	vm_page_hold(pages[2]);
	mtx_unlock(&vm_page_queue_mtx);
	int before = vm_pageout_pmap_collections;
	vm_pageout_pmap_collect();	// nobody asked
	EXPECT_EQ(vm_pageout_pmap_collections, before);
	EXPECT_EQ(host_pmap_mappings(pages[0]), 1);
	pmap_pagedaemon_waken = 1;
	vm_pageout_pmap_collect();
	EXPECT_EQ(vm_pageout_pmap_collections, before + 1);
	EXPECT_EQ(pmap_pagedaemon_waken, 0);
	EXPECT_EQ(host_pmap_mappings(pages[0]), 0);
	EXPECT_EQ(host_pmap_mappings(pages[1]), 1);
	EXPECT_EQ(host_pmap_mappings(pages[2]), 1);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unhold(pages[2]);
	vm_page_unwire(pages[1], 0);
	mtx_unlock(&vm_page_queue_mtx);
}

TEST_F(PageoutPlace, PvCollectionWarningIsRateLimited)
{
	struct row {
		const char *what;
		int interval;
		int count;
		int32_t since_last;
		bool due;
		int interval_after;
	} rows[] = {
		{"the first collection always warns", 180, 1, 0, true, 180},
		{"within the interval", 180, 2, 179, false, 180},
		{"the interval has passed", 180, 5, 180, true, 180},
		{"a short interval", 10, 2, 10, true, 10},
		{"a negative interval becomes 180", -1, 2, 100, false, 180},
		{"0 silences the warning", 0, 1, 1000, false, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		vm_pageout_pmap_msg_interval = r.interval;
		vm_pageout_pmap_msg_last = 5000;
		EXPECT_EQ(vm_pageout_pmap_msg_due(r.count, 5000 + r.since_last), r.due);
		EXPECT_EQ(vm_pageout_pmap_msg_interval, r.interval_after);
	}
}

TEST_F(PageoutPlace, ADirtyPageGetsASecondChanceOnlyOnTheFirstPass)
{
	for (int pass : {0, 1}) {
		SCOPED_TRACE(pass);
		vm_page_t m = pages[0];
		m->valid = VM_PAGE_BITS_ALL;
		m->dirty = VM_PAGE_BITS_ALL;
		vm_page_flag_clear(m, PG_SECOND_PASS | PG_REFERENCED);
		drain_free_to(10);	// well short of the free target
		(void)vm_pageout_scan(pass);
		// Never laundered (no swap), so still inactive and dirty.
		EXPECT_EQ(m->queue, PQ_INACTIVE);
		EXPECT_EQ(m->dirty, VM_PAGE_BITS_ALL);
		EXPECT_EQ((m->flags & PG_SECOND_PASS) != 0, pass == 0);
	}
}

TEST_F(PageoutPlace, AHeldInactivePageGoesToTheTailAndABusyOneStays)
{
	vm_page_t held = pages[0], busy = pages[1], empty = pages[2];
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_hold(held);
	vm_page_busy(busy);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	drain_free_to(10);	// well short of the free target
	(void)vm_pageout_scan(0);
	// The empty page is freed; the held one goes behind the busy one.
	EXPECT_NE(empty->queue, PQ_INACTIVE);
	EXPECT_EQ(empty->object, nullptr);
	vm_pagelist &pl = vm_page_queues[PQ_INACTIVE].pl;
	EXPECT_EQ(pl.first(), busy);
	EXPECT_EQ(pl.last(), held);
	EXPECT_FALSE(queue_holds_marker(PQ_INACTIVE));
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unhold(held);
	vm_page_wakeup(busy);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
}

TEST(SwapPageouts, FollowTheDeferAndDisableSettings)
{
	struct row { int defer, disable; bool below_min, allowed; } rows[] = {
		{0, 1, true, false},	// the default: never
		{0, 0, false, true},
		{0, 0, true, true},
		{1, 0, false, false},	// deferred until memory is below minimum
		{1, 0, true, true},
		{1, 1, true, false},
	};
	int saved_defer = defer_swap_pageouts, saved_disable = disable_swap_pageouts;
	for (const row &r : rows) {
		defer_swap_pageouts = r.defer;
		disable_swap_pageouts = r.disable;
		EXPECT_EQ(vm_pageout_swap_allowed(r.below_min), r.allowed)
		    << r.defer << r.disable << r.below_min;
	}
	defer_swap_pageouts = saved_defer;
	disable_swap_pageouts = saved_disable;
}

// Candidates for the out-of-swap kill, each with an address space whose
// resident size the test sets.
class KillChoice : public VmMapTest {
protected:
	struct candidate {
		proc p;
		thread td;
	};
	std::vector<std::unique_ptr<candidate>> made;
	int saved_avail = swap_pager_avail;

	void TearDown() override
	{
		sx_xlock(&allproc_lock);
		for (auto &c : made) {
			allproc.remove(&c->p);
			vmspace_free(c->p.p_vmspace);
		}
		sx_xunlock(&allproc_lock);
		swap_pager_avail = saved_avail;
		VmMapTest::TearDown();
	}
	proc *add(pid_t pid, long resident, int flags = 0, int td_state = TDS_RUNNING)
	{
		auto c = std::make_unique<candidate>();
		proc *p = &c->p;
		p->p_pid = pid;
		p->p_flag = flags;
		p->p_state = PRS_NORMAL;
		mtx_init(&p->p_mtx, "process lock", nullptr, MTX_DEF | MTX_DUPOK);
		p->p_threads.init();
		c->td.td_state = td_state;
		p->p_threads.insert_tail(&c->td);
		p->p_vmspace = vmspace_alloc(UMIN, UMAX);
		vmspace_pmap(p->p_vmspace)->pm_stats.resident_count = resident;
		sx_xlock(&allproc_lock);
		allproc.insert_tail(p);
		sx_xunlock(&allproc_lock);
		made.push_back(std::move(c));
		return p;
	}
	proc *choose()
	{
		proc *p = vm_pageout_kill_choose(false);
		if (p != nullptr) {
			EXPECT_TRUE(mtx_owned(&p->p_mtx));
			mtx_unlock(&p->p_mtx);
		}
		// Nobody else is left locked.
		for (auto &c : made)
			EXPECT_FALSE(mtx_owned(&c->p.p_mtx));
		return p;
	}
};

TEST_F(KillChoice, TheLargestKillableProcessIsChosen)
{
	swap_pager_avail = 1000;
	add(100, 50);
	proc *big = add(101, 400);
	add(102, 400);			// a tie keeps the earlier one
	add(103, 900, P_SYSTEM);
	add(104, 900, P_PROTECTED);
	add(1, 900);			// init
	add(20, 900);			// a low pid while swap is left
	add(105, 900, 0, TDS_INHIBITED);	// a thread neither runnable nor asleep
	EXPECT_EQ(choose(), big);
}

TEST_F(KillChoice, LowPidsAreCandidatesOnceSwapIsGoneAndNobodyMayBeNone)
{
	swap_pager_avail = 1000;
	add(30, 900);
	add(200, 10, P_SYSTEM);
	EXPECT_EQ(choose(), nullptr);
	proc *small = add(300, 10);
	EXPECT_EQ(choose(), small);
	swap_pager_avail = 0;
	EXPECT_EQ(choose()->p_pid, 30);
}

} // namespace

} // namespace kernel
