// Credentials: the identity calls' permission rules and effects, the
// privilege rule set with jails and the visibility checks, and refusals of
// privileged operations to an ordinary user.

#include "fd_fixture.h"
#include "sys/jail.h"
#include "sys/kenv.h"
#include "sys/priv.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/sysctl.h"
#include "machine/host_uaccess.h"

namespace kernel {

extern int unprivileged_read_msgbuf;

namespace {

constexpr uint32_t NC = 0xffffffff;	// leave unchanged

// Runs each test as process 0 with a credential of its own choosing.
class CredTest : public FdTest {
protected:
	// The extra hold on the starting credential lets a test call install(root) as often as it
	// likes; TearDown gives the hold back.
	void SetUp() override
	{
		FdTest::SetUp();
		root = proc0.p_ucred;
		crhold(root);
		saved_flag = proc0.p_flag;
	}
	void TearDown() override
	{
		// The order matters: install takes a reference for the process first, so the crfree that
		// follows cannot free a credential still in use.
		install(root);
		crfree(root);
		proc0.p_flag = saved_flag;
		FdTest::TearDown();
	}
	// Makes cr (consumed) the process's and the thread's credential.
	static void install(ucred *cr)
	{
		ucred *old = proc0.p_ucred;
		// The new credential is held before the old one is freed, so installing the credential
		// that is already current cannot drop its last reference. The process gets a reference of
		// its own; a caller that made cr still frees its own, as become does.
		proc0.p_ucred = crhold(cr);
		crfree(old);
		// The thread carries its own td_ucred, which has to be brought into line with the
		// process's.
		cred_update_thread(&thread0);
	}
	// The caller owns the one reference returned. Both uid records are looked up separately even
	// when r equals e, since each uifind yields a reference. The group list holds just eg, in slot
	// 0.
	static ucred *make(uid_t r, uid_t e, uid_t s, gid_t rg = 10, gid_t eg = 10,
	    gid_t sg = 10)
	{
		ucred *cr = crget();
		cr->cr_ruid = r;
		cr->cr_uid = e;
		cr->cr_svuid = s;
		cr->cr_ruidinfo = uifind(r);
		cr->cr_uidinfo = uifind(e);
		cr->cr_ngroups = 1;
		cr->cr_groups[0] = eg;
		cr->cr_rgid = rg;
		cr->cr_svgid = sg;
		return cr;
	}
	static void become(uid_t r, uid_t e, uid_t s)
	{
		ucred *cr = make(r, e, s);
		install(cr);
		crfree(cr);
		// P_SUGID is cleared so that a test sees only the taint its own call sets, not what an
		// earlier table row left behind.
		proc0.p_flag &= ~P_SUGID;
	}
	static ucred *cur() { return proc0.p_ucred; }

