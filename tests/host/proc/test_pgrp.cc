#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../signal/sig_catch.h"
#include "proc_fixture.h"

namespace kernel {
namespace {

constexpr int SIGHUP_NUM = 1;
constexpr int SIGCONT_NUM = 19;

class PgrpTest : public ProcTest {
protected:
	void TearDown() override
	{
		for (auto it = made.rbegin(); it != made.rend(); ++it)
			drop_proc(*it);
		made.clear();
		ProcTest::TearDown();
	}

	proc *add(pid_t pid, proc *parent = &proc0)
	{
		proc *p = make_proc(pid, parent);
		made.push_back(p);
		return p;
	}

	// The system-call handlers run in the caller's thread: the test's
	// thread stands in for a thread of `caller` during the call.
	static int call_setsid(proc *caller, int *retval = nullptr)
	{
		thread *td = curthread;
		proc *self = td->td_proc;
		td->td_proc = caller;
		setsid_args a = {};
		int error = setsid(td, &a);
		td->td_proc = self;
		if (retval != nullptr)
			*retval = int(td->td_retval[0]);
		return error;
	}

	static int new_session_for(proc *p)
	{
		int sid = -1;
		EXPECT_EQ(call_setsid(p, &sid), 0);
		return sid;
	}

	static int set_pgid(proc *caller, pid_t pid, pid_t pgid)
	{
		thread *td = curthread;
		proc *self = td->td_proc;
		td->td_proc = caller;
		setpgid_args a = {pid, pgid};
		int error = setpgid(td, &a);
		td->td_proc = self;
		return error;
	}

	static bool group_exists(pid_t pgid)
	{
		sx_xlock(&proctree_lock);
		pgrp *pg = pgfind(pgid);
		if (pg != nullptr)
			mtx_unlock(&pg->pg_mtx);
		sx_xunlock(&proctree_lock);
		return pg != nullptr;
	}

