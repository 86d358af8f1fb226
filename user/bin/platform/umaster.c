/*
 * Mastership as the chassis daemon drives it: a process without the
 * super-user is refused; a write while the engine is being rebooted is
 * refused; the alive interval turns 0 into 21; then the program takes
 * mastership with a 6-second hold, confirms it every 2 seconds six times,
 * and falls silent until the kernel gives mastership up, counting the
 * seconds. It prints "umaster: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_nanosleep 240

#define EXPECT_NAME "umaster"
#include "uexpect.h"

static void
sleep_s(int s)
{
	int ts[2] = {s, 0};
	(void)syscall_raw(SYS_nanosleep, ts, 0);
}

int
main(void)
{
	printf("umaster: start mastership %d\n", expect_int("hw.re.mastership"));
	int pid = fork();
	if (pid == 0) {
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(9);
		printf("umaster: user write %d\n", sysctl_set_int("hw.re.mastership", 20));
		_exit(0);
	}
	int status = -1;
	expect(waitpid(pid, &status, 0) == pid && status == 0, "user child");

	expect(sysctl_set_int("hw.re.vlx_rebooting", 1) == 0, "rebooting on");
	int r = sysctl_set_int("hw.re.mastership", 1);
	expect(sysctl_set_int("hw.re.vlx_rebooting", 0) == 0, "rebooting off");
	printf("umaster: while rebooting %d master %d\n", r, expect_int("hw.re.mastership"));

	expect(sysctl_set_int("hw.re.master_alive_interval", 0) == 0, "alive interval");
	printf("umaster: alive interval %d\n", expect_int("hw.re.master_alive_interval"));

	sleep_s(3);	/* a few hellos as a backup first */
	r = sysctl_set_int("hw.re.mastership", 6);
	printf("umaster: master %d write %d\n", expect_int("hw.re.mastership"), r);
	int kept = 0;
	for (int i = 0; i < 6; i++) {
		sleep_s(2);
		if (sysctl_set_int("hw.re.mastership", 6) == 0 && expect_int("hw.re.mastership") == 1)
			kept++;
	}
	printf("umaster: confirmed %d master %d\n", kept, expect_int("hw.re.mastership"));

	int t = 0;
	while (expect_int("hw.re.mastership") == 1 && t < 60) {
		sleep_s(1);
		t++;
	}
	printf("umaster: backup %d after %d s of silence\n", expect_int("hw.re.mastership") == 0, t);
	printf("umaster: done, %d failed\n", failures);
	return 0;
}
