// Waiting for a time-shared resource held active by another sharer.

#include "sched_fixture.h"
#include "sys/kthread.h"
#include "sys/rman.h"

namespace kernel {

namespace {

// Shared by the test and waiter_body. It lives on the test's stack, so the thread must be done
// with it before the test returns. As result starts at -1, a 0 can only come from the await call.
struct Waiter {
	resource *r;
	int result = -1;
	bool done = false;
};

void
waiter_body(void *arg)
{
	auto *w = static_cast<Waiter *>(arg);
	w->result = rman_await_resource(w->r, PRI_MIN_KERN, 0);
	w->done = true;
	kthread_exit(0);
}

} // namespace

TEST_F(SchedTest, AwaitSleepsUntilTheHolderDeactivates)
{
	rman rm{};
	rm.rm_type = RMAN_ARRAY;
	rm.rm_descr = "irq";
	ASSERT_EQ(rman_init(&rm), 0);
	ASSERT_EQ(rman_manage_region(&rm, 0, 15), 0);
	// Both reservations cover the same single unit, 9, which these two flags allow.
	resource *a = rman_reserve_resource(&rm, 9, 9, 1, RF_SHAREABLE | RF_TIMESHARE, nullptr);
	resource *b = rman_reserve_resource(&rm, 9, 9, 1, RF_SHAREABLE | RF_TIMESHARE, nullptr);
	ASSERT_TRUE(a && b);
	ASSERT_EQ(rman_activate_resource(a), 0);

	Waiter w{b};
	start(waiter_body, &w, PRI_MIN_KERN);
	host_yield();
	EXPECT_FALSE(w.done);	// asleep: a is active
	// The sleeper puts its mark on a, the resource in its way, not on its own b.
	EXPECT_NE(rman_get_flags(a) & RF_WANTED, 0u);

	rman_deactivate_resource(a);
	host_run_threads();
	EXPECT_TRUE(w.done);
	EXPECT_EQ(w.result, 0);
	// The test never activates b itself: the await call returns with it already active.
	EXPECT_NE(rman_get_flags(b) & RF_ACTIVE, 0u);

	rman_release_resource(b);
	rman_release_resource(a);
	EXPECT_EQ(rman_fini(&rm), 0);
}

} // namespace kernel
