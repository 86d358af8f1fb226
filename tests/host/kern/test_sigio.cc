// SIGIO ownership records: setting, replacing and clearing an owner, the
// session rule, group owners and the controlling-terminal filter, and an
// exiting owner clearing the objects' slots.

#include <gtest/gtest.h>

#include "../signal/sig_catch.h"
#include "../sched/sched_fixture.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"

namespace kernel {

namespace {

constexpr int SIG = 23;

struct Owner {
	bool leave = false;
	bool own_session = false;
	sigio *slot = nullptr;	// set from inside the owner
	int group_error = -1;
};

void
owner_body(void *arg)
{
	auto *o = static_cast<Owner *>(arg);
	{
		// The owner catches the signal (it is ignored by default).
		sig_catch_blocked c(curthread, SIG);
		if (o->own_session) {
			setsid_args sa = {};
			if (setsid(curthread, &sa) == 0)
				o->group_error = fsetown(-curthread->td_proc->p_pid, &o->slot);
		}
		while (!o->leave)
			(void)tsleep(o, PWAIT, "owner", 0);
	}
	kthread_exit(0);
}

class SigioTest : public SchedTest {};

} // namespace

TEST_F(SigioTest, ProcessOwnerIsReplacedSignalledAndClearedByExit)
{
	Owner o;
	proc *p = start(owner_body, &o, PRI_MIN_KERN)->td_proc;
	host_yield();
	sigio *slot = nullptr;
	ASSERT_EQ(fsetown(p->p_pid, &slot), 0);
	EXPECT_EQ(fgetown(&slot), p->p_pid);
	ASSERT_EQ(fsetown(p->p_pid, &slot), 0);	// the first record is freed
	EXPECT_EQ(p->p_sigiolst.first(), slot);
	EXPECT_EQ(sigiolst::next(slot), nullptr);

	sig_clear(p, SIG);
	pgsigio(&slot, SIG, 0);
	EXPECT_TRUE(sig_pending(p, SIG));

	o.leave = true;
	wakeup(&o);
	host_run_threads();
	EXPECT_EQ(slot, nullptr);	// the exit emptied the slot
	EXPECT_EQ(fgetown(&slot), 0);
	pgsigio(&slot, SIG, 0);		// no owner: nothing happens
}

TEST_F(SigioTest, ErrorsLeaveTheSlotAlone)
{
	sigio *slot = nullptr;
	EXPECT_EQ(fsetown(77777, &slot), ESRCH);
	EXPECT_EQ(fsetown(-77777, &slot), ESRCH);
	EXPECT_EQ(slot, nullptr);
	EXPECT_EQ(fsetown(0, &slot), 0);
	EXPECT_EQ(slot, nullptr);
	funsetown(&slot);	// clearing an empty slot is harmless
}

TEST_F(SigioTest, GroupOwnerInAnotherSession)
{
	Owner o;
	o.own_session = true;
	proc *p = start(owner_body, &o, PRI_MIN_KERN)->td_proc;
	host_yield();
	ASSERT_EQ(o.group_error, 0);
	EXPECT_EQ(fgetown(&o.slot), -p->p_pid);
	EXPECT_EQ(p->p_pgrp->pg_sigiolst.first(), o.slot);

	// The owner's session is not the caller's.
	sigio *mine = nullptr;
	EXPECT_EQ(fsetown(p->p_pid, &mine), EPERM);
	EXPECT_EQ(fsetown(-p->p_pid, &mine), EPERM);
	EXPECT_EQ(mine, nullptr);

	// Members without a controlling terminal are skipped when asked.
	sig_clear(p, SIG);
	pgsigio(&o.slot, SIG, 1);
	EXPECT_FALSE(sig_pending(p, SIG));
	pgsigio(&o.slot, SIG, 0);
	EXPECT_TRUE(sig_pending(p, SIG));

	funsetown(&o.slot);
	EXPECT_EQ(o.slot, nullptr);
	EXPECT_TRUE(p->p_pgrp->pg_sigiolst.empty());
	o.leave = true;
	wakeup(&o);
	host_run_threads();
}

} // namespace kernel
