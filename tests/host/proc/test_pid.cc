#include <gtest/gtest.h>

#include <vector>

#include "proc_fixture.h"
#include "sys/libkern.h"

namespace kernel {
namespace {

class PidTest : public ProcTest {
protected:
	void TearDown() override
	{
		for (proc *p : made)
			drop_proc(p);
		made.clear();
		randompid = 0;
		ProcTest::TearDown();
	}

	proc *add(pid_t pid)
	{
		proc *p = make_proc(pid);
		made.push_back(p);
		return p;
	}

	// The pid fork would take after `last`, with no bound remembered from
	// earlier scans (a high-pid request forgets it).
	static pid_t next_after(pid_t last, int flags = 0)
	{
		sx_xlock(&allproc_lock);
		(void)fork_findpid(RFHIGHPID);
		lastpid = last;
		pid_t pid = fork_findpid(flags);
		sx_xunlock(&allproc_lock);
		return pid;
	}

	std::vector<proc *> made;
};

TEST_F(PidTest, SequentialPidsCountUpAndSetLastpid)
{
	EXPECT_EQ(next_after(500), 501);
	EXPECT_EQ(lastpid, 501);
	sx_xlock(&allproc_lock);
	EXPECT_EQ(fork_findpid(0), 502);
	sx_xunlock(&allproc_lock);
	EXPECT_EQ(lastpid, 502);
}

TEST_F(PidTest, WrapsPastTheLargestPidTo100)
{
	EXPECT_EQ(next_after(99997), 99998);
	EXPECT_EQ(next_after(99998), 100);
	add(100);
	add(101);
	EXPECT_EQ(next_after(99998), 102);
}

TEST_F(PidTest, HighPidRequestTakesAtLeast10AndLeavesLastpid)
{
	// Kernel processes of start-up may hold the lowest of them.
	pid_t low = 10;
	while (pid_exists(low))
		low++;
	EXPECT_EQ(next_after(3, RFHIGHPID), low);
	EXPECT_EQ(lastpid, 3);
	EXPECT_EQ(next_after(40, RFHIGHPID), 41);
	EXPECT_EQ(lastpid, 40);
}

// A pid is never handed out while a process, a group or a session still
// goes by it.
TEST_F(PidTest, SkipsIdsOfProcessesGroupsAndSessions)
{
	add(600);
	EXPECT_EQ(next_after(599), 601);

	// Group 651, led by nobody of that pid.
	proc *q = add(650);
	sx_xlock(&proctree_lock);
	(void)enterpgrp(q, 651, new_pgrp(), nullptr);
	sx_xunlock(&proctree_lock);
	EXPECT_EQ(next_after(650), 652);

	// Session 700 outlives group 700 once its leader moves to group 710.
	proc *r = add(700);
	sx_xlock(&proctree_lock);
	(void)enterpgrp(r, 700, new_pgrp(), new_session());
	(void)enterpgrp(r, 710, new_pgrp(), nullptr);
	EXPECT_EQ(pgfind(700), nullptr);
	sx_xunlock(&proctree_lock);
	ASSERT_NE(r->p_pgrp, nullptr);
	EXPECT_EQ(r->p_pgrp->pg_session->s_sid, 700);
	sx_xlock(&proctree_lock);
	r->p_pid = 720;	// now only the session holds 700
	sx_xunlock(&proctree_lock);
	EXPECT_EQ(next_after(699), 701);
}

TEST_F(PidTest, ZombiesKeepTheirPids)
{
	proc *p = add(800);
	sx_xlock(&allproc_lock);
	allproc.remove(p);
	list_head<proc, &proc::p_hash>::remove(p);
	zombproc.insert_head(p);
	p->p_state = PRS_ZOMBIE;
	sx_xunlock(&allproc_lock);
	EXPECT_EQ(next_after(799), 801);
	EXPECT_EQ(pfind(800), nullptr);
	proc *z = zpfind(800);
	EXPECT_EQ(z, p);
	if (z != nullptr)
		mtx_unlock(&z->p_mtx);
	// Back among the living for the tear-down.
	sx_xlock(&allproc_lock);
	zombproc.remove(p);
	proc_hash_insert(p);
	p->p_state = PRS_NORMAL;
	sx_xunlock(&allproc_lock);
}

TEST_F(PidTest, RandomPidsStayWithinTheModulus)
{
	arc4_init(nullptr);	// start-up seeds the generator
	randompid = 100;
	pid_t last = 1000;
	bool jumped = false;
	for (int i = 0; i < 20; i++) {
		pid_t pid = next_after(last);
		EXPECT_GT(pid, last);
		EXPECT_LE(pid, last + 100);
		jumped |= pid != last + 1;
		last = pid;
	}
	EXPECT_TRUE(jumped);
}

TEST_F(PidTest, RandompidSysctlClampsItsValue)
{
	struct {
		int written;
		int stored;
	} cases[] = {{0, 0}, {1, 0}, {2, 100}, {99, 100}, {100, 100}, {5000, 5000},
		{99899, 99899}, {99900, 99899}, {-1, 99899}};
	for (auto c : cases) {
		EXPECT_EQ(sysctl_set("kern.randompid", c.written), 0);
		EXPECT_EQ(sysctl_get("kern.randompid"), c.stored) << c.written;
	}
}

TEST_F(PidTest, LookupsGoThroughTheHashAndSkipNewProcesses)
{
	// More processes than hash buckets, so chains hold several.
	std::vector<proc *> ps;
	for (pid_t pid = 900; pid < 900 + pid_t(pidhash) + 40; pid++)
		ps.push_back(add(pid));
	for (proc *p : ps) {
		proc *f = pfind(p->p_pid);
		ASSERT_EQ(f, p);
		mtx_unlock(&f->p_mtx);
	}
	EXPECT_EQ(pfind(899), nullptr);
	EXPECT_FALSE(pid_exists(899));
	EXPECT_TRUE(pid_exists(900));
	ps[3]->p_state = PRS_NEW;
	EXPECT_EQ(pfind(ps[3]->p_pid), nullptr);
	EXPECT_FALSE(pid_exists(ps[3]->p_pid));
	ps[3]->p_state = PRS_NORMAL;
	EXPECT_EQ(sysctl_get("kern.lastpid"), lastpid);
}

} // namespace
} // namespace kernel
