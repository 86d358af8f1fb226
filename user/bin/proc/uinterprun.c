/*
 * Process 1 for the interpreter tests: runs each program of its table in
 * a child and prints the exec error or the wait status. The programs are
 * one image naming different interpreters; see the test for the files.
 */
#include "ulib.h"

#define SYS_nanosleep 240

int
main(void)
{
	take_console();
	printf("uinterprun: start\n");
	static const char *const cases[][2] = {
		{"runs", "/bin/uinterpd"},
		{"interpreter-missing", "/bin/uinterpd-none"},
		{"interpreter-not-elf", "/bin/uinterpd-text"},
		{"interpreter-not-executable", "/bin/uinterpd-noex"},
		{"interpreter-truncated", "/bin/uinterpd-trunc"},
		{"runs-again", "/bin/uinterpd"},
		{"share", "/bin/ushare"},
		{"exec-stop", "/bin/uexecstop"},
	};
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		pid_t pid = fork();
		if (pid == 0) {
			char *argv[] = {(char *)cases[i][1], (char *)cases[i][0], 0};
			char *envp[] = {"TERM=dumb", 0};
			execve(cases[i][1], argv, envp);
			printf("uinterprun: %s exec error %d\n", cases[i][0], errno);
			_exit(100);
		}
		int st = -1;
		waitpid(pid, &st, 0);
		printf("uinterprun: %s status %d\n", cases[i][0], st);
	}
	printf("uinterprun: done\n");
	for (;;) {
		int ts[2] = {1, 0};
		(void)syscall_raw(SYS_nanosleep, ts, 0);
	}
}
