/*
 * The failover, multichassis and cluster nodes from user mode, run as
 * process 1: the states are set and read back, the cluster record is read
 * and updated through its update node, refused sizes and writes leave it
 * as it was, and a child that has given up the super-user may read but not
 * write. It prints "usysstate: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_setuid 23

#define EXPECT_NAME "usysstate"
#include "uexpect.h"

static int
err_of(int r)
{
	return r < 0 ? errno : 0;
}

static int
set_int(const char *name, int v)
{
	return err_of(sysctlbyname(name, 0, 0, &v, sizeof(v)));
}

static void
print_ctx(const char *what)
{
	unsigned char c[12];
	size_t len = sizeof(c);
	memset(c, 0xee, sizeof(c));
	int e = err_of(sysctlbyname("hw.re.mcluster_context", c, &len, 0, 0));
	printf("usysstate: %s: error %d len %d bytes", what, e, (int)len);
	for (int i = 0; i < 12; i++)
		printf(" %x", c[i]);
	printf("\n");
}

static void
states(void)
{
	printf("usysstate: failover %d multichassis %d\n", expect_int("hw.re.failover"),
	    expect_int("hw.re.multichassis"));
	int e1 = set_int("hw.re.failover", 3);
	int e2 = set_int("hw.re.multichassis", 1);
	printf("usysstate: set 3 and 1: errors %d %d; now %d %d\n", e1, e2,
	    expect_int("hw.re.failover"), expect_int("hw.re.multichassis"));
	short two = 7;
	int e3 = err_of(sysctlbyname("hw.re.failover", 0, 0, &two, sizeof(two)));
	char one[1];
	size_t len = sizeof(one);
	int e4 = err_of(sysctlbyname("hw.re.multichassis", one, &len, 0, 0));
	printf("usysstate: short write %d short read %d; still %d %d\n", e3, e4,
	    expect_int("hw.re.failover"), expect_int("hw.re.multichassis"));
	expect(set_int("hw.re.failover", 0) == 0 && set_int("hw.re.multichassis", 0) == 0,
	    "states back to 0");
}

static void
cluster(void)
{
	print_ctx("record");
	unsigned char c[12];
	size_t len = sizeof(c);
	memset(c, 0, sizeof(c));
	int e1 = err_of(sysctlbyname("hw.re.mcluster_context", 0, 0, c, sizeof(c)));
	len = 4;
	int e2 = err_of(sysctlbyname("hw.re.mcluster_context", c, &len, 0, 0));
	printf("usysstate: write to the record %d, 4-byte read %d\n", e1, e2);

	/* The new state: secondary, primary member 2, members 1 and 2. */
	unsigned char n[13];
	memset(n, 0x77, sizeof(n));
	n[2] = 2;
	n[3] = 2;
	n[6] = 5;
	n[7] = 6;
	n[8] = 3;
	n[9] = n[10] = n[11] = 0;
	int e3 = err_of(sysctlbyname("hw.re.mcluster_context_update", 0, 0, n, 11));
	int e4 = err_of(sysctlbyname("hw.re.mcluster_context_update", 0, 0, n, 13));
	printf("usysstate: updates of 11 and 13 bytes: %d %d\n", e3, e4);
	print_ctx("unchanged");
	int e5 = err_of(sysctlbyname("hw.re.mcluster_context_update", 0, 0, n, 12));
	printf("usysstate: update of 12 bytes: %d\n", e5);
	print_ctx("updated");
	printf("usysstate: status %x\n", expect_int("hw.re.mcluster_status"));
	printf("usysstate: write to the status %d\n", set_int("hw.re.mcluster_status", 1));
}

static void
as_user(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		int e1 = set_int("hw.re.failover", 1);
		unsigned char n[12];
		memset(n, 0, sizeof(n));
		int e2 = err_of(sysctlbyname("hw.re.mcluster_context_update", 0, 0, n, 12));
		printf("usysstate: user: failover write %d update %d; reads failover %d\n", e1,
		    e2, expect_int("hw.re.failover"));
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "user child");
	print_ctx("after user");
}

int
main(void)
{
	take_console();
	printf("usysstate: start\n");
	states();
	cluster();
	as_user();
	printf("usysstate: done, %d failed\n", failures);
	ulib_stay();
}
