// The ISO domain (family 7): its protocol switch, the statistics and
// settings under net.iso, and its start-up.

#include "netiso/clnp.h"
#include "netiso/clnp_raw.h"
#include "netiso/esis.h"
#include "netiso/iso_var.h"

#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sysctl.h"

namespace kernel {

struct clnp_stat clnp_stat;
struct esis_stat esis_stat;

extern domain isodomain;
extern pr_usrreqs esis_usrreqs;
void esis_init();

SYSCTL_NODE(_net, AF_ISO, iso, CTLFLAG_RW, nullptr, "ISO");
SYSCTL_INT(_net_iso, OID_AUTO, iso_max_intr_pkts, CTLFLAG_RW, &iso_max_intr_pkts, 0,
    "packets one run of an ISO queue takes");
SYSCTL_INT(_net_iso, OID_AUTO, erpdutokenrate, CTLFLAG_RW, &erpdutokenrate, 0,
    "error reports per second");
SYSCTL_INT(_net_iso, OID_AUTO, erpdubucketsize, CTLFLAG_RW, &erpdubucketsize, 0,
    "seconds of error reports in a burst");
SYSCTL_STRUCT(_net_iso, OID_AUTO, clnp_stats, CTLFLAG_RD, &clnp_stat, clnp_stat, "");
SYSCTL_STRUCT(_net_iso, OID_AUTO, esis_stats, CTLFLAG_RD, &esis_stat, esis_stat, "");

protosw isosw[4] = {
	{SOCK_DGRAM, &isodomain, 34, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr,
	    nullptr, esis_init, nullptr, nullptr, nullptr, &esis_usrreqs},
	{SOCK_DGRAM, &isodomain, 35, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &esis_usrreqs},
	{SOCK_DGRAM, &isodomain, 31, 0, nullptr, nullptr, nullptr, nullptr, nullptr, clnp_init,
	    nullptr, clnp_slowtimo, clnp_drain, &rclnp_usrreqs},
	{SOCK_RAW, &isodomain, 255, PR_ATOMIC | PR_ADDR, rclnp_input, nullptr, nullptr,
	    rclnp_ctloutput, nullptr, nullptr, nullptr, nullptr, nullptr, &rclnp_usrreqs},
};

domain isodomain = {AF_ISO, "iso-domain", iso_init, nullptr, nullptr, isosw, &isosw[4],
    nullptr, nullptr, 48, 32};
DOMAIN_SET(iso);

} // namespace kernel
