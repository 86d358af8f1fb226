/*
 * The checks of a test program run as process 1: each prints one line,
 * "<name>: <what> ok" or "<name>: <what> FAILED", and failures are
 * counted for the closing line. check_name is the program's name.
 */
#ifndef UCHECK_H
#define UCHECK_H

#define SYS_ioctl 54

static int failures;
static const char *check_name;

static void
check(const char *what, int ok)
{
	printf("%s: %s %s\n", check_name, what, ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

/* A request's error, 0 on success. */
static int
kioctl(int fd, unsigned cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg) < 0 ? errno : 0;
}

#endif
