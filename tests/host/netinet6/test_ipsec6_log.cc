// The IPsec log texts of IPv6 packets and SAs.

#include <string>
#include <gtest/gtest.h>

#include "net/ipsec/ipsec_sadb.h"
#include "netinet6/ipsec6_log.h"
#include "sys/endian.h"

namespace {

using namespace kernel;

TEST(Ipsec6Log, TextsOfPacketsAndSas)
{
	uint8_t ip6[40] = {0x60};
	const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t dst[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33,
	    0x44, 0x55};
	memcpy(ip6 + 8, src, 16);
	memcpy(ip6 + 24, dst, 16);
	// The addresses in the IPv6 layer's own text form.
	const std::string pkt = ipsec6_logpacketstr(ip6, be32(0x1234), 9);
	EXPECT_EQ(pkt, "packet(SPI=4660 seq=9 src=2001:0db8::0001 dst=fe80::0211:22ff:fe33:4455)");
	ipsec_sadb_entry sa = {};
	sa.sadbe_spi = be32(7);
	EXPECT_STREQ(ipsec6_logsastr(ip6, &sa),
	    "SA(SPI=7 src=2001:0db8::0001 dst=fe80::0211:22ff:fe33:4455)");
	EXPECT_EQ(pkt, ipsec6_logpacketstr(ip6, be32(0x1234), 9)) << "each text its own buffer";
}

} // namespace
