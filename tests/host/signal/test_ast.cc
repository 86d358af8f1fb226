/*
 * Calls ast on a hand-filled trapframe and checks what it does with work left flagged on the
 * thread and process. A test sets a flag or posts a signal on the shared proc0 and thread0, calls
 * ast to imitate one return to user mode, then reads the result from the frame, the bytes in mem
 * that serve as the user stack, and the pending sets. What a test changes in those globals must be
 * undone before the next test runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sig_fixture.h"
#include "sys/errno.h"
#include "sys/resource.h"
#include "machine/frame.h"
#include "machine/host_console.h"
#include "machine/pcb.h"
#include "machine/sigframe.h"

namespace kernel {

extern "C" void ast(trapframe *framep);

namespace {

constexpr uint32_t AST_ESP = 0x9000;

// The way back to user mode: what ast does with the work flagged while
// the thread was in the kernel.
class Ast : public UserFrameTest {
protected:
	void SetUp() override
	{
		UserFrameTest::SetUp();
		f.tf_esp = int(AST_ESP);
		f.tf_eflags = int(PSL_I | 0x2);
	}
	void TearDown() override
	{
		proc0.p_sflag &= ~(PS_ALRMPEND | PS_PROFPEND | PS_XCPU);
		UserFrameTest::TearDown();
	}
	// The user stack pointer doubles as an offset into mem, so this finds a frame only once ast
	// has moved tf_esp down to one.
	sigframe &frame() { return *reinterpret_cast<sigframe *>(mem.data() + f.tf_esp); }
};

TEST_F(Ast, PendingCaughtSignalRunsItsHandlerWithTheCatchMask)
{
	sigaction_u a = {HANDLER, SIGACT_RESTART, set_of({SIGNO_TERM})};
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR1, &a, nullptr, 0), 0);
	// A mask set before the delivery lets the test tell the mask saved in the frame, {INT}, from
	// the one in force in the handler.
	thread0.td_sigmask = set_of({SIGNO_INT});
	post(&proc0, SIGNO_USR1);
	ASSERT_TRUE(thread0.td_flags & TDF_NEEDSIGCHK);
	ast(&f);
	EXPECT_EQ(uint32_t(f.tf_eip), 0xbfbeeff0u - 96);
	EXPECT_EQ(frame().sf_signum, SIGNO_USR1);
	EXPECT_EQ(frame().sf_ahu, HANDLER);
	EXPECT_TRUE(SIGSETEQ(frame().sf_uc.uc_sigmask, set_of({SIGNO_INT})));
	// While the handler runs: the old mask, its catch mask and itself.
	EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_INT, SIGNO_TERM, SIGNO_USR1})));
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_USR1));
	EXPECT_FALSE(thread0.td_flags & (TDF_NEEDSIGCHK | TDF_ASTPENDING));
}

TEST_F(Ast, ResetOnCatchAndNoDefer)
{
	ASSERT_EQ(act(SIGNO_USR2, HANDLER, SIGACT_RESETHAND | SIGACT_NODEFER), 0);
	post(&proc0, SIGNO_USR2);
	ast(&f);
	EXPECT_EQ(frame().sf_signum, SIGNO_USR2);
	EXPECT_FALSE(SIGISMEMBER(thread0.td_sigmask, SIGNO_USR2));
	EXPECT_EQ(proc0.p_sigacts->ps_sigact[SIGNO_USR2 - 1], SIGACT_DFL);
}

TEST_F(Ast, SuspendMaskIsRestoredByTheHandlersReturn)
{
	ASSERT_EQ(act(SIGNO_USR1, HANDLER), 0);
	thread0.td_oldsigmask = set_of({SIGNO_HUP});
	thread0.td_pflags |= TDP_OLDMASK;
	post(&proc0, SIGNO_USR1);
	ast(&f);
	EXPECT_TRUE(SIGSETEQ(frame().sf_uc.uc_sigmask, set_of({SIGNO_HUP})));
	EXPECT_FALSE(thread0.td_pflags & TDP_OLDMASK);
}

TEST_F(Ast, SeveralPendingSignalsAreDeliveredLowestFirstInOnePass)
{
	ASSERT_EQ(act(SIGNO_USR1, HANDLER), 0);
	ASSERT_EQ(act(SIGNO_HUP, HANDLER + 16), 0);
	// Posted in the reverse of the delivery order, so the result shows that the signal number
	// decides and not the time of posting.
	post(&proc0, SIGNO_USR1);
	post(&proc0, SIGNO_HUP);
	ast(&f);
	// The last frame built is on top: USR1's, over HUP's.
	EXPECT_EQ(frame().sf_signum, SIGNO_USR1);
	// The context saved for USR1 holds the stack pointer left by the first delivery, which is
	// where HUP's frame starts.
	auto *below = reinterpret_cast<sigframe *>(mem.data() + frame().sf_uc.uc_mcontext.mc_esp);
	EXPECT_EQ(below->sf_signum, SIGNO_HUP);
	EXPECT_EQ(proc0.p_sigdepth, 2);
}

TEST_F(Ast, TimerExpiriesPostTheirSignals)
{
	sig_catch_blocked vt(&thread0, SIGNO_VTALRM), pr(&thread0, SIGNO_PROF);
	proc0.p_sflag |= PS_ALRMPEND | PS_PROFPEND;
	ast(&f);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_VTALRM));
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_PROF));
	EXPECT_FALSE(proc0.p_sflag & (PS_ALRMPEND | PS_PROFPEND));
}

TEST_F(Ast, AKeptFpuExceptionIsTakenOnce)
{
	thread0.td_pcb->pcb_flags |= PCB_NPXTRAP;
	ast(&f);
	EXPECT_FALSE(thread0.td_pcb->pcb_flags & PCB_NPXTRAP);
	// The host's FPU reports no exception code: nothing is posted.
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_FPE));
}

TEST_F(Ast, CpuLimitWarnsBelowTheHardLimitAndKillsAtIt)
{
	plimit *saved = proc0.p_limit;
	proc0.p_limit = lim_alloc();
	proc0.p_limit->pl_rlimit[RLIMIT_CPU] = {10, 20};
	proc0.p_cpulimit = 10;
	sig_catch_blocked xcpu(&thread0, SIGNO_XCPU);
	proc0.p_rux.rux_runtime.sec = 12;
	proc0.p_sflag |= PS_XCPU;
	ast(&f);
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_XCPU));
	// A runtime of 12 is past the soft limit of 10 but under the hard limit of 20: the process is
	// warned, and the next warning point moves on from 10 to 15.
	EXPECT_EQ(proc0.p_cpulimit, 15);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_KILL));
	proc0.p_rux.rux_runtime.sec = 20;
	proc0.p_sflag |= PS_XCPU;
	// Without this the first warning would still be pending and hide whether the second pass posts
	// another.
	sig_clear(&proc0, SIGNO_XCPU);
	host_console_clear();
	ast(&f);	// SIGKILL waits for the next return: this pass took its flags already
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_KILL));
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_XCPU));
	EXPECT_EQ(proc0.p_cpulimit, 15);
	EXPECT_NE(std::strstr(host_console_text(), "was killed: exceeded maximum CPU limit\n"), nullptr);
	sig_clear(&proc0, SIGNO_KILL);
	proc0.p_rux.rux_runtime.sec = 0;
	proc0.p_cpulimit = RLIM_INFINITY;
	lim_free(proc0.p_limit);
	proc0.p_limit = saved;
}

} // namespace
} // namespace kernel
