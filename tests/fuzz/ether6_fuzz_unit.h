#pragma once
// An Ethernet unit with the IPv6 family in the fuzz table, for the IPv6
// targets whose messages arrive on a link: its frames go nowhere, and
// duplicate address detection is off so that its addresses are usable at
// once.

#include <cstdint>
#include <cstring>

#include "../host/net/ifa_def.h"
#include "inet6_fuzz_boot.h"
#include "net/ether/if_ether.h"
#include "netinet6/in6_ether.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"

namespace inet6fuzz {

inline int
drop_frame(ifd *, mbuf *m)
{
	m_freem(m);
	return 0;
}

// Attaches dev (named name, of address mac) and its unit, and adds the
// IPv6 family in *fam.
inline void
ether6_attach(ifd &dev, ifl &unit, iff **fam, const char *name, const uint8_t *mac)
{
	std::strcpy(dev.ifd_name, name);
	dev.ifd_m.output = drop_frame;
	if (ether_ifattach(&dev, mac, mac) != 0 || ifl_attach(&dev, &unit, 0) != 0)
		fault("Ethernet unit not attached");
	iff_config_req rq = {};
	rq.af = AF_INET6_RT;
	rq.rtbindex = TABLE;
	if (in6_ether_iffconfig(&unit, nullptr, 1, &rq, fam, nullptr) != 0)
		fault("IPv6 family not added");
	ip6_dad_count = 0;
}

// Adds the address a on the /64 net to the family.
inline void
ether6_address(iff *fam, const uint8_t *a, const uint8_t *net)
{
	if (nettest::add_subnet_address(nd6_ifarequest, fam, a, 128, net, 64) != 0)
		fault("address not added");
}

} // namespace inet6fuzz
