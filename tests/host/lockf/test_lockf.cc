// The lock manager over one file's anchor: the ranges it computes, the
// locks it keeps (checked against a per-byte model of who holds what after
// random request sequences), and waits and deadlocks between processes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kthread.h"
#include "sys/lockf.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/vnode_if.h"
#include "machine/host_sched.h"

namespace kernel {

MALLOC_DECLARE(M_LOCKF);

namespace {

class LockfTest : public SchedTest {
protected:
	lockf *head = nullptr;
	proc owners[3] = {};

	void SetUp() override
	{
		SchedTest::SetUp();
		static bool once;
		if (!once) {
			malloc_init(M_LOCKF);
			once = true;
		}
		for (int i = 0; i < 3; i++)
			owners[i].p_pid = 100 + i;
	}

	void TearDown() override
	{
		for (proc &p : owners)
			EXPECT_EQ(req(&p, F_UNLCK, F_UNLCK, 0, 0), 0);
		EXPECT_EQ(head, nullptr) << "locks left behind";
		SchedTest::TearDown();
	}

	int advlock(void *id, int op, struct flock *fl, int flags, u_quad_t size = 1000)
	{
		vop_advlock_args a{&vop_advlock_desc, nullptr, id, op, fl, flags};
		return lf_advlock(&a, &head, size);
	}

	int req(void *id, int op, short type, off_t start, off_t len, short whence = SEEK_SET,
	    int flags = F_POSIX, u_quad_t size = 1000)
	{
		struct flock fl = {start, len, 0, type, whence};
		return advlock(id, op, &fl, flags, size);
	}

