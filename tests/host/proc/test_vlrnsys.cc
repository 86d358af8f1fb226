// The router's system call: the watchdog-pat mark on a process tree, the
// FIPS level's refusals, descriptor checks and unknown commands.

#include "proc_fixture.h"

#include "sys/errno.h"
#include "sys/ptrace.h"
#include "sys/ucred.h"
#include "sys/vlrnsys.h"

namespace kernel {
namespace {

class Vlrnsys : public ProcTest {
protected:
	int call(u_long cmd, uintptr_t arg = 0, thread *td = &thread0)
	{
		vlrnsys_args a{cmd, arg};
		// Starts at -1 so that a stale result from an earlier call cannot pass for this one's.
		td->td_retval[0] = -1;
		return vlrnsys(td, &a);
	}
	static bool marked(proc *p) { return (p->p_rflag & PR_WDOGPAT) != 0; }
};

TEST_F(Vlrnsys, ClearingTheWatchdogMarkFollowsMarkedChildrenOnly)
{
	proc *a = make_proc(4201), *b = make_proc(4202);
	proc *aa = make_proc(4203, a), *g = make_proc(4204, b);
	ASSERT_EQ(call(VLRN_WDOGPAT_SET), 0);
	EXPECT_TRUE(marked(&proc0));
	// The descendants are marked by hand, all but b, which breaks the marked path from proc0 to g.
	for (proc *p : {a, aa, g})
		p->p_rflag |= PR_WDOGPAT;
	ASSERT_EQ(call(VLRN_WDOGPAT_CLEAR), 0);
	EXPECT_FALSE(marked(&proc0));
	EXPECT_FALSE(marked(a));
	EXPECT_FALSE(marked(aa));
	EXPECT_FALSE(marked(b));
	EXPECT_TRUE(marked(g));	// reached only through the unmarked b
	// Children are dropped before their parents: aa before a, and g before b.
	for (proc *p : {aa, g, a, b})
		drop_proc(p);
}

TEST_F(Vlrnsys, TheFipsLevelRisesOnlyUnderEnforcedVerifiedExecution)
{
	int before = fips_level;
	ASSERT_EQ(call(VLRN_FIPS_GET_LEVEL), 0);
	EXPECT_EQ(thread0.td_retval[0], before);
	// Verified execution is not enforcing here.
	EXPECT_EQ(call(VLRN_FIPS_SET_LEVEL, 1), EPERM);
	ucred *cr = thread0.td_ucred;
	uid_t ruid = cr->cr_ruid;
	// The credential is edited in place, so the real uid has to be restored, or later tests would
	// run as uid 1000. The level is refused for both users, and the last check shows that neither
	// attempt changed it.
	cr->cr_ruid = 1000;
	EXPECT_EQ(call(VLRN_FIPS_SET_LEVEL, 1), EPERM);
	cr->cr_ruid = ruid;
	EXPECT_EQ(fips_level, before);
}

TEST_F(Vlrnsys, BadDescriptorsAndCommandsAreRefused)
{
	EXPECT_EQ(call(VLRN_VERIEXEC_CHECK_FD, uintptr_t(-1)), EBADF);
	EXPECT_EQ(call(VLRN_VERIEXEC_CHECK_FD, 999), EBADF);
	// Neither 0 nor 10 names a command.
	EXPECT_EQ(call(0), ENOENT);
	EXPECT_EQ(call(10), ENOENT);
	EXPECT_EQ(call(VLRN_SCB_RESTART), 0);
}

TEST(FipsError, WithoutAProcessItIsOnlyLogged)
{
	// With no process to act on, the call still returns 1.
	EXPECT_EQ(fips_error(nullptr, 9, "self-test"), 1);
}

} // namespace
} // namespace kernel
