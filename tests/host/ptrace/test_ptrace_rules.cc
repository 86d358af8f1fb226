/*
 * Checks which trace requests the kernel refuses, and with which error, without ever tracing a
 * real process. The first tests query the tables of request numbers, locking needs and record
 * sizes. The others give process 0 a chosen user, build bare target processes with chosen owners
 * and flags, and then send requests from thread0 or ask about ktrace rights. Process 0's
 * credentials and fips_level are shared with other tests, so the fixture's teardown restores them.
 */
#include <gtest/gtest.h>

#include "../proc/proc_fixture.h"
#include "sys/errno.h"
#include "sys/ktrace.h"
#include "sys/ktrace_pool.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/ptrace.h"
#include "sys/resource.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

TEST(PtraceRequests, KnownNumbers)
{
	for (int req = 0; req < 80; req++) {
		// The gaps are 3, 6, 23 to 32 and 39 to 63. Every other number up to 79 must be known.
		bool unknown = req == 3 || req == 6 || (req >= 23 && req <= 32) ||
		    (req >= 39 && req <= 63);
		EXPECT_EQ(ptrace_known_request(req), !unknown) << req;
	}
	EXPECT_FALSE(ptrace_known_request(-1));
}

TEST(PtraceRequests, TreeLockedRequests)
{
	const int locked[] = {PT_TRACE_ME, PT_CONTINUE, PT_STEP, PT_ATTACH, PT_DETACH,
		PT_TO_SCE, PT_TO_SCX, PT_SYSCALL};
	int n = 0;
	for (int req = 0; req < 70; req++)
		n += ptrace_needs_proctree(req);
	// The total and the loop after it work together: exactly eight requests need the lock, and
	// each listed one does, so no other number below 70 can.
	EXPECT_EQ(n, 8);
	for (int req : locked)
		EXPECT_TRUE(ptrace_needs_proctree(req)) << req;
}

TEST(PtraceRequests, RecordSizes)
{
	EXPECT_EQ(ptrace_copyin_size(PT_IO), 16);
	EXPECT_EQ(ptrace_copyin_size(PT_SETREGS), 76);
	EXPECT_EQ(ptrace_copyin_size(PT_SETFPREGS), 176);
	EXPECT_EQ(ptrace_copyin_size(PT_SETDBREGS), 32);
	EXPECT_EQ(ptrace_copyin_size(PT_GETREGS), 0);
	EXPECT_EQ(ptrace_copyout_size(PT_GETREGS, 0), 76);
	EXPECT_EQ(ptrace_copyout_size(PT_GETFPREGS, 0), 176);
	EXPECT_EQ(ptrace_copyout_size(PT_GETDBREGS, 0), 32);
	// For this request the size is the caller's own data argument, here 4, whereas the register
	// records have fixed sizes.
	EXPECT_EQ(ptrace_copyout_size(PT_LWPINFO, 4), 4);
	EXPECT_EQ(ptrace_copyout_size(PT_SETREGS, 0), 0);
}

// kern_ptrace's refusals, on targets made in the process table.
class PtraceRules : public ProcTest {
protected:
	void SetUp() override
	{
		ProcTest::SetUp();
		// Holds an extra reference, because install drops the one process 0 had and the original
		// must survive until TearDown.
		saved = crhold(proc0.p_ucred);
		become(5);
	}
	void TearDown() override
	{
		for (proc *p : made)
			drop_proc(p);
		install(saved);
		crfree(saved);
		fips_level = 0;
		ProcTest::TearDown();
	}
	// Returns a credential whose single reference belongs to the caller. uifind is called twice
	// because each of the two fields holds a reference of its own.
	static ucred *make_cred(uid_t uid)
	{
		ucred *cr = crget();
		cr->cr_ruid = cr->cr_uid = cr->cr_svuid = uid;
		cr->cr_ruidinfo = uifind(uid);
		cr->cr_uidinfo = uifind(uid);
		cr->cr_ngroups = 1;
		cr->cr_groups[0] = 10;
		cr->cr_rgid = cr->cr_svgid = 10;
		return cr;
	}
	// The new credential is referenced and put in place before the old one is freed. thread0 keeps
	// its own credential pointer, so it must be refreshed or the checks would still see the former
	// user.
	static void install(ucred *cr)
	{
		ucred *old = proc0.p_ucred;
		proc0.p_ucred = crhold(cr);
		crfree(old);
		cred_update_thread(&thread0);
	}
	static void become(uid_t uid)
	{
		ucred *cr = make_cred(uid);
		install(cr);
		// Drops the creation reference; the one taken by install keeps the credential alive.
		crfree(cr);
	}
	// The process owns the credential made here and has an empty thread list. It is recorded in
	// made so that TearDown removes it.
	proc *target(pid_t pid, uid_t uid, int flags)
	{
		proc *p = make_proc(pid);
		p->p_threads.init();
		p->p_ucred = make_cred(uid);
		p->p_flag = flags;
		p->p_textvp = nullptr;
		p->p_traceflag = 0;
		made.push_back(p);
		return p;
	}
	int req(int r, pid_t pid, int data = 0)
	{
		return kern_ptrace(&thread0, r, pid, nullptr, data);
	}
	ucred *saved = nullptr;
	std::vector<proc *> made;
};

