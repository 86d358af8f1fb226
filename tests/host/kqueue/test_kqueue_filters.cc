// The built-in filters that are not descriptors: processes (exit, fork
// tracking, zombies), signals, timers and file-system events.

#include "kq_fixture.h"
#include "sys/sx.h"

namespace kernel {

void vfs_event_signal(void *fsid, u_int event, intptr_t data);

namespace {

void idle(void *) {}

class KqFilters : public KqTest {
protected:
	// A stopped kernel process: a process that exists and never runs.
	static proc *make_proc()
	{
		proc *p = nullptr;
		EXPECT_EQ(kthread_create(idle, nullptr, &p, RFSTOPPED, 0, "kqwatched"), 0);
		return p;
	}
	// Moves a process to the zombie list, as exit would.
	static void make_zombie(proc *p)
	{
		sx_xlock(&allproc_lock);
		allproc.remove(p);
		list_head<proc, &proc::p_hash>::remove(p);
		zombproc.insert_tail(p);
		p->p_state = PRS_ZOMBIE;
		sx_xunlock(&allproc_lock);
	}
};

TEST_F(KqFilters, ProcessExit)
{
	proc *p = make_proc();
	int tag = 0;
	ASSERT_EQ(change(kev(uintptr_t(p->p_pid), EVFILT_PROC, EV_ADD, NOTE_EXIT | NOTE_EXEC, 0,
	    &tag)), 0);
	EXPECT_TRUE(collect().empty());
	knote(p->p_klist, long(NOTE_EXEC), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, NOTE_EXEC);
	EXPECT_EQ(ev[0].flags & EV_CLEAR, EV_CLEAR);	// forced on
	EXPECT_TRUE(collect().empty());			// and so reset
	knote(p->p_klist, long(NOTE_FORK | 7), 0);	// not asked for
	EXPECT_TRUE(collect().empty());
	knote(p->p_klist, long(NOTE_EXIT), 0);
	EXPECT_TRUE(knlist_empty(p->p_klist));
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, NOTE_EXIT);
	EXPECT_EQ(ev[0].flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);
	EXPECT_EQ(ev[0].udata, &tag);
	// Delivered once, then dropped.
	EXPECT_TRUE(collect().empty());
	EXPECT_EQ(change(kev(uintptr_t(p->p_pid), EVFILT_PROC, EV_DELETE)), ENOENT);
}

TEST_F(KqFilters, ForkTrackingFollowsTheChild)
{
	proc *parent = make_proc();
	proc *child = make_proc();
	ASSERT_EQ(change(kev(uintptr_t(parent->p_pid), EVFILT_PROC, EV_ADD,
	    NOTE_FORK | NOTE_TRACK | NOTE_EXIT)), 0);
	knote(parent->p_klist, long(NOTE_FORK | u_int(child->p_pid)), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 2u);
	const struct kevent *pe = ev[0].ident == uintptr_t(parent->p_pid) ? &ev[0] : &ev[1];
	const struct kevent *ce = pe == &ev[0] ? &ev[1] : &ev[0];
	EXPECT_EQ(pe->fflags, NOTE_FORK);
	EXPECT_EQ(ce->ident, uintptr_t(child->p_pid));
	EXPECT_EQ(ce->fflags, NOTE_CHILD);
	EXPECT_EQ(ce->data, parent->p_pid);
	EXPECT_EQ(ce->flags & EV_FLAG1, 0);
	// The child's note watches the child from now on.
	knote(child->p_klist, long(NOTE_EXIT), 0);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, uintptr_t(child->p_pid));
	EXPECT_EQ(ev[0].fflags & NOTE_EXIT, NOTE_EXIT);
	// A fork whose child cannot be watched reports the tracking error.
	knote(parent->p_klist, long(NOTE_FORK | 99999), 0);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, NOTE_FORK | NOTE_TRACKERR);
}

TEST_F(KqFilters, ExitInterestInAZombieFiresOnce)
{
	proc *p = make_proc();
	make_zombie(p);
	EXPECT_EQ(change(kev(uintptr_t(p->p_pid), EVFILT_PROC, EV_ADD, NOTE_FORK)), ESRCH);
	ASSERT_EQ(change(kev(uintptr_t(p->p_pid), EVFILT_PROC, EV_ADD, NOTE_EXIT)), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, NOTE_EXIT);
	EXPECT_EQ(ev[0].flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);
	EXPECT_TRUE(collect().empty());
}

