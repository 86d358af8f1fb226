// wait's side of the process life: zombies collected by their parent,
// the selection by pid and group, the options, and the Linux-style
// thread children kept apart.
#include <gtest/gtest.h>

#include "proc_fixture.h"
#include "sys/errno.h"
#include "sys/resource.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

class WaitTest : public ProcTest {
protected:
	void SetUp() override
	{
		ProcTest::SetUp();
		saved_nprocs = nprocs;
		parent = make_proc(3000);
	}
	void TearDown() override
	{
		drop_proc(parent);
		nprocs = saved_nprocs;
		ProcTest::TearDown();
	}
	// A child of the parent that has exited with the given status word.
	proc *zombie(pid_t pid, int xstat, int sigparent = 20)
	{
		proc *p = make_proc(pid, parent);
		p->p_ucred = crhold(proc0.p_ucred);
		(void)chgproccnt(p->p_ucred->cr_ruidinfo, 1, 0);
		p->p_sigparent = sigparent;
		sx_xlock(&allproc_lock);
		allproc.remove(p);
		list_head<proc, &proc::p_hash>::remove(p);
		zombproc.insert_head(p);
		sx_xunlock(&allproc_lock);
		p->p_xstat = u_short(xstat);
		p->p_state = PRS_ZOMBIE;
		nprocs++;
		return p;
	}
	proc *running(pid_t pid)
	{
		proc *p = make_proc(pid, parent);
		p->p_sigparent = 20;
		return p;
	}
	// kern_wait as the parent.
	int wait_as_parent(pid_t pid, int *status, int options)
	{
		thread *td = curthread;
		proc *self = td->td_proc;
		td->td_proc = parent;
		int error = kern_wait(td, pid, status, options, nullptr);
		td->td_proc = self;
		return error;
	}
	proc *parent = nullptr;
	int saved_nprocs = 0;
};

TEST_F(WaitTest, ZombieCollectedOnce)
{
	zombie(3001, 7 << 8);
	int before = nprocs;
	int status = -1;
	ASSERT_EQ(wait_as_parent(-1, &status, 0), 0);
	EXPECT_EQ(curthread->td_retval[0], 3001);
	EXPECT_EQ(status, 7 << 8);
	EXPECT_EQ(nprocs, before - 1);
	EXPECT_EQ(zpfind(3001), nullptr);
	EXPECT_EQ(parent->p_children.first(), nullptr);
	// Nothing left to wait for.
	EXPECT_EQ(wait_as_parent(-1, &status, 0), ECHILD);
}

TEST_F(WaitTest, SelectionAndOptions)
{
	proc *r = running(3002);
	zombie(3003, 1 << 8);
	int status = -1;
	// Only the running child matches: nothing ready, no block.
	ASSERT_EQ(wait_as_parent(3002, &status, WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 0);
	EXPECT_EQ(wait_as_parent(4000, &status, WAIT_NOHANG), ECHILD);
	EXPECT_EQ(wait_as_parent(-1, &status, 0x8), EINVAL);
	// By group: both are in the parent's group (pid 0 means that group).
	ASSERT_EQ(wait_as_parent(0, &status, WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 3003);
	EXPECT_EQ(wait_as_parent(-(parent->p_pgrp->pg_id + 1000), &status, WAIT_NOHANG), ECHILD);
	drop_proc(r);
}

TEST_F(WaitTest, LinuxThreadChildrenApart)
{
	zombie(3004, 0, 30);	// signals its parent with SIGUSR1
	int status = -1;
	EXPECT_EQ(wait_as_parent(-1, &status, WAIT_NOHANG), ECHILD);
	ASSERT_EQ(wait_as_parent(-1, &status, WAIT_LINUXCLONE | WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 3004);
}

TEST_F(WaitTest, StoppedChildReportedOnce)
{
	proc *r = running(3005);
	r->p_flag |= P_STOPPED_SIG;
	r->p_xstat = 17;
	r->p_suspcount = r->p_numthreads;
	int status = -1;
	// Untraced: only with the report-stopped option.
	ASSERT_EQ(wait_as_parent(-1, &status, WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 0);
	ASSERT_EQ(wait_as_parent(-1, &status, WAIT_UNTRACED | WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 3005);
	EXPECT_EQ(status, (17 << 8) | 0x7f);
	ASSERT_EQ(wait_as_parent(-1, &status, WAIT_UNTRACED | WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 0);
	// Continued: reported once with the continued option.
	r->p_flag = (r->p_flag & ~(P_STOPPED_SIG | P_WAITED)) | P_CONTINUED;
	ASSERT_EQ(wait_as_parent(-1, &status, WAIT_CONTINUED | WAIT_NOHANG), 0);
	EXPECT_EQ(curthread->td_retval[0], 3005);
	EXPECT_EQ(status, 19);
	EXPECT_FALSE(r->p_flag & P_CONTINUED);
	drop_proc(r);
}

} // namespace

} // namespace kernel
