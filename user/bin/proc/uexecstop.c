/*
 * The exec stop event: a controller asks, through the child's /proc mem
 * file, to see the child's next exec; the child stops there before the new
 * image runs, and goes on when the controller continues it.
 */
#include "ulib.h"

#define PROCFS_STOP_SET 0x80007001ul
#define PROCFS_WAIT 0x40147004ul
#define PROCFS_CONTINUE 0x80007005ul
#define STOP_AT_EXEC 0x1

struct stop_status {
	int state, flags;
	unsigned int events;
	int why;
	unsigned int val;
};

static int
ioctl(int fd, unsigned long cmd, void *data)
{
	return syscall_raw(54, fd, cmd, data);
}

static int
mount_procfs(void)
{
	static const char *const opts[] = {"fstype", "procfs", "fspath", "/proc", 0};
	return ulib_mount(opts, 0);
}

int
main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "new-image") == 0) {
		printf("uexecstop: the new image runs\n");
		return 7;
	}
	if (mount_procfs() != 0) {
		printf("uexecstop: mount procfs error %d\n", errno);
		return 1;
	}
	pid_t pid = fork();
	if (pid == 0) {
		kill(getpid(), SIGSTOP);
		char *cargv[] = {argv[0], "new-image", 0};
		char *envp[] = {"TERM=dumb", 0};
		execve(argv[0], cargv, envp);
		_exit(100);
	}
	int st = -1;
	waitpid(pid, &st, WUNTRACED);
	char path[32];
	snprintf(path, sizeof(path), "/proc/%d/mem", pid);
	int fd = open(path, O_RDWR);
	int set = fd >= 0 ? ioctl(fd, PROCFS_STOP_SET, (void *)STOP_AT_EXEC) : -1;
	printf("uexecstop: child stopped %d, asked to stop at exec %d\n", (st & 0xff) == 0x7f,
	    set);
	kill(pid, SIGCONT);
	struct stop_status ss = {0, 0, 0, 0, 0};
	int w = ioctl(fd, PROCFS_WAIT, &ss);
	printf("uexecstop: stopped at the exec event %d why %d events %u\n", w, ss.why,
	    ss.events);
	int cont = ioctl(fd, PROCFS_CONTINUE, (void *)0);
	waitpid(pid, &st, 0);
	close(fd);
	printf("uexecstop: continued %d, child status %d\n", cont, st);
	return st == (7 << 8) && w == 0 && ss.why == STOP_AT_EXEC ? 0 : 1;
}
