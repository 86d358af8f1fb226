/*
 * The system counters of vm.stats.sys from user mode, run as process 1:
 * each is read before and after work that must raise it (system calls, a
 * child's fork and exit, first touches of fresh pages, the clock's
 * interrupts), and must have grown. It prints each counter's growth and
 * "uvmmeter: done, N failed" at the end.
 */
#include "ulib.h"

#define CALLS 1000
#define SPINS 20000000

static int failures;
static char fresh[16 * 4096];

static const char *const names[] = {
	"vm.stats.sys.v_swtch", "vm.stats.sys.v_trap", "vm.stats.sys.v_syscall",
	"vm.stats.sys.v_intr", "vm.stats.sys.v_soft",
};
enum { SWTCH, TRAP, SYSCALL, INTR, SOFT, COUNTERS };

static void
read_all(unsigned int v[COUNTERS])
{
	for (int i = 0; i < COUNTERS; i++) {
		size_t len = sizeof(v[i]);
		v[i] = 0;
		if (sysctlbyname(names[i], &v[i], &len, 0, 0) != 0 || len != sizeof(v[i])) {
			printf("uvmmeter: FAILED read %s (errno %d)\n", names[i], errno);
			failures++;
		}
	}
}

int
main(void)
{
	take_console();
	printf("uvmmeter: start\n");
	unsigned int before[COUNTERS], after[COUNTERS];
	read_all(before);
	for (int i = 0; i < CALLS; i++)
		(void)getpid();
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
		printf("uvmmeter: FAILED child (errno %d)\n", errno);
		failures++;
	}
	for (unsigned int off = 0; off < sizeof(fresh); off += 4096)
		fresh[off] = 1;
	// The clock interrupts and the soft interrupts it schedules come on
	// their own; wait for both within a bound.
	for (int spin = 0; spin < SPINS; spin++) {
		read_all(after);
		if (after[INTR] != before[INTR] && after[SOFT] != before[SOFT])
			break;
	}
	read_all(after);
	for (int i = 0; i < COUNTERS; i++) {
		unsigned int grew = after[i] - before[i];
		printf("uvmmeter: %s grew %s\n", names[i] + 13,
		    grew == 0 ? "no" : i == SYSCALL && grew < CALLS ? "too little" : "yes");
		if (grew == 0 || (i == SYSCALL && grew < CALLS)) {
			printf("uvmmeter: FAILED %s from %u to %u\n", names[i], before[i], after[i]);
			failures++;
		}
	}
	printf("uvmmeter: done, %d failed\n", failures);
	ulib_stay();
}