// A kernel process that really forks and exits: the parent's note hears
// the fork, the child's note the exit, and reaping frees the child's list.
TEST_F(KqFilters, ForkAndExitOfAKernelProcessPostTheirNotes)
{
	ASSERT_EQ(change(kev(uintptr_t(proc0.p_pid), EVFILT_PROC, EV_ADD, NOTE_FORK)), 0);
	static int ran;
	ran = 0;
	proc *p = nullptr;
	ASSERT_EQ(kthread_create([](void *) {
		ran = 1;
		kthread_exit(0);
	}, nullptr, &p, RFSTOPPED, 0, "kqexit"), 0);
	pid_t pid = p->p_pid;
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, uintptr_t(proc0.p_pid));
	EXPECT_EQ(ev[0].fflags, NOTE_FORK);
	ASSERT_EQ(change(kev(uintptr_t(pid), EVFILT_PROC, EV_ADD, NOTE_EXIT)), 0);
	ASSERT_EQ(change(kev(uintptr_t(proc0.p_pid), EVFILT_PROC, EV_DELETE)), 0);
	EXPECT_TRUE(collect().empty());
	mtx_lock_spin(&sched_lock);
	setrunqueue(p->p_threads.first(), SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_yield();
	ASSERT_EQ(ran, 1);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, uintptr_t(pid));
	EXPECT_EQ(ev[0].fflags, NOTE_EXIT);
	EXPECT_EQ(ev[0].flags & (EV_EOF | EV_ONESHOT), EV_EOF | EV_ONESHOT);
	EXPECT_TRUE(collect().empty());
}

TEST_F(KqFilters, SignalsAreCountedPerNumber)
{
	ASSERT_EQ(change(kev(5, EVFILT_SIGNAL, EV_ADD)), 0);
	ASSERT_EQ(change(kev(6, EVFILT_SIGNAL, EV_ADD | EV_DISABLE)), 0);
	knote(proc0.p_klist, long(NOTE_SIGNAL | 5), 0);
	knote(proc0.p_klist, long(NOTE_SIGNAL | 5), 0);
	knote(proc0.p_klist, long(NOTE_SIGNAL | 6), 0);
	knote(proc0.p_klist, long(NOTE_SIGNAL | 7), 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, 5u);
	EXPECT_EQ(ev[0].data, 2);
	EXPECT_TRUE(collect().empty());	// cleared on delivery
	ASSERT_EQ(change(kev(6, EVFILT_SIGNAL, EV_ENABLE)), 0);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].ident, 6u);
	EXPECT_EQ(ev[0].data, 1);
	EXPECT_EQ(change(kev(5, EVFILT_SIGNAL, EV_DELETE)), 0);
	EXPECT_EQ(change(kev(6, EVFILT_SIGNAL, EV_DELETE)), 0);
	EXPECT_TRUE(knlist_empty(proc0.p_klist));
}

