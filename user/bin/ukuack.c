/*
 * The acknowledgement region and shared address spaces, run as process 1
 * from a root volume that holds this program as /sbin/ukuack. A vfork
 * child asks for a region while it shares its parent's space (refused),
 * then execs this program again, which exits; afterwards the parent's
 * space has nothing at the region's address: a read there is a SIGSEGV.
 * The parent's own region, made alone, survives a vfork child's exec and
 * exit. Prints "ukuack: done, N failed" at the end.
 */
#include "ulib.h"

#define EBUSY 16
#define KUACKMEM_VA 0xbfbef000u

int pipe(int fds[2]);

static int failures;

static void
expect(int ok, const char *what)
{
	if (!ok) {
		printf("ukuack: FAILED %s\n", what);
		failures++;
	}
}

static int
ask_region(void)
{
	int two = 2;
	return sysctlbyname("vm.kuackmem", 0, 0, &two, sizeof(two));
}

/* vfork, the child asks for a region when ask says so and then execs
 * "ukuack exit"; the child's wait status. */
static int
vfork_exec(int ask, int *asked, int *err)
{
	static char *const args[] = {"ukuack", "exit", 0};
	static char *const env[] = {0};
	pid_t pid = vfork();
	if (pid == 0) {
		if (ask) {
			*asked = ask_region();
			*err = errno;
		}
		execve("/sbin/ukuack", args, env);
		_exit(99);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	return status;
}

/* In a process of its own (process 1 must not die): the vfork and exec,
 * then a read at the region's address by this same process; its wait
 * status. */
static int
parent_reads(int own, int *asked, int *err, int *child)
{
	int report[4] = {0, 0, -1, -1};
	int fds[2];
	pipe(fds);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		report[3] = own ? ask_region() : 0;
		report[2] = vfork_exec(!own, &report[0], &report[1]);
		write(fds[1], report, sizeof(report));
		volatile unsigned int *p = (volatile unsigned int *)KUACKMEM_VA;
		unsigned int v = *p;
		_exit(v == 0xdeadbeefu ? 3 : 0);
	}
	close(fds[1]);
	read(fds[0], report, sizeof(report));
	close(fds[0]);
	int status = -1;
	waitpid(pid, &status, 0);
	*asked = own ? report[3] : report[0];
	*err = report[1];
	*child = report[2];
	return status;
}

int
main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "exit") == 0)
		return 0;
	take_console();
	printf("ukuack: start\n");
	int asked = 0, err = 0, child = -1;
	int st = parent_reads(0, &asked, &err, &child);
	printf("ukuack: vfork child asked %d errno %d, exec and exit status %d; parent read: signal %d\n",
	    asked, err, child, WTERMSIG(st));
	expect(asked == -1 && err == EBUSY, "no region while the space is shared");
	expect(child == 0, "the child's exec and exit");
	expect(WTERMSIG(st) == 11, "nothing mapped at the region's address");

	st = parent_reads(1, &asked, &err, &child);
	printf("ukuack: own region %d; after a vfork child's exec and exit %d: parent read status %d\n",
	    asked, child, st);
	expect(asked == 0 && child == 0 && st == 0, "the owner keeps its region");
	printf("ukuack: done, %d failed\n", failures);
	for (;;) {
		sigset_t none = {{0}};
		syscall_raw(341, &none);
	}
}
