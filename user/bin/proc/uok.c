/* A program that only says it ran: the subject of exec checks. */
#include "ulib.h"

int
main(int argc, char **argv)
{
	printf("uok: running as %s\n", argc > 0 ? argv[0] : "?");
	return 0;
}
