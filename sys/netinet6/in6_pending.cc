// Least forms of the IPv6 parts that are not built yet. Each takes its
// packet, drops it and counts it; each part replaces its own definitions
// here.

#include "netinet6/in6_pending.h"

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

in6_pending_stats_t in6_pending_stats;

namespace {

int
drop_upper(mbuf **mp)
{
	in6_pending_stats.upper_input++;
	m_freem(*mp);
	*mp = nullptr;
	return IP6_INPUT_DROPPED;
}

} // namespace

int (*ip6_ah_input_hook)(mbuf **mp, int *offp, int proto);

int
ip6_ah_input(mbuf **mp, int *offp, int proto)
{
	if (ip6_ah_input_hook != nullptr)
		return ip6_ah_input_hook(mp, offp, proto);
	return drop_upper(mp);
}

int (*esp6_input_hook)(mbuf **mp, int *offp, int proto);

int
ip6_esp_input(mbuf **mp, int *offp, int proto)
{
	if (esp6_input_hook != nullptr)
		return esp6_input_hook(mp, offp, proto);
	return drop_upper(mp);
}







int (*ipsec6_output_trans_hook)(mbuf **m, void *sa, bool *tunnel);
int (*ipsec6_output_tunnel_hook)(mbuf **m, rt *route, void *sa);

// Without the IPsec paths no security association applies; one asked
// for drops its packet.
int
ipsec6_output_trans(mbuf **m, void *sa, bool *tunnel)
{
	if (ipsec6_output_trans_hook != nullptr)
		return ipsec6_output_trans_hook(m, sa, tunnel);
	*tunnel = false;
	m_freem(*m);
	*m = nullptr;
	return ENOBUFS;
}

int
ipsec6_output_tunnel(mbuf **m, rt *route, void *sa)
{
	if (ipsec6_output_tunnel_hook != nullptr)
		return ipsec6_output_tunnel_hook(m, route, sa);
	m_freem(*m);
	*m = nullptr;
	return ENOBUFS;
}

} // namespace kernel
