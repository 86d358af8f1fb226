// A fake of what the route and interface core asks of the layers above it
// (net/net_report.h), for the test program that links the core without
// the routing socket's and the peers' objects (net_core_tests): no request
// is being served, so every check passes and nothing is installed; nothing
// is reported and the engines care about nothing.
//
// Beside it, the few names the kernel events and the virtual memory take
// from those layers (their own boundaries, not the core's), and the peers'
// sysctl node net.pfe, under which the core hangs its statistics-cache
// knobs.

#include "net/net_report.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace kernel {

struct proc;

// ----- net/net_report.h

void
rt_pfe_set_rnh_interesting(rnh *, int)
{
}

int
rt_pfe_nh_ifstate_pre_op(int, rnh *)
{
	return 0;
}

void
rt_pfe_iff_detaching(iff *)
{
}

void
rt_pfe_ifl_detaching(ifl *)
{
}

uint16_t
rt_pfe_get_nh_flags(rnh *, uint32_t, uint8_t)
{
	return 0;
}

SYSCTL_NODE(_net, OID_AUTO, pfe, CTLFLAG_RW, nullptr, "forwarding-engine peers");

} // namespace kernel
