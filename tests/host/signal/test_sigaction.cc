/*
 * Checks the signal calls that set up state rather than deliver: installing actions, changing the
 * mask, the alternate stack, the reset at exec, and waiting for a signal. The tests call the
 * kernel functions directly, compare the error, then look into the sigacts, the thread's mask and
 * the pending sets for what was recorded. Calls that take user pointers get addresses in a host
 * window over a local vector, so an address beyond its end serves as a bad pointer. The window
 * must be cleared before that vector goes away.
 */
#include <gtest/gtest.h>

#include "sig_fixture.h"
#include "sys/errno.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

using SigAction = SigTest;

TEST_F(SigAction, SetsAreFourWordsAndTheLowestSignalIsFound)
{
	sigset_t s;
	SIGEMPTYSET(s);
	EXPECT_EQ(sig_ffs(&s), 0);
	SIGADDSET(s, 128);
	// Signal n is bit (n - 1) % 32 of word (n - 1) / 32: 128 gives bit 31 of word 3, and 33 below
	// gives bit 0 of word 1.
	EXPECT_EQ(s.__bits[3], 0x80000000u);
	EXPECT_EQ(sig_ffs(&s), 128);
	SIGADDSET(s, 33);
	EXPECT_EQ(s.__bits[1], 1u);
	EXPECT_EQ(sig_ffs(&s), 33);
	SIGFILLSET(s);
	SIG_CANTMASK(s);
	EXPECT_EQ(s.__bits[0], ~0x10100u);	// SIGKILL 0x100, SIGSTOP 0x10000
	EXPECT_EQ(sig_ffs(&s), 1);
}

TEST_F(SigAction, InvalidSignalsAndTheUncatchableTwo)
{
	EXPECT_EQ(act(0, HANDLER), EINVAL);
	EXPECT_EQ(act(129, HANDLER), EINVAL);
	EXPECT_EQ(act(SIGNO_KILL, HANDLER), EINVAL);
	EXPECT_EQ(act(SIGNO_STOP, SIGACT_IGN), EINVAL);
	// Only catching or ignoring these two is refused; asking for the default succeeds.
	EXPECT_EQ(act(SIGNO_KILL, SIGACT_DFL), 0);
	EXPECT_EQ(act(128, HANDLER), 0);	// every signal up to 128 has an action
	// The old interface knows only signals 1..31.
	osigaction_args oa = {32, nullptr, nullptr};
	// Both pointers are null, so the signal number alone is on trial. 32 fails here and passes in
	// the newer call below.
	EXPECT_EQ(osigaction(&thread0, &oa), EINVAL);
	sigaction_args na = {32, nullptr, nullptr};
	EXPECT_EQ(sigaction(&thread0, &na), 0);
	osigvec_args ov = {0, nullptr, nullptr};
	EXPECT_EQ(osigvec(&thread0, &ov), EINVAL);
}

// What is installed is what is read back, flag by flag.
TEST_F(SigAction, FlagsAndMaskReadBack)
{
	static const int flag_cases[] = {
		0, SIGACT_RESTART, SIGACT_ONSTACK | SIGACT_RESTART, SIGACT_RESETHAND,
		SIGACT_NODEFER, SIGACT_SIGINFO | SIGACT_RESTART,
	};
	for (int flags : flag_cases) {
		SCOPED_TRACE(flags);
		sigaction_u a = {};
		a.sa_handler_addr = HANDLER;
		a.sa_flags = flags;
		// Signal 100 lies in the fourth word, so its survival shows that the whole mask is stored
		// and not just the first 32 signals.
		a.sa_mask = set_of({SIGNO_INT, SIGNO_KILL, SIGNO_STOP, 100});
		ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR1, &a, nullptr, 0), 0);
		sigaction_u o = {};
		ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR1, nullptr, &o, 0), 0);
		EXPECT_EQ(o.sa_handler_addr, HANDLER);
		EXPECT_EQ(o.sa_flags, flags);
		// The unblockable two never enter a handler's mask.
		EXPECT_TRUE(SIGSETEQ(o.sa_mask, set_of({SIGNO_INT, 100})));
	}
}