TEST_F(PtraceRules, Refusals)
{
	target(301, 5, 0);				// ours, not traced
	target(302, 6, P_TRACED);			// another user's
	proc *other = target(303, 5, P_TRACED);		// traced by someone else
	// The tracer is the parent, so clearing this pointer makes the process belong to some other
	// tracer.
	other->p_pptr = nullptr;
	target(304, 5, P_TRACED);			// ours, traced, running
	target(305, 5, P_SYSTEM);
	target(306, 5, P_WEXIT);
	// Some rows also fix the order of checks: process 302 is traced as well, yet attaching to it
	// gives EPERM and not EBUSY, so ownership is judged first. Process 304 passes the owner and
	// tracer checks and fails only because it is not stopped.
	struct refusal {
		const char *what;
		int req;
		pid_t pid;
		int error;
	} cases[] = {
		{"unknown request", 3, 301, EINVAL},
		{"request 39", 39, 301, EINVAL},
		{"missing process", PT_READ_D, 4242, ESRCH},
		{"missing thread ID", PT_READ_D, 100000 + 4242, ESRCH},
		{"exiting target", PT_ATTACH, 306, ESRCH},
		{"another user's process", PT_ATTACH, 302, EPERM},
		{"system process", PT_ATTACH, 305, EINVAL},
		{"attach to oneself", PT_ATTACH, proc0.p_pid, EINVAL},
		{"attach to a traced process", PT_ATTACH, 303, EBUSY},
		{"read from an untraced process", PT_READ_D, 301, EPERM},
		{"read from another tracer's process", PT_READ_D, 303, EBUSY},
		{"read from a running process", PT_READ_D, 304, EBUSY},
		{"continue a running process", PT_CONTINUE, 304, EBUSY},
	};
	for (const auto &c : cases)
		EXPECT_EQ(req(c.req, c.pid), c.error) << c.what;
}

TEST_F(PtraceRules, FipsLevelRefusesEverything)
{
	fips_level = 1;
	EXPECT_EQ(req(PT_TRACE_ME, 0), EPERM);
	EXPECT_FALSE(proc0.p_flag & P_TRACED);
	EXPECT_EQ(req(3, 0), EPERM);	// before the request is even looked at
}

TEST_F(PtraceRules, TraceSetupBySuperuserNeedsPrivilegeToChange)
{
	proc *p = target(310, 5, 0);
	mtx_lock(&p->p_mtx);
	EXPECT_TRUE(ktrcanset(&thread0, p));
	// KTRFAC_ROOT marks tracing set up by the superuser. The owner could change the trace a moment
	// ago and now cannot, until user 0 asks.
	p->p_traceflag = KTRFAC_ROOT | KTRFAC_TYPE(KTR_SYSCALL);
	EXPECT_FALSE(ktrcanset(&thread0, p));
	mtx_unlock(&p->p_mtx);
	become(0);
	mtx_lock(&p->p_mtx);
	EXPECT_TRUE(ktrcanset(&thread0, p));
	p->p_traceflag = 0;
	mtx_unlock(&p->p_mtx);
	proc *q = target(311, 6, 0);
	become(5);
	mtx_lock(&q->p_mtx);
	EXPECT_FALSE(ktrcanset(&thread0, q));	// another user's process
	mtx_unlock(&q->p_mtx);
}

} // namespace

} // namespace kernel
