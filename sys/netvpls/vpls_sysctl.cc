// The VPLS family's tunables under net.vpls.

#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/sysctl.h"

namespace kernel {

int vpls_max_outstanding_ask_delete_per_fe = 1000;
u_int learn_pfe_wait_timeout_sec = 20;

SYSCTL_NODE(_net, 50, vpls, CTLFLAG_RW, nullptr, "VPLS Protocol Family");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_user_flood_nh_on, CTLFLAG_RW, &vpls_user_flood_nh_on, 0,
    "uvpls");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_max_l2addr_learnt_per_table, CTLFLAG_RW,
    &vpls_max_l2addr_learnt_per_table, 0, "Max. l2addr learnt per VPLS table");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_max_outstanding_ask_delete, CTLFLAG_RW,
    &vpls_max_outstanding_ask_delete_per_fe, 0,
    "Max. outstanding aging requests (average) to each FE");
SYSCTL_UINT(_net_vpls, OID_AUTO, learn_pfe_wait_timeout_sec, CTLFLAG_RW,
    &learn_pfe_wait_timeout_sec, 0, "Timeout for aging responses from PFE");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_max_intr_pkts, CTLFLAG_RW, &vpls_max_intr_pkts, 0,
    "VPLS intr qlen");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_debug, CTLFLAG_RW, &vpls_debug, 0, "VPLS debug level");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_user_learning_on, CTLFLAG_RW, &vpls_user_learning_on, 0,
    "VPLS user space learning");
SYSCTL_INT(_net_vpls, OID_AUTO, vpls_hw_mac_learning_on, CTLFLAG_RW, &vpls_hw_mac_learning_on,
    0, "VPLS HW MAC learning");

} // namespace kernel
