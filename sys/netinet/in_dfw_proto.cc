// Protocol names of the firewall log line.

#include "netinet/in_dfw.h"

namespace kernel {

namespace {

struct proto_name {
	int protocol;
	const char *name;
};

constexpr proto_name proto_names[] = {
	{1, "icmp"}, {2, "igmp"}, {4, "ipip"}, {6, "tcp"}, {8, "egp"}, {17, "udp"},
	{41, "ipv6"}, {46, "rsvp"}, {47, "gre"}, {89, "ospf"}, {103, "pim"}, {112, "vrrp"},
};

} // namespace

const char *
ip_proto_to_string(int protocol)
{
	for (const proto_name &p : proto_names)
		if (p.protocol == protocol)
			return p.name;
	return "unkn";
}

} // namespace kernel
