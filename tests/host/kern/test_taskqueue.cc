// Task queues: coalescing, priority order, draining, and a queue served by
// its own kernel thread that taskqueue_free stops.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/taskqueue.h"
#include "sys/systm.h"

using namespace kernel;

namespace {

// Context for one task's record call. Recorders may share a log, so the order of names in it is
// the order in which the queue ran their tasks.
struct Recorder {
	std::vector<std::string> *log;
	const char *name;
	int pending_seen = 0;
};

void
record(void *ctx, int pending)
{
	auto *r = static_cast<Recorder *>(ctx);
	r->pending_seen = pending;
	r->log->push_back(r->name);
}

int enqueue_calls;
void count_enqueue(void *) { enqueue_calls++; }

class TaskqueueTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		// The queue list outlives a single test, so it is set up once per process while SetUp runs
		// again for each test.
		static bool listed;
		if (!listed) {
			init_taskqueue_list(nullptr);
			listed = true;
		}
		enqueue_calls = 0;
		// No thread serves this queue: its enqueue hook only counts, and queued tasks wait until a
		// test calls taskqueue_run or frees the queue.
		q = taskqueue_create("test", M_WAITOK, count_enqueue, nullptr, nullptr);
		ASSERT_NE(q, nullptr);
	}
	void TearDown() override
	{
		// A test that frees q itself must set it to null, or it would be freed a second time here.
		if (q)
			taskqueue_free(q);
		SchedTest::TearDown();
	}
	taskqueue *q = nullptr;
};

} // namespace

TEST_F(TaskqueueTest, RepeatedEnqueueCoalescesIntoOneCall)
{
	std::vector<std::string> log;
	Recorder r{&log, "a"};
	task t;
	TASK_INIT(&t, 0, record, &r);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(taskqueue_enqueue(q, &t), 0);
	// The count goes up with each enqueue, but the task sits in the queue once. The run hands the
	// 3 to the handler in a single call and resets the count to 0.
	EXPECT_EQ(t.ta_pending, 3);
	EXPECT_EQ(enqueue_calls, 1);	// only the first enqueue queues it
	taskqueue_run(q);
	EXPECT_EQ(log, std::vector<std::string>{"a"});
	EXPECT_EQ(r.pending_seen, 3);
	EXPECT_EQ(t.ta_pending, 0);
	// Idle again: the next enqueue queues it anew.
	EXPECT_EQ(taskqueue_enqueue(q, &t), 0);
	EXPECT_EQ(enqueue_calls, 2);
	taskqueue_run(q);
	EXPECT_EQ(r.pending_seen, 1);
}

TEST_F(TaskqueueTest, HigherPriorityRunsFirstAndEqualPrioritiesKeepOrder)
{
	std::vector<std::string> log;
	Recorder r0{&log, "p0"}, r5a{&log, "p5a"}, r5b{&log, "p5b"}, r1{&log, "p1"};
	task t0, t5a, t5b, t1;
	TASK_INIT(&t0, 0, record, &r0);
	TASK_INIT(&t5a, 5, record, &r5a);
	TASK_INIT(&t5b, 5, record, &r5b);
	TASK_INIT(&t1, 1, record, &r1);
	for (task *t : {&t0, &t5a, &t5b, &t1})
		(void)taskqueue_enqueue(q, t);
	taskqueue_run(q);
	EXPECT_EQ(log, (std::vector<std::string>{"p5a", "p5b", "p1", "p0"}));
}

TEST_F(TaskqueueTest, RunWithTheMutexHeldReturnsWithItHeld)
{
	std::vector<std::string> log;
	Recorder r{&log, "a"};
	task t;
	TASK_INIT(&t, 0, record, &r);
	(void)taskqueue_enqueue(q, &t);
	mtx_lock(&q->tq_mutex);
	taskqueue_run(q);
	EXPECT_TRUE(mtx_owned(&q->tq_mutex));
	mtx_unlock(&q->tq_mutex);
	EXPECT_EQ(log.size(), 1u);
}

