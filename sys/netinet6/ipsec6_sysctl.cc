// net.inet6.ipsec6: the IPv6 IPsec statistics and tunables; the debug
// switch and level are the IPv4 node's own.

#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/ipsec_log.h"
#include "sys/sysctl.h"

namespace kernel {

SYSCTL_DECL(_net_inet6_ipsec6);
SYSCTL_STRUCT(_net_inet6_ipsec6, 1, stats, CTLFLAG_RD, &ipsec6stat, ipsecstat, "");
SYSCTL_INT(_net_inet6_ipsec6, 11, ecn, CTLFLAG_RW, &ip6_ipsec_ecn, 0, "");
SYSCTL_INT(_net_inet6_ipsec6, 12, debug, CTLFLAG_RW, &ipsec_debug, 0, "ipsec debug");
SYSCTL_INT(_net_inet6_ipsec6, 13, esp_randpad, CTLFLAG_RW, &ip6_esp_randpad, 0, "");
SYSCTL_INT(_net_inet6_ipsec6, 14, debug_level, CTLFLAG_RW, &ipsec_debug_level, 0,
    "ipsec debug level");

} // namespace kernel
