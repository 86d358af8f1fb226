// Limits and priorities: setrlimit's rules, the old 32-bit forms, nice
// clamping and privilege, rtprio classes, and the per-user counts.

#include "fd_fixture.h"
#include "sys/priv.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

// Both helpers call the kernel's system call functions directly as thread0. set returns the raw
// error so a test can expect failure, while get itself expects success.
class LimitTest : public FdTest {
protected:
	static int set(u_int which, rlim_t cur, rlim_t max)
	{
		rlimit rl = {cur, max};
		__setrlimit_args a = {which, host_user_ptr(&rl)};
		return setrlimit(&thread0, &a);
	}
	static rlimit get(u_int which)
	{
		rlimit rl = {};
		__getrlimit_args a = {which, host_user_ptr(&rl)};
		EXPECT_EQ(getrlimit(&thread0, &a), 0);
		return rl;
	}
};

} // namespace

TEST_F(LimitTest, SetrlimitRules)
{
	EXPECT_EQ(set(RLIMIT_CORE, 500, 100), 0);
	EXPECT_EQ(get(RLIMIT_CORE).rlim_cur, 100);	// soft lowered to hard
	// A limit of -1 reads back as RLIM_INFINITY. The hard limit left here is what the old record
	// must still show further down.
	EXPECT_EQ(set(RLIMIT_CORE, -1, -1), 0);
	EXPECT_EQ(get(RLIMIT_CORE).rlim_max, RLIM_INFINITY);
	// A process limit of zero is raised to 1, in both the soft and the hard value.
	EXPECT_EQ(set(RLIMIT_NPROC, 0, 0), 0);
	EXPECT_EQ(get(RLIMIT_NPROC).rlim_cur, 1);
	EXPECT_EQ(get(RLIMIT_NPROC).rlim_max, 1);
	EXPECT_EQ(set(RLIMIT_NOFILE, RLIM_INFINITY, RLIM_INFINITY), 0);
	EXPECT_EQ(get(RLIMIT_NOFILE).rlim_max, maxfilesperproc);
	EXPECT_EQ(set(11, 1, 1), EINVAL);
	rlimit rl;
	__getrlimit_args ga = {11, host_user_ptr(&rl)};
	EXPECT_EQ(getrlimit(&thread0, &ga), EINVAL);
	// Nothing readable lies at address 0x10, so copying the limits in fails.
	__setrlimit_args sa = {RLIMIT_CORE, user_ptr<rlimit>::from_addr(0x10)};
	EXPECT_EQ(setrlimit(&thread0, &sa), EFAULT);

	// The record is replaced, never changed in place.
	plimit *before = proc0.p_limit;
	// The extra reference keeps the old record alive once the process moves to its replacement;
	// without it the later read through before could touch freed memory.
	lim_hold(before);
	EXPECT_EQ(set(RLIMIT_CORE, 10, 20), 0);
	EXPECT_NE(proc0.p_limit, before);
	EXPECT_EQ(before->pl_rlimit[RLIMIT_CORE].rlim_max, RLIM_INFINITY);
	lim_free(before);

	// An ordinary user may lower but not raise a hard limit.
	ucred *root = crhold(proc0.p_ucred);
	ucred *user = crdup(root);
	user->cr_uid = user->cr_ruid = 1000;
	// Privilege is judged by the thread's credential, so swapping this pointer is enough. It must
	// point back at root before user is freed.
	thread0.td_ucred = user;
	// The hard limit is 20 by now: 15 lowers it, then 16 would raise it again and is refused,
	// leaving 15.
	EXPECT_EQ(set(RLIMIT_CORE, 5, 15), 0);
	EXPECT_EQ(set(RLIMIT_CORE, 5, 16), EPERM);
	EXPECT_EQ(get(RLIMIT_CORE).rlim_max, 15);
	thread0.td_ucred = root;
	crfree(user);
	crfree(root);
}

TEST_F(LimitTest, OldFormsCapAndSignExtend)
{
	// Widening must keep the sign: -1 becomes infinity, where zero extension would give
	// 4294967295. On the way back infinity does not fit, so it is capped at 0x7fffffff.
	orlimit ol = {-1, -1};
	osetrlimit_args sa = {RLIMIT_CORE, host_user_ptr(&ol)};
	ASSERT_EQ(osetrlimit(&thread0, &sa), 0);
	EXPECT_EQ(get(RLIMIT_CORE).rlim_cur, RLIM_INFINITY);
	ogetrlimit_args ga = {RLIMIT_CORE, host_user_ptr(&ol)};
	ASSERT_EQ(ogetrlimit(&thread0, &ga), 0);
	EXPECT_EQ(ol.rlim_cur, 0x7fffffff);
	EXPECT_EQ(ol.rlim_max, 0x7fffffff);
}

