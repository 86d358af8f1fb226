// The net.tnp settings and read-outs.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/socket.h"
#include "sys/sysctl.h"

namespace kernel {

// Publishes the TNP layer's variables under net.tnp, most of them bound directly to the global
// they expose, so a write takes effect without any handler or range check. The neighbour list is
// the exception and is built by a function on each read.
SYSCTL_NODE(_net, AF_TNP, tnp, CTLFLAG_RW, nullptr, "Trivial Network");

SYSCTL_UINT(_net_tnp, OID_AUTO, tnp_local_addr, CTLFLAG_RD, &tnp_local_addr, 0,
    "this routing engine's TNP address");
SYSCTL_UINT(_net_tnp, OID_AUTO, tnp_chassis_id, CTLFLAG_RD, &tnp_chassis_id, 0,
    "chassis number");
SYSCTL_INT(_net_tnp, OID_AUTO, tnp_max_intr_pkts, CTLFLAG_RW, &tnp_max_intr_pkts, 0,
    "packets per queue and software-interrupt run");
SYSCTL_INT(_net_tnp, OID_AUTO, tnp_disable_hello, CTLFLAG_RW, &tnp_disable_hello, 0,
    "neither send nor take hellos");
SYSCTL_INT(_net_tnp, OID_AUTO, debug_mode, CTLFLAG_RW, &tnp_debug_mode, 0,
    "keep silent neighbours and connections");
SYSCTL_UINT(_net_tnp, OID_AUTO, re_presence_bitmap, CTLFLAG_RD, &re_presence_bitmap, 0,
    "routing engines heard, per chassis");
SYSCTL_UINT(_net_tnp, OID_AUTO, re_master_bitmap, CTLFLAG_RD, &re_master_bitmap, 0,
    "master routing engines, per chassis");
// Both sizes are read in tcb_attach, so a change reaches sockets attached later and leaves
// existing ones as they are.
SYSCTL_ULONG(_net_tnp, OID_AUTO, sendspace, CTLFLAG_RW, &tcb_sendspace, 0,
    "TNP socket send buffer");
SYSCTL_ULONG(_net_tnp, OID_AUTO, recvspace, CTLFLAG_RW, &tcb_recvspace, 0,
    "TNP socket receive buffer");
// The counters go out as raw structures, so a reader must know their exact layout and size.
SYSCTL_OPAQUE(_net_tnp, OID_AUTO, tnpstat, CTLFLAG_RD, &tnpstat, sizeof(tnpstat), "S",
    "TNP input and output counters");
SYSCTL_OPAQUE(_net_tnp, OID_AUTO, rdpstat, CTLFLAG_RD, &rdpstat, sizeof(rdpstat), "S",
    "RDP counters");
SYSCTL_OPAQUE(_net_tnp, OID_AUTO, udpstat, CTLFLAG_RD, &tudpstat, sizeof(tudpstat), "S",
    "UDP over TNP counters");

static int
sysctl_tnp_neighbors(sysctl_oid *, void *, int, sysctl_req *req)
{
	// The reply has a fixed size, 160 addresses of 4 bytes or 640 bytes; the first zero ends the
	// list.
	uint32_t out[TNP_NEIGHBOR_MAX];
	tnp_neighbors_snapshot(out);
	return SYSCTL_OUT(req, out, sizeof(out));
}
SYSCTL_PROC(_net_tnp, OID_AUTO, neighbors, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_tnp_neighbors, "S", "addresses of the neighbour table");

} // namespace kernel
