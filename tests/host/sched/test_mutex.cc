/*
 * Exercises sleep mutexes, the turnstiles their waiters block on, priority lending, mutex pools
 * and the debugger's lock display. In the contention tests the test thread holds a global mutex,
 * starts threads that block on it, and calls host_yield so that they get that far before it looks
 * at queues or priorities. Its unlock then lets them run on.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sched_fixture.h"
#include "sys/turnstile.h"

namespace kernel {
namespace {

using MutexTest = SchedTest;

TEST_F(MutexTest, RecursionNeedsAsManyUnlocks)
{
	mtx m;
	mtx_init(&m, "rec", nullptr, MTX_DEF);
	auto me = reinterpret_cast<uintptr_t>(curthread);
	mtx_lock(&m);
	mtx_lock(&m);
	mtx_lock(&m);
	// mtx_recurse counts the holds beyond the first, so three locks give 2. MTX_RECURSED sits in
	// the lock word beside the owner pointer, and the word is the bare pointer again once the
	// count is back to 0.
	EXPECT_EQ(m.mtx_recurse, 2u);
	EXPECT_EQ(m.mtx_lock, me | MTX_RECURSED);
	mtx_unlock(&m);
	EXPECT_EQ(m.mtx_recurse, 1u);
	mtx_unlock(&m);
	EXPECT_EQ(m.mtx_recurse, 0u);
	EXPECT_EQ(m.mtx_lock, me);
	mtx_unlock(&m);
	EXPECT_EQ(m.mtx_lock, MTX_UNOWNED);
}

TEST_F(MutexTest, TrylockByOwnerOnlyWithRecursion)
{
	mtx plain, rec;
	mtx_init(&plain, "plain", nullptr, MTX_DEF);
	mtx_init(&rec, "rec", nullptr, MTX_DEF | MTX_RECURSE);
	EXPECT_EQ(mtx_trylock(&plain), 1);
	// Trying again as the owner fails without MTX_RECURSE; with it the try counts as one more hold
	// and needs its own unlock.
	EXPECT_EQ(mtx_trylock(&plain), 0);
	EXPECT_EQ(mtx_trylock(&rec), 1);
	EXPECT_EQ(mtx_trylock(&rec), 1);
	EXPECT_EQ(rec.mtx_recurse, 1u);
	mtx_unlock(&rec);
	mtx_unlock(&rec);
	mtx_unlock(&plain);
	EXPECT_TRUE(mtx_unowned(&plain));
	EXPECT_TRUE(mtx_unowned(&rec));
}

mtx order_mtx;
std::vector<int> order;

void
locker(void *arg)
{
	// Blocks while the test holds order_mtx, so the tags end up in the order in which the waiters
	// got the mutex.
	mtx_lock(&order_mtx);
	order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
	mtx_unlock(&order_mtx);
	kthread_exit(0);
}

TEST_F(MutexTest, WaitersQueueByPriorityThenArrivalAndAllWake)
{
	mtx_init(&order_mtx, "order", nullptr, MTX_DEF);
	order.clear();
	mtx_lock(&order_mtx);
	thread *a = start(locker, reinterpret_cast<void *>(1), 100);
	// Yield after each start, so that the threads arrive at the mutex in the known order 1, 2, 3.
	host_yield();
	thread *b = start(locker, reinterpret_cast<void *>(2), 100);
	host_yield();
	thread *c = start(locker, reinterpret_cast<void *>(3), 90);
	host_yield();
	// Keep the turnstile locked from the lookup to the end of the walk, so that the queue cannot
	// change under the loop.
	turnstile_lock(&order_mtx.mtx_object);
	turnstile *ts = turnstile_lookup(&order_mtx.mtx_object);
	ASSERT_NE(ts, nullptr);
	std::vector<thread *> q;
	for (thread *td = ts->ts_blocked.first(); td; td = ts->ts_blocked.next(td))
		q.push_back(td);
	turnstile_release(&order_mtx.mtx_object);
	// c arrived last but leads, as 90 is more urgent than 100; a and b are equal and keep their
	// order of arrival.
	EXPECT_EQ(q, (std::vector<thread *>{c, a, b}));
	EXPECT_TRUE(order_mtx.mtx_lock & MTX_CONTESTED);
	// The release wakes every waiter; the more urgent ones run at once.
	mtx_unlock(&order_mtx);
	EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
	EXPECT_TRUE(mtx_unowned(&order_mtx));
}

mtx m1, m2;

void
chain_low(void *)
{
	// Holding m1 while blocking on m2 makes the chain: a waiter for m1 is two owners away from the
	// holder of m2.
	mtx_lock(&m1);
	mtx_lock(&m2);
	mtx_unlock(&m2);
	mtx_unlock(&m1);
	kthread_exit(0);
}

void
chain_high(void *)
{
	mtx_lock(&m1);
	mtx_unlock(&m1);
	kthread_exit(0);
}

TEST_F(MutexTest, PriorityIsLentThroughTwoOwners)
{
	mtx_init(&m1, "m1", nullptr, MTX_DEF);
	mtx_init(&m2, "m2", nullptr, MTX_DEF);
	mtx_lock(&m2);
	thread *low = start(chain_low, nullptr, 200);
	host_yield();
	// low holds m1 and waits for m2, which thread 0 holds.
	EXPECT_EQ(thread0.td_priority, 200);
	EXPECT_TRUE(thread0.td_flags & TDF_BORROWING);
	start(chain_high, nullptr, 100);
	host_yield();
	// The waiter for m1 lends its 100 to low, and low passes it on to thread 0 through m2, in
	// place of the 200 lent before.
	EXPECT_EQ(low->td_priority, 100);
	EXPECT_EQ(thread0.td_priority, 100);
	mtx_unlock(&m2);
	EXPECT_FALSE(thread0.td_flags & TDF_BORROWING);
	EXPECT_GE(thread0.td_priority, PRI_MIN_TIMESHARE);
	// No host_yield comes before these checks: both threads have released their mutexes by the
	// time the unlock of m2 returns.
	EXPECT_TRUE(mtx_unowned(&m1));
	EXPECT_TRUE(mtx_unowned(&m2));
}

TEST_F(MutexTest, PoolSizeMustBeAPowerOfTwo)
{
	mtx_pool *pool = mtx_pool_create("testpool", 100, MTX_DEF);
	EXPECT_NE(std::string(host_console_text()).find(
	    "WARNING: testpool pool size is not a power of 2.\n"), std::string::npos);
	// 100 is rounded up to the next power of two, 128.
	EXPECT_EQ(pool->mtx_pool_header.mtxpool_size, 128);
	int x;
	EXPECT_EQ(mtx_pool_find(pool, &x), mtx_pool_find(pool, &x));
	mtx *first = mtx_pool_alloc(pool);
	// The first allocation and these 127 go through all 128 mutexes, so the next one wraps around
	// to the first.
	for (int i = 1; i < 128; i++)
		mtx_pool_alloc(pool);
	EXPECT_EQ(mtx_pool_alloc(pool), first);
	mtx_pool_destroy(&pool);
	EXPECT_EQ(pool, nullptr);
}

TEST_F(MutexTest, ShowLock)
{
	mtx m;
	mtx_init(&m, "shown", "showtype", MTX_DEF | MTX_RECURSE);
	mtx_lock(&m);
	mtx_lock(&m);
	db_show_lock(reinterpret_cast<uintptr_t>(&m), true);
	std::string out = host_console_text();
	EXPECT_NE(out.find(" class: sleep mutex\n name: shown\n type: showtype\n"
	    " flags: {DEF, RECURSE}\n state: {OWNED, RECURSED}\n"), std::string::npos) << out;
	EXPECT_NE(out.find(" recursed: 1\n"), std::string::npos);
	mtx_unlock(&m);
	mtx_unlock(&m);
	// The last check compares the whole console text, so the earlier output has to go first.
	host_console_clear();
	lock_object bogus = {};
	db_show_lock(reinterpret_cast<uintptr_t>(&bogus), true);
	EXPECT_STREQ(host_console_text(), "Unknown lock class\n");
}

} // namespace
} // namespace kernel
