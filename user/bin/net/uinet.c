/*
 * The IPv4 layer's settings and statistics as a user program reads them,
 * run as process 1: the queue limits, the rations and the TTL-zero
 * setting of net.inet.ip, the statistics record whole, and a limit set
 * and read back; the ICMP statistics record and settings of
 * net.inet.icmp, with a zero token rate put back to its default. It
 * prints "uinet: done, N failed" at the end.
 */
#include "ulib.h"

#define EXPECT_NAME "uinet"
#include "uexpect.h"

int
main(void)
{
	take_console();
	printf("uinet: start\n");
	static const char *const names[] = {
		"net.inet.ip.net_Q_maxlen", "net.inet.ip.net_Q_rate",
		"net.inet.ip.option_Q_maxlen", "net.inet.ip.mismatch_Q_maxlen",
		"net.inet.ip.splfwd_Q_maxlen", "net.inet.ip.icmp_Q_maxlen",
		"net.inet.ip.option_rate", "net.inet.ip.mismatch_rate",
		"net.inet.ip.ip_ttl_zero_reject", "net.inet.ip.splfwd_Q_drops",
	};
	for (unsigned i = 0; i < sizeof(names) / sizeof(names[0]); i++)
		printf("uinet: %s %d\n", names[i], expect_int(names[i]));
	unsigned stats[64];
	size_t len = sizeof(stats);
	expect(sysctlbyname("net.inet.ip.stats", stats, &len, 0, 0) == 0, "stats");
	printf("uinet: stats %u bytes\n", (unsigned)len);
	int v = 5;
	expect(sysctlbyname("net.inet.ip.mismatch_rate", 0, 0, &v, sizeof(v)) == 0, "set rate");
	printf("uinet: mismatch_rate now %d\n", expect_int("net.inet.ip.mismatch_rate"));
	v = 7;
	int r = sysctlbyname("net.inet.ip.splfwd_Q_drops", 0, 0, &v, sizeof(v));
	printf("uinet: set drops %d errno %d\n", r, r < 0 ? errno : 0);
	unsigned icmp[128];
	len = sizeof(icmp);
	expect(sysctlbyname("net.inet.icmp.stats", icmp, &len, 0, 0) == 0, "icmp stats");
	printf("uinet: icmp stats %u bytes\n", (unsigned)len);
	static const char *const icmp_names[] = {
		"net.inet.icmp.bmcastecho", "net.inet.icmp.maskrepl",
		"net.inet.icmp.tokenrate", "net.inet.icmp.bucketsize",
	};
	for (unsigned i = 0; i < sizeof(icmp_names) / sizeof(icmp_names[0]); i++)
		printf("uinet: %s %d\n", icmp_names[i], expect_int(icmp_names[i]));
	v = 0;
	expect(sysctlbyname("net.inet.icmp.tokenrate", 0, 0, &v, sizeof(v)) == 0, "set tokenrate");
	printf("uinet: tokenrate after 0 %d\n", expect_int("net.inet.icmp.tokenrate"));
	printf("uinet: done, %d failed\n", failures);
	ulib_stay();
}
