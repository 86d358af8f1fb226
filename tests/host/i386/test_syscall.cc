/*
 * Runs syscall() against a small private system-call table and checks what reaches the handler and
 * what returns in the trap frame. The fixture swaps the table into the current process, fills a
 * user stack with numbered words and restores the process afterwards; call() puts the code in eax
 * and enters the kernel path. The record handlers save their view in the global seen, which tests
 * inspect next to eax, edx, the carry flag and eip. Later tests switch to the native table or
 * exercise the watchdog pat, whose last second is a global shared between calls.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "../signal/sig_catch.h"
#include "sys/clock.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/libkern.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "sys/uuid.h"
#include "machine/frame.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "machine/trap.h"

namespace kernel {
namespace {

// What the last handler saw.
struct seen_t {
	int calls;
	int which;	// table index of the handler
	int args[SYS_MAXARGS];
	// Recursion depth of Giant while the handler runs, which shows whether the dispatcher took the
	// lock around the call.
	u_int giant_recurse;
	int result;	// what the handler returns
} seen;

// One instance per table slot, so the index identifies the entry that ran. It copies SYS_MAXARGS
// words whatever count the entry declares, so the dispatcher's argument buffer must be that large.
// Adding to the second return value, rather than setting it, exposes the value it started with.
template <int Which>
int
record(thread *td, void *a)
{
	seen.calls++;
	seen.which = Which;
	std::memcpy(seen.args, a, sizeof(seen.args));
	seen.giant_recurse = Giant.mtx_recurse;
	td->td_retval[0] = 100 + Which;
	td->td_retval[1] += 1;
	return seen.result;
}

int pats;
void count_pat(int period)
{
	EXPECT_EQ(period, -1);
	pats++;
}

constexpr int USER_SIZE = 0x1000;
constexpr int ESP = 0x800;

struct Syscall : ::testing::Test {
	std::vector<uint8_t> mem = std::vector<uint8_t>(USER_SIZE);
	// Slot 0 is where unusable codes end up, slot 2 takes the maximum argument count without
	// Giant, and slot 4 declares one argument more than the limit. With six entries, code 6 is the
	// first past the end.
	struct sysent table[6] = {
		{0, record<0>, 0},
		{3, record<1>, 0},
		{SYS_MAXARGS | SYF_MPSAFE, record<2>, 0},
		{0, record<3>, 0},
		{SYS_MAXARGS + 1, record<4>, 0},
		{1, record<5>, 0},
	};
	sysentvec sv = {int(std::size(table)), table, 0, 0, nullptr, nullptr, nullptr, "test"};
	trapframe f{};
	proc *p = nullptr;
	sysentvec *saved_sv = nullptr;
	u_int base_recurse = 0;

	void SetUp() override
	{
		host_kernel_init();
		host_set_user_window(mem.data(), mem.size());
		p = curthread->td_proc;
		saved_sv = p->p_sysent;
		p->p_sysent = &sv;
		sig_clear_all(p);
		p->p_rflag = 0;
		p->p_sigdepth = 0;
		seen = {};
		pats = 0;
		dogreset = nullptr;
		// Giant may already be held when a test starts, so lock checks compare with this depth and
		// not with zero.
		base_recurse = Giant.mtx_recurse;
		f.tf_esp = ESP;
		f.tf_eip = 0x4000;
		// For a system call this field carries the length of the calling instruction, which a
		// restart subtracts from eip.
		f.tf_err = 2;
		f.tf_edx = 7;
		f.tf_eflags = PSL_I | 0x2;
		// The user stack: a return address, then argument words 1, 2, ...
		for (int i = 1; i < 16; i++)
			word(ESP + 4 * i) = i;
	}
	void TearDown() override
	{
		p->p_sysent = saved_sv;
		sig_clear_all(p);
		p->p_rflag = 0;
		dogreset = nullptr;
		host_clear_user_window();
	}
	int32_t &word(int at) { return *reinterpret_cast<int32_t *>(mem.data() + at); }
	void call(u_int code)
	{
		f.tf_eax = code;
		syscall(&f);
	}
};

TEST_F(Syscall, ArgumentsAreCopiedAndResultsReturned)
{
	call(1);
	EXPECT_EQ(seen.which, 1);
	EXPECT_EQ(seen.args[0], 1);
	EXPECT_EQ(seen.args[2], 3);
	EXPECT_EQ(f.tf_eax, 101);
	EXPECT_EQ(f.tf_edx, 8) << "second return value starts as the caller's edx";
	EXPECT_EQ(f.tf_eflags & PSL_C, 0u);
	EXPECT_EQ(curthread->td_frame, &f);
	EXPECT_EQ(curthread->td_exec_reason, int(EXEC_REASON_SYSCALL));
	EXPECT_EQ(curthread->td_exec_code, 1);
}

TEST_F(Syscall, CodeSelection)
{
	sysentvec masked = sv;
	masked.sv_mask = 0x3;
	const struct {
		u_int eax;
		int indirect_code;	// the user word at esp + 4
		sysentvec *abi;
		int which;
		int first_arg;
	} cases[] = {
		{1, 1, nullptr, 1, 1},
		{SYS_syscall, 1, nullptr, 1, 2},	// code word, then the arguments
		{SYS___syscall, 1, nullptr, 1, 3},	// a 64-bit code word
		{6, 1, nullptr, 0, 0},			// past the table: entry 0
		{u_int(-1), 1, nullptr, 0, 0},
		{SYS_syscall, 77, nullptr, 0, 0},
		{5 + 8, 1, &masked, 1, 1},		// 13 & 3
	};
	// The direct call reads its arguments from esp + 4. SYS_syscall uses that word as the code, so
	// arguments start at esp + 8 with value 2; SYS___syscall uses two words, so they start at esp
	// + 12 with value 3. Entry 0 takes no arguments, hence the check on entry 1 alone.
	for (auto &c : cases) {
		SCOPED_TRACE(c.eax);
		seen = {};
		word(ESP + 4) = c.indirect_code;
		p->p_sysent = c.abi ? c.abi : &sv;
		call(c.eax);
		EXPECT_EQ(seen.calls, 1);
		EXPECT_EQ(seen.which, c.which);
		if (c.which == 1)
			EXPECT_EQ(seen.args[0], c.first_arg);
	}
	word(ESP + 4) = 1;
}

TEST_F(Syscall, IndirectCodeThatFaultsRunsEntryZero)
{
	// esp is 0xffc, so the code word would be read at 0x1000, the first address past the window.
	f.tf_esp = USER_SIZE - 4;	// the code word lies outside user memory
	call(SYS_syscall);
	EXPECT_EQ(seen.which, 0);
	EXPECT_EQ(seen.calls, 1);
}

TEST_F(Syscall, ArgumentFaultSkipsTheHandler)
{
	f.tf_esp = USER_SIZE - 8;	// the third argument word is outside
	call(1);
	EXPECT_EQ(seen.calls, 0);
	EXPECT_EQ(f.tf_eax, EFAULT);
	EXPECT_NE(f.tf_eflags & PSL_C, 0u);
	// The failed call leaves edx as the caller had it; no second return value is stored.
	EXPECT_EQ(f.tf_edx, 7);
}

TEST_F(Syscall, EntryWithTooManyArgumentsIsRefused)
{
	call(4);
	EXPECT_EQ(seen.calls, 0);
	EXPECT_EQ(f.tf_eax, EINVAL);
	EXPECT_NE(f.tf_eflags & PSL_C, 0u);
}

TEST_F(Syscall, Results)
{
	// Indexed by the handler's error: 2 becomes 41. EIO is past the three entries and -3 lies
	// below them, so both give -1.
	int errtbl[3] = {0, 40, 41};
	sysentvec translated = sv;
	translated.sv_errsize = 3;
	translated.sv_errtbl = errtbl;
	static const struct {
		int result;
		int err;	// calling instruction length
		bool translate;
		int eax;
		bool carry;
		int eip;
	} cases[] = {
		{0, 2, false, 101, false, 0x4000},
		{ERESTART, 2, false, 1, true, 0x4000 - 2},
		{ERESTART, 7, false, 1, true, 0x4000 - 7},
		{EJUSTRETURN, 2, false, 1, true, 0x4000},
		{EIO, 2, false, EIO, true, 0x4000},
		{2, 2, true, 41, true, 0x4000},
		{EIO, 2, true, -1, true, 0x4000},
		{-3, 2, true, -1, true, 0x4000},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.result);
		seen.result = c.result;
		p->p_sysent = c.translate ? &translated : &sv;
		// A restart moves eip back by this length so the instruction runs again: 0x4000 - 7 is
		// 0x3ff9. eax must then still hold the call code, here 1.
		f.tf_err = c.err;
		f.tf_eip = 0x4000;
		// The carry a previous call left shows that restart and
		// just-return leave the flags alone.
		f.tf_eflags = PSL_I | PSL_C;
		call(1);
		EXPECT_EQ(f.tf_eax, c.eax);
		EXPECT_EQ((f.tf_eflags & PSL_C) != 0, c.carry);
		EXPECT_EQ(f.tf_eip, c.eip);
	}
}

TEST_F(Syscall, GiantUnlessTheEntryIsMpsafe)
{
	call(1);
	EXPECT_EQ(seen.giant_recurse, base_recurse + 1);
	call(2);
	EXPECT_EQ(seen.giant_recurse, base_recurse);
	// The depth is back at its starting value, so the lock taken for entry 1 was released again.
	EXPECT_EQ(Giant.mtx_recurse, base_recurse);
	EXPECT_EQ(seen.args[7], 8) << "all eight argument words";
}

TEST_F(Syscall, TraceFlagRaisesSigtrapAfterTheCall)
{
	static const struct {
		u_int eflags;
		bool trapped;
	} cases[] = {
		{PSL_I, false},
		{PSL_I | PSL_T, true},
		{PSL_I | PSL_T | PSL_VM, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.eflags);
		sig_clear_all(p);
		f.tf_eflags = c.eflags;
		call(1);
		EXPECT_EQ(sig_pending(p, SIGNO_TRAP), c.trapped);
		// The trace flag is cleared exactly when the signal was raised. In virtual 8086 mode it
		// stays set and no signal is sent.
		EXPECT_EQ((f.tf_eflags & PSL_T) != 0, (c.eflags & PSL_T) && !c.trapped);
	}
}

TEST_F(Syscall, NosysSignalsSigsys)
{
	p->p_sysent = &null_sysvec;
	call(SYS_MAXSYSCALL + 10);
	EXPECT_EQ(f.tf_eax, ENOSYS);
	EXPECT_NE(f.tf_eflags & PSL_C, 0u);
	EXPECT_TRUE(sig_pending(p, SIGNO_SYS));
}

TEST_F(Syscall, NativeTableReachesTheCallsThatExist)
{
	p->p_sysent = &null_sysvec;
	arc4_init(nullptr);	// what start-up does for the generator
	uuid_mutex_init(nullptr);
	constexpr int STORE = 0x100;
	struct {
		int count;
		u_int eax;
		bool carry;
	} cases[] = {{2, 0, false}, {0, EINVAL, true}, {2049, EINVAL, true}};
	for (auto c : cases) {
		word(ESP + 4) = STORE;
		word(ESP + 8) = c.count;
		// Room for two 16-byte identifiers. Zeroing it makes the version nibble read 0 when a
		// refused count stores nothing.
		std::memset(mem.data() + STORE, 0, 32);
		call(SYS_uuidgen);
		EXPECT_EQ(f.tf_eax, c.eax) << c.count;
		EXPECT_EQ((f.tf_eflags & PSL_C) != 0, c.carry) << c.count;
		// Version 1 in the high nibble of time_hi_and_version (byte 7).
		EXPECT_EQ(mem[STORE + 7] >> 4, c.carry ? 0 : 1) << c.count;
	}
	EXPECT_FALSE(sig_pending(p, SIGNO_SYS));
}

TEST_F(Syscall, PrepareFunctionPicksCodeAndArguments)
{
	sysentvec prep = sv;
	// The prepare function overrides both the code and the argument address. Entry 5 therefore
	// runs, although eax asks for an indirect call whose stack word names entry 1, and its
	// argument is read right at 0x100 with no return address skipped.
	prep.sv_prepsyscall = [](trapframe *, int *, u_int *code, caddr_t *params) {
		*code = 5;
		*params = reinterpret_cast<caddr_t>(0x100);
	};
	p->p_sysent = &prep;
	word(0x100) = 42;
	call(SYS_syscall);
	EXPECT_EQ(seen.which, 5);
	EXPECT_EQ(seen.args[0], 42);
}

TEST_F(Syscall, WatchdogPatAtMostOncePerSecond)
{
	dogreset = count_pat;
	// A refused pat must not use up its second: the attempt inside a signal handler at second 6
	// does nothing, and the fifth step still pats at second 6.
	static const struct {
		int rflag, sigdepth;
		int32_t sec;
		int pats;	// running total
	} steps[] = {
		{PR_WDOGPAT, 0, 5, 1},
		{PR_WDOGPAT, 0, 5, 1},	// same second
		{PR_WDOGPAT, 1, 6, 1},	// inside a signal handler
		{0, 0, 6, 1},		// not flagged
		{PR_WDOGPAT, 0, 6, 2},
		{PR_WDOGPAT, 0, 7, 3},
	};
	syscall_dogpat_sec = 0;
	for (auto &s : steps) {
		p->p_rflag = s.rflag;
		p->p_sigdepth = s.sigdepth;
		syscall_dogpat(p, s.sec);
		EXPECT_EQ(pats, s.pats) << "second " << s.sec;
	}
	dogreset = nullptr;
	p->p_rflag = PR_WDOGPAT;
	p->p_sigdepth = 0;
	syscall_dogpat(p, 8);
	EXPECT_EQ(syscall_dogpat_sec, 7) << "no routine, no pat";
}

TEST_F(Syscall, FlaggedProcessPatsFromTheSystemCall)
{
	dogreset = count_pat;
	p->p_rflag = PR_WDOGPAT;
	syscall_dogpat_sec = -1;	// no uptime second matches
	call(1);
	EXPECT_EQ(pats, 1);
	p->p_sigdepth = 1;
	syscall_dogpat_sec = -1;
	call(1);
	EXPECT_EQ(pats, 1);
	// TearDown leaves the signal depth alone and the process is shared with other tests, so it is
	// put back here.
	p->p_sigdepth = 0;
}

} // namespace
} // namespace kernel
