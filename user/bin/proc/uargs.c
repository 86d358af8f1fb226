/*
 * The program the first program runs: it prints its arguments and its
 * environment, checks that they arrived as sent, and ends as they ask:
 *    uargs exit N "two words"   checks descriptors 3 (open) and 4 (closed
 *                               on exec), exits with status N
 *    uargs signal N             sends itself signal N
 * Arguments or an environment not as sent give exit status 1.
 */
#include "ulib.h"

#define EBADF 9

static int
has_env(char **envp, const char *entry)
{
	for (char **e = envp; *e != 0; e++)
		if (strcmp(*e, entry) == 0)
			return 1;
	return 0;
}

int
main(int argc, char **argv, char **envp)
{
	printf("uargs: parent %d argc %d", getppid(), argc);
	for (int i = 0; i < argc; i++)
		printf(" [%s]", argv[i]);
	for (char **e = envp; *e != 0; e++)
		printf(" env[%s]", *e);
	printf("\n");
	if (argc < 3 || environ != envp || !has_env(envp, "PREINIT=1") ||
	    !has_env(envp, "EMPTY=")) {
		printf("uargs: arguments or environment not as sent\n");
		return 1;
	}
	int n = leading_decimal(argv[2]);
	if (strcmp(argv[1], "signal") == 0) {
		kill(getpid(), n);
		printf("uargs: still running after signal %d\n", n);
		return 1;
	}
	if (strcmp(argv[1], "exit") != 0 || argc != 4 || strcmp(argv[3], "two words") != 0) {
		printf("uargs: arguments not as sent\n");
		return 1;
	}
	/* The exit mode's parent left descriptor 3 open and marked 4
	 * close-on-exec. */
	struct stat sb;
	int kept = fstat(3, &sb) == 0;
	int closed = fstat(4, &sb) == -1 && errno == EBADF;
	printf("uargs: descriptor 3 open %d, close-on-exec descriptor 4 closed %d\n", kept, closed);
	if (!kept || !closed)
		return 1;
	return n;
}