TEST_F(SigAction, ChildFlagsAndTheFirstProcess)
{
	EXPECT_EQ(act(SIGNO_CHLD, HANDLER, SIGACT_NOCLDSTOP | SIGACT_NOCLDWAIT), 0);
	sigaction_u o = {};
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_CHLD, nullptr, &o, 0), 0);
	EXPECT_EQ(o.sa_flags & (SIGACT_NOCLDSTOP | SIGACT_NOCLDWAIT),
	    SIGACT_NOCLDSTOP | SIGACT_NOCLDWAIT);
	EXPECT_EQ(proc0.p_sigacts->ps_flag & PS_NOCLDSTOP, PS_NOCLDSTOP);
	EXPECT_EQ(proc0.p_sigacts_flag & PS_NOCLDWAIT, PS_NOCLDWAIT);
	EXPECT_EQ(act(SIGNO_CHLD, SIGACT_IGN), 0);
	// Ignoring SIGCHLD is recorded in a flag of its own, and this install drops the NOCLDWAIT set
	// by the one before.
	EXPECT_EQ(proc0.p_sigacts->ps_flag & PS_CLDSIGIGN, PS_CLDSIGIGN);
	EXPECT_EQ(proc0.p_sigacts_flag & PS_NOCLDWAIT, 0);

	// Process 1 keeps collecting its children.
	pid_t saved = proc0.p_pid;
	proc0.p_pid = 1;
	EXPECT_EQ(act(SIGNO_CHLD, HANDLER, SIGACT_NOCLDWAIT), 0);
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_CHLD, nullptr, &o, 0), 0);
	EXPECT_EQ(o.sa_flags & SIGACT_NOCLDWAIT, 0);
	proc0.p_pid = saved;
}

TEST_F(SigAction, IgnoringDiscardsWhatIsPending)
{
	// Blocked, the signal stays pending after the post; otherwise there would be nothing waiting
	// for the ignore to discard.
	sig_catch_blocked hold(&thread0, SIGNO_USR2);
	post(&proc0, SIGNO_USR2);
	ASSERT_TRUE(sig_pending(&proc0, SIGNO_USR2));
	EXPECT_EQ(act(SIGNO_USR2, SIGACT_IGN), 0);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_USR2));
	post(&proc0, SIGNO_USR2);	// and what comes later
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_USR2));
	// A default action of "ignore" discards too; SIGCONT is never
	// simply ignored (its continuing happens at posting).
	EXPECT_TRUE(SIGISMEMBER(proc0.p_sigacts->ps_sigignore, SIGNO_CHLD));
	EXPECT_EQ(act(SIGNO_CONT, SIGACT_IGN), 0);
	EXPECT_FALSE(SIGISMEMBER(proc0.p_sigacts->ps_sigignore, SIGNO_CONT));
}

TEST_F(SigAction, OldInterfacesConvertTheirLayouts)
{
	std::vector<uint8_t> mem(0x2000);
	// User address n now means mem[n]. The vector ends at 0x2000, which puts the 0x5000 used
	// further down out of reach.
	host_set_user_window(mem.data(), mem.size());
	auto *sv = reinterpret_cast<sigvec_u *>(mem.data() + 0x100);
	*sv = {HANDLER, sig_bit(SIGNO_INT), SV_INTERRUPT};
	osigvec_args va = {SIGNO_USR1, user_ptr<sigvec_u>::from_addr(0x100),
	    user_ptr<sigvec_u>::from_addr(0x200)};
	EXPECT_EQ(osigvec(&thread0, &va), 0);
	// "Interrupt" is the absence of restart.
	EXPECT_TRUE(SIGISMEMBER(proc0.p_sigacts->ps_sigintr, SIGNO_USR1));
	EXPECT_TRUE(SIGISMEMBER(proc0.p_sigacts->ps_osigset, SIGNO_USR1));
	// A null new vector turns the call into a plain read of the current action into 0x200.
	va.nsv = nullptr;
	EXPECT_EQ(osigvec(&thread0, &va), 0);
	auto *out = reinterpret_cast<sigvec_u *>(mem.data() + 0x200);
	EXPECT_EQ(out->sv_handler, HANDLER);
	EXPECT_EQ(out->sv_mask, sig_bit(SIGNO_INT));
	EXPECT_EQ(out->sv_flags, SV_INTERRUPT);

	sigaction_args qa = {SIGNO_USR2, user_ptr<sigaction_u>::from_addr(0x300), nullptr};
	auto *qs = reinterpret_cast<sigaction_u *>(mem.data() + 0x300);
	*qs = {HANDLER, SIGACT_RESTART, {}};
	EXPECT_EQ(quilmar4_sigaction(&thread0, &qa), 0);
	EXPECT_TRUE(SIGISMEMBER(proc0.p_sigacts->ps_quilmar4, SIGNO_USR2));
	qa.act = user_ptr<sigaction_u>::from_addr(0x5000);	// outside the window
	EXPECT_EQ(sigaction(&thread0, &qa), EFAULT);
	host_clear_user_window();
}

