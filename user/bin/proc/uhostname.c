/*
 * The host identity calls from user mode, run as process 1: the host
 * name, domain name and host id are set and read back, the old uname
 * record is filled, and a child that has given up the super-user is
 * refused every change with EPERM while it can still read. It prints
 * "uhostname: done, N failed" at the end.
 */
#include "ulib.h"

#define EPERM 1
#define EINVAL 22
#define SYS_setuid 23
#define SYS_ogethostname 87
#define SYS_osethostname 88
#define SYS_ogethostid 142
#define SYS_osethostid 143
#define SYS_oquota 149
#define SYS_getdomainname 162
#define SYS_setdomainname 163
#define SYS_uname 164
#define ENOSYS 78

#define EXPECT_NAME "uhostname"
#include "uexpect.h"

struct utsname {
	char sysname[32], nodename[32], release[32], version[32], machine[32];
};

static void
as_root(void)
{
	char buf[64];
	expect(syscall_raw(SYS_osethostname, "router-a", 8) == 0, "sethostname");
	memset(buf, 0, sizeof(buf));
	expect(syscall_raw(SYS_ogethostname, buf, sizeof(buf)) == 0, "gethostname");
	printf("uhostname: hostname %s\n", buf);
	expect(syscall_raw(SYS_setdomainname, "lab.example", 11) == 0, "setdomainname");
	memset(buf, 0, sizeof(buf));
	expect(syscall_raw(SYS_getdomainname, buf, sizeof(buf)) == 0, "getdomainname");
	printf("uhostname: domainname %s\n", buf);
	int r = syscall_raw(SYS_setdomainname, "x", 256);
	printf("uhostname: domainname of 256 bytes %d errno %d\n", r, r < 0 ? errno : 0);
	expect(syscall_raw(SYS_osethostid, 0x5eed) == 0, "sethostid");
	printf("uhostname: hostid %x\n", syscall_raw(SYS_ogethostid));
	r = syscall_raw(SYS_oquota);
	printf("uhostname: oquota %d errno %d\n", r, r < 0 ? errno : 0);
	struct utsname u;
	memset(&u, 0, sizeof(u));
	expect(syscall_raw(SYS_uname, &u) == 0, "uname");
	printf("uhostname: uname node %s machine %s version starts %c\n", u.nodename, u.machine,
	    u.version[0]);
}

static void
as_user(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		char buf[64];
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		int h = syscall_raw(SYS_osethostname, "intruder", 8);
		int he = h < 0 ? errno : 0;
		int d = syscall_raw(SYS_setdomainname, "evil", 4);
		int de = d < 0 ? errno : 0;
		int i = syscall_raw(SYS_osethostid, 1);
		int ie = i < 0 ? errno : 0;
		memset(buf, 0, sizeof(buf));
		int g = syscall_raw(SYS_getdomainname, buf, sizeof(buf));
		printf("uhostname: user: sethostname %d errno %d; setdomainname %d errno %d; "
		    "sethostid %d errno %d; getdomainname %d %s\n", h, he, d, de, i, ie, g, buf);
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "user child");
	char buf[64];
	memset(buf, 0, sizeof(buf));
	(void)syscall_raw(SYS_ogethostname, buf, sizeof(buf));
	printf("uhostname: after user: hostname %s hostid %x\n", buf, syscall_raw(SYS_ogethostid));
}

int
main(void)
{
	take_console();
	printf("uhostname: start\n");
	as_root();
	as_user();
	printf("uhostname: done, %d failed\n", failures);
	ulib_stay();
}