TEST_F(LimitTest, NiceIsClampedAndLoweringNeedsPrivilege)
{
	int saved = proc0.p_nice;
	setpriority_args sp = {PRIO_PROCESS, 0, 100};
	ASSERT_EQ(setpriority(&thread0, &sp), 0);
	EXPECT_EQ(proc0.p_nice, 20);
	sp.prio = -100;
	ASSERT_EQ(setpriority(&thread0, &sp), 0);
	EXPECT_EQ(proc0.p_nice, -20);
	getpriority_args gp = {PRIO_PROCESS, 0};
	ASSERT_EQ(getpriority(&thread0, &gp), 0);
	// The priority comes back in td_retval, apart from the error, so a negative value is not
	// mistaken for a failure.
	EXPECT_EQ(thread0.td_retval[0], -20);
	gp = {PRIO_PROCESS, 88888};
	EXPECT_EQ(getpriority(&thread0, &gp), ESRCH);
	gp.which = 7;
	EXPECT_EQ(getpriority(&thread0, &gp), EINVAL);

	ucred *root = crhold(proc0.p_ucred);
	ucred *user = crdup(root);
	user->cr_uid = user->cr_ruid = 1000;
	thread0.td_ucred = user;
	// Nice is -20 here, so 5 raises it; going from 5 to 0 then lowers it and needs privilege.
	sp.prio = 5;
	EXPECT_EQ(setpriority(&thread0, &sp), 0);	// raising is allowed
	sp.prio = 0;
	EXPECT_EQ(setpriority(&thread0, &sp), EACCES);
	thread0.td_ucred = root;
	crfree(user);
	crfree(root);
	mtx_lock_spin(&sched_lock);
	sched_nice(&proc0, saved);
	mtx_unlock_spin(&sched_lock);
}

TEST_F(LimitTest, PerUserCounts)
{
	// Each lookup takes a reference on the one shared record, hence the two uifree calls at the
	// end.
	uidinfo *u = uifind(4242), *again = uifind(4242);
	EXPECT_EQ(u, again);
	EXPECT_EQ(u->ui_ref, 2);
	EXPECT_EQ(chgproccnt(u, 1, 0), 1);	// no limit
	EXPECT_EQ(chgproccnt(u, 1, 1), 0);	// would pass the limit
	EXPECT_EQ(chgproccnt(u, -1, 0), 1);
	u_int hiwat = 0;
	EXPECT_EQ(chgsbsize(u, &hiwat, 1000, 1500), 1);
	// Growing from 1000 to 2000 would bring the user's total to 2000, past 1500, so neither the
	// total nor hiwat changes.
	EXPECT_EQ(chgsbsize(u, &hiwat, 2000, 1500), 0);
	EXPECT_EQ(hiwat, 1000u);
	EXPECT_EQ(chgsbsize(u, &hiwat, 0, 0), 1);	// lowering always succeeds
	EXPECT_EQ(u->ui_sbsize, 0);
	uifree(again);
	uifree(u);
}

} // namespace kernel

namespace kernel {

TEST(Ruadd, SumsTimesAndCountersAndKeepsTheLargerResidentSet)
{
	const struct {
		int32_t maxrss, maxrss2, want;
	} cases[] = {{10, 20, 20}, {30, 5, 30}, {0, 0, 0}};
	for (auto c : cases) {
		rusage ru = {}, ru2 = {};
		rusage_ext rux = {}, rux2 = {};
		ru.ru_maxrss = c.maxrss;
		ru2.ru_maxrss = c.maxrss2;
		// The counters from ru_ixrss to ru_nivcsw are walked as 13 adjacent int32_t values, so
		// index 12 is ru_nivcsw.
		int32_t *a = &ru.ru_ixrss, *b = &ru2.ru_ixrss;
		for (int i = 0; i < 13; i++) {
			a[i] = i;
			b[i] = 100 * (i + 1);
		}
		// In binary fractions this is 1.75 + 2.5 = 4.25: the fraction wraps to a quarter and
		// carries one second.
		rux.rux_runtime = {1, 0xc000000000000000ull};
		rux2.rux_runtime = {2, 0x8000000000000000ull};	// the fractions carry
		rux.rux_uticks = 1;
		rux2.rux_uticks = 2;
		rux2.rux_sticks = 3;
		rux2.rux_iticks = 4;
		rux2.rux_uu = 5;
		rux2.rux_su = 6;
		rux2.rux_iu = 7;
		ruadd(&ru, &rux, &ru2, &rux2);
		EXPECT_EQ(ru.ru_maxrss, c.want);
		for (int i = 0; i < 13; i++)
			EXPECT_EQ(a[i], i + 100 * (i + 1)) << i;
		EXPECT_EQ(ru.ru_nivcsw, 12 + 1300);
		EXPECT_EQ(rux.rux_runtime.sec, 4);
		EXPECT_EQ(rux.rux_runtime.frac, 0x4000000000000000ull);
		EXPECT_EQ(rux.rux_uticks, 3u);
		EXPECT_EQ(rux.rux_sticks, 3u);
		EXPECT_EQ(rux.rux_iticks, 4u);
		EXPECT_EQ(rux.rux_uu + rux.rux_su + rux.rux_iu, 18u);
		EXPECT_EQ(ru2.ru_maxrss, c.maxrss2);	// the source is left alone
	}
}

} // namespace kernel