struct mask_case {
	int how;
	sigset_t before, arg;
	// Nonzero selects the one-word form of the call, in which SETMASK keeps signals above 32 as
	// they were.
	int old;
	int error;
	sigset_t after;
};

TEST_F(SigAction, MaskChanges)
{
	sigset_t hi;
	SIGEMPTYSET(hi);
	SIGADDSET(hi, 40);
	const mask_case cases[] = {
		{SIGPROCMASK_BLOCK, set_of({1}), set_of({2, SIGNO_KILL, SIGNO_STOP}), 0, 0, set_of({1, 2})},
		{SIGPROCMASK_UNBLOCK, set_of({1, 2}), set_of({2}), 0, 0, set_of({1})},
		{SIGPROCMASK_SETMASK, set_of({1, 40}), set_of({3, SIGNO_KILL}), 0, 0, set_of({3})},
		// The one-word form replaces the first word only.
		{SIGPROCMASK_SETMASK, set_of({1, 40}), set_of({3}), 1, 0, set_of({3, 40})},
		{7, set_of({1}), set_of({2}), 0, EINVAL, set_of({1})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.how);
		thread0.td_sigmask = c.before;
		sigset_t old;
		// The old mask is reported even when the request is refused: for how = 7 the call answers
		// EINVAL, yet old must still equal before.
		EXPECT_EQ(kern_sigprocmask(&thread0, c.how, &c.arg, &old, c.old), c.error);
		EXPECT_TRUE(SIGSETEQ(old, c.before));
		EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, c.after));
	}
	// osigblock and osigsetmask answer the old first word and never
	// block the unblockable two.
	SIGEMPTYSET(thread0.td_sigmask);
	osigblock_args ba = {~0u};
	EXPECT_EQ(osigblock(&thread0, &ba), 0);
	EXPECT_EQ(thread0.td_retval[0], 0);
	EXPECT_EQ(thread0.td_sigmask.__bits[0], ~0x10100u);
	osigsetmask_args sa = {sig_bit(5)};
	EXPECT_EQ(osigsetmask(&thread0, &sa), 0);
	// The word answered is the one the previous call left, which is all ones less SIGKILL and
	// SIGSTOP.
	EXPECT_EQ(uint32_t(thread0.td_retval[0]), ~0x10100u);
	EXPECT_EQ(thread0.td_sigmask.__bits[0], sig_bit(5));
}

TEST_F(SigAction, UnblockingMovesProcessSignalsToTheThreadAndAsksForDelivery)
{
	EXPECT_EQ(act(SIGNO_USR1, HANDLER), 0);
	thread0.td_sigmask = set_of({SIGNO_USR1});
	post(&proc0, SIGNO_USR1);
	EXPECT_TRUE(SIGISMEMBER(proc0.p_siglist, SIGNO_USR1));	// nobody could take it
	EXPECT_FALSE(thread0.td_flags & TDF_NEEDSIGCHK);
	sigset_t s = set_of({SIGNO_USR1});
	EXPECT_EQ(kern_sigprocmask(&thread0, SIGPROCMASK_UNBLOCK, &s, nullptr, 0), 0);
	// Once unblocked, the signal moves from the process's list to the thread's, and both flags are
	// raised so that the next return to user mode delivers it.
	EXPECT_FALSE(SIGISMEMBER(proc0.p_siglist, SIGNO_USR1));
	EXPECT_TRUE(SIGISMEMBER(thread0.td_siglist, SIGNO_USR1));
	EXPECT_EQ(thread0.td_flags & (TDF_NEEDSIGCHK | TDF_ASTPENDING),
	    TDF_NEEDSIGCHK | TDF_ASTPENDING);
	sigpending_args pa = {nullptr};
	std::vector<uint8_t> mem(0x100);
	host_set_user_window(mem.data(), mem.size());
	pa.set = user_ptr<sigset_t>::from_addr(0x10);
	EXPECT_EQ(sigpending(&thread0, &pa), 0);
	EXPECT_TRUE(SIGISMEMBER(*reinterpret_cast<sigset_t *>(mem.data() + 0x10), SIGNO_USR1));
	osigpending_args oa = {};
	EXPECT_EQ(osigpending(&thread0, &oa), 0);
	EXPECT_EQ(uint32_t(thread0.td_retval[0]), sig_bit(SIGNO_USR1));
	host_clear_user_window();
}

