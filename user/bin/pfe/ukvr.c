/*
 * Session-replication requests and settings from user mode, run as
 * process 1: the net.kvr settings refuse values out of range; a routing
 * socket listening for the replication events selects them in "all"
 * mode; requests with a code past the table, an operation no action takes
 * or an action that needs the replication transport are refused with
 * their errors; a child that gave up the super-user may select its own
 * process's events but neither every process's nor send a request.
 * Replication is then switched on and off again. Each step prints one
 * line; "ukvr: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_setuid 23
#define EPERM 1
#define EINVAL 22
#define EOPNOTSUPP 45
#define SOL_ROUTE 17
#define ROUTE_FLAGS 1
#define ROUTE_SUBTYPES 9

#define EXPECT_NAME "ukvr"
#define EXPECT_EVERY
#include "uexpect.h"
#include "ukvr_msg.h"

static int
rsock(void)
{
	return syscall_raw(SYS_socket, 17, 5, 0);
}

static int
listen_kvr(int s, unsigned int events, unsigned int mode)
{
	unsigned int flags[2] = {0, 1u << (36 - 32)};
	if (syscall_raw(SYS_setsockopt, s, SOL_ROUTE, ROUTE_FLAGS, flags, 8) != 0)
		return -1;
	unsigned char rq[12] = {36, 1, 0, 0};
	unsigned int lo = events, hi = mode << 28;
	memcpy(rq + 4, &lo, 4);
	memcpy(rq + 8, &hi, 4);
	return syscall_raw(SYS_setsockopt, s, SOL_ROUTE, ROUTE_SUBTYPES, rq, 12) == 0 ? 0 : errno;
}

/* One type-80 request naming this engine's handle h (all ones: none) and
 * two arguments: 0, or the errno of the write. */
static int
request2(int s, int op, unsigned int code, int a1, int a2, unsigned long long h)
{
	unsigned char m[80];
	ukvr_msg(m, op, code, a1, a2, 0, h, ~0ULL);
	return write(s, m, sizeof(m)) == (int)sizeof(m) ? 0 : errno;
}

/* One type-80 request: 0, or the errno of the write. */
static int
request(int s, int op, unsigned int code, int fd)
{
	return request2(s, op, code, fd, 0, ~0ULL);
}

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	return sysctlbyname(name, &v, &len, 0, 0) == 0 ? v : -1;
}

int
main(void)
{
	take_console();
	printf("ukvr: start\n");
	expect(sysctl_set_int("net.kvr.loglevel", 9) == EINVAL, "loglevel 9 refused");
	expect(sysctl_set_int("net.kvr.loglevel", 2) == EINVAL, "loglevel 2 refused");
	expect(sysctl_set_int("net.kvr.loglevel", 6) == 0 && get_int("net.kvr.loglevel") == 6,
	    "loglevel 6");
	expect(sysctl_set_int("net.kvr.iha.dfree_delay_intvl", 4) == EINVAL, "delay interval 4 refused");
	expect(sysctl_set_int("net.kvr.iha.dfree_check_intvl", 61) == EINVAL, "check interval 61 refused");
	expect(get_int("net.kvr.enable") == 0 && get_int("net.kvr.active") == 0, "off at boot");

	int s = rsock();
	expect(s >= 0, "open");
	expect(listen_kvr(s, 0xffff, 2) == 0, "listen in all mode");
	expect(listen_kvr(s, 1u << 16, 2) == EINVAL, "event 16 refused");
	int udp = syscall_raw(SYS_socket, 2, 2, 0);
	printf("ukvr: code 10 %d\n", request(s, 4, 10, udp));
	printf("ukvr: get-next %d\n", request(s, 5, 8, udp));
	printf("ukvr: register without transport %d\n", request(s, 8, 0, udp));
	printf("ukvr: half duplex without a handle %d\n", request(s, 2, 4, udp));
	printf("ukvr: split without the master's handle %d\n", request(s, 8, 5, udp));
	printf("ukvr: split without transport %d\n",
	    request2(s, 8, 5, 2, 1, 0x0100000500000001ull));
	int next = syscall_raw(SYS_socket, 2, 2, 0);
	expect(next == udp + 1, "a failed split leaves no descriptor behind");
	(void)close(next);
	printf("ukvr: register with add %d\n", request(s, 1, 0, udp));
	printf("ukvr: handle of unregistered %d\n", request(s, 4, 8, udp));

	pid_t pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		int u = rsock();
		int all = listen_kvr(u, 1u << 5, 2);
		int own = listen_kvr(u, 1u << 5, 1);
		int req = request(u, 4, 8, udp);
		printf("ukvr: user: all %d own %d request %d\n", all, own, req);
		_exit(0);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	expect(st == 0, "user child");

	expect(sysctl_set_int("net.kvr.enable", 1) == 0 && get_int("net.kvr.enable") == 1, "enable");
	expect(sysctl_set_int("net.kvr.enable", 1) == 0, "enable again");
	expect(get_int("net.kvr.active") == 0, "not active without the other engine");
	expect(sysctl_set_int("net.kvr.enable", 0) == 0 && get_int("net.kvr.enable") == 0, "disable");
	printf("ukvr: done, %d failed\n", failures);
	ulib_stay();
}
