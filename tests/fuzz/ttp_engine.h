#pragma once
// The forwarding engine the TTP targets' packets come from: TTP input
// takes a packet only from an active engine peer, and only for units of
// the devices that peer holds.
#include <cstdint>
#include <cstdlib>

#include "netpfe/peer/pfe_peer.h"
#include "sys/malloc.h"
#include "sys/socketvar.h"

namespace kernel {
MALLOC_DECLARE(M_PFEPEER);
}

// An online engine at TNP address tnpaddr holding the devices of FPC slot
// fpc, listening as the first listener.
inline kernel::pfe_peer *
ttp_fuzz_engine(uint32_t tnpaddr, int fpc)
{
	using namespace kernel;
	static socket so;
	malloc_init(M_PFEPEER);
	pfe_peer *engine = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 0);
	if (engine == nullptr)
		abort();
	engine->pfe_tnpaddr = tnpaddr;
	engine->pfe_slot = fpc;
	engine->pfe_so = &so;
	engine->pfe_mgmt_state = PFE_STATE_ONLINE;
	pfe_listeners[0] = engine;
	return engine;
}
