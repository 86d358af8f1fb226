/*
 * Verified execution from user mode, run as process 1. It loads the
 * fingerprint records of /etc/veriexec.rec through /dev/veriexec, turns
 * enforcement on, and runs a program whose fingerprint matches, one whose
 * file was changed after it was fingerprinted and one that has none; then
 * it raises the security level and tries to load again. It prints
 * "uveriexec: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_sysctl 202
#define EPERM 1
#define EINVAL 22
#define VERIEXEC_LOAD 0x84165301u
#define VERIEXEC_ACTIVE 0x20005302u
#define VERIEXEC_ENFORCE 0x20005303u
#define VERIEXEC_GETSTATE 0x40045307u
#define VERIEXEC_RELOAD 0x84165308u
#define RECORD 1046

#define EXPECT_NAME "uveriexec"
#include "uexpect.h"
static unsigned char records[8 * RECORD];

static int
set_securelevel(int level)
{
	int q[2] = {0, 3}, oid[8];
	size_t len = sizeof(oid);
	const char *name = "kern.securelevel";
	if (syscall_raw(SYS_sysctl, q, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return syscall_raw(SYS_sysctl, oid, (int)(len / sizeof(int)), 0, 0, &level, sizeof(level));
}

static int
state(int dev)
{
	int s = -1;
	expect(syscall_raw(SYS_ioctl, dev, VERIEXEC_GETSTATE, &s) == 0, "get state");
	return s;
}

/* Runs path in a child: the exit status, or 100 + the exec's errno. */
static int
run(const char *path)
{
	pid_t pid = fork();
	if (pid == 0) {
		char *argv[] = {(char *)path, 0};
		char *envp[] = {0};
		execve(path, argv, envp);
		_exit(100 + errno);
	}
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

int
main(void)
{
	take_console();
	printf("uveriexec: start\n");
	int dev = open("/dev/veriexec", O_RDWR);
	expect(dev >= 0, "open /dev/veriexec");
	printf("uveriexec: state %d\n", state(dev));
	int r = syscall_raw(SYS_ioctl, dev, VERIEXEC_ACTIVE, 0);
	printf("uveriexec: activate before loading %d errno %d\n", r, r < 0 ? errno : 0);
	printf("uveriexec: before loading: /bin/utampered status %d\n", run("/bin/utampered"));

	int fd = open("/etc/veriexec.rec", O_RDONLY);
	int n = fd >= 0 ? read(fd, records, sizeof(records)) : -1;
	int loaded = 0;
	for (int i = 0; i + RECORD <= n; i += RECORD)
		if (syscall_raw(SYS_ioctl, dev, VERIEXEC_LOAD, records + i) == 0)
			loaded++;
	printf("uveriexec: loaded %d of %d records\n", loaded, n / RECORD);
	printf("uveriexec: loaded only: /bin/utampered status %d\n", run("/bin/utampered"));
	expect(syscall_raw(SYS_ioctl, dev, VERIEXEC_ENFORCE, 0) == 0, "enforce");
	printf("uveriexec: state %d\n", state(dev));
	printf("uveriexec: /bin/uok status %d\n", run("/bin/uok"));
	printf("uveriexec: /bin/utampered status %d\n", run("/bin/utampered"));
	printf("uveriexec: /bin/unlisted status %d\n", run("/bin/unlisted"));
	printf("uveriexec: /bin/utampered again status %d\n", run("/bin/utampered"));

	expect(set_securelevel(1) == 0, "raise securelevel");
	int l = syscall_raw(SYS_ioctl, dev, VERIEXEC_LOAD, records);
	int le = l < 0 ? errno : 0;
	int rl = syscall_raw(SYS_ioctl, dev, VERIEXEC_RELOAD, records);
	int rle = rl < 0 ? errno : 0;
	printf("uveriexec: at level 1: load %d errno %d; replace %d errno %d\n", l, le, rl, rle);
	printf("uveriexec: done, %d failed\n", failures);
	ulib_stay();
}
