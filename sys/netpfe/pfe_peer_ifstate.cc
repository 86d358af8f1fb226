// The peer layer's side of the ifstate queue, in its least form.

#include "netpfe/pfe_peer_ifstate.h"
#include "netpfe/pfe_peer.h"
#include "libifstate/rtsock_ifstate.h"
#include "net/if_stp_ifstate.h"
#include "sys/kernel.h"

namespace kernel {

bool
slave_peer_exists()
{
	return slave_peer != nullptr;
}

bool
pfe_peer_ifclient_is_slave(uint32_t)
{
	return false;
}

void
peer_ifstate_wakeup(rts_ifstate_client **)
{
}

void
peer_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests)
{
	stp_handle_client_open(*owner, interests);
}

void
peer_ifstate_handle_client_close(rts_ifstate_client **owner)
{
	stp_handle_client_close(*owner);
}

constinit const rts_ifstate_client_methods peer_client_methods = {
    peer_ifstate_wakeup, peer_ifstate_handle_client_open, peer_ifstate_handle_client_close};

// The peer classes' client types exist once the queue does.
static void
peer_ifstate_client_types_init(void *)
{
	for (uint32_t type = IFSTATE_CLIENT_RE; type <= IFSTATE_CLIENT_PIC; type++)
		rts_ifstate_client_type_register(type, &peer_client_methods);
}
SYSINIT(peer_ifstate_client_types, SI_SUB_IFSTATE, SI_ORDER_SECOND,
    peer_ifstate_client_types_init, nullptr);

} // namespace kernel
