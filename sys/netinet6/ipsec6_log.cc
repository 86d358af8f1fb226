// IPsec log texts of IPv6 packets.

#include "netinet6/ipsec6_log.h"

#include "net/ipsec/ipsec_sadb.h"
#include "netinet6/in6_src.h"
#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
put_addrs(char *buf, size_t size, const char *head, const uint8_t *ip6)
{
	snprintf(buf, size, "%ssrc=%s dst=%s)", head, ip6_sprintf(ip6 + 8),
	    ip6_sprintf(ip6 + 24));
}

} // namespace

const char *
ipsec6_logpacketstr(const uint8_t *ip6, uint32_t spi, uint32_t seq)
{
	static char buf[256];
	char head[48];
	snprintf(head, sizeof head, "packet(SPI=%u seq=%u ", be32(spi), seq);
	put_addrs(buf, sizeof buf, head, ip6);
	return buf;
}

const char *
ipsec6_logsastr(const uint8_t *ip6, const ipsec_sadb_entry *sa)
{
	static char buf[256];
	char head[32];
	snprintf(head, sizeof head, "SA(SPI=%u ", be32(sa->sadbe_spi));
	put_addrs(buf, sizeof buf, head, ip6);
	return buf;
}

} // namespace kernel
