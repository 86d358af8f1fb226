// net.inet.ipsec: the IPv4 IPsec statistics and tunables.

#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/ipsec_log.h"
#include "sys/sysctl.h"

namespace kernel {

SYSCTL_DECL(_net_inet_ipsec);
SYSCTL_STRUCT(_net_inet_ipsec, 1, stats, CTLFLAG_RD, &ipsecstat_v4, ipsecstat, "");
SYSCTL_INT(_net_inet_ipsec, 8, ah_cleartos, CTLFLAG_RW, &ip4_ah_cleartos, 0, "");
SYSCTL_INT(_net_inet_ipsec, 9, ah_offsetmask, CTLFLAG_RW, &ip4_ah_offsetmask, 0, "");
SYSCTL_INT(_net_inet_ipsec, 10, dfbit, CTLFLAG_RW, &ip4_ipsec_dfbit, 0, "");
SYSCTL_INT(_net_inet_ipsec, 11, ecn, CTLFLAG_RW, &ip4_ipsec_ecn, 0, "");
SYSCTL_INT(_net_inet_ipsec, 12, debug, CTLFLAG_RW, &ipsec_debug, 0, "ipsec debug");
SYSCTL_INT(_net_inet_ipsec, 13, esp_randpad, CTLFLAG_RW, &ip4_esp_randpad, 0, "");
SYSCTL_INT(_net_inet_ipsec, 14, debug_level, CTLFLAG_RW, &ipsec_debug_level, 0,
    "ipsec debug level");

} // namespace kernel
