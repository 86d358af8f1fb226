/*
 * Process 1 that keeps a process of another user alive for the debugger's
 * process list: the child takes real user 1001 and effective user 1002,
 * says so with its process id, and waits for good; the parent waits too.
 */
#include "ulib.h"

#define SYS_setresuid 311
#define REAL_UID 1001
#define EFFECTIVE_UID 1002

int
main(void)
{
	take_console();
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setresuid, REAL_UID, EFFECTIVE_UID, EFFECTIVE_UID) != 0)
			printf("uidhold: FAILED setresuid %d\n", errno);
		else
			printf("uidhold: pid %d real %d effective %d\n", getpid(), REAL_UID,
			    EFFECTIVE_UID);
		ulib_stay();
	}
	if (pid < 0)
		printf("uidhold: FAILED fork %d\n", errno);
	ulib_stay();
	return 0;
}