TEST_F(SigAction, AlternateStack)
{
	trapframe f = {};
	trapframe *saved = thread0.td_frame;
	// Whether the thread is on the alternate stack is judged by the stack pointer in its frame, so
	// the test needs a frame whose tf_esp it can move.
	thread0.td_frame = &f;
	f.tf_esp = 0x10000;
	stack_t oss;
	stack_t ss = {reinterpret_cast<char *>(0x8000), 2047, 0};
	EXPECT_EQ(kern_sigaltstack(&thread0, nullptr, &oss), 0);
	EXPECT_EQ(oss.ss_flags, SIGSTK_DISABLE);
	EXPECT_EQ(kern_sigaltstack(&thread0, &ss, nullptr), ENOMEM);
	// The size is made valid at the same time, so only the flag can be the reason for the error.
	ss.ss_flags = 0x2;
	ss.ss_size = 4096;
	EXPECT_EQ(kern_sigaltstack(&thread0, &ss, nullptr), EINVAL);
	ss.ss_flags = 0;
	EXPECT_EQ(kern_sigaltstack(&thread0, &ss, nullptr), 0);
	EXPECT_EQ(kern_sigaltstack(&thread0, nullptr, &oss), 0);
	EXPECT_EQ(oss.ss_flags, 0);
	EXPECT_EQ(oss.ss_size, 4096u);
	// Running on it: it reads as in use and cannot be changed.
	f.tf_esp = 0x8800;
	EXPECT_EQ(kern_sigaltstack(&thread0, nullptr, &oss), 0);
	EXPECT_EQ(oss.ss_flags, SIGSTK_ONSTACK);
	EXPECT_EQ(kern_sigaltstack(&thread0, &ss, nullptr), EPERM);
	// The pointer must leave the range 0x8000 to 0x9000 first, or the disabling below would meet
	// the same EPERM.
	f.tf_esp = 0x10000;
	ss.ss_flags = SIGSTK_DISABLE;
	EXPECT_EQ(kern_sigaltstack(&thread0, &ss, nullptr), 0);
	EXPECT_FALSE(thread0.td_pflags & TDP_ALTSTACK);
	// The 4.3 stack has no size: its flag says whether it is in use.
	std::vector<uint8_t> mem(0x100);
	host_set_user_window(mem.data(), mem.size());
	*reinterpret_cast<sigstack_u *>(mem.data() + 0x10) = {0x9000, 1};
	osigstack_args oa = {user_ptr<sigstack_u>::from_addr(0x10), user_ptr<sigstack_u>::from_addr(0x20)};
	EXPECT_EQ(osigstack(&thread0, &oa), 0);
	// 0x10000 is well away from the 0x9000 just installed; the answer comes from the flag alone.
	EXPECT_EQ(sigonstack(0x10000), 1);
	// The first call wrote out the stack from before it; only a second one reports the stack
	// installed.
	EXPECT_EQ(osigstack(&thread0, &oa), 0);
	EXPECT_EQ(reinterpret_cast<sigstack_u *>(mem.data() + 0x20)->ss_onstack, 1);
	host_clear_user_window();
	thread0.td_frame = saved;
}