	ucred *root = nullptr;
	int saved_flag = 0;
};

struct uid_case {
	const char *what;
	uid_t r, e, s;	// before
	int call;	// 0 setuid, 1 seteuid, 2 setreuid, 3 setresuid
	// The call's arguments in order. setuid and seteuid use only a, setreuid uses a and b. They
	// are unsigned so that NC can be passed as an id of -1.
	uint32_t a, b, c;
	int error;
	uid_t r2, e2, s2;	// after
	bool tainted;
};

} // namespace

TEST_F(CredTest, UserIdCallsTable)
{
	// A row reads: ids before (real, effective, saved), call, arguments, error, ids after, taint.
	// From 5, 7, 9 an ordinary user's setuid(7) succeeds because 7 is the effective uid, and all
	// three become 7. Refused rows repeat the starting ids, since a failure must change nothing.
	// Changing the saved uid alone already taints, while calls that change no id do not.
	const uid_case cases[] = {
		{"setuid to itself changes nothing", 5, 5, 5, 0, 5, 0, 0, 0, 5, 5, 5, false},
		{"setuid to real resets a saved uid", 5, 5, 7, 0, 5, 0, 0, 0, 5, 5, 5, true},
		{"setuid to the effective uid moves all three", 5, 7, 9, 0, 7, 0, 0, 0, 7, 7, 7,
			true},
		{"setuid elsewhere needs privilege", 5, 5, 5, 0, 8, 0, 0, EPERM, 5, 5, 5, false},
		{"root may setuid anywhere", 0, 0, 0, 0, 8, 0, 0, 0, 8, 8, 8, true},
		{"seteuid to saved", 5, 5, 7, 1, 7, 0, 0, 0, 5, 7, 7, true},
		{"seteuid elsewhere", 5, 5, 7, 1, 8, 0, 0, EPERM, 5, 5, 7, false},
		{"setreuid(-1,-1)", 5, 6, 6, 2, NC, NC, 0, 0, 5, 6, 6, false},
		{"setreuid(-1,e) sets saved to e", 5, 5, 7, 2, NC, 7, 0, 0, 5, 7, 7, true},
		{"setreuid to a stranger", 5, 5, 5, 2, NC, 9, 0, EPERM, 5, 5, 5, false},
		{"setresuid within the three", 5, 6, 7, 3, 7, 5, 6, 0, 7, 5, 6, true},
		{"setresuid outside", 5, 6, 7, 3, NC, 8, NC, EPERM, 5, 6, 7, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		become(c.r, c.e, c.s);
		int error;
		switch (c.call) {
		case 0: {
			setuid_args a = {c.a};
			error = setuid(&thread0, &a);
			break;
		}
		case 1: {
			seteuid_args a = {c.a};
			error = seteuid(&thread0, &a);
			break;
		}
		case 2: {
			setreuid_args a = {c.a, c.b};
			error = setreuid(&thread0, &a);
			break;
		}
		default: {
			setresuid_args a = {c.a, c.b, c.c};
			error = setresuid(&thread0, &a);
			break;
		}
		}
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(cur()->cr_ruid, c.r2);
		EXPECT_EQ(cur()->cr_uid, c.e2);
		EXPECT_EQ(cur()->cr_svuid, c.s2);
		// The per-uid records must follow the ids, or resources would be counted against the wrong
		// user.
		EXPECT_EQ(cur()->cr_uidinfo->ui_uid, c.e2);
		EXPECT_EQ(cur()->cr_ruidinfo->ui_uid, c.r2);
		EXPECT_EQ((proc0.p_flag & P_SUGID) != 0, c.tainted);
		nosys_args na = {};
		// The call itself returns 0 either way; its answer is in td_retval[0].
		EXPECT_EQ(issetugid(&thread0, &na), 0);
		EXPECT_EQ(thread0.td_retval[0] != 0, c.tainted);
	}
}

TEST_F(CredTest, RealUidChangeMovesTheProcessCount)
{
	become(5, 5, 5);
	// Only differences from these starting counts are checked. Swapping credentials with install
	// moves no count, so uid 5 must end where it began.
	uidinfo *u5 = uifind(5), *u8 = uifind(8);
	long c5 = u5->ui_proccnt, c8 = u8->ui_proccnt;
	install(root);
	setuid_args a = {8};
	ASSERT_EQ(setuid(&thread0, &a), 0);	// root's record gives one to uid 8
	EXPECT_EQ(u8->ui_proccnt, c8 + 1);
	EXPECT_EQ(u5->ui_proccnt, c5);
	uifree(u5);
	uifree(u8);
}

TEST_F(CredTest, GroupCalls)
{
	become(5, 5, 5);
	// Seventeen real slots, so the request for 17 is refused for its count and not for its memory.
	gid_t groups[17] = {10, 20, 30};
	setgroups_args sg = {3, host_user_ptr(groups)};
	EXPECT_EQ(setgroups(&thread0, &sg), EPERM);
	install(root);
	sg.gidsetsize = 17;
	EXPECT_EQ(setgroups(&thread0, &sg), EINVAL);	// even for root
	sg.gidsetsize = 16;
	// Sixteen is the largest list accepted.
	EXPECT_EQ(setgroups(&thread0, &sg), 0);
	EXPECT_EQ(cur()->cr_ngroups, 16);
	sg.gidsetsize = 3;
	EXPECT_EQ(setgroups(&thread0, &sg), 0);
	sg = {2, host_user_ptr(reinterpret_cast<gid_t *>(0x10))};
	EXPECT_EQ(setgroups(&thread0, &sg), EFAULT);
	EXPECT_EQ(cur()->cr_ngroups, 3);	// a fault changes nothing
	cred_update_thread(&thread0);	// what the next kernel entry does

	gid_t out[16] = {};
	// A size of 0 only asks how many groups there are, so no buffer is needed.
	getgroups_args gg = {0, nullptr};
	EXPECT_EQ(getgroups(&thread0, &gg), 0);
	EXPECT_EQ(thread0.td_retval[0], 3);
	// Two slots cannot hold three groups: the call refuses instead of returning part of the list.
	// Sixteen slots are more than enough and are accepted.
	gg = {2, host_user_ptr(out)};
	EXPECT_EQ(getgroups(&thread0, &gg), EINVAL);
	gg = {16, host_user_ptr(out)};
	EXPECT_EQ(getgroups(&thread0, &gg), 0);
	EXPECT_EQ(out[2], 30u);
	EXPECT_TRUE(groupmember(20, cur()));
	EXPECT_FALSE(groupmember(40, cur()));

	sg.gidsetsize = 0;
	sg.gidset = host_user_ptr(groups);
	EXPECT_EQ(setgroups(&thread0, &sg), 0);
	EXPECT_EQ(cur()->cr_ngroups, 1);	// only the effective group is left
	EXPECT_EQ(cur()->cr_groups[0], 10u);

	setgid_args g = {77};
	// Root's setgid moves the real, effective and saved gid together; the checks below read them
	// back through getgid and getresgid.
	ASSERT_EQ(setgid(&thread0, &g), 0);
	cred_update_thread(&thread0);
	nosys_args na = {};
	ASSERT_EQ(getgid(&thread0, &na), 0);
	EXPECT_EQ(thread0.td_retval[0], 77);
	EXPECT_EQ(thread0.td_retval[1], 77);
	gid_t r = 0, e = 0, s = 0;
	getresgid_args rg = {host_user_ptr(&r), host_user_ptr(&e), host_user_ptr(&s)};
	EXPECT_EQ(getresgid(&thread0, &rg), 0);
	EXPECT_EQ(s, 77u);
	// One bad address among three fails the call, even when the others are good.
	rg = {host_user_ptr(&r), host_user_ptr(reinterpret_cast<gid_t *>(0x10)), host_user_ptr(&s)};
	EXPECT_EQ(getresgid(&thread0, &rg), EFAULT);
}

TEST_F(CredTest, LoginNames)
{
	char name[66];
	memset(name, 'a', 65);
	name[65] = 0;
	setlogin_args sl = {host_user_ptr(name)};
	EXPECT_EQ(setlogin(&thread0, &sl), EINVAL);	// 65 characters
	// Ending the string one character earlier leaves 64, the longest name allowed.
	name[64] = 0;
	EXPECT_EQ(setlogin(&thread0, &sl), 0);
	char back[80] = {};
	getlogin_args gl = {host_user_ptr(back), 80};
	EXPECT_EQ(getlogin(&thread0, &gl), 0);
	// getlogin writes the length back into its arguments: 64 characters and the terminator,
	// although 80 bytes were offered.
	EXPECT_EQ(gl.namelen, 65u);
	EXPECT_EQ(strlen(back), 64u);
	become(5, 5, 5);
	// The name is the one just accepted from root, so the refusal comes from the credential alone.
	EXPECT_EQ(setlogin(&thread0, &sl), EPERM);
}

TEST_F(CredTest, PrivilegedOperationsRefuseAnOrdinaryUser)
{
	become(1000, 1000, 1000);
	// The value written is the current one, so the limit would stay the same even if the write
	// went through.
	int v = maxfiles;
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.maxfiles", nullptr, nullptr, &v,
	    sizeof(v), nullptr, 0), EPERM);
	reboot_args ra = {RB_HALT};
	EXPECT_EQ(reboot(&thread0, &ra), EPERM);
	char one[] = "1";
	kenv_args ka = {KENV_SET, host_user_ptr("x.y"), host_user_ptr(one), 2};
	EXPECT_EQ(kenv(&thread0, &ka), EPERM);
	int saved = unprivileged_read_msgbuf;
	// At 0, reading the message buffer takes privilege. The setting is global and is put back
	// after the check.
	unprivileged_read_msgbuf = 0;
	char buf[16];
	size_t len = sizeof(buf);
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.msgbuf", buf, &len, nullptr, 0,
	    nullptr, 0), EPERM);
	unprivileged_read_msgbuf = saved;
	EXPECT_EQ(suser(&thread0), EPERM);
	install(root);
	EXPECT_EQ(suser(&thread0), 0);
	suser_enabled = 0;
	EXPECT_EQ(suser(&thread0), EPERM);	// uid 0 has no privilege then
	suser_enabled = 1;
	// Anything printed is captured and dropped. With neither credential nor thread the answer is
	// EPERM; with a null credential the thread's own is used.
	testing::internal::CaptureStdout();
	EXPECT_EQ(suser_xxx(nullptr, nullptr, 0), EPERM);
	EXPECT_EQ(suser_xxx(nullptr, &thread0, 0), 0);
	testing::internal::GetCapturedStdout();
}

