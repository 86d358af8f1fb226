// The kernel-synchronisation gate of the PFE listener.

#include "netrtsock/rtsock_ksync.h"
#include "ifjournal/ifs_peer_report.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

ksync_state_t ksync_state;

uint8_t
rts_pfe_ok_to_connect()
{
	return uint8_t(ksync_state.flags & KSYNCM_FLAGS_PFE_CONNECT_OK);
}

void
rts_ksync_init(void *)
{
	memset(&ksync_state, 0, sizeof(ksync_state));
	// A member of a multichassis router waits for its daemon to open the
	// gate; a single chassis, master or backup, never waits.
	if (!pfe_multi_chassis)
		ksync_state.flags |= KSYNCM_FLAGS_PFE_CONNECT_OK;
	rts_pfe_connect_gate = rts_pfe_ok_to_connect;
}

SYSINIT(rts_ksync_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, rts_ksync_init, nullptr);

} // namespace kernel
