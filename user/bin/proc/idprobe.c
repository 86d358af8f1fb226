/*
 * Reports the identity it runs with, for the set-id exec tests: one line
 * with the case name it was given, its real, effective and saved ids and
 * whether the kernel marks it as set-id.
 */
#include "ulib.h"

int
main(int argc, char **argv)
{
	unsigned int ru = 0, eu = 0, su = 0, rg = 0, eg = 0, sg = 0;
	int a = syscall_raw(360, &ru, &eu, &su);
	int b = syscall_raw(361, &rg, &eg, &sg);
	int sugid = syscall_raw(253);
	printf("usetid: %s uid %u/%u/%u gid %u/%u/%u sugid %d%s\n", argc > 1 ? argv[1] : "?",
	    ru, eu, su, rg, eg, sg, sugid, a == 0 && b == 0 ? "" : " (calls failed)");
	return 0;
}