TEST_F(CredTest, JailedRootKeepsOnlyTheAllowList)
{
	init_prison(nullptr);
	ucred *cr = make(0, 0, 0);
	auto *pr = static_cast<prison *>(calloc(1, sizeof(prison)));
	mtx_init(&pr->pr_mtx, "jail mutex", nullptr, MTX_DEF);
	pr->pr_ref = 2;	// ours, and the credential's
	cr->cr_prison = pr;
	// Uid 0 alone is not enough inside a jail: these four are refused, while the numbers in the
	// loop below are granted.
	EXPECT_EQ(priv_check_cred(cr, PRIV_ROOT, 0), EPERM);
	EXPECT_EQ(priv_check_cred(cr, PRIV_JAIL_ATTACH, 0), EPERM);
	EXPECT_EQ(priv_check_cred(cr, PRIV_VFS_SYSFLAGS, 0), EPERM);
	EXPECT_EQ(priv_check_cred(cr, PRIV_NETINET_RAW, 0), EPERM);
	for (int p : {50, 51, 52, 53, 54, 55, 56, 57, 58, 161, 200, 230, 590})
		EXPECT_EQ(priv_check_cred(cr, p, 0), 0) << p;
	// Another jail's processes, and the host's, do not exist for it.
	EXPECT_EQ(cr_cansee(cr, root), ESRCH);
	// Visibility runs one way: the host sees into the jail.
	EXPECT_EQ(cr_cansee(root, cr), 0);
	// Address 0 is replaced by the jail's own, 0x0a000001. A different nonzero address, such as
	// 0x0a000002, is refused with 1.
	uint32_t ip = 0;
	pr->pr_ip = 0x0a000001;
	EXPECT_EQ(prison_ip(cr, 1, &ip), 0);
	EXPECT_EQ(ip, 0x0a000001u);
	ip = 0x0a000002;
	EXPECT_EQ(prison_ip(cr, 1, &ip), 1);
	xucred x;
	cru2x(cr, &x);
	EXPECT_EQ(x.cr_version, 0u);
	EXPECT_EQ(x.cr_ngroups, 1);
	// The prison is detached before crfree because the test allocated it with calloc and frees it
	// itself.
	cr->cr_prison = nullptr;
	crfree(cr);
	mtx_destroy(&pr->pr_mtx);
	::free(pr);
}