TEST_F(SigAction, ExecResetsCaughtSignals)
{
	proc *p = target(3100);
	thread *td = p->p_threads.first();
	thread *self = curthread;
	proc *me = self->td_proc;
	self->td_proc = p;	// the calls act on the caller's process
	EXPECT_EQ(act(SIGNO_INT, HANDLER, SIGACT_RESTART, self), 0);
	EXPECT_EQ(act(SIGNO_QUIT, SIGACT_IGN, SIGACT_RESTART, self), 0);
	EXPECT_EQ(act(SIGNO_CHLD, HANDLER, SIGACT_RESTART, self), 0);
	// The borrowed process pointer goes back as soon as the actions are installed, because the
	// running thread belongs to another process.
	self->td_proc = me;
	td->td_sigmask = set_of({SIGNO_CHLD});
	post(p, SIGNO_CHLD);
	td->td_pflags |= TDP_ALTSTACK;
	td->td_sigstk = {reinterpret_cast<char *>(0x8000), 4096, 0};
	mtx_lock(&p->p_mtx);
	execsigs(p);
	mtx_unlock(&p->p_mtx);
	sigacts *ps = p->p_sigacts;
	EXPECT_EQ(ps->ps_sigact[SIGNO_INT - 1], SIGACT_DFL);
	EXPECT_FALSE(SIGISMEMBER(ps->ps_sigcatch, SIGNO_INT));
	EXPECT_TRUE(SIGISMEMBER(ps->ps_sigignore, SIGNO_QUIT));	// ignored stays ignored
	// SIGCHLD was caught; back at its default, which is to ignore, it joins the ignored set and
	// the pending one is thrown away.
	EXPECT_TRUE(SIGISMEMBER(ps->ps_sigignore, SIGNO_CHLD));
	EXPECT_FALSE(sig_pending(p, SIGNO_CHLD));
	EXPECT_FALSE(td->td_pflags & TDP_ALTSTACK);
	EXPECT_EQ(td->td_sigstk.ss_flags, SIGSTK_DISABLE);
	drop_target(p);
}

TEST_F(SigAction, TimedWaitTakesAChosenSignal)
{
	timespec zero = {0, 0}, bad = {0, 1000000000};
	sigset_t want = set_of({SIGNO_USR1});
	siginfo_u info;
	// A zero time-out polls: nothing is pending, so the call gives up at once with EAGAIN.
	EXPECT_EQ(kern_sigtimedwait(&thread0, want, &info, &zero), EAGAIN);
	EXPECT_EQ(kern_sigtimedwait(&thread0, want, &info, &bad), EINVAL);
	EXPECT_EQ(act(SIGNO_USR1, HANDLER), 0);
	thread0.td_sigmask = set_of({SIGNO_USR1, SIGNO_INT});
	post(&proc0, SIGNO_USR1);
	// A wanted signal is taken even with a bad time-out, its handler
	// never runs and the mask comes back.
	info.si_code = 99;
	// The 99 planted in si_code shows that the call writes the field.
	EXPECT_EQ(kern_sigtimedwait(&thread0, want, &info, &bad), 0);
	EXPECT_EQ(info.si_signo, SIGNO_USR1);
	EXPECT_EQ(info.si_code, 0);
	EXPECT_FALSE(sig_pending(&proc0, SIGNO_USR1));
	EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_USR1, SIGNO_INT})));
	// sigwait reports errors as its value.
	std::vector<uint8_t> mem(0x100);
	host_set_user_window(mem.data(), mem.size());
	sigwait_args wa = {user_ptr<sigset_t>::from_addr(0x5000), user_ptr<int>::from_addr(0x40)};
	// The call itself returns 0 even for a bad pointer; the error goes to td_retval[0], the value
	// handed back to user code.
	EXPECT_EQ(sigwait(&thread0, &wa), 0);
	EXPECT_EQ(thread0.td_retval[0], EFAULT);
	*reinterpret_cast<sigset_t *>(mem.data() + 0x10) = want;
	wa.set = user_ptr<sigset_t>::from_addr(0x10);
	post(&proc0, SIGNO_USR1);
	EXPECT_EQ(sigwait(&thread0, &wa), 0);
	EXPECT_EQ(thread0.td_retval[0], 0);
	EXPECT_EQ(*reinterpret_cast<int *>(mem.data() + 0x40), SIGNO_USR1);
	// A number that cannot be written back is posted again.
	post(&proc0, SIGNO_USR1);
	wa.sig = user_ptr<int>::from_addr(0x5000);
	EXPECT_EQ(sigwait(&thread0, &wa), 0);
	EXPECT_EQ(thread0.td_retval[0], EFAULT);
	// The wait had already taken the signal off the pending set when the copy out failed, so
	// without the new post it would be lost.
	EXPECT_TRUE(sig_pending(&proc0, SIGNO_USR1));
	host_clear_user_window();
}

} // namespace
} // namespace kernel
