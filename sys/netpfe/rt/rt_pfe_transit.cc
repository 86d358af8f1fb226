// The transit knob: one item of the system configuration, kept in
// rt_pfe_transit_host (also the sysctl net.transit_re), set and read
// through the routing socket's system-configuration record and relayed as
// knob 1 to every engine that takes route messages.

#include "netpfe/rt/rt_pfe_prefix.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "net/if_var.h"

namespace kernel {

int (*pfe_sysconf_vector[RT_PFE_SYSCONF_ITEMS])(pfe_peer *peer) = {
	if_msg_redirect_control, nullptr, rt_msg_set_transit_knob, nullptr, nullptr, nullptr,
};

void
rt_pfe_transit_knob_set(const uint32_t *transit)
{
	if (*transit == uint32_t(rt_pfe_transit_host))
		return;
	rt_pfe_transit_host = int(*transit);
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(4);
}

void
rt_pfe_transit_knob_get(uint32_t *transit)
{
	*transit = uint32_t(rt_pfe_transit_host);
}

int
rt_msg_set_transit_knob(pfe_peer *peer)
{
	if (!peer_need_send(peer, IPC_MSG_TYPE_ROUTE, 9, 255, 0, 0))
		return 0;
	return pfe_msg_set_knob(peer, 1, uint32_t(rt_pfe_transit_host));
}

} // namespace kernel
