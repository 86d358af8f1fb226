/*
 * The first program of a plain boot: it checks the process basics from
 * user mode and then stops the machine cleanly. Process 1 starts with no
 * descriptors, so it opens the console itself; it forks and runs a second
 * program with arguments, an environment and a close-on-exec descriptor, waits for it and checks how
 * it ended, once by an exit status and once by a signal, sees an orphan
 * become its child, and asks for a halt. Every check prints one line; the last line says how many failed.
 *
 * When the loader names router ports (urouter.0=em0,0,10.0.1.1/24 ...)
 * and every check passed, it runs /bin/urouter, which gives them their
 * addresses and shows the interfaces and routes, and then hands process 1
 * to /sbin/init, which stays up, in place of the halt.
 */
#include "ulib.h"

#define SYS_reboot 55
#define SYS_kenv 390
#define KENV_GET 0
#define RB_HALT 0x8
#define SYS_sigsuspend 341
#define SYS_fcntl 92
#define F_SETFD 2
#define FD_CLOEXEC 1
#define EBADF 9
#define ECHILD 10
#define WCOREFLAG 0x80

static const char child[] = "/bin/uargs";
static const char router[] = "/bin/urouter";
static const char init[] = "/sbin/init";
static int failures;

static void
check(const char *what, int ok)
{
	if (!ok)
		failures++;
	printf("preinit: %s %s\n", what, ok ? "ok" : "FAILED");
}

/* Forks a child that runs the program at path; its pid, or -1. */
static pid_t
spawn_path(const char *path, char *const argv[], char *const envp[])
{
	pid_t pid = fork();
	if (pid == 0) {
		execve(path, argv, envp);
		printf("preinit: execve %s: errno %d\n", path, errno);
		_exit(127);
	}
	return pid;
}

static pid_t
spawn(char *const argv[], char *const envp[])
{
	return spawn_path(child, argv, envp);
}

/* Whether the loader names a router port for /bin/urouter. */
static int
router_named(void)
{
	char value[96];
	return syscall_raw(SYS_kenv, KENV_GET, "urouter.0", value, (int)sizeof value - 1) >= 0;
}

/* The child's wait status, or -1 when wait4 did not return that child. */
static int
reap(pid_t pid)
{
	int status = -1;
	pid_t got = wait4(pid, &status, 0, 0);
	if (got != pid) {
		printf("preinit: wait4 %d gave %d, errno %d\n", pid, got, errno);
		return -1;
	}
	return status;
}

int
main(int argc, char **argv)
{
	/* Nothing is open yet: a write to standard output has no file. */
	int early = write(1, "", 0);
	int early_errno = errno;
	if (!take_console())
		_exit(1);
	printf("preinit: %s started as pid %d with option %s\n", argv[0], getpid(),
	    argc > 1 ? argv[1] : "(none)");
	check("no descriptors at start", early == -1 && early_errno == EBADF);
	check("process 1, child of process 0", getpid() == 1 && getppid() == 0);

	/* Two descriptors for the child: 3 stays open across the exec, 4 is
	 * marked close-on-exec. */
	int kept = open("/etc/motd", O_RDONLY);
	int marked = open("/etc/motd", O_RDONLY);
	check("descriptors 3 and 4, 4 close-on-exec", kept == 3 && marked == 4 &&
	    syscall_raw(SYS_fcntl, marked, F_SETFD, FD_CLOEXEC) == 0);

	char *exit_argv[] = {"uargs", "exit", "42", "two words", 0};
	char *envp[] = {"PREINIT=1", "EMPTY=", 0};
	pid_t pid = spawn(exit_argv, envp);
	int status = pid > 1 ? reap(pid) : -1;
	check("fork", pid > 1);
	printf("preinit: child status 0x%x\n", status);
	check("exit status 42", status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 42);

	char *signal_argv[] = {"uargs", "signal", "15", 0};
	pid = spawn(signal_argv, envp);
	status = pid > 1 ? reap(pid) : -1;
	printf("preinit: child status 0x%x\n", status);
	check("death by signal 15", status != -1 && WTERMSIG(status) == SIGTERM &&
	    (status & WCOREFLAG) == 0);

	/* A child's child outlives it and becomes this process's child. */
	pid = fork();
	if (pid == 0) {
		if (fork() == 0) {
			for (int i = 0; i < 100000 && getppid() != 1; i++)
				;
			_exit(getppid() == 1 ? 5 : 6);
		}
		_exit(0);
	}
	status = pid > 1 ? reap(pid) : -1;
	int orphan = -1;
	pid_t adopted = wait4(-1, &orphan, 0, 0);
	check("orphan reparented to process 1", status == 0 && adopted > 1 && orphan == (5 << 8));

	int none = wait4(-1, &status, 0, 0);
	check("no child left", none == -1 && errno == ECHILD);

	if (failures == 0)
		printf("preinit: all checks passed\n");
	else
		printf("preinit: %d checks FAILED\n", failures);
	if (failures == 0 && router_named()) {
		char *router_argv[] = {"urouter", 0};
		char *router_envp[] = {0};
		pid = spawn_path(router, router_argv, router_envp);
		status = pid > 1 ? reap(pid) : -1;
		printf("preinit: urouter status 0x%x, %s takes over\n", status, init);
		/* Process 1 goes on as init, with the boot options and the
		 * console alone. */
		char *init_argv[] = {(char *)init, argc > 1 ? argv[1] : 0, 0};
		close(kept);
		close(marked);
		execve(init, init_argv, router_envp);
		printf("preinit: execve %s: errno %d\n", init, errno);
	}
	printf("preinit: halting\n");
	syscall_raw(SYS_reboot, RB_HALT);
	printf("preinit: reboot: errno %d\n", errno);
	for (;;) {
		sigset_t none_blocked = {{0}};
		syscall_raw(SYS_sigsuspend, &none_blocked);
	}
}
