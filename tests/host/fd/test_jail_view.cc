// What a jail shows of the system: which mounts a jailed credential may
// see and the names it is shown, the descriptor devices' open step, and
// the access-control and audit calls that exist only as refusals.

#include <cstring>
#include <string>

#include "fd_fixture.h"
#include "sys/conf.h"
#include "sys/jail.h"
#include "sys/mount.h"
#include "sys/priv.h"
#include "sys/syscall.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

int fdopen(cdev *dev, int oflags, int devtype, thread *td);
extern cdevsw fildesc_cdevsw;
void fildesc_drvinit(void *);

namespace {

// A jailed credential whose jail root lies on `root_mount`.
class JailView : public FdTest {
protected:
	void SetUp() override
	{
		FdTest::SetUp();
		pr = static_cast<prison *>(calloc(1, sizeof(prison)));
		mtx_init(&pr->pr_mtx, "jail mutex", nullptr, MTX_DEF);
		pr->pr_ref = 2;
		root_vnode = static_cast<vnode *>(calloc(1, sizeof(vnode)));
		root_vnode->v_mount = &root_mount;
		pr->pr_root = root_vnode;
		cr = crget();
		cr->cr_prison = pr;
		saved_enforce = jail_enforce_statfs;
	}
	void TearDown() override
	{
		jail_enforce_statfs = saved_enforce;
		cr->cr_prison = nullptr;
		crfree(cr);
		mtx_destroy(&pr->pr_mtx);
		::free(root_vnode);
		::free(pr);
		FdTest::TearDown();
	}
	static void name(mount *mp, const char *on) { strlcpy(mp->mnt_stat.f_mntonname, on, MNAMELEN); }

	prison *pr = nullptr;
	vnode *root_vnode = nullptr;
	ucred *cr = nullptr;
	mount root_mount{};
	int saved_enforce = 0;
};

struct mount_case {
	int enforce;
	const char *jail_path;
	const char *mounted_on;
	bool is_jail_root;	// the mount holds the jail's root directory
	int error;		// prison_canseemount
	const char *shown;	// the name prison_enforce_statfs leaves
};

} // namespace

TEST_F(JailView, MountVisibilityAndNamesTable)
{
	const mount_case cases[] = {
		// Level 0: everything, names unchanged.
		{0, "/jails/a", "/usr", false, 0, "/usr"},
		{0, "/jails/a", "/jails/a", true, 0, "/jails/a"},
		// Level 1: at or below the jail path, shown relative to it.
		{1, "/jails/a", "/jails/a/usr", false, 0, "/usr"},
		{1, "/jails/a", "/jails/a/usr/local", false, 0, "/usr/local"},
		{1, "/jails/a", "/jails/a", false, 0, "/"},
		{1, "/jails/a", "/jails/ab", false, ENOENT, "[restricted]"},
		{1, "/jails/a", "/jails", false, ENOENT, "[restricted]"},
		{1, "/jails/a", "/", true, 0, "/"},
		{1, "/jails/a", "/", false, ENOENT, "[restricted]"},
		{1, "/", "/dev", false, 0, "/dev"},
		{1, "/", "/", true, 0, "/"},
		// Level 2: only the jail root's mount.
		{2, "/jails/a", "/jails/a/usr", false, ENOENT, "[restricted]"},
		{2, "/jails/a", "/", true, 0, "/"},
		{2, "/", "/dev", false, ENOENT, "[restricted]"},
	};
	for (const mount_case &c : cases) {
		SCOPED_TRACE(std::to_string(c.enforce) + " " + c.jail_path + " " + c.mounted_on);
		jail_enforce_statfs = c.enforce;
		strlcpy(pr->pr_path, c.jail_path, sizeof(pr->pr_path));
		mount other{};
		mount *mp = c.is_jail_root ? &root_mount : &other;
		name(mp, c.mounted_on);
		EXPECT_EQ(prison_canseemount(cr, mp), c.error);
		struct statfs sb = mp->mnt_stat;
		memset(sb.f_mntonname, 'x', sizeof(sb.f_mntonname));	// the rewrite clears it
		if (c.enforce == 0)
			sb = mp->mnt_stat;
		prison_enforce_statfs(cr, mp, &sb);
		EXPECT_STREQ(sb.f_mntonname, c.shown);
		size_t len = strlen(sb.f_mntonname);
		for (size_t i = len; i < sizeof(sb.f_mntonname); i++)
			ASSERT_EQ(sb.f_mntonname[i], '\0') << i;
		// The mount's own record is never touched.
		EXPECT_STREQ(mp->mnt_stat.f_mntonname, c.mounted_on);
	}
}

TEST_F(JailView, UnjailedCredentialsSeeEveryMountUnchanged)
{
	mount other{};
	name(&other, "/jails/ab");
	jail_enforce_statfs = 2;
	ucred *host = crget();
	EXPECT_EQ(prison_canseemount(host, &other), 0);
	struct statfs sb = other.mnt_stat;
	prison_enforce_statfs(host, &other, &sb);
	EXPECT_STREQ(sb.f_mntonname, "/jails/ab");
	crfree(host);
}

TEST_F(JailView, RewriteInPlaceOfTheMountsOwnRecord)
{
	// Callers may pass the mount's own statistics record.
	jail_enforce_statfs = 1;
	strlcpy(pr->pr_path, "/jails/a", sizeof(pr->pr_path));
	mount m{};
	name(&m, "/jails/a/var");
	prison_enforce_statfs(cr, &m, &m.mnt_stat);
	EXPECT_STREQ(m.mnt_stat.f_mntonname, "/var");
}

