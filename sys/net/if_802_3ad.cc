// The 802.3ad switch and its setting (see if_802_3ad.h).

#include "net/if_802_3ad.h"

#include "sys/sysctl.h"

namespace kernel {

int lacp_in_userspace = 1;

SYSCTL_DECL(_net_link_ether);
SYSCTL_NODE(_net_link_ether, OID_AUTO, lacp, CTLFLAG_RW, nullptr, "802.3ad");
SYSCTL_INT(_net_link_ether_lacp, OID_AUTO, enable_userspace, CTLFLAG_RW, &lacp_in_userspace, 0,
    "LACP runs in the daemon");

} // namespace kernel
