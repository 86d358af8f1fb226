/*
 * The IPv6 layer's settings and statistics as a user program reads them,
 * run as process 1: the defaults of net.inet6.ip6 (the nest limit, the
 * type-0 routing header switch, the hop-limit-zero setting, the fragment
 * limit the reassembly start-up set), the statistics record whole, a
 * setting changed and read back, a write to the read-only statistics
 * refused, and the system default address (none configured: all zero)
 * read and refused a write; ICMPv6's statistics record whole, its token
 * rate put back to its default when set to 0, the neighbour-cache settings,
 * the neighbour dump (empty: no Ethernet family), and a neighbour-timer
 * request for a unit without an IPv6 Ethernet family refused. It prints
 * "uinet6: done, N failed" at the end.
 */
#include "ulib.h"

#define EXPECT_NAME "uinet6"
#include "uexpect.h"

int
main(void)
{
	take_console();
	printf("uinet6: start\n");
	static const char *const names[] = {
		"net.inet6.ip6.hlim", "net.inet6.ip6.hdrnestlimit",
		"net.inet6.ip6.rthdr0_allowed", "net.inet6.ip6.v6only",
		"net.inet6.ip6.ip6_hlim_zero_reject", "net.inet6.ip6.redirect",
		"net.inet6.icmp6.redirtimeout",
	};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		printf("uinet6: %s %d\n", names[i], expect_int(names[i]));
	printf("uinet6: maxfragpackets set %d\n", expect_int("net.inet6.ip6.maxfragpackets") > 0);
	static unsigned char stats[8192];
	size_t len = sizeof(stats);
	expect(sysctlbyname("net.inet6.ip6.stats", stats, &len, 0, 0) == 0, "stats");
	printf("uinet6: stats %u bytes\n", (unsigned)len);
	int v = 0;
	expect(sysctlbyname("net.inet6.ip6.hdrnestlimit", 0, 0, &v, sizeof(v)) == 0, "set");
	printf("uinet6: hdrnestlimit now %d\n", expect_int("net.inet6.ip6.hdrnestlimit"));
	int r = sysctlbyname("net.inet6.ip6.stats", 0, 0, stats, 8);
	printf("uinet6: set stats %d errno %d\n", r, r < 0 ? errno : 0);
	unsigned char sysdef[32];
	len = sizeof(sysdef);
	expect(sysctlbyname("net.inet6.ip6.system_default_address", sysdef, &len, 0, 0) == 0,
	    "system_default_address");
	int zero = 1;
	for (size_t i = 0; i < len && i < sizeof(sysdef); i++)
		zero &= sysdef[i] == 0;
	printf("uinet6: system_default_address %u bytes, zero %d\n", (unsigned)len, zero);
	r = sysctlbyname("net.inet6.ip6.system_default_address", 0, 0, sysdef, 16);
	printf("uinet6: set system_default_address %d errno %d\n", r, r < 0 ? errno : 0);
	len = sizeof(stats);
	expect(sysctlbyname("net.inet6.icmp6.stats", stats, &len, 0, 0) == 0, "icmp6 stats");
	printf("uinet6: icmp6 stats %u bytes\n", (unsigned)len);
	printf("uinet6: tokenrate %d\n", expect_int("net.inet6.icmp6.tokenrate"));
	v = 0;
	expect(sysctlbyname("net.inet6.icmp6.tokenrate", 0, 0, &v, sizeof(v)) == 0, "set tokenrate");
	printf("uinet6: tokenrate after 0: %d\n", expect_int("net.inet6.icmp6.tokenrate"));
	static const char *const nd[] = {
		"net.inet6.icmp6.nd6_gctimer", "net.inet6.icmp6.nd6_holdpkts",
		"net.inet6.icmp6.nd6_max_unresolved", "net.inet6.ip6.dad_count",
	};
	for (unsigned i = 0; i < sizeof(nd) / sizeof(nd[0]); i++)
		printf("uinet6: %s %d\n", nd[i], expect_int(nd[i]));
	len = sizeof(stats);
	expect(sysctlbyname("net.inet6.nd6_nbrinfo", stats, &len, 0, 0) == 0, "nbrinfo");
	printf("uinet6: nd6_nbrinfo %u bytes\n", (unsigned)len);
	unsigned int rec[2] = {1, 2000};
	unsigned int old[2] = {0, 0};
	len = sizeof(old);
	r = sysctlbyname("net.inet6.nd6_retrans", old, &len, rec, sizeof(rec));
	printf("uinet6: nd6_retrans no family %d errno %d\n", r, r < 0 ? errno : 0);
	printf("uinet6: done, %d failed\n", failures);
	ulib_stay();
}
