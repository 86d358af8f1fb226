/*
 * Process costs seen by a user program, timed by the guest's own clock:
 * fork of a child that exits at once, collected by wait; fork of a child
 * that runs this program again to exit at once; and the null system call
 * getpid, once through the C library (whose stub enters the way the
 * kernel's vDSO prefers, sysenter where the processor has it) and once
 * through the software interrupt 0x80, the entry our kernel's stubs use.
 * Prints "bench: NAME FIGURE UNIT" lines. The same source builds against
 * the Linux C library for the comparator guest and against our own user
 * runtime, where it runs as the first program of a root of its own.
 */
#include "bench_ulib.h"
#if __has_include("ulib.h")
#define SYS_getpid 20
#define SELF "/sbin/uprocbench"
/* The runtime's own getpid stub: it keeps no cached value. */
#define syscall(n) getpid()
#else
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#define SELF "/proc/self/exe"
#endif

/* getpid through int $0x80, bypassing the vDSO. */
static inline long
getpid_int80(void)
{
	long r;
	__asm__ volatile("int $0x80" : "=a"(r) : "0"(SYS_getpid) : "edx", "cc", "memory");
	return r;
}

int
main(int argc, char **argv)
{
	enum { FORKS = 300, EXECS = 100, CALLS = 100000 };
	if (argc > 1 && strcmp(argv[1], "exit") == 0)
		return 0;	/* the exec'd child */
	console();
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
	t0 = now_ns();
	for (int i = 0; i < CALLS; i++)
		getpid_int80();
	t1 = now_ns();
	printf("bench: null_syscall_int80 %d ns\n", (int)((t1 - t0) / CALLS));
	t0 = now_ns();
	for (int i = 0; i < EXECS; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char *args[] = {"guest_proc", "exit", 0};
			char *envp[] = {0};
			execve(SELF, args, envp);
			_exit(99);
		}
		int status;
		waitpid(pid, &status, 0);
	}
	t1 = now_ns();
	printf("bench: fork_exec_exit_wait %d us\n", (int)((t1 - t0) / EXECS / 1000));
	printf("bench: guest_proc done\n");
	return 0;
}
