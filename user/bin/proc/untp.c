/*
 * The NTP clock calls from a user program: the time report, a read-only
 * adjustment, the frequency limit, the adjtime slew, and refusals for an
 * ordinary user. Prints one line per check and exits with the number of
 * failed checks.
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_adjtime 140
#define SYS_ntp_adjtime 176
#define SYS_ntp_gettime 248
#define EPERM 1
#define MOD_FREQUENCY 0x0002
#define MOD_STATUS 0x0010
#define STA_PLL 0x0001
#define STA_UNSYNC 0x0040
#define TIME_OK 0
#define TIME_ERROR 5

struct timex {
	unsigned int modes;
	int offset, freq, maxerror, esterror, status, constant, precision, tolerance;
	int ppsfreq, jitter, shift, stabil, jitcnt, calcnt, errcnt, stbcnt;
};
struct ntptimeval {
	long sec, nsec;
	int maxerror, esterror, tai, time_state;
};
struct utimeval {
	long sec, usec;
};

#define EXPECT_NAME "untp"
#include "uexpect.h"

static int
adjust(struct timex *t)
{
	return syscall_raw(SYS_ntp_adjtime, t);
}

int
main(void)
{
	struct ntptimeval ntv;
	memset(&ntv, 0, sizeof(ntv));
	int r = syscall_raw(SYS_ntp_gettime, &ntv);
	check("ntp_gettime reports the time", r == 0 && ntv.sec > 0 && ntv.nsec >= 0 &&
	    ntv.nsec < 1000000000);
	check("an unsynchronised clock reports the error state", ntv.time_state == TIME_ERROR);
	check("the error bound starts at half a second", ntv.maxerror >= 500000);

	struct timex t;
	memset(&t, 0, sizeof(t));
	t.maxerror = 7;
	r = adjust(&t);
	check("a plain read returns the state", r == TIME_ERROR && t.status == STA_UNSYNC &&
	    t.tolerance == 32500000 && t.maxerror >= 500000);

	memset(&t, 0, sizeof(t));
	t.modes = MOD_STATUS | MOD_FREQUENCY;
	t.status = STA_PLL;
	t.freq = 600 << 16;
	r = adjust(&t);
	check("the PLL synchronises the state", r == TIME_OK && (t.status & STA_PLL));
	check("600 ppm is held to 500 ppm", t.freq == 500 << 16);

	struct utimeval delta = {0, 400000}, old = {99, 99};
	r = syscall_raw(SYS_adjtime, &delta, 0);
	int r2 = syscall_raw(SYS_adjtime, 0, &old);
	check("adjtime keeps the slew still to run", r == 0 && r2 == 0 && old.sec == 0 &&
	    old.usec > 0 && old.usec <= 400000);
	struct utimeval none = {0, 0};
	(void)syscall_raw(SYS_adjtime, &none, 0);

	pid_t pid = fork();
	if (pid == 0) {
		int bad = 0;
		if (syscall_raw(SYS_setuid, 1000) != 0)
			_exit(100);
		struct timex u;
		memset(&u, 0, sizeof(u));
		u.modes = MOD_FREQUENCY;
		u.freq = 1 << 16;
		if (adjust(&u) != -1 || errno != EPERM)
			bad |= 1;
		memset(&u, 0, sizeof(u));
		if (adjust(&u) != TIME_OK)
			bad |= 2;
		struct utimeval d = {1, 0};
		if (syscall_raw(SYS_adjtime, &d, 0) != -1 || errno != EPERM)
			bad |= 4;
		_exit(bad);
	}
	int status = -1;
	check("an ordinary user may read but not adjust",
	    pid > 0 && waitpid(pid, &status, 0) == pid && status == 0);
	memset(&t, 0, sizeof(t));
	(void)adjust(&t);
	check("the refused change left the frequency", t.freq == 500 << 16);

	memset(&t, 0, sizeof(t));
	t.modes = MOD_STATUS | MOD_FREQUENCY;
	t.status = STA_UNSYNC;
	(void)adjust(&t);
	printf("untp: %d failed\n", failures);
	return failures;
}
