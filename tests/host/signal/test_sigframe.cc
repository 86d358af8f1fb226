/*
 * Checks the signal frames that sendsig writes on the user stack and the return calls that load
 * them back, for the current, 4.x and oldest layouts. A test installs an action, has deliver build
 * the frame, and reads it through at, which treats a user address as an offset into mem. The
 * return tests pass the address of the context inside that frame to a return call and check the
 * trapframe, mask and handler depth. As deliver goes straight to sendsig, a test that needs the
 * handler's mask sets td_sigmask by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sig_fixture.h"
#include "sys/errno.h"
#include "machine/frame.h"
#include "machine/host_console.h"
#include "machine/segments.h"
#include "machine/sigframe.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

constexpr uint32_t ESP = 0x9004;	// deliberately not 16-byte aligned
constexpr uint32_t USER_CS = 0x33, USER_DS = 0x3b;

class SigFrame : public UserFrameTest {
protected:
	// Room for the alternate stack that ends at 0x11000, while 0x7fff0 stays outside for the
	// EFAULT check.
	SigFrame() : UserFrameTest(0x20000) {}
	void SetUp() override
	{
		UserFrameTest::SetUp();
		f.tf_esp = int(ESP);
		f.tf_eax = 0x1111;
		f.tf_err = 0x5000;	// a fault address
		f.tf_eflags = int(PSL_I | PSL_T | 0x2);
		f.tf_cs = int(USER_CS);
		f.tf_ds = f.tf_es = f.tf_fs = f.tf_ss = int(USER_DS);
	}
	void TearDown() override
	{
		proc0.p_sig = 0;
		proc0.p_code = 0;
		UserFrameTest::TearDown();
	}
	void deliver(int sig, u_long code, const sigset_t &mask)
	{
		// sendsig is called with both locks held, the process lock taken first. The mask passed in
		// is the one saved in the frame, and it need not equal td_sigmask.
		sigacts *ps = proc0.p_sigacts;
		mtx_lock(&proc0.p_mtx);
		mtx_lock(&ps->ps_mtx);
		sendsig(ps->ps_sigact[sig - 1], sig, &mask, code);
		mtx_unlock(&ps->ps_mtx);
		mtx_unlock(&proc0.p_mtx);
	}
	template <typename T>
	T &at(uint32_t addr)
	{
		return *reinterpret_cast<T *>(mem.data() + addr);
	}
	int ret(uint32_t ctx)
	{
		// ctx is the address of the saved context, 32 bytes into a current frame, not of the frame
		// itself.
		sigreturn_args a = {host_user_ptr(reinterpret_cast<void *>(uintptr_t(ctx)))};
		return sigreturn(&thread0, &a);
	}
};

TEST_F(SigFrame, CurrentFrameForAPlainHandler)
{
	ASSERT_EQ(act(SIGNO_USR1, HANDLER), 0);
	// Signal 70 sits in the third mask word, so the comparison below shows that the frame keeps
	// more than the first word.
	sigset_t mask = set_of({SIGNO_INT, 70});
	deliver(SIGNO_USR1, 7, mask);
	// The 800-byte frame goes below the stack pointer and is then rounded down to 16 bytes: 0x9004
	// - 800 = 0x8ce4, which becomes 0x8ce0.
	uint32_t sp = (ESP - 800) & ~0xfu;
	EXPECT_EQ(uint32_t(f.tf_esp), sp);
	auto &sf = at<sigframe>(sp);
	EXPECT_EQ(sf.sf_signum, SIGNO_USR1);
	EXPECT_EQ(sf.sf_siginfo, 7u);		// the code
	EXPECT_EQ(sf.sf_addr, 0x5000u);
	EXPECT_EQ(sf.sf_ahu, HANDLER);
	EXPECT_EQ(sf.sf_ucontext, sp + 32);
	EXPECT_TRUE(SIGSETEQ(sf.sf_uc.uc_sigmask, mask));
	EXPECT_EQ(sf.sf_uc.uc_mcontext.mc_len, 640);
	EXPECT_EQ(sf.sf_uc.uc_mcontext.mc_eip, 0x1234);
	EXPECT_EQ(sf.sf_uc.uc_mcontext.mc_esp, int(ESP));
	EXPECT_EQ(sf.sf_uc.uc_stack.ss_flags, SIGSTK_DISABLE);
	EXPECT_EQ(sf.sf_si.si_signo, 0);	// no information for a plain handler
	// The thread resumes in the trampoline with flat user segments and
	// no trace flag.
	EXPECT_EQ(uint32_t(f.tf_eip), 0xbfbeeff0u - 96);
	EXPECT_EQ(uint32_t(f.tf_cs), USER_CS);
	EXPECT_EQ(uint32_t(f.tf_ss), USER_DS);
	EXPECT_EQ(f.tf_eflags & int(PSL_T), 0);
	EXPECT_EQ(proc0.p_sigdepth, 1);
}

TEST_F(SigFrame, SiginfoHandlerGetsTheFaultAddressInTheInformation)
{
	ASSERT_EQ(act(SIGNO_SEGV, HANDLER, SIGACT_SIGINFO), 0);
	deliver(SIGNO_SEGV, 12, set_of({}));
	uint32_t sp = uint32_t(f.tf_esp);
	auto &sf = at<sigframe>(sp);
	// With SIGINFO this slot holds a pointer to sf_si, 736 bytes into the frame, instead of the
	// bare code; the fault address moves from sf_addr into that structure.
	EXPECT_EQ(sf.sf_siginfo, sp + 736);
	EXPECT_EQ(sf.sf_addr, 0u);
	EXPECT_EQ(sf.sf_si.si_signo, SIGNO_SEGV);
	EXPECT_EQ(sf.sf_si.si_code, 12);
	EXPECT_EQ(sf.sf_si.si_fault_addr, 0x5000u);
}

TEST_F(SigFrame, AlternateStackIsUsedWhenAskedAndNotInUse)
{
	ASSERT_EQ(act(SIGNO_USR2, HANDLER, SIGACT_ONSTACK), 0);
	thread0.td_pflags |= TDP_ALTSTACK;
	thread0.td_sigstk = {reinterpret_cast<char *>(0x10000), 0x1000, 0};
	deliver(SIGNO_USR2, 0, set_of({}));
	uint32_t sp = uint32_t(f.tf_esp);
	// The frame is measured from the top of the alternate stack, 0x10000 + 0x1000, not from
	// tf_esp: 0x11000 - 800 = 0x10ce0, already aligned.
	EXPECT_EQ(sp, (0x11000u - 800) & ~0xfu);
	EXPECT_EQ(thread0.td_sigstk.ss_flags, SIGSTK_ONSTACK);
	EXPECT_EQ(at<sigframe>(sp).sf_uc.uc_stack.ss_flags, 0);	// was not on it
	EXPECT_EQ(at<sigframe>(sp).sf_uc.uc_mcontext.mc_onstack, 0);
	// Nested: already on the stack, the next frame goes below this one.
	deliver(SIGNO_USR2, 0, set_of({}));
	EXPECT_EQ(uint32_t(f.tf_esp), (sp - 800) & ~0xfu);
	EXPECT_EQ(at<sigframe>(uint32_t(f.tf_esp)).sf_uc.uc_mcontext.mc_onstack, 1);
}

TEST_F(SigFrame, OlderLayoutsSitExactlyBelowTheStack)
{
	sigaction_u a = {HANDLER, SIGACT_RESTART, {}};
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR1, &a, nullptr, KSA_QUILMAR4), 0);
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR2, &a, nullptr, KSA_OSIGSET), 0);
	deliver(SIGNO_USR1, 3, set_of({SIGNO_INT}));
	// No rounding here: 0x9004 - 408 = 0x8e6c, aligned to 4 bytes only.
	EXPECT_EQ(uint32_t(f.tf_esp), ESP - 408);
	EXPECT_EQ(uint32_t(f.tf_eip), 0xbfbeeff0u - 64);
	EXPECT_EQ(proc0.p_sigdepth, 0);	// the 4.x pair does not count
	auto &f4 = at<sigframe4>(ESP - 408);
	EXPECT_EQ(f4.sf_ucontext, ESP - 408 + 20);
	EXPECT_EQ(f4.sf_uc.uc_mcontext.mc_eip, 0x1234);

	// The first delivery moved both registers. Left alone, the second frame would sit below the
	// first and save the trampoline's address as the place to return to.
	f.tf_esp = int(ESP);
	f.tf_eip = 0x1234;
	deliver(SIGNO_USR2, 3, set_of({SIGNO_INT, 40}));
	EXPECT_EQ(uint32_t(f.tf_esp), ESP - 116);
	EXPECT_EQ(uint32_t(f.tf_eip), 0xbfbeeff0u - 32);
	EXPECT_EQ(proc0.p_sigdepth, 1);
	auto &o = at<osigframe>(ESP - 116);
	EXPECT_EQ(o.sf_scp, ESP - 116 + 20);
	// One word of mask is all this layout holds, so signal 40 from the set passed in is not in the
	// frame.
	EXPECT_EQ(o.sf_sc.sc_mask, sig_bit(SIGNO_INT));
	EXPECT_EQ(o.sf_sc.sc_eip, 0x1234);
	EXPECT_EQ(o.sf_sc.sc_esp, int(ESP));
	EXPECT_EQ(o.sf_arg2, 3u);
}

TEST_F(SigFrame, ReturnRestoresTheContextAndTheMask)
{
	ASSERT_EQ(act(SIGNO_USR1, HANDLER), 0);
	thread0.td_sigmask = set_of({SIGNO_INT});
	trapframe before = f;
	deliver(SIGNO_USR1, 0, thread0.td_sigmask);
	thread0.td_sigmask = set_of({SIGNO_INT, SIGNO_USR1, SIGNO_TERM});	// as in the handler
	uint32_t ctx = uint32_t(f.tf_esp) + 32;
	// The handler blocks everything in the saved mask; the unblockable
	// two stay unblocked after the return.
	ucontext_t &uc = at<ucontext_t>(ctx);
	SIGADDSET(uc.uc_sigmask, SIGNO_KILL);
	SIGADDSET(uc.uc_sigmask, SIGNO_STOP);
	// Off in the live frame, so that finding it set after the return proves it came from the saved
	// context.
	f.tf_eflags &= ~int(PSL_T);
	EXPECT_EQ(ret(ctx), EJUSTRETURN);
	EXPECT_EQ(f.tf_eip, before.tf_eip);
	EXPECT_EQ(f.tf_esp, before.tf_esp);
	EXPECT_EQ(f.tf_eax, before.tf_eax);
	EXPECT_EQ(f.tf_eflags, before.tf_eflags);	// the trace flag is the user's
	EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_INT})));
	EXPECT_EQ(proc0.p_sigdepth, 0);
	// A return with no frame out never takes the count below zero.
	deliver(SIGNO_USR1, 0, thread0.td_sigmask);
	ctx = uint32_t(f.tf_esp) + 32;
	// Stands for a context used with no delivery counted; the return must leave 0 rather than go
	// to -1.
	proc0.p_sigdepth = 0;
	EXPECT_EQ(ret(ctx), EJUSTRETURN);
	EXPECT_EQ(proc0.p_sigdepth, 0);
}

// Contexts that would raise privilege are refused before anything
// changes, the handler depth included.
TEST_F(SigFrame, ReturnRefusesContextsThatRaisePrivilege)
{
	ASSERT_EQ(act(SIGNO_USR1, HANDLER), 0);
	struct {
		const char *name;
		uint32_t eflags_set, cs;
		int fpformat;
		int error;
		const char *message;
		bool sigbus;
	} cases[] = {
		{"iopl", PSL_IOPL, USER_CS, MC_FPFMT_NODEV, EINVAL, "sigreturn: eflags = 0x3202\n", false},
		{"interrupts off", 0, USER_CS, MC_FPFMT_NODEV, EINVAL, "sigreturn: eflags = 0x2\n", false},
		{"kernel cs", 0, 0x08, MC_FPFMT_NODEV, EINVAL, "sigreturn: cs = 0x8\n", true},
		{"rpl 1 cs", 0, 0x31, MC_FPFMT_NODEV, EINVAL, "sigreturn: cs = 0x31\n", true},
		{"vm86 unset up", PSL_VM, USER_CS, MC_FPFMT_NODEV, EINVAL, "", false},
		{"bad fpu format", 0, USER_CS, 0x12345, EINVAL, "", false},
		{"resume and carry", PSL_RF | PSL_C, USER_CS, MC_FPFMT_NODEV, EJUSTRETURN, "", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		f.tf_esp = int(ESP);
		f.tf_eflags = int(PSL_I | 0x2);
		deliver(SIGNO_USR1, 0, set_of({}));
		uint32_t ctx = uint32_t(f.tf_esp) + 32;
		mcontext_t &mc = at<ucontext_t>(ctx).uc_mcontext;
		// Bits are added to a valid base: for iopl, 0x202 | 0x3000 gives the 0x3202 in the
		// expected message.
		mc.mc_eflags = int(PSL_I | 0x2 | c.eflags_set);
		// Adding bits cannot clear PSL_I, so this case sets the whole value.
		if (std::strcmp(c.name, "interrupts off") == 0)
			mc.mc_eflags = 0x2;
		mc.mc_cs = int(c.cs);
		mc.mc_fpformat = c.fpformat;
		// Taken after the delivery and compared whole, so a refused return that had changed even
		// one register would show.
		trapframe frame_before = f;
		host_console_clear();
		// A SIGBUS left from the case before would otherwise count for this one.
		sig_clear_all(&proc0);
		EXPECT_EQ(ret(ctx), c.error);
		EXPECT_STREQ(host_console_text(), c.message);
		EXPECT_EQ(sig_pending(&proc0, SIGNO_BUS), c.sigbus);
		if (c.sigbus)
			EXPECT_EQ(proc0.p_code, u_long(T_PROTFLT));
		if (c.error != EJUSTRETURN) {
			EXPECT_EQ(proc0.p_sigdepth, 1);
			EXPECT_EQ(std::memcmp(&frame_before, &f, sizeof(f)), 0);
		} else
			EXPECT_EQ(proc0.p_sigdepth, 0);
		proc0.p_sigdepth = 0;
	}
	EXPECT_EQ(ret(0x7fff0), EFAULT);	// the context is outside user memory
}

TEST_F(SigFrame, OldReturnTakesTheFirstMaskWordOnly)
{
	sigaction_u a = {HANDLER, SIGACT_RESTART, {}};
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR2, &a, nullptr, KSA_OSIGSET), 0);
	deliver(SIGNO_USR2, 0, set_of({SIGNO_INT}));
	// Only the first word is replaced: USR2 goes, since the context holds {INT}, and 40 stays
	// because it is in the second word. The SIGKILL bit added next must be dropped.
	thread0.td_sigmask = set_of({SIGNO_INT, SIGNO_USR2, 40});
	uint32_t scp = uint32_t(f.tf_esp) + 20;
	at<osigcontext>(scp).sc_mask |= sig_bit(SIGNO_KILL);
	sigreturn_args ra = {host_user_ptr(reinterpret_cast<void *>(uintptr_t(scp)))};
	EXPECT_EQ(osigreturn(&thread0, &ra), EJUSTRETURN);
	EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_INT, 40})));
	EXPECT_EQ(f.tf_esp, int(ESP));
	EXPECT_EQ(f.tf_eip, 0x1234);
	EXPECT_EQ(proc0.p_sigdepth, 0);
	// The context in user memory is not used up by a return, so the same one serves again, now
	// with a kernel code segment.
	at<osigcontext>(scp).sc_cs = 0x08;
	EXPECT_EQ(osigreturn(&thread0, &ra), EINVAL);
}

// The 4.x return takes the registers back and refuses as the current one
// does, under its own name; it has no FPU state to load and no handler
// depth to count out.
TEST_F(SigFrame, FourXReturnRestoresWithoutFpuOrDepth)
{
	sigaction_u a = {HANDLER, 0, {}};
	ASSERT_EQ(kern_sigaction(&thread0, SIGNO_USR2, &a, nullptr, KSA_QUILMAR4), 0);
	deliver(SIGNO_USR2, 0, set_of({SIGNO_INT}));
	EXPECT_EQ(proc0.p_sigdepth, 0) << "a 4.x frame counts no depth";
	uint32_t ctx = uint32_t(f.tf_esp) + offsetof(sigframe4, sf_uc);
	ASSERT_EQ(at<sigframe4>(uint32_t(f.tf_esp)).sf_ucontext, ctx);
	sigreturn_args ra = {host_user_ptr(reinterpret_cast<void *>(uintptr_t(ctx)))};
	mcontext4_t &mc = at<ucontext4_t>(ctx).uc_mcontext;
	struct {
		const char *name;
		int eflags, cs;
		int error;
		const char *message;
	} cases[] = {
		{"iopl", int(PSL_I | PSL_IOPL | 0x2), int(USER_CS), EINVAL,
		    "quilmar4_sigreturn: eflags = 0x3202\n"},
		{"kernel cs", int(PSL_I | 0x2), 0x08, EINVAL, "quilmar4_sigreturn: cs = 0x8\n"},
		{"accepted", int(PSL_I | 0x2), int(USER_CS), EJUSTRETURN, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		f.tf_eflags = int(PSL_I | 0x2);
		// A marker no context holds: 0x9999 must survive a refusal and give way to 0x1234 when the
		// context is accepted.
		f.tf_eip = 0x9999;
		mc.mc_eflags = c.eflags;
		mc.mc_cs = c.cs;
		thread0.td_sigmask = set_of({SIGNO_USR1});
		proc0.p_sigdepth = 1;
		host_console_clear();
		sig_clear_all(&proc0);
		EXPECT_EQ(quilmar4_sigreturn(&thread0, &ra), c.error);
		EXPECT_STREQ(host_console_text(), c.message);
		EXPECT_EQ(proc0.p_sigdepth, 1);
		if (c.error == EJUSTRETURN) {
			EXPECT_EQ(f.tf_eip, 0x1234);
			EXPECT_EQ(f.tf_esp, int(ESP));
			EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_INT})));
		} else {
			EXPECT_EQ(f.tf_eip, 0x9999);
			EXPECT_TRUE(SIGSETEQ(thread0.td_sigmask, set_of({SIGNO_USR1})));
		}
		EXPECT_EQ(sig_pending(&proc0, SIGNO_BUS), c.cs != int(USER_CS));
	}
	sig_clear_all(&proc0);
}

TEST_F(SigFrame, MachineContextReadAndWrite)
{
	mcontext_t mc = {};
	f.tf_eflags |= int(PSL_C);
	// This flag clears eax and carry in the copy, as for a system call that returned 0; eax in the
	// frame is still the 0x1111 from SetUp.
	EXPECT_EQ(get_mcontext(&thread0, &mc, GET_MC_CLEAR_RET), 0);
	EXPECT_EQ(mc.mc_len, 640);
	EXPECT_EQ(mc.mc_eax, 0);
	EXPECT_EQ(mc.mc_eflags & int(PSL_C), 0);
	EXPECT_EQ(mc.mc_eip, 0x1234);
	// Privileged flags are kept from the frame, silently.
	mc.mc_eflags |= int(PSL_IOPL);
	mc.mc_eip = 0x4444;
	// Unlike the return calls, which answer EINVAL for a raised IOPL, this one succeeds and drops
	// the bit.
	EXPECT_EQ(set_mcontext(&thread0, &mc), 0);
	EXPECT_EQ(f.tf_eip, 0x4444);
	EXPECT_EQ(f.tf_eflags & int(PSL_IOPL), 0);
	// The length field is checked on the way in: 640 was accepted, 100 is not.
	mc.mc_len = 100;
	EXPECT_EQ(set_mcontext(&thread0, &mc), EINVAL);
}

} // namespace
} // namespace kernel
