/*
 * The checks of a test program run as process 1, counted in failures for
 * its closing line; the program defines EXPECT_NAME, its name, before it
 * includes this. check(what, ok) prints every check, "<name>: <what> ok"
 * or "<name>: <what> FAILED"; expect(ok, what) prints only what fails,
 * "<name>: FAILED <what> (errno N)", or with EXPECT_EVERY defined every
 * check as check() does.
 */
#ifndef UEXPECT_H
#define UEXPECT_H

static int failures;

static inline void
check(const char *what, int ok)
{
	printf(EXPECT_NAME ": %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

static inline void
expect(int ok, const char *what)
{
#ifdef EXPECT_EVERY
	check(what, ok);
#else
	if (!ok) {
		printf(EXPECT_NAME ": FAILED %s (errno %d)\n", what, errno);
		failures++;
	}
#endif
}

/* An integer sysctl; a read that fails, or gives another size, is a failed
 * check (the value is -1 then). */
static inline int
expect_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	expect(sysctlbyname(name, &v, &len, 0, 0) == 0 && len == sizeof(v), name);
	return v;
}

#endif