// kern.hostname reads the jail's own name for a jailed thread. Writing
// needs the generic privilege, which no jailed credential has, whatever
// "security.jail.set_hostname_allowed" says.
TEST_F(JailView, HostNameIsTheJailsOwn)
{
	extern char hostname[256];
	strlcpy(hostname, "system", sizeof(hostname));
	strlcpy(pr->pr_host, "cell1", sizeof(pr->pr_host));
	ucred *saved = thread0.td_ucred;
	thread0.td_ucred = cr;
	char buf[256] = {};
	size_t len = sizeof(buf), got = 0;
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.hostname", buf, &len, nullptr, 0, &got, 0),
	    0);
	EXPECT_STREQ(buf, "cell1");
	EXPECT_EQ(got, 6u);
	int saved_allowed = jail_set_hostname_allowed;
	for (int allowed : {1, 0}) {
		jail_set_hostname_allowed = allowed;
		const char rename[] = "cell2";
		EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.hostname", nullptr, nullptr, rename,
		    sizeof(rename), nullptr, 0), EPERM) << allowed;
		EXPECT_STREQ(pr->pr_host, "cell1");
	}
	jail_set_hostname_allowed = saved_allowed;
	thread0.td_ucred = saved;
	EXPECT_STREQ(hostname, "system");
	len = sizeof(buf);
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.hostname", buf, &len, nullptr, 0, nullptr, 0),
	    0);
	EXPECT_STREQ(buf, "system");
}

TEST_F(FdTest, DescriptorDevicesAreNamedAndTheirOpenAsksForADuplicate)
{
	fildesc_drvinit(nullptr);
	const char *const names[] = {"fd/0", "fd/1", "fd/2"};
	const char *const aliases[] = {"stdin", "stdout", "stderr"};
	EXPECT_STREQ(fildesc_cdevsw.d_name, "FD");
	EXPECT_EQ(fildesc_cdevsw.d_flags & D_NEEDGIANT, D_NEEDGIANT);
	int seen = 0;
	for (cdev *d = fildesc_cdevsw.d_devs; d != nullptr; d = d->si_list.le_next) {
		int unit = dev2unit(d);
		if (d->si_flags & SI_ALIAS)
			continue;
		ASSERT_GE(unit, 0);
		ASSERT_LE(unit, 2);
		EXPECT_STREQ(d->si_name, names[unit]);
		EXPECT_EQ(d->si_mode, 0666);
		ASSERT_NE(d->si_children, nullptr);
		EXPECT_STREQ(d->si_children->si_name, aliases[unit]);
		thread0.td_dupfd = -1;
		EXPECT_EQ(fdopen(d, FREAD, 0, &thread0), ENODEV);
		EXPECT_EQ(thread0.td_dupfd, unit);
		seen |= 1 << unit;
	}
	EXPECT_EQ(seen, 7);
}

// Opening fd/N while N is closed reserves N itself: the half-built record
// there is not a descriptor to copy.
TEST_F(FdTest, DuplicatingTheReservedOrAHalfBuiltSlotIsBadDescriptor)
{
	test_object &o = object();
	int ro = open_test(&o, FREAD);
	file *fp;
	int indx;
	ASSERT_EQ(falloc(&thread0, &fp, &indx), 0);
	EXPECT_EQ(dupfdopen(&thread0, fdp(), indx, indx, FREAD, ENODEV), EBADF);
	file *fp2;
	int indx2;
	ASSERT_EQ(falloc(&thread0, &fp2, &indx2), 0);
	EXPECT_EQ(dupfdopen(&thread0, fdp(), indx2, indx, FREAD, ENODEV), EBADF);
	EXPECT_EQ(dupfdopen(&thread0, fdp(), indx2, indx, FREAD, ENXIO), EBADF);
	// Nothing moved: both reservations and the source are where they were.
	EXPECT_EQ(fdp()->fd_ofiles[indx], fp);
	EXPECT_EQ(fdp()->fd_ofiles[indx2], fp2);
	EXPECT_NE(fdp()->fd_ofiles[ro], nullptr);
	EXPECT_EQ(fp->f_count, 2);
	fdclose(fdp(), fp, indx, &thread0);
	fdrop(fp, &thread0);
	fdclose(fdp(), fp2, indx2, &thread0);
	fdrop(fp2, &thread0);
}

TEST(MacAuditCalls, EveryStubRefusesWithoutLookingAtItsArguments)
{
	const int numbers[] = {384, 385, 386, 387, 388, 389, 394, 409, 410, 411, 445, 446, 447,
	    448, 449, 450, 451, 452, 453};
	int found = 0;
	for (const mac_audit_stub &s : mac_audit_stubs) {
		bool listed = false;
		for (int n : numbers)
			listed |= n == s.number;
		EXPECT_TRUE(listed) << s.number;
		EXPECT_EQ(s.call(nullptr, nullptr), ENOSYS) << s.number;
		EXPECT_EQ(sysent[s.number].sy_call, s.call) << s.number;
		found++;
	}
	EXPECT_EQ(found, int(sizeof(numbers) / sizeof(numbers[0])));
}

} // namespace kernel
