#include <gtest/gtest.h>

#include "sig_fixture.h"
#include "sys/errno.h"
#include "sys/proc_trap.h"

namespace kernel {
namespace {

using SigPost = SigTest;

enum class outcome { dropped, pending, stopped, continued };

// Every signal with its default action, posted to a process whose thread
// neither blocks nor catches it.
TEST_F(SigPost, DefaultDispositions)
{
	struct {
		int sig;
		outcome out;
	} cases[] = {
		{SIGNO_HUP, outcome::pending}, {SIGNO_QUIT, outcome::pending},
		{SIGNO_KILL, outcome::pending}, {SIGNO_SEGV, outcome::pending},
		{SIGNO_XCPU, outcome::pending}, {SIGNO_USR2, outcome::pending},
		{SIGNO_URG, outcome::dropped}, {SIGNO_CHLD, outcome::dropped},
		{SIGNO_IO, outcome::dropped}, {SIGNO_WINCH, outcome::dropped},
		{SIGNO_INFO, outcome::dropped}, {SIGNO_STOP, outcome::stopped},
		{SIGNO_TSTP, outcome::stopped}, {SIGNO_TTIN, outcome::stopped},
		{SIGNO_TTOU, outcome::stopped}, {SIGNO_CONT, outcome::continued},
		{64, outcome::pending},		// no properties: default kills
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.sig);
		proc *p = target(3200);
		p->p_pgrp->pg_jobc = 1;	// not orphaned
		if (c.out == outcome::continued)
			p->p_flag |= P_STOPPED_SIG;
		post(p, c.sig);
		bool stopped = p->p_flag & P_STOPPED_SIG;
		EXPECT_EQ(stopped, c.out == outcome::stopped);
		// A stop waits until the thread, which is not asleep, takes it.
		EXPECT_EQ(sig_pending(p, c.sig),
		    c.out == outcome::pending || c.out == outcome::stopped);
		if (c.out == outcome::stopped)
			EXPECT_EQ(p->p_xstat, c.sig);
		if (c.out == outcome::continued)
			EXPECT_TRUE(p->p_flag & P_CONTINUED);
		drop_target(p);
	}
}

TEST_F(SigPost, StopAndContinueCancelEachOther)
{
	proc *p = target(3201);
	p->p_pgrp->pg_jobc = 1;
	thread *td = p->p_threads.first();
	// Blocked, so that they wait instead of acting.
	td->td_sigmask = set_of({SIGNO_TSTP, SIGNO_TTIN, SIGNO_CONT});
	post(p, SIGNO_TSTP);
	EXPECT_TRUE(sig_pending(p, SIGNO_TSTP));
	post(p, SIGNO_CONT);
	EXPECT_FALSE(sig_pending(p, SIGNO_TSTP));
	post(p, SIGNO_TTIN);
	EXPECT_FALSE(sig_pending(p, SIGNO_CONT));
	drop_target(p);
}

TEST_F(SigPost, OrphanedGroupsDropTerminalStopsAndVforkChildrenDoNotStop)
{
	proc *p = target(3202);
	p->p_pgrp->pg_jobc = 0;
	post(p, SIGNO_TSTP);
	EXPECT_FALSE(p->p_flag & P_STOPPED_SIG);
	EXPECT_FALSE(sig_pending(p, SIGNO_TSTP));
	post(p, SIGNO_STOP);	// not a terminal stop: it stops
	EXPECT_TRUE(p->p_flag & P_STOPPED_SIG);
	drop_target(p);

	p = target(3203);
	p->p_pgrp->pg_jobc = 1;
	p->p_flag |= P_PPWAIT;
	post(p, SIGNO_STOP);
	EXPECT_FALSE(p->p_flag & P_STOPPED_SIG);
	drop_target(p);
}

TEST_F(SigPost, MaskedContinueStillContinuesAndStaysPending)
{
	proc *p = target(3204);
	thread *td = p->p_threads.first();
	td->td_sigmask = set_of({SIGNO_CONT});
	p->p_flag |= P_STOPPED_SIG;
	post(p, SIGNO_CONT);
	EXPECT_FALSE(p->p_flag & P_STOPPED_SIG);
	EXPECT_TRUE(p->p_flag & P_CONTINUED);
	EXPECT_TRUE(SIGISMEMBER(p->p_siglist, SIGNO_CONT));
	drop_target(p);
}

TEST_F(SigPost, ZombiesAndExitingProcessesAreLeftAlone)
{
	proc *p = target(3205);
	p->p_state = PRS_ZOMBIE;
	post(p, SIGNO_TERM);
	EXPECT_FALSE(sig_pending(p, SIGNO_TERM));
	p->p_state = PRS_NORMAL;
	p->p_flag |= P_WEXIT;
	post(p, SIGNO_TERM);
	EXPECT_FALSE(sig_pending(p, SIGNO_TERM));
	drop_target(p);
}

TEST_F(SigPost, InvalidNumbersStopTheSystem)
{
	proc *p = target(3206);
	for (int sig : {0, 129}) {
		try {
			post(p, sig);
			ADD_FAILURE() << "no panic for " << sig;
		} catch (const host_panic &hp) {
			EXPECT_STREQ(hp.message, "psignal(): invalid signal");
			host_reset_panic();
			mtx_unlock(&p->p_mtx);
		}
	}
	drop_target(p);
}

// Which thread of a process takes a signal meant for the process.
TEST_F(SigPost, ProcessSignalsGoToAThreadThatDoesNotBlockThem)
{
	proc *p = target(3207);
	thread *first = p->p_threads.first();
	thread extra[2] = {};
	for (thread &td : extra) {
		td.td_proc = p;
		p->p_threads.insert_tail(&td);
	}
	struct {
		sigset_t m0, m1, m2;
		thread *want;
	} cases[] = {
		{set_of({}), set_of({}), set_of({}), first},
		{set_of({SIGNO_USR1}), set_of({}), set_of({}), &extra[0]},
		{set_of({SIGNO_USR1}), set_of({SIGNO_USR1}), set_of({}), &extra[1]},
		{set_of({SIGNO_USR1}), set_of({SIGNO_USR1}), set_of({SIGNO_USR1}), first},
	};
	for (const auto &c : cases) {
		first->td_sigmask = c.m0;
		extra[0].td_sigmask = c.m1;
		extra[1].td_sigmask = c.m2;
		EXPECT_EQ(sigtd(p, SIGNO_USR1), c.want);
	}
	// All of them block it: it waits on the process, for whoever
	// unblocks it first.
	post(p, SIGNO_USR1);
	EXPECT_TRUE(SIGISMEMBER(p->p_siglist, SIGNO_USR1));
	for (thread &td : extra)
		p->p_threads.remove(&td);
	// The caller's own thread wins when it belongs to the process.
	EXPECT_EQ(sigtd(&proc0, SIGNO_USR1), &thread0);
	drop_target(p);
}

TEST_F(SigPost, TrapsRunACaughtHandlerAtOnceOrStayWithTheThread)
{
	// Not caught: the trap code is kept for delivery.
	trapsignal(&thread0, SIGNO_SEGV, 12);
	EXPECT_TRUE(SIGISMEMBER(thread0.td_siglist, SIGNO_SEGV));
	EXPECT_EQ(proc0.p_sig, SIGNO_SEGV);
	EXPECT_EQ(proc0.p_code, 12u);
	proc0.p_sig = 0;
	proc0.p_code = 0;
}

TEST_F(SigPost, KillChecksItsArguments)
{
	kill_args a = {proc0.p_pid, 129};
	EXPECT_EQ(kill(&thread0, &a), EINVAL);
	a = {99998, SIGNO_TERM};
	EXPECT_EQ(kill(&thread0, &a), ESRCH);
	// Broadcast passes over the caller, pids 0 and 1 and system
	// processes: nobody is left.
	a = {-1, SIGNO_TERM};
	EXPECT_EQ(kill(&thread0, &a), ESRCH);
	okillpg_args g = {1, 200};
	EXPECT_EQ(okillpg(&thread0, &g), EINVAL);
	g = {99997, SIGNO_TERM};
	EXPECT_EQ(okillpg(&thread0, &g), ESRCH);
}

// Kernel threads sleeping interruptibly, woken, stopped and continued.
struct sleeper {
	int chan;
	int results[8];
	int n;
	bool leave;
};

void
sleeper_body(void *arg)
{
	auto *s = static_cast<sleeper *>(arg);
	while (!s->leave && s->n < 8) {
		int error = tsleep(&s->chan, PWAIT | PCATCH, "sigst", 0);
		s->results[s->n++] = error;
		// Nothing is delivered in the kernel: forget what woke us.
		sig_clear_all(curthread->td_proc);
	}
	kthread_exit(0);
}

class SigSleep : public SigTest {
protected:
	thread *start_sleeper(sleeper *s)
	{
		proc *p;
		EXPECT_EQ(kthread_create(sleeper_body, s, &p, RFSTOPPED, 0, "sigsleep"), 0);
		p->p_sigacts = sigacts_alloc();
		siginit(p);
		p->p_flag &= ~P_SYSTEM;
		thread *td = p->p_threads.first();
		reset_thread(td);
		mtx_lock_spin(&sched_lock);
		sched_prio(td, PRI_MIN_KERN);
		setrunqueue(td, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		host_run_threads();
		return td;
	}
	void finish(sleeper *s)
	{
		s->leave = true;
		wakeup(&s->chan);
		host_run_threads();
	}
};

TEST_F(SigSleep, CaughtSignalsInterruptOrRestartTheSleep)
{
	sleeper s = {};
	thread *td = start_sleeper(&s);
	proc *p = td->td_proc;
	ASSERT_EQ(s.n, 0) << s.results[0];
	ASSERT_STREQ(td->td_wmesg, "sigst") << td->td_state << " inh " << td->td_inhibitors;
	EXPECT_EQ(act(SIGNO_USR1, HANDLER, 0, td), 0);
	EXPECT_EQ(act(SIGNO_USR2, HANDLER, SIGACT_RESTART, td), 0);
	post(p, SIGNO_USR1);
	host_run_threads();
	post(p, SIGNO_USR2);
	host_run_threads();
	post(p, SIGNO_TERM);	// default action: ends the sleep too
	host_run_threads();
	post(p, SIGNO_CHLD);	// ignored: nobody wakes
	host_run_threads();
	ASSERT_EQ(s.n, 3);
	EXPECT_EQ(s.results[0], EINTR);
	EXPECT_EQ(s.results[1], ERESTART);
	EXPECT_EQ(s.results[2], ERESTART);
	// A blocked signal waits and wakes nobody.
	td->td_sigmask = set_of({SIGNO_USR1});
	post(p, SIGNO_USR1);
	host_run_threads();
	EXPECT_EQ(s.n, 3);
	EXPECT_TRUE(sig_pending(p, SIGNO_USR1));
	SIGEMPTYSET(td->td_sigmask);
	finish(&s);
}

TEST_F(SigSleep, StopSuspendsTellsTheParentAndContinueResumes)
{
	sig_catch_blocked chld(&thread0, SIGNO_CHLD);
	sleeper s = {};
	thread *td = start_sleeper(&s);
	proc *p = td->td_proc;
	p->p_pgrp->pg_jobc = 1;
	post(p, SIGNO_STOP);
	EXPECT_TRUE(p->p_flag & P_STOPPED_SIG);
	EXPECT_TRUE(TD_IS_SUSPENDED(td));
	EXPECT_EQ(p->p_xstat, SIGNO_STOP);
	EXPECT_FALSE(sig_pending(p, SIGNO_STOP));
	EXPECT_TRUE(proc0.p_flag & P_STATCHILD);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_CHLD));
	// A wake-up does not run a stopped thread; a signal that is not a
	// continue leaves it stopped.
	wakeup(&s.chan);
	post(p, SIGNO_USR1);
	host_run_threads();
	EXPECT_EQ(s.n, 0);
	EXPECT_TRUE(p->p_flag & P_STOPPED_SIG);
	sig_clear(p, SIGNO_USR1);
	post(p, SIGNO_CONT);
	EXPECT_FALSE(p->p_flag & P_STOPPED_SIG);
	EXPECT_TRUE(p->p_flag & P_CONTINUED);
	EXPECT_FALSE(sig_pending(p, SIGNO_CONT));
	host_run_threads();
	EXPECT_EQ(s.n, 1);
	EXPECT_EQ(s.results[0], 0);	// the wake-up it slept through
	finish(&s);
}

TEST_F(SigSleep, ParentAskingForNoStopNoticeGetsNone)
{
	EXPECT_EQ(act(SIGNO_CHLD, HANDLER, SIGACT_NOCLDSTOP), 0);
	thread0.td_sigmask = set_of({SIGNO_CHLD});
	sleeper s = {};
	thread *td = start_sleeper(&s);
	proc *p = td->td_proc;
	post(p, SIGNO_STOP);
	EXPECT_TRUE(p->p_flag & P_STOPPED_SIG);
	EXPECT_TRUE(proc0.p_flag & P_STATCHILD);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_CHLD));
	post(p, SIGNO_KILL);	// SIGKILL continues a stopped process too
	EXPECT_FALSE(p->p_flag & P_STOPPED_SIG);
	host_run_threads();
	EXPECT_EQ(s.n, 1);
	EXPECT_EQ(s.results[0], ERESTART);
	finish(&s);
}

} // namespace
} // namespace kernel
