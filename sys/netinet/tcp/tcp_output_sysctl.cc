// The settings of TCP output under net.inet.tcp.

#include "netinet/tcp/tcp_output.h"

#include "sys/sysctl.h"

namespace kernel {

// Defines integer settings and exports them read-write; tcp_output reads both flight sizes and
// tcp_bump_retrans at each use, so a new value applies to connections already open.
int path_mtu_discovery = 1;
// Counted in segments, not bytes: with a t_maxseg of 1460 an idle connection restarts at 1460, or
// at 5840 for an on-link peer.
int tcp_slowstart_flightsize = 1;
int tcp_local_slowstart_flightsize = 4;
int tcp_do_newreno = 0;
int tcp_bump_retrans = 1;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, OID_AUTO, path_mtu_discovery, CTLFLAG_RW, &path_mtu_discovery, 1,
    "Enable Path MTU Discovery");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, slowstart_flightsize, CTLFLAG_RW,
    &tcp_slowstart_flightsize, 1,
    "Slow start flight size");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, local_slowstart_flightsize, CTLFLAG_RW,
    &tcp_local_slowstart_flightsize, 4,
    "Slow start flight size for local networks");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, newreno, CTLFLAG_RW, &tcp_do_newreno, 0,
    "Enable NewReno Algorithms");
SYSCTL_INT(_net_inet_tcp, OID_AUTO, bump_retrans, CTLFLAG_RW, &tcp_bump_retrans, 1,
    "Bump priority of high ToS traffic on retransmit");

} // namespace kernel
