// The VPLS family's tunables under net.vpls.

#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"
#include "sys/sysctl.h"

namespace kernel {

SYSCTL_NODE(_net, 50, vpls, CTLFLAG_RW, nullptr, "VPLS Protocol Family");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_user_flood_nh_on, CTLFLAG_RW, &vpls_user_flood_nh_on, 0,
    "uvpls");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_max_l2addr_learnt_per_table, CTLFLAG_RW,
    &vpls_max_l2addr_learnt_per_table, 0, "Max. l2addr learnt per VPLS table");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_debug, CTLFLAG_RW, &vpls_debug, 0, "VPLS debug level");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_user_learning_on, CTLFLAG_RW, &vpls_user_learning_on, 0,
    "VPLS user space learning");

} // namespace kernel