// Notes that name no descriptor are bounded by what their ident may name:
// a signal number, or the one file-system event list.
TEST_F(KqFilters, IdentsThatNameNothingAreRefused)
{
	const struct {
		uintptr_t ident;
		short filter;
		int error;
	} cases[] = {
		{1, EVFILT_SIGNAL, 0},
		{uintptr_t(SIGNO_MAX), EVFILT_SIGNAL, 0},
		{0, EVFILT_SIGNAL, EINVAL},
		{uintptr_t(SIGNO_MAX) + 1, EVFILT_SIGNAL, EINVAL},
		{0x7fffffff, EVFILT_SIGNAL, EINVAL},
		{0xffffffff, EVFILT_SIGNAL, EINVAL},
		{0, EVFILT_FS, 0},
		{1, EVFILT_FS, EINVAL},
		{0xffffffff, EVFILT_FS, EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(change(kev(c.ident, c.filter, EV_ADD)), c.error)
		    << c.ident << " filter " << c.filter;
	// A refused ident leaves no note behind; the accepted ones go with
	// the queue.
	EXPECT_EQ(change(kev(SIGNO_MAX + 1, EVFILT_SIGNAL, EV_DELETE)), ENOENT);
	EXPECT_EQ(change(kev(1, EVFILT_FS, EV_DELETE)), ENOENT);
	EXPECT_EQ(close_fd(kqfd), 0);
	EXPECT_TRUE(knlist_empty(&fs_knlist));
	EXPECT_TRUE(knlist_empty(proc0.p_klist));
}

TEST_F(KqFilters, TimerCountsExpiriesSinceTheLastDelivery)
{
	const struct {
		intptr_t period_ms;
		u_short flags;
		int ticks;		// hz is 100
		int delivered;
		intptr_t data;
	} cases[] = {
		{1000, 0, 350, 1, 3},		// 3.5 s of a 1 s timer
		{1000, 0, 50, 0, 0},
		{100, EV_ONESHOT, 500, 1, 1},	// one expiry, never restarted
		{20, 0, 100, 1, 33},		// 20 ms is 3 ticks: the running tick counts for none
	};
	for (const auto &c : cases) {
		ASSERT_EQ(change(kev(1, EVFILT_TIMER, EV_ADD | c.flags, 0, c.period_ms)), 0);
		for (int i = 0; i < c.ticks; i++)
			callout_tick();
		auto ev = collect();
		ASSERT_EQ(int(ev.size()), c.delivered) << c.period_ms;
		if (c.delivered) {
			EXPECT_EQ(ev[0].data, c.data) << c.period_ms;
			EXPECT_EQ(ev[0].flags & EV_CLEAR, EV_CLEAR);
		}
		EXPECT_TRUE(collect().empty());	// reset to 0 by the delivery
		int del = change(kev(1, EVFILT_TIMER, EV_DELETE));
		EXPECT_EQ(del, (c.flags & EV_ONESHOT) && c.delivered ? ENOENT : 0);
	}
	EXPECT_EQ(kq_ncallouts, 0);
}

TEST_F(KqFilters, TheTimerLimit)
{
	EXPECT_EQ(kq_calloutmax, 4096);
	for (int i = 0; i < 4095; i++)
		ASSERT_EQ(change(kev(uintptr_t(i), EVFILT_TIMER, EV_ADD, 0, 60000)), 0) << i;
	EXPECT_EQ(change(kev(5000, EVFILT_TIMER, EV_ADD, 0, 60000)), ENOMEM);
	EXPECT_EQ(kq_ncallouts, 4095);
	EXPECT_EQ(close_fd(kqfd), 0);
	EXPECT_EQ(kq_ncallouts, 0);
}

TEST_F(KqFilters, FileSystemEvents)
{
	ASSERT_EQ(change(kev(0, EVFILT_FS, EV_ADD)), 0);
	EXPECT_TRUE(collect().empty());
	knote(&fs_knlist, 8, 0);	// a mount
	knote(&fs_knlist, 16, 0);	// an unmount
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, 24u);
	EXPECT_TRUE(collect().empty());
	// What mount and unmount post reaches the list.
	vfs_event_signal(nullptr, 16, 0);
	ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].fflags, 16u);
	EXPECT_EQ(close_fd(kqfd), 0);
	EXPECT_TRUE(knlist_empty(&fs_knlist));
}

TEST_F(KqFilters, ClearingANoteListEndsItsNotes)
{
	kq_object &o = obj();
	int fd = open_object(&o);
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	// The object goes away: the note is delivered once more with EOF.
	knlist_clear(o.notes(), 0);
	EXPECT_TRUE(knlist_empty(o.notes()));
	o.base.ready = POLLIN;
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ENABLE)), 0);
	knote_activate(kq->kq_knlist[fd], 0);
	auto ev = collect();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].flags & EV_EOF, EV_EOF);
	EXPECT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_DELETE)), ENOENT);
	// With killnotes the notes are dropped at once.
	ASSERT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_ADD)), 0);
	knlist_delete(o.notes(), &thread0, 0);
	EXPECT_EQ(change(kev(uintptr_t(fd), EVFILT_READ, EV_DELETE)), ENOENT);
}

} // namespace

} // namespace kernel
