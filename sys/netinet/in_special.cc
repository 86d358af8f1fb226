// Output routines of the IPv4 next hops that end inside the router or
// refuse a packet (IPv4's shape of the shared ones), and the clone removal
// of a table delete.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_special.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_special.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

void
refuse(mbuf *m, rnh_refusal why)
{
	if (why == rnh_refusal::EXPIRED)
		icmp_error(m, ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, 0);
	else
		icmp_error(m, ICMP_UNREACH,
		    why == rnh_refusal::PROHIBITED ? ICMP_UNREACH_FILTER : ICMP_UNREACH_HOST, 0, 0);
}

// Received packets, broadcast or not, are marked as link broadcasts.
constexpr rnh_special_family ipv4_special = {
    AF_INET_RT, false, true, M_LINK_BMCAST, IP_HLEN, offsetof(ipv4_wire, ttl), 0, ip_input, refuse,
    nullptr,
};

} // namespace

int
in_recv_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_recv(&ipv4_special, nh, m, flags);
}

int
in_bmcast_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_bmcast(&ipv4_special, nh, m, flags);
}

int
in_mdiscard_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_mdiscard(&ipv4_special, nh, m, flags);
}

int
in_reject_output(rnh *nh, mbuf *m, int flags)
{
	return rnh_special_reject(&ipv4_special, nh, m, flags);
}

int
in_remove_clone(void *table, rt *r)
{
	auto *t = static_cast<rtb *>(table);
	if (r->rt_type <= 12)
		return 0;
	if (r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_MGROUP) {
		if (in_is_state_replica() && r->rt_nh->rnh_refcnt == 0)
			rnh_free(r->rt_nh);
		return 0;
	}
	if (rt_clone_change(t, r, nullptr) != ENOENT)
		rt_delete(t, r);
	return 0;
}

} // namespace kernel
