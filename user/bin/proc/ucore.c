/*
 * Core dumps from user mode, run as process 1: a child faults in
 * crash_in_here() and dies with a core file, which is printed in hex for
 * the harness to check with outside tools; a child whose core limit is 0
 * dies without one; the number of core slots is clamped. It prints
 * "ucore: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_setrlimit 195
#define SYS_sysctl 202
#define RLIMIT_CORE 4
#define SYS_nmount 378
#define MNT_UPDATE 0x10000

#define EXPECT_NAME "ucore"
#include "uexpect.h"
static unsigned char chunk[4096];
volatile int *volatile target;

static int
sysctl_int(const char *name, int *old, const int *new)
{
	int q[2] = {0, 3}, oid[8];
	size_t len = sizeof(oid);
	if (syscall_raw(SYS_sysctl, q, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	size_t olen = sizeof(int);
	return syscall_raw(SYS_sysctl, oid, (int)(len / sizeof(int)), old, old ? &olen : 0, new,
	    new ? sizeof(int) : 0);
}

/* The root is mounted read-only at start-up: the cores need it writable. */
static int
remount_root_rw(void)
{
	struct { const char *base; size_t len; } iov[] = {
		{"fstype", 7}, {"ufs", 4}, {"fspath", 7}, {"/", 2}, {"from", 5}, {"/dev/md0", 9},
	};
	return syscall_raw(SYS_nmount, iov, 6, MNT_UPDATE);
}

__attribute__((noinline)) void
crash_in_here(int depth)
{
	*target = depth;	/* target is null: the store faults */
}

__attribute__((noinline)) void
call_crash(void)
{
	crash_in_here(3);
	printf("ucore: still alive\n");
}

/* A child that faults: its wait status. */
static int
crash_child(int core_limit)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (core_limit >= 0) {
			long long lim[2] = {core_limit, core_limit};
			if (syscall_raw(SYS_setrlimit, RLIMIT_CORE, lim) != 0)
				_exit(9);
		}
		call_crash();
		_exit(0);
	}
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return status;
}

static void
dump_file(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0) {
		printf("ucore: no file %s errno %d\n", path, errno);
		failures++;
		return;
	}
	static const char digits[] = "0123456789abcdef";
	char line[2 * 64 + 1];
	int total = 0, n;
	printf("ucore: begin %s\n", path);
	while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
		for (int i = 0; i < n; i += 64) {
			int k = 0;
			for (int j = i; j < n && j < i + 64; j++) {
				line[k++] = digits[chunk[j] >> 4];
				line[k++] = digits[chunk[j] & 0xf];
			}
			line[k] = '\0';
			printf("ucore: x %s\n", line);
		}
		total += n;
	}
	close(fd);
	printf("ucore: end %d bytes\n", total);
}

int
main(void)
{
	take_console();
	printf("ucore: start\n");
	expect(remount_root_rw() == 0, "remount / read-write");
	int status = crash_child(-1);
	printf("ucore: child signal %d core %d\n", WTERMSIG(status), (status & 0x80) != 0);
	dump_file("/ucore.core.0.gz");

	status = crash_child(0);
	printf("ucore: core limit 0: signal %d core %d\n", WTERMSIG(status), (status & 0x80) != 0);
	int fd = open("/ucore.core.1.gz", O_RDONLY);
	printf("ucore: core limit 0: slot 1 %s\n", fd >= 0 ? "exists" : "absent");

	int values[] = {15, -3, 5};
	for (int i = 0; i < 3; i++) {
		int got = -1;
		expect(sysctl_int("debug.ncores", 0, &values[i]) == 0, "set debug.ncores");
		expect(sysctl_int("debug.ncores", &got, 0) == 0, "get debug.ncores");
		printf("ucore: debug.ncores set %d reads %d\n", values[i], got);
	}
	printf("ucore: done, %d failed\n", failures);
	ulib_stay();
}
