// The interface sysctls: the link-management nodes, the transit setting of
// the forwarding engines and the kernel debug flags.

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace kernel {

int rt_pfe_transit_host = 1;
int kernel_debug_flags;
void (*rts_sysconf_ifstate_change_hook)(uint32_t mask);

// Takes a name of exactly two more components and answers no data.
int
sysctl_ifdata(sysctl_oid *, void *, int arg2, sysctl_req *)
{
	return arg2 == 2 ? 0 : EINVAL;
}

// A written non-zero value is stored as 1; a change is published as a
// change of the system configuration (bit 4).
int
sctl_rt_pfe_update_routes(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = rt_pfe_transit_host;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	v = v != 0 ? 1 : 0;
	if (v == rt_pfe_transit_host)
		return 0;
	rt_pfe_transit_host = v;
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(4);
	return 0;
}

SYSCTL_NODE(_net, OID_AUTO, link, CTLFLAG_RW, nullptr, "Link layers");
SYSCTL_NODE(_net_link, 0, generic, CTLFLAG_RW, nullptr, "Generic link-management");
// Ethernet's settings: ARP's (the IPv4 family) and the STP indexes'.
SYSCTL_NODE(_net_link, 6, ether, CTLFLAG_RW, nullptr, "Ethernet");
SYSCTL_NODE(_net_link_generic, 2, ifdata, CTLFLAG_RW, sysctl_ifdata, "Interface table");
SYSCTL_PROC(_net, OID_AUTO, transit_re, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sctl_rt_pfe_update_routes, "I", "routing engine carries transit traffic");
SYSCTL_INT(_net, OID_AUTO, kernel_debug_flags, CTLFLAG_RW, &kernel_debug_flags, 0,
    "Kernel debug flags");

} // namespace kernel
