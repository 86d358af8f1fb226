/*
 * Process costs seen by a user program, timed by the guest's own clock:
 * fork of a child that exits at once, collected by wait, and the null
 * system call getpid. Prints "bench: NAME FIGURE UNIT" lines.
 */
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double
now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int
main(void)
{
	enum { FORKS = 300, CALLS = 100000 };
	double t0 = now_ns();
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(0);
		int status;
		waitpid(pid, &status, 0);
	}
	double t1 = now_ns();
	printf("bench: fork_exit_wait %d us\n", (int)((t1 - t0) / FORKS / 1000));
	t0 = now_ns();
	for (int i = 0; i < CALLS; i++)
		syscall(SYS_getpid);	/* not the C library's cached value */
	t1 = now_ns();
	printf("bench: null_syscall %d ns\n", (int)((t1 - t0) / CALLS));
	return 0;
}
