// The firewall log's protocol names.

#include <gtest/gtest.h>

#include "netinet/in_dfw.h"

namespace {

TEST(InDfw, ProtocolNames)
{
	struct row {
		int protocol;
		const char *name;
	} rows[] = {
		{1, "icmp"}, {2, "igmp"}, {4, "ipip"}, {6, "tcp"}, {8, "egp"}, {17, "udp"},
		{41, "ipv6"}, {46, "rsvp"}, {47, "gre"}, {89, "ospf"}, {103, "pim"},
		{112, "vrrp"},
		// Neighbours of known numbers and values outside a protocol byte.
		{0, "unkn"}, {3, "unkn"}, {5, "unkn"}, {7, "unkn"}, {18, "unkn"}, {50, "unkn"},
		{58, "unkn"}, {111, "unkn"}, {113, "unkn"}, {255, "unkn"}, {256 + 6, "unkn"},
		{-1, "unkn"},
	};
	for (const row &r : rows)
		EXPECT_STREQ(kernel::ip_proto_to_string(r.protocol), r.name) << r.protocol;
}

} // namespace