TEST_F(TaskqueueTest, TaskEnqueuedAgainWhileRunningRunsAgain)
{
	struct Self {
		taskqueue *q;
		task t;
		int runs = 0;
	} s;
	s.q = q;
	TASK_INIT(&s.t, 0, [](void *ctx, int) {
		auto *self = static_cast<Self *>(ctx);
		// Only the first run enqueues the task again; without this test the single taskqueue_run
		// below would keep finding work and not return.
		if (++self->runs == 1)
			(void)taskqueue_enqueue(self->q, &self->t);
	}, &s);
	(void)taskqueue_enqueue(q, &s.t);
	taskqueue_run(q);
	EXPECT_EQ(s.runs, 2);
}

TEST_F(TaskqueueTest, DrainOfAnIdleTaskReturnsAtOnce)
{
	task t;
	TASK_INIT(&t, 0, [](void *, int) {}, nullptr);
	taskqueue_drain(q, &t);
	EXPECT_EQ(t.ta_pending, 0);
}

TEST_F(TaskqueueTest, FindReturnsTheQueueLocked)
{
	taskqueue *found = taskqueue_find("test");
	ASSERT_EQ(found, q);
	EXPECT_TRUE(mtx_owned(&found->tq_mutex));
	mtx_unlock(&found->tq_mutex);
	EXPECT_EQ(taskqueue_find("no such queue"), nullptr);
}

TEST_F(TaskqueueTest, FreeRunsWhatIsLeft)
{
	std::vector<std::string> log;
	Recorder r{&log, "left"};
	task t;
	TASK_INIT(&t, 0, record, &r);
	(void)taskqueue_enqueue(q, &t);
	taskqueue_free(q);
	q = nullptr;
	EXPECT_EQ(log, std::vector<std::string>{"left"});
	EXPECT_EQ(taskqueue_find("test"), nullptr);
}

// A queue with its own thread: tasks run in that thread, drain waits for a
// task in progress, and taskqueue_free stops the thread.
namespace {
taskqueue *thread_q;
proc *thread_q_proc;
thread *ran_in;
int slow_runs;

void
thread_q_enqueue(void *ctx)
{
	// ctx is the address of the queue variable, because the hook's argument is passed to
	// taskqueue_create before the queue exists. The channel is the pointer read at the time of the
	// call.
	wakeup_one(*static_cast<taskqueue **>(ctx));
}
} // namespace

TEST_F(TaskqueueTest, ThreadQueueRunsTasksInItsThreadAndStops)
{
	thread_q = taskqueue_create("own", M_WAITOK, thread_q_enqueue, &thread_q,
	    &thread_q_proc);
	ASSERT_NE(thread_q, nullptr);
	thread *td = start(taskqueue_thread_loop, &thread_q, PRI_MIN_KERN);
	// taskqueue_create was given the address of this variable before the thread existed, so it is
	// filled in here, ahead of the taskqueue_free that is expected to leave it null.
	thread_q_proc = td->td_proc;
	host_run_threads();	// the thread goes to sleep on its queue

	ran_in = nullptr;
	slow_runs = 0;
	task t;
	TASK_INIT(&t, 0, [](void *, int) {
		ran_in = curthread;
		// Blocks a while so that the drain below finds it running.
		(void)tsleep(&slow_runs, PWAIT, "slow", 3);
		slow_runs++;
	}, nullptr);
	(void)taskqueue_enqueue(thread_q, &t);
	// slow_runs goes up only after the task's sleep of up to 3 ticks, so a drain that returned
	// while the task still slept would leave it at 0.
	taskqueue_drain(thread_q, &t);
	EXPECT_EQ(slow_runs, 1);
	EXPECT_EQ(ran_in, td);

	taskqueue_free(thread_q);
	EXPECT_EQ(thread_q_proc, nullptr);
}