	std::vector<proc *> made;
};

TEST_F(PgrpTest, SetsidMakesAGroupAndASessionLedByTheCaller)
{
	std::strcpy(proc0.p_pgrp->pg_session->s_login, "root");
	proc *p = add(2000);
	p->p_flag |= P_CONTROLT;
	pgrp *old = p->p_pgrp;
	EXPECT_EQ(new_session_for(p), 2000);
	ASSERT_NE(p->p_pgrp, old);
	pgrp *pg = p->p_pgrp;
	EXPECT_EQ(pg->pg_id, 2000);
	EXPECT_EQ(pg->pg_members.first(), p);
	EXPECT_EQ(pg->pg_jobc, 0);
	session *s = pg->pg_session;
	EXPECT_EQ(s->s_count, 1u);
	EXPECT_EQ(s->s_leader, p);
	EXPECT_EQ(s->s_sid, 2000);
	EXPECT_STREQ(s->s_login, "root");
	EXPECT_FALSE(p->p_flag & P_CONTROLT);
	EXPECT_TRUE(group_exists(2000));
	// A group leader cannot start another session.
	EXPECT_EQ(call_setsid(p), EPERM);
	EXPECT_EQ(p->p_pgrp, pg);
}

TEST_F(PgrpTest, SetsidRefusedWhenAGroupHasTheCallersPid)
{
	proc *leader = add(2100);
	EXPECT_EQ(new_session_for(leader), 2100);
	proc *q = add(2101, leader);
	EXPECT_EQ(set_pgid(leader, 2101, 2100), 0);
	// Group 2101 is made by q and then q moves back: nobody is left in
	// it, so the pid is free again; a group named 2101 held by another
	// member blocks setsid.
	proc *r = add(2102, leader);
	EXPECT_EQ(set_pgid(leader, 2102, 2100), 0);
	EXPECT_EQ(set_pgid(leader, 2101, 0), 0);	// q leads group 2101
	EXPECT_EQ(set_pgid(leader, 2102, 2101), 0);	// r joins it
	EXPECT_EQ(set_pgid(leader, 2101, 2100), 0);	// q leaves; r stays
	EXPECT_TRUE(group_exists(2101));
	EXPECT_EQ(r->p_pgrp->pg_id, 2101);
	EXPECT_EQ(call_setsid(q), EPERM);
}

TEST_F(PgrpTest, MovingBetweenGroupsAndTheLastMemberLeaving)
{
	proc *p = add(2200);
	EXPECT_EQ(new_session_for(p), 2200);
	session *s = p->p_pgrp->pg_session;
	proc *c = add(2201, p);
	EXPECT_EQ(set_pgid(p, 2201, 2200), 0);	// c into p's group
	EXPECT_EQ(c->p_pgrp, p->p_pgrp);

	// A new group in the same session raises the session's count.
	EXPECT_EQ(set_pgid(p, 2201, 0), 0);
	EXPECT_EQ(c->p_pgrp->pg_id, 2201);
	EXPECT_EQ(c->p_pgrp->pg_session, s);
	EXPECT_EQ(s->s_count, 2u);
	EXPECT_EQ(c->p_pgrp->pg_jobc, 1);	// c's parent is outside, same session

	// Back into the leader's group: group 2201 goes with its last member.
	uint64_t pgrp_frees = frees(M_PGRP);
	EXPECT_EQ(set_pgid(p, 2201, 2200), 0);
	EXPECT_FALSE(group_exists(2201));
	// The group and the record setpgid had ready but did not need.
	EXPECT_EQ(frees(M_PGRP), pgrp_frees + 2);
	EXPECT_EQ(s->s_count, 1u);
	EXPECT_EQ(c->p_pgrp, p->p_pgrp);

	// The last group of a session releases the session too.
	uint64_t sess_frees = frees(M_SESSION);
	sx_xlock(&proctree_lock);
	leavepgrp(c);
	(void)enterthispgrp(c, proc0.p_pgrp);
	leavepgrp(p);
	(void)enterthispgrp(p, proc0.p_pgrp);
	sx_xunlock(&proctree_lock);
	EXPECT_FALSE(group_exists(2200));
	EXPECT_EQ(frees(M_SESSION), sess_frees + 1);
}

TEST_F(PgrpTest, SetpgidErrors)
{
	proc *p = add(2300);
	EXPECT_EQ(new_session_for(p), 2300);
	proc *c = add(2301, p);
	EXPECT_EQ(set_pgid(p, 2301, 2300), 0);
	proc *stranger = add(2302);
	struct {
		proc *caller;
		pid_t pid, pgid;
		int error;
	} cases[] = {
		{p, 2301, -1, EINVAL},
		{p, 2399, 0, ESRCH},		// no such process
		{c, 2300, 2300, ESRCH},		// the parent is no descendant
		{p, 2302, 0, ESRCH},		// nor is a stranger
		{p, 0, 2300, EPERM},		// a session leader stays put
		{p, 2301, 2350, EPERM},		// no group 2350, and not c's pid
		{stranger, 0, 2300, EPERM},	// group of another session
	};
	for (auto &t : cases)
		EXPECT_EQ(set_pgid(t.caller, t.pid, t.pgid), t.error) << t.pid << " " << t.pgid;
	c->p_flag |= P_EXEC;
	EXPECT_EQ(set_pgid(p, 2301, 0), EACCES);
	c->p_flag &= ~P_EXEC;
	EXPECT_EQ(set_pgid(p, 2301, 2300), 0);	// already there: nothing changes
	EXPECT_EQ(c->p_pgrp->pg_id, 2300);
}

// Group B holds c, whose parent p is in group A of the same session. When
// p leaves for another session nobody can continue B's members by job
// control: they get SIGHUP and SIGCONT, but only if one is stopped.
TEST_F(PgrpTest, OrphanedGroupIsSignalledOnlyWhenAMemberIsStopped)
{
	for (bool stopped : {false, true}) {
		SCOPED_TRACE(stopped);
		pid_t base = stopped ? 2500 : 2400;
		proc *p = add(base);
		EXPECT_EQ(new_session_for(p), base);
		proc *c = add(base + 1, p);
		proc *d = add(base + 2, p);
		EXPECT_EQ(set_pgid(p, base + 1, base), 0);
		EXPECT_EQ(set_pgid(p, base + 2, base), 0);
		EXPECT_EQ(set_pgid(p, base + 1, 0), 0);
		EXPECT_EQ(set_pgid(p, base + 2, base + 1), 0);
		pgrp *b = c->p_pgrp;
		EXPECT_EQ(b->pg_jobc, 2);
		for (proc *q : {c, d})
			for (int s : {SIGHUP_NUM, SIGCONT_NUM})
				sig_clear(q, s);
		if (stopped)
			d->p_flag |= P_STOPPED_SIG;

		sx_xlock(&proctree_lock);
		(void)enterpgrp(p, base + 5, new_pgrp(), new_session());
		sx_xunlock(&proctree_lock);
		EXPECT_EQ(b->pg_jobc, 0);
		// SIGHUP waits in both; SIGCONT continues the stopped one (and
		// is taken by it) and waits in the other.
		EXPECT_EQ(sig_pending(c, SIGHUP_NUM), stopped);
		EXPECT_EQ(sig_pending(d, SIGHUP_NUM), stopped);
		EXPECT_EQ(sig_pending(c, SIGCONT_NUM), stopped);
		EXPECT_FALSE(sig_pending(d, SIGCONT_NUM));
		EXPECT_FALSE(d->p_flag & P_STOPPED_SIG);
		EXPECT_EQ((d->p_flag & P_CONTINUED) != 0, stopped);
		for (proc *q : {c, d})
			for (int s : {SIGHUP_NUM, SIGCONT_NUM})
				sig_clear(q, s);
		d->p_flag &= ~P_CONTINUED;
		d->p_flag &= ~P_STOPPED_SIG;
	}
}

TEST_F(PgrpTest, DumpListsGroupsAndMembers)
{
	proc *p = add(2600);
	EXPECT_EQ(new_session_for(p), 2600);
	cninit();
	host_console_clear();
	pgrpdump();
	std::string out = host_console_text();
	EXPECT_NE(out.find("pgid 2600, sess "), std::string::npos) << out;
	EXPECT_NE(out.find("\t\tpid 2600 addr "), std::string::npos) << out;
	EXPECT_NE(out.find("\tindx "), std::string::npos);
}

} // namespace
} // namespace kernel
