#pragma once
// What the IPv6 receive path, its tables and its protocol switch hand to
// parts of the IPv6 layer that are not built yet. in6_pending.cc holds
// their least forms: each takes its packet, drops it and counts it in
// in6_pending_stats, so a part that lands replaces its definitions and
// nothing else.

#include "netinet6/in6_dfw.h"
#include "netinet6/frag6.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/in6_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct iff;
struct ifa;
struct ifa_req;
struct iflist;
struct net_request;
struct ip6_pktopts;
struct inpcb;

struct in6_pending_stats_t {
	uint32_t upper_input;	// packets an upper layer not built yet dropped
};
extern in6_pending_stats_t in6_pending_stats;

// Transport and extension-header inputs of the rows (the header walk's
// form, netinet6/ip6_var.h). AH's and ESP's rows reach the IPsec paths
// through their hooks, installed at their start-up; without them the
// packet is dropped as an upper layer not built.
int ip6_ah_input(mbuf **mp, int *offp, int proto);
extern int (*ip6_ah_input_hook)(mbuf **mp, int *offp, int proto);
int ip6_esp_input(mbuf **mp, int *offp, int proto);
extern int (*esp6_input_hook)(mbuf **mp, int *offp, int proto);

// Local delivery and the option worker: netinet6/ip6_exthdr.h.




// IPsec on sent IPv6 packets: transport mode (*tunnel set for an SA of
// tunnel mode, which goes to the tunnel output instead) and tunnel mode,
// through the IPsec paths' hooks. Both take the packet on error (*m null).
extern int (*ipsec6_output_trans_hook)(mbuf **m, void *sa, bool *tunnel);
extern int (*ipsec6_output_tunnel_hook)(mbuf **m, rt *route, void *sa);
int ipsec6_output_trans(mbuf **m, void *sa, bool *tunnel);
int ipsec6_output_tunnel(mbuf **m, rt *route, void *sa);

} // namespace kernel
