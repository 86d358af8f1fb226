// IPsec statistics, tunables and the texts of log lines.

#include "net/ipsec/ipsec_sadb_stats.h"

#include "net/ipsec/ipsec_sadb.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

ipsecstat ipsecstat_v4, ipsec6stat;

int ip4_ah_cleartos = 1;
int ip4_ah_offsetmask;
int ip4_ipsec_dfbit;
int ip4_ipsec_ecn, ip6_ipsec_ecn;
int ip4_esp_randpad = -1, ip6_esp_randpad = -1;

bool
ipsec_log_due(uint64_t counter, int32_t *stamp)
{
	timeval now;
	microtime(&now);
	if (counter != 1 && now.tv_sec - *stamp <= 59)
		return false;
	*stamp = int32_t(now.tv_sec);
	return true;
}

namespace {

int
put_addrs(char *buf, size_t size, const uint8_t *ip)
{
	return snprintf(buf, size, "src=%u.%u.%u.%u dst=%u.%u.%u.%u", ip[12], ip[13], ip[14],
	    ip[15], ip[16], ip[17], ip[18], ip[19]);
}

} // namespace

const char *
ipsec4_logpacketstr(const uint8_t *ip, uint32_t spi, uint32_t seq)
{
	static char buf[256];
	int n = snprintf(buf, sizeof buf, "packet(SPI=%u seq=%u ", be32(spi), seq);
	n += put_addrs(buf + n, sizeof buf - size_t(n), ip);
	snprintf(buf + n, sizeof buf - size_t(n), ")");
	return buf;
}

const char *
ipsec_logsastr(const uint8_t *ip, const ipsec_sadb_entry *sa)
{
	static char buf[256];
	int n = snprintf(buf, sizeof buf, "SA(SPI=%u ", be32(sa->sadbe_spi));
	n += put_addrs(buf + n, sizeof buf - size_t(n), ip);
	snprintf(buf + n, sizeof buf - size_t(n), ")");
	return buf;
}

void
ipsec_dumpmbuf(const mbuf *m)
{
	printf("---\n");
	int count = 0;
	for (; m != nullptr; m = m->next)
		for (int i = 0; i < m->len; i++) {
			printf("%02x ", uint8_t(m->data[i]));
			if (++count % 16 == 0)
				printf("\n");
		}
	if (count % 16 != 0)
		printf("\n");
	printf("---\n");
}

} // namespace kernel
