/*
 * The ephemeral port ranges and the defaults of new Internet sockets as a
 * user program reads and sets them, run as process 1: every setting of
 * net.inet.ip.portrange, the multicast TTL and the type of service, then
 * range bounds written out of their limits and read back clamped. It
 * prints "uportrange: done, N failed" at the end.
 */
#include "ulib.h"

#define EXPECT_NAME "uportrange"
#include "uexpect.h"

static void
set_int(const char *name, int v)
{
	expect(sysctlbyname(name, 0, 0, &v, sizeof(v)) == 0, name);
}

int
main(void)
{
	take_console();
	printf("uportrange: start\n");
	static const char *const names[] = {
		"net.inet.ip.portrange.lowfirst", "net.inet.ip.portrange.lowlast",
		"net.inet.ip.portrange.first", "net.inet.ip.portrange.last",
		"net.inet.ip.portrange.hifirst", "net.inet.ip.portrange.hilast",
		"net.inet.ip.portrange.reservedhigh", "net.inet.ip.portrange.reservedlow",
		"net.inet.ip.portrange.randomized", "net.inet.ip.portrange.randomcps",
		"net.inet.ip.portrange.randomtime", "net.inet.ip.mcast_ttl", "net.inet.ip.tos",
	};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		printf("uportrange: %s %d\n", names[i], expect_int(names[i]));
	set_int("net.inet.ip.portrange.first", 80);
	printf("uportrange: first after 80 %d\n", expect_int("net.inet.ip.portrange.first"));
	set_int("net.inet.ip.portrange.lowlast", 0);
	printf("uportrange: lowlast after 0 %d\n", expect_int("net.inet.ip.portrange.lowlast"));
	set_int("net.inet.ip.portrange.hilast", 70000);
	printf("uportrange: hilast after 70000 %d\n", expect_int("net.inet.ip.portrange.hilast"));
	set_int("net.inet.ip.portrange.first", 49160);
	set_int("net.inet.ip.portrange.lowlast", 600);
	printf("uportrange: restored %d %d\n", expect_int("net.inet.ip.portrange.first"),
	    expect_int("net.inet.ip.portrange.lowlast"));
	printf("uportrange: done, %d failed\n", failures);
	ulib_stay();
}
