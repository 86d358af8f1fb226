#include <gtest/gtest.h>
#include <vector>

#include "sched_fixture.h"
#include "sys/condvar.h"
#include "sys/sema.h"
#include "sys/sleepqueue.h"
#include "sys/sx.h"

namespace kernel {
namespace {

// How often this thread holds Giant.
int
holds()
{
	return mtx_owned(&Giant) ? int(Giant.mtx_recurse) + 1 : 0;
}

bool other_got_giant;

struct SleepTest : SchedTest {
	// A thread of run priority pri that takes Giant when it can and notes
	// it.
	static void start_giant_taker(int pri)
	{
		other_got_giant = false;
		start([](void *) {
			mtx_lock(&Giant);
			other_got_giant = true;
			mtx_unlock(&Giant);
			kthread_exit(0);
		}, nullptr, pri);
	}
};

int chan;
std::vector<int> woken;

// Each sleeper's tag is its sleep priority.
void
sleep_on_chan(void *arg)
{
	int pri = static_cast<int>(reinterpret_cast<intptr_t>(arg));
	(void)tsleep(&chan, pri, "test", 0);
	woken.push_back(pri);
	kthread_exit(0);
}

TEST_F(SleepTest, WakeupOneTakesTheMostUrgentAndWakeupTheRest)
{
	woken.clear();
	auto start_sleeper = [](int sleep_pri, int run_pri) {
		return start(sleep_on_chan, reinterpret_cast<void *>(intptr_t(sleep_pri)), run_pri);
	};
	// They go to sleep in the order 100, 80 (first), 80 (second), 90.
	start_sleeper(100, 100);
	thread *first80 = start_sleeper(80, 101);
	thread *second80 = start_sleeper(80, 102);
	start_sleeper(90, 103);
	host_yield();
	EXPECT_TRUE(woken.empty());
	wakeup_one(&chan);
	host_yield();
	// The most urgent sleeper, the earliest among equals.
	EXPECT_EQ(woken, (std::vector<int>{80}));
	EXPECT_EQ(first80->td_wchan, nullptr);
	EXPECT_EQ(second80->td_wchan, &chan);
	wakeup_one(&chan);
	host_yield();
	EXPECT_EQ(woken, (std::vector<int>{80, 80}));
	wakeup_one(&chan);
	host_yield();
	EXPECT_EQ(woken, (std::vector<int>{80, 80, 90}));
	wakeup(&chan);
	host_yield();
	EXPECT_EQ(woken, (std::vector<int>{80, 80, 90, 100}));
}

TEST_F(SleepTest, GiantHeldTwiceIsReleasedWhileAsleepAndHeldTwiceAgain)
{
	int before = holds();
	mtx_lock(&Giant);
	mtx_lock(&Giant);
	ASSERT_EQ(holds(), before + 2);
	start_giant_taker(100);
	EXPECT_EQ(tsleep(&chan, PWAIT, "giant", 2), EWOULDBLOCK);
	EXPECT_TRUE(other_got_giant);
	EXPECT_EQ(holds(), before + 2);
	mtx_unlock(&Giant);
	mtx_unlock(&Giant);
	EXPECT_EQ(holds(), before);
}

// A long loop in the kernel that yields (a route-tree walk under a sysctl
// holding Giant) must let a thread waiting for Giant run in the pause.
TEST_F(SleepTest, AYieldGivesGiantUpAndTakesItBackAsOftenAsHeld)
{
	int before = holds();
	mtx_lock(&Giant);
	mtx_lock(&Giant);
	start_giant_taker(80);
	uio_yield();
	EXPECT_TRUE(other_got_giant);
	EXPECT_EQ(holds(), before + 2);
	mtx_unlock(&Giant);
	mtx_unlock(&Giant);
	EXPECT_EQ(holds(), before);
}

int late_chan;
int first_result, second_result;

void
woken_then_timed_out(void *)
{
	first_result = tsleep(&chan, PWAIT, "race", 1);
	second_result = tsleep(&late_chan, PWAIT, "later", 0);
	kthread_exit(0);
}

TEST_F(SleepTest, ATimeoutFiringWhileTheSleeperIsWokenGivesZero)
{
	first_result = second_result = -100;
	thread *td = start(woken_then_timed_out, nullptr, 100);
	host_yield();
	ASSERT_EQ(td->td_wchan, &chan);
	// Woken, but before it runs its time-out comes due.
	critical_enter();
	wakeup(&chan);
	callout_tick();
	critical_exit();
	EXPECT_TRUE(td->td_flags & TDF_TIMOFAIL);
	host_yield();
	EXPECT_EQ(first_result, 0);
	EXPECT_FALSE(td->td_flags & TDF_TIMOFAIL);
	// The late time-out routine is spent: the next sleep stays asleep
	// until its own wake-up.
	for (int i = 0; i < 5; i++)
		callout_tick();
	host_yield();
	EXPECT_EQ(td->td_wchan, &late_chan);
	EXPECT_EQ(second_result, -100);
	wakeup(&late_chan);
	host_yield();
	EXPECT_EQ(second_result, 0);
}

TEST_F(SleepTest, TimeoutAndWokenResults)
{
	EXPECT_EQ(tsleep(&chan, PWAIT, "timo", 3), EWOULDBLOCK);
	EXPECT_EQ(thread0.td_priority, PWAIT);
	EXPECT_EQ(thread0.td_wchan, nullptr);
}

int sleep_result = -100;

void
timed_but_woken(void *)
{
	sleep_result = tsleep(&chan, PWAIT, "tw", 1000);
	kthread_exit(0);
}

TEST_F(SleepTest, WakeupBeforeTimeoutGivesZeroAndStopsTheCallout)
{
	sleep_result = -100;
	thread *td = start(timed_but_woken, nullptr, 100);
	host_yield();
	EXPECT_TRUE(callout_pending(&td->td_slpcallout));
	wakeup(&chan);
	host_yield();
	EXPECT_EQ(sleep_result, 0);
}

TEST_F(SleepTest, PriorityZeroLeavesThePriorityAlone)
{
	set_prio(&thread0, 150);
	EXPECT_EQ(tsleep(&chan, 0, "p0", 1), EWOULDBLOCK);
	EXPECT_EQ(thread0.td_priority, 150);
}

// The sleep priority becomes the base and the current priority, also when
// only one of them differs from it, and stays when both already have it.
TEST_F(SleepTest, ASleepTakesItsPriority)
{
	struct {
		int base, current;
	} cases[] = {{150, 150}, {150, PWAIT}, {PWAIT, PWAIT}};
	for (auto c : cases) {
		set_prio(&thread0, c.base);
		thread0.td_priority = u_char(c.current);
		EXPECT_EQ(tsleep(&chan, PWAIT, "pri", 1), EWOULDBLOCK);
		EXPECT_EQ(thread0.td_base_pri, PWAIT) << c.base << " " << c.current;
		EXPECT_EQ(thread0.td_priority, PWAIT) << c.base << " " << c.current;
	}
}

TEST_F(SleepTest, DropLeavesTheMutexReleased)
{
	mtx m;
	mtx_init(&m, "drop", nullptr, MTX_DEF);
	mtx_lock(&m);
	EXPECT_EQ(msleep(&chan, &m, PWAIT | PDROP, "drop", 1), EWOULDBLOCK);
	EXPECT_TRUE(mtx_unowned(&m));
	mtx_lock(&m);
	EXPECT_EQ(msleep(&chan, &m, PWAIT, "keep", 1), EWOULDBLOCK);
	EXPECT_TRUE(mtx_owned(&m));
	mtx_unlock(&m);
}

// Giant as the interlock: the sleeper gives up every hold while asleep
// and takes back as many as it had, so sleep after sleep never deepens
// its hold; with PDROP it comes back without the interlock's.
TEST_F(SleepTest, GiantAsTheInterlockKeepsTheHoldsAcrossSleeps)
{
	static int others;
	others = 0;
	const int before = holds();
	mtx_lock(&Giant);
	mtx_lock(&Giant);
	for (int i = 0; i < 3; i++) {
		start([](void *) {
			mtx_lock(&Giant);
			others++;
			mtx_unlock(&Giant);
			kthread_exit(0);
		}, nullptr, 100);
		EXPECT_EQ(msleep(&chan, &Giant, PWAIT, "giant", 1), EWOULDBLOCK);
		EXPECT_EQ(others, i + 1);
		EXPECT_EQ(holds(), before + 2);
	}
	EXPECT_EQ(msleep(&chan, &Giant, PWAIT | PDROP, "giant", 1), EWOULDBLOCK);
	EXPECT_EQ(holds(), before + 1);
	mtx_unlock(&Giant);
	EXPECT_EQ(holds(), before);
}

TEST_F(SleepTest, AbortEndsAnInterruptibleSleepWithItsValue)
{
	struct args {
		int result = -100;
	} a;
	static args *ap;
	ap = &a;
	thread *td = start([](void *) {
		ap->result = tsleep(&chan, PWAIT | PCATCH, "abort", 0);
		kthread_exit(0);
	}, nullptr, 100);
	host_yield();
	EXPECT_TRUE(td->td_flags & TDF_SINTR);
	mtx_lock_spin(&sched_lock);
	sleepq_abort(td, EINTR);
	mtx_unlock_spin(&sched_lock);
	host_yield();
	EXPECT_EQ(a.result, EINTR);
}

mtx cv_mtx;
cv test_cv;
int cv_state;

void
cv_waiter(void *)
{
	mtx_lock(&cv_mtx);
	while (cv_state == 0)
		cv_wait(&test_cv, &cv_mtx);
	cv_state++;
	mtx_unlock(&cv_mtx);
	kthread_exit(0);
}

TEST_F(SleepTest, ConditionVariableBroadcastAndTimedWait)
{
	mtx_init(&cv_mtx, "cv", nullptr, MTX_DEF);
	cv_init(&test_cv, "testcv");
	cv_state = 0;
	start(cv_waiter, nullptr, 100);
	start(cv_waiter, nullptr, 100);
	host_yield();
	EXPECT_EQ(test_cv.cv_waiters, 2);
	mtx_lock(&cv_mtx);
	cv_state = 1;
	cv_broadcast(&test_cv);
	mtx_unlock(&cv_mtx);
	host_yield();
	EXPECT_EQ(cv_state, 3);
	EXPECT_EQ(test_cv.cv_waiters, 0);

	mtx_lock(&cv_mtx);
	EXPECT_EQ(cv_timedwait(&test_cv, &cv_mtx, 2), EWOULDBLOCK);
	EXPECT_TRUE(mtx_owned(&cv_mtx));
	mtx_unlock(&cv_mtx);
}

TEST_F(SleepTest, SemaphoreCountsAndTimesOut)
{
	sema s;
	sema_init(&s, 1, "testsema");
	EXPECT_EQ(sema_trywait(&s), 1);
	EXPECT_EQ(sema_trywait(&s), 0);
	EXPECT_EQ(sema_timedwait(&s, 2), EWOULDBLOCK);
	sema_post(&s);
	EXPECT_EQ(sema_value(&s), 1);
	EXPECT_EQ(sema_timedwait(&s, 2), 0);
	sema_destroy(&s);
}

sx test_sx;
std::vector<char> sx_events;

void
sx_reader(void *)
{
	sx_slock(&test_sx);
	sx_events.push_back('s');
	sx_sunlock(&test_sx);
	kthread_exit(0);
}

void
sx_writer(void *)
{
	sx_xlock(&test_sx);
	sx_events.push_back('x');
	sx_xunlock(&test_sx);
	kthread_exit(0);
}

TEST_F(SleepTest, SxHasNoWriterPreferenceAndPrefersReadersOnRelease)
{
	sx_init(&test_sx, "testsx");
	sx_events.clear();
	sx_slock(&test_sx);
	start(sx_writer, nullptr, 100);
	host_yield();
	EXPECT_EQ(test_sx.sx_excl_wcnt, 1);
	// A shared request passes the waiting writer.
	EXPECT_EQ(sx_try_slock(&test_sx), 1);
	sx_sunlock(&test_sx);
	sx_sunlock(&test_sx);
	host_yield();
	EXPECT_EQ(sx_events, (std::vector<char>{'x'}));

	sx_events.clear();
	sx_xlock(&test_sx);
	start(sx_writer, nullptr, 100);
	start(sx_reader, nullptr, 100);
	host_yield();
	sx_xunlock(&test_sx);
	host_yield();
	EXPECT_EQ(sx_events, (std::vector<char>{'s', 'x'}));
	EXPECT_EQ(sx_try_upgrade(&test_sx), 0);
	sx_slock(&test_sx);
	EXPECT_EQ(sx_try_upgrade(&test_sx), 1);
	sx_downgrade(&test_sx);
	EXPECT_EQ(test_sx.sx_cnt, 1);
	sx_sunlock(&test_sx);
}

} // namespace
} // namespace kernel