	struct piece {
		off_t start, end;
		short type;
		void *id;
		bool operator==(const piece &) const = default;
	};
	std::vector<piece> pieces()
	{
		std::vector<piece> v;
		for (lockf *l = head; l != nullptr; l = l->lf_next)
			v.push_back({l->lf_start, l->lf_end, l->lf_type, l->lf_id});
		return v;
	}
};

TEST_F(LockfTest, RangesAndTheirErrors)
{
	struct {
		off_t start, len;
		short whence;
		u_quad_t size;
		int error;
		off_t lock_start, lock_end;
	} cases[] = {
		{10, 5, SEEK_SET, 1000, 0, 10, 14},
		{10, 0, SEEK_SET, 1000, 0, 10, -1},	// to the end, however far
		{20, -10, SEEK_SET, 1000, 0, 10, 19},
		{5, -10, SEEK_SET, 1000, EINVAL, 0, 0},
		{0, -1, SEEK_SET, 1000, EINVAL, 0, 0},
		{-1, 1, SEEK_SET, 1000, EINVAL, 0, 0},
		{7, 3, SEEK_CUR, 1000, 0, 7, 9},	// the caller added the offset
		{-10, 5, SEEK_END, 1000, 0, 990, 994},
		{-1001, 5, SEEK_END, 1000, EINVAL, 0, 0},
		{1, 1, SEEK_END, u_quad_t(OFF_MAX), EOVERFLOW, 0, 0},
		{0, 1, SEEK_END, u_quad_t(OFF_MAX) + 1, EOVERFLOW, 0, 0},
		{0, 1, SEEK_END, u_quad_t(OFF_MAX), 0, OFF_MAX, OFF_MAX},
		{OFF_MAX, 2, SEEK_SET, 1000, EOVERFLOW, 0, 0},
		{OFF_MAX - 9, 10, SEEK_SET, 1000, 0, OFF_MAX - 9, OFF_MAX},
		{1, OFF_MAX, SEEK_SET, 1000, 0, 1, OFF_MAX},
		{OFF_MAX, 1, SEEK_SET, 1000, 0, OFF_MAX, OFF_MAX},
		{2, OFF_MAX, SEEK_SET, 1000, EOVERFLOW, 0, 0},
		{0, 1, 3, 1000, EINVAL, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.start << "/" << c.len << "/" << c.whence);
		EXPECT_EQ(req(&owners[0], F_SETLK, F_WRLCK, c.start, c.len, c.whence, F_POSIX,
		    c.size), c.error);
		if (c.error == 0) {
			ASSERT_EQ(pieces().size(), 1u);
			EXPECT_EQ(pieces()[0].start, c.lock_start);
			EXPECT_EQ(pieces()[0].end, c.lock_end);
		} else {
			EXPECT_TRUE(pieces().empty());
		}
		EXPECT_EQ(req(&owners[0], F_UNLCK, F_UNLCK, 0, 0), 0);
	}
	EXPECT_EQ(req(&owners[0], 99, F_WRLCK, 0, 0), 0) << "no locks: nothing to do";
	ASSERT_EQ(req(&owners[0], F_SETLK, F_WRLCK, 0, 1), 0);
	EXPECT_EQ(req(&owners[0], 99, F_WRLCK, 0, 0), EINVAL);
}

TEST_F(LockfTest, SplittingMergingAndQueries)
{
	proc *a = &owners[0], *b = &owners[1], *c = &owners[2];
	// Shared locks of two owners coexist; a third owner's write conflicts.
	ASSERT_EQ(req(a, F_SETLK, F_RDLCK, 0, 100), 0);
	ASSERT_EQ(req(b, F_SETLK, F_RDLCK, 50, 100), 0);
	EXPECT_EQ(req(c, F_SETLK, F_WRLCK, 60, 1), EAGAIN);
	struct flock q = {60, 1, 0, F_WRLCK, SEEK_SET};
	ASSERT_EQ(advlock(c, F_GETLK, &q, F_POSIX), 0);
	EXPECT_EQ(q.l_type, F_RDLCK);
	EXPECT_EQ(q.l_start, 0);
	EXPECT_EQ(q.l_len, 100);
	EXPECT_EQ(q.l_pid, 100);
	EXPECT_EQ(req(b, F_UNLCK, F_UNLCK, 0, 0), 0);
	// A read lock inside an own write lock cuts it in three.
	ASSERT_EQ(req(a, F_SETLK, F_WRLCK, 0, 100), 0);
	ASSERT_EQ(req(a, F_SETLK, F_RDLCK, 40, 20), 0);
	EXPECT_EQ(pieces(), (std::vector<piece>{{0, 39, F_WRLCK, a}, {40, 59, F_RDLCK, a},
	    {60, 99, F_WRLCK, a}}));
	// Unlocking inside a lock leaves two pieces.
	ASSERT_EQ(req(a, F_UNLCK, F_UNLCK, 10, 10), 0);
	EXPECT_EQ(pieces(), (std::vector<piece>{{0, 9, F_WRLCK, a}, {20, 39, F_WRLCK, a},
	    {40, 59, F_RDLCK, a}, {60, 99, F_WRLCK, a}}));
	// A covering request replaces all of them.
	ASSERT_EQ(req(a, F_SETLK, F_WRLCK, 0, 0), 0);
	EXPECT_EQ(pieces(), (std::vector<piece>{{0, -1, F_WRLCK, a}}));
	q = {5000, 1, 0, F_RDLCK, SEEK_SET};
	ASSERT_EQ(advlock(b, F_GETLK, &q, F_POSIX), 0);
	EXPECT_EQ(q.l_len, 0) << "a lock to the end reports length 0";
	q = {5000, 1, 0, F_RDLCK, SEEK_SET};
	ASSERT_EQ(advlock(a, F_GETLK, &q, F_POSIX), 0);
	EXPECT_EQ(q.l_type, F_UNLCK) << "own locks never block";
	// A flock lock is reported with process id -1.
	ASSERT_EQ(req(a, F_UNLCK, F_UNLCK, 0, 0), 0);
	int ofile;
	ASSERT_EQ(req(&ofile, F_SETLK, F_WRLCK, 0, 0, SEEK_SET, F_FLOCK), 0);
	q = {0, 1, 0, F_RDLCK, SEEK_SET};
	ASSERT_EQ(advlock(b, F_GETLK, &q, F_POSIX), 0);
	EXPECT_EQ(q.l_pid, -1);
	EXPECT_EQ(q.l_type, F_WRLCK);
	EXPECT_EQ(req(&ofile, F_UNLCK, F_UNLCK, 0, 0, SEEK_SET, F_FLOCK), 0);
}

// The model: for each owner, the lock type it holds on each byte; the last
// byte stands for everything past the explicit ranges.
constexpr int NBYTES = 48;

TEST_F(LockfTest, RandomSequencesMatchTheModel)
{
	std::mt19937 rng(12345);
	for (int round = 0; round < 200; round++) {
		short model[3][NBYTES] = {};
		for (int step = 0; step < 40; step++) {
			int o = int(rng() % 3);
			short types[] = {F_RDLCK, F_WRLCK, F_UNLCK};
			short type = types[rng() % 3];
			off_t start = off_t(rng() % 32), len = off_t(rng() % 13);
			int first = int(start), last = len == 0 ? NBYTES - 1 : int(start + len - 1);
			bool conflict = false;
			for (int p = 0; p < 3 && type != F_UNLCK; p++)
				for (int i = first; i <= last && p != o; i++)
					conflict |= model[p][i] != 0 &&
					    (type == F_WRLCK || model[p][i] == F_WRLCK);
			struct flock q = {start, len, 0, type == F_UNLCK ? short(F_WRLCK) : type, SEEK_SET};
			ASSERT_EQ(advlock(&owners[o], F_GETLK, &q, F_POSIX), 0);
			if (type != F_UNLCK) {
				EXPECT_EQ(q.l_type != F_UNLCK, conflict);
				if (q.l_type != F_UNLCK)
					EXPECT_NE(q.l_pid, owners[o].p_pid);
			}
			int op = type == F_UNLCK ? int(F_UNLCK) : F_SETLK;
			ASSERT_EQ(req(&owners[o], op, type, start, len), conflict ? EAGAIN : 0);
			if (!conflict)
				for (int i = first; i <= last; i++)
					model[o][i] = type == F_UNLCK ? 0 : type;
			// The list: each owner's pieces in order of start (the
			// search of own locks stops early on that), well formed and
			// disjoint, and together exactly the model.
			short seen[3][NBYTES] = {};
			off_t prev_start[3] = {-1, -1, -1};
			for (const piece &pc : pieces()) {
				ASSERT_TRUE(pc.end == -1 || pc.end >= pc.start);
				int p = int(static_cast<proc *>(pc.id) - owners);
				ASSERT_TRUE(p >= 0 && p < 3);
				ASSERT_GT(pc.start, prev_start[p]);
				prev_start[p] = pc.start;
				int hi = pc.end == -1 ? NBYTES - 1 : int(pc.end);
				ASSERT_LT(hi, NBYTES);
				for (int i = int(pc.start); i <= hi; i++) {
					ASSERT_EQ(seen[p][i], 0) << "overlapping pieces of one owner";
					seen[p][i] = pc.type;
				}
			}
			for (int p = 0; p < 3; p++)
				for (int i = 0; i < NBYTES; i++)
					ASSERT_EQ(seen[p][i], model[p][i])
					    << "round " << round << " step " << step << " owner " << p
					    << " byte " << i;
		}
		for (proc &p : owners)
			ASSERT_EQ(req(&p, F_UNLCK, F_UNLCK, 0, 0), 0);
	}
}

// Waiting requests from kernel processes: each thread's process is the
// owner, as a process leader is for fcntl. A script's requests run one at
// a time, each when the test lets it (go); at the end everything is
// released.
struct script {
	lockf **head;
	struct { off_t start, len; short type; int flags; } steps[2];
	int nsteps;
	int go = 1;
	int results[2] = {-1, -1};
	int done = 0;
};

void
run_script(void *arg)
{
	auto *s = static_cast<script *>(arg);
	for (int i = 0; i < s->nsteps; i++) {
		while (s->go <= i)
			(void)tsleep(s, 0, "script", 0);
		struct flock fl = {s->steps[i].start, s->steps[i].len, 0, s->steps[i].type, SEEK_SET};
		vop_advlock_args a{&vop_advlock_desc, nullptr, curthread->td_proc, F_SETLK, &fl,
			s->steps[i].flags};
		s->results[i] = lf_advlock(&a, s->head, 1000);
		s->done = i + 1;
	}
	while (s->go <= s->nsteps)
		(void)tsleep(s, 0, "script", 0);
	struct flock fl = {0, 0, 0, F_UNLCK, SEEK_SET};
	vop_advlock_args a{&vop_advlock_desc, nullptr, curthread->td_proc, F_UNLCK, &fl, F_POSIX};
	(void)lf_advlock(&a, s->head, 1000);
	s->done = s->nsteps + 1;
	kthread_exit(0);
}

void
let(script &s)
{
	s.go++;
	wakeup(&s);
	host_run_threads();
}

TEST_F(LockfTest, WaitsAndDeadlocks)
{
	constexpr int PRI = 100, W = F_POSIX | F_WAIT;
	// Three processes in a ring: each holds a lock and then asks for the
	// next one's; the request that would close the ring is refused.
	script s[3] = {
		{&head, {{0, 10, F_WRLCK, F_POSIX}, {10, 1, F_WRLCK, W}}, 2},
		{&head, {{10, 10, F_WRLCK, F_POSIX}, {20, 1, F_WRLCK, W}}, 2},
		{&head, {{20, 10, F_WRLCK, F_POSIX}, {0, 1, F_WRLCK, W}}, 2},
	};
	for (script &sc : s)
		start(run_script, &sc, PRI);
	host_run_threads();
	for (script &sc : s)
		ASSERT_EQ(sc.results[0], 0);
	let(s[0]);
	let(s[1]);
	EXPECT_EQ(s[0].done, 1) << "the first waits for the second";
	EXPECT_EQ(s[1].done, 1) << "the second waits for the third";
	let(s[2]);
	EXPECT_EQ(s[2].done, 2);
	EXPECT_EQ(s[2].results[1], EDEADLK);
	// The third lets go: the second gets its byte; then the second lets
	// go and the first gets its own.
	let(s[2]);
	EXPECT_EQ(s[1].done, 2);
	EXPECT_EQ(s[1].results[1], 0);
	EXPECT_EQ(s[0].done, 1) << "still blocked by the second";
	let(s[1]);
	EXPECT_EQ(s[0].done, 2);
	EXPECT_EQ(s[0].results[1], 0);
	let(s[0]);
	for (script &sc : s)
		EXPECT_EQ(sc.done, 3);
	EXPECT_EQ(head, nullptr);

	// flock: a shared lock being upgraded while another holder exists is
	// given up before the wait, so the other holder's upgrade proceeds.
	script f[2] = {
		{&head, {{0, 0, F_RDLCK, F_FLOCK}, {0, 0, F_WRLCK, F_FLOCK | F_WAIT}}, 2},
		{&head, {{0, 0, F_RDLCK, F_FLOCK}, {0, 0, F_WRLCK, F_FLOCK | F_WAIT}}, 2},
	};
	for (script &sc : f)
		start(run_script, &sc, PRI);
	host_run_threads();
	let(f[0]);
	EXPECT_EQ(f[0].done, 1) << "the other shared holder blocks the upgrade";
	let(f[1]);
	EXPECT_EQ(f[1].done, 2) << "the first dropped its shared lock while waiting";
	EXPECT_EQ(f[1].results[1], 0);
	let(f[1]);
	EXPECT_EQ(f[0].done, 2);
	EXPECT_EQ(f[0].results[1], 0);
	let(f[0]);
	EXPECT_EQ(head, nullptr);
}

} // namespace

} // namespace kernel
