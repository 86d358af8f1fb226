// The IPv4 layer's reports (net/net_report.h), served by the routing
// socket: the group reports and the resolve questions an entry answers.

#include "net/net_report.h"

#include "netrtsock/rtsock_registry.h"
#include "ifjournal/rtsock_rnh_resolve_ident.h"
#include "netrtsock/rtsock_rt_ifstate.h"

namespace kernel {

namespace {

int
resolve_attach(rt *route, rnh *nh, uint32_t index)
{
	return rts_rnh_resolve_ifstate_attach(route, nh, index, nullptr);
}

// Not yet: mismatch reports need the core's mismatch record of the
// packet, which does not exist; and publishing every IPv4 table's
// permanent default route changes what the forwarding engines are sent,
// which the peers' side has to take up first.
const in_report_hooks rts_in_hooks = {
	.if_mismatch_notify = nullptr,
	.rts_rt_ifstate_attach = nullptr,
	.rts_rt_ifstate_detach = nullptr,
	.rts_mgrreport = rts_mgrreport,
	.rts_rnh_resolve_ifstate_attach = resolve_attach,
};

} // namespace

void
rts_in_reports_install()
{
	in_reports = &rts_in_hooks;
}

} // namespace kernel
