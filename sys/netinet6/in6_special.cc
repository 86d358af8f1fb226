// Output routines of the IPv6 permanent next hops that end inside the
// router or refuse a packet: IPv6's shape of the shared ones.

#include "netinet6/in6_rtb.h"

#include "net/route/route_families.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_special.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

void
refuse(mbuf *m, rnh_refusal why)
{
	if (why == rnh_refusal::EXPIRED)
		icmp6_error(m, ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0);
	else
		icmp6_error(m, ICMP6_DST_UNREACH, why == rnh_refusal::PROHIBITED ?
		    ICMP6_DST_UNREACH_ADMIN : ICMP6_DST_UNREACH_ADDR, 0);
}

void count_not_member() { ip6stat.ip6s_notmember++; }

// Only a received packet, flags exactly 1, reaches a receive address; a
// sent multicast carries its first 48 bytes in its first buffer; packets
// for what the arrival unit does not hold are counted.
constexpr rnh_special_family ipv6_special = {
    AF_INET6_RT, true, false, M_LINK_BMCAST, IP6_HDRLEN, offsetof(ip6_wire, hlim), 48, ip6_input,
    refuse, count_not_member,
};

} // namespace

int
in6_recv_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_recv(&ipv6_special, nh, m, flags);
}

int
in6_mcast_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_bmcast(&ipv6_special, nh, m, flags);
}

int
in6_mdiscard_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_mdiscard(&ipv6_special, nh, m, flags);
}

int
in6_reject_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_reject(&ipv6_special, nh, m, flags);
}

} // namespace kernel
