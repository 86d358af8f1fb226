#pragma once
// The next-hop index a replica takes from the master. The master's
// daemons send the indexes the master gave the objects a request makes
// as object-index entries {kind, slot, value} (net/if_gen.h); while the
// request runs they are installed in it, and a family that creates a
// next hop for one of them must take that index, so that both engines
// name the next hop alike.

#include "net/net_request.h"
#include "sys/types.h"

namespace kernel {

// *index: on a mirrored kernel, while req of message type `type` runs
// with its entries installed, the value of its entry `item` when that
// entry is of the same kind and slot; 0 (allocate a new one) in every
// other case. Always written.
void rnh_addi_get_nhindex(uint32_t *index, const net_request *req, uint8_t type, uint32_t item);

} // namespace kernel