TEST_F(CredTest, JailCallCreatesAndAttaches)
{
	init_prison(nullptr);
	jail_req req = {1, "/", "h", 0x7f000002};
	jail_args ja = {host_user_ptr(&req)};
	EXPECT_EQ(jail(&thread0, &ja), EINVAL);	// version 1
	req.version = 0;
	ASSERT_EQ(jail(&thread0, &ja), 0);
	int id = thread0.td_retval[0];
	EXPECT_GE(id, 1);
	EXPECT_TRUE(jailed(proc0.p_ucred));
	EXPECT_TRUE(proc0.p_flag & P_SUGID);
	// The jail call changed the process's credential; the thread must pick it up before the next
	// calls count as coming from inside the jail.
	cred_update_thread(&thread0);
	EXPECT_EQ(jail(&thread0, &ja), EPERM);	// no nesting
	jail_attach_args at = {id};
	EXPECT_EQ(jail_attach(&thread0, &at), EPERM);
	char host[32];
	getcredhostname(thread0.td_ucred, host, sizeof(host));
	EXPECT_STREQ(host, "h");
	install(root);	// leaving drops the jail's last reference
}

TEST_F(CredTest, SignalAndDebugRules)
{
	ucred *a = make(5, 5, 5), *b = make(6, 6, 6);
	// The target is a bare local structure with only the fields these checks need filled in.
	proc target = {};
	target.p_ucred = b;
	target.p_pid = 77;
	EXPECT_EQ(cr_cansignal(a, &target, 15), EPERM);	// another user
	b->cr_svuid = 5;
	EXPECT_EQ(cr_cansignal(a, &target, 15), 0);	// its saved uid is ours
	target.p_flag = P_SUGID;
	EXPECT_EQ(cr_cansignal(a, &target, 15), 0);
	// The uids still match, so it is the target's taint that narrows the choice: 15 passes, 3 and
	// 33 do not.
	EXPECT_EQ(cr_cansignal(a, &target, 3), EPERM);	// quit is not in the safe set
	EXPECT_EQ(cr_cansignal(a, &target, 33), EPERM);
	// Hidden processes look absent, hence ESRCH and not EPERM. The saved uid that allowed
	// signalling does not help here.
	see_other_uids = 0;
	EXPECT_EQ(cr_cansee(a, b), ESRCH);
	see_other_uids = 1;
	see_other_gids = 0;
	// Both credentials were made with group 10; moving b to 99 leaves them no listed group in
	// common.
	b->cr_groups[0] = 99;
	EXPECT_EQ(cr_cansee(a, b), ESRCH);
	see_other_gids = 1;
	EXPECT_EQ(cr_canseesocket(a, b), 0);
	crfree(a);
	crfree(b);
}

} // namespace kernel
