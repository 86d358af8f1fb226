/*
 * The checks of a test program run as process 1 that prints only what
 * fails: "<name>: FAILED <what> (errno N)", counted for the closing line.
 * The program defines EXPECT_NAME, its name, before it includes this.
 */
#ifndef UEXPECT_H
#define UEXPECT_H

static int failures;

static void
expect(int ok, const char *what)
{
	if (!ok) {
		printf(EXPECT_NAME ": FAILED %s (errno %d)\n", what, errno);
		failures++;
	}
}

#endif
